// MidiStreamerConfiguration.cpp: the MIDI configuration record, its setters and copy.
#include "cadrel/engine/MidiStreamerConfiguration.h"

#include <algorithm>

namespace cadrel {
namespace {

// Copies only as many values as both sides have and never resizes the target: five values for
// three ports copy three and return 3. Entries beyond the copied ones keep their old value, and a
// null source copies nothing.
template <class T>
uint32_t CopyLeading(PoolArray<T>& target, uint32_t n, const T* values) {
  if (values == nullptr) return 0;
  uint32_t taken = uint32_t(std::min<size_t>(n, target.Count()));
  std::copy(values, values + taken, target.Data());
  return taken;
}

// A null list is accepted only with n = 0. A bad index is remembered in the result, but the loop
// goes on, so a failure status does not mean that nothing was hidden.
NTSTATUS Hide(PoolArray<int32_t>& groupIds, uint32_t n, const uint32_t* portIndexes) {
  if (n != 0 && portIndexes == nullptr) return STATUS_INVALID_PARAMETER;
  NTSTATUS status = STATUS_SUCCESS;
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t port = portIndexes[i];
    if (port >= groupIds.Count()) {
      status = STATUS_INVALID_PARAMETER;
      continue;
    }
    // Only a positive id is negated, so a port listed twice stays hidden: 101 becomes -101 and the
    // second pass leaves it.
    if (groupIds[port] > 0) groupIds[port] = -groupIds[port];
  }
  return status;
}

}  // namespace

PoolRef<MidiStreamerConfiguration> MidiStreamerConfiguration::Clone() const {
  PoolRef<MidiStreamerConfiguration> copy =
      MakePoolRef<MidiStreamerConfiguration>(kConfigurationRecordTag);
  if (!copy) return nullptr;
  MidiStreamerConfiguration& c = *copy;
  c.m_configurationId = m_configurationId;
  c.m_hasSpyPorts = m_hasSpyPorts;
  // The chain stops at the first refused allocation; the half-filled copy is then dropped and
  // never reaches the caller.
  bool copied = CopyStrings(c.m_captureNames, m_captureNames) &&
                c.m_captureGroupIds.Assign(m_captureGroupIds.Span()) &&
                CopyStrings(c.m_renderNames, m_renderNames) &&
                c.m_renderGroupIds.Assign(m_renderGroupIds.Span()) &&
                c.m_maxBytesPerSec.Assign(m_maxBytesPerSec.Span());
  return copied ? copy : nullptr;
}

const char16_t* MidiStreamerConfiguration::CaptureFriendlyName(uint32_t i) const {
  return i < m_captureNames.Count() ? m_captureNames[i].GetOrEmpty() : u"";
}

const char16_t* MidiStreamerConfiguration::RenderFriendlyName(uint32_t i) const {
  return i < m_renderNames.Count() ? m_renderNames[i].GetOrEmpty() : u"";
}

// Output limits and the ConfigurationID are not compared either.
bool MidiStreamerConfiguration::IsEquivalent(const MidiStreamerConfiguration& other) const {
  return NumCapturePorts() == other.NumCapturePorts() && m_hasSpyPorts == other.m_hasSpyPorts &&
         NumRenderPorts() == other.NumRenderPorts();
}

NTSTATUS MidiStreamerConfiguration::SetConfigurationId(uint32_t value) {
  m_configurationId = value;
  return STATUS_SUCCESS;
}

// Call this before SetCapturePorts, which checks its spy count against the render ports and takes
// their names and ids.
NTSTATUS MidiStreamerConfiguration::SetRenderPorts(uint32_t n, const char16_t* const* names) {
  if (!CopyStrings(m_renderNames, n, names) || !m_renderGroupIds.Allocate(n) ||
      !m_maxBytesPerSec.Allocate(n)) {
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  // Ids start at 1 because Hide leaves an id of 0 as it is.
  for (uint32_t i = 0; i < n; ++i) m_renderGroupIds[i] = int32_t(i + 1);
  return STATUS_SUCCESS;
}

NTSTATUS MidiStreamerConfiguration::SetCapturePorts(uint32_t n, const char16_t* const* names,
                                                    uint32_t m,
                                                    const char16_t* const* spyNames) {
  if (m != 0 && m != NumRenderPorts()) return STATUS_INVALID_PARAMETER;
  // Added in 64 bits, as two large 32-bit counts could wrap to a small total.
  uint64_t total = uint64_t(n) + m;
  if (total > UINT32_MAX / 2) return STATUS_INVALID_PARAMETER;
  m_hasSpyPorts = m != 0 ? 1 : 0;
  if (!m_captureNames.Allocate(total) || !m_captureGroupIds.Allocate(total)) {
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  for (uint32_t j = 0; j < total; ++j) {
    const char16_t* name;
    if (j < n) {
      name = names != nullptr ? names[j] : nullptr;
    } else {
      // Spy port j - n mirrors the render port of that number.
      name = spyNames != nullptr ? spyNames[j - n] : RenderFriendlyName(j - n);
    }
    m_captureNames[j] = PoolString::Copy(name != nullptr ? name : u"");
    if (m_captureNames[j].IsNull()) return STATUS_INSUFFICIENT_RESOURCES;
    // With n = 2 and m = 2 the ids are 100, 101, -202 and -203; j already includes n for the spy
    // ports.
    m_captureGroupIds[j] = j < n ? int32_t(100 + j) : -int32_t(200 + j);
  }
  // A capture port named exactly like the render port of the same number carries the same
  // external connection.
  for (uint32_t j = 0; j < std::min(NumRenderPorts(), n); ++j) {
    if (m_captureNames[j].View() == m_renderNames[j].View()) {
      m_captureGroupIds[j] = m_renderGroupIds[j];
    }
  }
  return STATUS_SUCCESS;
}

uint32_t MidiStreamerConfiguration::SetRenderGroupIds(uint32_t n, const int32_t* values) {
  return CopyLeading(m_renderGroupIds, n, values);
}

uint32_t MidiStreamerConfiguration::SetCaptureGroupIds(uint32_t n, const int32_t* values) {
  return CopyLeading(m_captureGroupIds, n, values);
}

uint32_t MidiStreamerConfiguration::SetMaxBytesPerSec(uint32_t n, const uint32_t* values) {
  return CopyLeading(m_maxBytesPerSec, n, values);
}

// Hides the render side only; a capture port sharing the GroupID keeps its own sign until
// HideCapturePorts is called for it.
NTSTATUS MidiStreamerConfiguration::HideRenderPorts(uint32_t n, const uint32_t* portIndexes) {
  return Hide(m_renderGroupIds, n, portIndexes);
}

NTSTATUS MidiStreamerConfiguration::HideCapturePorts(uint32_t n, const uint32_t* portIndexes) {
  return Hide(m_captureGroupIds, n, portIndexes);
}

}  // namespace cadrel
