// The memory protection unit's registers: reset values, which bits exist,
// RNR selecting the region RBAR and RASR show, RBAR.VALID selecting one as
// it writes, and the aliases reaching the same registers. (The unit stays
// off here: enabling it is the chip's business, not a register check.)
#include "hw/hw_reg.h"
#include "probe_report.h"

#define MPU_TYPE 0xE000ED90
#define MPU_CTRL 0xE000ED94
#define MPU_RNR 0xE000ED98
#define MPU_RBAR 0xE000ED9C
#define MPU_RASR 0xE000EDA0
#define MPU_RBAR_A1 0xE000EDA4
#define MPU_RASR_A2 0xE000EDB0
#define MPU_RASR_A3 0xE000EDB8

static const tProbeRegister g_psReset[] = {
    {"TYPE: eight unified regions", MPU_TYPE, 0x00000800},
    {"CTRL reset", MPU_CTRL, 0},
    {"RNR reset", MPU_RNR, 0},
    {"RBAR of region 0 at reset", MPU_RBAR, 0},
    {"RASR of region 0 at reset", MPU_RASR, 0},
};

int main(void) {
  ProbeStart("mpu");
  ProbeCheckTable(g_psReset, PROBE_COUNT(g_psReset));

  HWREG(MPU_CTRL) = 0xFFFFFFFE;
  ProbeCheck("CTRL keeps HFNMIENA and PRIVDEFENA", HWREG(MPU_CTRL), 0x00000006);
  HWREG(MPU_CTRL) = 0;
  HWREG(MPU_TYPE) = 0;
  ProbeCheck("TYPE ignores writes", HWREG(MPU_TYPE), 0x00000800);

  HWREG(MPU_RNR) = 3;
  HWREG(MPU_RBAR) = 0x2000100F;  // VALID clear: REGION is ignored
  HWREG(MPU_RASR) = 0xFFFFFFFF;
  ProbeCheck("RBAR of region 3: address and the region number", HWREG(MPU_RBAR), 0x20001003);
  ProbeCheck("RASR keeps XN, AP, TEX, S, C, B, SRD, SIZE, ENABLE", HWREG(MPU_RASR), 0x173FFF3F);

  HWREG(MPU_RBAR) = 0x20002015;  // VALID, region 5
  ProbeCheck("RBAR.VALID selects its region", HWREG(MPU_RNR), 5);
  ProbeCheck("RBAR of region 5", HWREG(MPU_RBAR), 0x20002005);
  ProbeCheck("RASR of region 5 untouched", HWREG(MPU_RASR), 0);

  HWREG(MPU_RBAR_A1) = 0x40000016;  // VALID, region 6, through an alias
  HWREG(MPU_RASR_A2) = 0x0306001B;
  ProbeCheck("RBAR_A1 selects and writes region 6", HWREG(MPU_RNR), 6);
  ProbeCheck("RBAR of region 6", HWREG(MPU_RBAR), 0x40000006);
  ProbeCheck("RASR_A2 writes region 6", HWREG(MPU_RASR), 0x0306001B);
  ProbeCheck("RASR_A3 reads region 6", HWREG(MPU_RASR_A3), 0x0306001B);

  HWREG(MPU_RNR) = 3;
  ProbeCheck("region 3 kept its RBAR", HWREG(MPU_RBAR), 0x20001003);
  ProbeCheck("region 3 kept its RASR", HWREG(MPU_RASR), 0x173FFF3F);
  ProbeDone();
}
