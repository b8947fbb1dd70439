// SampleRateModel.h: the sample-rate choice of the control panel: a list of the rates the
// driver reports (a combo box in the shipped skins) and, where a skin has them, buttons for
// the eight standard rates acting as one radio group.
//
// The driver standard properties feed it: SetRates with each reported list (the index of the
// current or required rate, and whether the user may choose), SetSampleRate with each
// reported rate, SetFollowDeviceRate with each clock-source change (an external clock: the
// list's text shows the rate the device runs at). The user's choice leaves it through
// `onRateChosen`; the display changes only when the device reports back.
//
// A standard rate reported without its button, in a skin that has rate buttons, is reported
// through `onUnsupportedRate`, once per rate list (the same list reported again says
// nothing).
//
// Threads: the user-interface thread.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "panel/views/Selector.h"

namespace ZQ {

// The standard-rate buttons: index i is kStandardRates[i].
class IRateButtons {
 public:
  virtual ~IRateButtons() = default;
  virtual bool Exists(uint32_t index) const = 0;
  virtual void SetEnabled(uint32_t index, bool enabled) = 0;
  // Switched on (the others of the group off); `focus` moves the keyboard focus to it.
  virtual void SetChecked(uint32_t index, bool focus) = 0;
  virtual bool PanelHasFocus() const = 0;

  std::function<void(uint32_t index)> onClicked;
};

class SampleRateModel {
 public:
  static constexpr std::array<double, 8> kStandardRates = {8000.0,  22050.0, 44100.0,  48000.0,
                                                           88200.0, 96000.0, 176400.0, 192000.0};

  // Either may be null; takes their user callbacks.
  SampleRateModel(ISelector* list, IRateButtons* buttons);
  SampleRateModel(const SampleRateModel&) = delete;
  SampleRateModel& operator=(const SampleRateModel&) = delete;

  // E_NOTIMPL without list and buttons (the rate is kept all the same); otherwise 0.
  int32_t SetSampleRate(double rate);
  double GetSampleRate() const { return m_rate; }
  // E_INVALIDARG for an empty list or an index outside it; E_NOTIMPL without list and
  // buttons; 0 when the list or the index changed, 1 when nothing did.
  int32_t SetRates(const std::vector<double>& rates, uint32_t index, bool selectable);
  void SetFollowDeviceRate(bool follow);
  bool IsFollowingDeviceRate() const { return m_follow; }
  bool HasRateButtons() const;
  const std::vector<double>& GetRates() const { return m_rates; }
  uint32_t GetSelectedIndex() const { return m_selected; }

  // The user's actions.
  void ChooseListItem(int32_t index);
  void ClickButton(uint32_t index);

  std::function<void(double rate)> onRateChosen;
  std::function<void(double rate)> onUnsupportedRate;

 private:
  void UpdateRateButtons(bool locked, bool listChanged);

  ISelector* m_list;
  IRateButtons* m_buttons;
  std::vector<double> m_rates;
  uint32_t m_selected = 0;
  double m_rate = 0.0;
  bool m_follow = true;
};

}  // namespace ZQ
