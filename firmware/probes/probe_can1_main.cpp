// CAN1, the second controller: its run-mode clock gate (a gated access is a
// BusFault; RCGCCAN/PRCAN bit 1, and the legacy RCGC0 bit 25 as a view of
// it), reset values, registers of its own apart from CAN0's, a frame in
// loopback with CAN1's interrupt on line 40 and its handler on vector 56,
// and the software reset of CAN1 alone (SRCAN bit 1).
#include "hw/hw_reg.h"
#include "inc/hw_can.h"
#include "inc/hw_memmap.h"
#include "inc/hw_nvic.h"
#include "inc/hw_sysctl.h"
#include "probe_report.h"

#define CAN1_LINE_BIT (1u << (40 - 32))  // interrupt 40 in the second NVIC word
#define CAN0_LINE_BIT (1u << (39 - 32))
#define RCGC0_CAN1 (1u << 25)
#define BIT_125K_AT_16MHZ 0x3A07  // prescaler 8, 16 quanta
#define BUSFAULT_PRECISE 0x00008200  // PRECISERR and BFARVALID

static volatile uint32_t g_ui32Faults;
static volatile uint32_t g_ui32Cfsr;
static volatile uint32_t g_ui32Bfar;
static volatile uint32_t g_ui32Can1Ints;
static volatile uint32_t g_ui32Can1Cause;

extern "C" void ProbeBusFaultRecord(uint32_t *pui32Frame) {
  g_ui32Faults++;
  g_ui32Cfsr = HWREG(NVIC_FAULT_STAT);
  g_ui32Bfar = HWREG(NVIC_FAULT_ADDR);
  HWREG(NVIC_FAULT_STAT) = g_ui32Cfsr;  // write one to clear
  ProbeSkipFaultingInstruction(pui32Frame);
}

extern "C" __attribute__((naked)) void BusFaultHandler(void) {
  __asm volatile("mrs r0, msp\n\tb ProbeBusFaultRecord");
}

static void WaitIdle(uint32_t ui32Base, uint32_t ui32Crq) {
  while (HWREG(ui32Base + ui32Crq) & CAN_IF1CRQ_BUSY) {
  }
}

// Ends the pending interrupt of an object, as a handler does.
static void ClearObject(uint32_t ui32Base, uint32_t ui32Object) {
  WaitIdle(ui32Base, CAN_O_IF2CRQ);
  HWREG(ui32Base + CAN_O_IF2CMSK) = CAN_IF2CMSK_CLRINTPND | CAN_IF2CMSK_NEWDAT;
  HWREG(ui32Base + CAN_O_IF2CRQ) = ui32Object;
  WaitIdle(ui32Base, CAN_O_IF2CRQ);
}

void CAN1IntHandler(void) {
  const uint32_t ui32Cause = HWREG(CAN1_BASE + CAN_O_INT);
  g_ui32Can1Cause = ui32Cause;
  g_ui32Can1Ints++;
  if (ui32Cause >= 1 && ui32Cause <= 32) {
    ClearObject(CAN1_BASE, ui32Cause);
  }
}

static void CheckGatedRead(const char *pcCheck, uint32_t ui32Address, uint32_t ui32Faults) {
  (void)HWREG(ui32Address);
  ProbeCheck(pcCheck, g_ui32Faults, ui32Faults);
  ProbeCheck("  CFSR", g_ui32Cfsr, BUSFAULT_PRECISE);
  ProbeCheck("  BFAR", g_ui32Bfar, ui32Address);
}

// Object 2 takes every frame; object 1 sends identifier 0x123 with two bytes.
static void SetUpObjects(uint32_t ui32Base) {
  WaitIdle(ui32Base, CAN_O_IF1CRQ);
  HWREG(ui32Base + CAN_O_IF1CMSK) = CAN_IF1CMSK_WRNRD | CAN_IF1CMSK_MASK | CAN_IF1CMSK_ARB | CAN_IF1CMSK_CONTROL;
  HWREG(ui32Base + CAN_O_IF1MSK1) = 0;
  HWREG(ui32Base + CAN_O_IF1MSK2) = 0;
  HWREG(ui32Base + CAN_O_IF1ARB1) = 0;
  HWREG(ui32Base + CAN_O_IF1ARB2) = CAN_IF1ARB2_MSGVAL;
  HWREG(ui32Base + CAN_O_IF1MCTL) = CAN_IF1MCTL_UMASK | CAN_IF1MCTL_RXIE | CAN_IF1MCTL_EOB;
  HWREG(ui32Base + CAN_O_IF1CRQ) = 2;
  WaitIdle(ui32Base, CAN_O_IF1CRQ);
  HWREG(ui32Base + CAN_O_IF1CMSK) = CAN_IF1CMSK_WRNRD | CAN_IF1CMSK_ARB | CAN_IF1CMSK_CONTROL | CAN_IF1CMSK_DATAA;
  HWREG(ui32Base + CAN_O_IF1ARB1) = 0;
  HWREG(ui32Base + CAN_O_IF1ARB2) = CAN_IF1ARB2_MSGVAL | CAN_IF1ARB2_DIR | (0x123 << 2);
  HWREG(ui32Base + CAN_O_IF1MCTL) = CAN_IF1MCTL_EOB | 2;
  HWREG(ui32Base + CAN_O_IF1DA1) = 0xBEEF;
  HWREG(ui32Base + CAN_O_IF1CRQ) = 1;
  WaitIdle(ui32Base, CAN_O_IF1CRQ);
}

static void RequestObject1(uint32_t ui32Base) {
  WaitIdle(ui32Base, CAN_O_IF1CRQ);
  HWREG(ui32Base + CAN_O_IF1CMSK) = CAN_IF1CMSK_WRNRD | CAN_IF1CMSK_TXRQST;
  HWREG(ui32Base + CAN_O_IF1CRQ) = 1;
  WaitIdle(ui32Base, CAN_O_IF1CRQ);
}

// Polls until the bits are set, for at most about a millisecond at 16 MHz.
static uint32_t WaitForBits(uint32_t ui32Address, uint32_t ui32Bits) {
  for (uint32_t i = 0; i < 2000; i++) {
    if ((HWREG(ui32Address) & ui32Bits) == ui32Bits) {
      break;
    }
    ProbeDelay(3);
  }
  return HWREG(ui32Address);
}

int main(void) {
  ProbeStart("can1");
  HWREG(NVIC_SYS_HND_CTRL) = NVIC_SYS_HND_CTRL_BUS;

  ProbeCheck("RCGCCAN at reset", HWREG(SYSCTL_RCGCCAN), 0);
  ProbeCheck("PRCAN at reset", HWREG(SYSCTL_PRCAN), 0);
  CheckGatedRead("CAN1 CANCTL with its clock gated: BusFault", CAN1_BASE + CAN_O_CTL, 1);

  // The legacy register's bit is the per-class register's.
  HWREG(SYSCTL_RCGC0) |= RCGC0_CAN1;
  ProbeCheck("RCGCCAN after RCGC0 bit 25", HWREG(SYSCTL_RCGCCAN), 0x2);
  ProbeCheck("PRCAN once CAN1 is clocked", WaitForBits(SYSCTL_PRCAN, 0x2), 0x2);

  static const tProbeRegister psReset[] = {
      {"CANCTL at reset", CAN1_BASE + CAN_O_CTL, CAN_CTL_INIT},
      {"CANSTS at reset", CAN1_BASE + CAN_O_STS, 0},
      {"CANERR at reset", CAN1_BASE + CAN_O_ERR, 0},
      {"CANBIT at reset", CAN1_BASE + CAN_O_BIT, 0x2301},
      {"CANINT at reset", CAN1_BASE + CAN_O_INT, 0},
      {"CANBRPE at reset", CAN1_BASE + CAN_O_BRPE, 0},
      {"CANIF1CRQ at reset", CAN1_BASE + CAN_O_IF1CRQ, 1},
      {"CANIF1CMSK at reset", CAN1_BASE + CAN_O_IF1CMSK, 0},
      {"CANIF1MSK1 at reset", CAN1_BASE + CAN_O_IF1MSK1, 0xFFFF},
      {"CANIF1MSK2 at reset", CAN1_BASE + CAN_O_IF1MSK2, 0xFFFF},
      {"CANIF1ARB2 at reset", CAN1_BASE + CAN_O_IF1ARB2, 0},
      {"CANIF1MCTL at reset", CAN1_BASE + CAN_O_IF1MCTL, 0},
      {"CANIF1DA1 at reset", CAN1_BASE + CAN_O_IF1DA1, 0},
      {"CANIF2CRQ at reset", CAN1_BASE + CAN_O_IF2CRQ, 1},
      {"CANIF2MSK1 at reset", CAN1_BASE + CAN_O_IF2MSK1, 0xFFFF},
      {"CANTXRQ1 at reset", CAN1_BASE + CAN_O_TXRQ1, 0},
      {"CANNWDA1 at reset", CAN1_BASE + CAN_O_NWDA1, 0},
      {"CANMSG1INT at reset", CAN1_BASE + CAN_O_MSG1INT, 0},
      {"CANMSG1VAL at reset", CAN1_BASE + CAN_O_MSG1VAL, 0},
      {"CANMSG2VAL at reset", CAN1_BASE + CAN_O_MSG2VAL, 0},
  };
  ProbeCheckTable(psReset, PROBE_COUNT(psReset));
  ProbeCheck("CAN0 stays gated", HWREG(SYSCTL_PRCAN) & 0x1, 0);

  // Registers of its own: CAN1's bit timing leaves CAN0's alone.
  HWREG(SYSCTL_RCGCCAN) = 0x3;
  ProbeCheck("PRCAN with both clocked", WaitForBits(SYSCTL_PRCAN, 0x3), 0x3);
  HWREG(CAN1_BASE + CAN_O_CTL) = CAN_CTL_INIT | CAN_CTL_CCE;
  HWREG(CAN1_BASE + CAN_O_BIT) = BIT_125K_AT_16MHZ;
  ProbeCheck("CAN1 CANBIT as written", HWREG(CAN1_BASE + CAN_O_BIT), BIT_125K_AT_16MHZ);
  ProbeCheck("CAN0 CANBIT untouched", HWREG(CAN0_BASE + CAN_O_BIT), 0x2301);

  // Loopback: object 1's frame comes back into object 2; the pending
  // interrupt is on line 40, CAN0's line 39 stays quiet.
  HWREG(CAN1_BASE + CAN_O_CTL) = CAN_CTL_INIT | CAN_CTL_CCE | CAN_CTL_TEST;
  HWREG(CAN1_BASE + CAN_O_TST) = CAN_TST_LBACK;
  SetUpObjects(CAN1_BASE);
  RequestObject1(CAN1_BASE);
  HWREG(CAN1_BASE + CAN_O_CTL) = CAN_CTL_IE | CAN_CTL_TEST;
  ProbeCheck("CANNWDA1 after the looped-back frame", WaitForBits(CAN1_BASE + CAN_O_NWDA1, 0x2), 0x2);
  ProbeCheck("CANTXRQ1 once it is sent", HWREG(CAN1_BASE + CAN_O_TXRQ1), 0);
  ProbeCheck("CANINT names object 2", HWREG(CAN1_BASE + CAN_O_INT), 2);
  ProbeCheck("line 40 pending in the NVIC", HWREG(NVIC_PEND1) & (CAN1_LINE_BIT | CAN0_LINE_BIT), CAN1_LINE_BIT);
  WaitIdle(CAN1_BASE, CAN_O_IF2CRQ);
  HWREG(CAN1_BASE + CAN_O_IF2CMSK) = CAN_IF2CMSK_ARB | CAN_IF2CMSK_CONTROL | CAN_IF2CMSK_DATAA |
                                     CAN_IF2CMSK_CLRINTPND | CAN_IF2CMSK_NEWDAT;
  HWREG(CAN1_BASE + CAN_O_IF2CRQ) = 2;
  WaitIdle(CAN1_BASE, CAN_O_IF2CRQ);
  ProbeCheck("the frame's identifier", (HWREG(CAN1_BASE + CAN_O_IF2ARB2) & CAN_IF1ARB2_ID_M) >> 2, 0x123);
  ProbeCheck("its length", HWREG(CAN1_BASE + CAN_O_IF2MCTL) & CAN_IF1MCTL_DLC_M, 2);
  ProbeCheck("its first two bytes", HWREG(CAN1_BASE + CAN_O_IF2DA1), 0xBEEF);
  ProbeCheck("CANINT once INTPND is cleared", HWREG(CAN1_BASE + CAN_O_INT), 0);
  ProbeCheck("CAN0 CANNWDA1 untouched", HWREG(CAN0_BASE + CAN_O_NWDA1), 0);

  // The same again with the line enabled: the handler on vector 56 runs.
  HWREG(NVIC_UNPEND1) = CAN1_LINE_BIT;
  HWREG(NVIC_EN1) = CAN1_LINE_BIT;
  RequestObject1(CAN1_BASE);
  for (uint32_t i = 0; i < 2000 && g_ui32Can1Ints == 0; i++) {
    ProbeDelay(3);
  }
  ProbeCheck("CAN1IntHandler ran once", g_ui32Can1Ints, 1);
  ProbeCheck("  with CANINT naming object 2", g_ui32Can1Cause, 2);
  ProbeCheck("  and left nothing pending", HWREG(CAN1_BASE + CAN_O_MSG1INT), 0);
  HWREG(NVIC_DIS1) = CAN1_LINE_BIT;

  // SRCAN bit 1 resets CAN1 alone.
  HWREG(CAN0_BASE + CAN_O_CTL) = CAN_CTL_INIT | CAN_CTL_CCE;
  HWREG(CAN0_BASE + CAN_O_BIT) = BIT_125K_AT_16MHZ;
  HWREG(SYSCTL_SRCAN) = 0x2;
  HWREG(SYSCTL_SRCAN) = 0;
  ProbeCheck("PRCAN after the reset", WaitForBits(SYSCTL_PRCAN, 0x3), 0x3);
  ProbeCheck("CAN1 CANCTL after SRCAN bit 1", HWREG(CAN1_BASE + CAN_O_CTL), CAN_CTL_INIT);
  ProbeCheck("CAN1 CANBIT after SRCAN bit 1", HWREG(CAN1_BASE + CAN_O_BIT), 0x2301);
  ProbeCheck("CAN1 CANMSG1VAL after SRCAN bit 1", HWREG(CAN1_BASE + CAN_O_MSG1VAL), 0);
  ProbeCheck("CAN0 CANBIT kept", HWREG(CAN0_BASE + CAN_O_BIT), BIT_125K_AT_16MHZ);

  // Gated again, CAN1 answers with a BusFault once more.
  HWREG(SYSCTL_RCGCCAN) = 0x1;
  ProbeCheck("PRCAN with CAN1 gated again", HWREG(SYSCTL_PRCAN), 0x1);
  CheckGatedRead("CAN1 CANSTS gated again: BusFault", CAN1_BASE + CAN_O_STS, 2);
  ProbeDone();
}
