// Built only where libftdi1's development files are installed: the calls the
// driver declares for itself must have exactly the types of libftdi1's own
// header, or the build stops here instead of the driver misbehaving at run time.
#include <ftdi.h>

#include <type_traits>

#include "platform/libftdi_library.h"

namespace platform {

template <typename Declared, typename Real>
inline constexpr bool kSameCall = std::is_same_v<Declared, Real>;

using L = FtdiLibrary;
static_assert(kSameCall<decltype(L::newContext), decltype(&::ftdi_new)>);
static_assert(kSameCall<decltype(L::freeContext), decltype(&::ftdi_free)>);
static_assert(kSameCall<decltype(L::openByDescription), decltype(&::ftdi_usb_open_desc)>);
static_assert(kSameCall<decltype(L::reset), decltype(&::ftdi_usb_reset)>);
static_assert(kSameCall<decltype(L::purge), decltype(&::ftdi_tcioflush)>);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
static_assert(kSameCall<decltype(L::purge), decltype(&::ftdi_usb_purge_buffers)>);
#pragma GCC diagnostic pop
static_assert(kSameCall<decltype(L::setLatencyTimer), decltype(&::ftdi_set_latency_timer)>);
static_assert(kSameCall<decltype(L::writeData), decltype(&::ftdi_write_data)>);
static_assert(kSameCall<decltype(L::readData), decltype(&::ftdi_read_data)>);
static_assert(kSameCall<decltype(L::close), decltype(&::ftdi_usb_close)>);
static_assert(kSameCall<decltype(L::errorString), decltype(&::ftdi_get_error_string)>);

}  // namespace platform
