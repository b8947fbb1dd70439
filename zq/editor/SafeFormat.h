// SafeFormat.h: texts from skin files used as formats. A skin's "LABEL" string may say where
// the editor's values go ("%s  %s", "Looks: %u"), but it is outside input: only the
// placeholders the caller fills are honoured, and a text with any other conversion, or with
// more placeholders than values, is shown as it stands.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "zq/base/StringT.h"

namespace ZQ {

// `format` with each "%s" replaced by the next of `values` and "%%" by "%"; a format with
// another conversion or more "%s" than values is returned unchanged.
WideString FormatStrings(const WideString& format, std::initializer_list<WideString> values);
// `format` with one "%u" or "%d" replaced by the number and "%%" by "%"; any other
// conversion, or a second number, and the format is returned unchanged.
WideString FormatUnsigned(const WideString& format, uint32_t value);

}  // namespace ZQ
