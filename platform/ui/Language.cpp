// Language.cpp: see Language.h.
#include "platform/ui/Language.h"

#include <clocale>
#include <cstdlib>
#include <string>

namespace ui {
namespace {

// Codes are lower case because the lookup compares them with lowered text. Several codes may share
// an id (hr, sr and bs are all 0x1A), so an id does not lead back to one code.
struct Language {
  const char* code;  // ISO 639-1, or 639-2 where the language has no two-letter code
  uint32_t id;       // the platform's primary language id
};

// The platform's primary language ids of the languages it names.
constexpr Language kLanguages[] = {
    {"ar", 0x01}, {"bg", 0x02}, {"ca", 0x03}, {"zh", 0x04}, {"cs", 0x05},  {"da", 0x06},
    {"de", 0x07}, {"el", 0x08}, {"en", 0x09}, {"es", 0x0A}, {"fi", 0x0B},  {"fr", 0x0C},
    {"he", 0x0D}, {"iw", 0x0D}, {"hu", 0x0E}, {"is", 0x0F}, {"it", 0x10},  {"ja", 0x11},
    {"ko", 0x12}, {"nl", 0x13}, {"no", 0x14}, {"nb", 0x14}, {"nn", 0x14},  {"pl", 0x15},
    {"pt", 0x16}, {"rm", 0x17}, {"ro", 0x18}, {"ru", 0x19}, {"hr", 0x1A},  {"sr", 0x1A},
    {"bs", 0x1A}, {"sk", 0x1B}, {"sq", 0x1C}, {"sv", 0x1D}, {"th", 0x1E},  {"tr", 0x1F},
    {"ur", 0x20}, {"id", 0x21}, {"uk", 0x22}, {"be", 0x23}, {"sl", 0x24},  {"et", 0x25},
    {"lv", 0x26}, {"lt", 0x27}, {"tg", 0x28}, {"fa", 0x29}, {"vi", 0x2A},  {"hy", 0x2B},
    {"az", 0x2C}, {"eu", 0x2D}, {"mk", 0x2F}, {"af", 0x36}, {"ka", 0x37},  {"fo", 0x38},
    {"hi", 0x39}, {"mt", 0x3A}, {"ga", 0x3C}, {"ms", 0x3E}, {"kk", 0x3F},  {"ky", 0x40},
    {"sw", 0x41}, {"tk", 0x42}, {"uz", 0x43}, {"tt", 0x44}, {"bn", 0x45},  {"pa", 0x46},
    {"gu", 0x47}, {"ta", 0x49}, {"te", 0x4A}, {"kn", 0x4B}, {"ml", 0x4C},  {"mr", 0x4E},
    {"mn", 0x50}, {"cy", 0x52}, {"km", 0x53}, {"lo", 0x54}, {"gl", 0x56},  {"si", 0x5B},
    {"am", 0x5E}, {"ne", 0x61}, {"fy", 0x62}, {"ps", 0x63}, {"fil", 0x64}, {"yo", 0x6A},
    {"lb", 0x6E}, {"kl", 0x6F}, {"ig", 0x70}, {"ii", 0x78}, {"br", 0x7E},  {"ug", 0x80},
    {"mi", 0x81}, {"oc", 0x82}, {"co", 0x83}, {"rw", 0x87}, {"wo", 0x88},  {"gd", 0x91},
};

// Changes ASCII letters only, so the result does not depend on the process's character locale.
std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

uint32_t LanguageIdOfLocale(std::string_view locale) {
  // language[_territory][.codeset][@modifier]; BCP 47's "-" is taken like "_".
  const std::string_view name = locale.substr(0, locale.find_first_of(".@"));
  // Without a separator this is npos, and the substr below then takes the whole name.
  const size_t end = name.find_first_of("_-");
  const std::string language = Lower(name.substr(0, end));
  uint32_t id = kLanguageIdEnglish;
  bool known = false;
  for (const Language& entry : kLanguages) {
    // Compares whole codes, so "fil" does not stop at "fi".
    if (language == entry.code) {
      id = entry.id;
      known = true;
      break;
    }
  }
  // "C" and "POSIX" end here too, as "c" and "posix" are not in the table.
  if (!known) return kLanguageIdEnglish;
  // Only Chinese has two ids to choose between; for other languages the territory is ignored.
  if (id == 0x04 && end != std::string_view::npos) {
    // The rest: script and territory in either convention ("zh_TW", "zh-Hant-HK", "zh_Hant").
    for (size_t at = end + 1; at <= name.size();) {
      size_t next = name.find_first_of("_-", at);
      if (next == std::string_view::npos) next = name.size();
      const std::string part = Lower(name.substr(at, next - at));
      // The first deciding part wins: "zh_TW" gives the traditional id, while "zh_Hans_TW" returns
      // 4 before TW is looked at.
      if (part == "hant" || part == "tw" || part == "hk" || part == "mo")
        return kLanguageIdChineseTraditional;
      if (part == "hans") return id;
      // After the last part this is name.size() + 1, which ends the loop.
      at = next + 1;
    }
  }
  return id;
}

uint32_t UserLanguageId() {
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(variable);
    // The first non-empty variable decides even if its language is unknown: LC_ALL=C gives English
    // although LANG is de_DE.
    if (value != nullptr && value[0] != '\0') return LanguageIdOfLocale(value);
  }
  return kLanguageIdEnglish;
}

std::string UseEnvironmentCharacterLocale() {
  const char* chosen = std::setlocale(LC_CTYPE, "");
  // Copied, since a later setlocale call may overwrite the returned string. Null means the
  // environment's locale could not be set, and is treated like "C".
  const std::string name = chosen != nullptr ? chosen : "C";
  if (name != "C" && name != "POSIX") return name;
  const char* fallback = std::setlocale(LC_CTYPE, "C.UTF-8");
  // A null argument only queries: without "C.UTF-8" the locale stays as it was and its name is
  // returned.
  return fallback != nullptr ? fallback : std::setlocale(LC_CTYPE, nullptr);
}

}  // namespace ui
