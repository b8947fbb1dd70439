// DirectAudioHost.h: a user-mode client of the direct audio items, as the ASIO driver is
// one: double buffers per channel in its process's shared memory (one block of two halves
// each), the buffer tables and the half events in its own bitness's records, and the
// requests of each step of the protocol. The loopback streamer runs the streaming thread's
// loop on a real thread of the test: it waits for the half events, checks the input half
// against a counting signal, writes the output half and gives the half back.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <thread>
#include <vector>

#include "cadrel/interface/ControlFilterRecords.h"
#include "tests/cadrel/driver/ControlFilterFixture.h"

namespace cadrel {

class DirectAudioHost {
 public:
  // frames per half; the channels the host makes buffers for (device channels 0 on).
  DirectAudioHost(ControlClient& client, uint32_t frames, uint32_t inputs, uint32_t outputs);
  // Frees the buffers: only after the tables were released or the filter closed.
  ~DirectAudioHost();
  DirectAudioHost(const DirectAudioHost&) = delete;
  DirectAudioHost& operator=(const DirectAudioHost&) = delete;

  ControlClient& Client() { return m_client; }
  uint32_t Frames() const { return m_frames; }
  int32_t* In(uint32_t channel, uint32_t half) { return m_inputs[channel] + half * m_frames; }
  int32_t* Out(uint32_t channel, uint32_t half) { return m_outputs[channel] + half * m_frames; }
  win32::Handle Event(uint32_t half) const { return m_events[half]; }

  // Each step of the protocol, as the ASIO driver sends it.
  NTSTATUS SetBufferSize();  // SET, then the GET must give the same size back
  // The buffer table of a direction in this process's layout (halves of frames x 4 bytes
  // unless halfBytes says otherwise).
  Bytes Table(bool input, std::optional<uint32_t> halfBytes = {}) const;
  NTSTATUS MapTable(bool input);
  NTSTATUS SetEvents();
  NTSTATUS Start();
  NTSTATUS Stop();
  NTSTATUS BufferDone(uint32_t half);
  // Stop, release the events and both tables (the ASIO driver's order).
  void Release();

  uint32_t ReadStatus();
  DirectStreamPosition Position();
  bool Running();
  // The half whose event comes next (the one expected first, then the other), waiting up to
  // timeoutMs of virtual time: 0, 1, or -1 when neither came.
  int WaitHalf(uint32_t timeoutMs);

 private:
  ControlClient& m_client;
  uint32_t m_frames;
  std::vector<int32_t*> m_inputs;   // one block of two halves per channel
  std::vector<int32_t*> m_outputs;
  win32::Handle m_events[2] = {};
  uint32_t m_expected = 1;
};

// The counting signal of the loopback: output channel c carries value i + 1 + c x 0x100000
// in the 24 bits the device keeps (the low byte of a 32-bit sample is 0) at output frame i,
// counted from the first frame the host writes.
inline int32_t LoopbackSample(uint32_t channel, uint64_t frame) {
  return int32_t(uint32_t((frame + 1 + channel * 0x100000ull) & 0xFFFFFF) << 8);
}

// Streams on a thread of its own: every half it checks the inputs against the signal,
// writes the next outputs and gives the half back, until Stop. The input must be the
// output, delayed, bit for bit, from the first frame of the signal that comes back.
class LoopbackStreamer {
 public:
  LoopbackStreamer(DirectAudioHost& host, uint32_t channels) : m_host(host), m_channels(channels) {}
  ~LoopbackStreamer() { Stop(); }

  void Start();
  // Ends the thread (after the half it works on).
  void Stop();

  uint64_t Halves() const { return m_halves.load(); }
  // Input frame index (counted as output frames are) where the signal's first frame came
  // back, minus the output frame index it was written at: the round trip; -1 before.
  int64_t RoundTrip() const { return m_roundTrip.load(); }
  uint64_t CheckedFrames() const { return m_checked.load(); }
  uint64_t Errors() const { return m_errors.load(); }
  uint64_t MissedEvents() const { return m_missed.load(); }
  uint64_t RefusedBufferDones() const { return m_refused.load(); }

 private:
  void Run();
  void CheckInput(uint32_t half, uint64_t firstFrame);

  DirectAudioHost& m_host;
  uint32_t m_channels;
  std::thread m_thread;
  std::atomic<bool> m_stop{false};
  std::atomic<uint64_t> m_halves{0};
  std::atomic<int64_t> m_roundTrip{-1};
  std::atomic<uint64_t> m_checked{0};
  std::atomic<uint64_t> m_errors{0};
  std::atomic<uint64_t> m_missed{0};
  std::atomic<uint64_t> m_refused{0};
  uint64_t m_expectedValue = 0;  // next signal frame expected back, once it has begun
};

}  // namespace cadrel
