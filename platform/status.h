// How an operation that can fail says so, in every layer above the device
// link: a code for the caller to act on and the message for the user, whole,
// as it is printed. The device link itself keeps its own sticky flag
// (cartlink's DeviceLink::ioFailed): a transfer's failure has no message of
// its own, and a run reads the flag once, after the commands that depend on it.
//
// Functions whose bool or optional is a plain answer (found or not, differs
// or not) keep it; Status is for failures that carry a reason.
#pragma once

#include <string>
#include <utility>

namespace platform {

enum class StatusCode {
  Ok,
  Invalid,      // the input is malformed: a file's content, an argument, a value
  FileFailed,   // the operating system refused to open, read, write or rename a file
  Unavailable,  // something the operation needs is not there: a library, a symbol
  Busy,         // another program holds what the operation needs
};

struct Status {
  StatusCode code = StatusCode::Ok;
  std::string message;  // empty when ok

  bool ok() const { return code == StatusCode::Ok; }
};

inline Status okStatus() { return {}; }
inline Status failure(StatusCode code, std::string message) { return {code, std::move(message)}; }

}  // namespace platform
