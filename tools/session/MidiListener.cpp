/*
 * Gathers offered MIDI events under one mutex, so they can arrive on one thread while another
 * reads.
 */
#include "tools/session/MidiListener.h"

namespace demo {

int32_t MidiListener::OfferEvent(cadrel::MidiPort*, uint64_t timeStamp, const uint8_t* bytes,
                                 uint32_t length, bool isShort) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_lastTimeStamp = timeStamp;
  if (isShort) {
    ++m_shortMessages;
  } else {
    m_sysExBytes += length;
  }
  // The bytes are copied, so the caller's buffer is not needed after the return.
  m_bytes.insert(m_bytes.end(), bytes, bytes + length);
  return 0;
}

std::vector<uint8_t> MidiListener::Bytes() const {
  std::lock_guard<std::mutex> guard(m_lock);
  // Returns a copy, which later events cannot change.
  return m_bytes;
}

uint64_t MidiListener::LastTimeStamp() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_lastTimeStamp;
}

uint64_t MidiListener::ShortMessages() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_shortMessages;
}

// The last time stamp is kept.
void MidiListener::Clear() {
  std::lock_guard<std::mutex> guard(m_lock);
  m_bytes.clear();
  m_shortMessages = 0;
  m_sysExBytes = 0;
}

}  // namespace demo
