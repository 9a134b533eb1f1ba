// Loading a driver library at run time: the programs build and start on
// machines that do not have it, and say why when it cannot be used.
#pragma once

#include <dlfcn.h>

#include <string>

namespace platform {

// The library by its soname through the normal search (LD_LIBRARY_PATH
// included), or null with the loader's reason in error.
inline void* openSharedLibrary(const char* soname, std::string& error) {
  void* module = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    const char* why = dlerror();
    error = why != nullptr ? why : "dlopen failed";
  }
  return module;
}

// A function the library must export. dlsym gives a data pointer; the
// library exports functions of the types declared for them.
template <typename Fn>
bool resolveSymbol(void* module, const char* symbol, Fn& target, std::string& error) {
  void* address = dlsym(module, symbol);
  if (address == nullptr) {
    error = std::string("symbol ") + symbol + " missing";
    return false;
  }
  target = reinterpret_cast<Fn>(address);
  return true;
}

// A function that older versions of the library lack: null when absent.
template <typename Fn>
void resolveOptionalSymbol(void* module, const char* symbol, Fn& target) {
  target = reinterpret_cast<Fn>(dlsym(module, symbol));
}

}  // namespace platform
