// ClassList.h: the developer tools that record which classes implement the application's own
// control types and that generate their registration with the control factory.
//
// "Application.classes" (in the AppSkins folder) lists, for every control type name the live
// control descriptors use outside the framework's own "Framework." types, the C++ class and
// its base class, as a JSON document in a fixed layout (UTF-8, line feeds, no line feed after
// the closing brace). A rewrite keeps the entries in the order the previous file had them,
// drops names no descriptor uses any more, and appends new names in code-unit order with
// default classes: "L" + the name made an identifier, and a base class guessed from the name
// (Dialog, Panel, View, TabControl, else LControl).
//
// "ControlClassRegistrations.h" (in the GeneratedCode folder) defines
// RegisterControlClasses, which registers every listed type with LControl::Create<class>; it is
// rewritten only when its text changes (result 1 when it did not).
//
// Values are written JSON-escaped (and C-escaped inside the header's string literals), so a
// quote or backslash in a name survives the round trip; names without them come out byte for
// byte as they are. Files are written to a temporary file beside them and renamed over them,
// so a failed write leaves the previous file. Without a developer skin folder the tools write
// nothing and answer E_FAIL.
//
// Threads: the user-interface thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "zq/base/Array.h"
#include "zq/base/Result.h"
#include "zq/base/StringArray.h"
#include "zq/base/StringT.h"

namespace ZQ::SkinUtils {

inline constexpr char16_t kClassListFileName[] = u"Application.classes";
inline constexpr char16_t kRegistrationsFileName[] = u"ControlClassRegistrations.h";

struct ControlClassInfo {
  NarrowString name;       // the control type name ("ControlPanel.View.Device"), UTF-8
  NarrowString className;  // "C++ Class"
  NarrowString baseName;   // "C++ Base Class"
};
using ControlClassList = Array<ControlClassInfo>;

// Empties the list and reads "Application.classes": 0, or the failure of opening it. A
// document that is not JSON, or whose "classes" elements lack a string member, throws the
// JSON library's error; another shape leaves the list empty.
ZQRESULT ReadControlClassList(ControlClassList& list);
// Rewrites "Application.classes" from the live control descriptors' class names: 0, or a
// failure (nothing written).
ZQRESULT WriteControlClassList();
// Writes "ControlClassRegistrations.h" from the class list: 1 when the file already held the
// text (untouched), 0 when written, else the failure of reading the list or of writing.
ZQRESULT WriteControlClassRegistrations();

// The texts both files hold for a list (exposed for the tools' tests and the skeletons).
std::string ClassListText(const ControlClassList& list);
std::string RegistrationsText(const ControlClassList& list);

// The entry of a type name: the old list's classes for that name (first match), else the
// defaults (for one of the framework's own types, its registered class with the guessed base).
void FillControlClassInfo(const WideString& name, const ControlClassList& oldList,
                          ControlClassInfo& entry);
// Moves the names that the old list has to the front, in the old list's order.
void OrderLikeClassList(const ControlClassList& oldList, WideStringArray& names);
// The text with every byte outside [A-Za-z0-9_] replaced by "_", and "_" put in front when it
// is empty or starts with a digit.
NarrowString MakeIdentifier(const NarrowString& text);

// The text between the quotes of a C string literal: the quote, the backslash and control
// characters escaped; any other text as it is.
std::string CEscaped(std::string_view text);

// Writes `text` to `path` through a temporary file renamed over it: 0 or E_FAIL. With
// `onlyWhenChanged`, 1 (and nothing written) when the file holds exactly that text. A file
// that is read-only, not writable by this process, or not a regular file (a symbolic link, a
// folder) is left alone (E_FAIL); a replaced file keeps its permissions.
ZQRESULT WriteFileAtomically(const WideString& path, const std::string& text,
                             bool onlyWhenChanged);

}  // namespace ZQ::SkinUtils
