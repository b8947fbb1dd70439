// SafeFormat.cpp: skin texts as formats with fixed placeholders.
#include "zq/editor/SafeFormat.h"

#include <string>
#include <vector>

namespace ZQ {

namespace {

// Replaces the placeholders of `format`: `accept` tells whether a conversion character is
// allowed and gives its value (the next one); nothing when the format does not fit.
template <class Next>
bool Substitute(std::u16string_view format, Next next, std::u16string& out) {
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != u'%') {
      out += format[i];
      continue;
    }
    if (++i == format.size()) return false;
    if (format[i] == u'%') {
      out += u'%';
      continue;
    }
    std::u16string value;
    if (!next(format[i], value)) return false;
    out += value;
  }
  return true;
}

}  // namespace

WideString FormatStrings(const WideString& format, std::initializer_list<WideString> values) {
  const std::vector<WideString> args(values);
  size_t used = 0;
  std::u16string out;
  const bool fits = Substitute(
      format.GetView(),
      [&](char16_t c, std::u16string& value) {
        if (c != u's' || used == args.size()) return false;
        value = std::u16string(args[used++].GetView());
        return true;
      },
      out);
  return fits ? WideString(out.c_str()) : format;
}

WideString FormatUnsigned(const WideString& format, uint32_t number) {
  bool used = false;
  std::u16string out;
  const bool fits = Substitute(
      format.GetView(),
      [&](char16_t c, std::u16string& value) {
        if ((c != u'u' && c != u'd') || used) return false;
        used = true;
        for (const char ch : std::to_string(number)) value += char16_t(ch);
        return true;
      },
      out);
  return fits ? WideString(out.c_str()) : format;
}

}  // namespace ZQ
