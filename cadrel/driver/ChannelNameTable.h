// ChannelNameTable.h: the 46 pin names of the driver, each a GUID and a display name. WDM
// audio pins carry the GUID as their pin name; the media-category registration writes the
// display name of each GUID so that the system shows endpoint names such as "Line 1/2"; the
// default pin groups name and identify channel groups by key.
//
// Constant data; every function here is callable at any IRQL.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/kernel/Guid.h"
#include "platform/kernel/Status.h"

namespace cadrel {

struct ChannelName {
  kernel::Guid guid;
  const char16_t* name;  // UTF-16, terminated
};

// Entries, keys 0 to 45. Key 0 ("INVALID", the zero GUID) stands for no name.
inline constexpr uint32_t kChannelNameCount = 46;

// Keys the default pin groups use by name.
inline constexpr uint32_t kChannelNameInvalid = 0;
inline constexpr uint32_t kChannelNameMultichannel = 1;  // a group of all channels
inline constexpr uint32_t kChannelNameLine12 = 2;        // "Line 1/2" .. key 6 "Line 9/10"
inline constexpr uint32_t kChannelNameLine0102 = 7;      // "Line 01/02" .. key 11 "Line 09/10"
inline constexpr uint32_t kChannelNameLine1112 = 12;     // "Line 11/12" .. key 18 "Line 23/24"
inline constexpr uint32_t kChannelNameSpdif = 20;
inline constexpr uint32_t kChannelNameOutput = 26;       // a last single render channel
inline constexpr uint32_t kChannelNameInput = 27;        // a last single capture channel

// The entry of `key`; entry 0 for a key out of range.
const ChannelName& LookupChannelName(uint32_t key);

// The key whose GUID is `guid`, searched from key 45 down to key 1; 0 when none has it.
uint32_t FindChannelNameKey(const kernel::Guid& guid);

// Characters of a GUID in registry form, "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", plus the
// terminator.
inline constexpr size_t kGuidTextCapacity = 39;

// Writes `guid` in registry form (upper-case hexadecimal) into `text`. STATUS_BUFFER_TOO_SMALL
// (nothing written) when capacity is below kGuidTextCapacity.
NTSTATUS FormatGuidText(const kernel::Guid& guid, char16_t* text, size_t capacity);

}  // namespace cadrel
