// LocalizationSheet.h: the localization spreadsheet, with which the skin editor hands every
// string table of an application to translators and takes their texts back.
//
// The sheet the export writes (".ts8"): UTF-8 with a byte-order mark, lines ending in LF,
// cells separated by TAB. The header is APP, CONTROL, SKIN, STRING_ID, HINT and one
// "LOCALE XXXX" per language (the language id in upper-case hexadecimal, at least four
// digits), English (9) always first, then the other languages in the order they first occur
// (owners in the order of the collected string tables, entries by string id, texts by
// language). Then one line per entry of every owner: the application's name; the owner's
// skin owner ("-App-" for the application), a colon and its control name; the skin name; the
// string id; the hint in quotes; the English text in quotes (an empty pair without one); and
// per further language its text in quotes, or an empty cell without one.
//
// Quoted cells double their quotes, and every cell writes a backslash as "\\", a line feed
// as "\n", a carriage return as "\r" and a tab as "\t". The first four cells are written as they
// stand unless they hold such a character or begin with a quote; then they are quoted and escaped
// like the others.
//
// The import reads what a spreadsheet program saves as text: UTF-16 (little-endian without a
// byte-order mark; FF FE or FE FF choose the order) or UTF-8 (after its byte-order mark, or
// without one when neither of the first two bytes is zero, which no UTF-16 sheet's "APP"
// or opening quote gives), cells separated by TAB, lines ending in LF or CR LF, cells quoted where
// the program chose to (quotes doubled, line breaks inside quotes kept). Each cell loses its quotes
// and then its escapes ("\\", "\n", "\r", "\t"; any other backslash stays). The header must name
// APP, CONTROL, SKIN, STRING_ID and HINT and a language per further cell. A line is applied when it
// belongs to the application (its first cell is the application's name), has one cell per column,
// and names an owner and a string id that exist: the entry's hint becomes the sheet's and
// its text for each language whose cell is not empty becomes the sheet's; its other texts
// stay; lines for the same entry apply in their order and count it once. The import never
// adds owners or entries. Nothing is applied unless the whole sheet reads: a quoted cell
// that is never closed, text after a zero character (zeros may only pad the end) or a header
// of more than kMaxSheetLanguages languages refuse it. A text holding a lone surrogate is
// exported with U+FFFD in its place, so the sheet stays valid UTF-8.
//
// Threads: the user-interface thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "zq/base/Result.h"
#include "zq/base/StringT.h"
#include "zq/skin/ApplicationDescriptor.h"

namespace ZQ {

// The dialogs of the two commands.
inline constexpr char16_t kSheetExportFilter[] =
    u"Tab Separated Values UTF-8 (*.ts8)|*.ts8|All Files (*.*)|*.*";
inline constexpr char16_t kSheetExportExtension[] = u".ts8";
inline constexpr char16_t kSheetExportTitle[] = u"Save Localization Spreadsheet";
inline constexpr char16_t kSheetImportFilter[] =
    u"Tab Separated Values Unicode (*.txt)|*.txt|All Files (*.*)|*.*";
inline constexpr char16_t kSheetImportExtension[] = u".txt";
inline constexpr char16_t kSheetImportTitle[] = u"Load Localization Spreadsheet";
inline constexpr char16_t kSheetImportBusyText[] = u"Importing String Tables...";

// The largest sheet the import reads, and the most language columns its header may have.
inline constexpr uint64_t kMaxSheetBytes = 64u << 20;
inline constexpr size_t kMaxSheetLanguages = 1024;

// What an import did.
struct SheetImportResult {
  enum class Status {
    Imported,     // the sheet was read; `replaced` entries were replaced
    Unreadable,   // the file could not be read
    TooLarge,     // longer than kMaxSheetBytes
    BadEncoding,  // not valid UTF-16 (or UTF-8 after its byte-order mark)
    BadHeader,    // the first line is not a sheet's header (`detail`: what is wrong)
    Malformed,    // a quoted cell is never closed (`detail`: on which line)
  };
  Status status = Status::Imported;
  int32_t replaced = 0;  // entries replaced
  int32_t skipped = 0;   // data lines not applied (another application, malformed, unknown)
  std::string detail;    // for BadHeader and Malformed: what is wrong
};

// The sheet of the descriptor's string tables, as bytes.
std::string WriteLocalizationSheet(LApplicationDescriptor& application);
// Applies the sheet `bytes` to the descriptor's string tables.
SheetImportResult ReadLocalizationSheet(LApplicationDescriptor& application,
                                        std::string_view bytes);

// Writes the sheet to `path`, through a temporary file beside it that replaces the file
// only once it is complete: S_OK, or E_FAIL (the file as it was) with `error` saying why.
ZQRESULT ExportLocalizationSheet(LApplicationDescriptor& application, const std::string& path,
                                 std::string& error);
// Reads the sheet at `path` and applies it.
SheetImportResult ImportLocalizationSheet(LApplicationDescriptor& application,
                                          const std::string& path);

// The editor's menu commands on its working copy, through the editor host (file dialogs
// opening in the documents folder, message boxes).
//
// Export: asks for a file and writes the sheet. S_OK when written, S_FALSE when the dialog
// was cancelled, E_FAIL when the write failed (a message box says why).
ZQRESULT ExportStringTables(LApplicationDescriptor& working);
// Import: asks for a sheet, applies it and says in a message box what it did. The number of
// entries replaced (0 when cancelled or nothing was). When entries were replaced, the
// working copy is also made the control factory's application descriptor, so that writing
// the skin files saves them; the caller marks the editor modified and updates its title.
int32_t ImportStringTables(const RCPtr<LApplicationDescriptor>& working);

// The message an import's result gives the user.
WideString DescribeSheetImport(const SheetImportResult& result);

}  // namespace ZQ
