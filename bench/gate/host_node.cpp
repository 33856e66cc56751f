/*
 * Loads the boot loader and an application image into a chip, then binds the image's reset vector
 * to a host function.
 */
#include "host_node.h"

#include <stdexcept>
#include <utility>

#include "gate_image.h"

namespace bench {

void installHostNode(Tm4c123& chip, const std::vector<std::uint8_t>& image, const std::string& applicationName,
                     std::function<void()> application) {
  if (image.size() < 8) {
    throw std::invalid_argument("an application image needs its stack pointer and reset vector");
  }
  installBootLoader(chip, hostFlashgateImage("flashgate "));
  chip.flash().load(AppImageLayout::kBase, image);
  // Bytes 4 to 7 are read lowest first: 01 10 00 00 gives 0x00001001, bound with its low bit as
  // stored.
  const std::uint32_t resetVector = static_cast<std::uint32_t>(image[4]) | static_cast<std::uint32_t>(image[5]) << 8 |
                                    static_cast<std::uint32_t>(image[6]) << 16 |
                                    static_cast<std::uint32_t>(image[7]) << 24;
  // The same image written again by an update leads there too.
  chip.code().bindEntry(resetVector, applicationName, std::move(application));
}

}  // namespace bench
