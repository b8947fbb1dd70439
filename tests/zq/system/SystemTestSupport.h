// SystemTestSupport.h: what the system-service tests share: readable failure output for the
// framework's strings.
#pragma once

#include <ostream>
#include <string>

#include "zq/base/StringT.h"

namespace ZQ {

// GoogleTest prints a wide string as its UTF-8 text in quotes.
inline void PrintTo(const WideString& text, std::ostream* out) {
  *out << '"' << NarrowString(text).GetString() << '"';
}
inline void PrintTo(const NarrowString& text, std::ostream* out) {
  *out << '"' << text.GetString() << '"';
}

}  // namespace ZQ
