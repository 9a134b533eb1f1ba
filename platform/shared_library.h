// Loading a driver library at run time: the programs build and start on
// machines that do not have it, and say why when it cannot be used.
#pragma once

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <string>

#ifdef _WIN32
#include "platform/windows_text.h"
#endif

namespace platform {

#ifdef _WIN32

// The library by its file name, from the program's own folder or the system
// folder only: never from the current folder or PATH, where anyone who can
// drop a file could plant a DLL of that name. A full path loads that file.
inline void* openSharedLibrary(const char* name, std::string& error) {
  const std::wstring wide = widen(name);
  HMODULE module = LoadLibraryExW(
      wide.c_str(), nullptr, LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module == nullptr) {
    const DWORD code = GetLastError();
    error = std::string(name) + ": " + windowsErrorText(code) + " (error " + std::to_string(code) +
            "; searched the program's folder and the system folder)";
  }
  return reinterpret_cast<void*>(module);
}

inline void closeSharedLibrary(void* module) { FreeLibrary(static_cast<HMODULE>(module)); }

inline void* symbolAddress(void* module, const char* symbol) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), symbol));
}

#else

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

inline void closeSharedLibrary(void* module) { dlclose(module); }

// dlsym gives a data pointer; the library exports functions of the types
// declared for them.
inline void* symbolAddress(void* module, const char* symbol) { return dlsym(module, symbol); }

#endif

// A function the library must export.
template <typename Fn>
bool resolveSymbol(void* module, const char* symbol, Fn& target, std::string& error) {
  void* address = symbolAddress(module, symbol);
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
  target = reinterpret_cast<Fn>(symbolAddress(module, symbol));
}

}  // namespace platform
