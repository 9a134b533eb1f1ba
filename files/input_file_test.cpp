#include "files/input_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/testing/program_run.h"

namespace files {
namespace {

using platform::testing::TempDir;
using platform::testing::writeWholeFile;

// Every case returns at once: a FIFO without a writer or an endless device
// would hang a read that took them for files.
TEST(InputFile, OnlyRegularFilesAreReadWhole) {
#ifdef _WIN32
  GTEST_SKIP() << "FIFOs and /dev/zero: POSIX only; Windows devices and folders have their own test";
#else
  TempDir dir;
  const std::vector<std::uint8_t> content = {1, 2, 3, 4, 5};
  writeWholeFile(dir.file("five"), content);
  writeWholeFile(dir.file("empty"), {});
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
  ASSERT_EQ(mkdir(dir.file("folder").c_str(), 0755), 0);
  const struct {
    std::string path;
    std::uint64_t maxSize;
    ReadResult result;
    std::size_t length;  // of what was read
  } cases[] = {
      {dir.file("five"), 5, ReadResult::Ok, 5},
      {dir.file("empty"), 5, ReadResult::Ok, 0},
      {dir.file("five"), 4, ReadResult::TooLarge, 0},
      {dir.file("missing"), 5, ReadResult::CannotOpen, 0},
      {dir.file("fifo"), 5, ReadResult::NotRegular, 0},
      {dir.file("folder"), 5, ReadResult::NotRegular, 0},
      {"/dev/zero", 5, ReadResult::NotRegular, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    std::vector<std::uint8_t> bytes = {0xEE};
    FileRead read = readWholeFile(c.path.c_str(), c.maxSize, bytes);
    EXPECT_EQ(read.result, c.result);
    if (c.result == ReadResult::Ok) {
      EXPECT_EQ(bytes, std::vector<std::uint8_t>(content.begin(), content.begin() + static_cast<long>(c.length)));
    } else {
      EXPECT_EQ(bytes, std::vector<std::uint8_t>{0xEE});  // untouched
    }
  }
  std::vector<std::uint8_t> bytes;
  EXPECT_EQ(readWholeFile(dir.file("missing").c_str(), 5, bytes).error, ENOENT);
  EXPECT_EQ(readWholeFile(dir.file("five").c_str(), 4, bytes).size, 5u);
#endif
}

// The start of a file to be sent on: a regular file up to the cap (its whole
// length reported), a device up to the cap, a folder or a missing file
// refused with bytes left alone.
TEST(InputFile, TheStartOfAFileOrDeviceUpToTheCap) {
#ifdef _WIN32
  GTEST_SKIP() << "/dev/zero and mkdir's POSIX form: POSIX only";
#else
  TempDir dir;
  writeWholeFile(dir.file("five"), {1, 2, 3, 4, 5});
  ASSERT_EQ(mkdir(dir.file("folder").c_str(), 0755), 0);
  const struct {
    std::string path;
    std::size_t cap;
    ReadResult result;
    std::vector<std::uint8_t> bytes;
    std::uint64_t size;
  } cases[] = {
      {dir.file("five"), 8, ReadResult::Ok, {1, 2, 3, 4, 5}, 5},
      {dir.file("five"), 3, ReadResult::Ok, {1, 2, 3}, 5},
      {"/dev/zero", 4, ReadResult::Ok, {0, 0, 0, 0}, 4},
      {dir.file("folder"), 4, ReadResult::NotRegular, {0xEE}, 0},
      {dir.file("missing"), 4, ReadResult::CannotOpen, {0xEE}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    std::vector<std::uint8_t> bytes = {0xEE};
    FileRead read = readFileStart(c.path.c_str(), c.cap, bytes);
    EXPECT_EQ(read.result, c.result);
    EXPECT_EQ(bytes, c.bytes);
    EXPECT_EQ(read.size, c.size);
  }
#endif
}

}  // namespace
}  // namespace files
