// ListBoxItem.h: the row control of the framework's lists, and the item record the lists keep.
//
// A row shows one item record: its text (the data object's text), its on/off state (value at
// least 0.5), an alternate-row flag and a separator flag, through fourteen looks (unselected
// and selected, each normal, hover, pressed, their ALT forms, and disabled). A row may carry an
// in-place editor, a child named "editable" (a text box, a numeric up-down or a combo box), which
// it shows while it has the focus itself and whose result it reports with "NID_ITEM_EDITED"
// (parameter: the text as a string object). A row with a combo editor whose item is a list of
// choices (LChoiceList, its text the current choice) fills the combo box when the editor is
// first shown. A list in hover-select mode takes the presses of its rows.
#pragma once

#include <memory>

#include "zq/base/RCPtrArray.h"
#include "zq/control/Control.h"
#include "zq/control/ControlHandlerMap.h"

namespace ZQ {

class LComboBox;

// The data object of a row edited with a combo box: the choices, named by the current one.
using LChoiceList = LRCPtrArray<LTaggableObject, 1, 0>;

// One item of a list. The empty record (no data object, value 0, no flag) blanks a row.
struct LListItemRecord {
  RCPtr<LTaggableObject> data;
  double value = 0.0;
  bool alternate = false;
  bool separator = false;
  bool hidden = false;
  // The item's width as its list last measured it, kept with the record so that the list
  // finds its widest item again without measuring every text; -1 before any measurement.
  int32_t width = -1;

  bool IsEmpty() const {
    return data.IsNull() && value == 0.0 && !alternate && !separator && !hidden;
  }
  bool IsSelected() const { return value >= 0.5; }
};

// A counted text item (the data object of text lists).
RCPtr<LTaggableObject> CreateStringItem(const WideString& text);
// The text of a data object; empty without one.
WideString ItemText(const LTaggableObject* data);

class LListBoxItem : public LControl {
 public:
  static constexpr uint32_t kLookUnselected = 0, kLookUnselectedHover = 1,
                            kLookUnselectedPressed = 2, kLookUnselectedAlt = 3,
                            kLookUnselectedDisabled = 6, kLookSelected = 7,
                            kLookSelectedAltHover = 11, kLookSelectedDisabled = 13;

  LListBoxItem(const ControlRCPtr& parent, const WideString& name);
  ~LListBoxItem() override;

  NHRESULT OnNotification(const NotificationDistributorRCPtr& distributor,
                          const ConstNotificationRCPtr& notification) override;
  ZQRESULT OnDistributorDetached(const NotificationDistributorRCPtr& distributor,
                                 NotificationID id) override;
  // A row's text comes only from its item: E_FAIL.
  ZQRESULT SetText(const WideString& text) override;
  void OnValueChanged() override { RefreshLook(); }
  void OnConditionsChanged(const RCPtr<LConditionsParam>& conditions) override;
  WideString GetLookIndexName(uint32_t index) const override;
  ZQRESULT OnChildKey(const RCPtr<LKeyParam>& key) override;
  ZQRESULT OnTabKey(const RCPtr<LKeyParam>& key) override;
  ZQRESULT ApplyCreateParams() override;
  ZQRESULT OnSkinApplied() override;
  WideString GetToolTipText() const override;
  ZQRESULT CaptureMouse(int32_t button, int32_t x, int32_t y) override;

  // Copies the record into the row; relayout asks for a relayout when the text changed. 0.
  virtual ZQRESULT SetItem(const LListItemRecord& record, bool relayout);
  // 0 to 13 for the row's state (separator, disabled, pressed, hover, normal; on; ALT).
  virtual uint32_t GetStateLookIndex() const;
  // The editor's completion: "NID_ITEM_EDITED" with the edited text. 1.
  virtual NHRESULT CommitEdit(const NotificationDistributorRCPtr& distributor,
                              const ConstNotificationRCPtr& notification);
  // Puts a text into the editor without its completion reaching the row; E_FAIL without an
  // editor of a known kind.
  virtual ZQRESULT SetEditorText(const WideString& text);
  // The text the editor would report now (a text box's text, a numeric editor's value
  // without decimals); empty without an editor of a known kind.
  WideString GetEditorResultText() const;
  // Whether the editor shows a text that differs from the one the row put into it (typed,
  // not yet reported).
  bool HasPendingEdit() const;
  // Reports a pending edit as the editor's completion would ("NID_ITEM_EDITED").
  void CommitPendingEdit();

  // Enabled when it shows an item that is no separator; the state look; invalidated. 0.
  ZQRESULT RefreshLook();
  WideString GetItemText() const;
  ZQRESULT SetSeparator(bool separator);
  int32_t GetSeparatorHeight();
  // The row's width with an empty label and its height with a tall text; 14 and E_FAIL for
  // a height not above 0. The label comes back in every case.
  static ZQRESULT GetRowMetrics(LListBoxItem& row, int32_t& width, int32_t& height);

  void SetHoverSelect(bool hoverSelect) { mHoverSelect = hoverSelect; }
  bool GetHoverSelect() const { return mHoverSelect; }
  const LListItemRecord& GetRecord() const { return mRecord; }
  const ControlRCPtr& GetEditor() const { return mEditor; }
  bool HasEditor() const { return !mEditor.IsNull(); }
  bool HasComboEditor() const;
  // The choices wait for the combo editor's first showing.
  bool AreChoicesPending() const { return mChoicesPending; }
  // The list handed this row's press to another row: the row does not take the capture
  // that the press would give it.
  void SetPressHandedOver() { mPressHandedOver = true; }
  // The list's rows show the list's tooltip where they have none of their own.
  void SetUseParentToolTip(bool use) { mUseParentToolTip = use; }

 protected:
  bool EditorShowing() const;
  void EndEdit();

  std::unique_ptr<LControlHandlerMap<LListBoxItem>> mRowHandlers;
  bool mHoverSelect = false;
  bool mPressHandedOver = false;
  bool mChoicesPending = false;
  ControlRCPtr mEditor;
  // The editor's result text when the row last put its item's text into it or reported it.
  WideString mEditorBaseline;
  LListItemRecord mRecord;
};

}  // namespace ZQ
