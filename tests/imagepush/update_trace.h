// What a candump trace of one whole update must show, for the end-to-end
// tests that run the tools against a bench.
#ifndef TESTS_IMAGEPUSH_UPDATE_TRACE_H
#define TESTS_IMAGEPUSH_UPDATE_TRACE_H

#include <string>
#include <vector>

namespace imagepush_test {

// The data, in hex, of every frame of identifier `id` (hex, as candump
// writes it) in a candump log.
std::vector<std::string> FramesOf(const std::string& trace, const std::string& id);

// Expects the select with data byte 2, the download of `image` at 0x1000,
// the image itself in order in the data frames, one reset, and byte 0 = 0 in
// every acknowledgement; returns the acknowledgements' data.
std::vector<std::string> ExpectUpdateTrace(const std::string& trace, const std::string& image);

}  // namespace imagepush_test

#endif  // TESTS_IMAGEPUSH_UPDATE_TRACE_H
