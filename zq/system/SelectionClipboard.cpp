/*
 * Carries clipboard data between numbered formats and the named targets of a window-system
 * selection. Data written goes through TargetOf to a target name and, for text, loses its trailing
 * zeros. Data read uses the same name and, for text, falls back to the other encoding through the
 * two converters and regains one terminator. Writing needs Open, then Empty, then SetData, which
 * checks both the open flag and ownership; reading needs Open only.
 */
#include "zq/system/SelectionClipboard.h"

#include <algorithm>

namespace ZQ {

namespace {

// UTF-16LE bytes to UTF-8 bytes; an unpaired surrogate becomes U+FFFD.
std::vector<uint8_t> Utf8OfUtf16(const std::vector<uint8_t>& bytes) {
  std::vector<uint8_t> out;
  const size_t units = bytes.size() / 2;
  auto unit = [&](size_t i) { return uint32_t(bytes[2 * i] | (bytes[2 * i + 1] << 8)); };
  for (size_t i = 0; i < units; ++i) {
    uint32_t code = unit(i);
    if (code >= 0xD800 && code < 0xDC00 && i + 1 < units && unit(i + 1) >= 0xDC00 &&
        unit(i + 1) < 0xE000) {
      // A pair gives 10 bits from each half above 0x10000: D83D DE00 becomes 0x10000 + 0xF400 +
      // 0x200 = 0x1F600.
      code = 0x10000 + ((code - 0xD800) << 10) + (unit(i + 1) - 0xDC00);
      ++i;
    } else if (code >= 0xD800 && code < 0xE000) {
      code = 0xFFFD;
    }
    if (code < 0x80) {
      out.push_back(uint8_t(code));
    } else if (code < 0x800) {
      out.push_back(uint8_t(0xC0 | (code >> 6)));
      out.push_back(uint8_t(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
      out.push_back(uint8_t(0xE0 | (code >> 12)));
      out.push_back(uint8_t(0x80 | ((code >> 6) & 0x3F)));
      out.push_back(uint8_t(0x80 | (code & 0x3F)));
    } else {
      out.push_back(uint8_t(0xF0 | (code >> 18)));
      out.push_back(uint8_t(0x80 | ((code >> 12) & 0x3F)));
      out.push_back(uint8_t(0x80 | ((code >> 6) & 0x3F)));
      out.push_back(uint8_t(0x80 | (code & 0x3F)));
    }
  }
  return out;
}

// UTF-8 bytes to UTF-16LE bytes; a malformed sequence becomes U+FFFD.
std::vector<uint8_t> Utf16OfUtf8(const std::vector<uint8_t>& bytes) {
  std::vector<uint8_t> out;
  auto put = [&out](uint32_t unit) {
    out.push_back(uint8_t(unit));
    out.push_back(uint8_t(unit >> 8));
  };
  for (size_t i = 0; i < bytes.size();) {
    const uint8_t lead = bytes[i];
    size_t length = lead < 0x80             ? 1
                    : (lead & 0xE0) == 0xC0 ? 2
                    : (lead & 0xF0) == 0xE0 ? 3
                    : (lead & 0xF8) == 0xF0 ? 4
                                            : 0;
    uint32_t code = 0xFFFD;
    // A stray continuation byte, or a sequence cut off by the end, uses up one byte only, so a
    // final E2 82 gives two U+FFFD.
    if (length == 0 || i + length > bytes.size()) {
      length = 1;
    } else {
      // The mask keeps the lead's payload bits: for length 3, 0x7F >> 3 is 0x0F, so E2 82 AC
      // builds 0x2, 0x82, 0x20AC.
      code = length == 1 ? lead : lead & (0x7Fu >> length);
      for (size_t k = 1; k < length; ++k) {
        if ((bytes[i + k] & 0xC0) != 0x80) {
          code = 0xFFFD;
          // Stops before the byte that broke the sequence, so that it is read again as a lead: E2
          // 41 42 gives U+FFFD, then A and B.
          length = k;
          break;
        }
        code = (code << 6) | (bytes[i + k] & 0x3Fu);
      }
    }
    i += length;
    // Must come before the split below: 0x110000 would otherwise yield DC00 as its first half,
    // which is no high surrogate.
    if (code > 0x10FFFF || (code >= 0xD800 && code < 0xE000)) code = 0xFFFD;
    if (code >= 0x10000) {
      code -= 0x10000;
      put(0xD800 + (code >> 10));
      put(0xDC00 + (code & 0x3FF));
    } else {
      put(code);
    }
  }
  return out;
}

bool Offers(const std::vector<std::string>& targets, const std::string& target) {
  return std::find(targets.begin(), targets.end(), target) != targets.end();
}

}  // namespace

SelectionClipboard::SelectionClipboard(ui::Clipboard& selection, std::function<void()> onLost)
    : m_selection(selection) {
  m_selection.SetLostHandler(std::move(onLost));
}

SelectionClipboard::~SelectionClipboard() {
  // The selection is only referenced and may outlive this object, so clearing the handler keeps it
  // from calling into an owner that has gone.
  m_selection.SetLostHandler({});
}

std::string SelectionClipboard::TargetOf(uint32_t format) {
  if (format == CF_UNICODETEXT) return ui::kUtf16Target;
  if (format == CF_TEXT) return ui::kUtf8Target;
  return "application/x-zq-format-" + std::to_string(format);
}

bool SelectionClipboard::IsFormatAvailable(uint32_t format) const {
  const std::vector<std::string> targets = m_selection.Targets();
  // Either target will do for either text format, because GetData converts.
  if (format == CF_UNICODETEXT || format == CF_TEXT)
    return Offers(targets, ui::kUtf16Target) || Offers(targets, ui::kUtf8Target);
  return Offers(targets, TargetOf(format));
}

bool SelectionClipboard::Open() {
  m_open = true;
  return true;
}

bool SelectionClipboard::Empty() {
  return m_open && m_selection.Take();
}

bool SelectionClipboard::SetData(uint32_t format, const void* data, size_t size) {
  if (!m_open || !m_selection.IsOwner()) return false;
  std::vector<uint8_t> bytes;
  if (data != nullptr) {
    const auto* begin = static_cast<const uint8_t*>(data);
    bytes.assign(begin, begin + size);
    // The terminator is the format's, not the text's.
    if (format == CF_UNICODETEXT) {
      // The loop below strips whole units, so the size must be even: 41 00 00 00 becomes 41 00,
      // keeping the zero high byte of A.
      bytes.resize(bytes.size() & ~size_t(1));
      while (bytes.size() >= 2 && bytes[bytes.size() - 1] == 0 && bytes[bytes.size() - 2] == 0)
        bytes.resize(bytes.size() - 2);
    } else if (format == CF_TEXT) {
      while (!bytes.empty() && bytes.back() == 0) bytes.pop_back();
    }
  }
  return m_selection.Put(TargetOf(format), std::move(bytes));
}

bool SelectionClipboard::GetData(uint32_t format, std::vector<uint8_t>* data) const {
  if (!m_open) return false;
  std::optional<std::vector<uint8_t>> bytes = m_selection.Get(TargetOf(format));
  if (format == CF_UNICODETEXT || format == CF_TEXT) {
    const bool unicode = format == CF_UNICODETEXT;
    // Text put in the other form only.
    if (!bytes) {
      if (auto other = m_selection.Get(unicode ? ui::kUtf8Target : ui::kUtf16Target))
        bytes = unicode ? Utf16OfUtf8(*other) : Utf8OfUtf16(*other);
    }
    if (!bytes) return false;
    bytes->insert(bytes->end(), unicode ? 2 : 1, 0);
  }
  // `data` is written only past this point, so a failed read leaves it as it was.
  if (!bytes) return false;
  *data = std::move(*bytes);
  return true;
}

}  // namespace ZQ
