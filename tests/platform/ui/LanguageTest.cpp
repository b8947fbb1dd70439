/*
 * Checks how locale names become the numeric language ids that the string tables use, and which
 * environment variable supplies the name. The first test hands names straight to the lookup, so it
 * does not depend on the environment. The second goes through the process's own variables, which a
 * scoped object replaces for one case and puts back before the next. The environment is shared by
 * the whole process, so these cases must not run beside code that reads or changes it.
 */
#include "platform/ui/Language.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

namespace {

TEST(LanguageTest, LocaleNamesGiveTheStringTablesLanguageIds) {
  struct Case {
    const char* locale;
    uint32_t id;
  };
  // In these rows only Chinese depends on what follows the language: zh_HK gives 0x7C04, but in
  // zh-Hans-HK the script outranks the region and gives 4.
  const Case cases[] = {
      {"en_US.UTF-8", 9},
      {"en_GB", 9},
      {"de_DE.UTF-8", 7},
      {"de_AT@euro", 7},
      {"fr_CA.UTF-8", 12},
      {"es_MX", 10},
      {"it_IT.ISO-8859-1", 16},
      {"ja_JP.eucJP", 17},
      {"ko_KR.UTF-8", 18},
      {"pt-BR", 0x16},
      {"nb_NO.UTF-8", 0x14},
      {"sr_RS@latin", 0x1A},
      {"fil_PH", 0x64},
      {"DE_de", 7},
      {"ru", 0x19},
      // Chinese: simplified 4, traditional 0x7C04 (the two the built-in table holds).
      {"zh_CN.UTF-8", 4},
      {"zh_SG", 4},
      {"zh", 4},
      {"zh-Hans-HK", 4},
      {"zh_TW.UTF-8", 0x7C04},
      {"zh_HK.Big5-HKSCS", 0x7C04},
      {"zh_MO", 0x7C04},
      {"zh-Hant", 0x7C04},
      // What names no language with an id: English.
      {"C", 9},
      {"POSIX", 9},
      {"C.UTF-8", 9},
      {"", 9},
      {"xx_YY.UTF-8", 9},
      {"e", 9},
      {"english", 9},
  };
  for (const Case& c : cases) EXPECT_EQ(ui::LanguageIdOfLocale(c.locale), c.id) << c.locale;
}

// Sets or unsets the three variables for the life of the object.
class ScopedLocaleVariables {
 public:
  ScopedLocaleVariables(const char* all, const char* messages, const char* lang) {
    Set("LC_ALL", all, 0);
    Set("LC_MESSAGES", messages, 1);
    Set("LANG", lang, 2);
  }
  ~ScopedLocaleVariables() {
    const char* names[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
    for (int i = 0; i < 3; ++i) {
      // An empty optional means the variable was unset, which differs from one set to an empty
      // string, so each is restored as it was.
      if (m_old[i]) {
        setenv(names[i], m_old[i]->c_str(), 1);
      } else {
        unsetenv(names[i]);
      }
    }
  }

 private:
  void Set(const char* name, const char* value, int index) {
    // Copied into a string before the change below, because setenv or unsetenv may invalidate the
    // pointer getenv returned.
    if (const char* old = getenv(name)) m_old[index] = old;
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  std::optional<std::string> m_old[3];
};

TEST(LanguageTest, TheUsersLanguageComesFromLcAllThenLcMessagesThenLang) {
  struct Case {
    const char* all;
    const char* messages;
    const char* lang;
    uint32_t id;
  };
  const Case cases[] = {
      {nullptr, nullptr, nullptr, 9}, {nullptr, nullptr, "fr_FR.UTF-8", 12},
      {nullptr, "de_DE", "fr_FR", 7}, {"ja_JP", "de_DE", "fr_FR", 17},
      {"", "", "it_IT", 16},       // empty variables are not set
      {"C", "de_DE", "fr_FR", 9},  // LC_ALL "C" decides
  };
  for (const Case& c : cases) {
    ScopedLocaleVariables variables(c.all, c.messages, c.lang);
    EXPECT_EQ(ui::UserLanguageId(), c.id)
        << (c.all ? c.all : "-") << " " << (c.messages ? c.messages : "-") << " "
        << (c.lang ? c.lang : "-");
  }
}

}  // namespace
