// BackgroundCall.h: a call made on an executive worker thread (a work item), as another
// thread of the system or of a user process would make it. It starts at the test's next
// wait or Advance, which returns once the call has finished or blocks (on a lock another
// call holds, at a test's gate), so a test can place one call inside another
// deterministically.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <utility>

#include "platform/kernel/DeviceObject.h"
#include "platform/kernel/WorkItem.h"

namespace cadrel {

class BackgroundCall {
 public:
  BackgroundCall(kernel::DeviceObject* device, std::function<void()> call)
      : m_call(std::move(call)), m_item(kernel::AllocateWorkItem(device)) {
    EXPECT_NE(m_item, nullptr);
    if (m_item != nullptr) kernel::QueueWorkItem(m_item, &Run, kernel::DelayedWorkQueue, this);
  }
  // The call must have finished.
  ~BackgroundCall() {
    EXPECT_TRUE(Done());
    if (m_item != nullptr) kernel::FreeWorkItem(m_item);
  }
  BackgroundCall(const BackgroundCall&) = delete;
  BackgroundCall& operator=(const BackgroundCall&) = delete;

  bool Done() const { return m_done.load(); }

 private:
  static void Run(kernel::DeviceObject*, void* context) {
    auto* self = static_cast<BackgroundCall*>(context);
    self->m_call();
    self->m_done.store(true);
  }

  std::function<void()> m_call;
  kernel::WorkItem* m_item;
  std::atomic<bool> m_done{false};
};

}  // namespace cadrel
