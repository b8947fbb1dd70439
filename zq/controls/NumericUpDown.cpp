// NumericUpDown.cpp: the number field's value, text, stepping and validation of typed text.
#include "zq/controls/NumericUpDown.h"

#include <algorithm>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <string>

#include "zq/base/TextRuntime.h"
#include "zq/notification/Notification.h"
#include "zq/notification/NotificationNames.h"
#include "zq/skin/CreateParamTable.h"
#include "zq/system/KeyCode.h"
#include "zq/system/KeyParam.h"

namespace ZQ {

namespace {

constexpr uint32_t kVkUp = 0x26, kVkDown = 0x28;
constexpr uint32_t kModifierBits =
    KeyCode::kCtrlBit | KeyCode::kShiftBit | KeyCode::kAltBit | KeyCode::kCmdBit;

// The locale is created once, on first use, and kept for the life of the process.
locale_t CLocale() {
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", locale_t(0));
  return locale;
}

}  // namespace

// Copies the characters that can belong to a number into an ASCII string and converts its longest
// valid prefix. "12.5 kg" gives 12.5, "1,5" gives 1 and "abc" gives 0.
double LNumericUpDown::ParseLeadingNumber(const WideString& text) {
  const std::u16string_view view = text.GetView();
  size_t i = 0;
  while (i < view.size() && (view[i] == u' ' || view[i] == u'\t' || view[i] == u'\n' ||
                             view[i] == u'\r' || view[i] == u'\v' || view[i] == u'\f')) {
    ++i;
  }
  std::string ascii;
  if (i < view.size() && (view[i] == u'+' || view[i] == u'-')) {
    // Only a minus is copied: from_chars accepts no leading plus, so "+5" has to reach it as "5".
    if (view[i] == u'-') ascii.push_back('-');
    ++i;
  }
  // The test against 0x80 comes before the narrowing to char, so a wide character cannot turn into
  // a digit by losing its upper bits.
  for (; i < view.size() && view[i] < 0x80; ++i) {
    const char c = char(view[i]);
    // A further sign counts only directly after the exponent letter: "1e-2" is read whole, while
    // "1-2" stops after the 1.
    const bool part = (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' ||
                      ((c == '+' || c == '-') && !ascii.empty() &&
                       (ascii.back() == 'e' || ascii.back() == 'E'));
    if (!part) break;
    ascii.push_back(c);
  }
  double value = 0.0;
  const char* first = ascii.data();
  const auto [end, error] = std::from_chars(first, first + ascii.size(), value);
  if (error != std::errc()) {
    // Out of range: too large reads as the sign's infinity, too small (below the least
    // denormal, which from_chars still gives) as 0. from_chars leaves no value to tell the
    // two apart, so the same text is read again by strtod in the C locale (the text holds a
    // '.' whatever the process's locale): it gives an infinity or a zero. No number: 0.
    if (error == std::errc::result_out_of_range && end != first) {
      const double read = strtod_l(ascii.c_str(), nullptr, CLocale());
      return std::isinf(read) ? read : 0.0;
    }
    return 0.0;
  }
  return value;
}

WideString LNumericUpDown::FormatFixed(double value, int32_t places) {
  places = std::clamp(places, 0, kMaxDecimalPlaces);
  // Room for the sign, the 309 digits before the point of the largest double, the point and
  // the decimals: every value is shown whole.
  std::string ascii(size_t(places) + 320, '\0');
  const auto [end, error] = std::to_chars(ascii.data(), ascii.data() + ascii.size(), value,
                                          std::chars_format::fixed, places);
  if (error != std::errc()) return WideString();
  // to_chars writes no terminator and reports where it stopped, so the buffer is cut there; 2.5
  // with two places leaves "2.50".
  ascii.resize(size_t(end - ascii.data()));
  return WideString(std::u16string(ascii.begin(), ascii.end()).c_str());
}

WideString LNumericUpDown::FormatValue() const {
  return FormatFixed(GetCurrentValue(), m_decimalPlaces);
}

ZQRESULT LNumericUpDown::UpdateText() {
  // The result 1 stands for "no text box to write to".
  if (!IsCreated() || m_textBox.IsNull()) return 1;
  return m_textBox->SetText(FormatValue());
}

// The character set depends on the decimal places and the lower bound, so it has to be rebuilt
// whenever either changes. It holds no exponent letter, although ParseLeadingNumber reads one.
void LNumericUpDown::UpdateCharacterFilter() {
  std::u16string allowed = u"0123456789";
  if (m_decimalPlaces > 0) allowed += u'.';
  if (mValueMin < 0.0) allowed += u'-';
  if (IsCreated() && !m_textBox.IsNull()) {
    m_textBox->SetCharacterFilter(WideString(allowed.c_str()), true);
  }
}

void LNumericUpDown::SetDecimalPlaces(int32_t places) {
  if (places < 0 || places > kMaxDecimalPlaces) return;
  // The new count must be stored first, as both the filter and the shown text are built from it.
  m_decimalPlaces = places;
  UpdateCharacterFilter();
  UpdateText();
}

ZQRESULT LNumericUpDown::SetText(const WideString& text) {
  SetValue(ValueToNormalized(ParseLeadingNumber(text)));
  return 0;
}

// Showing a value can change it. With one decimal place 1.26 is shown as "1.3"; validating that
// text parses 1.3, finds it differs from the current value and sets it, which leads back here with
// the rounded number.
void LNumericUpDown::OnValueChanged() {
  // The box is tested again because a result of 1 might also come from the box's own SetText; only
  // a missing box ends the update.
  if (UpdateText() == 1 && (!IsCreated() || m_textBox.IsNull())) return;
  // The shown text is validated at once, so the value ends as the number shown.
  m_textBox->CanLoseFocus();
}

ZQRESULT LNumericUpDown::SetValueRange(double minimum, double maximum, int32_t scale) {
  // The checks all come before the first assignment, so a refused range leaves the old one whole.
  // A NaN bound passes this comparison and is caught by the finiteness test.
  if (maximum < minimum) return E_FAIL;
  // A bound that is no number, or a range too wide for a double, has no position to map to.
  if (!std::isfinite(minimum) || !std::isfinite(maximum) || !std::isfinite(maximum - minimum)) {
    return E_INVALIDARG;
  }
  if (scale != 0 && scale != 1) return E_INVALIDARG;
  if (scale == 1 && !(minimum > 0.0 && maximum > 0.0)) return E_INVALIDARG;
  mValueMin = minimum;
  mValueMax = maximum;
  mValueScale = scale;
  UpdateCharacterFilter();
  // The normalized position is untouched, so the number it stands for may now be another one and
  // has to be shown again.
  UpdateText();
  return 0;
}

ZQRESULT LNumericUpDown::OnChildKey(const RCPtr<LKeyParam>& key) {
  if (!key.IsNull()) {
    const uint32_t code = key->code;
    const uint32_t vk = (code >> 16) & 0xFF;
    const bool plainPress = (code & KeyCode::kNoKey) == 0 && (code & KeyCode::kKeyDownBit) != 0 &&
                            (code & kModifierBits) == 0;
    if (plainPress && (vk == kVkUp || vk == kVkDown)) {
      const RCPtr<LButton> button = vk == kVkUp ? m_upButton : m_downButton;
      if (!button.IsNull()) {
        // The key goes through the button as a simulated click instead of calling Step, so key and
        // mouse share the button's path.
        button->OnNotification(NotificationDistributorRCPtr(),
                               LNotification::Create(NID_SIMULATE_CLICK));
      }
      // The key counts as taken even when the skin has no such button, so it does not travel on to
      // the parent.
      return 0;
    }
  }
  return LPanel::OnChildKey(key);
}

ZQRESULT LNumericUpDown::Initialize() {
  const ZQRESULT result = LPanel::Initialize();
  m_textBox = RCPtr<LTextBox>::Downcast(GetChild(WideString(u"textBox")));
  m_upButton = RCPtr<LButton>::Downcast(GetChild(WideString(u"buttonUp")));
  m_downButton = RCPtr<LButton>::Downcast(GetChild(WideString(u"buttonDown")));
  // A press steps once at once and then again while the button is held; the repeat delay and
  // interval stay the button's.
  for (const RCPtr<LButton>& button : {m_upButton, m_downButton}) {
    if (button.IsNull()) continue;
    button->SetAutoRepeat(true);
    button->SetRepeating(false);
  }
  UpdateCharacterFilter();
  if (!m_textBox.IsNull()) {
    const NotificationDistributorRCPtr box(m_textBox.Get());
    RegisterForNotification(box, NID_TEXTBOX_VALIDATING);
    RegisterForNotification(box, NID_TEXTBOX_VALIDATED);
  }
  for (const RCPtr<LButton>& button : {m_upButton, m_downButton}) {
    if (!button.IsNull()) {
      // This notification is what makes the field step; OnNotification tells the direction from
      // the button that sent it.
      RegisterForNotification(NotificationDistributorRCPtr(button.Get()), NID_BUTTON_AUTOREPEAT);
    }
  }
  return result;
}

ZQRESULT LNumericUpDown::ApplyCreateParams() {
  const ZQRESULT result = LControl::ApplyCreateParams();
  const RCPtr<LControlDescriptor>& d = GetControlDescriptor();
  if (d.IsNull() || d->GetCreateParams().IsNull()) return result;
  return ApplyNumericParams(*d->GetCreateParams());
}

// Results of SetValueRange are dropped, so a refused range keeps the earlier one and the remaining
// parameters are still read.
ZQRESULT LNumericUpDown::ApplyNumericParams(const LCreateParamTable& table) {
  WideString value;
  const auto read = [&](const char16_t* id) { return table.GetParamValue(WideString(id), value); };
  // The integer parameters are read as integers (saturating), never as a double converted.
  if (read(u"DECIMAL_PLACES")) SetDecimalPlaces(TextToInt32(value.GetString()));
  if (read(u"INCREMENT")) m_increment = ParseLeadingNumber(value);
  if (read(u"RANGE_MIN")) SetValueRange(ParseLeadingNumber(value), mValueMax, mValueScale);
  if (read(u"RANGE_MAX")) SetValueRange(mValueMin, ParseLeadingNumber(value), mValueScale);
  // The type comes after both bounds because scale 1 is accepted only if both are above zero,
  // which must be judged on the final bounds.
  if (read(u"RANGE_TYPE")) {
    const int32_t type = TextToInt32(value.GetString());
    if (type < 2) SetValueRange(mValueMin, mValueMax, type);
  }
  return 0;
}

ZQRESULT LNumericUpDown::OnSkinApplied() {
  SetNotFocusable(false);
  if (!m_upButton.IsNull()) m_upButton->SetNotFocusable(true);
  if (!m_downButton.IsNull()) m_downButton->SetNotFocusable(true);
  return 0;
}

NHRESULT LNumericUpDown::OnNotification(const NotificationDistributorRCPtr& distributor,
                                        const ConstNotificationRCPtr& notification) {
  if (IsCreated() && !notification.IsNull()) {
    // Holds a reference so that the field outlives the handlers called below, even if one of them
    // releases it.
    const ControlRCPtr keep(this);
    const WideString& name = notification->GetNotificationName();
    const LRefCountedObject* from = distributor.Get();
    // The parameter is also the reply: validation writes the corrected text and the verdict into
    // it, hence the cast away from const.
    auto* params = const_cast<LTextValidationParams*>(
        dynamic_cast<const LTextValidationParams*>(notification->GetParameter().Get()));
    if (!m_textBox.IsNull() && from == m_textBox.Get() && params != nullptr) {
      if (name == WideString(NID_TEXTBOX_VALIDATING)) {
        OnTextBoxValidating(*params);
        return NH_HANDLED;
      }
      if (name == WideString(NID_TEXTBOX_VALIDATED)) {
        // Sent on with the same parameter, so listeners of the field need not know its inner text
        // box.
        DistributeNotification(LNotification::Create(NID_TEXTBOX_VALIDATED,
                                                     notification->GetParameter()));
        return NH_HANDLED;
      }
    }
    if (name == WideString(NID_BUTTON_AUTOREPEAT)) {
      if (!m_upButton.IsNull() && from == m_upButton.Get()) {
        Step(m_increment);
        return NH_HANDLED;
      }
      if (!m_downButton.IsNull() && from == m_downButton.Get()) {
        Step(-m_increment);
        return NH_HANDLED;
      }
    }
  }
  return LPanel::OnNotification(distributor, notification);
}

void LNumericUpDown::Step(double delta) {
  SetValue(ValueToNormalized(GetCurrentValue() + delta));
}

// Listeners are asked first and may change the text or refuse it; a refusal leaves the number as
// it is. Accepted text is then checked, clamped to the range and, where needed, rewritten from the
// stored value.
void LNumericUpDown::OnTextBoxValidating(LTextValidationParams& params) {
  DistributeNotification(LNotification::Create(
      NID_TEXTBOX_VALIDATING, ConstRCPtr<LRefCountedObject>(&params)));
  if (!params.accepted) return;
  const double current = GetCurrentValue();
  double v = ParseLeadingNumber(params.text);
  const std::u16string_view text = params.text.GetView();
  const size_t lastMinus = text.rfind(u'-');
  const size_t firstPoint = text.find(u'.');
  const size_t lastPoint = text.rfind(u'.');
  // A minus is valid only as the first character, and one point at most: "1-2", "--5", "1.2.3" and
  // also "1e-5" are malformed. Text without a point passes the comparison, since both searches
  // return npos.
  const bool malformed = text.empty() ||
                         (lastMinus != std::u16string_view::npos && lastMinus >= 1) ||
                         text == u"-" || firstPoint != lastPoint || text == u".";
  if (malformed) {
    params.text = FormatValue();
    params.accepted = true;
    // With the current value put back, the clamping below finds nothing new to set, and the old
    // number reappears.
    v = current;
  }
  const double lo = mValueMin;
  const double hi = mValueMax;
  const double u = v < lo ? lo : v > hi ? hi : v;
  if (u != current) {
    SetValue(ValueToNormalized(u));
    params.text = FormatValue();
  } else if (current == lo || current == hi || u == 0.0) {
    params.text = FormatValue();
  }
}

}  // namespace ZQ
