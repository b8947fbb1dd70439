/*
 * Keeps the reported rates, the selected index and the shown rate, and mirrors them onto a list
 * selector and a group of rate buttons. Device reports arrive through SetRates, SetSampleRate and
 * SetFollowDeviceRate; a user's pick goes out through onRateChosen and leaves the stored state
 * alone. The follow flag decides whether the list's text is the reported rate or the selected
 * entry.
 */
#include "panel/views/SampleRateModel.h"

#include "zq/base/Result.h"

namespace ZQ {

SampleRateModel::SampleRateModel(ISelector* list, IRateButtons* buttons)
    : m_list(list), m_buttons(buttons) {
  if (m_list != nullptr) m_list->onChosen = [this](int32_t index) { ChooseListItem(index); };
  if (m_buttons != nullptr) m_buttons->onClicked = [this](uint32_t index) { ClickButton(index); };
}

bool SampleRateModel::HasRateButtons() const {
  if (m_buttons == nullptr) return false;
  for (uint32_t i = 0; i < kStandardRates.size(); ++i) {
    if (m_buttons->Exists(i)) return true;
  }
  return false;
}

int32_t SampleRateModel::SetSampleRate(double rate) {
  m_rate = rate;
  if (m_list == nullptr && !HasRateButtons()) return E_NOTIMPL;
  if (m_follow && !m_rates.empty() && m_list != nullptr) m_list->SetText(NumberText(rate));
  return 0;
}

int32_t SampleRateModel::SetRates(const std::vector<double>& rates, uint32_t index,
                                  bool selectable) {
  if (rates.empty() || index >= rates.size()) return E_INVALIDARG;
  if (m_list == nullptr && !HasRateButtons()) return E_NOTIMPL;
  // Compared before the assignment, since afterwards both lists are equal. A changed list also
  // counts as a changed index, because SetItems clears the selection and it has to be made again.
  const bool listChanged = rates != m_rates;
  m_rates = rates;
  const bool indexChanged = index != m_selected || listChanged;
  m_selected = index;
  // While following, a rate already held stays on show; the selected entry fills in only while the
  // rate is still 0.
  if (!m_follow || m_rate == 0.0) m_rate = m_rates[index];
  if (m_list != nullptr) {
    if (listChanged) {
      std::vector<WideString> texts;
      texts.reserve(m_rates.size());
      for (double rate : m_rates) texts.push_back(NumberText(rate));
      m_list->SetItems(texts);
    }
    if (indexChanged) {
      m_list->Select(int32_t(index));
      m_list->SetText(NumberText(m_rate));
    }
    m_list->SetEnabled(selectable && m_rates.size() >= 2);
  }
  if (HasRateButtons()) UpdateRateButtons(!selectable, listChanged);
  return listChanged || indexChanged ? 0 : 1;
}

void SampleRateModel::UpdateRateButtons(bool locked, bool listChanged) {
  for (uint32_t b = 0; b < kStandardRates.size(); ++b) {
    if (m_buttons->Exists(b)) m_buttons->SetEnabled(b, false);
  }
  for (uint32_t i = 0; i < m_rates.size(); ++i) {
    for (uint32_t b = 0; b < kStandardRates.size(); ++b) {
      // A rate outside the table, such as 32000, matches no button and is passed over without a
      // report.
      if (m_rates[i] != kStandardRates[b]) continue;
      if (m_buttons->Exists(b)) {
        // With rates 44100, 48000 and 96000, index 1 and a lock, only the 48000 button is enabled.
        m_buttons->SetEnabled(b, !locked || i == m_selected);
        if (i == m_selected) m_buttons->SetChecked(b, m_buttons->PanelHasFocus());
      } else if (listChanged && onUnsupportedRate) {
        onUnsupportedRate(m_rates[i]);
      }
    }
  }
}

void SampleRateModel::SetFollowDeviceRate(bool follow) {
  // Where rate buttons exist the flag stays off even for an external clock, and the list's text
  // returns to the selected entry.
  if (follow && !HasRateButtons()) {
    m_follow = true;
    return;
  }
  m_follow = false;
  if (m_selected < m_rates.size()) {
    m_rate = m_rates[m_selected];
    if (m_list != nullptr) m_list->SetText(NumberText(m_rate));
  }
}

void SampleRateModel::ChooseListItem(int32_t index) {
  if (index < 0 || uint32_t(index) >= m_rates.size()) return;
  if (onRateChosen) onRateChosen(m_rates[uint32_t(index)]);
}

void SampleRateModel::ClickButton(uint32_t index) {
  if (index >= kStandardRates.size()) return;
  if (onRateChosen) onRateChosen(kStandardRates[index]);
}

}  // namespace ZQ
