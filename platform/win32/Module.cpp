// Module.cpp: see Module.h.
#include "platform/win32/Module.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <vector>

namespace win32 {

struct ModuleRecord {
  void* library;     // the dynamic loader's handle
  std::string path;  // as it was first loaded, with "/" separators
  uint32_t references;
};

namespace {

struct Loader {
  std::mutex lock;  // the loader lock
  std::vector<ModuleRecord*> modules;
  std::string executableOverride;
};

// Allocated on first use and kept while it holds a module: modules may be freed by statics
// at exit. A copy of this loader inside a module (a module that loads modules of its own)
// is freed when that module is unloaded with nothing loaded through it, so that unloading
// the module loses nothing; a later use (a static's destructor at exit) gets a new one.
Loader*& LoaderPointer() {
  static Loader* loader = new Loader;
  return loader;
}

Loader& TheLoader() {
  Loader*& loader = LoaderPointer();
  if (loader == nullptr) loader = new Loader;
  return *loader;
}

struct LoaderRelease {
  ~LoaderRelease() {
    Loader*& loader = LoaderPointer();
    if (loader != nullptr && loader->modules.empty()) {
      delete loader;
      loader = nullptr;
    }
  }
} g_loaderRelease;

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD, as the platform's conversion does.
std::string ToUtf8(const char16_t* text) {
  std::string out;
  for (size_t i = 0; text[i] != 0; ++i) {
    uint32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    if (c < 0x80) {
      out += char(c);
    } else if (c < 0x800) {
      out += char(0xC0 | c >> 6);
      out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += char(0xE0 | c >> 12);
      out += char(0x80 | (c >> 6 & 0x3F));
      out += char(0x80 | (c & 0x3F));
    } else {
      out += char(0xF0 | c >> 18);
      out += char(0x80 | (c >> 12 & 0x3F));
      out += char(0x80 | (c >> 6 & 0x3F));
      out += char(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// UTF-8 to UTF-16, for the executable's path; a byte that starts no valid sequence becomes
// U+FFFD.
std::u16string ToUtf16(std::string_view text) {
  std::u16string out;
  for (size_t i = 0; i < text.size();) {
    const auto byte = uint8_t(text[i]);
    uint32_t c = 0xFFFD;
    size_t length = 1;
    if (byte < 0x80) {
      c = byte;
    } else {
      const size_t need = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 0;
      if (need != 0 && i + need <= text.size()) {
        uint32_t value = byte & (0x7F >> need);
        bool valid = true;
        for (size_t k = 1; k < need; ++k) {
          const auto next = uint8_t(text[i + k]);
          if ((next & 0xC0) != 0x80) valid = false;
          value = value << 6 | (next & 0x3F);
        }
        if (valid && value <= 0x10FFFF) {
          c = value;
          length = need;
        }
      }
    }
    if (c >= 0x10000) {
      out += char16_t(0xD800 + ((c - 0x10000) >> 10));
      out += char16_t(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      out += char16_t(c);
    }
    i += length;
  }
  return out;
}

std::string FileSystemPath(std::string path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

ModuleRecord* FindLocked(Loader& loader, void* library) {
  for (ModuleRecord* module : loader.modules) {
    if (module->library == library) return module;
  }
  return nullptr;
}

bool IsLoadedLocked(Loader& loader, ModuleHandle module) {
  return std::find(loader.modules.begin(), loader.modules.end(), module) != loader.modules.end();
}

ModuleHandle Load(const std::string& utf8Path) {
  if (utf8Path.empty()) return nullptr;
  const std::string path = FileSystemPath(utf8Path);
  Loader& loader = TheLoader();
  std::lock_guard<std::mutex> guard(loader.lock);
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return nullptr;
  if (ModuleRecord* module = FindLocked(loader, library)) {
    dlclose(library);  // the module holds one loader reference for all of its own
    ++module->references;
    return module;
  }
  auto* module = new ModuleRecord{library, path, 1};
  loader.modules.push_back(module);
  if (auto entry = reinterpret_cast<ModuleEntryPoint>(dlsym(library, kModuleEntryPointName))) {
    if (entry(module, DLL_PROCESS_ATTACH, &ProcessServices()) == 0) {
      loader.modules.pop_back();
      dlclose(library);
      delete module;
      return nullptr;
    }
  }
  return module;
}

std::string ExecutablePath() {
  Loader& loader = TheLoader();
  {
    std::lock_guard<std::mutex> guard(loader.lock);
    if (!loader.executableOverride.empty()) return loader.executableOverride;
  }
  std::string path(256, '\0');
  for (;;) {
    const ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
    if (length < 0) return std::string();
    if (size_t(length) < path.size()) {
      path.resize(size_t(length));
      return path;
    }
    path.resize(path.size() * 2);
  }
}

template <class Char>
uint32_t CopyPath(const std::basic_string<Char>& path, Char* buffer, uint32_t size) {
  if (size == 0) return 0;
  if (path.size() < size) {
    std::copy(path.begin(), path.end(), buffer);
    buffer[path.size()] = 0;
    return uint32_t(path.size());
  }
  std::copy(path.begin(), path.begin() + (size - 1), buffer);
  buffer[size - 1] = 0;
  return size;
}

std::string ModulePath(ModuleHandle module) {
  if (module == nullptr) return ExecutablePath();
  Loader& loader = TheLoader();
  std::lock_guard<std::mutex> guard(loader.lock);
  return IsLoadedLocked(loader, module) ? module->path : std::string();
}

}  // namespace

ModuleHandle LoadLibraryW(const char16_t* path) {
  return path == nullptr ? nullptr : Load(ToUtf8(path));
}

ModuleHandle LoadLibraryA(const char* path) {
  return path == nullptr ? nullptr : Load(path);
}

void* GetProcAddress(ModuleHandle module, const char* name) {
  if (module == nullptr || name == nullptr) return nullptr;
  Loader& loader = TheLoader();
  std::lock_guard<std::mutex> guard(loader.lock);
  if (!IsLoadedLocked(loader, module)) return nullptr;
  return dlsym(module->library, name);
}

bool FreeLibrary(ModuleHandle module) {
  Loader& loader = TheLoader();
  std::lock_guard<std::mutex> guard(loader.lock);
  if (module == nullptr || !IsLoadedLocked(loader, module)) return false;
  if (--module->references != 0) return true;
  if (auto entry = reinterpret_cast<ModuleEntryPoint>(dlsym(module->library, kModuleEntryPointName))) {
    static_cast<void>(entry(module, DLL_PROCESS_DETACH, nullptr));  // the answer is not used
  }
  loader.modules.erase(std::find(loader.modules.begin(), loader.modules.end(), module));
  dlclose(module->library);
  delete module;
  return true;
}

ModuleHandle GetModuleHandleA(const char* path) {
  if (path == nullptr || *path == 0) return nullptr;
  const std::string fileSystemPath = FileSystemPath(path);
  Loader& loader = TheLoader();
  std::lock_guard<std::mutex> guard(loader.lock);
  // RTLD_NOLOAD finds a module only when it is mapped, and takes no lasting reference.
  void* library = dlopen(fileSystemPath.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (library == nullptr) return nullptr;
  dlclose(library);
  return FindLocked(loader, library);
}

uint32_t GetModuleFileNameW(ModuleHandle module, char16_t* buffer, uint32_t size) {
  return CopyPath(ToUtf16(ModulePath(module)), buffer, size);
}

uint32_t GetModuleFileNameA(ModuleHandle module, char* buffer, uint32_t size) {
  return CopyPath(ModulePath(module), buffer, size);
}

void SetExecutablePathForTesting(std::string_view path) {
  Loader& loader = TheLoader();
  std::lock_guard<std::mutex> guard(loader.lock);
  loader.executableOverride = std::string(path);
}

}  // namespace win32
