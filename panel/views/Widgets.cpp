/*
 * Carries the logic's settings to the widgets and the user's actions back through the onChosen and
 * onMoved callbacks. While ComboSelector rewrites its rows, selection or text, or SliderPositions
 * moves its slider, m_updating is set, so a notification arriving within those calls is dropped.
 * Slider changes are recorded as they come, and the end of the capture reports the last one as
 * final. RateButtons only checks, enables and looks up its buttons.
 */
#include "panel/views/Widgets.h"

#include <algorithm>
#include <cmath>

namespace ZQ {

// ---- ComboSelector ---------------------------------------------------------------------

void ComboSelector::SetItems(const std::vector<WideString>& texts) {
  m_updating = true;
  if (texts.empty()) {
    m_combo->SetItemCount(0);
  } else {
    m_combo->SetItemStrings(texts);
  }
  m_combo->SetSelectedIndex(-1);
  m_combo->SetText(WideString());
  m_updating = false;
}

void ComboSelector::Select(int32_t index) {
  m_updating = true;
  // The sign is tested before the cast; with 3 rows, both -1 and 3 clear the box.
  if (index < 0 || uint32_t(index) >= m_combo->GetItemCount()) {
    m_combo->SetSelectedIndex(-1);
    m_combo->SetText(WideString());
  } else {
    m_combo->SetSelectedIndex(index);
  }
  m_updating = false;
}

void ComboSelector::SetText(const WideString& text) {
  m_updating = true;
  m_combo->SetText(text);
  m_updating = false;
}

void ComboSelector::OnSelectionChange() {
  if (m_updating) return;
  const int32_t index = m_combo->GetSelectedIndex();
  // An index of -1 means no row is selected and is not reported.
  if (index >= 0 && onChosen) onChosen(index);
}

// ---- SliderPositions -------------------------------------------------------------------

SliderPositions::SliderPositions(const RCPtr<LSlider>& slider) : m_slider(slider) {
  // A gesture ends in one report, made here at the release; the slider itself neither applies
  // a value kept during the drag nor repeats its value then.
  m_slider->SetApplyPendingOnRelease(false);
  m_slider->SetNotifyValueOnRelease(false);
  m_slider->SetSquareLaw(true);
}

void SliderPositions::SetPositionCount(uint32_t count) {
  // At least 1, so that m_count - 1 cannot wrap and the page step never divides by zero. A count
  // of 8 gives the range 0 to 7 and a page step of 0.125.
  m_count = std::max<uint32_t>(count, 1);
  m_slider->SetPageStep(1.0 / m_count);
  m_slider->SetValueRange(0.0, double(m_count - 1), 0);
}

void SliderPositions::SetPosition(uint32_t position) {
  m_position = position;
  m_updating = true;
  m_slider->SetValue(std::clamp(m_slider->ValueToNormalized(double(position)), 0.0, 1.0));
  m_updating = false;
}

void SliderPositions::OnValueChange(double value) {
  if (m_updating) return;
  // Clamped before the cast to unsigned: with 8 positions, 3.4 gives 3 and 7.6 gives 7.
  const double rounded = std::round(std::clamp(value, 0.0, double(m_count - 1)));
  m_position = uint32_t(rounded);
  // A change outside a capture is final at once; during one it is provisional until OnCapture
  // reports the end.
  if (onMoved) onMoved(m_position, !m_captured);
}

void SliderPositions::OnCapture(bool captured) {
  // Only the step from captured to released counts, so a repeated release reports nothing.
  const bool ended = m_captured && !captured;
  m_captured = captured;
  if (ended && onMoved) onMoved(m_position, true);
}

// ---- RateButtons -----------------------------------------------------------------------

void RateButtons::SetEnabled(uint32_t index, bool enabled) {
  if (Exists(index)) m_buttons[index]->SetEnabled(enabled);
}

void RateButtons::SetChecked(uint32_t index, bool focus) {
  if (!Exists(index)) return;
  m_buttons[index]->SetChecked(true);
  if (focus) m_buttons[index]->SetFocus(1);
}

int32_t RateButtons::IndexOf(const LRefCountedObject* control) const {
  for (uint32_t i = 0; i < m_buttons.size(); ++i) {
    // Absent buttons are skipped first, so a null control yields -1 instead of matching one.
    if (!m_buttons[i].IsNull() && static_cast<const LRefCountedObject*>(m_buttons[i].Get()) == control) {
      return int32_t(i);
    }
  }
  return -1;
}

}  // namespace ZQ
