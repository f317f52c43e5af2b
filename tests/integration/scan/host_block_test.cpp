// Image blocks of every size a device may send, per side: empty ones, short ones, ones that end
// inside a line, records that promise bytes they do not place. Every page that comes out is the
// device's content line for line; a block pair that cannot make a sound page fails the page
// with its pair, and the job ends there.
#include <iterator>
#include <string>

#include "host_scan_support.h"

namespace {

using namespace hostscan;

const Request kSimplex{"300 dpi colour simplex", 4, 24, 1, 300, 0, 0, 2400, 900};
const Request kDuplex{"300 dpi colour duplex", 4, 24, 4, 300, 0, 0, 2400, 900};
// Simplex sheets of 1000 lines: four image READs of data a page, then the end-of-page READ,
// so the second page's first block is READ 6. Duplex READs alternate front and rear.
constexpr uint32_t kSheetLines = 1000;
const char* const kSimplexFeeder = "sheets 3\nsheet-lines 1000 1000 1000\n";
const char* const kDuplexFeeder = "sheets 2\n";

constexpr Pair kNone{};
constexpr Pair kBadRecord{123, 2999};
constexpr Pair kSidesDiffer{250, 2023};

struct BlockCase {
  const char* what;
  const Request* request;
  std::string script;  // the device's block faults
  uint32_t whole;      // sides that come out whole, in reading order
  Pair failure;        // the pair of the side after them (none: every side is whole)
};

// 1 028 527 bytes: 132 lines of 7776 bytes and 2095 bytes of the next.
const BlockCase kCases[] = {
    {"empty first block", &kSimplex, "fault block n=1 bytes=0", 3, kNone},
    {"empty first block of the second page", &kSimplex, "fault block n=6 bytes=0", 3, kNone},
    {"empty blocks inside the page", &kSimplex, "fault block n=2 times=2 bytes=0", 3, kNone},
    {"block ending inside a line", &kSimplex, "fault block n=1 bytes=1028527", 3, kNone},
    {"first blocks shorter than a line", &kSimplex,
     "fault block n=1 bytes=7775\nfault block n=2 bytes=1", 3, kNone},
    {"blocks of odd sizes", &kSimplex,
     "fault block n=1 bytes=7775\nfault block n=2 bytes=1\nfault block n=3 bytes=0\n"
     "fault block n=4 bytes=1000003\nfault block n=7 bytes=7777",
     3, kNone},
    {"ready record at no address", &kSimplex, "fault record n=7 addr=0", 1, kBadRecord},
    {"empty first block of both sides", &kDuplex, "fault block n=1 times=2 bytes=0", 4, kNone},
    {"both sides end inside a line", &kDuplex, "fault block n=1 times=2 bytes=1028527", 4, kNone},
    {"empty first front block", &kDuplex, "fault block n=1 bytes=0", 0, kSidesDiffer},
    {"empty rear block", &kDuplex, "fault block n=4 bytes=0", 0, kSidesDiffer},
    {"short rear block", &kDuplex, "fault block n=2 bytes=1000000", 0, kSidesDiffer},
    {"rear ready record at no address", &kDuplex, "fault record n=4 addr=0", 0, kBadRecord},
};

// One case a test, so that a case can be run alone and the cases split up.
class HostBlock : public HostScan, public ::testing::WithParamInterface<size_t> {};

TEST_P(HostBlock, LandsWhereItBelongsOrFailsThePage) {
  const BlockCase& c = kCases[GetParam()];
  const Request& r = *c.request;
  const bool duplex = r.method == 4;
  Start(std::string(duplex ? kDuplexFeeder : kSimplexFeeder) + c.script + "\n");
  const uint32_t sides = duplex ? 4 : 3;
  const uint32_t sheetLines = duplex ? 1u << 30 : kSheetLines;
  const Job job = RunJob(r, sides);
  ASSERT_GE(job.pages.size(), c.whole);
  for (uint32_t i = 0; i < c.whole; ++i)
    CheckSide(r, duplex ? i / 2 : i, duplex ? i % 2 : 0, job.pages[i], sheetLines);
  if (c.failure == kNone) {
    EXPECT_EQ(job.pages.size(), sides);
    EXPECT_EQ(job.stopPair, kNone);
  } else {
    // The side after the whole ones fails with the pair, and delivered only true bytes.
    ASSERT_GT(job.pages.size(), c.whole);
    const Side& bad = job.pages[c.whole];
    EXPECT_TRUE(bad.failed);
    EXPECT_EQ(bad.failure, c.failure);
    const std::vector<uint8_t> want =
        Model(r, duplex ? c.whole / 2 : c.whole, duplex ? c.whole % 2 : 0, sheetLines);
    ASSERT_LE(bad.image.size(), want.size());
    EXPECT_TRUE(std::equal(bad.image.begin(), bad.image.end(), want.begin()));
  }
  EXPECT_EQ(terminateDriver(), 1);
  started_ = false;
}

INSTANTIATE_TEST_SUITE_P(EveryBlockTheDeviceSends, HostBlock,
                         ::testing::Range(size_t{0}, std::size(kCases)),
                         [](const auto& info) { return CaseName(kCases[info.param].what); });

}  // namespace
