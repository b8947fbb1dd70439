/*
 * Moves each message into a deque that is never trimmed, then hands the port a pointer into it.
 */
#include "tools/session/MidiWriter.h"

#include <utility>

namespace demo {

bool MidiWriter::Write(cadrel::MidiRenderPort* port, std::vector<uint8_t> bytes) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_written.push_back(std::move(bytes));
  return port->Write(0, m_written.back().data(), uint32_t(m_written.back().size())) >= 0;
}

}  // namespace demo
