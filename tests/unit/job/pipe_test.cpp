#include "job/pipe.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/log.h"
#include "core/status.h"
#include "log_test_support.h"
#include "platform/time.h"

namespace {

constexpr int64_t kMiB = 0x100000;

// The byte at a position of the stream: not periodic in any block size.
uint8_t StreamByte(uint64_t pos) { return static_cast<uint8_t>((pos * 2654435761u) >> 13); }

void FillStream(std::vector<uint8_t>& buf, uint64_t start, size_t n) {
  buf.resize(n);
  for (size_t i = 0; i < n; ++i) buf[i] = StreamByte(start + i);
}

// Memory sources for the pipe's memory limit.
uint64_t g_availPhys = 0;
bool FakeMemory(plat::MemoryStatus* ms) {
  *ms = {};
  ms->availPhys = g_availPhys;
  return true;
}

class PipeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PipeMemoryUsageDivider = 2;
    PipeDiskModeHardLimit = 0x8000000;
    SetAvailableMemory(8ull << 30);
  }
  void TearDown() override {
    plat::SetTimeSourcesForTest({});
    Pipe::SetSpillFileFactoryForTest(nullptr);
    ClearLastStatus();
  }
  static void SetAvailableMemory(uint64_t bytes) {
    g_availPhys = bytes;
    plat::TimeSources s;
    s.memoryStatus = FakeMemory;
    plat::SetTimeSourcesForTest(s);
  }
};

TEST_F(PipeTest, AllocateRoundsToBlocksAndStartsWithTwoBlocks) {
  struct Case {
    int64_t min, max, wantMin, wantMax, wantTotal;
  } cases[] = {
      {0, 0, 2 * kMiB, 2 * kMiB, 4 * kMiB},            // a ring has two blocks at least
      {4 * kMiB, 2 * kMiB, 6 * kMiB, 6 * kMiB, 6 * kMiB},  // maximum raised to the minimum
      {2 * kMiB, 9 * kMiB, 4 * kMiB, 10 * kMiB, 4 * kMiB},  // a whole multiple gains a block
      {5 * kMiB, 5 * kMiB, 6 * kMiB, 6 * kMiB, 6 * kMiB},
  };
  for (const Case& c : cases) {
    Pipe p(c.min, c.max);
    SCOPED_TRACE(std::to_string(c.min) + " " + std::to_string(c.max));
    EXPECT_FALSE(p.IsDiskMode());
    EXPECT_EQ(p.MinimizeAllocateSize(), c.wantMin);
    EXPECT_EQ(p.MaximumAllocateSize(), c.wantMax);
    EXPECT_EQ(p.TotalBufferSize(), c.wantTotal);
    EXPECT_EQ(p.FreeSize(), c.wantTotal);
    EXPECT_EQ(p.DataSize(), 0);
  }
}

TEST_F(PipeTest, MemoryLimitCapsTheMaximumAndSpillsAMinimumThatDoesNotFit) {
  SetAvailableMemory(40 * kMiB);  // limit 20 MiB with divider 2
  Pipe capped(4 * kMiB, 100 * kMiB);
  EXPECT_FALSE(capped.IsDiskMode());
  EXPECT_EQ(capped.MaximumAllocateSize(), 20 * kMiB);

  Pipe spilled(30 * kMiB, 33 * kMiB);
  EXPECT_TRUE(spilled.IsDiskMode());
  EXPECT_EQ(spilled.TotalBufferSize(), 34 * kMiB);  // the rounded maximum, not capped

  PipeDiskModeHardLimit = 8 * kMiB;  // the hard limit wins over the memory share
  Pipe hard(10 * kMiB, 10 * kMiB);
  EXPECT_TRUE(hard.IsDiskMode());
}

TEST_F(PipeTest, ZeroSizedTransfersReturnAtOnce) {
  Pipe p(0, 0);
  EXPECT_TRUE(p.Write(0, nullptr));
  EXPECT_TRUE(p.Read(0, nullptr));  // nothing written: would block for any other size
  p.WaitFree(0);
  p.WaitFreeAndPageCount(0, 0);
  EXPECT_EQ(p.DataSize(), 0);
}

TEST_F(PipeTest, NullPointersReserveAndDiscard) {
  Pipe p(0, 0);
  EXPECT_TRUE(p.Write(1000, nullptr));
  EXPECT_EQ(p.DataSize(), 1000);
  EXPECT_TRUE(p.Read(600, nullptr));
  EXPECT_EQ(p.DataSize(), 400);
  EXPECT_EQ(p.FreeSize(), p.TotalBufferSize() - 400);
}

TEST_F(PipeTest, PageCountNeverGoesBelowZeroAndCountsTowardsHighUsage) {
  Pipe p(0, 0);
  p.DecreasePageCount();
  EXPECT_EQ(p.PageCount(), 0u);
  EXPECT_FALSE(p.IsHighUsage());
  p.SetMaximumPageCount(2);
  p.IncreasePageCount();
  EXPECT_FALSE(p.IsHighUsage());
  p.IncreasePageCount();
  EXPECT_TRUE(p.IsHighUsage());
  p.DecreasePageCount();
  EXPECT_EQ(p.PageCount(), 1u);
  // Free plenty and pages within the limit: returns without a reader.
  p.WaitFreeAndPageCount(kMiB, 1);
}

TEST_F(PipeTest, HighUsageWhenTheFreeSpaceCannotReachTheMinimum) {
  Pipe p(2 * kMiB, 2 * kMiB);  // min = max = 4 MiB, total 4 MiB
  EXPECT_FALSE(p.IsHighUsage());
  std::vector<uint8_t> block(static_cast<size_t>(kMiB));
  ASSERT_TRUE(p.Write(static_cast<uint32_t>(kMiB), block.data()));
  // free 3 MiB + max 4 - total 4 < min 4
  EXPECT_TRUE(p.IsHighUsage());
}

TEST_F(PipeTest, WriteGrowsUpToTheMaximum) {
  Pipe p(0, 7 * kMiB);  // starts with 4 MiB, may grow to 8
  std::vector<uint8_t> data;
  FillStream(data, 0, static_cast<size_t>(7 * kMiB));
  ASSERT_TRUE(p.Write(static_cast<uint32_t>(data.size()), data.data()));
  EXPECT_EQ(p.TotalBufferSize(), 8 * kMiB);
  std::vector<uint8_t> out(data.size());
  ASSERT_TRUE(p.Read(static_cast<uint32_t>(out.size()), out.data()));
  EXPECT_EQ(out, data);
}

// An ended pipe's blocks serve the next pipes (their pages are touched already), and keep
// nothing of what the old pipe carried into the new one's stream.
TEST_F(PipeTest, EndedPipesLeaveTheirBlocksToTheNextPipes) {
  Pipe::ReleaseSpareBlocks();
  ASSERT_EQ(Pipe::SpareBlocks(), 0);
  {
    Pipe p(5 * kMiB, 20 * kMiB);
    std::vector<uint8_t> data;
    FillStream(data, 0, 9 * kMiB);
    ASSERT_TRUE(p.Write(static_cast<uint32_t>(data.size()), data.data()));
    ASSERT_EQ(p.TotalBufferSize(), 10 * kMiB);
  }
  EXPECT_EQ(Pipe::SpareBlocks(), 5);
  {
    Pipe q(kMiB, 20 * kMiB);  // two blocks
    EXPECT_EQ(Pipe::SpareBlocks(), 3);
    std::vector<uint8_t> data, back(5 * kMiB);
    FillStream(data, 1234, 5 * kMiB);
    ASSERT_TRUE(q.Write(static_cast<uint32_t>(data.size()), data.data()));
    EXPECT_EQ(Pipe::SpareBlocks(), 2);  // grown by one more
    ASSERT_TRUE(q.Read(static_cast<uint32_t>(back.size()), back.data()));
    EXPECT_EQ(back, data);
  }
  EXPECT_EQ(Pipe::SpareBlocks(), 5);
  Pipe::ReleaseSpareBlocks();
  EXPECT_EQ(Pipe::SpareBlocks(), 0);
}

// Trimming keeps whole blocks up to the bytes asked for and frees the rest; the blocks kept
// still serve the next pipe.
TEST_F(PipeTest, TrimmingKeepsTheSpareBlocksAskedFor) {
  struct Case {
    int64_t keepBytes;
    int64_t left;
  };
  const Case kCases[] = {{100 * kMiB, 5}, {10 * kMiB, 5}, {7 * kMiB, 3}, {2 * kMiB, 1},
                         {kMiB, 0},       {0, 0},         {-kMiB, 0}};
  for (const Case& c : kCases) {
    SCOPED_TRACE("keep " + std::to_string(c.keepBytes));
    Pipe::ReleaseSpareBlocks();
    { Pipe p(9 * kMiB, 9 * kMiB); }  // five blocks
    ASSERT_EQ(Pipe::SpareBlocks(), 5);
    Pipe::TrimSpareBlocks(c.keepBytes);
    EXPECT_EQ(Pipe::SpareBlocks(), c.left);
  }
  { Pipe p(9 * kMiB, 9 * kMiB); }
  Pipe::TrimSpareBlocks(3 * kMiB);
  ASSERT_EQ(Pipe::SpareBlocks(), 1);
  {
    Pipe q(0, 0);  // the one spare block and a new one
    EXPECT_EQ(Pipe::SpareBlocks(), 0);
    std::vector<uint8_t> data, back(3 * kMiB);
    FillStream(data, 77, 3 * kMiB);
    ASSERT_TRUE(q.Write(static_cast<uint32_t>(data.size()), data.data()));
    ASSERT_TRUE(q.Read(static_cast<uint32_t>(back.size()), back.data()));
    EXPECT_EQ(back, data);
  }
  EXPECT_EQ(Pipe::SpareBlocks(), 2);
  Pipe::ReleaseSpareBlocks();
}

// The write block also holds the unread head: the written start of the block moves into the
// new block so that the reader still sees every byte once and in order.
TEST_F(PipeTest, EnlargeWithTheWriteBlockHoldingTheUnreadHead) {
  Pipe p(0, 0);  // two blocks of 2 MiB, maximum reached: writes never grow it
  uint64_t written = 0, read = 0;
  auto write = [&](int64_t n) {
    std::vector<uint8_t> d;
    FillStream(d, written, static_cast<size_t>(n));
    ASSERT_TRUE(p.Write(static_cast<uint32_t>(n), d.data()));
    written += static_cast<uint64_t>(n);
  };
  auto readCheck = [&](int64_t n) {
    std::vector<uint8_t> d(static_cast<size_t>(n)), want;
    ASSERT_TRUE(p.Read(static_cast<uint32_t>(n), d.data()));
    FillStream(want, read, static_cast<size_t>(n));
    ASSERT_EQ(d, want) << "at stream offset " << read;
    read += static_cast<uint64_t>(n);
  };
  write(3 * kMiB);            // block A full, B up to 1 MiB
  readCheck(kMiB + kMiB / 2);  // read position A + 1.5 MiB
  write(kMiB + kMiB / 4);     // wraps: write position A + 0.25 MiB, behind the read position
  ASSERT_TRUE(p.EnlargeBuffer());
  EXPECT_EQ(p.TotalBufferSize(), 6 * kMiB);
  EXPECT_EQ(p.FreeSize(), 6 * kMiB - p.DataSize());
  write(3 * kMiB);  // fills the new block and the freed space
  readCheck(p.DataSize());
  write(5 * kMiB);
  readCheck(5 * kMiB);
}

TEST_F(PipeTest, EnlargeInTheOrdinaryCaseAndRefusedInDiskMode) {
  Pipe p(0, 0);
  std::vector<uint8_t> d;
  FillStream(d, 0, static_cast<size_t>(kMiB));
  ASSERT_TRUE(p.Write(static_cast<uint32_t>(d.size()), d.data()));
  ASSERT_TRUE(p.EnlargeBuffer());
  std::vector<uint8_t> more;
  FillStream(more, static_cast<uint64_t>(kMiB), static_cast<size_t>(4 * kMiB));
  ASSERT_TRUE(p.Write(static_cast<uint32_t>(more.size()), more.data()));
  std::vector<uint8_t> all(static_cast<size_t>(5 * kMiB)), want;
  ASSERT_TRUE(p.Read(static_cast<uint32_t>(all.size()), all.data()));
  FillStream(want, 0, all.size());
  EXPECT_EQ(all, want);

  SetAvailableMemory(2 * kMiB);
  Pipe disk(4 * kMiB, 4 * kMiB);
  ASSERT_TRUE(disk.IsDiskMode());
  int64_t total = disk.TotalBufferSize();
  EXPECT_FALSE(disk.EnlargeBuffer());
  EXPECT_EQ(disk.TotalBufferSize(), total);
}

// A spill file layer whose disk is full, or whose transfers fail.
class FailingFile : public plat::TempFile {
 public:
  static inline bool reserveFails = false;
  static inline plat::TempFileStep reserveStep = plat::TempFileStep::kEndOfFile;
  bool Reserve(uint64_t) override { return !reserveFails; }
  plat::TempFileStep ReserveFailure() const override { return reserveStep; }
  bool WriteAt(uint64_t, const void*, size_t) override { return false; }
  bool ReadAt(uint64_t, void*, size_t) override { return false; }
  const std::string& Path() const override { return path_; }

 private:
  std::string path_ = "fake";
};
std::unique_ptr<plat::TempFile> MakeFailingFile(const char*, plat::TempFileStep*) {
  return std::make_unique<FailingFile>();
}
plat::TempFileStep g_noFileStep = plat::TempFileStep::kCreate;
std::unique_ptr<plat::TempFile> MakeNoFile(const char*, plat::TempFileStep* failed) {
  *failed = g_noFileStep;
  return nullptr;
}

#ifndef _WIN32
// The trace names the folder that could not take the spill file.
class SpillFolderTrace : public logtest::LogFixture {};

TEST_F(SpillFolderTrace, AMissingFolderIsNamed) {
  UseSettings(Key(1, 0));
  LogStart();
  const char* old = std::getenv("TMPDIR");
  const std::string saved = old ? old : "";
  setenv("TMPDIR", "/nonexistent-kq-spill-folder", 1);
  PipeMemoryUsageDivider = 2;
  PipeDiskModeHardLimit = 0;  // every pipe spills
  bool fileFailure = false;
  try {
    Pipe p(8 * kMiB, 8 * kMiB);
  } catch (const PipeStorageError& e) {
    fileFailure = e.IsFileFailure();
  }
  if (old)
    setenv("TMPDIR", saved.c_str(), 1);
  else
    unsetenv("TMPDIR");
  PipeDiskModeHardLimit = 0x8000000;
  LogStop();
  EXPECT_TRUE(fileFailure);
  EXPECT_NE(LogText().find("can not create a spill file in /nonexistent-kq-spill-folder/"),
            std::string::npos)
      << LogText();
}
#endif

// A pipe that overflows: its writer never holds a page back for want of room. A page larger
// than the ring goes on into the file; a page written while an earlier one is still unread
// waits for the reader; a page alone larger than memory and file is refused, what came before
// it intact.
TEST_F(PipeTest, OverflowTakesAPageBeyondTheRingAndRefusesOneBeyondTheFile) {
  SetAvailableMemory(16 * kMiB);  // ring up to 8 MiB
  Pipe p(2 * kMiB, 2 * kMiB);
  p.AllowOverflow(8 * kMiB);
  constexpr uint32_t kPiece = 300007;  // no multiple of a block
  uint64_t written = 0;
  auto writePage = [&](uint64_t bytes) {
    p.MarkPageStart();
    std::vector<uint8_t> buf;
    for (uint64_t left = bytes; left > 0;) {
      const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(left, kPiece));
      FillStream(buf, written, n);
      if (!p.Write(n, buf.data())) return false;
      written += n;
      left -= n;
    }
    return true;
  };
  uint64_t readAt = 0;
  auto readCheck = [&](uint64_t bytes) {
    std::vector<uint8_t> got(kPiece + 13), want;
    for (uint64_t left = bytes; left > 0;) {
      const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(left, got.size()));
      p.Read(n, got.data());
      FillStream(want, readAt, n);
      ASSERT_EQ(std::memcmp(got.data(), want.data(), n), 0) << "at " << readAt;
      readAt += n;
      left -= n;
    }
  };
  // 12 MiB with nobody reading: 8 in the ring, 4 in the file.
  ASSERT_TRUE(writePage(12 * kMiB));
  EXPECT_EQ(p.DataSize(), 12 * kMiB);
  EXPECT_LE(p.TotalBufferSize(), 10 * kMiB);
  // The next page while the reader takes the first, as a host reads the rear side of one
  // sheet while the next comes in: where memory and file run out it waits for the reader.
  std::thread reader([&] { readCheck(12 * kMiB); });
  ASSERT_TRUE(writePage(7 * kMiB));
  reader.join();
  readCheck(7 * kMiB);
  EXPECT_EQ(p.DataSize(), 0);
  // A page of 17 MiB alone does not fit: refused, nothing of it half stored.
  const uint64_t before = written;
  EXPECT_FALSE(writePage(17 * kMiB));
  EXPECT_FALSE(p.OverflowDiskFull());
  EXPECT_EQ(p.DataSize(), static_cast<int64_t>(written - before));
  readCheck(written - before);

  // A disk that cannot hold the file: refused once the ring is full, told as a full disk.
  Pipe::SetSpillFileFactoryForTest(MakeFailingFile);
  FailingFile::reserveFails = true;
  Pipe full(2 * kMiB, 2 * kMiB);
  full.AllowOverflow(8 * kMiB);
  std::vector<uint8_t> block(kMiB);
  int taken = 0;
  while (taken < 20 && full.Write(kMiB, block.data())) ++taken;
  EXPECT_EQ(taken, 8);
  EXPECT_TRUE(full.OverflowDiskFull());
}

TEST_F(PipeTest, SpillFileFailures) {
  SetAvailableMemory(2 * kMiB);
  Pipe::SetSpillFileFactoryForTest(MakeFailingFile);
  FailingFile::reserveFails = true;
  try {
    Pipe p(8 * kMiB, 8 * kMiB);
    FAIL() << "a full disk must raise";
  } catch (const PipeStorageError& e) {
    EXPECT_STREQ(e.what(), "DISK_FULL:Set End of File Error");
  }

  // Each step of making the file has its own text; only a full disk begins "DISK_FULL".
  FailingFile::reserveStep = plat::TempFileStep::kPosition;
  try {
    Pipe p(8 * kMiB, 8 * kMiB);
    FAIL() << "a failed positioning must raise";
  } catch (const PipeStorageError& e) {
    EXPECT_STREQ(e.what(), "Set file pointer error");
  }
  FailingFile::reserveStep = plat::TempFileStep::kEndOfFile;

  Pipe::SetSpillFileFactoryForTest(MakeNoFile);
  const struct {
    plat::TempFileStep step;
    const char* text;
  } kSteps[] = {{plat::TempFileStep::kTempPath, "Can not get temp path"},
                {plat::TempFileStep::kFileName, "Can not get Temp File Name"},
                {plat::TempFileStep::kCreate, "Can not create temp file"}};
  for (const auto& c : kSteps) {
    g_noFileStep = c.step;
    try {
      Pipe p(8 * kMiB, 8 * kMiB);
      FAIL() << "a missing spill file must raise";
    } catch (const std::bad_alloc& e) {  // the allocation exception, as every storage failure
      EXPECT_STREQ(e.what(), c.text);
    }
  }
  g_noFileStep = plat::TempFileStep::kCreate;

  // A transfer that fails later is reported, not silent.
  Pipe::SetSpillFileFactoryForTest(MakeFailingFile);
  FailingFile::reserveFails = false;
  Pipe p(8 * kMiB, 8 * kMiB);
  ASSERT_TRUE(p.IsDiskMode());
  uint8_t b[16] = {};
  p.Write(sizeof b, b);
  EXPECT_TRUE(p.HadFileError());
  EXPECT_EQ(LastStatusPairs().dwStatus, 186u);
  EXPECT_EQ(LastStatusPairs().dwStatusLong, 186u);
}

// One writer and one reader over many pages of random blocks: every byte arrives once and in
// order, with the writer held back by pages as the I/O thread is.
void RunStream(Pipe& p, uint32_t seed, int pages, uint32_t maxChunk) {
  std::mt19937 pageRng(seed);
  std::vector<uint64_t> pageSizes;
  for (int i = 0; i < pages; ++i) pageSizes.push_back(1 + pageRng() % (6 * kMiB));

  std::thread writer([&] {
    std::mt19937 rng(seed + 1);
    uint64_t pos = 0;
    std::vector<uint8_t> buf;
    for (uint64_t size : pageSizes) {
      if (p.IsHighUsage()) p.WaitForLowUsage();
      uint64_t left = size;
      while (left > 0) {
        auto n = static_cast<uint32_t>(std::min<uint64_t>(left, 1 + rng() % maxChunk));
        FillStream(buf, pos, n);
        p.Write(n, buf.data());
        pos += n;
        left -= n;
      }
      p.IncreasePageCount();
    }
  });

  std::mt19937 rng(seed + 2);
  uint64_t pos = 0;
  std::vector<uint8_t> buf, want;
  bool ok = true;
  for (uint64_t size : pageSizes) {
    uint64_t left = size;
    while (left > 0 && ok) {
      auto n = static_cast<uint32_t>(std::min<uint64_t>(left, 1 + rng() % maxChunk));
      buf.assign(n, 0);
      p.Read(n, buf.data());
      FillStream(want, pos, n);
      if (buf != want) {
        ADD_FAILURE() << "stream differs at offset " << pos;
        ok = false;
      }
      pos += n;
      left -= n;
    }
    if (!ok) break;
    p.DecreasePageCount();
  }
  if (!ok) {  // let the writer finish
    uint64_t total = 0;
    for (uint64_t s : pageSizes) total += s;
    while (pos < total) {
      auto n = static_cast<uint32_t>(std::min<uint64_t>(total - pos, kMiB));
      p.Read(n, nullptr);
      pos += n;
      p.DecreasePageCount();
    }
  }
  writer.join();
  EXPECT_EQ(p.DataSize(), 0);
}

TEST_F(PipeTest, StreamInMemoryWithGrowthAndPageLimit) {
  Pipe p(3 * kMiB, 12 * kMiB);
  p.SetMaximumPageCount(2);
  RunStream(p, 7, 24, 700000);
}

TEST_F(PipeTest, StreamThroughTheSpillFile) {
  SetAvailableMemory(4 * kMiB);
  Pipe p(5 * kMiB, 9 * kMiB);
  ASSERT_TRUE(p.IsDiskMode());
  RunStream(p, 11, 12, 900000);
}

}  // namespace
