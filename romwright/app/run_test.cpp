#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <string>
#include <vector>

#include "cartlink/testing/link_rig.h"
#include "cartlink/testing/recording_reporter.h"
#include "platform/stop_signal.h"
#include "platform/testing/recording_driver.h"
#include "romwright/app/run.h"
#include "romwright/app/testing/game_bench.h"

namespace romwright {
namespace {

using platform::testing::bytesOf;
using platform::testing::CallKind;
using platform::testing::callsOf;
using platform::testing::RecordingDriver;
using platform::testing::writtenStream;

// What the scripted steps do, and what they saw.
struct StepScript {
  std::vector<std::string> order;
  bool loadSucceeds = true;
  std::string failingStep;    // this step reports failure
  std::string ioFailingStep;  // this step's transfer comes back short
  std::string signalledStep;  // a SIGTERM arrives during this step
  std::vector<MapMode> mapModeSeen;
};

// Each step also writes its own marker byte, so the device traffic shows where
// the frame's own commands fall between the steps.
bool scripted(StepScript& script, const char* name, std::uint8_t marker, RunContext& run) {
  script.order.push_back(name);
  if (run.session != nullptr) {
    script.mapModeSeen.push_back(run.session->mapMode);
    cartlink::send(*run.session->link, &marker, 1);
    if (script.ioFailingStep == name) {
      std::uint8_t byte = 0;
      cartlink::receive(*run.session->link, &byte, 1);  // nothing queued: a short read
    }
  }
  if (script.signalledStep == name) platform::raiseStopSignal(SIGTERM);
  return script.failingStep != name;
}

WorkSteps scriptedSteps(StepScript& script) {
  return WorkSteps{
      .loadFlashImage =
          [&script](RunContext& run) {
            script.order.push_back("load");
            if (run.options.flashWritePath && run.autoDetect) {
              run.flashImage.emplace();
              run.flashImage->mapMode = MapMode::HiRom;
              run.autoDetect = false;
            }
            if (script.signalledStep == "load") platform::raiseStopSignal(SIGTERM);
            return script.loadSucceeds;
          },
      .settings = [&script](RunContext& run) { return scripted(script, "settings", 0xE1, run); },
      .romRead = [&script](RunContext& run) { return scripted(script, "romRead", 0xE2, run); },
      .flashWrite = [&script](RunContext& run) { return scripted(script, "flashWrite", 0xE3, run); },
      .saveRam = [&script](RunContext& run) { return scripted(script, "saveRam", 0xE4, run); },
  };
}

struct FrameFixture : ::testing::Test {
  // The run opens its own link on the rig's driver and clock.
  cartlink::testing::LinkRig rig;
  RecordingDriver& fake = rig.fake;
  platform::testing::ManualClock& time = rig.time;
  bool backendChosen = false;
  std::string out;
  std::string err;
  StepScript script;

  int run(std::vector<std::string> tokens) {
    tokens.insert(tokens.begin(), "romwright");
    auto choose = [this] {
      backendChosen = true;
      return rig.backend();
    };
    cartlink::testing::RecordingReporter record;
    ::testing::internal::CaptureStderr();
    int status = runRomwright(tokens, choose, scriptedSteps(script), record.reporter);
    out = record.take();
    err = ::testing::internal::GetCapturedStderr();
    return status;
  }
};

using testing::kBanner;

TEST_F(FrameFixture, HelpWithoutWorkOptionsNeverTouchesADriver) {
  for (auto tokens : std::vector<std::vector<std::string>>{{}, {"-h", "-s8"}, {"-k", "64"}, {"-rf"}}) {
    backendChosen = false;
    EXPECT_EQ(run(tokens), kExitOk);
    EXPECT_EQ(out, kBanner + kHelpText + "\n");
    EXPECT_FALSE(backendChosen);
  }
  EXPECT_TRUE(fake.calls.empty());
}

TEST_F(FrameFixture, StepsRunInTheirFixedOrderWhateverTheCommandLine) {
  EXPECT_EQ(run({"-rs", "a.srm", "-ws", "b.srm", "-rf", "game.bin", "-re"}), kExitOk);
  EXPECT_EQ(script.order, (std::vector<std::string>{"load", "settings", "romRead", "flashWrite",
                                                     "saveRam"}));
  EXPECT_EQ(out, kBanner);
  // Power on, the settings step, the mode switch, the transfer steps, power off.
  auto writes = callsOf(fake, CallKind::Write);
  ASSERT_EQ(writes.size(), 7u);
  EXPECT_EQ(writes[0].bytes, bytesOf({0x50, 0x01}));
  EXPECT_EQ(writes[1].bytes, bytesOf({0xE1}));
  EXPECT_EQ(writes[2].bytes, bytesOf({0x43, 0x02}));
  EXPECT_EQ(writes[3].bytes, bytesOf({0xE2}));
  EXPECT_EQ(writes[4].bytes, bytesOf({0xE3}));
  EXPECT_EQ(writes[5].bytes, bytesOf({0xE4}));
  EXPECT_EQ(writes[6].bytes, bytesOf({0x43, 0x00, 0x50, 0x00}));
  EXPECT_EQ(time.pauses, (std::vector<std::uint32_t>{400, 200, 200}));
  EXPECT_EQ(fake.calls.front().kind, CallKind::Open);
  EXPECT_EQ(fake.calls.back().kind, CallKind::Close);
}

TEST_F(FrameFixture, SessionTakesTheRunsMapModeAtPowerUp) {
  run({"-h", "-re"});
  EXPECT_EQ(script.mapModeSeen.front(), MapMode::HiRom);
  script = StepScript{};
  run({"-re"});
  EXPECT_EQ(script.mapModeSeen.front(), MapMode::LoRom);
  script = StepScript{};
  run({"-wf", "game.sfc"});  // the scripted load finds a HiROM image
  EXPECT_EQ(script.mapModeSeen.front(), MapMode::HiRom);
}

TEST_F(FrameFixture, ExitStatuses) {
  const struct {
    const char* what;
    std::vector<std::string> tokens;
    bool loadSucceeds;
    const char* failingStep;
    bool openFails;
    int status;
  } cases[] = {
      {"all steps succeed", {"-re"}, true, "", false, kExitOk},
      {"a work step fails", {"-rf", "x.bin"}, true, "romRead", false, kExitStepFailed},
      {"settings fail", {"-we"}, true, "settings", false, kExitStepFailed},
      {"the -wf file does not load", {"-wf", "x.sfc"}, false, "", false, kExitNotStarted},
      {"the programmer cannot be opened", {"-re"}, true, "", true, kExitNotStarted},
  };
  for (const auto& c : cases) {
    script = StepScript{};
    script.loadSucceeds = c.loadSucceeds;
    script.failingStep = c.failingStep;
    fake = RecordingDriver{};
    if (c.openFails) fake.faults.push_back({CallKind::Open, 0, platform::kFtDeviceNotFound, 0});
    EXPECT_EQ(run(c.tokens), c.status) << c.what;
  }
}

// A step that reports failure changes the exit status only: the later steps
// still run and the slot is powered down as usual.
TEST_F(FrameFixture, FailedStepDoesNotStopTheRun) {
  script.failingStep = "settings";
  EXPECT_EQ(run({"-we", "-rf", "game.bin", "-rs", "save.srm"}), kExitStepFailed);
  EXPECT_EQ(script.order, (std::vector<std::string>{"load", "settings", "romRead", "flashWrite",
                                                     "saveRam"}));
  EXPECT_EQ(out, kBanner);
  auto writes = callsOf(fake, CallKind::Write);
  ASSERT_EQ(writes.size(), 7u);
  EXPECT_EQ(writes[2].bytes, bytesOf({0x43, 0x02}));
  EXPECT_EQ(writes.back().bytes, bytesOf({0x43, 0x00, 0x50, 0x00}));
  EXPECT_EQ(fake.calls.back().kind, CallKind::Close);
}

TEST_F(FrameFixture, FailedLoadNeverOpensTheProgrammer) {
  script.loadSucceeds = false;
  EXPECT_EQ(run({"-wf", "missing.sfc", "-rf", "x.bin"}), kExitNotStarted);
  EXPECT_FALSE(backendChosen);
  EXPECT_EQ(script.order, (std::vector<std::string>{"load"}));
  EXPECT_EQ(out, kBanner);
}

TEST_F(FrameFixture, FailedOpenSendsNothing) {
  fake.faults.push_back({CallKind::Open, 0, platform::kFtDeviceNotFound, 0});
  EXPECT_EQ(run({"-wf", "game.sfc"}), kExitNotStarted);
  EXPECT_EQ(out, kBanner + "ERROR: Could not open FTDI device\n");
  EXPECT_EQ(script.order, (std::vector<std::string>{"load"}));
  ASSERT_EQ(fake.calls.size(), 1u);
  EXPECT_EQ(fake.calls[0].kind, CallKind::Open);
}

// -x ignores every other option: no -wf file is loaded (so a missing one
// cannot keep the slot from being switched off) and no work step runs. The
// board's answer to the status request after the power-off shows it was
// carried out.
TEST_F(FrameFixture, PowerOffOnlyRun) {
  fake.replies = {0x00};
  script.loadSucceeds = false;
  EXPECT_EQ(run({"-x", "-wf", "missing.sfc", "-rf", "dump.bin"}), kExitOk);
  EXPECT_EQ(out, kBanner + "Power Off\n");
  EXPECT_EQ(err, "");
  EXPECT_EQ(script.order, std::vector<std::string>{});
  auto stream = writtenStream(fake);
  std::vector<std::uint8_t> expected(1024, 0x00);
  expected.insert(expected.end(), {0x43, 0x00, 0x50, 0x00, 0x53});
  EXPECT_EQ(stream, expected);
  EXPECT_EQ(callsOf(fake, CallKind::Write).size(), 34u);
  EXPECT_EQ(callsOf(fake, CallKind::Read).size(), 1u);
  EXPECT_EQ(fake.calls.back().kind, CallKind::Close);
}

TEST_F(FrameFixture, DeviceFailureStopsTheRunAndPowersDown) {
  script.ioFailingStep = "romRead";
  EXPECT_EQ(run({"-rf", "game.bin", "-ws", "save.srm"}), kExitStepFailed);
  EXPECT_EQ(out, kBanner + "ERROR: Device I/O failed\n");
  EXPECT_EQ(script.order, (std::vector<std::string>{"load", "settings", "romRead"}));
  EXPECT_EQ(callsOf(fake, CallKind::Write).back().bytes, bytesOf({0x43, 0x00, 0x50, 0x00}));
  EXPECT_EQ(fake.calls.back().kind, CallKind::Close);
}

// The slot may still be powered after a power-off write that did not go
// through whole: the run fails with one line on stderr, whatever its steps
// did, and its stdout is what it would have been.
TEST_F(FrameFixture, AFailedPowerOffFailsTheRun) {
  const std::string kPowerLine =
      "romwright: the power-off write failed; the slot may still be powered\n";
  const struct {
    const char* what;
    std::vector<std::string> tokens;
    const char* ioFailingStep;
    int offWrite;  // which write is the power-off
    std::string out;
  } runs[] = {
      {"-x", {"-x"}, "", 32, kBanner + "Power Off\n"},
      {"a run whose steps succeed", {"-re"}, "", 6, kBanner},
      {"a run whose link failed", {"-rf", "game.bin"}, "romRead", 4,
       kBanner + "ERROR: Device I/O failed\n"},
  };
  const struct {
    const char* what;
    platform::FtStatus status;
    platform::Dword done;
  } writes[] = {{"fails", platform::kFtIoError, 0}, {"is short", platform::kFtOk, 2}};
  for (const auto& r : runs) {
    for (const auto& w : writes) {
      SCOPED_TRACE(std::string(r.what) + ", the power-off write " + w.what);
      script = StepScript{};
      script.ioFailingStep = r.ioFailingStep;
      fake = RecordingDriver{};
      fake.faults.push_back({CallKind::Write, r.offWrite, w.status, w.done});
      EXPECT_EQ(run(r.tokens), kExitStepFailed);
      EXPECT_EQ(out, r.out);
      EXPECT_EQ(err, kPowerLine);
      EXPECT_EQ(callsOf(fake, CallKind::Write).back().asked, 4u);
      EXPECT_EQ(fake.calls.back().kind, CallKind::Close);
    }
  }
}

// A stop request ends the run before its next step: the slot is switched
// off, stderr says "Interrupted" and the status is 128 + the signal. A second
// signal during the power-off (here a Ctrl-C as the power-off write goes out)
// neither cuts it short nor changes the status.
TEST_F(FrameFixture, AStopRequestEndsTheRunBeforeItsNextStep) {
  const std::vector<std::uint8_t> powerOn = bytesOf({0x50, 0x01});
  const std::vector<std::uint8_t> off = bytesOf({0x43, 0x00, 0x50, 0x00});
  const std::vector<std::uint8_t> modeSwitch = bytesOf({0x43, 0x02});
  const struct {
    const char* signalledStep;
    std::vector<std::string> order;
    std::vector<std::vector<std::uint8_t>> writes;
  } cases[] = {
      {"load", {"load"}, {}},
      {"settings", {"load", "settings"}, {powerOn, bytesOf({0xE1}), off}},
      {"romRead",
       {"load", "settings", "romRead"},
       {powerOn, bytesOf({0xE1}), modeSwitch, bytesOf({0xE2}), off}},
      {"saveRam",
       {"load", "settings", "romRead", "flashWrite", "saveRam"},
       {powerOn, bytesOf({0xE1}), modeSwitch, bytesOf({0xE2}), bytesOf({0xE3}), bytesOf({0xE4}),
        off}},
  };
  platform::catchStopSignals();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.signalledStep);
    platform::clearStopSignal();
    script = StepScript{};
    script.signalledStep = c.signalledStep;
    fake = RecordingDriver{};
    fake.onWrite = [](RecordingDriver&, const std::vector<std::uint8_t>& bytes) {
      if (bytes == bytesOf({0x43, 0x00, 0x50, 0x00})) platform::raiseStopSignal(SIGINT);
    };
    EXPECT_EQ(run({"-wf", "game.sfc", "-rf", "game.bin", "-ws", "save.srm"}),
              kExitSignalBase + SIGTERM);
    EXPECT_EQ(out, kBanner);
    EXPECT_EQ(err, "Interrupted\n");
    EXPECT_EQ(script.order, c.order);
    std::vector<std::vector<std::uint8_t>> writes;
    for (const auto& call : callsOf(fake, CallKind::Write)) writes.push_back(call.bytes);
    EXPECT_EQ(writes, c.writes);
    if (!c.writes.empty()) {
      EXPECT_EQ(fake.calls.back().kind, CallKind::Close);
    }
  }
  platform::clearStopSignal();
}

// The power-off of -x is what a stop would do anyway: a signal during it is
// held back until it is done and ends nothing.
TEST_F(FrameFixture, ASignalDuringThePowerOffOnlyRunChangesNothing) {
  platform::catchStopSignals();
  platform::clearStopSignal();
  fake.replies = {0x00};
  fake.onWrite = [](RecordingDriver& d, const std::vector<std::uint8_t>&) {
    if (d.calls.size() == 4) platform::raiseStopSignal(SIGINT);
  };
  EXPECT_EQ(run({"-x"}), kExitOk);
  EXPECT_EQ(out, kBanner + "Power Off\n");
  EXPECT_EQ(err, "");
  EXPECT_EQ(callsOf(fake, CallKind::Write).size(), 34u);
  platform::clearStopSignal();
}

}  // namespace
}  // namespace romwright
