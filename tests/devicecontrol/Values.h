// Values.h: variant values of the kinds the device's parameters carry, for the engine tests.
#pragma once

#include <initializer_list>
#include <iterator>

#include "zq/base/VariantFast.h"

namespace ZQ::test {

inline VariantFast Bool(bool value) {
  VariantFast result;
  result.SetBool(value);
  return result;
}

inline VariantFast Double(double value) {
  VariantFast result;
  result.SetDouble(value);
  return result;
}

inline VariantFast Text(const char* text) {
  VariantFast result;
  result.SetString(text);
  return result;
}

inline VariantFast ArrayOf(std::initializer_list<VariantFast> items) {
  VariantFast result;
  result.SetArray(std::data(items), uint32_t(items.size()));
  return result;
}

}  // namespace ZQ::test
