// MediaCategoryNames.cpp: see MediaCategoryNames.h.
#include "cadrel/driver/MediaCategoryNames.h"

#include "cadrel/driver/ChannelNameTable.h"
#include "platform/kernel/Format.h"
#include "platform/kernel/Irql.h"
#include "platform/kernel/Registry.h"

namespace cadrel {

// Walks the channel-name table, builds one registry path from each entry's GUID and writes that
// entry's two values below it. An entry counts only when both writes succeed, so one that fails
// halfway keeps its written value in the registry but is left out of the result.
uint32_t RegisterMediaCategoryNames() {
  kernel::AssertIrqlPassive("RegisterMediaCategoryNames");
  uint32_t written = 0;
  for (uint32_t key = kChannelNameMultichannel; key < kChannelNameCount; ++key) {
    const ChannelName& entry = LookupChannelName(key);
    char16_t guid[kGuidTextCapacity];
    char16_t path[64];
    if (!NT_SUCCESS(FormatGuidText(entry.guid, guid, kGuidTextCapacity)) ||
        !NT_SUCCESS(kernel::FormatWide(path, 64, u"\\MediaCategories\\%s", guid))) {
      continue;
    }
    const uint32_t nameBytes = uint32_t((kernel::WideLength(entry.name) + 1) * sizeof(char16_t));
    const uint32_t display = 0;
    NTSTATUS name = kernel::WriteRegistryValue(RTL_REGISTRY_CONTROL, path, u"Name", REG_SZ,
                                               entry.name, nameBytes);
    NTSTATUS shown = kernel::WriteRegistryValue(RTL_REGISTRY_CONTROL, path, u"Display",
                                                REG_DWORD, &display, sizeof display);
    if (NT_SUCCESS(name) && NT_SUCCESS(shown)) ++written;
  }
  return written;
}

}  // namespace cadrel
