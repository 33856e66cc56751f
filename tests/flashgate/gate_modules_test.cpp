// The boot loader's modules on a board: the application check, the start of
// an application, Delay, CRC-32 and the image check.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "chip/scs.h"
#include "flashgate.h"
#include "image_fixtures.h"
#include "runner/board.h"
#include "runner/node_image.h"

namespace {

using bench::Board;
using bench::Picos;

// Runs `body` as a program's main on the board, after `prepare` has set up
// flash, until it returns.
void runProbe(Board& board, const std::function<void()>& body,
              const std::function<void()>& prepare = [] {}) {
  // Flashing comes first, then the loads made by `prepare`, then power-on, so the words a test
  // puts into flash are in place when the body reads them.
  board.flash(bench::Program{"probe", body, {}});
  prepare();
  board.powerOn();
  // The limit is simulated time and must cover the longest probe: Delay(0) runs 3 * 2^32 cycles,
  // about 805 s at 16 MHz.
  board.runFor(bench::picosFromSeconds(1000));
  // A failed ASSERT leaves only this helper; the caller goes on and compares whatever its result
  // variables hold, such as an initial 99.
  ASSERT_EQ(board.halted().value_or("still running"), "the program returned");
}

// The words are copied byte for byte in host order, so the host must be little-endian for the
// board to read the same values.
void loadWords(Board& board, std::uint32_t address, const std::vector<std::uint32_t>& words) {
  std::vector<std::uint8_t> bytes(words.size() * 4);
  std::memcpy(bytes.data(), words.data(), bytes.size());
  board.chip().flash().load(address, bytes);
}

TEST(CheckForceUpdate, DecidesFromTheTwoVectorWords) {
  constexpr std::uint32_t kErased = 0xFFFFFFFF;
  struct Case {
    const char* what;
    std::uint32_t stackPointer;
    std::uint32_t resetVector;
    std::uint32_t expected;
  };
  // The table expects 1 for an application area that cannot be started. A stack pointer of
  // 0x200FFFFC passes while 0x20100000 does not; the reset vector has to be odd, the Thumb bit,
  // and 0x00100001 is already too high. An address inside the boot loader, 0x00000001, still
  // counts as plausible, so a 0 does not prove that the vector points into the application.
  const Case cases[] = {
      {"erased application area", kErased, kErased, 1},
      {"plausible application", 0x20008000, 0x00001A41, 0},
      {"even reset vector", 0x20008000, 0x00001A40, 1},
      {"stack pointer below SRAM", 0x1FFFFFF0, 0x00001A41, 1},
      {"stack pointer past 0x200FFFFF", 0x20100000, 0x00001A41, 1},
      {"stack pointer at the top of the range", 0x200FFFFC, 0x00001A41, 0},
      {"reset vector at 0x00100001", 0x20008000, 0x00100001, 1},
      {"reset vector into the boot loader", 0x20008000, 0x00000001, 0},
      {"stack pointer set, reset vector erased", 0x20008000, kErased, 1},
      {"stack pointer erased, reset vector set", kErased, 0x00001A41, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Board board;
    std::uint32_t result = 99;
    runProbe(board, [&] { result = CheckForceUpdate(); },
             [&] { loadWords(board, APP_START_ADDRESS, {c.stackPointer, c.resetVector}); });
    EXPECT_EQ(result, c.expected);
  }
}

TEST(StartApplication, SetsVectorTableAndStackAndEntersTheResetVector) {
  Board board;
  bool entered = false;
  std::uint32_t vtor = 0;
  std::uint32_t sp = 0;
  // runProbe would demand that the program return, but StartApplication hands control over, so the
  // board is set up by hand.
  board.flash(bench::Program{"probe", [] { StartApplication(); }, {}});
  loadWords(board, APP_START_ADDRESS, {0x20008000, 0x00001A41});
  // Host code stands at the application's entry and records both values at the moment of arrival,
  // before anything else can change them. It is bound to the odd address, just as the reset vector
  // holds it.
  board.chip().code().bindEntry(0x00001A41, "application", [&] {
    entered = true;
    vtor = board.chip().scs().vtor();
    sp = board.stackPointer();
  });
  board.powerOn();
  board.runFor(bench::picosFromMillis(1));
  EXPECT_TRUE(entered);
  EXPECT_EQ(vtor, 0x1000u);
  EXPECT_EQ(sp, 0x20008000u);
}

// The count is decremented before it is compared with zero. Delay(1) reaches 0 after one pass;
// Delay(0) wraps to 0xFFFFFFFF and needs 2^32 passes. A caller with a computed count has to rule
// out 0.
TEST(Delay, CountsDownBeforeItTests) {
  Board board;
  Picos one = 0;
  Picos zero = 0;
  runProbe(board, [&] {
    Picos t0 = board.now();
    Delay(1);
    one = board.now() - t0;
    t0 = board.now();
    Delay(0);
    zero = board.now() - t0;
  });
  EXPECT_EQ(one, board.chip().cycles(3)) << "one pass of three cycles";
  EXPECT_EQ(zero, board.chip().cycles(3ULL << 32)) << "2^32 passes";
}

// CalculateCRC32 takes a running value and returns it without a final inversion. The caller
// supplies the 0xFFFFFFFF start and the closing XOR, and the table must have been built
// beforehand.
std::uint32_t crcOf(const std::string& text) {
  InitCRC32Table();
  std::vector<std::uint8_t> bytes(text.begin(), text.end());
  return CalculateCRC32(bytes.data(), static_cast<std::uint32_t>(bytes.size()), 0xFFFFFFFF) ^
         0xFFFFFFFF;
}

TEST(Crc32, StandardCheckValue) { EXPECT_EQ(crcOf("123456789"), 0xCBF43926u); }

TEST(Crc32, TableHoldsTheReflectedByteRemainders) {
  InitCRC32Table();
  // One byte fed into a running value of 0 gives its table entry.
  const std::pair<std::uint8_t, std::uint32_t> entries[] = {
      {0, 0x00000000}, {1, 0x77073096}, {255, 0x2D02EF8D}};
  for (const auto& [index, value] : entries) {
    std::uint8_t byte = index;
    EXPECT_EQ(CalculateCRC32(&byte, 1, 0), value) << "entry " << int(index);
  }
}

TEST(Crc32, FeedingInPiecesEqualsOneCall) {
  InitCRC32Table();
  std::vector<std::uint8_t> data(1000);
  for (std::size_t i = 0; i < data.size(); ++i) {
    data[i] = static_cast<std::uint8_t>(i * 37 + 11);
  }
  const std::uint32_t whole = CalculateCRC32(data.data(), 1000, 0xFFFFFFFF);
  EXPECT_EQ(whole, image_fixtures::ReferenceCrc32(data, 0, data.size()));
  // Splits at 0 and 1000 make one of the pieces empty, and an empty piece has to hand the running
  // value through unchanged.
  for (std::uint32_t split : {0u, 1u, 7u, 500u, 999u, 1000u}) {
    const std::uint32_t first = CalculateCRC32(data.data(), split, 0xFFFFFFFF);
    EXPECT_EQ(CalculateCRC32(data.data() + split, 1000 - split, first), whole) << "split at " << split;
  }
  EXPECT_EQ(CalculateCRC32(data.data(), 0, 0x12345678), 0x12345678u);
}

// An image of `count` words whose header sits at word k with length L; the
// CRC word holds the standard CRC-32 of the first L bytes without itself.
// `presets` are placed before the header and the CRC are filled in.
struct TestImage {
  std::vector<std::uint32_t> words;

  // Needs 4 * (k + 4) <= length <= 4 * count, or the copy and the erase below leave their buffers.
  // Tests that want a broken image build a valid one and alter it afterwards, since the CRC is
  // worked out once, here.
  TestImage(std::uint32_t count, std::uint32_t k, std::uint32_t length,
            std::vector<std::pair<std::uint32_t, std::uint32_t>> presets = {})
      : words(count) {
    for (std::uint32_t i = 0; i < count; ++i) {
      words[i] = 0x01000193u * (i + 1);
    }
    for (const auto& [index, value] : presets) {
      words.at(index) = value;
    }
    words.at(k) = IMAGE_MARKER_FIRST;
    words.at(k + 1) = IMAGE_MARKER_SECOND;
    words.at(k + 2) = length;
    std::vector<std::uint8_t> covered(length);
    std::memcpy(covered.data(), words.data(), length);
    // The CRC word is cut out, not counted as zeros. For k = 5 and length 200, bytes 32 to 35 go
    // and the CRC runs over the other 196.
    covered.erase(covered.begin() + 4 * (k + 3), covered.begin() + 4 * (k + 4));
    words.at(k + 3) = image_fixtures::ReferenceCrc32(covered, 0, covered.size()) ^ 0xFFFFFFFF;
  }
  std::uint8_t* bytes() { return reinterpret_cast<std::uint8_t*>(words.data()); }
};

constexpr std::uint32_t kFlashBound = 0x3F000;  // 256 KB less 0x1000
// The search reads up to word 257 whatever the image's length, as it would
// in flash; the images it is given here are at least that long.
constexpr std::uint32_t kSearchWords = 258;

// The expected codes are 0 for a good image, 1 when no marker pair is found, 2 for a length word
// still 0xFFFFFFFF, 3 for a length outside the allowed range and 4 for a CRC mismatch. The later
// tests use the same codes.
TEST(CheckImageCRC32, ResultsForHeaderPlacementLengthAndContent) {
  struct Case {
    std::string what;
    TestImage image;
    std::uint32_t expected;
  };
  std::vector<Case> cases;
  cases.push_back({"header at word 0, length 16", TestImage(kSearchWords, 0, 16), 0});
  cases.push_back({"header at word 256", TestImage(300, 256, 1200), 0});
  {
    TestImage image(300, 257, 1200);
    // Zero keeps word 256 itself from being taken for a marker; the pair starts one word past the
    // last place a header may begin.
    image.words[256] = 0;
    cases.push_back({"marker pair at word 257 is not searched", image, 1});
  }
  // A first marker alone: the search goes on at the next word.
  cases.push_back({"lone first marker before the header",
                   TestImage(kSearchWords, 11, 200, {{10, IMAGE_MARKER_FIRST}}), 0});
  {
    TestImage image(kSearchWords, 11, 200);
    for (auto& w : image.words) w = 0x12345678;
    cases.push_back({"no marker pair", image, 1});
  }
  {
    TestImage image(kSearchWords, 4, 200);
    image.words[6] = 0xFFFFFFFF;
    cases.push_back({"length not filled in", image, 2});
  }
  cases.push_back({"length equal to the flash bound", TestImage(kFlashBound / 4, 3, kFlashBound), 0});
  {
    // One word more than the bound holds, since the constructor copies `length` bytes, here
    // 258049, out of the words.
    TestImage image(kFlashBound / 4 + 1, 3, kFlashBound + 1);
    cases.push_back({"length one past the flash bound", image, 3});
  }
  // A header at word 5 ends at byte 4 * (5 + 4) = 36, the smallest length that still covers it; 35
  // gives 3.
  cases.push_back({"length equal to the header's end", TestImage(kSearchWords, 5, 4 * 5 + 16), 0});
  {
    TestImage image(kSearchWords, 5, 4 * 5 + 16);
    image.words[7] = 4 * 5 + 15;
    cases.push_back({"length one short of the header's end", image, 3});
  }
  {
    TestImage image(kSearchWords, 5, 200);
    image.bytes()[150] ^= 0x08;
    cases.push_back({"one bit flipped after the header", image, 4});
  }
  {
    TestImage image(kSearchWords, 5, 200);
    image.bytes()[3] ^= 0x80;
    cases.push_back({"one bit flipped before the header", image, 4});
  }
  {
    TestImage image(kSearchWords, 5, 200);
    image.words[8] += 1;
    cases.push_back({"changed CRC word", image, 4});
  }
  {
    TestImage image(kSearchWords, 5, 200);
    image.bytes()[200] ^= 0xFF;  // past the image length
    cases.push_back({"bytes past the image length do not count", image, 0});
  }

  std::vector<std::uint32_t> results(cases.size(), 99);
  Board board;
  runProbe(board, [&] {
    InitCRC32Table();
    for (std::size_t i = 0; i < cases.size(); ++i) {
      results[i] = CheckImageCRC32(cases[i].image.words.data());
    }
  });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(results[i], cases[i].expected) << cases[i].what;
  }
}

// The updater's form: the first words held apart, the image ending at ui32Size.
TEST(CheckHeldImageCRC32, ChecksTheImageAsItWillStand) {
  struct Case {
    std::string what;
    TestImage image;
    std::uint32_t size;
    std::uint32_t expected;
  };
  std::vector<Case> cases;
  cases.push_back({"header inside, CRC over the held words", TestImage(64, 4, 256), 256, 0});
  cases.push_back({"header at word 0, held words are its markers", TestImage(64, 0, 256), 256, 0});
  // The CRC is right for all 320 bytes, yet a length beyond the downloaded size is refused.
  cases.push_back({"length past the downloaded size", TestImage(80, 4, 320), 256, 3});
  // 248 bytes are 62 words: the markers at 60 and 61 are still inside, the length and CRC words at
  // 62 and 63 are not. The result is therefore 3 and not 1.
  cases.push_back({"header cut off by the image end", TestImage(70, 60, 256), 248, 3});
  cases.push_back({"markers past the image end are not read", TestImage(80, 70, 300), 256, 1});
  {
    TestImage image(64, 4, 256);
    image.words[20] ^= 1;
    cases.push_back({"flipped bit in flash", image, 256, 4});
  }

  std::vector<std::uint32_t> results(cases.size(), 99);
  std::vector<std::uint32_t> heldResults(cases.size(), 99);
  Board board;
  runProbe(board, [&] {
    InitCRC32Table();
    for (std::size_t i = 0; i < cases.size(); ++i) {
      std::vector<std::uint32_t> inFlash = cases[i].image.words;
      // Taken before the next line erases them. With the header at word 0 these two words are the
      // markers, so the check finds them only if it reads the held copy.
      const std::uint32_t held[2] = {inFlash[0], inFlash[1]};
      inFlash[0] = inFlash[1] = 0xFFFFFFFF;  // not yet programmed
      heldResults[i] = CheckHeldImageCRC32(held, 2, inFlash.data(), cases[i].size);
      // With the words in place the erased copy no longer matters.
      results[i] = CheckHeldImageCRC32(cases[i].image.words.data(), 0,
                                       cases[i].image.words.data(), cases[i].size);
    }
  });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(heldResults[i], cases[i].expected) << cases[i].what;
    EXPECT_EQ(results[i], cases[i].expected) << cases[i].what << " (nothing held)";
  }
}

// The check kept up word by word as the updater feeds it agrees with the
// check over the whole image, for an image of `size` bytes.
TEST(ImageCheck, FedWordByWordAgreesWithTheWholeImageCheck) {
  struct Case {
    std::string what;
    TestImage image;
    std::uint32_t size;
    std::uint32_t expected;
  };
  std::vector<Case> cases;
  cases.push_back({"header at word 0, length 16", TestImage(kSearchWords, 0, 16), 4 * kSearchWords, 0});
  cases.push_back({"header at a middle word", TestImage(300, 120, 1200), 1200, 0});
  cases.push_back({"header at word 256", TestImage(300, 256, 1200), 1200, 0});
  // The header fills words 256 to 259, the last four, so the stored CRC arrives with the final
  // word fed.
  cases.push_back({"header at word 256, image ends after it", TestImage(260, 256, 1040), 1040, 0});
  {
    TestImage image(300, 257, 1200);
    image.words[256] = 0;
    cases.push_back({"marker pair at word 257", image, 1200, 1});
  }
  cases.push_back({"lone first marker before the header",
                   TestImage(kSearchWords, 11, 200, {{10, IMAGE_MARKER_FIRST}}), 1032, 0});
  {
    TestImage image(kSearchWords, 11, 200);
    for (auto& w : image.words) w = 0x12345678;
    cases.push_back({"no marker pair", image, 1032, 1});
  }
  {
    // 203 bytes end inside word 50: bytes 200 to 202 count and byte 203 does not, so the running
    // check has to split a word it is fed.
    TestImage image(64, 7, 203);  // the last covered word only in part
    image.bytes()[203] ^= 0x01;
    image.bytes()[250] ^= 0x40;
    cases.push_back({"length short of the size, bytes past it changed", image, 256, 0});
  }
  {
    TestImage image(64, 4, 200);
    image.words[6] = 0xFFFFFFFF;
    cases.push_back({"length not filled in", image, 256, 2});
  }
  cases.push_back({"length past the size", TestImage(80, 4, 320), 256, 3});
  cases.push_back({"length equal to the header's end", TestImage(64, 5, 4 * 5 + 16), 256, 0});
  {
    TestImage image(64, 5, 4 * 5 + 16);
    image.words[7] = 4 * 5 + 15;
    cases.push_back({"length one short of the header's end", image, 256, 3});
  }
  cases.push_back({"header cut off by the image end", TestImage(70, 60, 256), 248, 3});
  cases.push_back({"markers past the image end", TestImage(80, 70, 300), 256, 1});
  {
    TestImage image(64, 5, 256);
    // This byte is fed before any header has been seen, so the running check has to take words
    // into its CRC from the first one on.
    image.bytes()[3] ^= 0x80;
    cases.push_back({"flipped bit before the header", image, 256, 4});
  }
  {
    TestImage image(64, 5, 200);
    image.words[7] ^= 0x40;  // 136: shorter, still past the header
    cases.push_back({"flipped bit in the length word", image, 256, 4});
  }
  {
    TestImage image(64, 5, 256);
    image.words[5] ^= 0x100;
    cases.push_back({"flipped bit in a marker: no header", image, 256, 1});
  }
  {
    TestImage image(64, 5, 256);
    image.bytes()[255] ^= 0x01;
    cases.push_back({"flipped bit in the last byte", image, 256, 4});
  }
  {
    TestImage image(64, 5, 256);
    image.words[8] += 1;
    cases.push_back({"changed CRC word", image, 256, 4});
  }

  std::vector<std::uint32_t> running(cases.size(), 99);
  std::vector<std::uint32_t> whole(cases.size(), 99);
  Board board;
  runProbe(board, [&] {
    InitCRC32Table();
    // One check after another, as downloads follow one another: each start
    // forgets the one before, even one left half-fed.
    ImageCheckStart(1200);
    // The abandoned run stops right after a marker pair, where a length word would come next; if
    // that state leaked, the first case would be misread.
    ImageCheckWord(IMAGE_MARKER_FIRST);
    ImageCheckWord(IMAGE_MARKER_SECOND);
    for (std::size_t i = 0; i < cases.size(); ++i) {
      const std::vector<std::uint32_t>& words = cases[i].image.words;
      ImageCheckStart(cases[i].size);
      // Every size in the table is a multiple of 4 and no larger than its image, so whole words
      // are fed and none is read past the vector.
      for (std::uint32_t w = 0; w < cases[i].size / 4; ++w) {
        ImageCheckWord(words[w]);
      }
      running[i] = ImageCheckResult();
      whole[i] = CheckHeldImageCRC32(words.data(), 0, words.data(), cases[i].size);
    }
  });
  // Each result is held against the table, since two checks that agree could still be wrong
  // together.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(running[i], cases[i].expected) << cases[i].what;
    EXPECT_EQ(whole[i], cases[i].expected) << cases[i].what << " (whole image)";
  }
}

}  // namespace
