// Text.h: UTF-8 to and from the framework's UTF-16 texts.
#pragma once

#include <algorithm>
#include <climits>
#include <string>

#include "zq/base/StringT.h"

namespace ZQ {

inline std::string ToUtf8(const WideString& text) {
  const NarrowString narrow = text.ToOther();
  return std::string(narrow.GetString(), size_t(narrow.GetLength()));
}

inline WideString FromUtf8(const std::string& utf8) {
  WideString text;
  text.Assign(utf8.c_str(), int32_t(std::min<size_t>(utf8.size(), INT32_MAX)));
  return text;
}

}  // namespace ZQ
