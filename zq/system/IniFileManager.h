// IniFileManager.h: LIniFileManager, the settings store as clients hold it: a counted object
// that forwards every operation of IIniFileManager (IIniFileManager.h) to the
// CIniFileManagerProxy it owns. The application creates one, calls Initialize, opens its
// settings files when it first needs them, and calls CloseAll before it lets the store go:
// that is when changed settings reach the disk.
#pragma once

#include <memory>

#include "zq/base/RefCountedObject.h"
#include "zq/system/IIniFileManager.h"
#include "zq/system/IniFileManagerProxy.h"

namespace ZQ {

// Holds no settings itself: each operation goes to the proxy with its arguments unchanged, and the
// proxy's result and output values come back as they are. Open files belong to one
// LIniFileManager, and its handles must not be passed to another: each proxy counts from 1, so the
// same number may name a different file there.
class LIniFileManager : public IIniFileManager, public virtual LRefCountedObject {
 public:
  // The constructor is private, so clients get a store only here, and it is held by a counted
  // pointer from the start.
  static RCPtr<LIniFileManager> Create() { return RCPtr<LIniFileManager>(new LIniFileManager); }
  ~LIniFileManager() override = default;

  int32_t Initialize(void* unused) override { return m_proxy->Initialize(unused); }
  // Returns 0 even when a file could not be saved. The proxy reports that failure on stderr, so
  // the result does not tell whether the changes were kept.
  int32_t CloseAll() override { return m_proxy->CloseAll(); }
  // Two results come with a usable handle: 0 for a file opened by this call and 1 for one that was
  // open already. After a negative result the handle is 0.
  int32_t OpenFile(const WideString& path, const WideString& section,
                   const WideString& applicationName, int32_t* handle) override {
    return m_proxy->OpenFile(path, section, applicationName, handle);
  }
  int32_t SaveFile(int32_t handle) override { return m_proxy->SaveFile(handle); }
  bool KeyExists(int32_t handle, const WideString& key) override {
    return m_proxy->KeyExists(handle, key);
  }
  // The handle is gone after this call even when the result says that the save failed.
  int32_t CloseFile(int32_t handle, bool save) override { return m_proxy->CloseFile(handle, save); }
  int32_t GetInt(int32_t handle, const WideString& key, int32_t defaultValue,
                 int32_t* value) override {
    return m_proxy->GetInt(handle, key, defaultValue, value);
  }
  int32_t SetInt(int32_t handle, const WideString& key, int32_t value) override {
    return m_proxy->SetInt(handle, key, value);
  }
  int32_t GetString(int32_t handle, const WideString& key, WideString defaultValue,
                    WideString* value) override {
    return m_proxy->GetString(handle, key, defaultValue, value);
  }
  int32_t SetString(int32_t handle, const WideString& key, WideString value) override {
    return m_proxy->SetString(handle, key, value);
  }
  int32_t GetChildCount(int32_t handle, const WideString& key, int32_t* count) override {
    return m_proxy->GetChildCount(handle, key, count);
  }
  int32_t GetChildName(int32_t handle, const WideString& key, uint32_t index,
                       WideString* name) override {
    return m_proxy->GetChildName(handle, key, index, name);
  }
  int32_t GetArraySize(int32_t handle, const WideString& key, int32_t* count) override {
    return m_proxy->GetArraySize(handle, key, count);
  }
  int32_t SetArraySize(int32_t handle, const WideString& key, int32_t count) override {
    return m_proxy->SetArraySize(handle, key, count);
  }
  int32_t GetArrayString(int32_t handle, const WideString& key, uint32_t index,
                         WideString* text) override {
    return m_proxy->GetArrayString(handle, key, index, text);
  }
  int32_t SetArrayString(int32_t handle, const WideString& key, int32_t index,
                         WideString value) override {
    return m_proxy->SetArrayString(handle, key, index, value);
  }
  int32_t RemoveArrayItem(int32_t handle, const WideString& key, int32_t index) override {
    return m_proxy->RemoveArrayItem(handle, key, index);
  }

 private:
  LIniFileManager() : m_proxy(std::make_unique<CIniFileManagerProxy>()) {}

  // Set by the constructor and not replaced later, which is why the operations above use it
  // without a check.
  std::unique_ptr<CIniFileManagerProxy> m_proxy;
};

}  // namespace ZQ
