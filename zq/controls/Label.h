// Label.h: ZQ::LLabel, the static text (or picture) control. It shows its label text through
// its looks, never takes the keyboard focus, and switches its text with its look: selecting
// look n applies the string-table entries "LABEL.LOOK.<n>".
#pragma once

#include "zq/control/Control.h"

namespace ZQ {

class LLabel : public LControl {
 public:
  LLabel(const ControlRCPtr& parent, const WideString& name) : LControl(parent, name) {}

  // Shows look `index` alone, then applies the texts of the entries whose id is
  // "LABEL.LOOK." followed by a number equal to the index (in ascending id order, so the last
  // such id wins). E_INVALIDARG for an index at or past the look count (text unchanged).
  ZQRESULT SetLook(uint32_t index, int32_t unused = 0) override;
  // A label is never focusable, whatever its descriptor says.
  ZQRESULT OnSkinApplied() override;
  // The label text when it is clipped in the current look, else the tooltip text.
  WideString GetToolTipText() const override;
};

}  // namespace ZQ
