// The second read of --reread: the ROM window or the save RAM read again
// and compared per 1 KB block, with differing blocks read until they settle
// by majority (see dumpcheck/votes.h).
#pragma once

#include <cstdint>
#include <vector>

#include "dumpcheck/votes.h"
#include "romwright/cart/cart_session.h"

namespace romwright {

// image: the dump as read first, from the start of the ROM window; it is
// given the voted content. Prints "Verifying...", a "." per chunk read, the
// vote lines, then "GOOD" when every block agreed or settled, "Failed!"
// otherwise. linkFailed in the outcome when the link failed.
dumpcheck::VoteOutcome verifyRomByVotes(CartSession& session, std::vector<std::uint8_t>& image,
                                        int rereads);

// image: the whole save RAM window as read first (saveRamWindow's length);
// it is given the voted content. Prints only the vote lines.
dumpcheck::VoteOutcome voteSaveRam(CartSession& session, std::vector<std::uint8_t>& image,
                                   int rereads);

}  // namespace romwright
