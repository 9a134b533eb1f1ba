// The dump check as a user meets it: romwright and decanter run against a
// virtual game cartridge with a DAT made here from the demo ROM's own
// digests, the report read back and held to digests worked out apart from
// the programs, and the flaky-contact fault for the votes.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "dumpcheck/testing/reference_hashes.h"
#include "platform/testing/program_run.h"
#include "romwright/app/testing/game_bench.h"
#include "virtual_programmer/demo_rom.h"
#include "virtual_programmer/testing/program_bench.h"

namespace dumpcheck {
namespace {

using platform::testing::ProgramRun;
using vprog::testing::ProgramBench;

// Used only by the short-dump test, to turn kilobytes into byte offsets in the ROM image.
constexpr std::size_t KB = 1024;

// A Logiqx DAT naming one game whose single ROM has these digests.
std::string datFor(const std::string& game, const testing::ReferenceHashes& h, bool withSha1 = true) {
  // The size and CRC are always written, and the SHA-1 attribute only when withSha1 is set. A
  // caller can then make the DAT hold nothing stronger than CRC-32 and size, which forces a match
  // on those two.
  std::string rom = "<rom name=\"" + game + ".sfc\" size=\"" + std::to_string(h.size) + "\" crc=\"" + h.crc32 + "\"";
  if (withSha1) rom += " sha1=\"" + h.sha1 + "\"";
  // A second game of 1024 bytes is listed ahead of the named one, so a program has to pick the
  // right entry instead of taking the only one.
  return "<?xml version=\"1.0\"?>\n"
         "<!DOCTYPE datafile PUBLIC \"-//Logiqx//DTD ROM Management Datafile//EN\" "
         "\"http://www.logiqx.com/Dats/datafile.dtd\">\n"
         "<datafile>\n<header><name>test</name></header>\n"
         "<game name=\"Other Game (Europe)\"><rom name=\"o.sfc\" size=\"1024\" crc=\"00000000\"/></game>\n"
         "<game name=\"" + game + "\">" + rom + " status=\"verified\"/></game>\n</datafile>\n";
}

// One row per program under test. plain is the baseline run that reads the dump with no check
// options, and withCheck builds the same run with a DAT and a report path, each in that program's
// own option syntax.
struct Program {
  const char* name;
  std::vector<std::string> plain;  // the run without the new options
  std::vector<std::string> (*withCheck)(const std::string& dat, const std::string& report);
};

const Program kPrograms[] = {
    {"romwright", {"-rf", "dump.sfc"},
     [](const std::string& dat, const std::string& report) {
       return std::vector<std::string>{"-rf", "dump.sfc", "--dat", dat, "--report", report};
     }},
    {"decanter", {"dump.sfc"},
     [](const std::string& dat, const std::string& report) {
       // This program takes slash options with a colon before the value, and the dump name last.
       return std::vector<std::string>{"/dat:" + dat, "/report:" + report, "dump.sfc"};
     }},
};

// A 256 KB LoROM demo game; demo is its image as the cartridge holds it.
struct Game {
  // The bench is the virtual cartridge and its folder. rom is read back from it after the demo
  // game is put in, so every test compares against the exact image the cartridge holds.
  ProgramBench bench;
  std::vector<std::uint8_t> rom;
  Game() {
    romwright::testing::insertDemoGame(bench, 256, false, 0);
    rom = bench.file("game.sfc");
  }
  // The file is written into the bench's folder, so the programs can be given it by its bare name.
  void putDat(const std::string& name, const std::string& text) const {
    bench.put(name, std::vector<std::uint8_t>(text.begin(), text.end()));
  }
};

// Each program runs twice on the same game: once plain to learn its ordinary output, then with the
// check. The checked run's output must start with exactly that ordinary text and only add to it.
TEST(DumpCheckPrograms, ADumpIsNamedByTheDatAndTheReportHoldsItsDigests) {
  for (const Program& p : kPrograms) {
    SCOPED_TRACE(p.name);
    Game game;
    // The expected digests come from the reference helpers, not from the code under test, so a
    // wrong digest in the program cannot also set the expectation.
    const auto expected = testing::referenceHashesOf(game.rom);
    game.putDat("snes.dat", datFor("Cartsim Demo (World)", expected));
    const ProgramRun plain = game.bench.run(p.name, p.plain);
    ASSERT_EQ(plain.status, 0) << plain.out;
    const ProgramRun run = game.bench.run(p.name, p.withCheck("snes.dat", "report.json"));
    EXPECT_EQ(run.status, 0) << run.out;
    // The program's own text first, as without the options, then the check.
    ASSERT_EQ(run.out.substr(0, plain.out.size()), plain.out);
    const std::string added = run.out.substr(plain.out.size());
    // 262144 is the 256 KB demo game in bytes. The labels are padded to one column width after a
    // two-space indent.
    EXPECT_NE(added.find("dump.sfc: 262144 bytes\n  CRC-32   " + expected.crc32 + "\n  MD5      " + expected.md5 +
                         "\n  SHA-1    " + expected.sha1 + "\n  SHA-256  " + expected.sha256 + "\n"),
              std::string::npos)
        << added;
    EXPECT_NE(added.find("  DAT      Cartsim Demo (World) [verified] (snes.dat)\n"), std::string::npos) << added;
    EXPECT_EQ(run.err, "");

    const auto bytes = game.bench.file("report.json");
    const auto report = nlohmann::json::parse(bytes.begin(), bytes.end());
    EXPECT_EQ(report["program"], p.name);
    EXPECT_EQ(report["succeeded"], true);
    EXPECT_EQ(report["header"]["title"], "CARTSIM DEMO");
    EXPECT_EQ(report["header"]["consistent"], true);
    ASSERT_EQ(report["files"].size(), 1u);
    const auto& file = report["files"][0];
    EXPECT_EQ(file["name"], "dump.sfc");
    EXPECT_EQ(file["size"], expected.size);
    EXPECT_EQ(file["crc32"], expected.crc32);
    EXPECT_EQ(file["md5"], expected.md5);
    EXPECT_EQ(file["sha1"], expected.sha1);
    EXPECT_EQ(file["sha256"], expected.sha256);
    EXPECT_EQ(file["dat"]["match"]["game"], "Cartsim Demo (World)");
    EXPECT_EQ(file["dat"]["match"]["status"], "verified");
    // Hashing the file on disk again shows that the written dump is the image whose digests the
    // report gives.
    const auto again = testing::referenceHashes(game.bench.dir.file("dump.sfc"));
    EXPECT_EQ(again.sha256, expected.sha256);
  }
}

// One byte off: by SHA-1 and, where the DAT has none, by CRC-32 and size,
// the dump is in no DAT; the header's title still points at the closest.
TEST(DumpCheckPrograms, AChangedByteIsInNoDatAndTheClosestGameIsNamed) {
  for (const Program& p : kPrograms) {
    for (bool withSha1 : {true, false}) {
      SCOPED_TRACE(std::string(p.name) + (withSha1 ? " sha1" : " crc"));
      Game game;
      std::vector<std::uint8_t> changed = game.rom;
      // Flipping the low bit of one byte and building the DAT from the changed image leaves the
      // real dump in no DAT. It fails by SHA-1, or, when withSha1 is false, by CRC-32 and size.
      changed[0x1234] ^= 0x01;
      game.putDat("snes.dat", datFor("Cartsim Demo (World)", testing::referenceHashesOf(changed), withSha1));
      const ProgramRun run = game.bench.run(p.name, p.withCheck("snes.dat", "report.json"));
      // A dump missing from the DAT still exits with status 0; the result shows only in the output
      // text.
      EXPECT_EQ(run.status, 0);
      EXPECT_NE(run.out.find("  DAT      not in the DAT files given\n"
                             "  Closest  Cartsim Demo (World) (262144 bytes)\n"),
                std::string::npos)
          << run.out;
    }
  }
}

// Each case is one bad argument: either a DAT whose third line is a rom with no size, or a
// --reread value that is not a number. Each case also gives that program's exact final line and
// exit status.
TEST(DumpCheckPrograms, AMalformedDatIsRefusedBeforeTheProgrammerIsOpened) {
  struct Expect {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string line;
  } cases[] = {
      {"romwright", {"-rf", "dump.sfc", "--dat", "good.dat", "--dat", "bad.dat"}, 255,
       "ERROR: bad.dat:3: rom without a size\n"},
      {"decanter", {"/dat:good.dat", "/dat:bad.dat", "dump.sfc"}, 1, "ReadDat: bad.dat:3: rom without a size\n"},
      {"romwright", {"-rf", "dump.sfc", "--reread", "x"}, 255,
       "ERROR: --reread takes a number from 0 to 15, not x\n"},
      {"decanter", {"/reread:x", "dump.sfc"}, 1, "Invalid switch\n"},
  };
  for (const Expect& c : cases) {
    SCOPED_TRACE(c.name + (" " + c.args.back()));
    Game game;
    game.putDat("good.dat", datFor("Cartsim Demo (World)", testing::referenceHashesOf(game.rom)));
    game.putDat("bad.dat", "<datafile>\n<game name=\"g\">\n<rom name=\"r\" crc=\"00000000\"/>\n</game></datafile>\n");
    // Without a cartridge file any open fails loudly: the line would show.
    platform::testing::ProgramSetup setup;
    setup.set = {{"CARTLINK_VIRTUAL_CART", game.bench.dir.file("none.vcart")}};
    const ProgramRun run = game.bench.run(c.name, c.args, setup);
    EXPECT_EQ(run.status, c.status);
    // The expected line must be the last of the output, checked as a suffix; the size test comes
    // first to keep substr in range.
    EXPECT_TRUE(run.out.size() >= c.line.size() && run.out.substr(run.out.size() - c.line.size()) == c.line)
        << run.out;
    // Neither open-failure text may appear, which shows the argument was refused before any
    // attempt to reach the cartridge.
    EXPECT_EQ(run.out.find("not found"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("Could not open"), std::string::npos) << run.out;
    // A refused run must leave no dump file behind.
    EXPECT_FALSE(platform::testing::readWholeFile(game.bench.dir.file("dump.sfc")).size() > 0);
  }
}

// The flaky contact: a few changed bits settle by vote and the file is the
// ROM; a bit changed in every read never settles, and no file is written;
// a clean cartridge needs no vote.
TEST(DumpCheckPrograms, ReReadsVoteOnFlakyReads) {
  // Two rows inject a fault into the cartridge through cartsim with the given spec. The clean row
  // leaves the cartridge alone and expects no mention of voting.
  struct Row {
    const char* what;
    const char* flaky;  // nullptr: clean
    int status;
    const char* line;
  } rows[] = {
      {"settles", "0.05:7", 0, "Voted blocks: "},
      {"never settles", "1:3", 1, "The cartridge contacts need cleaning; no file was replaced.\n"},
      {"clean", nullptr, 0, nullptr},
  };
  // The kB option fixes the read at 256 kB, the demo game's size; both programs pass a re-read
  // count of 4.
  const std::vector<std::string> romwrightArgs = {"-l", "-k", "256", "-rf", "dump.sfc", "--reread", "4"};
  const std::vector<std::string> decanterArgs = {"/reread:4", "dump.sfc"};
  for (const Row& row : rows) {
    for (const char* program : {"romwright", "decanter"}) {
      SCOPED_TRACE(std::string(program) + " " + row.what);
      Game game;
      if (row.flaky != nullptr) game.bench.cartsim({"fault", game.bench.cart, "--flaky", row.flaky});
      const bool isRomwright = std::string(program) == "romwright";
      const ProgramRun run = game.bench.run(program, isRomwright ? romwrightArgs : decanterArgs);
      EXPECT_EQ(run.status, row.status) << run.out;
      if (row.line != nullptr) {
        EXPECT_NE(run.out.find(row.line), std::string::npos) << run.out;
      } else {
        EXPECT_EQ(run.out.find("Voted"), std::string::npos) << run.out;
      }
      // On success the file must equal the ROM byte for byte. On failure it must be empty, and the
      // output must list where the reads never agreed.
      if (row.status == 0) {
        EXPECT_EQ(game.bench.file("dump.sfc"), game.rom);
      } else {
        EXPECT_TRUE(platform::testing::readWholeFile(game.bench.dir.file("dump.sfc")).empty());
        EXPECT_NE(run.out.find("Reads never agreed at: "), std::string::npos);
      }
      game.bench.expectNoViolations();
    }
  }
}

// A ROM whose chunk at the 256 KB check point is empty is cut there by the
// size finding; its own header names 512 KB, and stderr says so.
TEST(DumpCheckPrograms, AShortDumpIsPointedOutWhenTheHeaderNamesMore) {
  ProgramBench bench;
  std::vector<std::uint8_t> rom;
  platform::Status status;
  ASSERT_TRUE((status = vprog::makeDemoRom({.hiRom = false, .sizeKb = 512, .sramKb = 0, .title = "SHORT"}, rom)).ok());
  // Zeroing 256 KB to 288 KB changes the image's sum, so the header's checksum and complement are
  // set again below to keep the header consistent.
  std::fill(rom.begin() + 256 * KB, rom.begin() + 288 * KB, 0x00);
  const std::size_t header = 0x7FB0;
  rom[header + 0x2C] = rom[header + 0x2D] = 0x00;
  rom[header + 0x2E] = rom[header + 0x2F] = 0x00;
  // Each complement byte and its checksum byte add up to 0xFF, so once filled in, the four bytes
  // contribute 2 * 0xFF whatever the sum is. The sum is therefore taken with them zeroed, and that
  // amount added.
  const std::uint16_t sum = static_cast<std::uint16_t>(vprog::romChecksum(rom) + 2 * 0xFF);
  rom[header + 0x2E] = static_cast<std::uint8_t>(sum);
  rom[header + 0x2F] = static_cast<std::uint8_t>(sum >> 8);
  // The complement is the bitwise inverse of the checksum, stored low byte first like the
  // checksum.
  rom[header + 0x2C] = static_cast<std::uint8_t>(~sum);
  rom[header + 0x2D] = static_cast<std::uint8_t>(~sum >> 8);
  romwright::testing::insertGame(bench, rom, false);

  const ProgramRun run = bench.run("romwright", {"-rf", "dump.sfc"});
  EXPECT_EQ(run.status, 0);
  // Without a size option only 256 kB is read and the run still succeeds; the hint goes to stderr
  // alone.
  EXPECT_NE(run.out.find("Read 256 kB\n"), std::string::npos) << run.out;
  EXPECT_EQ(run.err,
            "romwright: dump.sfc holds 256 kB, but the cartridge's header names a 512 kB ROM; -k 512 reads it all\n");
  // With -k 512 the zeroed chunk is read too, stderr stays empty and the file equals the whole
  // image.
  const ProgramRun all = bench.run("romwright", {"-rf", "dump.sfc", "-k", "512"});
  EXPECT_EQ(all.err, "");
  EXPECT_EQ(bench.file("dump.sfc"), rom);
}

// Three runs share one folder. The first writes a DAT-named copy; the second is refused because a
// file of that name exists; the third is refused because the name climbs out of the folder.
TEST(DumpCheckPrograms, DatNameWritesACopyOnlyWhereNothingIsAndOnlyInTheFolder) {
  Game game;
  const auto hashes = testing::referenceHashesOf(game.rom);
  game.putDat("snes.dat", datFor("Cartsim Demo (World)", hashes));
  ProgramRun run = game.bench.run("romwright", {"-rf", "dump.sfc", "--dat", "snes.dat", "--dat-name"});
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("  Saved as Cartsim Demo (World).sfc\n"), std::string::npos) << run.out;
  EXPECT_EQ(game.bench.file("Cartsim Demo (World).sfc"), game.rom);

  // Three bytes put under the target name must survive the second program's run unchanged.
  game.bench.put("Cartsim Demo (World).sfc", {1, 2, 3});
  run = game.bench.run("decanter", {"/dat:snes.dat", "/datname", "dump.sfc"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.out.find("DatName: Cartsim Demo (World).sfc already exists\n"), std::string::npos) << run.out;
  EXPECT_EQ(game.bench.file("Cartsim Demo (World).sfc"), (std::vector<std::uint8_t>{1, 2, 3}));

  // A DAT game name starting with ../ would put the copy outside the folder, so the program
  // refuses it with status 1.
  game.putDat("evil.dat", datFor("../escaped", hashes));
  run = game.bench.run("romwright", {"-rf", "dump.sfc", "--dat", "evil.dat", "--dat-name"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.out.find("is not a plain file name"), std::string::npos) << run.out;
}

}  // namespace
}  // namespace dumpcheck
