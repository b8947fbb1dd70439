// DebugPrintCapture.h: collects everything DbgPrint prints while it lives (tests, tools).
// Host-side helper: uses std::string, so driver code never includes it.
#pragma once

#include <mutex>
#include <string>

#include "platform/kernel/DebugPrint.h"

namespace kernel {

class DebugPrintCapture {
 public:
  DebugPrintCapture() : m_previous(SetDebugPrintSink({&DebugPrintCapture::Receive, this})) {}
  ~DebugPrintCapture() { SetDebugPrintSink(m_previous); }
  DebugPrintCapture(const DebugPrintCapture&) = delete;
  DebugPrintCapture& operator=(const DebugPrintCapture&) = delete;

  std::string Text() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_text;
  }
  void Clear() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_text.clear();
  }

 private:
  static void Receive(void* context, const char* text, size_t length) {
    auto* self = static_cast<DebugPrintCapture*>(context);
    std::lock_guard<std::mutex> guard(self->m_lock);
    self->m_text.append(text, length);
  }

  mutable std::mutex m_lock;
  std::string m_text;
  DebugPrintSinkEntry m_previous;
};

}  // namespace kernel
