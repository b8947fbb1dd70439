// JsonSkinStore.h: ZQ::JsonSkinStorageBackend, the JSON skin store of the control factory. It
// holds the root folder the application descriptor is read from ("::" for the embedded
// resources, else a developer skin folder), loads and saves that descriptor, and serves the
// shared looks, non-client lists and visual parts of the skin folder's component files
// (SharedComponents/Looks/<name>.lkd, .../NonClientLists/<name>.ncl, .../Parts/<name>.vpt)
// by name to the skin model (ComponentSource.h), caching each result, null included.
//
// In resource mode the skin folder is empty and the store touches no file: the component
// getters find nothing, the listings are empty and saving is refused. Component names are
// file names: one holding a path separator, "." or "..", or a file reached through a symbolic
// link, is not looked up.
//
// Threads: the user-interface thread.
#pragma once

#include <map>

#include "zq/skin/ComponentSource.h"
#include "zq/skin/JsonSkin.h"

namespace ZQ {

class JsonSkinStorageBackend : public ISkinComponentSource {
 public:
  JsonSkinStorageBackend() = default;
  JsonSkinStorageBackend(const JsonSkinStorageBackend&) = delete;
  JsonSkinStorageBackend& operator=(const JsonSkinStorageBackend&) = delete;
  virtual ~JsonSkinStorageBackend() = default;

  // "::" or a folder; a folder is also the skin folder of the component files.
  void SetRootFolder(const WideString& root);
  const WideString& GetRootFolder() const { return m_root; }
  const WideString& GetSkinFolder() const { return m_skinFolder; }

  // The reader's result; the control-skin table is replaced whatever it is.
  ZQRESULT LoadApplicationDescriptor(RCPtr<LApplicationDescriptor>& descriptor,
                                     const WideString& fileName);
  // The writer's E_FAIL, else the header generator's result; E_FAIL without a skin folder.
  ZQRESULT SaveApplicationDescriptor(const RCPtr<LApplicationDescriptor>& descriptor,
                                     const WideString& fileName);
  const ControlSkinTable& GetControlSkins() const { return m_controlSkins; }

  // ".png" names of Images and SharedComponents/Images, once each, sorted.
  void GetImageNames(WideStringArray& names) const;
  // The image's path in Images, else in SharedComponents/Images; empty when in neither.
  WideString ResolveImagePath(const WideString& name) const;
  // Root folder, "Images", the name; empty for an empty name.
  WideString MakeImagePath(const WideString& fileName) const;

  RCPtr<LVisualPartDescriptor> GetPart(const WideString& name) override;
  RCPtr<LNonClientList> GetNonClientList(const WideString& name) override;
  RCPtr<LLookDescriptorBase> GetLook(const WideString& name) override;
  void GetPartNames(WideStringArray& names) override;
  void GetNonClientListNames(WideStringArray& names) override;
  void GetLookNames(WideStringArray& names) override;

  // The conversions of the component records.
  RCPtr<LVisualPartDescriptor> CreatePart(const PartRecord& record);
  RCPtr<LLookDescriptorBase> CreateLook(const LookRecord& record);
  RCPtr<LLookTextDescriptor> CreateLookText(const LookTextRecord& record);
  RCPtr<LDockedPart> CreateClientPart(const LookRecord& record);
  RCPtr<LNonClientList> CreateNonClientList(const NonClientListRecord& record);

 private:
  // The component file's path, empty when there is none (or no skin folder).
  WideString ComponentPath(const char* folder, const WideString& name, const char* extension) const;
  void ListComponents(const char* folder, const char* extension, WideStringArray& names) const;

  WideString m_root;
  WideString m_skinFolder;
  ControlSkinTable m_controlSkins;
  std::map<WideString, RCPtr<LVisualPartDescriptor>, WideStringLess> m_parts;
  std::map<WideString, RCPtr<LNonClientList>, WideStringLess> m_lists;
  std::map<WideString, RCPtr<LLookDescriptorBase>, WideStringLess> m_looks;
};

}  // namespace ZQ
