// ComponentSource.h: where the skin model's registries look for shared components they do
// not hold yet. The skin store of the control factory serves it (the parts, non-client lists
// and looks of its component files, by name, and the names it has); until one is installed
// nothing is found and no names are added.
//
// Implementations include the headers of the three classes (LookDescriptor.h has them all).
//
// Threads: installed and used on the user-interface thread.
#pragma once

#include "zq/base/RefCountedObject.h"
#include "zq/base/StringArray.h"
#include "zq/base/StringT.h"

namespace ZQ {

class LVisualPartDescriptor;
class LNonClientList;
class LLookDescriptorBase;

class ISkinComponentSource {
 public:
  // The component of that name, or null.
  virtual RCPtr<LVisualPartDescriptor> GetPart(const WideString& name) = 0;
  virtual RCPtr<LNonClientList> GetNonClientList(const WideString& name) = 0;
  virtual RCPtr<LLookDescriptorBase> GetLook(const WideString& name) = 0;
  // Appends the names of the components it has.
  virtual void GetPartNames(WideStringArray& names) = 0;
  virtual void GetNonClientListNames(WideStringArray& names) = 0;
  virtual void GetLookNames(WideStringArray& names) = 0;

 protected:
  ~ISkinComponentSource() = default;
};

// The installed source (null: none). The caller keeps it alive while installed.
ISkinComponentSource* GetSkinComponentSource();
void SetSkinComponentSource(ISkinComponentSource* source);

namespace detail {

// The registry's names and then the source's names not yet among them, sorted by code unit.
void CompleteAndSortNames(WideStringArray& names,
                          void (ISkinComponentSource::*more)(WideStringArray&));

}  // namespace detail

}  // namespace ZQ
