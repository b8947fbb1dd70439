// FactoryPublishing.h: what the audio and MIDI filter factories share when they publish a
// filter descriptor built at run time: the reference string made from a name, the factory
// made and its interfaces named ("CLSID", "FriendlyName") and enabled, the factory's context
// in its bag, and the allocator framing of their streaming pins.
// PASSIVE_LEVEL, under the KS device mutex (taken again here; it is recursive).
#pragma once

#include <cstdint>

#include "cadrel/driver/DriverGuids.h"
#include "platform/kernel/Status.h"
#include "platform/ks/Descriptors.h"
#include "platform/ks/Device.h"
#include "platform/ks/FilterFactory.h"
#include "platform/ks/ObjectBag.h"
#include "platform/ks/Records.h"

namespace cadrel {

// What a factory's creation answers when it could not be made or enabled (E_FAIL).
inline constexpr NTSTATUS kFactoryFailed = NTSTATUS(0x80004005u);

// Characters of a friendly name written with an interface.
inline constexpr uint32_t kFriendlyNameCharacters = 27;

// The framing of a streaming pin: one item, non-paged kernel memory, system memory with an
// in-place modifier as preferences only, two frames of minimumBytes to maximumBytes.
constexpr ks::KsAllocatorFramingEx StreamingFraming(uint32_t minimumBytes, uint32_t maximumBytes) {
  return {1, 0, 1, 1, 0, 0,
          {{KSMEMORY_TYPE_KERNEL_NONPAGED, {}, 0, 0,
            ks::KSALLOCATOR_REQUIREMENTF_PREFERENCES_ONLY | ks::KSALLOCATOR_REQUIREMENTF_SYSTEM_MEMORY |
                ks::KSALLOCATOR_REQUIREMENTF_INPLACE_MODIFIER,
            2, 0, 0, {0, 0xFFFFFFFF, 1}, {minimumBytes, maximumBytes, 1}, 0, 0}}};
}

// The reference string of a name: at most maxCharacters of it, lower-case letters made upper
// case, a no-break space (U+00A0) made '_', and only A-Z, 0-9 and '_' kept; terminated.
// `reference` holds maxCharacters + 1 units.
void MakeReferenceString(const char16_t* name, uint32_t maxCharacters, char16_t* reference);

// Writes "CLSID" (the system's filter proxy) and "FriendlyName" (at most
// kFriendlyNameCharacters of name) as REG_SZ under the registry key of the factory's first
// interface. Best effort: returns the first failure, writes what it can.
NTSTATUS WriteInterfaceValues(const ks::FilterFactory* factory, const char16_t* name);

// Publishes descriptor under reference: KsCreateFilterFactory (KSCREATE_ITEM_FREEONSTOP),
// the interface values (best effort), the interfaces enabled or not as asked, and context
// into the factory's bag (freed by `free`) and as its Context.
// *factory is the factory when context went into its bag (it is the factory's from then on),
// else null (nothing was left, the caller still owns context). Returns STATUS_SUCCESS, or
// kFactoryFailed when the factory could not be made, could not take the context, or its
// interfaces could not be set as asked.
[[nodiscard]] NTSTATUS PublishFilterFactory(ks::Device* device,
                                            const ks::FilterDescriptor* descriptor,
                                            const char16_t* reference, const char16_t* friendlyName,
                                            bool enable, void* context, ks::ObjectBagItemFree free,
                                            ks::FilterFactory** factory);

// The context of a factory whose filter descriptor carries `reference` as its reference GUID
// (how the driver tells its audio and MIDI factories apart); nullptr for any other factory.
void* FactoryContextOf(const ks::FilterFactory* factory, const kernel::Guid& reference);

}  // namespace cadrel
