// NumericUpDown.h: ZQ::LNumericUpDown, a number field: its skin supplies a text box
// ("textBox") and two buttons ("buttonUp", "buttonDown"). The number is the control's value in
// its value range; the text box shows it with a fixed number of decimal places, the buttons
// and the Up and Down keys step it by the increment, and a typed number is parsed, checked and
// clamped when the text box validates.
//
// Numbers are read and written in the C form (a point before the decimals) whatever the
// process's locale: what the box shows is what it parses back.
#pragma once

#include <cstdint>

#include "zq/controls/Button.h"
#include "zq/controls/Panel.h"
#include "zq/controls/TextBox.h"

namespace ZQ {

class LNumericUpDown : public LPanel {
 public:
  LNumericUpDown(const ControlRCPtr& parent, const WideString& name) : LPanel(parent, name) {}

  NHRESULT OnNotification(const NotificationDistributorRCPtr& distributor,
                          const ConstNotificationRCPtr& notification) override;
  // Parses the leading number of the text and sets it (clamped to the range).
  ZQRESULT SetText(const WideString& text) override;
  void OnValueChanged() override;
  // E_FAIL when maximum < minimum; E_INVALIDARG for a bad scale, a bound that is not finite
  // or a range wider than a double holds; the position stays.
  ZQRESULT SetValueRange(double minimum, double maximum, int32_t scale) override;
  // Up and Down without modifiers click the up and down buttons.
  ZQRESULT OnChildKey(const RCPtr<LKeyParam>& key) override;
  ZQRESULT Initialize() override;
  ZQRESULT ApplyCreateParams() override;
  // Reads "DECIMAL_PLACES", "INCREMENT", "RANGE_MIN", "RANGE_MAX" and "RANGE_TYPE" from a
  // table (its own create parameters, or a list's parameters for its row editors). 0.
  ZQRESULT ApplyNumericParams(const LCreateParamTable& table);
  ZQRESULT OnSkinApplied() override;

  // Every double is shown exactly with this many decimals; more would only add zeros.
  static constexpr int32_t kMaxDecimalPlaces = 1074;
  // A negative count, or one above kMaxDecimalPlaces, is ignored.
  void SetDecimalPlaces(int32_t places);
  int32_t GetDecimalPlaces() const { return m_decimalPlaces; }
  void SetIncrement(double increment) { m_increment = increment; }
  double GetIncrement() const { return m_increment; }
  double GetCurrentValue() const { return NormalizedToValue(GetValue()); }
  // The current value with the decimal places, C form.
  WideString FormatValue() const;
  const RCPtr<LTextBox>& GetTextBox() const { return m_textBox; }
  const RCPtr<LButton>& GetUpButton() const { return m_upButton; }
  const RCPtr<LButton>& GetDownButton() const { return m_downButton; }

  // The leading decimal number of the text in the C form (blanks, sign, digits, point,
  // digits, exponent); 0 when there is none.
  static double ParseLeadingNumber(const WideString& text);
  // `value` with `places` digits after the point (0 .. kMaxDecimalPlaces), C form, whole.
  static WideString FormatFixed(double value, int32_t places);

 private:
  ZQRESULT UpdateText();
  void UpdateCharacterFilter();
  void OnTextBoxValidating(LTextValidationParams& params);
  void Step(double delta);

  RCPtr<LTextBox> m_textBox;
  RCPtr<LButton> m_upButton;
  RCPtr<LButton> m_downButton;
  double m_increment = 1.0;
  int32_t m_decimalPlaces = 0;
};

}  // namespace ZQ
