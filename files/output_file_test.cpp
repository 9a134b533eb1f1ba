/*
 * Tests of the output-file rules on the real file system: how planOutput sorts names into Replace,
 * Direct or Refused, and how the create, write, close, commit or abandon sequence leaves an
 * earlier file untouched until the commit. Each test works in its own TempDir and then checks with
 * folderEntries that no temporary name is left over. Cases that need FIFOs, symbolic links, /dev,
 * permission bits or another user are skipped on Windows. The stop test raises a stop request
 * itself, and it clears the request before the final checks so that nothing after it is cancelled.
 */
#include "files/output_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include "platform/stop_signal.h"
#include "platform/testing/program_run.h"

namespace files {
namespace {

using platform::testing::folderEntries;
using platform::testing::readWholeFile;
using platform::testing::TempDir;
using platform::testing::writeWholeFile;

// kOld and kNew differ in length as well as content, so a read that returned a stale file or a
// partly written one could not match.
const std::vector<std::uint8_t> kOld = {1, 2, 3};
const std::vector<std::uint8_t> kNew = {9, 8, 7, 6};

#ifndef _WIN32
// lstat examines the link itself; stat would follow it and report the file it leads to.
bool isLink(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}
#endif

TEST(OutputFile, OnlyMissingNamesAndRegularFilesAreReplaced) {
#ifdef _WIN32
  GTEST_SKIP() << "FIFOs, symbolic links and /dev: POSIX only; Windows targets have their own test";
#else
  TempDir dir;
  writeWholeFile(dir.file("regular"), kOld);
  ASSERT_EQ(mkdir(dir.file("folder").c_str(), 0755), 0);
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
  // The link text is relative, and planOutput resolves it against the link's own folder through
  // folderOf, so link leads to dir/regular.
  ASSERT_EQ(symlink("regular", dir.file("link").c_str()), 0);
  // lstat fails on nowhere, so the plan is Replace with dir/nowhere as the target, and a new file
  // would be created there.
  ASSERT_EQ(symlink("nowhere", dir.file("dangling").c_str()), 0);
  // The link resolves to a folder, which is neither regular nor a link, so the loop in planOutput
  // breaks out to Direct.
  ASSERT_EQ(symlink("folder", dir.file("folder-link").c_str()), 0);
  // loop-a and loop-b lead to each other. planOutput stops after kMaxLinkHops + 1 lstat calls and
  // falls back to Direct instead of looping forever.
  ASSERT_EQ(symlink("loop-b", dir.file("loop-a").c_str()), 0);
  ASSERT_EQ(symlink("loop-a", dir.file("loop-b").c_str()), 0);
  const struct {
    std::string path;
    OutputTarget kind;
    std::string target;
  } cases[] = {
      {dir.file("missing"), OutputTarget::Replace, dir.file("missing")},
      {dir.file("regular"), OutputTarget::Replace, dir.file("regular")},
      {dir.file("link"), OutputTarget::Replace, dir.file("regular")},
      {dir.file("dangling"), OutputTarget::Replace, dir.file("nowhere")},
      {dir.file("folder"), OutputTarget::Direct, ""},
      {dir.file("fifo"), OutputTarget::Direct, ""},
      {dir.file("folder-link"), OutputTarget::Direct, ""},
      {dir.file("loop-a"), OutputTarget::Direct, ""},
      {"/dev/null", OutputTarget::Direct, ""},
      {"/dev/full", OutputTarget::Direct, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    OutputPlan plan = planOutput(c.path.c_str());
    EXPECT_EQ(plan.kind, c.kind);
    // A Direct plan leaves target empty, so only Replace plans are compared.
    if (c.kind == OutputTarget::Replace) {
      EXPECT_EQ(plan.target, c.target);
    }
  }
#endif
}

TEST(OutputFile, TheTargetChangesOnlyWhenCommitted) {
  TempDir dir;
  const std::string path = dir.file("save.srm");
  writeWholeFile(path, kOld);
  {
    OutputFile file;
    ASSERT_TRUE(createOutputFile(file, path.c_str()));
    ASSERT_TRUE(writeOutputFile(file, kNew.data(), kNew.size()));
    ASSERT_TRUE(closeOutputFile(file));
    // Closed and on disk, the new file can be read back under its own name
    // while the earlier one is still in place.
    EXPECT_EQ(readWholeFile(file.tempPath), kNew);
    EXPECT_EQ(readWholeFile(path), kOld);
    // The two entries are save.srm and the hidden temporary name, a dot followed by save.srm and a
    // .part-pid-serial suffix.
    EXPECT_EQ(folderEntries(dir.path).size(), 2u);
    // Neither committed nor abandoned: the record's end removes the new file.
  }
  // The destructor saw settled still false and ran abandonOutputFile, which unlinked the temporary
  // file.
  EXPECT_EQ(readWholeFile(path), kOld);
  EXPECT_EQ(folderEntries(dir.path), std::vector<std::string>{"save.srm"});

  OutputFile file;
  ASSERT_TRUE(createOutputFile(file, path.c_str()));
  ASSERT_TRUE(writeOutputFile(file, kNew.data(), kNew.size()));
  ASSERT_TRUE(closeOutputFile(file));
  // commitOutputFile refuses while fd is still open, so closeOutputFile must come first.
  ASSERT_TRUE(commitOutputFile(file));
  EXPECT_EQ(readWholeFile(path), kNew);
  EXPECT_EQ(folderEntries(dir.path), std::vector<std::string>{"save.srm"});
}

// A link stands for the file behind it, existing or not yet: that file is
// written only when the new one is complete, and the link stays a link.
TEST(OutputFile, TheFileBehindASymbolicLinkIsWrittenOnlyWhenFinished) {
#ifdef _WIN32
  GTEST_SKIP() << "symbolic links need a privilege on Windows";
#else
  struct Case {
    const char* what;
    bool earlier;
    std::vector<const char*> chain;  // link names, each leading to the next, the last to saves/target
  };
  const Case cases[] = {
      {"a link to a file", true, {"link"}},
      {"a link to nothing yet", false, {"link"}},
      {"a link to a link to nothing yet", false, {"outer", "link"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    ASSERT_EQ(mkdir(dir.file("saves").c_str(), 0755), 0);
    if (c.earlier) writeWholeFile(dir.file("saves/target"), kOld);
    // The chain is built from the back. The last name leads to saves/target, and each earlier name
    // leads to the next; for outer and link that gives outer to link to saves/target.
    ASSERT_EQ(symlink("saves/target", dir.file(c.chain.back()).c_str()), 0);
    for (std::size_t i = c.chain.size() - 1; i > 0; --i)
      ASSERT_EQ(symlink(c.chain[i], dir.file(c.chain[i - 1]).c_str()), 0);
    const std::string given = dir.file(c.chain.front());
    const std::vector<std::string> saves = c.earlier ? std::vector<std::string>{"target"}
                                                     : std::vector<std::string>{};
    {
      OutputFile abandoned;
      ASSERT_TRUE(createOutputFile(abandoned, given.c_str()));
      ASSERT_TRUE(writeOutputFile(abandoned, kNew.data(), kNew.size()));
      // The new file sits beside the file it will become.
      EXPECT_EQ(folderEntries(dir.file("saves")).size(), saves.size() + 1);
    }
    EXPECT_EQ(folderEntries(dir.file("saves")), saves);
    if (c.earlier) {
      EXPECT_EQ(readWholeFile(dir.file("saves/target")), kOld);
    }

    OutputFile file;
    ASSERT_TRUE(createOutputFile(file, given.c_str()));
    ASSERT_TRUE(writeOutputFile(file, kNew.data(), kNew.size()));
    ASSERT_TRUE(finishOutputFile(file));
    for (const char* link : c.chain) EXPECT_TRUE(isLink(dir.file(link))) << link;
    EXPECT_EQ(readWholeFile(dir.file("saves/target")), kNew);
    EXPECT_EQ(folderEntries(dir.file("saves")), std::vector<std::string>{"target"});
  }
#endif
}

TEST(OutputFile, AReplacedFileKeepsItsPermissionBits) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX permission bits; Windows attributes have their own test";
#else
  TempDir dir;
  // createOutputFile copies st_mode & 07777 onto the temporary file with fchmod, so each of these
  // modes, execute bits included, survives the rename.
  for (mode_t mode : {0600, 0640, 0664, 0755}) {
    SCOPED_TRACE(mode);
    const std::string path = dir.file("game.bin");
    writeWholeFile(path, kOld);
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
    const platform::Status written = writeWholeFile(path.c_str(), kNew, Devices::Write, WhenStopped::Abandon);
    ASSERT_TRUE(written.ok()) << written.message;
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, mode);
    EXPECT_EQ(readWholeFile(path), kNew);
  }
#endif
}

// Run as a user the file modes apply to. The folder is open to everyone, so
// only the file's own protection can stop the replace.
TEST(OutputFile, AFileTheUserMayNotWriteIsRefusedAndKept) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX permission bits and users; the read-only attribute has its own test";
#else
  TempDir dir;
  writeWholeFile(dir.file("protected.bin"), kOld);
  writeWholeFile(dir.file("open.bin"), kOld);
  ASSERT_EQ(symlink("protected.bin", dir.file("link.bin").c_str()), 0);
  // The folder is made writable by everyone, so a rename into it would succeed; only the faccessat
  // W_OK check on the 0444 file refuses the write.
  platform::testing::giveToOrdinaryUser(dir.path);
  ASSERT_EQ(chmod(dir.path.c_str(), 0777), 0);
  ASSERT_EQ(chmod(dir.file("protected.bin").c_str(), 0444), 0);

  for (const char* name : {"protected.bin", "link.bin"}) {
    SCOPED_TRACE(name);
    const std::string path = dir.file(name);
    int refused = platform::testing::runAsOrdinaryUser([&] {
      OutputFile file;
      // The expected message uses the name the user gave even for link.bin, because the error text
      // is built from file.path plus strerror(EACCES).
      if (planOutput(path.c_str()).kind != OutputTarget::Refused || createOutputFile(file, path.c_str())) {
        return false;
      }
      const platform::Status written = writeWholeFile(path.c_str(), kNew, Devices::Write, WhenStopped::Abandon);
      return written.code == platform::StatusCode::FileFailed && written.message == path + ": Permission denied";
    });
    EXPECT_EQ(refused, 0);
  }
  EXPECT_EQ(readWholeFile(dir.file("protected.bin")), kOld);
  struct stat info {};
  ASSERT_EQ(stat(dir.file("protected.bin").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0444u);
  EXPECT_TRUE(isLink(dir.file("link.bin")));

  // The same user may replace a file that is open to them.
  const std::string open = dir.file("open.bin");
  int replaced = platform::testing::runAsOrdinaryUser([&] {
    return writeWholeFile(open.c_str(), kNew, Devices::Write, WhenStopped::Abandon).ok();
  });
  EXPECT_EQ(replaced, 0);
  EXPECT_EQ(readWholeFile(open), kNew);
  EXPECT_EQ(folderEntries(dir.path),
            (std::vector<std::string>{"link.bin", "open.bin", "protected.bin"}));
#endif
}

TEST(OutputFile, ANameTakenByAFifoDuringTheDumpIsNotReplaced) {
#ifdef _WIN32
  GTEST_SKIP() << "no FIFOs on Windows; a name taken by a folder has its own test";
#else
  TempDir dir;
  const std::string path = dir.file("game.bin");
  OutputFile file;
  ASSERT_TRUE(createOutputFile(file, path.c_str()));
  ASSERT_TRUE(writeOutputFile(file, kNew.data(), kNew.size()));
  // The FIFO takes the name after the temporary file exists. commitOutputFile's fstatat with
  // AT_SYMLINK_NOFOLLOW then finds a name that is not a regular file and abandons; the one entry
  // left is the FIFO itself.
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  EXPECT_FALSE(finishOutputFile(file));
  struct stat info {};
  ASSERT_EQ(lstat(path.c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
  EXPECT_EQ(folderEntries(dir.path), std::vector<std::string>{"game.bin"});
#endif
}

TEST(OutputFile, ANameInAFolderThatDoesNotExistCannotBeCreated) {
  TempDir dir;
  OutputFile file;
  // Opening the missing folder fails in openTemporary with an errno other than ENAMETOOLONG, so
  // the message takes the longer form that names the folder.
  EXPECT_FALSE(createOutputFile(file, dir.file("missing/save.srm").c_str()));
  EXPECT_NE(file.error.find("cannot create a temporary file"), std::string::npos) << file.error;
  // lstat on an empty path fails, so the plan is Replace with an empty target. The empty
  // targetName then makes openTemporary fail with EISDIR.
  EXPECT_FALSE(createOutputFile(file, ""));
  // Too long for any folder: refused when created, not when renamed at the end.
  const std::string tooLong = dir.file(std::string(256, 'n'));
  EXPECT_FALSE(createOutputFile(file, tooLong.c_str()));
  EXPECT_EQ(file.error, tooLong + ": File name too long");
  EXPECT_TRUE(folderEntries(dir.path).empty());
}

// Devices and FIFOs are written in place when allowed, and refused without
// being opened otherwise (a FIFO without a reader would block the open).
TEST(OutputFile, WholeFilesGoIntoDevicesOnlyWhenAllowed) {
#ifdef _WIN32
  GTEST_SKIP() << "/dev/null, /dev/full and FIFOs: POSIX only; Windows device names have their own test";
#else
  TempDir dir;
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
  const platform::Status toNull = writeWholeFile(platform::testing::kNullDevice, kNew, Devices::Write, WhenStopped::Abandon);
  EXPECT_TRUE(toNull.ok()) << toNull.message;
  // /dev/full is written directly and its write fails with ENOSPC. Because the target is direct,
  // no temporary name appears in the message.
  EXPECT_EQ(writeWholeFile("/dev/full", kNew, Devices::Write, WhenStopped::Abandon).message,
            "/dev/full: writing: No space left on device");
  // Devices::Refuse is checked before openDirect, so the FIFO, which has no reader, is never
  // opened and the call returns without waiting.
  for (const std::string& path : {std::string("/dev/null"), dir.file("fifo")}) {
    const platform::Status refused = writeWholeFile(path.c_str(), kNew, Devices::Refuse, WhenStopped::Abandon);
    EXPECT_FALSE(refused.ok());
    EXPECT_EQ(refused.message, path + ": exists and is not a regular file; not replaced");
  }
  struct stat info {};
  ASSERT_EQ(lstat("/dev/null", &info), 0);
  EXPECT_TRUE(S_ISCHR(info.st_mode));
#endif
}

// Once a stop has been requested, an output file is not committed: the
// earlier file stays, a new name stays free, no temporary file is left. A
// file committed before the stop stays; the cartridge file is saved anyway.
TEST(OutputFile, AStopRequestCancelsTheCommit) {
  platform::catchStopSignals();
  // Clearing first means the test starts with no stop request pending, so the commit of before.bin
  // goes through.
  platform::clearStopSignal();
  TempDir dir;
  writeWholeFile(dir.file("earlier.bin"), kOld);
  OutputFile before;
  ASSERT_TRUE(createOutputFile(before, dir.file("before.bin").c_str()));
  ASSERT_TRUE(writeOutputFile(before, kNew.data(), kNew.size()));
  ASSERT_TRUE(finishOutputFile(before));
  const struct {
    std::string name;
    WhenStopped whenStopped;
    bool committed;
  } cases[] = {
      {"earlier.bin", WhenStopped::Abandon, false},
      {"new.bin", WhenStopped::Abandon, false},
      {"cart.vcart", WhenStopped::Commit, true},
  };
  // OutputFile cannot be copied, but a vector of a given size default-constructs each element in
  // place.
  std::vector<OutputFile> files(std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    files[i].whenStopped = cases[i].whenStopped;
    ASSERT_TRUE(createOutputFile(files[i], dir.file(cases[i].name).c_str()));
    ASSERT_TRUE(writeOutputFile(files[i], kNew.data(), kNew.size()));
  }
  // The stop is raised only after every write has finished, so only the commit step meets it.
  platform::raiseStopSignal(SIGINT);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    // The two Abandon files are removed inside commitOutputFile with stopped set. cart.vcart, set
    // to WhenStopped::Commit, is renamed all the same.
    EXPECT_EQ(finishOutputFile(files[i]), cases[i].committed);
    EXPECT_EQ(files[i].stopped, !cases[i].committed);
  }
  // whole.bin fails because the stop request is still pending when it comes to be committed.
  EXPECT_FALSE(writeWholeFile(dir.file("whole.bin").c_str(), kNew, Devices::Write, WhenStopped::Abandon).ok());
  const platform::Status toNull = writeWholeFile(platform::testing::kNullDevice, kNew, Devices::Write, WhenStopped::Abandon);
  // commitOutputFile checks for a stop only on files that are not direct, so the device write
  // reports success.
  EXPECT_TRUE(toNull.ok()) << "a device has nothing to commit: " << toNull.message;
  platform::clearStopSignal();
  // new.bin and whole.bin never appear, and no temporary name remains.
  EXPECT_EQ(folderEntries(dir.path), (std::vector<std::string>{"before.bin", "cart.vcart", "earlier.bin"}));
  EXPECT_EQ(readWholeFile(dir.file("earlier.bin")), kOld);
  EXPECT_EQ(readWholeFile(dir.file("before.bin")), kNew);
  EXPECT_EQ(readWholeFile(dir.file("cart.vcart")), kNew);
}

}  // namespace
}  // namespace files
