// The skin editor from the running panel: the developer's key opens the editor's main window
// through the application's own windows, once; a second press brings the same window back.
#include <filesystem>

#include "panel/Text.h"
#include "platform/ui/Input.h"
#include "platform/ui/Png.h"
#include "tests/panel/PanelFixture.h"
#include "zq/app/OSWindow.h"
#include "zq/editor/Editor.h"

namespace ZQ::test {
namespace {

using EditorEntryTest = PanelFixture;

// The editor's main window among the application's root windows (null when none).
RCPtr<LRootWindow> EditorWindow(LApplication& app) {
  for (const RCPtr<LRootWindow>& window : app.GetRootWindowList()) {
    if (window.IsNull() || window->GetRootControl().IsNull()) continue;
    if (ToUtf8(window->GetRootControl()->GetName()) == "dialogAppSkinEditor") return window;
  }
  return {};
}

// A click into the main window, then Ctrl+Shift+F12, as the user types it. Keys go to the
// focused control, and the product skin makes no control of the main window focusable (every
// key is dropped there, Alt+F4 too): the main control is made focusable, so the click gives
// the window the focus and the window its main control.
void PressOpenEditorKey(LApplication& app, ui::HeadlessWindowSystem& system) {
  app.GetMainControl()->SetNotFocusable(false);
  const ui::Rect bounds = app.GetMainWindow()->GetWindow()->Bounds();
  system.InjectMotion({bounds.x + 4, bounds.y + 4});
  system.InjectButton(ui::MouseButton::Left, true);
  system.InjectButton(ui::MouseButton::Left, false);
  system.InjectKey(ui::kVkControl, true);
  system.InjectKey(ui::kVkShift, true);
  system.InjectKey(ui::kVkF1 + 11, true);  // F12
  system.InjectKey(ui::kVkF1 + 11, false);
  system.InjectKey(ui::kVkShift, false);
  system.InjectKey(ui::kVkControl, false);
  app.GetPlatform().loop.RunPending();
}

TEST_F(EditorEntryTest, TheDevelopersKeyOpensTheEditorOnce) {
  RunPanel({}, [&](LApplication& app, ui::HeadlessWindowSystem& system) {
    ASSERT_EQ(GetEditorHost() != nullptr, true);  // installed at start-up
    EXPECT_TRUE(EditorWindow(app).IsNull());
    const size_t before = app.GetRootWindowList().size();
    PressOpenEditorKey(app, system);
    const RCPtr<LRootWindow> editor = EditorWindow(app);
    ASSERT_FALSE(editor.IsNull());
    auto* os = dynamic_cast<OSWindow*>(editor->GetOSWindow());
    ASSERT_NE(os, nullptr);
    EXPECT_TRUE(os->GetWindow()->IsVisible());
    EXPECT_EQ(app.GetRootWindowList().size(), before + 1);
    editor->InvalidateAll();
    os->UpdateNow();
    std::filesystem::create_directories(PANEL_SCREENSHOT_DIR);
    std::string error;
    EXPECT_TRUE(ui::WritePngFile(os->GetWindow()->Screenshot(),
                                 std::string(PANEL_SCREENSHOT_DIR) + "/skin_editor_open.png",
                                 error))
        << error;
    PressOpenEditorKey(app, system);  // the open editor comes to the front: no second one
    EXPECT_EQ(EditorWindow(app).Get(), editor.Get());
    EXPECT_EQ(app.GetRootWindowList().size(), before + 1);
    // Another skin for the program: the editor keeps its own.
    const ControlRCPtr dialog = editor->GetRootControl();
    const size_t children = dialog->GetChildren().GetChildren().size();
    EXPECT_EQ(app.SetSkin(1), S_OK);
    EXPECT_EQ(editor->GetRootControl().Get(), dialog.Get());
    EXPECT_EQ(dialog->GetChildren().GetChildren().size(), children);
    EXPECT_FALSE(dialog->GetChild(WideString(u"panelAppChildren")).IsNull());
  });
  EXPECT_EQ(GetEditorHost(), nullptr);  // taken down with the application
}

}  // namespace
}  // namespace ZQ::test
