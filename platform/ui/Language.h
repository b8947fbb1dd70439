// The user's language as the framework's string tables know languages: Windows language ids.
//
// The tables hold primary language ids (English 9, German 7, French 12, Spanish 10, Italian 16,
// Japanese 17, Korean 18, ...) and, for Chinese, 4 for simplified and 0x7C04 for traditional
// script. The user's language is the messages locale of the environment, taken as POSIX takes
// it: LC_ALL, else LC_MESSAGES, else LANG, the first that is set and not empty. A locale name
// ("de_DE.UTF-8", "fr_CA", "pt-BR", "zh_TW.UTF-8@stroke") gives the id of its language; a
// Chinese locale of Taiwan, Hong Kong or Macao, or one naming the "Hant" script, gives 0x7C04.
// "C", "POSIX", nothing, or a language without an id gives English (9).
//
// Reading the language changes nothing in the process. A program sets its character locale
// once at its start (UseEnvironmentCharacterLocale); numbers keep being read and printed with
// the "C" conventions ('.' as the decimal point) whatever the environment says.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ui {

inline constexpr uint32_t kLanguageIdEnglish = 9;
inline constexpr uint32_t kLanguageIdChineseTraditional = 0x7C04;

uint32_t LanguageIdOfLocale(std::string_view locale);
uint32_t UserLanguageId();

// Sets the process's character locale (LC_CTYPE alone) from the environment, as a program does
// at its start: the window system's input method and the keyboard's dead keys and compose
// sequences follow it. Where the environment names no locale ("C", "POSIX") or one the machine
// lacks, "C.UTF-8" is taken, so typing is never limited to ASCII. Returns the locale in effect.
std::string UseEnvironmentCharacterLocale();

}  // namespace ui
