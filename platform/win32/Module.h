// Module.h: loadable modules, as a program loads a library of another vendor at run time:
// by path, with the module's entry point told when it is attached to and detached from the
// process, and its exports found by name. Modules are shared libraries here.
//
// Implements: LoadLibraryW and LoadLibraryA (a path in UTF-16 or in 8-bit text), FreeLibrary,
// GetProcAddress, GetModuleHandle (a loaded module, without a reference), GetModuleFileName
// of the executable. Paths are read with both "\" and "/" as separators, as the platform's
// are, and reach the file system as UTF-8 with "/". Every load of one module gives the same
// handle and counts one reference; the module is attached on the first and detached and
// unmapped on the last FreeLibrary.
// Entry point: a module may export "DllMain" (ModuleEntryPoint). It is called with
// DLL_PROCESS_ATTACH and the program's services (ProcessServices.h) when the module is
// attached, and a result of 0 refuses the load (the module is unmapped again and LoadLibrary
// answers null); it is called with DLL_PROCESS_DETACH before the module is unmapped. Both
// calls run under the loader lock, which every function here takes: an entry point must not
// wait for a thread that is itself loading or freeing a module.
// Leaves out: the library search path (a path without a folder is taken as it stands, so
// nothing is looked up in folders the caller did not name), thread attach and detach,
// resources, load flags.
// Adds: SetExecutablePathForTesting, so that a test can stand for an executable elsewhere.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/win32/ProcessServices.h"

namespace win32 {

struct ModuleRecord;
using ModuleHandle = ModuleRecord*;  // HMODULE; null is no module

inline constexpr uint32_t DLL_PROCESS_DETACH = 0;
inline constexpr uint32_t DLL_PROCESS_ATTACH = 1;

// The platform's path limit (MAX_PATH), in characters.
inline constexpr uint32_t kMaxPath = 260;

// The entry point a module exports as "DllMain". `services` is null on detach.
using ModuleEntryPoint = int32_t (*)(ModuleHandle module, uint32_t reason,
                                     IProcessServices* services);
inline constexpr char kModuleEntryPointName[] = "DllMain";

// Null when the path is empty, the file cannot be loaded as a module, or its entry point
// refused the attach.
ModuleHandle LoadLibraryW(const char16_t* path);
ModuleHandle LoadLibraryA(const char* path);
// The export `name` of a loaded module; null when it has none.
void* GetProcAddress(ModuleHandle module, const char* name);
// Drops one reference; false for a handle that is not a loaded module.
bool FreeLibrary(ModuleHandle module);
// The loaded module of that path, without taking a reference; null when it is not loaded.
ModuleHandle GetModuleHandleA(const char* path);

// GetModuleFileName of the executable (module null): the path of the program's file in
// UTF-16 or 8-bit text, cut to size - 1 characters and terminated; returns the characters
// copied, which equals size when the path was cut (size 0: nothing is written).
uint32_t GetModuleFileNameW(ModuleHandle module, char16_t* buffer, uint32_t size);
uint32_t GetModuleFileNameA(ModuleHandle module, char* buffer, uint32_t size);

// Makes GetModuleFileName answer `path` (UTF-8) for the executable; empty restores the real
// one.
void SetExecutablePathForTesting(std::string_view path);

}  // namespace win32
