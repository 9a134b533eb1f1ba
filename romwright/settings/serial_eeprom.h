// Reading and updating the flash cartridge's settings EEPROM over the
// programmer link (line encoding in eeprom_lines.h).
//
// There are no pauses: every bit cell is its own 10-byte write and every
// ready poll waits for its reply, and those exchanges take longer than the
// chip's timing asks for. Both operations use only the session's link, send
// control 0x00 before their first line command and leave it at that value.
#pragma once

#include "romwright/cart/cart_session.h"
#include "romwright/settings/eeprom_lines.h"

namespace romwright {

// A ready wait gives up after this many status polls. The 93C46's self-timed
// erase or write cycle ends within a few milliseconds (tWC in its datasheet)
// and each poll waits for a USB reply, so a chip still busy after these
// seconds never finishes.
inline constexpr int kEepromReadyPolls = 199;

// Prints "Reading EEPROM...", then fills out with bytes 0 to 127 from one
// READ of address 0: while CS stays high the chip shifts out the following
// bytes, so 1024 clock pulses give all of them. Each byte is 8 writes of
// 11 bytes (a pulse and a status sample) and one receive of 8 replies. A
// chip that does not answer reads as whatever DO shows; the settings record
// tells a missing or blank chip from the data. False only when the link
// failed; nothing more is sent once it has.
bool readSettingsEeprom(CartSession& session, EepromBytes& out);

// Makes EEPROM bytes 0 to count - 1 equal to data[0..count-1]; counts above
// 128 are taken as 128. Prints "Updating EEPROM...", sends EWEN, prints
// "Erasing" and erases every address below count, prints "Writing" and
// writes every byte that is not 0xFF (the erase already left those at
// 0xFF), sends the closing command and prints "Done". Every erase and write
// waits for ready for at most kEepromReadyPolls polls.
//
// False when a ready wait reaches its bound or the link fails: the update
// stops right there, with nothing more sent or printed, so the record on
// the cartridge may be partly erased. The caller reports it.
bool writeSettingsEeprom(CartSession& session, const std::uint8_t* data, unsigned count);

}  // namespace romwright
