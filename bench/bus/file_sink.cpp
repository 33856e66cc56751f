/*
 * Writes raw bytes to one file held open for the object's lifetime and turns stdio failures into
 * exceptions.
 */
#include "file_sink.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace bench {

// Mode "wb" empties an existing file.
FileSink::FileSink(const std::string& path) : path_(path), file_(std::fopen(path.c_str(), "wb")) {
  if (file_ == nullptr) {
    throw std::runtime_error("cannot open trace file " + path + ": " + std::strerror(errno));
  }
}

FileSink::~FileSink() { std::fclose(file_); }

void FileSink::write(const void* bytes, std::size_t length) {
  if (length != 0 && std::fwrite(bytes, 1, length, file_) != length) {
    throw std::runtime_error("cannot write trace file " + path_ + ": " + std::strerror(errno));
  }
}

// fwrite() may only buffer, so a failed write can first show up here.
void FileSink::flush() {
  if (std::fflush(file_) != 0) {
    throw std::runtime_error("cannot write trace file " + path_ + ": " + std::strerror(errno));
  }
}

}  // namespace bench
