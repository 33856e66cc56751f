// General-purpose timer registers (16/32-bit and 32/64-bit alike): the
// offsets and bits the timer probes use.
#ifndef PROBE_GPTM_H
#define PROBE_GPTM_H

#define GPTM_CFG 0x000
#define GPTM_TAMR 0x004
#define GPTM_TBMR 0x008
#define GPTM_CTL 0x00C
#define GPTM_IMR 0x018
#define GPTM_RIS 0x01C
#define GPTM_ICR 0x024
#define GPTM_TAILR 0x028
#define GPTM_TBILR 0x02C
#define GPTM_TAMATCHR 0x030
#define GPTM_TBMATCHR 0x034
#define GPTM_TAPR 0x038
#define GPTM_TBPR 0x03C
#define GPTM_TAR 0x048
#define GPTM_TBR 0x04C
#define GPTM_TAV 0x050
#define GPTM_TBV 0x054
#define GPTM_PP 0xFC0
#define GPTM_CC 0xFC8

#define GPTM_MR_ONE_SHOT 0x1
#define GPTM_MR_PERIODIC 0x2
#define GPTM_MR_COUNT_UP 0x10
#define GPTM_MR_MATCH_INT 0x20
#define GPTM_CTL_TAEN 0x001
#define GPTM_CTL_TBEN 0x100
#define GPTM_INT_TATO 0x001
#define GPTM_INT_TAM 0x010
#define GPTM_INT_TBTO 0x100

#endif  // PROBE_GPTM_H
