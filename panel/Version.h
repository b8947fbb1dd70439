// Version.h: ZQ::Version, the program's version record and the queries for its texts.
//
// The record is embedded in the program as the resource VERSION_INFO of type "ZQVERSION": a
// JSON object with the translations it carries (each a language id and a code page) and one
// string table per translation, keyed by the language and the code page as four lower-case
// hexadecimal digits each ("040904b0": language 0x409, code page 1200):
//
//   {"translations": [{"language": 1033, "codePage": 1200}],
//    "strings": {"040904b0": {"CompanyName": "...", "ProductName": "...", "ProductVersion":
//    "..."}}}
//
// The translation is chosen by primary language (the low 10 bits of a language id): the
// user's, else the system's, else English (9), else the first entry.
//
// Construction fails with a runtime error whose detail is the text of an error number: 902 no
// record (absent or empty), 901 a record that does not read as the object above, 900 a record
// without translations. Queries never throw: a missing key or table gives the empty text.
//
// Threads: any; each object is used by one thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include <nlohmann/json.hpp>

#include "zq/base/StringT.h"

namespace ZQ {

inline constexpr char16_t kVersionResourceType[] = u"ZQVERSION";
inline constexpr char16_t kVersionResourceName[] = u"VERSION_INFO";

// The error numbers of a failed construction.
inline constexpr int kVersionErrorNoTranslation = 900;
inline constexpr int kVersionErrorUnreadable = 901;
inline constexpr int kVersionErrorNoRecord = 902;

class Version {
 public:
  // The program's record, for the user's and the system's languages of the environment.
  Version();
  // A record given as bytes (empty: none), for the languages given (Windows language ids).
  Version(std::span<const uint8_t> record, uint32_t userLanguage, uint32_t systemLanguage);

  // The value of `key` in the chosen translation's table; empty when there is none.
  WideString GetStringFileInfo(const std::string& key) const;
  WideString GetProductName() const { return GetStringFileInfo("ProductName"); }
  WideString GetCompanyName() const { return GetStringFileInfo("CompanyName"); }
  WideString GetProductVersion() const { return GetStringFileInfo("ProductVersion"); }

  uint32_t GetLanguage() const { return m_language; }
  uint32_t GetCodePage() const { return m_codePage; }
  // The table key of the chosen translation, "040904b0".
  std::string GetTranslationKey() const;

 private:
  nlohmann::json m_record;
  uint32_t m_language = 0;
  uint32_t m_codePage = 0;
};

// The text of a construction error: the framework's "EXCEPTION_ID" format (one "%d") when
// the application and its framework strings exist, else the built-in start-up text.
std::string VersionErrorText(int error);

}  // namespace ZQ
