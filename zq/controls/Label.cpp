// Label.cpp: look-dependent texts and the clipped-text tooltip of the label.
#include "zq/controls/Label.h"

#include "zq/base/Array.h"

namespace ZQ {

namespace {

constexpr char16_t kLookTextPrefix[] = u"LABEL.LOOK.";
constexpr uint32_t kLookTextPrefixLength = sizeof(kLookTextPrefix) / sizeof(char16_t) - 1;

// The leading decimal number of `text` (optional sign after leading blanks); text without a
// leading number reads as 0. Saturates instead of overflowing.
int64_t LeadingNumber(const char16_t* text, uint32_t length) {
  uint32_t i = 0;
  while (i < length && (text[i] == u' ' || text[i] == u'\t')) ++i;
  bool negative = false;
  if (i < length && (text[i] == u'-' || text[i] == u'+')) negative = text[i++] == u'-';
  int64_t value = 0;
  for (; i < length && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    if (value < (int64_t(1) << 40)) value = value * 10 + (text[i] - u'0');
  }
  return negative ? -value : value;
}

}  // namespace

ZQRESULT LLabel::SetLook(uint32_t index, int32_t /*unused*/) {
  const ZQRESULT result = SetLookOpacity(index, 1.0f, true);
  if (result < 0) return result;
  const RCPtr<LStringTable> table = GetStringTable();
  if (table.IsNull()) return result;
  Array<LStringTable::TextPair> entries;
  table->GetEntriesWithPrefix(WideString(kLookTextPrefix), entries);
  for (uint32_t i = 0; i < entries.GetCount(); ++i) {
    const LStringTable::TextPair& entry = entries.GetAt(i);
    const WideString& id = entry.first;
    if (uint32_t(id.GetLength()) < kLookTextPrefixLength) continue;
    const int64_t number = LeadingNumber(id.GetString() + kLookTextPrefixLength,
                                         uint32_t(id.GetLength()) - kLookTextPrefixLength);
    if (number == int64_t(index)) SetText(entry.second);
  }
  return result;
}

ZQRESULT LLabel::OnSkinApplied() {
  SetNotFocusable(true);
  return 0;
}

WideString LLabel::GetToolTipText() const {
  // The clipping test lays the look's text out, which the const interface does not show.
  if (const_cast<LLabel*>(this)->IsLabelTextClipped()) return GetLabelText();
  return LControl::GetToolTipText();
}

}  // namespace ZQ
