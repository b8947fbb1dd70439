#include "zq/system/BuiltInStrings.h"

#include <cstdarg>
#include <string>
#include <vector>

#include "zq/system/BuiltInStringsTables.h"

namespace ZQ {

namespace {

LStringTable::EntryMap BuildEntries() {
  LStringTable::EntryMap entries;
  for (const builtin::BuiltInText& text : builtin::kBuiltInTexts) {
    LStringTable::Entry entry;
    for (size_t i = 0; i < std::size(builtin::kBuiltInLanguages); ++i) {
      entry.texts.emplace(builtin::kBuiltInLanguages[i], WideString(text.texts[i]));
    }
    entries.emplace(WideString(text.id), std::move(entry));
  }
  return entries;
}

// The conversions of a printf format, each as written ("%d", "%s", "%08lx"), in order; "%%"
// is text. False for a format no argument list can be checked against: a '*' width or
// precision, or a '%' without a conversion.
bool Conversions(const WideString& format, std::vector<std::u16string>* conversions) {
  conversions->clear();
  const std::u16string_view text = format.GetView();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != u'%') continue;
    if (i + 1 < text.size() && text[i + 1] == u'%') {
      ++i;
      continue;
    }
    size_t end = i + 1;
    while (end < text.size() && std::u16string_view(u"-+ #0123456789.hlwIL").find(text[end]) !=
                                    std::u16string_view::npos) {
      ++end;
    }
    if (end >= text.size() || text[end] == u'*') return false;
    const char16_t conversion = text[end];
    if (std::u16string_view(u"diouxXcCsSeEfgGaApn").find(conversion) == std::u16string_view::npos) {
      return false;
    }
    conversions->emplace_back(text.substr(i, end + 1 - i));
    i = end;
  }
  return true;
}

}  // namespace

RCPtr<LStringTable> GetBuiltInStringTable() {
  static const LStringTable::EntryMap entries = BuildEntries();
  static const RCPtr<LStringTable> table = LStringTable::Create(entries);
  return table;
}

WideString FormatTableText(const LStringTable* table, const char16_t* id, ...) {
  const RCPtr<LStringTable> builtIn = GetBuiltInStringTable();
  if (table == nullptr) table = builtIn.Get();
  LStringTable::Entry builtInEntry;
  if (!builtIn->GetEntry(id, builtInEntry)) return WideString();
  // Every language of a built-in text has the English text's conversions.
  std::vector<std::u16string> expected;
  Conversions(builtInEntry.texts.at(kLanguageEnglish), &expected);

  WideString format;
  std::vector<std::u16string> found;
  if (!table->GetString(id, format) || !Conversions(format, &found) || found != expected) {
    format = table->GetLocalizedText(builtInEntry);
  }
  va_list args;
  va_start(args, id);
  const WideString text = WideString::FormatV(format.GetString(), args);
  va_end(args);
  return text;
}

}  // namespace ZQ
