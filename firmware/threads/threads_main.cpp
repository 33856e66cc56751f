// Three threads switched through PendSV on a 1 ms SysTick: two compute the
// same floating-point series, so their results show whether each kept its
// FP registers across the switches (the extended frame and S16-S31); the
// third takes the samples TIMER0A's interrupt hands over in a ring buffer.
// When all are done the last one prints the results on UART0.
#include <stdint.h>

#include "demo_console.h"
#include "hw/hw_reg.h"
#include "inc/hw_nvic.h"
#include "inc/hw_sysctl.h"
#include "utils/uartstdio.h"

#define THREADS 3
#define STACK_WORDS 256
#define TERMS 20000      // series terms per FP thread
#define SAMPLES 64       // timer samples the consumer takes
#define RING 8

#define TIMER0_BASE 0x40030000
#define NVIC_PRI4 0xE000E410  // interrupts 16-19
#define GPTM_CFG 0x000
#define GPTM_TAMR 0x004
#define GPTM_CTL 0x00C
#define GPTM_IMR 0x018
#define GPTM_ICR 0x024
#define GPTM_TAILR 0x028
#define TIMER0A_IRQ 19

static uint32_t g_pui32Stacks[THREADS][STACK_WORDS] __attribute__((aligned(8)));
// Each thread's saved stack pointer; read and written by PendSvHandler.
extern "C" {
uint32_t g_pui32ThreadSp[THREADS];
volatile int32_t g_i32Current = -1;  // -1 until the first switch
}

static volatile uint32_t g_pui32Ring[RING];
static volatile uint32_t g_ui32Head;  // written by the timer handler only
static volatile uint32_t g_ui32Tail;  // written by the consumer only
static volatile uint32_t g_ui32Dropped;
static volatile uint32_t g_ui32Ticks;
static volatile uint32_t g_ui32Done;  // a bit per finished thread
static volatile float g_pfResult[2];
static volatile uint32_t g_ui32SampleSum, g_ui32SampleCount, g_ui32InOrder;
static volatile uint32_t g_ui32Switches;

// The series both FP threads compute: sum of 1 / n^2, then scaled.
static float Series(uint32_t ui32Terms) {
  float fSum = 0.0f;
  for (uint32_t n = ui32Terms; n >= 1; n--) {
    const float fN = (float)n;
    fSum += 1.0f / (fN * fN);
  }
  return fSum;
}

static void FpThread(uint32_t ui32Index) {
  // Kept in registers across the whole loop, switches included.
  g_pfResult[ui32Index] = Series(TERMS);
  g_ui32Done |= 1u << ui32Index;
  for (;;) {
  }
}

static void FpThreadA(void) { FpThread(0); }
static void FpThreadB(void) { FpThread(1); }

// Integer code between the samples: the FP threads' registers must survive
// switches to and from a thread without FP state too.
static void ConsumerThread(void) {
  uint32_t ui32Last = 0;
  g_ui32InOrder = 1;
  while (g_ui32SampleCount < SAMPLES) {
    if (g_ui32Tail == g_ui32Head) continue;
    const uint32_t ui32Sample = g_pui32Ring[g_ui32Tail % RING];
    g_ui32Tail = g_ui32Tail + 1;
    if (ui32Sample != ui32Last + 1) g_ui32InOrder = 0;
    ui32Last = ui32Sample;
    g_ui32SampleSum = g_ui32SampleSum + ui32Sample;
    g_ui32SampleCount = g_ui32SampleCount + 1;
  }
  HWREG(TIMER0_BASE + GPTM_CTL) = 0;  // enough: later samples would only be dropped
  const uint32_t ui32Dropped = g_ui32Dropped;
  g_ui32Done |= 1u << 2;
  while (g_ui32Done != 7) {
  }
  const float fAlone = Series(TERMS);  // no other thread runs any more
  for (uint32_t i = 0; i < 2; i++) {
    const float fResult = g_pfResult[i];
    UARTprintf("threads fp%u: %u %s\n", (unsigned)i, (unsigned)(fResult * 1000000.0f),
               fResult == fAlone ? "same as alone" : "DIFFERS");
  }
  UARTprintf("threads samples: %u, sum %u, %s, %u dropped\n", (unsigned)g_ui32SampleCount,
             (unsigned)g_ui32SampleSum, g_ui32InOrder ? "in order" : "OUT OF ORDER", (unsigned)ui32Dropped);
  UARTprintf("threads switched: %s\n", g_ui32Switches > 2 * THREADS ? "yes" : "no");
  UARTprintf("threads done\n");
  for (;;) {
  }
}

// Picks the next thread, round robin. Integer code only: it runs between
// the two halves of the switch with the FP state of the outgoing thread
// possibly still in the registers.
extern "C" uint32_t ThreadNext(void) {
  g_ui32Switches = g_ui32Switches + 1;
  return (uint32_t)(g_i32Current + 1) % THREADS;
}

// Saves R4-R11, EXC_RETURN and, for a thread with FP state, S16-S31 on its
// own stack; loads the next one's the same way.
extern "C" __attribute__((naked)) void PendSvHandler(void) {
  __asm volatile(
      "ldr r2, =g_i32Current\n\t"
      "ldr r1, [r2]\n\t"
      "cmp r1, #0\n\t"
      "blt 1f\n\t"
      "mrs r0, psp\n\t"
      "tst lr, #0x10\n\t"
      "it eq\n\t"
      "vstmdbeq r0!, {s16-s31}\n\t"
      "stmdb r0!, {r4-r11, lr}\n\t"
      "ldr r3, =g_pui32ThreadSp\n\t"
      "str r0, [r3, r1, lsl #2]\n\t"
      "1:\n\t"
      "bl ThreadNext\n\t"
      "ldr r2, =g_i32Current\n\t"
      "str r0, [r2]\n\t"
      "ldr r3, =g_pui32ThreadSp\n\t"
      "ldr r0, [r3, r0, lsl #2]\n\t"
      "ldmia r0!, {r4-r11, lr}\n\t"
      "tst lr, #0x10\n\t"
      "it eq\n\t"
      "vldmiaeq r0!, {s16-s31}\n\t"
      "msr psp, r0\n\t"
      "bx lr\n\t"
      ".ltorg");
}

void SysTickHandler(void) {
  g_ui32Ticks = g_ui32Ticks + 1;
  HWREG(NVIC_INT_CTRL) = NVIC_INT_CTRL_PEND_SV;
}

// Hands the next sample to the consumer; a full ring drops it.
void Timer0AIntHandler(void) {
  static uint32_t s_ui32Sample;
  HWREG(TIMER0_BASE + GPTM_ICR) = 1;
  s_ui32Sample++;
  if (g_ui32Head - g_ui32Tail >= RING) {
    g_ui32Dropped = g_ui32Dropped + 1;
    return;
  }
  g_pui32Ring[g_ui32Head % RING] = s_ui32Sample;
  g_ui32Head = g_ui32Head + 1;
}

// A first frame as an exception from thread mode on the process stack
// would leave it, under the saved R4-R11 and EXC_RETURN.
static void ThreadCreate(uint32_t ui32Index, void (*pfnEntry)(void)) {
  uint32_t *pui32Sp = &g_pui32Stacks[ui32Index][STACK_WORDS];
  *--pui32Sp = 0x01000000;                          // xPSR: Thumb
  *--pui32Sp = (uint32_t)(uintptr_t)pfnEntry & ~1u;  // PC
  *--pui32Sp = 0xFFFFFFFF;                          // LR: a thread never returns
  for (uint32_t i = 0; i < 5; i++) *--pui32Sp = 0;   // R12, R3-R0
  *--pui32Sp = 0xFFFFFFFD;                          // EXC_RETURN: thread, PSP, basic frame
  for (uint32_t i = 0; i < 8; i++) *--pui32Sp = 0;   // R11-R4
  g_pui32ThreadSp[ui32Index] = (uint32_t)(uintptr_t)pui32Sp;
}

int main(void) {
  InitConsole();
  UARTprintf("threads start\n");

  ThreadCreate(0, FpThreadA);
  ThreadCreate(1, FpThreadB);
  ThreadCreate(2, ConsumerThread);

  // PendSV and SysTick lowest, TIMER0A above them.
  HWREG(NVIC_SYS_PRI3) = 0xE0E00000;
  HWREG(NVIC_PRI4) = (HWREG(NVIC_PRI4) & ~0xFF000000u) | 0x40000000u;

  // TIMER0A periodic every 2 ms at 16 MHz.
  HWREG(SYSCTL_RCGCTIMER) |= 1;
  while ((HWREG(SYSCTL_PRTIMER) & 1) == 0) {
  }
  HWREG(TIMER0_BASE + GPTM_CTL) = 0;
  HWREG(TIMER0_BASE + GPTM_CFG) = 0;
  HWREG(TIMER0_BASE + GPTM_TAMR) = 0x2;
  HWREG(TIMER0_BASE + GPTM_TAILR) = 32000 - 1;
  HWREG(TIMER0_BASE + GPTM_IMR) = 1;
  HWREG(NVIC_EN0) = 1u << TIMER0A_IRQ;
  HWREG(TIMER0_BASE + GPTM_CTL) = 1;

  HWREG(NVIC_ST_RELOAD) = 16000 - 1;
  HWREG(NVIC_ST_CURRENT) = 0;
  HWREG(NVIC_ST_CTRL) = NVIC_ST_CTRL_CLK_SRC | NVIC_ST_CTRL_INTEN | NVIC_ST_CTRL_ENABLE;

  // The first switch; main's own context is left behind on the main stack.
  HWREG(NVIC_INT_CTRL) = NVIC_INT_CTRL_PEND_SV;
  for (;;) {
  }
}
