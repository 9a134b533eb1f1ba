#include <algorithm>
#include <cstdio>

#include "romwright/app/run.h"
#include "romwright/flash/erase.h"
#include "romwright/flash/flash_chips.h"
#include "romwright/settings/serial_eeprom.h"
#include "romwright/settings/settings_display.h"
#include "romwright/settings/settings_record.h"

namespace romwright {
namespace {

// Blanks the settings record and erases the whole chip; the run does nothing
// else with the cartridge afterwards.
bool eraseAllPath(RunContext& run) {
  CartSession& session = *run.session;
  for (LaterWork work :
       {LaterWork::RomRead, LaterWork::FlashWrite, LaterWork::SramRead, LaterWork::SramWrite})
    dropWork(run, work);

  const BuiltSettingsRecord blank = blankSettingsRecord();
  const bool blanked = writeSettingsEeprom(session, blank.bytes.data(), blank.count);
  if (session.link->ioFailed) return false;
  if (!blanked) {
    // The record may now be partly erased; the erase below still runs, as the
    // user asked for it, but the run must not end as a success.
    std::fprintf(stderr, "romwright: the settings record could not be blanked\n");
  }
  cartlink::setControl(*session.link, cartlink::kControlModeSwitch);
  session.mapMode = MapMode::LoRom;

  if (!identifyFlashChip(session)) return false;
  const bool erased = eraseByPlan(session, ErasePlan{.wholeChip = true, .sectorOffsets = {}});
  return blanked && erased;
}

struct StoredRecord {
  bool read = false;  // false: the link failed
  bool same = false;  // the cartridge holds the record's bytes already
};

// With --only-changed the record is read first and rewritten only when it
// differs; a cartridge that shows its ROM in the other map mode gets the
// whole image written.
StoredRecord compareStoredRecord(RunContext& run, const BuiltSettingsRecord& record) {
  EepromBytes stored{};
  if (!readSettingsEeprom(*run.session, stored)) return {};
  if (cartridgeMapMode(stored) != run.session->mapMode) run.fullWriteNote = "Map mode changed, writing the whole image";
  return {.read = true,
          .same = std::equal(record.bytes.begin(), record.bytes.begin() + record.count, stored.begin())};
}

// -re, after the update; succeeded is what the update left.
bool settingsDisplay(RunContext& run, bool succeeded) {
  if (run.options.showSettings) {
    const ShownSettings shown = showSettingsRecord(*run.session);
    // The cartridge's own record outranks the manual options and the image.
    if (!shown.read) return false;
    if (shown.found) {
      run.session->mapMode = shown.mapMode;
      run.autoDetect = false;
    }
    cartlink::report(*run.reporter, "\n");
  }
  return succeeded;
}

}  // namespace

bool settingsSteps(RunContext& run) {
  if (run.options.wipe) return eraseAllPath(run);
  CartSession& session = *run.session;
  bool succeeded = true;

  if (run.options.updateSettings) {
    const std::string* flashPath = workPath(run, LaterWork::FlashWrite);
    const BuiltSettingsRecord record = buildSettingsRecord(
        session.mapMode, run.sramKb, flashPath != nullptr ? flashPath->c_str() : nullptr);
    if (run.options.onlyChanged && flashPath != nullptr) {
      const StoredRecord stored = compareStoredRecord(run, record);
      if (!stored.read) return false;
      if (stored.same) {
        cartlink::report(*run.reporter, "EEPROM settings unchanged\n\n");
        return settingsDisplay(run, succeeded);
      }
    }
    const bool written = writeSettingsEeprom(session, record.bytes.data(), record.count);
    if (session.link->ioFailed) return false;
    if (!written) {
      cartlink::report(*run.reporter, "ERROR: Could not write EEPROM\n");
      // A cartridge whose record did not take is not programmed, and its save
      // RAM is left alone: both belong with the record.
      dropWork(run, LaterWork::FlashWrite);
      dropWork(run, LaterWork::SramWrite);
      succeeded = false;
    }
    cartlink::report(*run.reporter, "\n");
  }
  return settingsDisplay(run, succeeded);
}

}  // namespace romwright
