// EditTarget.h: the edit commands (cut, copy, paste, delete) and what the clipboard service
// asks of the control that carries them out: the edit target of the focus control of the
// active root window (a text box, say). The control tree implements it; the application
// shell (ApplicationShell.h) finds it.
#pragma once

#include <cstdint>

#include "zq/base/RefCountedObject.h"
#include "zq/base/Result.h"

namespace ZQ {

enum class EditCommand : int32_t {
  Delete = 0,
  Cut = 1,
  Copy = 2,
  Paste = 3,
};

class IEditTarget : public virtual LRefCountedObject {
 public:
  // Whether the control edits at all (a text control), and whether it can carry out the
  // command now (copy needs a selection, paste an editable text, and so on).
  virtual bool IsEditTarget() const = 0;
  virtual bool CanPerformEdit(EditCommand command) const = 0;
  // Carries the command out; called only when both answers above were true.
  virtual ZQRESULT PerformEdit(EditCommand command) = 0;
};

}  // namespace ZQ
