#include "romwright/settings/settings_display.h"

#include <cstdio>

#include "files/terminal_text.h"
#include "romwright/settings/serial_eeprom.h"
#include "romwright/settings/settings_record.h"

namespace romwright {

static_assert(kSettingsRecordSize == kEepromSize, "the record fills the settings EEPROM");

ShownSettings showSettingsRecord(CartSession& session) {
  ShownSettings shown;
  EepromBytes bytes{};
  if (!readSettingsEeprom(session, bytes)) return shown;
  shown.read = true;

  const SettingsRecord record = decodeSettingsRecord(bytes);
  if (!record.found) {
    cartlink::report(*session.link, "No EEPROM Detected\n");
    return shown;
  }
  // The name comes from the cartridge: whatever it holds is shown, not obeyed.
  cartlink::report(*session.link, "Filename:   %s\n", files::terminalSafe(record.fileName).c_str());
  cartlink::report(*session.link, "Mode:       %s\n", mapModeWord(record.mapMode));
  cartlink::report(*session.link, "SaveRAM:    %d kB\n", record.sramKb);
  shown.found = true;
  shown.mapMode = record.mapMode;
  return shown;
}

}  // namespace romwright
