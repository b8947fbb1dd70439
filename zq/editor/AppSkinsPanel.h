// AppSkinsPanel.h: LAppSkinsPanel, the application editor's list of the application skins
// (name, suffixes as ".a.b", the skin in use flagged) with its buttons: add a copy of the
// selected skin under a new name, rename it, remove it, and show it in the running program.
// It edits the descriptor it is given in place and reports each change with NID_VALUE_CHANGE;
// a selection by the developer is passed on as NID_SELECTION_CHANGE. The editor's own skin
// "Framework.Skinning" is never renamed, removed or shown.
//
// Threads: the user-interface thread.
#pragma once

#include <memory>

#include "zq/control/ControlHandlerMap.h"
#include "zq/controls/Button.h"
#include "zq/controls/HandlerDispatch.h"
#include "zq/controls/MultiColumnListBox.h"
#include "zq/controls/Panel.h"
#include "zq/skin/ApplicationDescriptor.h"

namespace ZQ {

class LAppSkinsPanel final : public LPanel {
 public:
  static constexpr char16_t kClassName[] = u"Framework.DiaplogAppSkinEditor.SkinsPanel";

  LAppSkinsPanel(const ControlRCPtr& parent, const WideString& name) : LPanel(parent, name) {}
  ~LAppSkinsPanel() override;

  ZQRESULT Initialize() override;
  NHRESULT OnNotification(const NotificationDistributorRCPtr& distributor,
                          const ConstNotificationRCPtr& notification) override;
  ZQRESULT OnDistributorDetached(const NotificationDistributorRCPtr& distributor,
                                 NotificationID id) override;

  // Shows the descriptor's skins, the skin in use selected.
  void SetApplicationDescriptor(const RCPtr<LApplicationDescriptor>& descriptor);
  int32_t GetSelectedIndex() const;
  RCPtr<LAppSkin> GetSelectedSkin() const;
  // The selected skin's name; an empty name without a selection.
  const AppSkinName& GetSelectedSkinName() const;
  // Removes skin `index` (E_FAIL outside the skins or for the last one); the skin in use keeps
  // being the one in use (its index and the stored "CurrentSkinIndex" follow). S_OK.
  ZQRESULT RemoveSkin(int32_t index);

  const RCPtr<LMultiColumnListBox>& GetList() const { return m_list; }

 private:
  NHRESULT OnButtonClick(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr&);
  NHRESULT OnSelectionChange(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr&);
  void Load();
  void Remove();
  void AddOrEdit(bool add);
  static int32_t SkinInUse();

  std::unique_ptr<LControlHandlerMap<LAppSkinsPanel>> m_handlers;
  bool m_updating = false;
  RCPtr<LMultiColumnListBox> m_list;
  RCPtr<LButton> m_add, m_edit, m_remove, m_load;
  RCPtr<LApplicationDescriptor> m_descriptor;
};

}  // namespace ZQ
