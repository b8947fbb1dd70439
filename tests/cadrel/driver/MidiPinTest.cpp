// The WDM MIDI pins as MIDI and DirectMusic applications use them on the product's
// controller: records in both forms, the synthesizer and clock properties, messages played
// through the render pins and received back through the controller's echo by the capture
// pin (at once from the hub's call, or later from the port's FIFO by a delivery), and a
// refused write retried until the port takes it. The factories' kinds and names are
// MidiFactoryTest's.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "cadrel/driver/DriverGuids.h"
#include "cadrel/driver/MidiFilterProperties.h"
#include "cadrel/driver/MidiRecords.h"
#include "cadrel/engine/MidiTables.h"
#include "cadrel/engine/MidiTypes.h"
#include "cadrel/engine/StreamingEngine.h"
#include "cadrel/engine/USBTransport.h"
#include "platform/kernel/Pool.h"
#include "platform/kernel/Time.h"
#include "platform/ks/Guids.h"
#include "platform/win32/KsUser.h"
#include "platform/win32/WdmPinClient.h"
#include "tests/cadrel/driver/DriverFixture.h"

namespace cadrel {
namespace {

using ks::KsState;

constexpr uint32_t kRenderPin = 0;       // MIDI byte stream
constexpr uint32_t kDirectMusicPin = 1;  // DirectMusic render
constexpr uint32_t kCapturePin = 4;

TEST(MidiRecordsTest, RecordsHoldTheirHeaderBytesAndPadding) {
  const uint8_t note[] = {0x90, 0x3C, 0x64};
  uint8_t out[64];
  memset(out, 0xEE, sizeof out);
  ASSERT_EQ(WriteDirectMusicRecord(out, sizeof out, note, 3, true), 24u);
  DirectMusicHeader dm;
  ASSERT_TRUE(ReadDirectMusicHeader(out, 24, &dm));
  EXPECT_EQ(dm.byteCount, 3u);
  EXPECT_EQ(dm.channelGroup, 0u);
  EXPECT_EQ(dm.delta100ns, 0);
  EXPECT_EQ(dm.flags, kDirectMusicStructured);
  EXPECT_EQ(0, memcmp(out + 20, note, 3));
  EXPECT_EQ(out[23], 0);  // padding, not what the buffer held
  const uint8_t sysEx[] = {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7};
  ASSERT_EQ(WriteDirectMusicRecord(out, sizeof out, sysEx, 6, false), 32u);
  ASSERT_TRUE(ReadDirectMusicHeader(out, 32, &dm));
  EXPECT_EQ(dm.flags, 0u);

  ASSERT_EQ(WriteMusicFormatRecord(out, sizeof out, 12, note, 3), 11u);
  MusicFormatHeader mf;
  ASSERT_TRUE(ReadMusicFormatHeader(out, 11, &mf));
  EXPECT_EQ(mf.timeDeltaMs, 12u);
  EXPECT_EQ(mf.byteCount, 3u);
  // What does not fit is not written; short input has no header.
  EXPECT_EQ(WriteDirectMusicRecord(out, 23, note, 3, true), 0u);
  EXPECT_EQ(WriteMusicFormatRecord(out, 10, 0, note, 3), 0u);
  EXPECT_FALSE(ReadMusicFormatHeader(out, 7, &mf));
  EXPECT_FALSE(ReadDirectMusicHeader(out, 19, &dm));
}

std::vector<uint8_t> MusicFormat(const kernel::Guid& subFormat) {
  std::vector<uint8_t> format(sizeof(ks::KsDataFormat));
  ks::KsDataFormat header{};
  header.FormatSize = sizeof header;
  header.MajorFormat = KSDATAFORMAT_TYPE_MUSIC;
  header.SubFormat = subFormat;
  header.Specifier = ks::KSDATAFORMAT_SPECIFIER_NONE;
  memcpy(format.data(), &header, sizeof header);
  return format;
}

// A KSMUSICFORMAT stream of records {delta ms, bytes}, each on a 4-byte boundary.
std::vector<uint8_t> ByteStream(const std::vector<std::pair<uint32_t, std::vector<uint8_t>>>& records) {
  std::vector<uint8_t> out;
  for (const auto& [delta, bytes] : records) {
    const size_t at = out.size();
    out.resize(at + MusicFormatRecordStride(uint32_t(bytes.size())));
    const MusicFormatHeader header{delta, uint32_t(bytes.size())};
    memcpy(out.data() + at, &header, sizeof header);
    memcpy(out.data() + at + 8, bytes.data(), bytes.size());
  }
  return out;
}

class MidiPinTest : public DriverFixture {
 protected:
  void SetUp() override {
    ASSERT_EQ(Plug(), STATUS_SUCCESS);
    m_device->SetMidiEcho(true);
  }

  NTSTATUS OpenPin(win32::WdmPinClient& client, uint32_t pinId, const kernel::Guid& subFormat) {
    const std::vector<std::u16string> paths = Process().EnumerateInterfaces(ks::KSCATEGORY_AUDIO);
    size_t index = 0;
    while (index < paths.size() && !paths[index].ends_with(u"\\ZAVROGO")) ++index;
    NTSTATUS status = client.OpenFilter(ks::KSCATEGORY_AUDIO, index);
    return NT_SUCCESS(status) ? client.CreatePin(pinId, MusicFormat(subFormat)) : status;
  }

  // Opens the pin with `frames` frames of `bytes` each and runs it.
  void StartPin(win32::WdmPinClient& client, uint32_t pinId, const kernel::Guid& subFormat,
                uint32_t frames, uint32_t bytes) {
    ASSERT_EQ(OpenPin(client, pinId, subFormat), STATUS_SUCCESS);
    ASSERT_EQ(client.AllocateFrames(frames, bytes), STATUS_SUCCESS);
    ASSERT_EQ(client.SetState(KsState::Run), STATUS_SUCCESS);
  }

  // Queues `bytes` in render frame `frame` (the pin paused or running).
  void Play(win32::WdmPinClient& render, uint32_t frame, const std::vector<uint8_t>& bytes) {
    memcpy(render.FrameData(frame), bytes.data(), bytes.size());
    ASSERT_EQ(render.QueueFrame(frame, uint32_t(bytes.size())), STATUS_SUCCESS);
  }

  // The messages the controller received, as its event packets' bytes.
  std::vector<std::vector<uint8_t>> SentMessages() {
    std::vector<std::vector<uint8_t>> messages;
    for (const auto& out : m_device->MidiOut()) {
      // The code index (low nibble of the first byte) tells how many bytes follow.
      const uint32_t count = MidiPacketByteCount(out.packet[0] & 0x0F);
      messages.emplace_back(out.packet.begin() + 1, out.packet.begin() + 1 + count);
    }
    return messages;
  }
};

TEST_F(MidiPinTest, TheSynthesizerAndClockPropertiesAnswerAsAnExternalPort) {
  win32::WdmPinClient filter(Process());
  ASSERT_EQ(OpenPin(filter, kRenderPin, KSDATAFORMAT_SUBTYPE_MIDI), STATUS_SUCCESS);
  auto node = [](uint32_t id, uint32_t nodeId) {
    return ks::KsNodeProperty{{KSPROPSETID_Synth, id, ks::KSPROPERTY_TYPE_GET | ks::KSPROPERTY_TYPE_TOPOLOGY}, nodeId, 0};
  };
  struct CapsCase {
    uint32_t node;
    kernel::Guid guid;
    std::u16string description;
  };
  for (const CapsCase& c : {CapsCase{0, kSynthOutCaps, u"MIDI Out "}, CapsCase{1, kSynthInCaps, u"MIDI In "}}) {
    SynthCaps caps{};
    const ks::KsNodeProperty property = node(KSPROPERTY_SYNTH_CAPS, c.node);
    ASSERT_EQ(win32::KsProperty(Process(), filter.FilterHandle(), &property, sizeof property, &caps, sizeof caps),
              STATUS_SUCCESS);
    EXPECT_EQ(caps.Guid, c.guid);
    EXPECT_EQ(std::u16string(caps.Description), c.description);
    EXPECT_EQ(caps.Flags, kSynthCapsExternal);
    EXPECT_EQ(caps.MaxChannelGroups, 1u);
    EXPECT_EQ(caps.MaxVoices, 0xFFFFFFFFu);
  }

  // Four channel groups asked for: one given, and said so.
  struct {
    ks::KsNodeProperty node;
    SynthPortParams params;
  } request{node(KSPROPERTY_SYNTH_PORTPARAMETERS, 0), {kSynthParamChannelGroups | 1, 32, 4, 2, 44100, 0, 0}};
  SynthPortParams answer{};
  EXPECT_EQ(win32::KsProperty(Process(), filter.FilterHandle(), &request, sizeof request, &answer, sizeof answer),
            STATUS_NOT_ALL_ASSIGNED);
  EXPECT_EQ(answer.ValidParams, kSynthParamChannelGroups);
  EXPECT_EQ(answer.ChannelGroups, 1u);
  request.params.ChannelGroups = 1;
  EXPECT_EQ(win32::KsProperty(Process(), filter.FilterHandle(), &request, sizeof request, &answer, sizeof answer),
            STATUS_SUCCESS);

  uint32_t groups = 0;
  ks::KsNodeProperty property = node(KSPROPERTY_SYNTH_CHANNELGROUPS, 0);
  ASSERT_EQ(win32::KsProperty(Process(), filter.FilterHandle(), &property, sizeof property, &groups, 4), STATUS_SUCCESS);
  EXPECT_EQ(groups, 1u);

  kernel::Executive::AdvanceMilliseconds(7);
  const uint64_t now = kernel::QueryInterruptTime();
  uint64_t clock = 0;
  property = node(KSPROPERTY_SYNTH_LATENCYCLOCK, 0);
  ASSERT_EQ(win32::KsProperty(Process(), filter.FilterHandle(), &property, sizeof property, &clock, 8), STATUS_SUCCESS);
  EXPECT_EQ(clock, now + kSynthLatency100ns);
  const ks::KsNodeProperty master{{KSPROPSETID_SynthClock, KSPROPERTY_SYNTH_MASTERCLOCK, ks::KSPROPERTY_TYPE_GET}, 0, 0};
  ASSERT_EQ(win32::KsProperty(Process(), filter.FilterHandle(), &master, sizeof master, &clock, 8), STATUS_SUCCESS);
  EXPECT_EQ(clock, now);
}

TEST_F(MidiPinTest, ANoteRoundTripsThroughTheEchoIntoADirectMusicRecord) {
  win32::WdmPinClient render(Process()), capture(Process());
  ASSERT_NO_FATAL_FAILURE(StartPin(capture, kCapturePin, KSDATAFORMAT_SUBTYPE_DIRECTMUSIC, 2, 64));
  ASSERT_NO_FATAL_FAILURE(StartPin(render, kRenderPin, KSDATAFORMAT_SUBTYPE_MIDI, 1, 64));
  ASSERT_EQ(capture.QueueFrame(0, 0), STATUS_SUCCESS);
  ASSERT_EQ(capture.QueueFrame(1, 0), STATUS_SUCCESS);

  Play(render, 0, ByteStream({{0, {0x90, 0x3C, 0x64}}}));
  EXPECT_EQ(render.WaitFrame(0, 100), STATUS_SUCCESS);
  uint32_t used = 0;
  ASSERT_EQ(capture.WaitFrame(0, 100, &used), STATUS_SUCCESS);
  EXPECT_EQ(used, 24u);  // a 3-byte message: 20 header bytes, padded to 8
  DirectMusicHeader header;
  ASSERT_TRUE(ReadDirectMusicHeader(capture.FrameData(0), used, &header));
  EXPECT_EQ(header.byteCount, 3u);
  EXPECT_EQ(header.flags, kDirectMusicStructured);
  EXPECT_EQ(std::vector<uint8_t>(capture.FrameData(0) + 20, capture.FrameData(0) + 23),
            (std::vector<uint8_t>{0x90, 0x3C, 0x64}));
  EXPECT_EQ(capture.WaitFrame(1, 0), STATUS_TIMEOUT);  // one message, one buffer
}

TEST_F(MidiPinTest, ACapturePinWhoseFormatIsSetAnewWritesTheRecordsOfTheNewFormat) {
  // Made for the MIDI byte stream, set to DirectMusic while stopped (the capture pin takes
  // either): the echo comes back as a DirectMusic record, as the application now reads them.
  win32::WdmPinClient render(Process()), capture(Process());
  ASSERT_EQ(OpenPin(capture, kCapturePin, KSDATAFORMAT_SUBTYPE_MIDI), STATUS_SUCCESS);
  const ks::KsProperty set{ks::KSPROPSETID_Connection, ks::KSPROPERTY_CONNECTION_DATAFORMAT,
                           ks::KSPROPERTY_TYPE_SET};
  std::vector<uint8_t> format = MusicFormat(KSDATAFORMAT_SUBTYPE_DIRECTMUSIC);
  ASSERT_EQ(win32::KsProperty(Process(), capture.PinHandle(), &set, sizeof set, format.data(),
                              uint32_t(format.size())),
            STATUS_SUCCESS);
  ASSERT_EQ(capture.AllocateFrames(1, 64), STATUS_SUCCESS);
  ASSERT_EQ(capture.SetState(KsState::Run), STATUS_SUCCESS);
  ASSERT_NO_FATAL_FAILURE(StartPin(render, kRenderPin, KSDATAFORMAT_SUBTYPE_MIDI, 1, 64));
  ASSERT_EQ(capture.QueueFrame(0, 0), STATUS_SUCCESS);
  Play(render, 0, ByteStream({{0, {0x90, 0x3C, 0x64}}}));
  uint32_t used = 0;
  ASSERT_EQ(capture.WaitFrame(0, 100, &used), STATUS_SUCCESS);
  EXPECT_EQ(used, 24u);
  DirectMusicHeader header;
  ASSERT_TRUE(ReadDirectMusicHeader(capture.FrameData(0), used, &header));
  EXPECT_EQ(header.byteCount, 3u);
  EXPECT_EQ(header.flags, kDirectMusicStructured);
}

TEST_F(MidiPinTest, ACaptureBufferTooSmallForTheMessageComesBackEmptyAndTheNextTakesIt) {
  // The oldest buffer has room for 2 bytes of MIDI after a record's header, the note has 3:
  // that buffer goes back empty and the note goes into the buffer behind it.
  win32::WdmPinClient render(Process()), capture(Process());
  ASSERT_NO_FATAL_FAILURE(StartPin(capture, kCapturePin, KSDATAFORMAT_SUBTYPE_MIDI, 1, 64));
  ASSERT_NO_FATAL_FAILURE(StartPin(render, kRenderPin, KSDATAFORMAT_SUBTYPE_MIDI, 1, 64));
  HandMadeFrame small(Process(), capture.PinHandle(), false, kMusicFormatHeaderBytes + 2);
  ASSERT_EQ(small.Submitted(), STATUS_PENDING);
  ASSERT_EQ(capture.QueueFrame(0, 0), STATUS_SUCCESS);

  Play(render, 0, ByteStream({{0, {0x90, 0x3C, 0x64}}}));
  EXPECT_EQ(small.Wait(100), STATUS_SUCCESS);
  EXPECT_EQ(small.DataUsed(), 0u);
  uint32_t used = 0;
  ASSERT_EQ(capture.WaitFrame(0, 100, &used), STATUS_SUCCESS);
  EXPECT_EQ(used, MusicFormatRecordBytes(3));
  EXPECT_EQ(std::vector<uint8_t>(capture.FrameData(0) + 8, capture.FrameData(0) + 11),
            (std::vector<uint8_t>{0x90, 0x3C, 0x64}));
  capture.Close();
}

TEST_F(MidiPinTest, EveryRecordOfARenderFrameIsPlayedAtItsTime) {
  win32::WdmPinClient render(Process());
  ASSERT_NO_FATAL_FAILURE(StartPin(render, kRenderPin, KSDATAFORMAT_SUBTYPE_MIDI, 1, 64));
  // Note on, and 20 ms later note off; a last record that claims more bytes than the frame
  // has is cut to the bytes present.
  std::vector<uint8_t> frame = ByteStream({{0, {0x90, 0x3C, 0x64}}, {20, {0x80, 0x3C, 0x00}}, {0, {0xC0, 0x05}}});
  frame.resize(frame.size() - 2);  // no padding after the last record
  frame[frame.size() - 6] = 40;    // the third record's byte count
  Play(render, 0, frame);
  EXPECT_EQ(render.WaitFrame(0, 100), STATUS_SUCCESS);
  kernel::Executive::AdvanceMilliseconds(40);
  const auto out = m_device->MidiOut();
  ASSERT_EQ(SentMessages(), (std::vector<std::vector<uint8_t>>{{0x90, 0x3C, 0x64}, {0x80, 0x3C, 0x00}, {0xC0, 0x05}}));
  EXPECT_GE(out[1].ms - out[0].ms, 15u);  // sent ahead of their time by the output look-ahead
  EXPECT_LE(out[1].ms - out[0].ms, 21u);
}

TEST_F(MidiPinTest, AMessageWithoutABufferWaitsInThePortUntilOneComes) {
  win32::WdmPinClient render(Process()), capture(Process());
  ASSERT_NO_FATAL_FAILURE(StartPin(capture, kCapturePin, KSDATAFORMAT_SUBTYPE_MIDI, 2, 64));
  ASSERT_NO_FATAL_FAILURE(StartPin(render, kDirectMusicPin, KSDATAFORMAT_SUBTYPE_DIRECTMUSIC, 1, 64));
  kernel::Executive::AdvanceMilliseconds(30);

  // A DirectMusic event, echoed while the capture pin has no buffer.
  uint8_t event[24];
  const uint8_t control[] = {0xB0, 0x07, 0x50};
  ASSERT_EQ(WriteDirectMusicRecord(event, sizeof event, control, 3, true), 24u);
  Play(render, 0, std::vector<uint8_t>(event, event + 24));
  EXPECT_EQ(render.WaitFrame(0, 100), STATUS_SUCCESS);
  kernel::Executive::AdvanceMilliseconds(10);

  // Buffers come: the delivery writes the message as a KSMUSICFORMAT record whose delta
  // counts from the pin's RUN.
  ASSERT_EQ(capture.QueueFrame(0, 0), STATUS_SUCCESS);
  ASSERT_EQ(capture.QueueFrame(1, 0), STATUS_SUCCESS);
  uint32_t used = 0;
  ASSERT_EQ(capture.WaitFrame(0, 100, &used), STATUS_SUCCESS);
  EXPECT_EQ(used, 11u);
  MusicFormatHeader header;
  ASSERT_TRUE(ReadMusicFormatHeader(capture.FrameData(0), used, &header));
  EXPECT_EQ(header.byteCount, 3u);
  EXPECT_GE(header.timeDeltaMs, 30u);
  EXPECT_LE(header.timeDeltaMs, 50u);  // the echo's way back included
  EXPECT_EQ(0, memcmp(capture.FrameData(0) + 8, control, 3));
  EXPECT_EQ(capture.WaitFrame(1, 0), STATUS_TIMEOUT);
}

TEST_F(MidiPinTest, AWriteThePortRefusesStaysQueuedAndIsRetried) {
  win32::WdmPinClient render(Process());
  ASSERT_NO_FATAL_FAILURE(StartPin(render, kRenderPin, KSDATAFORMAT_SUBTYPE_MIDI, 1, 64));
  // The port's first write needs a record from the pool; it is refused this once.
  const size_t failures = kernel::PoolFailures();
  kernel::FailNthAllocation(kMidiPoolTag, 1);
  Play(render, 0, ByteStream({{0, {0x90, 0x40, 0x7F}}}));
  EXPECT_EQ(kernel::PoolFailures(), failures + 1);
  EXPECT_TRUE(SentMessages().empty());
  EXPECT_EQ(render.WaitFrame(0, 0), STATUS_TIMEOUT);  // the frame holds the record
  kernel::Executive::AdvanceMilliseconds(5);
  EXPECT_EQ(render.WaitFrame(0, 100), STATUS_SUCCESS);
  kernel::Executive::AdvanceMilliseconds(5);
  EXPECT_EQ(SentMessages(), (std::vector<std::vector<uint8_t>>{{0x90, 0x40, 0x7F}}));
}

// A render pin paused while the port refuses its write leaves no retry timer armed (an armed
// timer holds a remove-lock acquisition and fired every millisecond until the STOP); RUN tries
// the write again and the message goes out.
TEST_F(MidiPinTest, APausedRenderPinLeavesNoRetryTimerArmedAndRunRetries) {
  win32::WdmPinClient render(Process());
  ASSERT_NO_FATAL_FAILURE(StartPin(render, kRenderPin, KSDATAFORMAT_SUBTYPE_MIDI, 1, 64));
  kernel::FailEveryAllocation(kMidiPoolTag);
  Play(render, 0, ByteStream({{0, {0x90, 0x40, 0x7F}}}));
  kernel::Executive::AdvanceMilliseconds(5);
  const int32_t retrying = Context().DeviceRemoveLock().OutstandingAcquisitions();
  ASSERT_EQ(render.SetState(KsState::Pause), STATUS_SUCCESS);
  kernel::Executive::AdvanceMilliseconds(5);
  EXPECT_EQ(Context().DeviceRemoveLock().OutstandingAcquisitions(), retrying - 1)
      << "the retry timer still armed on the paused pin";
  EXPECT_EQ(render.WaitFrame(0, 0), STATUS_TIMEOUT);  // the frame holds the record
  kernel::ClearPoolFaults();
  ASSERT_EQ(render.SetState(KsState::Run), STATUS_SUCCESS);
  kernel::Executive::AdvanceMilliseconds(5);
  EXPECT_EQ(render.WaitFrame(0, 100), STATUS_SUCCESS);
  kernel::Executive::AdvanceMilliseconds(5);
  EXPECT_EQ(SentMessages(), (std::vector<std::vector<uint8_t>>{{0x90, 0x40, 0x7F}}));
}

// The first write asks for MIDI's start from the pin's processing, so the start runs in a
// work item, where the pool refuses it for a while: it is tried again, and the message goes
// out without another write. Refused for longer than the tries last, MIDI waits with the
// message queued, and the next write starts it: both go out, in order.
TEST_F(MidiPinTest, AMidiStartThePoolRefusesIsTriedAgainAndTheQueuedMessagesGoOut) {
  StreamingEngine& engine = Context().Model()->GetEngine();
  win32::WdmPinClient render(Process());
  ASSERT_NO_FATAL_FAILURE(StartPin(render, kRenderPin, KSDATAFORMAT_SUBTYPE_MIDI, 1, 64));
  ASSERT_EQ(engine.GetMidiState(), kMidiStopped);
  kernel::FailEveryAllocation(kTransportObjectTag);
  Play(render, 0, ByteStream({{0, {0x90, 0x40, 0x7F}}}));
  EXPECT_EQ(render.WaitFrame(0, 100), STATUS_SUCCESS);  // the port holds the message
  kernel::Executive::AdvanceMilliseconds(3 * kMidiStartRetryMs);
  EXPECT_TRUE(SentMessages().empty());
  kernel::ClearPoolFaults();
  kernel::Executive::AdvanceMilliseconds(3 * kMidiStartRetryMs);
  EXPECT_EQ(engine.GetMidiState(), kMidiRunning);
  EXPECT_EQ(SentMessages(), (std::vector<std::vector<uint8_t>>{{0x90, 0x40, 0x7F}}));

  ASSERT_EQ(render.SetState(KsState::Stop), STATUS_SUCCESS);  // the last port goes: MIDI stops
  kernel::Executive::AdvanceMilliseconds(10);
  ASSERT_EQ(engine.GetMidiState(), kMidiStopped);
  ASSERT_EQ(render.SetState(KsState::Run), STATUS_SUCCESS);
  kernel::FailEveryAllocation(kTransportObjectTag);
  Play(render, 0, ByteStream({{0, {0x90, 0x41, 0x7F}}}));
  kernel::Executive::AdvanceMilliseconds((kMidiStartRetries + 2) * kMidiStartRetryMs);
  const size_t failures = kernel::PoolFailures();
  kernel::Executive::AdvanceMilliseconds(10 * kMidiStartRetryMs);
  EXPECT_EQ(kernel::PoolFailures(), failures) << "the tries went on";
  EXPECT_EQ(engine.GetMidiState(), kMidiStopped);
  kernel::ClearPoolFaults();
  EXPECT_EQ(render.WaitFrame(0, 100), STATUS_SUCCESS);
  Play(render, 0, ByteStream({{0, {0x90, 0x42, 0x7F}}}));
  kernel::Executive::AdvanceMilliseconds(10);
  EXPECT_EQ(SentMessages(), (std::vector<std::vector<uint8_t>>{
                                {0x90, 0x40, 0x7F}, {0x90, 0x41, 0x7F}, {0x90, 0x42, 0x7F}}));
}

// DirectMusic render frames as an application may write them, however wrong: each frame
// completes, and only the whole events in it are played.
TEST_F(MidiPinTest, DirectMusicFramesOfAnyShapeCompleteAndPlayOnlyTheirWholeEvents) {
  auto event = [](std::vector<uint8_t> bytes, uint32_t byteCount, int64_t delta) {
    std::vector<uint8_t> out(DirectMusicRecordBytes(uint32_t(bytes.size())));
    EXPECT_EQ(WriteDirectMusicRecord(out.data(), uint32_t(out.size()), bytes.data(),
                                     uint32_t(bytes.size()), true),
              out.size());
    memcpy(out.data(), &byteCount, 4);
    memcpy(out.data() + 8, &delta, 8);
    return out;
  };
  auto join = [](std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const std::vector<uint8_t> note = {0x90, 0x3C, 0x64};
  const std::vector<uint8_t> whole = event(note, 3, 0);
  struct Case {
    const char* name;
    std::vector<uint8_t> frame;
    size_t played;  // messages that reach the controller
  };
  const Case cases[] = {
      {"shorter than a header", std::vector<uint8_t>(whole.begin(), whole.begin() + 12), 0},
      {"a byte count past the frame", event(note, 0xFFFFFFFF, 0), 0},
      {"a byte count past the frame, then an event", join(event(note, 40, 0), whole), 0},
      {"an empty event, then an event", join(event(note, 0, 0), whole), 1},
      {"a delta at the low end of time", event(note, 3, INT64_MIN), 1},
      {"two events", join(whole, whole), 2},
  };
  win32::WdmPinClient render(Process());
  ASSERT_NO_FATAL_FAILURE(StartPin(render, kDirectMusicPin, KSDATAFORMAT_SUBTYPE_DIRECTMUSIC, 1, 128));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = SentMessages().size();
    Play(render, 0, c.frame);
    EXPECT_EQ(render.WaitFrame(0, 100), STATUS_SUCCESS);
    kernel::Executive::AdvanceMilliseconds(10);
    EXPECT_EQ(SentMessages().size() - before, c.played);
  }
}

TEST_F(MidiPinTest, AnEventTimePastTheClockRangeWaitsForEverAndOthersStillPlay) {
  // A DirectMusic delta is the application's: one that takes the event's time past the range
  // of the clock holds the event back (the port drops it at the stop) instead of wrapping into
  // the past.
  win32::WdmPinClient render(Process());
  ASSERT_NO_FATAL_FAILURE(StartPin(render, kDirectMusicPin, KSDATAFORMAT_SUBTYPE_DIRECTMUSIC, 2, 64));
  kernel::Executive::AdvanceMilliseconds(5);
  const uint8_t far[] = {0x90, 0x3C, 0x64};
  const uint8_t near[] = {0x90, 0x40, 0x64};
  uint8_t event[24];
  ASSERT_EQ(WriteDirectMusicRecord(event, sizeof event, far, 3, true), 24u);
  const int64_t latest = INT64_MAX;
  memcpy(event + 8, &latest, 8);  // rtDelta
  Play(render, 0, std::vector<uint8_t>(event, event + 24));
  ASSERT_EQ(WriteDirectMusicRecord(event, sizeof event, near, 3, true), 24u);
  Play(render, 1, std::vector<uint8_t>(event, event + 24));
  EXPECT_EQ(render.WaitFrame(1, 100), STATUS_SUCCESS);
  kernel::Executive::AdvanceMilliseconds(20);
  EXPECT_EQ(SentMessages(), (std::vector<std::vector<uint8_t>>{{0x90, 0x40, 0x64}}));
  EXPECT_EQ(render.WaitFrame(0, 100), STATUS_SUCCESS);  // the port holds the message, not the buffer
  ASSERT_EQ(render.SetState(KsState::Stop), STATUS_SUCCESS);
  EXPECT_EQ(SentMessages().size(), 1u);
}

}  // namespace
}  // namespace cadrel
