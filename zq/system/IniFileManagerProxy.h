// IniFileManagerProxy.h: CIniFileManagerProxy, the settings store's implementation behind the
// counted LIniFileManager (IniFileManager.h); the interface says what each operation does.
//
// Each open file is a record: its path in the file system's form (Path.h), the key prefix
// (the section with every "." replaced by "_", then "."), the document and a changed flag.
// Handles are serial numbers, never reused while the store lives, so a stale handle cannot
// name another file. A regular file that exists but does not read as a document is set
// aside as "<path>.damaged" (beside the file a link at the path points to) before the first
// save replaces it, so the user's bytes are never lost; anything other than a regular file at
// the path (a folder, a device) is left alone and the save fails.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "zq/system/IIniFileManager.h"
#include "zq/system/XNode.h"

namespace ZQ {

class CIniFileManagerProxy : public IIniFileManager {
 public:
  CIniFileManagerProxy();
  // Frees the open files without saving them (the owner calls CloseAll first).
  virtual ~CIniFileManagerProxy();
  CIniFileManagerProxy(const CIniFileManagerProxy&) = delete;
  CIniFileManagerProxy& operator=(const CIniFileManagerProxy&) = delete;

  int32_t Initialize(void* unused) override;
  int32_t CloseAll() override;
  int32_t OpenFile(const WideString& path, const WideString& section,
                   const WideString& applicationName, int32_t* handle) override;
  int32_t SaveFile(int32_t handle) override;
  bool KeyExists(int32_t handle, const WideString& key) override;
  int32_t CloseFile(int32_t handle, bool save) override;
  int32_t GetInt(int32_t handle, const WideString& key, int32_t defaultValue,
                 int32_t* value) override;
  int32_t SetInt(int32_t handle, const WideString& key, int32_t value) override;
  int32_t GetString(int32_t handle, const WideString& key, WideString defaultValue,
                    WideString* value) override;
  int32_t SetString(int32_t handle, const WideString& key, WideString value) override;
  int32_t GetChildCount(int32_t handle, const WideString& key, int32_t* count) override;
  int32_t GetChildName(int32_t handle, const WideString& key, uint32_t index,
                       WideString* name) override;
  int32_t GetArraySize(int32_t handle, const WideString& key, int32_t* count) override;
  int32_t SetArraySize(int32_t handle, const WideString& key, int32_t count) override;
  int32_t GetArrayString(int32_t handle, const WideString& key, uint32_t index,
                         WideString* text) override;
  int32_t SetArrayString(int32_t handle, const WideString& key, int32_t index,
                         WideString value) override;
  int32_t RemoveArrayItem(int32_t handle, const WideString& key, int32_t index) override;

  struct MemberData;

 private:
  std::unique_ptr<MemberData> m_data;
};

}  // namespace ZQ
