// Widgets.h: the device panels' widgets behind the logic's small interfaces, one adapter per
// kind of widget:
//   ComboSelector  a combo box as the ISelector of the buffer sizes, the sample rates and the
//                  clock sources
//   SliderPositions  a slider as the IPositionSlider of the equal-steps buffer sizes
//   RateButtons    the eight standard-rate buttons as IRateButtons
// An adapter changes its widget without reporting (the widget's own notifications of such a
// change are swallowed); the owning panel subscribes to the widget's notifications and hands
// them to the adapter, which reports the user's choices.
//
// Threads: the user-interface thread.
#pragma once

#include <array>

#include "panel/views/BufferSizeModel.h"
#include "panel/views/SampleRateModel.h"
#include "panel/views/Selector.h"
#include "zq/controls/Button.h"
#include "zq/controls/ComboBox.h"
#include "zq/controls/Slider.h"

namespace ZQ {

class ComboSelector final : public ISelector {
 public:
  explicit ComboSelector(const RCPtr<LComboBox>& combo) : m_combo(combo) {}
  // New rows leave nothing chosen and the face empty.
  void SetItems(const std::vector<WideString>& texts) override;
  uint32_t GetItemCount() const override { return m_combo->GetItemCount(); }
  // The face shows the row's text; -1 (or past the rows) empties it.
  void Select(int32_t index) override;
  int32_t GetSelected() const override { return m_combo->GetSelectedIndex(); }
  // The face shows the text; the row with that text, if any, becomes the selected one.
  void SetText(const WideString& text) override;
  void SetEnabled(bool enabled) override { m_combo->SetEnabled(enabled); }
  void SetVisible(bool visible) override { m_combo->SetVisible(visible); }
  // The combo box's NID_SELECTION_CHANGE.
  void OnSelectionChange();
  const RCPtr<LComboBox>& GetCombo() const { return m_combo; }

 private:
  RCPtr<LComboBox> m_combo;
  bool m_updating = false;
};

class SliderPositions final : public IPositionSlider {
 public:
  explicit SliderPositions(const RCPtr<LSlider>& slider);
  void SetPositionCount(uint32_t count) override;
  void SetPosition(uint32_t position) override;
  // The slider's NID_VALUE_CHANGE (its value in positions) and NID_VALUE_CHANGE_CAPTURE.
  void OnValueChange(double value);
  void OnCapture(bool captured);
  const RCPtr<LSlider>& GetSlider() const { return m_slider; }

 private:
  RCPtr<LSlider> m_slider;
  uint32_t m_count = 1;
  uint32_t m_position = 0;
  bool m_updating = false;
  bool m_captured = false;
};

class RateButtons final : public IRateButtons {
 public:
  // Button i is the standard rate i's, null where the skin has none.
  explicit RateButtons(std::array<RCPtr<LButton>, 8> buttons, LControl* panel)
      : m_buttons(std::move(buttons)), m_panel(panel) {}
  bool Exists(uint32_t index) const override { return index < 8 && !m_buttons[index].IsNull(); }
  void SetEnabled(uint32_t index, bool enabled) override;
  void SetChecked(uint32_t index, bool focus) override;
  bool PanelHasFocus() const override { return m_panel->HasOrContainsFocus(); }
  // The index of the button that is `control`, or -1.
  int32_t IndexOf(const LRefCountedObject* control) const;

 private:
  std::array<RCPtr<LButton>, 8> m_buttons;
  LControl* m_panel;
};

}  // namespace ZQ
