/*
 * Turns loosely typed device values into optional numbers and array elements, and numbers into
 * display text. The readers check the type before converting, so a value of the wrong kind comes
 * back as none rather than as a made-up number.
 */
#include "panel/views/Selector.h"

#include <cmath>
#include <cstdio>

#include "zq/base/Variant.h"

namespace ZQ {

namespace {

bool IsNumber(const VariantFast& value) {
  // Relies on the numeric types lying next to each other in VariantType, with Bool first and
  // UInt64 last.
  const int32_t type = Code(value.GetType());
  return type >= Code(VariantType::Bool) && type <= Code(VariantType::UInt64);
}

}  // namespace

std::optional<int32_t> ReadInt32(const VariantFast& value) {
  if (!IsNumber(value)) return std::nullopt;
  return value.GetInt32();
}

std::optional<double> ReadDouble(const VariantFast& value) {
  if (!IsNumber(value)) return std::nullopt;
  return value.GetDouble();
}

std::optional<bool> ReadBool(const VariantFast& value) {
  if (!IsNumber(value)) return std::nullopt;
  return value.GetBool();
}

uint32_t ArrayCountOf(const VariantFast& value) {
  return value.IsArray() ? value.GetArrayCount() : 0;
}

VariantFast ItemOf(const VariantFast& value, uint32_t index) {
  if (index >= ArrayCountOf(value)) return VariantFast();
  return value.GetItem(index);
}

WideString NumberText(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.0f", std::round(value));
  // A value such as -0.4 rounds to negative zero, which prints as "-0"; it is shown as "0".
  if (text[0] == '-' && text[1] == '0' && text[2] == 0) return WideString(u"0");
  WideString result;
  result.Assign(text, int32_t(std::char_traits<char>::length(text)));
  return result;
}

}  // namespace ZQ
