/*
 * Parses the embedded JSON version record once, at construction, and answers text queries from the
 * parsed copy. The constructor checks the record step by step and throws at the first problem, so
 * an object that exists has a chosen language and code page. Those two numbers form the key of the
 * one string table the queries look in. The string tables are not checked at construction: a
 * missing or mistyped one shows only as an empty text later.
 */
#include "panel/Version.h"

#include <cstdio>
#include <cstdlib>

#include "panel/Text.h"
#include "platform/ui/Language.h"
#include "platform/ui/Resources.h"
#include "zq/app/FrameworkApp.h"
#include "zq/base/Exception.h"

namespace ZQ {

namespace {

constexpr uint32_t kPrimaryLanguageMask = 0x3FF;
constexpr uint32_t kEnglish = 9;

[[noreturn]] void ThrowVersionError(int error) {
  ThrowRuntimeError(Here("ZQ::Version::Version"), VersionErrorText(error));
}

// The system's language: the locale the machine is set to (LANG), as opposed to the user's
// messages locale.
uint32_t SystemLanguageId() {
  const char* lang = std::getenv("LANG");
  // An unset LANG is passed on as the empty locale name, since a null pointer must not become a
  // string.
  return ui::LanguageIdOfLocale(lang != nullptr ? lang : "");
}

}  // namespace

std::string VersionErrorText(int error) {
  std::string format =
      "The application encountered problems during startup and will now close.  (Error code = %d)";
  if (g_FrameworkApp != nullptr && !g_FrameworkApp->GetFrameworkStrings().IsNull()) {
    WideString text;
    if (g_FrameworkApp->GetFrameworkStrings()->GetString(u"EXCEPTION_ID", text)) {
      format = ToUtf8(text);
    }
  }
  const size_t at = format.find("%d");
  // The number is put in by replacing the two characters "%d", so a text from the string table is
  // never used as a printf format. A text without "%d" stays as it is.
  if (at != std::string::npos) format.replace(at, 2, std::to_string(error));
  return format;
}

Version::Version()
    : Version(ui::FindResource(kVersionResourceType, kVersionResourceName), ui::UserLanguageId(),
              SystemLanguageId()) {}

Version::Version(std::span<const uint8_t> record, uint32_t userLanguage, uint32_t systemLanguage) {
  if (record.empty()) ThrowVersionError(kVersionErrorNoRecord);
  // The last argument turns the parser's exceptions off: broken JSON gives a discarded value,
  // which the next line turns into this class's own error.
  m_record = nlohmann::json::parse(record.begin(), record.end(), nullptr, false);
  if (m_record.is_discarded() || !m_record.is_object()) ThrowVersionError(kVersionErrorUnreadable);
  const auto translations = m_record.find("translations");
  if (translations == m_record.end() || !translations->is_array() || translations->empty()) {
    ThrowVersionError(kVersionErrorNoTranslation);
  }
  struct Entry {
    uint32_t language;
    uint32_t codePage;
  };
  std::vector<Entry> entries;
  for (const nlohmann::json& t : *translations) {
    // Numbers are compared as 64-bit values before they are narrowed, so one above 0xFFFF is
    // refused instead of cut. One bad entry refuses the whole record.
    if (!t.is_object() || !t.contains("language") || !t.contains("codePage") ||
        !t["language"].is_number_unsigned() || !t["codePage"].is_number_unsigned() ||
        t["language"].get<uint64_t>() > 0xFFFF || t["codePage"].get<uint64_t>() > 0xFFFF) {
      ThrowVersionError(kVersionErrorUnreadable);
    }
    entries.push_back({t["language"].get<uint32_t>(), t["codePage"].get<uint32_t>()});
  }
  const Entry* chosen = nullptr;
  for (const uint32_t wanted : {userLanguage, systemLanguage, kEnglish}) {
    for (const Entry& e : entries) {
      // Only the low 10 bits count: a user with 0x0C07 gets an entry 0x0407, as both give 7. Among
      // equal matches the first entry wins.
      if ((e.language & kPrimaryLanguageMask) == (wanted & kPrimaryLanguageMask)) {
        chosen = &e;
        break;
      }
    }
    if (chosen != nullptr) break;
  }
  if (chosen == nullptr) chosen = &entries.front();
  m_language = chosen->language;
  m_codePage = chosen->codePage;
}

std::string Version::GetTranslationKey() const {
  // Eight digits and the closing null. The masks below keep each number to four digits, so the key
  // always fits.
  char key[9];
  std::snprintf(key, sizeof key, "%04x%04x", m_language & 0xFFFF, m_codePage & 0xFFFF);
  return key;
}

WideString Version::GetStringFileInfo(const std::string& key) const {
  const auto strings = m_record.find("strings");
  if (strings == m_record.end() || !strings->is_object()) return {};
  const auto table = strings->find(GetTranslationKey());
  if (table == strings->end() || !table->is_object()) return {};
  const auto value = table->find(key);
  if (value == table->end() || !value->is_string()) return {};
  return FromUtf8(value->get<std::string>());
}

}  // namespace ZQ
