// ComboBox.h: the drop-down list control. A closed face shows the chosen row's text; the child
// "listBox" (a list box in hover-select mode) drops down below or above it; in the editable
// form a child "textBox" takes typed text, which is matched against the rows (and may be added
// as a new row). The combo box keeps the selected row's index and reports a change of it with
// "NID_SELECTION_CHANGE" (no parameter; read GetSelectedIndex); it forwards the text box's
// text-change and validation notifications as its own and sends "NID_DROPDOWN_OPENING" before
// the list opens, when an owner may still fill the rows.
//
// Owners fill it with SetItemStrings (or AddItem, InsertItem, SetItems) and choose with
// SetSelectedIndex or SetText; the user chooses with a press on the face and a click on a row,
// a press dragged onto a row and released there, or the keys (Down or Enter open, the list's
// arrows move, Enter chooses, Escape closes).
#pragma once

#include <memory>
#include <vector>

#include "zq/controls/DropDownControl.h"
#include "zq/controls/ListBox.h"
#include "zq/controls/TextBox.h"

namespace ZQ {

class LComboBox : public LDropDownControl {
 public:
  static constexpr uint32_t kLookClosed = 0, kLookClosedFocused = 1, kLookClosedHover = 2,
                            kLookClosedHoverFocused = 3, kLookOpenFocused = 4,
                            kLookOpenHoverFocused = 5, kLookDisabled = 6;

  LComboBox(const ControlRCPtr& parent, const WideString& name);
  ~LComboBox() override;

  NHRESULT OnNotification(const NotificationDistributorRCPtr& distributor,
                          const ConstNotificationRCPtr& notification) override;
  ZQRESULT OnDistributorDetached(const NotificationDistributorRCPtr& distributor,
                                 NotificationID id) override;
  // Shows the text and selects the row that has it (in the editable form the typed text is
  // matched and, with add-typed-text on, added). 1 when the face already showed the text.
  ZQRESULT SetText(const WideString& text) override;
  void OnConditionsChanged(const RCPtr<LConditionsParam>& conditions) override;
  WideString GetLookIndexName(uint32_t index) const override;
  ZQRESULT OnKey(const RCPtr<LKeyParam>& key) override;
  // Escape from the list or the text box closes the list; no child key goes further up.
  ZQRESULT OnChildKey(const RCPtr<LKeyParam>& key) override;
  // E_FAIL without a "listBox" child that is a list box.
  ZQRESULT Initialize() override;
  // Reads "INITIAL_SELECTED_INDEX" (0 when absent).
  ZQRESULT ApplyCreateParams() override;
  ZQRESULT OnSkinApplied() override;
  // The face text when it is clipped, else the tooltip text.
  WideString GetToolTipText() const override;

  bool CanDropDown() override;
  ZQRESULT ShowDropDown(bool show) override { return OpenDropDown(show); }
  ControlRCPtr GetDropDownControl() override { return ControlRCPtr(GetListBox().Get()); }
  int32_t GetDropDownHeight(float room) override;

  // ---- rows ----
  // The list's result; a selection past the new end is cleared; an open list is resized.
  virtual int32_t SetItemCount(int32_t count);
  virtual ZQRESULT SetItemStrings(const std::vector<WideString>& texts);
  // Replaces the rows (none for an empty array; E_FAIL without list) and selects the
  // row whose text is the text form of `owner` (a list of choices names its current choice);
  // without owner, or when no row has that text, nothing is selected. 0.
  virtual ZQRESULT SetItems(const std::vector<RCPtr<LTaggableObject>>& items,
                            const LTaggableObject* owner = nullptr);
  // The new row's index; E_INVALIDARG when no item could be made, E_FAIL without list.
  int32_t AddItem(const WideString& text);
  // The index the item stands at (the selection keeps to its row); E_INVALIDARG for an
  // empty item, E_FAIL without list, or the list's negative result.
  int32_t InsertItem(int32_t index, const RCPtr<LTaggableObject>& item);
  // InsertItem at the end of the rows (as InsertItem answers: E_FAIL without list).
  int32_t AppendItem(const RCPtr<LTaggableObject>& item) { return InsertItem(int32_t(GetItemCount()), item); }
  RCPtr<LTaggableObject> GetItemAt(int32_t index);
  uint32_t GetItemCount() const;

  // ---- selection ----
  // Selects the row (negative: none, the face text stays) and shows its text; sends
  // "NID_SELECTION_CHANGE" when another row is selected. The new selected index (-1: none).
  virtual int32_t SetSelectedIndex(int32_t index);
  int32_t GetSelectedIndex() const { return mSelectedIndex; }
  virtual ZQRESULT UpdateLook();

  // ---- parts and options ----
  RCPtr<LListBox> GetListBox() const;
  RCPtr<LTextBox> GetTextBox() const;
  bool IsEditable() const { return !GetTextBox().IsNull(); }
  // E_FAIL when not editable, else the text box's result.
  ZQRESULT SetReadOnly(bool readOnly);
  // Typed or set text that matches no row becomes a new row.
  void SetAddTypedText(bool add) { mAddTypedText = add; }
  bool GetAddTypedText() const { return mAddTypedText; }
  int32_t GetInitialSelectedIndex() const { return mInitialSelectedIndex; }
  // Opens (placed, sized, the face text's row selected, focused) or closes the list. E_FAIL
  // without list.
  ZQRESULT OpenDropDown(bool show);

 protected:
  // Selects the row whose text matches (case as set), adding the text as a row when none does
  // and add-typed-text is on.
  void MatchTypedText(const WideString& text);

  NHRESULT OnListVisibilityChanged(const NotificationDistributorRCPtr& distributor,
                                   const ConstNotificationRCPtr& notification);
  NHRESULT OnItemActivated(const NotificationDistributorRCPtr& distributor,
                           const ConstNotificationRCPtr& notification);
  NHRESULT OnTextBoxValidating(const NotificationDistributorRCPtr& distributor,
                               const ConstNotificationRCPtr& notification);
  NHRESULT OnTextBoxValidated(const NotificationDistributorRCPtr& distributor,
                              const ConstNotificationRCPtr& notification);
  NHRESULT OnTextBoxTextChange(const NotificationDistributorRCPtr& distributor,
                               const ConstNotificationRCPtr& notification);
  NHRESULT OnTextBoxFocusChanged(const NotificationDistributorRCPtr& distributor,
                                 const ConstNotificationRCPtr& notification);

  std::unique_ptr<LControlHandlerMap<LComboBox>> mComboHandlers;
  RCPtr<LListBox> mListBox;
  int32_t mSelectedIndex = -1;
  int32_t mInitialSelectedIndex = 0;
  // The last left press on the face, in the combo box's own coordinates.
  PointD mFacePressPoint;
  bool mAddTypedText = false;
  bool mCaseSensitive = false;
  // Set while "NID_DROPDOWN_OPENING" is out: a row count changed by its handler needs no
  // second opening (the one under way sizes the list afterwards).
  bool mOpening = false;
};

}  // namespace ZQ
