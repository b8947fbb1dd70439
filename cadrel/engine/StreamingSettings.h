// StreamingSettings.h: the 20-byte record that tells the USB transport which streaming
// interfaces to select and how. The device model builds it from the descriptors (for the
// current audio configuration and, where the product needs it, a sample rate); the
// streaming engine hands it to USBTransport::Open and USBTransport::SetStreamingSettings.
// Plain data; usable at any IRQL.
#pragma once

#include <cstddef>
#include <cstdint>

namespace cadrel {

// Interface numbers 0 to 7 can be streamed; the record has one alternate setting for each.
inline constexpr uint32_t kStreamingInterfaceSlots = 8;

struct StreamingSettings {
  uint32_t bitsPerSample;
  // Alternate setting to select while streaming, indexed by interface number; 0 marks an
  // interface that is not streamed.
  uint8_t alternateSetting[kStreamingInterfaceSlots];
  // Not 0: the render stream is clocked by an explicit feedback endpoint.
  uint32_t explicitFeedback;
  // Not 0: lost feedback never stops streaming (the fifth word of the record).
  uint32_t fifthWord;
};
static_assert(sizeof(StreamingSettings) == 20);
static_assert(offsetof(StreamingSettings, alternateSetting) == 4);
static_assert(offsetof(StreamingSettings, explicitFeedback) == 12);
static_assert(offsetof(StreamingSettings, fifthWord) == 16);

}  // namespace cadrel
