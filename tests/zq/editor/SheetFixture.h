// SheetFixture.h: an application whose string tables the localization spreadsheet tests
// export and import, and a temporary folder for their files.
//
// "Studio" has one skin "Main" with a table of its own (owner -App-:-Root-), a top-level
// panel "panelMixer" with a table and, in the panel's skin, a slider "sliderGain" with a
// table. The texts use the languages 9, 12 (French), 0x7C04 (Traditional Chinese) and
// 0x0416 (Brazilian Portuguese) and hold backslashes, line feeds, tabs and quotes; one entry
// has no English text.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <utility>

#include "zq/skin/ApplicationDescriptor.h"
#include "zq/system/StringTable.h"

namespace ZQ::test {

inline LStringTable::Entry SheetEntry(
    const char16_t* help, std::initializer_list<std::pair<uint32_t, const char16_t*>> texts) {
  LStringTable::Entry entry;
  entry.help = WideString(help);
  for (const auto& [language, text] : texts) entry.texts[language] = WideString(text);
  return entry;
}

// With `stale`, the same owners and string ids, every hint "stale" and no texts: what an
// import of Studio's sheet must bring back to Studio.
inline RCPtr<LApplicationDescriptor> MakeStudio(bool stale = false) {
  LStringTable::EntryMap root;
  root[WideString(u"TITLE")] = SheetEntry(u"Window title", {{9, u"Studio"}, {12, u"Studio FR"}});
  root[WideString(u"TOOLTIP")] = SheetEntry(u"back\\slash, line\nfeed, tab\tend, \"quote\"",
                                            {{0x7C04, u"\u7E41\u9AD4 \"q\""}});
  LStringTable::EntryMap mixer;
  mixer[WideString(u"LABEL")] = SheetEntry(u"", {{9, u"Mixer"}, {0x0416, u"Mixador"}});
  LStringTable::EntryMap gain;
  gain[WideString(u"TOOLTIP")] = SheetEntry(
      u"Gain", {{9, u"C:\\new\\table\tx \\n"}, {12, u"ligne 1\nligne \"2\""}, {0x0416, u"\\"}});
  for (LStringTable::EntryMap* table : {&root, &mixer, &gain}) {
    for (auto& [id, entry] : *table) {
      if (stale) entry = SheetEntry(u"stale", {});
    }
  }
  const WideString main(u"Main");
  const RCPtr<LControlDescriptor> panel = LControlDescriptor::CreateForAppSkin(
      WideString(u"ControlPanel.Mixer"), WideString(u"panelMixer"), &main);
  panel->SetStringTable(LStringTable::Create(mixer));
  panel->SetSkinDescriptor(LSkinDescriptor::Create(main, WideString(u"ControlPanel.Mixer"), {}));
  const RCPtr<LControlDescriptor> slider =
      LControlDescriptor::Create(WideString(u"Framework.Slider"), WideString(u"sliderGain"),
                                 WideString(u"ControlPanel.Mixer"), main);
  slider->SetStringTable(LStringTable::Create(gain));
  panel->AddSubControl(slider);
  return LApplicationDescriptor::Create(
      WideString(u"Studio"),
      {LAppSkin::Create(AppSkinName(main, {}), {}, LStringTable::Create(root), {panel})});
}

// A folder of its own, removed with everything in it.
class TemporaryFolder {
 public:
  TemporaryFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "sheet-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    m_path = pattern;
  }
  ~TemporaryFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
  }
  std::string Path(const std::string& name) const { return m_path + "/" + name; }
  const std::string& Folder() const { return m_path; }

 private:
  std::string m_path;
};

inline std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void PutFileBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace ZQ::test
