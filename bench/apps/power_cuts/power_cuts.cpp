// The power-cut campaign: a whole update over CAN, with power cut during and
// just after every one of its flash erases and programs, with and without
// torn operations. After each cut the node must come back in its updater,
// in the whole old application or in the whole new one. By default the node
// runs the arm images on the instruction-level processor and takes a real
// application image; --host runs the host-compiled boot loader instead.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cut_node.h"
#ifdef POWER_CUTS_ISA
#include "isa/isa_board.h"
#include "isa_cut_node.h"
#endif

namespace {

using powercuts::CutNode;
using powercuts::CutPoint;
using powercuts::Outcome;

// A bad command line is 1, as for every program of the project.
enum ExitCode { kExitSafe = 0, kExitUsage = 1, kExitFailed = 2, kExitUnsafe = 3 };

void usage(std::FILE* to) {
  std::fprintf(to,
               "usage: power_cuts [--isa [--image FILE] | --host [--size BYTES]] [--seeds N]\n"
               "                  [--first K | --last K] [--clock-seed N] [--quiet]\n"
               "  --isa         the arm images (flashgate.elf, hopper.elf) on instruction-level\n"
               "                boards (the default)\n"
               "  --image FILE  the new image for --isa: a .bin linked at 0x1000 (default\n"
               "                pulsar_app.bin of the arm build)\n"
               "  --host        the boot loader and hopper compiled for the host\n"
               "  --size BYTES  size of the new image for --host (a multiple of 4, at least 0x280;\n"
               "                default 0x410, which spans two flash pages)\n"
               "  --seeds N     torn cuts tried during each operation, each with a seed of its own\n"
               "                (default 1)\n"
               "  --first K     cut only at the first K operations (the old image's end, the first erase)\n"
               "  --last K      cut only at the last K operations (the commit of the vector words)\n"
               "  --clock-seed N  with --isa: each node's oscillators off nominal, drawn from\n"
               "                the seed N within the internal oscillator's trim and the\n"
               "                crystal's tolerance, a new draw for every node (default: exact)\n"
               "  --quiet       no line for each cut, only the outcomes and figures\n"
               "Exit codes: 0 every cut left the node safe, 1 bad command line, 2 the campaign\n"
               "could not run, 3 a cut left the node in a state it should not be in.\n");
}

// The longest text, a word program such as "program 0x01000 = 0x12345678", has 28 characters,
// which is the column width campaign() prints it in.
std::string describeOp(const bench::FlashOperation& op) {
  char text[48];
  switch (op.kind) {
    case bench::FlashOperation::Kind::PageErase:
      std::snprintf(text, sizeof text, "erase 0x%05X", static_cast<unsigned>(op.address));
      break;
    case bench::FlashOperation::Kind::WordProgram:
      std::snprintf(text, sizeof text, "program 0x%05X = 0x%08X", static_cast<unsigned>(op.address),
                    static_cast<unsigned>(op.value));
      break;
    case bench::FlashOperation::Kind::MassErase:
      std::snprintf(text, sizeof text, "mass erase");
      break;
  }
  return text;
}

struct Options {
  unsigned long seeds = 1;
  // The command line refuses 0 for both limits, so 0 can stand for "not given" here.
  unsigned long first = 0;  // 0: every operation
  unsigned long last = 0;
  bool quiet = false;
};

// Cuts at every operation of a whole update; returns the exit code.
template <typename Node, typename Make>
int campaign(const Options& options, std::uint32_t size, const Make& makeNode) {
  // Node is built from whatever makeNode() returns: a size for the host node, an IsaNodeSetup for
  // the arm one. Both node types offer updateWhole(), updateAndCut() and detail(), which is all
  // this function asks of them.
  const unsigned long seeds = options.seeds, first = options.first, last = options.last;
  const bool quiet = options.quiet;
  std::vector<bench::FlashOperation> ops;
  {
    // The uncut run supplies the list of operations to cut at. Its node is gone at the end of this
    // block, before the first cut is tried, and a failure here throws out of the campaign to
    // main().
    Node node(makeNode());
    ops = node.updateWhole();
  }
  std::printf("a whole update of %u bytes makes %zu flash operations\n", static_cast<unsigned>(size), ops.size());

  std::map<Outcome, unsigned> outcomes;
  unsigned tried = 0, unsafe = 0, tornUnsafe = 0;
  // With 300 operations, --last 20 starts at index 280 and --first 20 ends before index 20. A
  // limit as large as the list or larger selects the whole list.
  const std::size_t from = last != 0 && last < ops.size() ? ops.size() - last : 0;
  const std::size_t to = first != 0 && first < ops.size() ? first : ops.size();
  for (std::size_t i = from; i < to; ++i) {
    // Each operation gets seeds + 2 cuts: one clean cut halfway, one torn cut for each seed, and
    // one cut after it has ended. With the default of one seed that makes three.
    std::vector<CutPoint> cuts = {{i, CutPoint::When::During, std::nullopt}};
    for (unsigned long seed = 0; seed < seeds; ++seed) {
      // Operation 7 with two seeds is torn with 7 and 1007. The values depend on nothing but the
      // two loop counters, so a repeated run uses the same ones.
      cuts.push_back({i, CutPoint::When::During, 1000 * seed + i});
    }
    cuts.push_back({i, CutPoint::When::After, std::nullopt});
    for (const CutPoint& cut : cuts) {
      // A new node for every cut, because the last one's flash was changed by its interrupted
      // update. The index i was taken from the uncut run, so it relies on each node making the
      // same sequence of operations.
      Node node(makeNode());
      const Outcome outcome = node.updateAndCut(cut);
      ++tried;
      ++outcomes[outcome];
      if (outcome == Outcome::Other) {
        ++unsafe;
        // Adds 1 for a torn cut and 0 for a clean one, so this count is a part of unsafe.
        tornUnsafe += cut.tearSeed.has_value();
      }
      // Unsafe cuts are printed even with --quiet, together with the node's reason. The operation
      // shown comes from the uncut run's list.
      if (!quiet || outcome == Outcome::Other) {
        std::printf("cut %4zu %-6s %-28s%s: %s%s%s\n", i, cut.when == CutPoint::When::During ? "during" : "after",
                    describeOp(ops[i]).c_str(), cut.tearSeed ? " (torn)" : "       ", powercuts::describe(outcome),
                    node.detail().empty() ? "" : ": ", node.detail().c_str());
      }
    }
  }

  std::printf("outcomes of %u cuts:\n", tried);
  for (const Outcome o : {Outcome::Updater, Outcome::OldImage, Outcome::NewImage, Outcome::Other}) {
    // Indexing the map creates a missing entry as 0, so an outcome that did not occur still gets
    // its line.
    std::printf("  %-16s %u\n", powercuts::describe(o), outcomes[o]);
  }
  std::printf("figure: cuts.tried = %u count\n", tried);
  std::printf("figure: cuts.unsafe = %u count\n", unsafe);
  std::printf("figure: cuts.torn_unsafe = %u count\n", tornUnsafe);
  return unsafe == 0 ? kExitSafe : kExitUnsafe;
}

}  // namespace

int main(int argc, char** argv) {
  std::uint32_t size = 0x410;
  bool sizeGiven = false;
  bool isa = true;
  std::string image;
  std::optional<std::uint64_t> clockSeed;
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      usage(stdout);
      return 0;
    }
    if (arg == "--quiet") {
      options.quiet = true;
    } else if (arg == "--isa" || arg == "--host") {
      // When both are given, the later one wins.
      isa = arg == "--isa";
    } else if (arg == "--image" && i + 1 < argc) {
      // An option that lacks its value fails the i + 1 < argc test and ends up in the unknown
      // argument branch below.
      image = argv[++i];
    } else if ((arg == "--seeds" || arg == "--first" || arg == "--last") && i + 1 < argc) {
      char* end = nullptr;
      // Base 0 accepts decimal, 0x hexadecimal and octal with a leading 0, so 010 means 8.
      const unsigned long value = std::strtoul(argv[++i], &end, 0);
      // An empty value also fails here: strtoul returns 0 for it, and 0 is out of range.
      if (*end != '\0' || value == 0 || value > 100000) {
        std::fprintf(stderr, "power_cuts: bad %s %s\n", arg.c_str(), argv[i]);
        return kExitUsage;
      }
      (arg == "--seeds" ? options.seeds : arg == "--first" ? options.first : options.last) = value;
    } else if (arg == "--clock-seed" && i + 1 < argc) {
      char* end = nullptr;
      const unsigned long long value = std::strtoull(argv[++i], &end, 0);
      // 0 is a valid seed, so an empty value has to be caught by itself. The minus sign is tested
      // because strtoull accepts it and wraps the number round instead of failing.
      if (*end != '\0' || argv[i][0] == '\0' || argv[i][0] == '-') {
        std::fprintf(stderr, "power_cuts: bad --clock-seed %s\n", argv[i]);
        return kExitUsage;
      }
      clockSeed = value;
    } else if (arg == "--size" && i + 1 < argc) {
      char* end = nullptr;
      const unsigned long value = std::strtoul(argv[++i], &end, 0);
      if (*end != '\0' || value < 0x280 || value % 4 != 0 || value > 0x3F000) {
        std::fprintf(stderr, "power_cuts: bad --size %s\n", argv[i]);
        return kExitUsage;
      }
      size = static_cast<std::uint32_t>(value);
      sizeGiven = true;
    } else {
      std::fprintf(stderr, "power_cuts: unknown argument %s\n", arg.c_str());
      usage(stderr);
      return kExitUsage;
    }
  }

  // Checked after the whole line is read, since the mode may follow the options that depend on it,
  // as in --size 0x400 --host.
  if (isa ? sizeGiven : (!image.empty() || clockSeed)) {
    std::fprintf(stderr, "power_cuts: %s\n",
                 isa ? "--size goes with --host" : "--image and --clock-seed go with --isa");
    return kExitUsage;
  }

  try {
    if (!isa) {
      return campaign<CutNode>(options, size, [size]() -> std::uint32_t { return size; });
    }
#ifdef POWER_CUTS_ISA
    // The node setups refer to this object, so it has to live until campaign() returns.
    const powercuts::IsaImages images =
        powercuts::IsaImages::load(image.empty() ? bench::IsaBoard::imagePath("pulsar_app.bin") : image);
    // Counts the nodes built, to give each one a name for its draw: node0 is the uncut run, node1
    // the first cut. Without a clock seed the deviation stays as its default constructor leaves
    // it.
    unsigned drawn = 0;
    if (clockSeed) std::printf("clocks drawn from seed %llu\n", static_cast<unsigned long long>(*clockSeed));
    return campaign<powercuts::IsaCutNode>(
        options, static_cast<std::uint32_t>(images.newBytes.size()), [&images, &drawn, &clockSeed]() {
          bench::ClockDeviation clocks;
          if (clockSeed) clocks = bench::drawClockDeviation(*clockSeed, "node" + std::to_string(drawn++));
          return powercuts::IsaNodeSetup{images, clocks};
        });
#else
    // The arm images are the default mode, so in such a build a call without --host ends here with
    // exit code 2.
    std::fprintf(stderr, "power_cuts: built without the instruction-level board; use --host\n");
    return kExitFailed;
#endif
  } catch (const std::exception& e) {
    std::fprintf(stderr, "power_cuts: %s\n", e.what());
    return kExitFailed;
  }
}
