// PanelFixture.h: what the property panels' tests share: the editor's skin installed with the
// application's default font, a panel of that skin opened alone in a shown window, and a count
// of the value-change notifications a panel sends.
#pragma once

#include <string>

#include "tests/zq/editor/EditorHarness.h"

namespace ZQ::test {

inline std::string Text(const WideString& text) {
  return text.ToOther().GetString();
}

class ValueChangeCounter : public LNotificationClient {
 public:
  NHRESULT OnNotification(const NotificationDistributorRCPtr&,
                          const ConstNotificationRCPtr&) override {
    ++count;
    return NH_FORWARD_TO_BASE;
  }
  int count = 0;
};

// The editor's skin added to the harness's application, and the application's skin set, whose
// default font the panels' texts take.
inline void PrepareEditorSkin(EditorHarness& h) {
  EXPECT_EQ(InstallSkinningAppSkin(*h.app.GetControlFactory()), 0);
  h.app.SetSkin(0);
}

// The top-level descriptor `name` of the editor's skin in a window of its own, shown and laid
// out: its root control as a `P`, null when the window or the class does not come.
template <class P>
RCPtr<P> OpenPanelWindow(EditorHarness& h, const char16_t* name) {
  const RCPtr<LRootWindow> window = CreateEditorWindow(WideString(name), true, false, false, false);
  if (window.IsNull()) return {};
  h.windows.back()->ShowWindow(true);
  h.loop.RunPending();
  return RCPtr<P>::Downcast(window->GetRootControl());
}

}  // namespace ZQ::test
