// AppSkinEdit.h: the application editor's operations on the application descriptor's skins:
// the suffix line of the add/edit skin dialog, copies and renames of an application skin that
// keep its child controls keyed to its name, the editor's working copy of the whole
// descriptor, and the removal of a skin with the skin in use kept.
//
// Threads: the user-interface thread (the skin model's registries have no lock).
#pragma once

#include <cstdint>

#include "zq/base/StringArray.h"
#include "zq/skin/ApplicationDescriptor.h"

namespace ZQ {

// The suffix line: "." separates suffixes; every "." ends one (empty ones too), and what
// follows the last "." is a suffix only when it is not empty ("a..b" gives a, "", b; ".a" gives
// "", a; "a." gives a). S_OK.
ZQRESULT SplitSkinSuffixes(const WideString& text, WideStringArray& out);
// The suffixes joined by ".", and one more "." after an empty last suffix, so that the split
// gives them back; empty for none.
WideString JoinSkinSuffixes(const WideStringArray& suffixes);

// Whether two skin names are one: the same number of suffixes, the names and each suffix equal
// ignoring case.
bool SameAppSkinName(const AppSkinName& a, const AppSkinName& b);

// Makes `skin` a copy of `other`: name and suffixes, its own copy of the font, its own copy of
// the string table, and each child control descriptor cloned and keyed to this skin's full
// name. Returns `skin`.
LAppSkin& CopyAppSkin(LAppSkin& skin, const LAppSkin& other);
// Renames the skin; every child control descriptor (and its skin descriptor) is keyed to the
// new full name. Returns the skin's name.
AppSkinName& SetAppSkinName(LAppSkin& skin, const AppSkinName& name);
// The index of the last child control descriptor whose control name is `name` (exact); -1.
int32_t FindAppSkinChild(const LAppSkin& skin, const WideString& name);

// A deep copy of the descriptor: its name, each skin copied as by CopyAppSkin, its languages;
// null for null.
RCPtr<LApplicationDescriptor> CloneApplicationDescriptor(const LApplicationDescriptor* source);

// Removes skin `index` of `app`: E_FAIL for an index outside the skins or when fewer than two
// skins are left. `inUse` (the index of the skin the application shows) moves down one when
// the removed skin came before it. S_OK.
ZQRESULT RemoveAppSkin(LApplicationDescriptor& app, int32_t index, int32_t& inUse);

}  // namespace ZQ
