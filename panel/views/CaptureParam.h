// CaptureParam.h: the flag of a value control's NID_VALUE_CHANGE_CAPTURE (true when a pointer
// gesture starts, false when it ends). Read in a file of its own: the holder type it comes in
// shares its name with the list box's own holder.
#pragma once

#include <optional>

#include "zq/base/RefCountedObject.h"

namespace ZQ {

std::optional<bool> ReadCaptureParam(const LRefCountedObject* parameter);

}  // namespace ZQ
