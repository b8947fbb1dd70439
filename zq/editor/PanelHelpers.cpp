/*
 * Small steps between the panels and their controls: numbers go in by normalised position and come
 * out as whole numbers, sections open or shut with or without animation, and a menu activation is
 * resolved to its item or to null.
 */
#include "zq/editor/PanelHelpers.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "zq/controls/PopupMenu.h"
#include "zq/editor/Editor.h"
#include "zq/skin/MenuDescriptor.h"

namespace ZQ::PanelUtils {

void SetNumber(LNumericUpDown& field, double value) {
  field.SetValue(field.ValueToNormalized(value));
}

int32_t ReadWhole(const LNumericUpDown& field) {
  const double value = field.GetCurrentValue();
  if (std::isnan(value)) return 0;
  // 2.5 gives floor(3.0) = 3 and -2.5 gives ceil(-3.0) = -3.
  const double rounded = value < 0.0 ? std::ceil(value - 0.5) : std::floor(value + 0.5);
  // Held before the cast, because converting a double outside the int32_t range is undefined; 3e9
  // gives 2147483647.
  return int32_t(std::clamp(rounded, double(std::numeric_limits<int32_t>::min()),
                            double(std::numeric_limits<int32_t>::max())));
}

void ShowSection(const ControlRCPtr& control, bool show, int32_t axis) {
  if (control.IsNull()) return;
  const IEditorHost* host = GetEditorHost();
  if (host != nullptr && host->AnimationsAreInstant()) {
    control->SetVisible(show);
  } else if (show) {
    control->SetVisible(true);
    control->StartExpandAnimation(axis);
  } else {
    control->StartCollapseAnimation(axis);
  }
}

const LMenuItemDescriptor* ActivatedMenuItem(const ConstNotificationRCPtr& notification) {
  const auto* param = dynamic_cast<const LMenuActivationParam*>(notification->GetParameter().Get());
  if (param == nullptr || param->mMenu.IsNull() || param->mIndex < 0 ||
      uint32_t(param->mIndex) >= param->mMenu->GetItemCount()) {
    return nullptr;
  }
  return dynamic_cast<const LMenuItemDescriptor*>(
      param->mMenu->GetItem(uint32_t(param->mIndex)).Get());
}

}  // namespace ZQ::PanelUtils
