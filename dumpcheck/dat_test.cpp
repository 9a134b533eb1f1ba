/*
 * Checks loadDatFile against a realistic published-style DAT, a set of malformed and hostile
 * texts, and a missing file or folder. Each text is written into a TempDir first. The refusal
 * cases load a good DAT before the bad one, so they can check that a failure adds nothing to the
 * set.
 */
#include "dumpcheck/dat.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/testing/program_run.h"

namespace dumpcheck {
namespace {

using platform::testing::TempDir;

// Writes the text under name in dir and returns that file's path.
std::string writeDat(const TempDir& dir, const std::string& text, const std::string& name = "test.dat") {
  platform::testing::writeWholeFile(dir.file(name), std::vector<unsigned char>(text.begin(), text.end()));
  return dir.file(name);
}

// As the databases publish them: the document type with its remote DTD,
// upper-case hex in one rom and lower-case in another, a rom with only a CRC.
const char* const kRealistic =
    "<?xml version=\"1.0\"?>\n"
    "<!DOCTYPE datafile PUBLIC \"-//Logiqx//DTD ROM Management Datafile//EN\" "
    "\"http://www.logiqx.com/Dats/datafile.dtd\">\n"
    "<datafile>\n"
    "  <header><name>Nintendo - Super Nintendo</name><version>20240101</version></header>\n"
    "  <game name=\"Alpha (USA)\">\n"
    "    <description>Alpha (USA)</description>\n"
    "    <rom name=\"Alpha (USA).sfc\" size=\"524288\" crc=\"0A1B2C3D\" md5=\"00112233445566778899AABBCCDDEEFF\" "
    "sha1=\"0123456789ABCDEF0123456789ABCDEF01234567\" status=\"verified\"/>\n"
    "  </game>\n"
    "  <game name=\"Beta (Japan)\">\n"
    "    <rom name=\"Beta (Japan).sfc\" size=\"1048576\" crc=\"deadbeef\"/>\n"
    "  </game>\n"
    "</datafile>\n";

// The file names a remote DTD and still loads. Upper-case and lower-case hex are both accepted,
// hexText prints lower-case, and Beta, which has no status, gets "good".
TEST(Dat, ReadsARealisticFileWithoutFetchingItsDtd) {
  TempDir dir;
  DatSet set;
  const platform::Status loaded = loadDatFile(writeDat(dir, kRealistic), set);
  ASSERT_TRUE(loaded.ok()) << loaded.message;
  ASSERT_EQ(set.roms.size(), 2u);
  EXPECT_EQ(set.files[0].games, 2u);
  const DatRom& alpha = set.roms[0];
  EXPECT_EQ(alpha.game, "Alpha (USA)");
  EXPECT_EQ(alpha.name, "Alpha (USA).sfc");
  EXPECT_EQ(alpha.size, 524288u);
  EXPECT_EQ(alpha.crc32, 0x0A1B2C3Du);
  EXPECT_EQ(hexText(*alpha.sha1), "0123456789abcdef0123456789abcdef01234567");
  EXPECT_EQ(alpha.status, "verified");
  const DatRom& beta = set.roms[1];
  EXPECT_EQ(beta.crc32, 0xDEADBEEFu);
  EXPECT_FALSE(beta.sha1.has_value());
  EXPECT_EQ(beta.status, "good");
  EXPECT_EQ(set.bySha1.count("0123456789abcdef0123456789abcdef01234567"), 1u);
}

// nested(2) gives "<datafile><a><a></a></a></datafile>"; 100000 levels passes the depth limit of
// 16.
std::string nested(int depth) {
  std::string text = "<datafile>";
  for (int i = 0; i < depth; ++i) text += "<a>";
  for (int i = 0; i < depth; ++i) text += "</a>";
  return text + "</datafile>";
}

// Each refused with its line and a reason naming the fault, and the set
// stays as it was.
TEST(Dat, RefusesMalformedAndHostileFiles) {
  const std::string laughs =
      "<?xml version=\"1.0\"?>\n<!DOCTYPE datafile [\n<!ENTITY a \"aaaaaaaaaa\">\n"
      "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">\n]>\n<datafile><game name=\"&b;\"/></datafile>\n";
  // A declared external entity is refused the same way, at the declaration, so it is never
  // resolved.
  const std::string external =
      "<?xml version=\"1.0\"?>\n<!DOCTYPE datafile [\n<!ENTITY x SYSTEM \"file:///etc/passwd\">\n]>\n"
      "<datafile>&x;</datafile>\n";
  // 5000 characters in one attribute pass the 4096 limit.
  const std::string hugeAttribute =
      "<datafile>\n<game name=\"" + std::string(5000, 'x') + "\"/></datafile>\n";
  // 3 << 20 is 3 MB of attribute with no closing quote, which passes the 1024 KB markup limit.
  const std::string endlessTag = "<datafile>\n<game name=\"" + std::string(3 << 20, 'x');
  // line is where the failure is reported, and reason is a text expected after the "FILE:LINE: "
  // prefix.
  struct Case {
    const char* what;
    std::string text;
    std::uint64_t line;
    const char* reason;
  } cases[] = {
      {"bad XML", "<datafile>\n<game name=\"x\">\n</datafile>\n", 3, "mismatched tag"},
      {"empty file", "", 1, "no element found"},
      {"other root", "<?xml version=\"1.0\"?>\n<html/>\n", 2, "not a Logiqx data file"},
      {"game without name", "<datafile>\n<game>\n</game></datafile>", 2, "<game> without a name"},
      {"rom without size", "<datafile><game name=\"g\">\n<rom name=\"r\" crc=\"00000000\"/></game></datafile>", 2,
       "rom without a size"},
      {"rom without crc or sha1", "<datafile><game name=\"g\">\n<rom name=\"r\" size=\"1\"/></game></datafile>", 2,
       "neither crc nor sha1"},
      {"short sha1", "<datafile><game name=\"g\">\n\n<rom name=\"r\" size=\"1\" sha1=\"abc\"/></game></datafile>", 3,
       "sha1 'abc' is not 40 hex digits"},
      {"size not a number", "<datafile><game name=\"g\"><rom name=\"r\" size=\"12k\" crc=\"00000000\"/></game></datafile>",
       1, "size '12k' is not a number"},
      {"rom outside a game", "<datafile><rom name=\"r\" size=\"1\" crc=\"00000000\"/></datafile>", 1,
       "<rom> outside a <game>"},
      {"entity expansion", laughs, 3, "entity declaration 'a' not accepted"},
      {"external entity", external, 3, "entity declaration 'x' not accepted"},
      {"deep nesting", nested(100000), 1, "nested deeper than 16"},
      {"huge attribute", hugeAttribute, 2, "attribute name longer than 4096"},
      {"endless tag", endlessTag, 2, "a single piece of markup longer than 1024 KB"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    DatSet set;
    // The good file comes first, so the checks below can show that the failed load left one file
    // and two roms.
    ASSERT_TRUE(loadDatFile(writeDat(dir, kRealistic, "good.dat"), set).ok());
    const std::string path = writeDat(dir, c.text);
    const platform::Status loaded = loadDatFile(path, set);
    EXPECT_EQ(loaded.code, platform::StatusCode::Invalid) << c.what;
    const std::string where = path + ":" + std::to_string(c.line) + ": ";
    EXPECT_EQ(loaded.message.substr(0, where.size()), where) << c.what << ": " << loaded.message;
    // The reason is searched only after the prefix, so the path cannot supply it.
    EXPECT_NE(loaded.message.find(c.reason, where.size()), std::string::npos) << c.what << ": " << loaded.message;
    EXPECT_EQ(set.files.size(), 1u) << c.what;
    EXPECT_EQ(set.roms.size(), 2u) << c.what;
  }
}

// Both failures concern the file as a whole, so the message has no line number and the code is
// FileFailed rather than Invalid.
TEST(Dat, AMissingFileOrAFolderIsRefusedAsAWhole) {
  TempDir dir;
  DatSet set;
  const platform::Status missing = loadDatFile(dir.file("none.dat"), set);
  EXPECT_EQ(missing.code, platform::StatusCode::FileFailed);
  EXPECT_EQ(missing.message, dir.file("none.dat") + ": No such file or directory");
  const platform::Status folder = loadDatFile(dir.path, set);
  EXPECT_EQ(folder.code, platform::StatusCode::FileFailed);
  EXPECT_EQ(folder.message, dir.path + ": not a regular file");
}

}  // namespace
}  // namespace dumpcheck
