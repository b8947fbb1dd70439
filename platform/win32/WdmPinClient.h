// WdmPinClient.h: what an application streaming through a driver's WDM pins does, as a
// client of user-mode device I/O: find a filter by category, find a streaming pin of a
// direction, intersect an audio range with it, create the pin with the format the driver
// chose, walk it to RUN, queue frames (read or write stream requests with stream headers in
// the transport's bitness), wait for them, read positions. It stands in for the system's
// audio engine in tests and programs.
// Frames live in shared memory: the headers too, so the driver writes DataUsed and the
// flags back where the client reads them. Each frame has its own event.
// Threads: one thread at a time per client.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/ks/Records.h"
#include "platform/win32/DeviceIoTransport.h"

namespace win32 {

class WdmPinClient {
 public:
  explicit WdmPinClient(IDeviceIoTransport& transport) : m_transport(transport) {}
  ~WdmPinClient() { Close(); }
  WdmPinClient(const WdmPinClient&) = delete;
  WdmPinClient& operator=(const WdmPinClient&) = delete;

  // Opens the index-th enabled filter of category (shared). STATUS_OBJECT_NAME_NOT_FOUND
  // when there is none.
  NTSTATUS OpenFilter(const kernel::Guid& category, size_t index = 0);
  const std::u16string& FilterPath() const { return m_path; }
  // The first pin type with data flow `flow` that a client can connect to (sink or both).
  NTSTATUS FindStreamingPin(ks::KsPinDataFlow flow, uint32_t* pinId);
  // The format the pin's intersect handler picks for wanted.
  NTSTATUS Intersect(uint32_t pinId, const ks::KsDataRangeAudio& wanted, std::vector<uint8_t>* format);
  NTSTATUS CreatePin(uint32_t pinId, const std::vector<uint8_t>& format);
  NTSTATUS SetState(ks::KsState state);

  // count frames of bytes each; replaces earlier ones (none may be queued).
  NTSTATUS AllocateFrames(uint32_t count, uint32_t bytes);
  uint8_t* FrameData(uint32_t frame);
  // Queues a frame: a write of its first `used` bytes to a pin data flows into, else a read
  // into the whole frame.
  NTSTATUS QueueFrame(uint32_t frame, uint32_t used);
  // Waits for a queued frame: its request's status, and the bytes it holds now.
  NTSTATUS WaitFrame(uint32_t frame, uint32_t timeoutMs, uint32_t* dataUsed = nullptr);
  // KSPROPERTY_AUDIO_POSITION of the pin.
  NTSTATUS GetPosition(ks::KsAudioPosition* position);

  Handle FilterHandle() const { return m_filter; }
  Handle PinHandle() const { return m_pin; }
  // Closes the pin (cancelling its frames) and the filter. A frame the driver has not given
  // back within kCloseWaitMs of the close (one wait for them all) leaves its Overlapped and
  // event to its request
  // (never freed: the transport still completes into them), its buffers to the transport.
  void Close();
  static constexpr uint32_t kCloseWaitMs = 5000;

 private:
  struct FrameSlot {
    void* header = nullptr;  // shared: the stream header in the transport's layout
    uint8_t* data = nullptr;  // shared
    // Read only after its event: completion writes it on another thread. Its own block, so
    // that a request that outlives the client's wait at Close can keep it (see Close).
    std::unique_ptr<Overlapped> overlapped;
    Handle event = 0;
    bool queued = false;    // queued and not yet waited for
  };
  void FreeFrames();

  IDeviceIoTransport& m_transport;
  std::u16string m_path;
  Handle m_filter = 0;
  Handle m_pin = 0;
  ks::KsPinDataFlow m_flow = ks::KsPinDataFlow::In;
  uint32_t m_frameBytes = 0;
  std::vector<FrameSlot> m_frames;
};

}  // namespace win32
