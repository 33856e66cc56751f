// Host form of the register seam: every access is a call into the chip
// model of the board whose program runs on the calling thread.
//
// HwReg<T> behaves like a volatile T lvalue: it converts to T (one read) and
// takes plain and compound assignment (one read and one write for the latter,
// as a read-modify-write on the chip does).
#ifndef HW_ACCESS_H
#define HW_ACCESS_H

#include <stdint.h>

uint32_t HwSeamRead(uint32_t ui32Address, uint32_t ui32Size);
void HwSeamWrite(uint32_t ui32Address, uint32_t ui32Value, uint32_t ui32Size);

template <typename T>
class HwReg {
 public:
  explicit HwReg(uint32_t ui32Address) : m_ui32Address(ui32Address) {}
  // A user-provided copy keeps the proxy out of variadic argument lists.
  HwReg(const HwReg &sOther) : m_ui32Address(sOther.m_ui32Address) {}

  operator T() const { return static_cast<T>(HwSeamRead(m_ui32Address, sizeof(T))); }

  HwReg &operator=(T tValue) {
    HwSeamWrite(m_ui32Address, static_cast<uint32_t>(tValue), sizeof(T));
    return *this;
  }
  HwReg &operator=(const HwReg &sOther) { return *this = static_cast<T>(sOther); }

  HwReg &operator|=(T tValue) { return *this = static_cast<T>(static_cast<T>(*this) | tValue); }
  HwReg &operator&=(T tValue) { return *this = static_cast<T>(static_cast<T>(*this) & tValue); }
  HwReg &operator^=(T tValue) { return *this = static_cast<T>(static_cast<T>(*this) ^ tValue); }
  HwReg &operator+=(T tValue) { return *this = static_cast<T>(static_cast<T>(*this) + tValue); }
  HwReg &operator-=(T tValue) { return *this = static_cast<T>(static_cast<T>(*this) - tValue); }

 private:
  uint32_t m_ui32Address;
};

#define HWREG(x) (HwReg<uint32_t>(static_cast<uint32_t>(x)))
#define HWREGH(x) (HwReg<uint16_t>(static_cast<uint32_t>(x)))
#define HWREGB(x) (HwReg<uint8_t>(static_cast<uint32_t>(x)))

#endif  // HW_ACCESS_H
