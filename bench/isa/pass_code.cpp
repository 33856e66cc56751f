/*
 * Takes a snapshot of the machine code a loop pass ran and later checks a new pass against it,
 * block by block in running order.
 */
#include "pass_code.h"

#include <algorithm>
#include <cstring>

namespace bench {

bool passBytes(const std::vector<IdleWatch::Block>& blocks, IdleWatch::CodeAt code, const void* context,
               std::vector<std::uint8_t>& bytes) {
  bytes.clear();
  for (const IdleWatch::Block& b : blocks) {
    const std::uint8_t* at = code(context, b.address);
    // On failure `bytes` keeps the blocks copied so far, so it counts only after true.
    if (at == nullptr) return false;
    bytes.insert(bytes.end(), at, at + b.size);
  }
  return true;
}

bool samePassCode(const std::vector<IdleWatch::Block>& blocks, IdleWatch::CodeAt code, const void* context,
                  const std::vector<IdleWatch::Block>& seen, const std::vector<std::uint8_t>& seenBytes) {
  const auto same = [](const IdleWatch::Block& a, const IdleWatch::Block& b) {
    return a.address == b.address && a.size == b.size;
  };
  if (!std::equal(blocks.begin(), blocks.end(), seen.begin(), seen.end(), same)) return false;
  std::size_t at = 0;
  for (const IdleWatch::Block& b : blocks) {
    const std::uint8_t* bytes = code(context, b.address);
    // The size test comes before memcmp, so a short snapshot gives false instead of a read past
    // its end.
    if (bytes == nullptr || at + b.size > seenBytes.size() || std::memcmp(bytes, seenBytes.data() + at, b.size) != 0) {
      return false;
    }
    at += b.size;
  }
  return true;
}

}  // namespace bench
