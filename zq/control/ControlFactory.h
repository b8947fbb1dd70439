// ControlFactory.h: the map from control type names ("Framework.Button") to the functions
// that create controls of that class, and LControl::Create<T>, the one creation sequence every
// control goes through:
//   construct T under the parent with the descriptor's control name; join the root window
//   (a parentless control); load the string table;
//   ApplyDescriptor; re-sort the parent's children when the new control's LayoutOrder is
//   smaller than that of the child before it; CreateChildren; Initialize; OnSkinApplied; set
//   the created flag. Only then does the control take notifications.
//
// Threads: the user-interface thread.
#pragma once

#include <map>

#include "zq/base/Result.h"
#include "zq/base/StringT.h"
#include "zq/control/Control.h"
#include "zq/skin/CreateParamTable.h"

namespace ZQ {

class LControlFactory {
 public:
  // A parentless control joins `window` (may be null) before its descriptor is applied.
  using CreateFunction = ControlRCPtr (*)(const RCPtr<LControlDescriptor>& descriptor,
                                          const ControlRCPtr& parent,
                                          const RCPtr<LControlRootWindow>& window);

  // S_OK for a new name; S_FALSE when the name is registered already (the first stays);
  // E_INVALIDARG for an empty name or a null function.
  ZQRESULT Register(const WideString& typeName, CreateFunction create);
  // The control built from the descriptor under the parent, or null when the descriptor is
  // null, its class is not registered, or the parent refuses the control (a sibling has its
  // name).
  ControlRCPtr CreateControl(const RCPtr<LControlDescriptor>& descriptor,
                             const ControlRCPtr& parent,
                             const RCPtr<LControlRootWindow>& window = {}) const;
  uint32_t GetCount() const { return uint32_t(m_functions.size()); }
  // Descriptors the framework creates controls from by name ("contextMenu", "toolTip"),
  // supplied by the current skin; null when the skin has none.
  void SetControlDescriptor(const WideString& name, const RCPtr<LControlDescriptor>& descriptor) {
    m_named[name] = descriptor;
  }
  RCPtr<LControlDescriptor> GetControlDescriptor(const WideString& name) const {
    const auto found = m_named.find(name);
    return found == m_named.end() ? RCPtr<LControlDescriptor>() : found->second;
  }

 private:
  std::map<WideString, CreateFunction, WideStringLess> m_functions;
  std::map<WideString, RCPtr<LControlDescriptor>, WideStringLess> m_named;
};

// The creation sequence for class T (a control class constructible from a parent and a name).
template <class T>
ControlRCPtr CreateControlOf(const RCPtr<LControlDescriptor>& descriptor,
                             const ControlRCPtr& parent,
                             const RCPtr<LControlRootWindow>& window = {}) {
  if (descriptor.IsNull()) return {};
  RCPtr<T> control(new T(parent, descriptor->GetControlName()));
  if (!parent.IsNull() && control->GetParent().Get() != parent.Get()) return {};
  if (parent.IsNull() && !window.IsNull()) control->SetRootWindow(window);
  control->LoadStringTable(descriptor);
  control->ApplyDescriptor(descriptor);
  if (!parent.IsNull()) {
    LControl::ChildControlList& siblings = parent->GetChildren();
    const std::vector<ControlRCPtr>& list = siblings.GetChildren();
    const LControl* before = nullptr;
    for (size_t i = list.size(); i-- > 0;) {
      if (list[i].Get() != control.Get()) {
        before = list[i].Get();
        break;
      }
    }
    const RCPtr<LLayoutDescriptor>& layout = control->GetLayout();
    if (before != nullptr && !layout.IsNull() && !before->GetLayout().IsNull() &&
        layout->lOrder < before->GetLayout()->lOrder) {
      siblings.Sort();
    }
  }
  control->CreateChildren(descriptor);
  control->Initialize();
  control->OnSkinApplied();
  control->SetCreated();
  return control;
}

}  // namespace ZQ
