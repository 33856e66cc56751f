#include "image_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace imagepush {
namespace {

std::string Hex(std::uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

}  // namespace

std::vector<std::uint8_t> LoadImage(const std::string& path, std::uint32_t address) {
  std::error_code error;
  if (std::filesystem::is_directory(path, error)) {
    throw ImageUnreadable("cannot read image " + path + ": it is a directory");
  }
  errno = 0;
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    const int reason = errno;
    throw ImageUnreadable("cannot read image " + path + ": " +
                          (reason != 0 ? std::strerror(reason) : "it does not open"));
  }
  // One byte beyond the limit tells a file that is too large, without
  // reading all of it.
  std::vector<std::uint8_t> image(kMaxImageSize + 1);
  file.read(reinterpret_cast<char*>(image.data()), static_cast<std::streamsize>(image.size()));
  if (file.bad()) throw ImageUnreadable("cannot read image " + path + ": read error");
  image.resize(static_cast<std::size_t>(file.gcount()));

  if (image.empty()) throw ImageInvalid("image " + path + " is empty");
  if (image.size() > kMaxImageSize) {
    throw ImageInvalid("image " + path + " is larger than the application area of " +
                       Hex(kMaxImageSize) + " bytes");
  }
  if (image.size() % 4 != 0) {
    throw ImageInvalid("image " + path + " is " + std::to_string(image.size()) +
                       " bytes, not a whole number of 32-bit words");
  }
  if (address >= kFlashEnd || image.size() > kFlashEnd - address) {
    throw ImageInvalid("image " + path + " of " + std::to_string(image.size()) + " bytes at " +
                       Hex(address) + " runs past the end of flash at " + Hex(kFlashEnd));
  }
  return image;
}

}  // namespace imagepush
