// ThreadWorker.h: LThreadWorker, the body that a threader runs on its own thread.
//
// LEventGatedThreader calls Run once per wake-up, RetriggerableThreader once per job; both
// call OnThreadStart once before the first wait and OnThreadStop once after the last run, all
// on the worker thread. A worker shares data with other threads under its own locks.
#pragma once

#include <cstdint>

#include "zq/base/RefCountedObject.h"

namespace ZQ {

class LThreadWorker : public virtual LRefCountedObject {
 public:
  // One run with the threader's (or the job's) parameter, which may be empty. The result is
  // kept by the threader.
  virtual int32_t Run(const ConstRCPtr<LRefCountedObject>& parameter) = 0;
  virtual void OnThreadStart() {}
  virtual void OnThreadStop() {}
};

}  // namespace ZQ
