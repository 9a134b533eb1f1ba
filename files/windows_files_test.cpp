// The files' promises on Windows, where the POSIX rows (permission bits,
// FIFOs, symbolic links, /dev) do not apply: the read-only attribute,
// device names, attributes kept, wide and long names.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files/input_file.h"
#include "files/output_file.h"
#include "platform/testing/program_run.h"
#include "platform/windows_text.h"

namespace files {
namespace {

using platform::widePath;
using platform::testing::folderEntries;
using platform::testing::TempDir;

// The old and new contents differ in both bytes and length, so a content check shows which write
// the file holds.
const std::vector<std::uint8_t> kOld = {1, 2, 3};
const std::vector<std::uint8_t> kNew = {9, 8, 7, 6};

DWORD attributesOf(const std::string& path) { return GetFileAttributesW(widePath(path).c_str()); }

// Reads with a 1 MiB cap. A failed read is reported as a test failure that names the path, and
// whatever the vector then holds is returned.
std::vector<std::uint8_t> contentOf(const std::string& path) {
  std::vector<std::uint8_t> bytes;
  EXPECT_EQ(readWholeFile(path.c_str(), 1 << 20, bytes).result, ReadResult::Ok) << path;
  return bytes;
}

// Writes through writeWholeFile with devices allowed. ASSERT_TRUE inside a helper only ends the
// helper, so a test that calls it goes on after a failed write.
void put(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  const platform::Status written = writeWholeFile(path.c_str(), bytes, Devices::Write, WhenStopped::Abandon);
  ASSERT_TRUE(written.ok()) << written.message;
}

TEST(WindowsOutputFile, DeviceNamesFoldersAndReadOnlyFilesAreNotReplaced) {
  TempDir dir;
  put(dir.file("regular"), kOld);
  put(dir.file("read-only"), kOld);
  ASSERT_TRUE(SetFileAttributesW(widePath(dir.file("read-only")).c_str(), FILE_ATTRIBUTE_READONLY));
  ASSERT_EQ(mkdir(dir.file("folder").c_str(), 0), 0);
  // Each row names a path and the plan expected for it. planOutput only reads the path's name and
  // attributes, so nothing is created by these rows. A name like "nul.sfc" is cut at its first '.'
  // or ':' and upper-cased before it is compared with the device names.
  const struct {
    std::string path;
    OutputTarget kind;
  } cases[] = {
      {dir.file("missing"), OutputTarget::Replace},
      {dir.file("regular"), OutputTarget::Replace},
      {dir.file("COM10"), OutputTarget::Replace},  // only COM1 to COM9 are devices
      {dir.file("folder"), OutputTarget::Direct},
      {dir.file("read-only"), OutputTarget::Refused},
      {"NUL", OutputTarget::Direct},
      {"nul", OutputTarget::Direct},
      {"nul.sfc", OutputTarget::Direct},
      {"CON", OutputTarget::Direct},
      {"COM1", OutputTarget::Direct},
      {"COM1:", OutputTarget::Direct},
      {"lpt2", OutputTarget::Direct},
      {dir.file("NUL"), OutputTarget::Direct},  // in every folder
      {"\\\\.\\NUL", OutputTarget::Direct},
      {"//./COM3", OutputTarget::Direct},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(planOutput(c.path.c_str()).kind, c.kind);
  }
}

// Moving over a read-only file would get round its protection: it is
// refused like a file the user may not write on Linux, and kept as it was.
TEST(WindowsOutputFile, AReadOnlyFileIsRefusedAndKept) {
  TempDir dir;
  const std::string path = dir.file("protected.bin");
  put(path, kOld);
  ASSERT_TRUE(SetFileAttributesW(widePath(path).c_str(), FILE_ATTRIBUTE_READONLY));
  OutputFile file;
  // Called without a devices setting. The read-only plan is refused before any temporary file is
  // made, which the folder listing at the end confirms.
  EXPECT_FALSE(createOutputFile(file, path.c_str()));
  const platform::Status written = writeWholeFile(path.c_str(), kNew, Devices::Write, WhenStopped::Abandon);
  EXPECT_FALSE(written.ok());
  // The message is the path followed by strerror(EACCES), the same text a file without write
  // permission gives on Linux.
  EXPECT_EQ(written.message, path + ": Permission denied");
  EXPECT_EQ(contentOf(path), kOld);
  EXPECT_NE(attributesOf(path) & FILE_ATTRIBUTE_READONLY, 0u);
  EXPECT_EQ(folderEntries(dir.path), std::vector<std::string>{"protected.bin"});
}

TEST(WindowsOutputFile, DevicesAreWrittenInPlaceOnlyWhenAllowed) {
  // A plain name, a name with an extension, and the device-namespace form all plan as Direct. With
  // Devices::Write they are opened in place; with Devices::Refuse, createOutputFile stops before
  // opening anything.
  for (const char* device : {"NUL", "nul.srm", "\\\\.\\NUL"}) {
    SCOPED_TRACE(device);
    const platform::Status written = writeWholeFile(device, kNew, Devices::Write, WhenStopped::Abandon);
    EXPECT_TRUE(written.ok()) << written.message;
    const platform::Status refused = writeWholeFile(device, kNew, Devices::Refuse, WhenStopped::Abandon);
    EXPECT_FALSE(refused.ok());
    EXPECT_EQ(refused.message, std::string(device) + ": exists and is not a regular file; not replaced");
  }
}

TEST(WindowsOutputFile, AReplacedFileKeepsItsAttributes) {
  TempDir dir;
  const std::string path = dir.file("game.srm");
  put(path, kOld);
  // Hidden is one of the attributes commitOutputFile copies onto the temporary file before the
  // move, so the check after the second write shows it survived the replacement.
  ASSERT_TRUE(SetFileAttributesW(widePath(path).c_str(), FILE_ATTRIBUTE_HIDDEN));
  put(path, kNew);
  EXPECT_EQ(contentOf(path), kNew);
  EXPECT_NE(attributesOf(path) & FILE_ATTRIBUTE_HIDDEN, 0u);
  EXPECT_EQ(folderEntries(dir.path), std::vector<std::string>{"game.srm"});
}

TEST(WindowsOutputFile, TheTargetChangesOnlyWhenCommitted) {
  TempDir dir;
  const std::string path = dir.file("save.srm");
  put(path, kOld);
  {
    OutputFile file;
    ASSERT_TRUE(createOutputFile(file, path.c_str()));
    ASSERT_TRUE(writeOutputFile(file, kNew.data(), kNew.size()));
    ASSERT_TRUE(closeOutputFile(file));
    EXPECT_EQ(contentOf(file.tempPath), kNew);
    EXPECT_EQ(contentOf(path), kOld);
    EXPECT_EQ(folderEntries(dir.path).size(), 2u);
  }
  // Leaving the block destroys the uncommitted OutputFile, and its destructor abandons it. The
  // temporary file is deleted and the target keeps the old bytes.
  EXPECT_EQ(contentOf(path), kOld);
  EXPECT_EQ(folderEntries(dir.path), std::vector<std::string>{"save.srm"});
}

TEST(WindowsOutputFile, ANameTakenByAFolderDuringTheDumpIsNotReplaced) {
  TempDir dir;
  const std::string path = dir.file("game.bin");
  OutputFile file;
  ASSERT_TRUE(createOutputFile(file, path.c_str()));
  ASSERT_TRUE(writeOutputFile(file, kNew.data(), kNew.size()));
  // The name becomes a folder between the write and the commit. commitOutputFile sees the
  // directory attribute, deletes the temporary file and leaves the folder as it is.
  ASSERT_EQ(mkdir(path.c_str(), 0), 0);
  EXPECT_FALSE(finishOutputFile(file));
  EXPECT_NE(attributesOf(path) & FILE_ATTRIBUTE_DIRECTORY, 0u);
  EXPECT_EQ(folderEntries(dir.path), std::vector<std::string>{"game.bin"});
}

// Names are UTF-8 and reach the system whole, past the old 260-character
// limit too; the bytes are written as they are, "\n" and "\r\n" alike.
TEST(WindowsOutputFile, UnicodeAndLongNamesAndBinaryContent) {
  TempDir dir;
  std::string folder = dir.path;
  // Nests 60-character folders until the path is longer than 300 characters, past the old
  // 260-character limit. Each level is created so that the final file's folder exists.
  while (folder.size() < 300) {
    folder += "\\" + std::string(60, 'x');
    ASSERT_TRUE(CreateDirectoryW(widePath(folder).c_str(), nullptr)) << folder;
  }
  // Both line-end forms plus 0x1A, bytes that text mode on Windows would translate or treat as end
  // of file; writing in binary must keep every one of them.
  const std::vector<std::uint8_t> text = {'a', '\n', 'b', '\r', '\n', 0x1A, 'c'};
  for (const std::string& path : {dir.file("Pok\xC3\xA9mon \xE3\x83\x9D\xE3\x82\xB1\xE3\x83\xA2\xE3\x83\xB3.sfc"),
                                  folder + "\\game.srm"}) {
    SCOPED_TRACE(path);
    put(path, kOld);
    put(path, text);
    EXPECT_EQ(contentOf(path), text);
  }
  EXPECT_EQ(folderEntries(dir.path).size(), 2u);
}

TEST(WindowsInputFile, OnlyFilesOnDiskAreReadWhole) {
  TempDir dir;
  ASSERT_EQ(mkdir(dir.file("folder").c_str(), 0), 0);
  const struct {
    std::string path;
    ReadResult result;
  } cases[] = {
      {"NUL", ReadResult::NotRegular},
      {"nul.sfc", ReadResult::NotRegular},
      {dir.file("folder"), ReadResult::NotRegular},
      {dir.file("missing"), ReadResult::CannotOpen},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // The vector starts with a marker byte. A refused read must leave it untouched, which shows
    // that no partial content was stored.
    std::vector<std::uint8_t> bytes = {0xEE};
    EXPECT_EQ(readWholeFile(c.path.c_str(), 5, bytes).result, c.result);
    EXPECT_EQ(bytes, std::vector<std::uint8_t>{0xEE});
  }
  std::vector<std::uint8_t> bytes;
  // A missing file also reports the C error number ENOENT alongside its CannotOpen result.
  EXPECT_EQ(readWholeFile(dir.file("missing").c_str(), 5, bytes).error, ENOENT);
}

}  // namespace
}  // namespace files
