/*
 * Takes the flag out by a checked cast, so a null parameter or one of another type gives no value.
 */
#include "panel/views/CaptureParam.h"

#include "zq/base/Holder.h"

namespace ZQ {

std::optional<bool> ReadCaptureParam(const LRefCountedObject* parameter) {
  const auto* holder = dynamic_cast<const LHolder<bool>*>(parameter);
  if (holder == nullptr) return std::nullopt;
  return holder->GetValue();
}

}  // namespace ZQ
