// imagestamp: fills in the image CRC header of application images in place
// (raw binary, Intel HEX or ELF), and with --select-code sets the node's
// select code first. The image build runs it after linking. It needs only
// the standard library:
//
//   c++ -std=c++17 -O2 host/imagefile/*.cpp host/imagestamp/*.cpp -o imagestamp
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "../imagefile/image.h"
#include "image_crc.h"
#include "stamp_file.h"

#ifndef CANUP_TOOLS_VERSION
// Used when the build defines no version of its own; --version streams it as text.
#define CANUP_TOOLS_VERSION "(built outside the project's build)"
#endif

namespace imagestamp {
namespace {

enum ExitCode {
  kExitDone = 0,
  kExitUsage = 1,
  kExitFile = 2,     // a file cannot be read or written
  kExitRefused = 3,  // no image, no header, no tag, or (with --check) a header that fails
};

const char* const kUsage =
    "usage: imagestamp [--select-code N] FILE...\n"
    "       imagestamp --check FILE...\n"
    "       imagestamp --help | --version\n"
    "\n"
    "Fills in the image CRC header (markers 0xFF01FF02 0xFF03FF04 in the first 257\n"
    "words) of each application image FILE in place: the length becomes the image's\n"
    "size and the CRC the CRC-32 the boot loader checks. FILE is a raw binary (for\n"
    "0x1000), an Intel HEX or an ELF file; only the bytes of the header (and the\n"
    "select code) change, in the file's own format.\n"
    "\n"
    "  --select-code N  also set the node select code (0-255, decimal or 0x<hex>)\n"
    "                   in the image's select code tag (0xFF05FF06 0xFF07FF08, then\n"
    "                   the code word) before stamping\n"
    "  --check          change nothing; tell whether each header checks out\n"
    "\n"
    "Exit codes: 0 done, 1 bad command line, 2 a file cannot be read or written,\n"
    "3 a file holds no image, no CRC header or no select code tag, or (--check)\n"
    "a header does not check out.\n";

// Reads a whole string of decimal digits, or hex digits after 0x, and returns nothing for anything
// else. "0x1F" gives 1 * 16 + 15 = 31, while "010" is decimal ten. The range of a select code is
// left to the caller.
std::optional<unsigned> ParseCode(const std::string& text) {
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const std::size_t from = hex ? 2 : 0;
  // Rejects an empty string and more than eight digits, leading zeros included. Eight digits reach
  // at most 0xFFFFFFFF, so the sum below cannot overflow a 32-bit unsigned. A bare "0x" counts as
  // decimal and fails at the x.
  if (from >= text.size() || text.size() - from > 8) return std::nullopt;
  unsigned value = 0;
  for (std::size_t i = from; i < text.size(); ++i) {
    const char c = text[i];
    // Stays -1 for a character that is no digit in the chosen base; letters count only after 0x.
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (hex && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (hex && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit < 0) return std::nullopt;
    value = value * (hex ? 16u : 10u) + static_cast<unsigned>(digit);
  }
  return value;
}

// Returns the exit code so that the parser can report a problem and leave in one statement.
int Usage(const std::string& problem) {
  std::cerr << "imagestamp: " << problem << "\n"
            << "usage: imagestamp [--select-code N] FILE...   (imagestamp --help tells more)\n";
  return kExitUsage;
}

std::string Hex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(value));
  return text;
}

// Reads the file and reports on its header without writing. A good header goes to standard output,
// another result to standard error with the refused code. A missing select code tag just leaves
// the code out of the line. Exceptions from reading are turned into exit codes by Run.
int CheckFile(const std::string& path) {
  const imagefile::Image image = imagefile::ReadImageFile(
      path, imagefile::kApplicationStart, imagefile::Limits{0, imagefile::kFlashEnd});
  const CrcCheck check = CheckImageCrc(image.bytes);
  std::string line = path + ": " + Describe(check);
  if (const std::optional<std::uint8_t> code = SelectCode(image.bytes)) {
    line += "; select code " + std::to_string(*code);
  }
  if (check.result == CrcResult::kGood) {
    std::cout << line << std::endl;
    return kExitDone;
  }
  std::cerr << "imagestamp: " << line << std::endl;
  return kExitRefused;
}

// Leaves the file work to StampFile and reports its outcome; an empty code means that no select
// code was asked for. Failures arrive as exceptions, which Run catches, so reaching the end means
// done.
int StampOne(const std::string& path, std::optional<std::uint8_t> code) {
  const StampOutcome outcome = StampFile(path, code);
  std::cout << path << ": " << (outcome.changed ? "stamped" : "already stamped") << " ("
            << imagefile::FormatName(outcome.format) << "), CRC header at word "
            << outcome.stamp.headerWord << ": length " << outcome.stamp.length << ", CRC "
            << Hex(outcome.stamp.crc);
  // Widened to unsigned because a uint8_t would be streamed as a character, not a number.
  if (outcome.selectCode) std::cout << ", select code " << unsigned{*outcome.selectCode};
  std::cout << std::endl;
  // A wrong CRC in the old header is worth a warning, not a failure: the exit code stays that of a
  // stamped file.
  if (outcome.replaced) {
    std::cerr << "imagestamp: warning: " << path << ": the CRC it replaced was wrong ("
              << Describe(*outcome.replaced)
              << "): the image changed after it was stamped, or the file is damaged" << std::endl;
  }
  return kExitDone;
}

// Parses the complete command line before it opens a file, so a usage error leaves the files as
// they were. Then it handles the files in the order given.
int Run(int argc, char** argv) {
  std::optional<std::uint8_t> code;
  bool check = false;
  std::vector<std::string> files;
  // A pass of its own, so help and version win wherever they stand, even beside arguments that the
  // second pass would refuse or after "--".
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--help" || argument == "-h") {
      std::cout << kUsage;
      return kExitDone;
    }
    if (argument == "--version") {
      std::cout << "imagestamp " << CANUP_TOOLS_VERSION << std::endl;
      return kExitDone;
    }
  }
  bool optionsDone = false;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (!optionsDone && argument == "--") {
      // From here on the arguments are file names, even those that begin with a dash.
      optionsDone = true;
    } else if (!optionsDone && (argument == "--select-code" ||
                                argument.compare(0, 14, "--select-code=") == 0)) {
      std::string value;
      // The option name is 13 characters long, so a longer argument is the form with "=", whose
      // value begins at 14. "--select-code=7" yields "7"; with nothing after the "=" the value is
      // empty and ParseCode refuses it.
      if (argument.size() > 13) {
        value = argument.substr(14);
      } else {
        if (i + 1 >= argc) return Usage("--select-code needs a value");
        // Takes the next argument whatever it looks like and steps past it, so it is not read
        // again as an option or a file.
        value = argv[++i];
      }
      if (code) return Usage("--select-code given twice");
      const std::optional<unsigned> parsed = ParseCode(value);
      // Tested before the cast to one byte, which would turn 256 into 0.
      if (!parsed || *parsed > 255) {
        return Usage("--select-code takes 0 to 255, decimal or 0x<hex>: " + value);
      }
      code = static_cast<std::uint8_t>(*parsed);
    } else if (!optionsDone && argument == "--check") {
      check = true;
    } else if (!optionsDone && argument.size() > 1 && argument[0] == '-') {
      return Usage("unknown option " + argument);
    } else {
      files.push_back(argument);
    }
  }
  if (files.empty()) return Usage("no FILE given");
  if (check && code) return Usage("--check changes nothing, so it takes no --select-code");

  // Every file is tried; the exit code is that of the first failure.
  int result = kExitDone;
  for (const std::string& path : files) {
    int fileResult = kExitDone;
    // Caught inside the loop so that one bad file does not stop those after it. Trouble reading or
    // writing gives 2; content that cannot be used or stamped gives 3.
    try {
      fileResult = check ? CheckFile(path) : StampOne(path, code);
    } catch (const imagefile::Unreadable& error) {
      std::cerr << "imagestamp: " << error.what() << std::endl;
      fileResult = kExitFile;
    } catch (const FileError& error) {
      std::cerr << "imagestamp: " << error.what() << std::endl;
      fileResult = kExitFile;
    } catch (const imagefile::Invalid& error) {
      std::cerr << "imagestamp: " << error.what() << std::endl;
      fileResult = kExitRefused;
    } catch (const StampError& error) {
      std::cerr << "imagestamp: " << error.what() << std::endl;
      fileResult = kExitRefused;
    }
    // Keeps the first code that is not done: files ending in 0, 3 and 2 make the program exit with
    // 3.
    if (result == kExitDone) result = fileResult;
  }
  return result;
}

}  // namespace
}  // namespace imagestamp

int main(int argc, char** argv) { return imagestamp::Run(argc, argv); }
