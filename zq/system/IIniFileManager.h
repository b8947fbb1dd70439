// IIniFileManager.h: the settings store's interface. An application keeps its persistent
// settings in property-list files (XNode.h); a client opens a file by its path and gets a
// handle, then reads and writes integers, strings and arrays of strings by key below one
// section (a dictionary named when the file is opened), and saves.
//
// Keys: "." separates components and "[n]" picks the n-th child ("Skins[2]", "Window.Left");
// components match stored keys whatever the case of ASCII letters; the empty key names the
// section itself. Results: 0 success; 1 OpenFile found the file open already; -1 the node is
// missing where it must exist, has the wrong type, or an index or count is out of range, and
// also when OpenFile built no document or a save did not write; -3 the handle names no open
// file. Getters set their output first (to the default, 0 or the empty text) and keep that
// value on every failure. Nothing reaches the disk before SaveFile, CloseFile with saving, or
// CloseAll, and only a file that a setter changed is written.
//
// Threads: the store takes no lock; one thread at a time (the user-interface thread).
#pragma once

#include <cstdint>

#include "zq/base/StringT.h"

namespace ZQ {

class IIniFileManager {
 public:
  // No effect; 0.
  virtual int32_t Initialize(void* unused) = 0;
  // Saves every changed file (a failed save is reported on stderr) and closes all; 0.
  virtual int32_t CloseAll() = 0;
  // Opens the file, or, when it is open already (the same path, byte for byte), gives its
  // handle and 1. A file that is missing or cannot be read gets a new document holding
  // "Application" = the application name; -1 when not even that could be made.
  virtual int32_t OpenFile(const WideString& path, const WideString& section,
                           const WideString& applicationName, int32_t* handle) = 0;
  // Writes the file when a setter changed it; 0, -1 (the file keeps its changes), -3.
  virtual int32_t SaveFile(int32_t handle) = 0;
  virtual bool KeyExists(int32_t handle, const WideString& key) = 0;
  // Saves when asked (the result of that), then closes the file whatever the save gave.
  virtual int32_t CloseFile(int32_t handle, bool save) = 0;
  // A bool as 1 or 0, an integer, a real truncated toward zero; any other node type gives 0;
  // a missing key the default.
  virtual int32_t GetInt(int32_t handle, const WideString& key, int32_t defaultValue,
                         int32_t* value) = 0;
  virtual int32_t SetInt(int32_t handle, const WideString& key, int32_t value) = 0;
  // A string or data node's text; any other node the empty text; a missing key the default.
  virtual int32_t GetString(int32_t handle, const WideString& key, WideString defaultValue,
                            WideString* value) = 0;
  virtual int32_t SetString(int32_t handle, const WideString& key, WideString value) = 0;
  // Children of a dict or an array (0 for another node); -1 for a missing node.
  virtual int32_t GetChildCount(int32_t handle, const WideString& key, int32_t* count) = 0;
  // The key of the child at the index ("" for array elements).
  virtual int32_t GetChildName(int32_t handle, const WideString& key, uint32_t index,
                               WideString* name) = 0;
  virtual int32_t GetArraySize(int32_t handle, const WideString& key, int32_t* count) = 0;
  // Makes the node an array of `count` strings (new ones empty); a negative count is -1.
  virtual int32_t SetArraySize(int32_t handle, const WideString& key, int32_t count) = 0;
  virtual int32_t GetArrayString(int32_t handle, const WideString& key, uint32_t index,
                                 WideString* text) = 0;
  // Makes the node an array, grown to hold the index, and the element a string holding the
  // value; a negative index is -1 and changes nothing.
  virtual int32_t SetArrayString(int32_t handle, const WideString& key, int32_t index,
                                 WideString value) = 0;
  virtual int32_t RemoveArrayItem(int32_t handle, const WideString& key, int32_t index) = 0;

 protected:
  ~IIniFileManager() = default;
};

}  // namespace ZQ
