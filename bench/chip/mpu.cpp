#include "mpu.h"

#include "peripheral.h"

namespace bench {

namespace {
constexpr std::uint32_t kType = 0xD90, kCtrl = 0xD94, kRnr = 0xD98;
// RBAR and RASR, then their aliases A1-A3, in pairs from here.
constexpr std::uint32_t kRbar = 0xD9C;
constexpr std::uint32_t kTypeValue = Mpu::kRegions << 8;  // DREGION; a unified map (SEPARATE 0)
constexpr std::uint32_t kCtrlEnable = 1u << 0, kCtrlBits = 0x7;  // ENABLE, HFNMIENA, PRIVDEFENA
constexpr std::uint32_t kRbarAddr = 0xFFFFFFE0u, kRbarValid = 1u << 4, kRbarRegion = 0xFu;
// XN, AP, TEX, S, C, B, SRD, SIZE, ENABLE.
constexpr std::uint32_t kRasrBits = 0x173FFF3Fu;
}  // namespace

void Mpu::reset() {
  ctrl_ = 0;
  rnr_ = 0;
  regions_ = {};
}

std::uint32_t Mpu::read(std::uint32_t offset) const {
  switch (offset) {
    case kType: return kTypeValue;
    case kCtrl: return ctrl_;
    case kRnr: return rnr_;
    default: break;
  }
  const Region& region = regions_[rnr_ % kRegions];
  // RBAR shows the selected region's number; VALID reads as zero.
  return ((offset - kRbar) & 4u) == 0 ? region.base | (rnr_ & kRbarRegion) : region.attributes;
}

void Mpu::write(std::uint32_t offset, std::uint32_t value) {
  switch (offset) {
    case kType: return;  // read-only; writes are ignored
    case kCtrl:
      if (value & kCtrlEnable) {
        throw unmodelledFeature(block_, "MPU enabled (its regions are not enforced)", base_ + offset);
      }
      ctrl_ = value & kCtrlBits;
      return;
    case kRnr: rnr_ = value & 0xFFu; return;
    default: break;
  }
  if (((offset - kRbar) & 4u) == 0) {
    if (value & kRbarValid) rnr_ = value & kRbarRegion;  // the write selects its region first
    regions_[rnr_ % kRegions].base = value & kRbarAddr;
  } else {
    regions_[rnr_ % kRegions].attributes = value & kRasrBits;
  }
}

}  // namespace bench
