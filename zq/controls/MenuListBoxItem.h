// MenuListBoxItem.h: ZQ::LMenuListBoxItem ("Framework.MenuItem"), the row of a popup menu. It
// is a checked row whose check box shows the item's checked state and which carries a label
// "hotKeyLabel" for the key that sends the item's command; the popup menu finds both children
// by name and drives them. The row's looks are the list row's fourteen: the ALT looks (3-5,
// 10-12) for items with a sub-menu, look 13 with an empty label for separators.
#pragma once

#include "zq/control/Look.h"
#include "zq/controls/CheckedListBox.h"
#include "zq/controls/Label.h"

namespace ZQ {

class LMenuListBoxItem : public LCheckedListBoxItem {
 public:
  LMenuListBoxItem(const ControlRCPtr& parent, const WideString& name)
      : LCheckedListBoxItem(parent, name) {}

  // The checked row's look step: the look on the row and, when mirrored, on its check box.
  bool SetRowLook(uint32_t index, bool exclusive) override {
    const bool result = LCheckedListBoxItem::SetRowLook(index, exclusive);
    ShareTextColour();
    return result;
  }
  ZQRESULT SetLook(uint32_t index, int32_t unused = 0) override {
    const ZQRESULT result = LCheckedListBoxItem::SetLook(index, unused);
    ShareTextColour();
    return result;
  }

  // The key text takes the colour of the row's text in the look the row shows (current,
  // hovered, disabled), when that look has a text part.
  void ShareTextColour() {
    const RCPtr<LLabel> label = GetHotKeyLabel();
    const RCPtr<LLook>& mine = GetLook(-1);
    if (label.IsNull() || mine.IsNull() || mine->GetTextForegroundPart().IsNull()) return;
    const RCPtr<LLook>& theirs = label->GetLook(-1);
    if (theirs.IsNull() || theirs->SetTextForegroundPart(mine->GetTextForegroundPart()) != 0) {
      return;
    }
    const RectD& b = label->GetBounds();
    label->Invalidate(RectD{0, 0, b.width, b.height}, true);
  }

  // The "hotKeyLabel" child when it is a label, else null.
  RCPtr<LLabel> GetHotKeyLabel() const {
    return RCPtr<LLabel>::Downcast(GetChild(WideString(u"hotKeyLabel")));
  }

  // The row of a disabled item stays disabled: the list row enables itself whenever it shows an
  // item (and again at each refresh of its look), which would let the item be hovered, become
  // current and show the enabled look.
  void SetItemDisabled(bool disabled) {
    mItemDisabled = disabled;
    SetEnabled(!disabled);
    SetLook(GetStateLookIndex());
  }
  bool IsItemDisabled() const { return mItemDisabled; }
  ZQRESULT SetEnabled(bool enabled) override {
    return LCheckedListBoxItem::SetEnabled(enabled && !mItemDisabled);
  }

 private:
  bool mItemDisabled = false;
};

}  // namespace ZQ
