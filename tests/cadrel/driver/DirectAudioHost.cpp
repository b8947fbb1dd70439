// DirectAudioHost.cpp: see DirectAudioHost.h.
#include "tests/cadrel/driver/DirectAudioHost.h"

#include <cstring>

namespace cadrel {

// Drives a direct audio filter from user mode: requests go out as property sets and gets through
// the ControlClient, while samples move through shared memory blocks that both sides address. The
// buffer size, both tables and the events are set before Start, and the blocks must outlive the
// mapped tables. From then on WaitHalf and BufferDone alternate, with m_expected remembering which
// event is due. LoopbackStreamer runs that cycle on its own thread and publishes its counters as
// atomics for the test thread to read.
DirectAudioHost::DirectAudioHost(ControlClient& client, uint32_t frames, uint32_t inputs,
                                 uint32_t outputs)
    : m_client(client), m_frames(frames) {
  auto allocate = [&](std::vector<int32_t*>& blocks, uint32_t channels) {
    for (uint32_t c = 0; c < channels; ++c) {
      auto* block = static_cast<int32_t*>(
          client.process->AllocateShared(size_t(frames) * 2 * sizeof(int32_t)));
      EXPECT_NE(block, nullptr);
      blocks.push_back(block);
    }
  };
  allocate(m_inputs, inputs);
  allocate(m_outputs, outputs);
  for (win32::Handle& event : m_events) event = client.NewEvent();
}

DirectAudioHost::~DirectAudioHost() {
  for (int32_t* block : m_inputs) m_client.process->FreeShared(block);
  for (int32_t* block : m_outputs) m_client.process->FreeShared(block);
}

NTSTATUS DirectAudioHost::SetBufferSize() {
  const NTSTATUS status =
      m_client.Set(KSPROPSETID_DeviceControl, KSPROPERTY_DEVICECONTROL_BUFFER_SIZE, U32(m_frames));
  if (!NT_SUCCESS(status)) return status;
  const auto reply = m_client.Get(KSPROPSETID_DeviceControl, KSPROPERTY_DEVICECONTROL_BUFFER_SIZE, 4);
  if (!NT_SUCCESS(reply.status)) return reply.status;
  // Compares the whole reply, so a get that succeeds with another size still fails the step.
  return reply.data == U32(m_frames) ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

Bytes DirectAudioHost::Table(bool input, std::optional<uint32_t> halfLength) const {
  const std::vector<int32_t*>& blocks = input ? m_inputs : m_outputs;
  // An override changes only the length the record declares; the addresses still follow m_frames.
  // By default 64 frames give 256 bytes.
  const uint32_t halfBytes = halfLength.value_or(m_frames * uint32_t(sizeof(int32_t)));
  auto address = [&](uint32_t channel, uint32_t half) -> uint64_t {
    // The record has a fixed number of channel entries, and those past the host's own channels
    // hold 0. With 2 inputs, entries 0 to 3 are filled.
    if (channel >= blocks.size()) return 0;
    return m_client.process->UserAddress(blocks[channel] + half * m_frames);
  };
  if (m_client.process->Is32Bit()) {
    DirectBufferTable32 table{};
    for (uint32_t c = 0; c < kDirectChannels; ++c) {
      for (uint32_t h = 0; h < 2; ++h) table.halves[2 * c + h] = uint32_t(address(c, h));
    }
    table.halfBytes = halfBytes;
    return BytesOf(table);
  }
  DirectBufferTable table{};
  for (uint32_t c = 0; c < kDirectChannels; ++c) {
    for (uint32_t h = 0; h < 2; ++h) table.halves[2 * c + h] = address(c, h);
  }
  table.halfBytes = halfBytes;
  return BytesOf(table);
}

NTSTATUS DirectAudioHost::MapTable(bool input) {
  return m_client.Set(KSPROPSETID_DirectStream,
                      input ? KSPROPERTY_DIRECTSTREAM_INPUT_BUFFERS
                            : KSPROPERTY_DIRECTSTREAM_OUTPUT_BUFFERS,
                      Table(input));
}

NTSTATUS DirectAudioHost::SetEvents() {
  Bytes pair;
  if (m_client.process->Is32Bit()) {
    // Two 4-byte handles first, in a record that is still 16 bytes long.
    pair = BytesOf(HalfBufferEventPair32{{uint32_t(m_events[0]), uint32_t(m_events[1])}});
    pair.resize(sizeof(HalfBufferEventPair), 0);
  } else {
    pair = BytesOf(HalfBufferEventPair{{m_events[0], m_events[1]}});
  }
  // Event 1 comes first, which makes half 0 the first one the streamer serves.
  m_expected = 1;
  return m_client.Set(KSPROPSETID_DirectStream, KSPROPERTY_DIRECTSTREAM_EVENTS, pair);
}

NTSTATUS DirectAudioHost::Start() {
  // A stream stopped after an odd number of halves leaves 0 here. Without the reset, WaitHalf
  // would spend its whole timeout on event 0 before polling event 1.
  m_expected = 1;
  return m_client.Set(KSPROPSETID_DirectStream, KSPROPERTY_DIRECTSTREAM_START, U32(1));
}

NTSTATUS DirectAudioHost::Stop() {
  return m_client.Set(KSPROPSETID_DirectStream, KSPROPERTY_DIRECTSTREAM_STOP, U32(1));
}

NTSTATUS DirectAudioHost::BufferDone(uint32_t half) {
  return m_client.Set(KSPROPSETID_DirectStream, KSPROPERTY_DIRECTSTREAM_BUFFER_DONE, U32(half));
}

void DirectAudioHost::Release() {
  (void)Stop();
  for (uint32_t id : {KSPROPERTY_DIRECTSTREAM_RELEASE_EVENTS,
                      KSPROPERTY_DIRECTSTREAM_RELEASE_INPUT_BUFFERS,
                      KSPROPERTY_DIRECTSTREAM_RELEASE_OUTPUT_BUFFERS}) {
    EXPECT_EQ(m_client.Set(KSPROPSETID_DirectStream, id, U32(1)), STATUS_SUCCESS);
  }
}

uint32_t DirectAudioHost::ReadStatus() {
  const auto reply = m_client.Get(KSPROPSETID_DirectStream, KSPROPERTY_DIRECTSTREAM_STATUS, 4);
  uint32_t status = 0;
  if (NT_SUCCESS(reply.status)) std::memcpy(&status, reply.data.data(), sizeof status);
  return status;
}

DirectStreamPosition DirectAudioHost::Position() {
  const auto reply =
      m_client.Get(KSPROPSETID_DirectStream, KSPROPERTY_DIRECTSTREAM_POSITION, sizeof(DirectStreamPosition));
  DirectStreamPosition position{};
  EXPECT_EQ(reply.status, STATUS_SUCCESS);
  std::memcpy(&position, reply.data.data(), sizeof position);
  return position;
}

bool DirectAudioHost::Running() {
  return m_client.Get(KSPROPSETID_DirectStream, KSPROPERTY_DIRECTSTREAM_RUNNING, 4).data == U32(1);
}

int DirectAudioHost::WaitHalf(uint32_t timeoutMs) {
  const uint32_t expected = m_expected;
  int half = -1;
  // Only the expected event may take time; the other is just polled. If both are signalled, the
  // expected one wins and the halves keep alternating.
  if (m_client.process->Wait(m_events[expected], timeoutMs) == STATUS_SUCCESS) {
    half = int(expected);
  } else if (m_client.process->Wait(m_events[1 - expected], 0) == STATUS_SUCCESS) {
    half = int(1 - expected);
  }
  // Follows the half that really came: if 1 was expected but 0 arrived, 1 is expected again. A
  // timeout changes nothing.
  if (half >= 0) m_expected = 1 - uint32_t(half);
  return half;
}

// ===== LoopbackStreamer ============================================================================

void LoopbackStreamer::Start() {
  // Cleared before the thread exists; after an earlier Stop, Run would otherwise return at once.
  m_stop.store(false);
  m_thread = std::thread([this] { Run(); });
}

void LoopbackStreamer::Stop() {
  m_stop.store(true);
  if (m_thread.joinable()) m_thread.join();
}

void LoopbackStreamer::CheckInput(uint32_t half, uint64_t firstFrame) {
  const uint32_t frames = m_host.Frames();
  for (uint32_t i = 0; i < frames; ++i) {
    // A negative round trip also means the signal has not been found yet.
    if (m_roundTrip.load() < 0) {
      // Silence until the signal's first frame comes back.
      const int32_t sample = m_host.In(0, half)[i];
      if (sample == 0) continue;
      const uint32_t value = uint32_t(sample) >> 8;
      if ((uint32_t(sample) & 0xFF) != 0 || value == 0) {
        m_errors.fetch_add(1);
        continue;
      }
      m_expectedValue = value - 1;
      // m_expectedValue is a frame index, one less than the value carried. Value 5 heard at input
      // frame 390 is signal frame 4, so the round trip is 386.
      m_roundTrip.store(int64_t(firstFrame + i) - int64_t(m_expectedValue));
    }
    bool exact = true;
    for (uint32_t c = 0; c < m_channels; ++c) {
      exact = exact && m_host.In(c, half)[i] == LoopbackSample(c, m_expectedValue);
    }
    // Counts one error per frame, however many channels differ.
    if (!exact) m_errors.fetch_add(1);
    // Advances after a mismatch too, so one corrupt frame costs one error, while a dropped frame
    // puts all later ones out of step.
    ++m_expectedValue;
    m_checked.fetch_add(1);
  }
}

void LoopbackStreamer::Run() {
  const uint32_t frames = m_host.Frames();
  uint64_t switches = 0;
  while (!m_stop.load()) {
    const int event = m_host.WaitHalf(50);
    if (event < 0) {
      m_missed.fetch_add(1);
      continue;
    }
    // Event k: input half 1 - k is complete and output half 1 - k is due next.
    const uint32_t half = 1 - uint32_t(event);
    // One index numbers both the input checked and the output written, which makes their
    // difference a round trip. At 64 frames the third half starts at 128. Timeouts do not advance
    // it.
    const uint64_t first = switches * frames;
    CheckInput(half, first);
    for (uint32_t c = 0; c < m_channels; ++c) {
      int32_t* out = m_host.Out(c, half);
      for (uint32_t i = 0; i < frames; ++i) out[i] = LoopbackSample(c, first + i);
    }
    // The output must be complete before the half is given back. A refused half still counts as
    // served, so the signal moves on.
    if (!NT_SUCCESS(m_host.BufferDone(half))) {
      m_refused.fetch_add(1);
      (void)m_host.ReadStatus();
    }
    ++switches;
    m_halves.store(switches);
  }
}

}  // namespace cadrel
