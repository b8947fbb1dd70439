// The product device on the product's controller and on every fixture device, through the
// session harness as the demonstration drives it: each starts, streams audio and MIDI where
// it has them, stops and leaves nothing; and the harness copes with a model that could not be
// created or started.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/kernel/Pool.h"
#include "tests/cadrel/driver/PoolCheckedTest.h"
#include "tools/session/EngineSession.h"

namespace cadrel {
namespace {

using demo::EngineSession;
namespace fx = devices::fixtures;

class ProductDeviceTest : public PoolCheckedTest {};

TEST_F(ProductDeviceTest, EveryFixtureDeviceStartsStreamsWhatItHasAndStops) {
  struct Case {
    fx::DescriptorSet set;
    bool streams;  // audio the transport can stream
    bool midi;
    bool midiIn = true;  // the device's MIDI IN has a capture port (past it: spy ports only)
  };
  const Case cases[] = {
      {fx::ProductController(), true, true},
      {fx::Uac1SpeakerMicrophone(), true, false},
      {fx::Uac2WithoutAssociation(), true, false},
      {fx::AsyncRenderWithFeedback(), true, false},
      {fx::TwoAlternateSettings(), true, false},
      {fx::TwoAudioFunctions(), true, false},
      {fx::MidiAdapter(), false, true},
      // Its MIDI interface is vendor-class: without class overrides the device shows nothing.
      {fx::VendorClassMidi(), false, false},
      // Malformed sets start; what they describe usably streams, the rest does not.
      {fx::MalformedZeroLength(), false, false},
      {fx::MalformedOverrun(), true, false},
      {fx::MalformedTruncatedAudio(), false, false},
      // The MIDI IN endpoint names only the malformed jack: its one capture port is the spy.
      {fx::MalformedTruncatedMidi(), false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.set.name);
    demo::SessionOptions options;
    options.descriptors = c.set;
    options.product.mediaCategoryNames = false;
    EngineSession session(options);
    ASSERT_EQ(session.Start(), STATUS_SUCCESS);
    bool audio = false, midi = false;
    ASSERT_EQ(session.Model().GetFunctionPresence(audio, midi), STATUS_SUCCESS);
    EXPECT_EQ(midi, c.midi);

    // Audio streams without a client while the run switch holds the engine.
    ASSERT_EQ(session.Model().SetEngineRun(true), STATUS_SUCCESS);
    if (c.midi) {
      ASSERT_TRUE(session.OpenMidi());
      session.Device().QueueMidiInBytes({0x09, 0x90, 0x3C, 0x40});  // cable 0, note on
      EXPECT_TRUE(session.WriteMidi({0xB0, 0x07, 0x64}));
    }
    demo::Wait(500);
    EXPECT_EQ(session.Engine().IsAudioRunning(), c.streams);
    if (c.streams) {
      EXPECT_GT(session.Engine().GetTotalFrames(), 400u * 44);  // most of half a second
    }
    if (c.midi) {
      const std::vector<uint8_t> note = {0x90, 0x3C, 0x40};
      EXPECT_EQ(session.MidiIn().Bytes(), c.midiIn ? note : std::vector<uint8_t>());
      ASSERT_EQ(session.Device().MidiOut().size(), 1u);
      EXPECT_EQ(session.Device().MidiOut()[0].packet[1], 0xB0);
    }
    session.Close();
    EXPECT_EQ(kernel::PoolLiveBlocks(), m_blocksBefore);
  }
}

TEST_F(ProductDeviceTest, TheSessionClosesAfterAModelThatCouldNotBeCreatedOrStarted) {
  {
    SCOPED_TRACE("creation failed");
    EngineSession session;
    // The device context is the tag's first block, the model its second.
    kernel::FailNthAllocation(kDeviceModelTag, 2);
    EXPECT_EQ(session.Start(), STATUS_INSUFFICIENT_RESOURCES);
    kernel::ClearPoolFaults();
    // Plug and Play removed the device that did not start.
    EXPECT_EQ(session.Context(), nullptr);
    EXPECT_FALSE(session.Configuration());
    EXPECT_FALSE(session.OpenAudio());
    EXPECT_FALSE(session.OpenMidi());
    EXPECT_FALSE(session.WriteMidi({0x90, 0x40, 0x7F}));
    session.Close();
  }
  {
    SCOPED_TRACE("start failed");
    demo::SessionOptions options;
    options.product.mediaCategoryNames = false;
    EngineSession session(options);
    session.Device().SetRequestHandler(
        [](const usb::SetupPacket& setup, uint8_t*) -> std::optional<usb::DeviceReply> {
          if (setup.bmRequestType == 0 && setup.bRequest == 9) return usb::DeviceReply::Stall();
          return std::nullopt;  // SET_CONFIGURATION refused, everything else answered
        });
    EXPECT_TRUE(NT_ERROR(session.Start()));
    // Plug and Play removed the device that did not start: no client attaches, nothing
    // streams.
    EXPECT_EQ(session.Context(), nullptr);
    EXPECT_FALSE(session.OpenAudio());
    EXPECT_FALSE(session.OpenMidi());
    demo::Wait(100);
    EXPECT_EQ(session.Capture().Check().Get().frames, 0u);
    session.Close();
    session.Close();  // a second close has nothing left to do
  }
}

}  // namespace
}  // namespace cadrel
