// CAN bit timing in the controller's terms, chosen from a clock and a bit
// rate, and the oscillator tolerance a timing gives by the formula of
// ISO 11898-1. Pure arithmetic that also runs at compile time: the boot
// loader's timing is a constant, and the arm build's check prints the
// tolerance of every program's timing from these same functions.
#ifndef DRIVERLIB_CAN_TIMING_H
#define DRIVERLIB_CAN_TIMING_H

#include <stdint.h>

#include "inc/hw_can.h"

// Bit timing limits of the controller, in time quanta.
#define CAN_MAX_TSEG1 16
#define CAN_MAX_TSEG2 8
#define CAN_MAX_SJW 4
#define CAN_MIN_BIT_TQ 4
#define CAN_MAX_BIT_TQ 25
#define CAN_MAX_PRESCALER 1024
#define CAN_MAX_BIT_RATE 1000000

// The controller's TSEG1 holds the propagation segment and phase segment 1
// together. The tolerance counts one quantum of it as propagation (the
// transceivers' and the cable's delay), the rest as phase segment 1.
#define CAN_PROPAGATION_TQ 1

struct tCANBitTiming {
  uint32_t ui32Prescaler;  // clocks a time quantum, 1 to 1024; 0: no timing
  uint32_t ui32Tseg1;      // quanta from the sync quantum to the sample point
  uint32_t ui32Tseg2;      // quanta after the sample point (phase segment 2)
  uint32_t ui32Sjw;        // resynchronisation jump width
};

constexpr uint32_t CANTimingQuanta(const tCANBitTiming &sTiming) {
  return 1 + sTiming.ui32Tseg1 + sTiming.ui32Tseg2;
}

// The BIT register's value for a timing (BRPE takes the prescaler's bits
// above 6: CANTimingBRPE).
constexpr uint32_t CANTimingBIT(const tCANBitTiming &sTiming) {
  return (((sTiming.ui32Tseg2 - 1) << CAN_BIT_TSEG2_S) & CAN_BIT_TSEG2_M) |
         (((sTiming.ui32Tseg1 - 1) << CAN_BIT_TSEG1_S) & CAN_BIT_TSEG1_M) |
         (((sTiming.ui32Sjw - 1) << CAN_BIT_SJW_S) & CAN_BIT_SJW_M) |
         ((sTiming.ui32Prescaler - 1) & CAN_BIT_BRP_M);
}

constexpr uint32_t CANTimingBRPE(const tCANBitTiming &sTiming) {
  return ((sTiming.ui32Prescaler - 1) >> 6) & CAN_BRPE_BRPE_M;
}

// How far, in parts per million, each node's clock may be off for the
// timing to work (two nodes may differ by twice this): the smaller of
// SJW / (20 NBT) and min(PHASE1, PHASE2) / (2 (13 NBT - PHASE2)).
constexpr uint32_t CANTimingTolerancePpm(const tCANBitTiming &sTiming) {
  const uint32_t ui32Quanta = CANTimingQuanta(sTiming);
  const uint32_t ui32Phase1 =
      sTiming.ui32Tseg1 > CAN_PROPAGATION_TQ ? sTiming.ui32Tseg1 - CAN_PROPAGATION_TQ : 0;
  const uint32_t ui32Phase2 = sTiming.ui32Tseg2;
  const uint32_t ui32Jump = sTiming.ui32Sjw * 1000000 / (20 * ui32Quanta);
  const uint32_t ui32Phase = (ui32Phase1 < ui32Phase2 ? ui32Phase1 : ui32Phase2) * 1000000 /
                             (2 * (13 * ui32Quanta - ui32Phase2));
  return ui32Jump < ui32Phase ? ui32Jump : ui32Phase;
}

// Phase segments of a bit of ui32Quanta quanta with the sample point near
// three quarters of the bit.
constexpr void CANSplitBit(uint32_t ui32Quanta, uint32_t *pui32Tseg1, uint32_t *pui32Tseg2) {
  uint32_t ui32Tseg2 = (ui32Quanta + 2) / 4;
  uint32_t ui32Tseg1 = 0;

  if (ui32Tseg2 < 1) {
    ui32Tseg2 = 1;
  }
  if (ui32Tseg2 > CAN_MAX_TSEG2) {
    ui32Tseg2 = CAN_MAX_TSEG2;
  }
  ui32Tseg1 = ui32Quanta - 1 - ui32Tseg2;
  if (ui32Tseg1 > CAN_MAX_TSEG1) {
    ui32Tseg1 = CAN_MAX_TSEG1;
    ui32Tseg2 = ui32Quanta - 1 - CAN_MAX_TSEG1;
  }
  *pui32Tseg1 = ui32Tseg1;
  *pui32Tseg2 = ui32Tseg2;
}

// CANBitRateSet's timing: the longest bit (finest resolution) that divides
// the clock exactly, or failing that the one whose bit comes closest to the
// rate asked for; the sample point near three quarters, the widest jump
// the phase segment 2 allows. The clock and rate must be non-zero. 32-bit
// arithmetic suffices (the prescaler times the clocks of one bit is at most
// the clock plus half a bit) and keeps division helpers out of the boot
// loader.
constexpr tCANBitTiming CANTimingNearest(uint32_t ui32Clock, uint32_t ui32BitRate) {
  uint32_t ui32BestQuanta = 0;
  uint32_t ui32BestPrescaler = 0;
  uint32_t ui32BestError = ~(uint32_t)0;

  for (uint32_t ui32Quanta = CAN_MAX_BIT_TQ; ui32Quanta >= CAN_MIN_BIT_TQ; ui32Quanta--) {
    const uint32_t ui32PerBit = ui32BitRate * ui32Quanta;
    uint32_t ui32Prescaler = (ui32Clock + ui32PerBit / 2) / ui32PerBit;

    if (ui32Prescaler < 1) {
      ui32Prescaler = 1;
    }
    if (ui32Prescaler > CAN_MAX_PRESCALER) {
      ui32Prescaler = CAN_MAX_PRESCALER;
    }
    // Mismatch in clock cycles per second between the timing and the rate.
    const uint32_t ui32Clocks = ui32Prescaler * ui32PerBit;
    const uint32_t ui32Error =
        ui32Clocks > ui32Clock ? ui32Clocks - ui32Clock : ui32Clock - ui32Clocks;
    if (ui32Error < ui32BestError) {
      ui32BestError = ui32Error;
      ui32BestQuanta = ui32Quanta;
      ui32BestPrescaler = ui32Prescaler;
      if (ui32Error == 0) {
        break;
      }
    }
  }

  tCANBitTiming sTiming = {ui32BestPrescaler, 0, 0, 0};
  CANSplitBit(ui32BestQuanta, &sTiming.ui32Tseg1, &sTiming.ui32Tseg2);
  sTiming.ui32Sjw = sTiming.ui32Tseg2 < CAN_MAX_SJW ? sTiming.ui32Tseg2 : CAN_MAX_SJW;
  return sTiming;
}

// The timing with the widest oscillator tolerance that gives the bit rate
// exactly: every bit length and split, the largest jump width each allows
// (no more than either phase segment); of equal tolerances the finer
// resolution, then the later sample point. Prescaler 0 when no timing gives
// the rate exactly.
constexpr tCANBitTiming CANTimingWidest(uint32_t ui32Clock, uint32_t ui32BitRate) {
  tCANBitTiming sBest = {0, 0, 0, 0};
  uint32_t ui32BestPpm = 0;

  for (uint32_t ui32Quanta = CAN_MAX_BIT_TQ; ui32Quanta >= CAN_MIN_BIT_TQ; ui32Quanta--) {
    const uint32_t ui32PerBit = ui32BitRate * ui32Quanta;
    if (ui32PerBit == 0 || ui32Clock % ui32PerBit != 0 || ui32Clock / ui32PerBit > CAN_MAX_PRESCALER) {
      continue;
    }
    for (uint32_t ui32Tseg2 = 1; ui32Tseg2 <= CAN_MAX_TSEG2 && ui32Tseg2 + 2 <= ui32Quanta; ui32Tseg2++) {
      const uint32_t ui32Tseg1 = ui32Quanta - 1 - ui32Tseg2;
      if (ui32Tseg1 > CAN_MAX_TSEG1 || ui32Tseg1 <= CAN_PROPAGATION_TQ) {
        continue;
      }
      const uint32_t ui32Phase1 = ui32Tseg1 - CAN_PROPAGATION_TQ;
      uint32_t ui32Sjw = CAN_MAX_SJW;
      if (ui32Sjw > ui32Phase1) {
        ui32Sjw = ui32Phase1;
      }
      if (ui32Sjw > ui32Tseg2) {
        ui32Sjw = ui32Tseg2;
      }
      const tCANBitTiming sTiming = {ui32Clock / ui32PerBit, ui32Tseg1, ui32Tseg2, ui32Sjw};
      const uint32_t ui32Ppm = CANTimingTolerancePpm(sTiming);
      if (ui32Ppm > ui32BestPpm) {
        ui32BestPpm = ui32Ppm;
        sBest = sTiming;
      }
    }
  }
  return sBest;
}

#endif  // DRIVERLIB_CAN_TIMING_H
