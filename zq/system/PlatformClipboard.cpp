/*
 * Keeps the installed clipboard pointer and carries out the in-process clipboard, whose state
 * lives in the Board its views share. A view must call Open, then Empty to become owner, before
 * SetData succeeds; reading needs only Open.
 */
#include "zq/system/PlatformClipboard.h"

#include <atomic>

namespace ZQ {

namespace {

std::atomic<IPlatformClipboard*> g_clipboard{nullptr};

}  // namespace

void SetPlatformClipboard(IPlatformClipboard* clipboard) {
  g_clipboard.store(clipboard);
}

IPlatformClipboard* GetPlatformClipboard() {
  return g_clipboard.load();
}

InProcessClipboard::~InProcessClipboard() {
  // The board may outlive this view, so its pointers to it are cleared; the data stays for other
  // views.
  if (m_board.owner == this) m_board.owner = nullptr;
  if (m_board.openedBy == this) m_board.openedBy = nullptr;
}

bool InProcessClipboard::IsFormatAvailable(uint32_t format) const {
  return m_board.data.count(format) != 0 || m_board.delayed.count(format) != 0;
}

bool InProcessClipboard::Open() {
  if (m_board.openedBy != nullptr && m_board.openedBy != this) return false;
  m_board.openedBy = this;
  return true;
}

void InProcessClipboard::Close() {
  if (IsOpen()) m_board.openedBy = nullptr;
}

bool InProcessClipboard::Empty() {
  if (!IsOpen()) return false;
  const InProcessClipboard* previous = m_board.owner;
  // Runs before anything is cleared, so the previous owner's handler still finds its data and its
  // ownership in place.
  if (previous != nullptr && previous->m_onLost) previous->m_onLost();
  m_board.data.clear();
  m_board.delayed.clear();
  m_board.owner = this;
  ++m_board.sequence;
  return true;
}

bool InProcessClipboard::SetData(uint32_t format, const void* data, size_t size) {
  if (!IsOpen() || !IsOwner()) return false;
  if (data == nullptr) {
    // A format sits in one map at a time. In `delayed`, IsFormatAvailable reports it but GetData
    // returns false.
    m_board.data.erase(format);
    m_board.delayed[format] = true;
  } else {
    const auto* bytes = static_cast<const uint8_t*>(data);
    m_board.data[format].assign(bytes, bytes + size);
    m_board.delayed.erase(format);
  }
  ++m_board.sequence;
  return true;
}

bool InProcessClipboard::GetData(uint32_t format, std::vector<uint8_t>* data) const {
  if (!IsOpen()) return false;
  const auto found = m_board.data.find(format);
  if (found == m_board.data.end()) return false;
  *data = found->second;
  return true;
}

}  // namespace ZQ
