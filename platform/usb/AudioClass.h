// AudioClass.h: the codes of the USB Audio device class (releases 1.0 and 2.0) and of its
// MIDI Streaming subclass (release 1.0) as they stand in descriptors: interface class,
// subclass and protocol codes, the subtypes of the class-specific Audio Control, Audio
// Streaming, MIDI Streaming and endpoint descriptors, format types and tags, terminal types
// and jack types. The class-specific descriptor types (CS_INTERFACE, CS_ENDPOINT) are with
// the other descriptor types in UsbDescriptors.h.
// Leaves out: units, effects, processing and the class requests, which nothing here reads.
// Plain constants; usable at any IRQL.
#pragma once

#include <cstdint>

#include "platform/usb/UsbDescriptors.h"

// Interface class codes (bInterfaceClass).
inline constexpr uint8_t USB_DEVICE_CLASS_AUDIO = 0x01;
inline constexpr uint8_t USB_DEVICE_CLASS_VENDOR_SPECIFIC = 0xFF;

// Audio interface subclass codes (bInterfaceSubClass).
inline constexpr uint8_t USB_AUDIO_SUBCLASS_AUDIOCONTROL = 0x01;
inline constexpr uint8_t USB_AUDIO_SUBCLASS_AUDIOSTREAMING = 0x02;
inline constexpr uint8_t USB_AUDIO_SUBCLASS_MIDISTREAMING = 0x03;

// Audio interface protocol code of release 2.0 (bInterfaceProtocol; release 1.0 has 0).
inline constexpr uint8_t USB_AUDIO_PROTOCOL_IP_VERSION_02_00 = 0x20;

// Audio Control interface descriptor subtypes (CS_INTERFACE, byte 2).
inline constexpr uint8_t USB_AUDIO_AC_HEADER = 0x01;
inline constexpr uint8_t USB_AUDIO_AC_INPUT_TERMINAL = 0x02;
inline constexpr uint8_t USB_AUDIO_AC_OUTPUT_TERMINAL = 0x03;
inline constexpr uint8_t USB_AUDIO_AC_CLOCK_SOURCE = 0x0A;    // release 2.0
inline constexpr uint8_t USB_AUDIO_AC_CLOCK_SELECTOR = 0x0B;  // release 2.0

// Audio Streaming interface descriptor subtypes (CS_INTERFACE, byte 2).
inline constexpr uint8_t USB_AUDIO_AS_GENERAL = 0x01;
inline constexpr uint8_t USB_AUDIO_AS_FORMAT_TYPE = 0x02;

// Audio Streaming isochronous endpoint descriptor subtype (CS_ENDPOINT, byte 2).
inline constexpr uint8_t USB_AUDIO_EP_GENERAL = 0x01;

// Format types (bFormatType of FORMAT_TYPE).
inline constexpr uint8_t USB_AUDIO_FORMAT_TYPE_I = 0x01;
inline constexpr uint8_t USB_AUDIO_FORMAT_TYPE_II = 0x02;
inline constexpr uint8_t USB_AUDIO_FORMAT_TYPE_III = 0x03;

// Release 1.0 format tags (wFormatTag of AS_GENERAL) and the release 2.0 bmFormats bit of
// type I PCM.
inline constexpr uint16_t USB_AUDIO_FORMAT_TAG_PCM = 0x0001;
inline constexpr uint16_t USB_AUDIO_FORMAT_TAG_MPEG = 0x1001;
inline constexpr uint32_t USB_AUDIO_FORMATS_PCM = 0x00000001;

// Terminal types (wTerminalType).
inline constexpr uint16_t USB_AUDIO_TERMINAL_USB_STREAMING = 0x0101;
inline constexpr uint16_t USB_AUDIO_TERMINAL_MICROPHONE = 0x0201;
inline constexpr uint16_t USB_AUDIO_TERMINAL_SPEAKER = 0x0301;
inline constexpr uint16_t USB_AUDIO_TERMINAL_LINE_CONNECTOR = 0x0603;
inline constexpr uint16_t USB_AUDIO_TERMINAL_SPDIF_INTERFACE = 0x0605;

// MIDI Streaming interface descriptor subtypes (CS_INTERFACE, byte 2).
inline constexpr uint8_t USB_MIDI_MS_HEADER = 0x01;
inline constexpr uint8_t USB_MIDI_IN_JACK = 0x02;
inline constexpr uint8_t USB_MIDI_OUT_JACK = 0x03;

// MIDI Streaming bulk endpoint descriptor subtype (CS_ENDPOINT, byte 2).
inline constexpr uint8_t USB_MIDI_MS_GENERAL = 0x01;

// Jack types (bJackType).
inline constexpr uint8_t USB_MIDI_JACK_EMBEDDED = 0x01;
inline constexpr uint8_t USB_MIDI_JACK_EXTERNAL = 0x02;

// bcdMSC of the MIDI Streaming header of release 1.0.
inline constexpr uint16_t USB_MIDI_STREAMING_RELEASE_1_0 = 0x0100;
