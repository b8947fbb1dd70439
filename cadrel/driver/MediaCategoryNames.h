// MediaCategoryNames.h: registers the display name of every pin-name GUID of the channel-name
// table as a media category, so that the system shows the WDM audio pins by those names
// ("Line 1/2", "HEADPHONE", ...). The device model runs it at every start.
//
// For keys 1 to 45 (not key 0, "INVALID"), under the system's control key:
//   \MediaCategories\{GUID}   "Name"    REG_SZ    the entry's name, its NUL included
//                             "Display" REG_DWORD 0
// PASSIVE_LEVEL.
#pragma once

#include <cstdint>

namespace cadrel {

// Writes every entry; a failed write is skipped (the names are a convenience, never a
// reason to fail a start). Returns the number of entries whose two values were written.
uint32_t RegisterMediaCategoryNames();

}  // namespace cadrel
