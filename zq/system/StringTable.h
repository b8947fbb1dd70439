// StringTable.h: ZQ::LStringTable, a reference-counted table of localized texts: string ids
// (upper-case identifiers such as "STARTUP_ERROR" or "TOOLTIP") mapped to an entry holding a
// help text for translators and the string's text per language.
//
// A lookup takes the text of the table's `language`; when the entry has none, the text of
// `fallbackLanguage` when that is set, differs from `language` and is not English; then the
// English (9) text unless `language` is English; else the empty text. An id that exists
// always answers true, with whatever text that gives.
//
// KnownStringIds is the process-wide, sorted list of every id ever entered into any table
// (by Create or SetEntry); it only grows and serves the string-table editor.
//
// Threads: a table is used on the user-interface thread; KnownStringIds has its own lock, so
// tables may be created on any thread.
#pragma once

#include <cstdint>
#include <map>

#include "zq/base/IArray.h"
#include "zq/base/Pair.h"
#include "zq/base/RefCountedObject.h"
#include "zq/base/Result.h"
#include "zq/base/StringArray.h"
#include "zq/base/StringT.h"

namespace ZQ {

// Windows language identifiers.
inline constexpr uint32_t kLanguageEnglish = 9;

class LStringTable : public virtual LRefCountedObject {
 public:
  struct Entry {
    WideString help;
    std::map<uint32_t, WideString> texts;  // by language id
  };
  // Ordered by the ids' UTF-16 code units.
  using EntryMap = std::map<WideString, Entry>;
  using TextPair = Pair<WideString, WideString>;

  // A copy of the entries; `language` 0 and `fallbackLanguage` English.
  explicit LStringTable(const EntryMap& entries);
  // A copy of another table, its languages included.
  LStringTable(const LStringTable& other);
  ~LStringTable() override = default;

  // A new table of the entries, after adding each id to KnownStringIds.
  static RCPtr<LStringTable> Create(const EntryMap& entries);

  // The id's localized text into `text`: true, or false with `text` unchanged when the id
  // has no entry.
  bool GetString(const char16_t* id, WideString& text) const;
  bool GetString(const WideString& id, WideString& text) const {
    return GetString(id.GetString(), text);
  }
  bool GetEntry(const char16_t* id, Entry& entry) const;
  bool GetHelp(const char16_t* id, WideString& help) const;
  // Empties `out` and fills it with (id, localized text) of every entry, by id. S_OK.
  ZQRESULT GetEntries(IArray<TextPair>& out) const;
  // The same for the ids that begin with `prefix` (letter case counts).
  ZQRESULT GetEntriesWithPrefix(const WideString& prefix, IArray<TextPair>& out) const;
  // S_OK for a new id (added to KnownStringIds too), S_FALSE when an entry was replaced,
  // E_INVALIDARG for an empty id.
  ZQRESULT SetEntry(const char16_t* id, const Entry& entry);
  // Moves the entry out: S_OK, or E_INVALIDARG for an empty or absent id. The id stays in
  // KnownStringIds.
  ZQRESULT RemoveEntry(const char16_t* id, Entry& entry);

  // The same ids with the same help and the same texts per language (the languages in use
  // aside).
  bool HasEqualContent(const LStringTable& other) const;

  // The text of one entry in the table's languages, as described above.
  WideString GetLocalizedText(const Entry& entry) const;

  uint32_t GetLanguage() const { return m_language; }
  uint32_t GetFallbackLanguage() const { return m_fallbackLanguage; }
  // Set by whoever makes the table (the skin loader, a control's copy).
  void SetLanguages(uint32_t language, uint32_t fallbackLanguage) {
    m_language = language;
    m_fallbackLanguage = fallbackLanguage;
  }

  // A copy of every id ever entered into a table, sorted by code units, without duplicates.
  static WideStringArray KnownStringIds();
  // Adds the id at its sorted place unless it is there already.
  static void RegisterKnownStringId(const WideString& id);

 private:
  const Entry* Find(const char16_t* id) const;
  ZQRESULT CollectEntries(const WideString* prefix, IArray<TextPair>& out) const;

  EntryMap m_entries;
  uint32_t m_language = 0;
  uint32_t m_fallbackLanguage = kLanguageEnglish;
};

}  // namespace ZQ
