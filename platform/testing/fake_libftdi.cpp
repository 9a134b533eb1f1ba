// A stand-in for libftdi1 with the calls the driver makes, so that the
// loader, the calls the driver makes and its read loop can be tested without
// a board. Written bytes are echoed back to reads. Environment variables
// script it:
//   FAKE_LIBFTDI_LOG          a file that gets one line per call
//   FAKE_LIBFTDI_TRAFFIC      a file that gets every written byte
//   FAKE_LIBFTDI_DEVICE       the description of the board present; unset: none
//   FAKE_LIBFTDI_NO_USB       set: ftdi_new fails, as without USB access
//   FAKE_LIBFTDI_OPEN_RESULT  a failure result for ftdi_usb_open_desc
//   FAKE_LIBFTDI_RESET_RESULT a failure result for ftdi_usb_reset
//   FAKE_LIBFTDI_READ_CHUNK   the most one ftdi_read_data hands over
//   FAKE_LIBFTDI_SEND_LIMIT   the most bytes the board ever sends back; the
//                             chip then answers every read with nothing
//   FAKE_LIBFTDI_READ_RESULT  a failure result for every ftdi_read_data
// Built with FAKE_LIBFTDI_OLD it lacks ftdi_tcioflush, like libftdi1 before 1.5.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>

struct ftdi_context {
  bool open = false;
  const char* error = "";
  std::deque<unsigned char> echo;
  unsigned long sent = 0;
};

namespace {

const char* variable(const char* name) { return std::getenv(name); }

long number(const char* name, long otherwise) {
  const char* text = variable(name);
  return text != nullptr ? std::strtol(text, nullptr, 0) : otherwise;
}

__attribute__((format(printf, 1, 2))) void note(const char* format, ...) {
  const char* log = variable("FAKE_LIBFTDI_LOG");
  if (log == nullptr) return;
  std::FILE* file = std::fopen(log, "ab");
  if (file == nullptr) return;
  va_list args;
  va_start(args, format);
  std::vfprintf(file, format, args);
  va_end(args);
  std::fputc('\n', file);
  std::fclose(file);
}

}  // namespace

#ifdef _WIN32
#define EXPORTED extern "C" __declspec(dllexport)
#else
#define EXPORTED extern "C" __attribute__((visibility("default")))
#endif

EXPORTED ftdi_context* ftdi_new() {
  note("ftdi_new");
  if (variable("FAKE_LIBFTDI_NO_USB") != nullptr) return nullptr;
  return new ftdi_context;
}

EXPORTED void ftdi_free(ftdi_context* ftdi) {
  note("ftdi_free");
  delete ftdi;
}

EXPORTED int ftdi_usb_open_desc(ftdi_context* ftdi, int vendor, int product,
                                const char* description, const char* serial) {
  note("ftdi_usb_open_desc %04x:%04x \"%s\" %s", static_cast<unsigned>(vendor),
       static_cast<unsigned>(product), description != nullptr ? description : "(null)",
       serial != nullptr ? serial : "(null)");
  const long forced = number("FAKE_LIBFTDI_OPEN_RESULT", 0);
  if (forced < 0) {
    ftdi->error = "unable to open device";
    return static_cast<int>(forced);
  }
  const char* present = variable("FAKE_LIBFTDI_DEVICE");
  if (present == nullptr || description == nullptr || std::strcmp(present, description) != 0 ||
      vendor != 0x0403 || product != 0x6001) {
    ftdi->error = "device not found";
    return -3;
  }
  ftdi->open = true;
  return 0;
}

EXPORTED int ftdi_usb_reset(ftdi_context* ftdi) {
  note("ftdi_usb_reset");
  const long forced = number("FAKE_LIBFTDI_RESET_RESULT", 0);
  if (forced < 0) {
    ftdi->error = "FTDI reset failed";
    return static_cast<int>(forced);
  }
  return ftdi->open ? 0 : -2;
}

namespace {
int purge(ftdi_context* ftdi) {
  ftdi->echo.clear();
  return ftdi->open ? 0 : -3;
}
}  // namespace

#ifndef FAKE_LIBFTDI_OLD
EXPORTED int ftdi_tcioflush(ftdi_context* ftdi) {
  note("ftdi_tcioflush");
  return purge(ftdi);
}
#endif

EXPORTED int ftdi_usb_purge_buffers(ftdi_context* ftdi) {
  note("ftdi_usb_purge_buffers");
  return purge(ftdi);
}

EXPORTED int ftdi_set_latency_timer(ftdi_context* ftdi, unsigned char latency) {
  note("ftdi_set_latency_timer %u", static_cast<unsigned>(latency));
  if (latency < 1) return -1;
  return ftdi->open ? 0 : -3;
}

EXPORTED int ftdi_write_data(ftdi_context* ftdi, const unsigned char* buffer, int size) {
  note("ftdi_write_data %d", size);
  if (!ftdi->open) return -666;  // libftdi1: "USB device unavailable"
  ftdi->echo.insert(ftdi->echo.end(), buffer, buffer + size);
  if (const char* traffic = variable("FAKE_LIBFTDI_TRAFFIC")) {
    if (std::FILE* file = std::fopen(traffic, "ab")) {
      std::fwrite(buffer, 1, static_cast<std::size_t>(size), file);
      std::fclose(file);
    }
  }
  return size;
}

EXPORTED int ftdi_read_data(ftdi_context* ftdi, unsigned char* buffer, int size) {
  if (!ftdi->open) return -666;  // libftdi1: "USB device unavailable"
  const long forced = number("FAKE_LIBFTDI_READ_RESULT", 0);
  if (forced < 0) {
    note("ftdi_read_data %d -> %ld", size, forced);
    ftdi->error = "usb bulk read failed";
    return static_cast<int>(forced);
  }
  long n = static_cast<long>(ftdi->echo.size());
  n = std::min(n, static_cast<long>(size));
  n = std::min(n, number("FAKE_LIBFTDI_READ_CHUNK", n));
  const long limit = number("FAKE_LIBFTDI_SEND_LIMIT", -1);
  if (limit >= 0) n = std::min(n, std::max(0L, limit - static_cast<long>(ftdi->sent)));
  for (long i = 0; i < n; ++i) {
    buffer[i] = ftdi->echo.front();
    ftdi->echo.pop_front();
  }
  ftdi->sent += static_cast<unsigned long>(n);
  note("ftdi_read_data %d -> %ld", size, n);
  return static_cast<int>(n);
}

EXPORTED int ftdi_usb_close(ftdi_context* ftdi) {
  note("ftdi_usb_close");
  if (!ftdi->open) return -3;
  ftdi->open = false;
  return 0;
}

EXPORTED const char* ftdi_get_error_string(ftdi_context* ftdi) { return ftdi->error; }
