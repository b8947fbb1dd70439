// EditorHarness.h: the skin editor under test. An application over the headless window
// system, driven by its event loop in virtual time, with the framework's control classes
// registered and a main window to own the editor's dialogs; it is the editor's host
// (IEditorHost) while it lives:
//   - root windows are real OS windows of the headless system;
//   - RunModal runs a dialog's modal loop with a script that acts inside it (fills controls,
//     clicks a button);
//   - message boxes are recorded and answered from a queue (else by their close answer);
//   - file dialogs are answered from a queue (else cancelled) and recorded;
//   - the installed fonts are the list `fonts`;
//   - animations are instant unless `instantAnimations` is cleared;
//   - the pointer is moved and clicked on a control through the window system (PointAt,
//     ClickOn), and a window is pictured into the screenshot folder (Shot).
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/Dialogs.h"
#include "platform/ui/EventLoop.h"
#include "platform/ui/HeadlessWindowSystem.h"
#include "platform/ui/Png.h"
#include "tests/zq/app/AppFixture.h"
#include "zq/app/OSWindow.h"
#include "zq/app/Registration.h"
#include "zq/controls/Dialog.h"
#include "zq/editor/Editor.h"
#include "zq/notification/NotificationNames.h"

namespace ZQ::test {

class EditorHarness final : public IEditorHost {
 public:
  struct Box {
    std::string text;
    std::string caption;
    uint32_t flags;
  };

  EditorHarness() {
    LControlFactory& factory = *app.GetControlFactory();
    for (const FrameworkRegistration& r : kFrameworkRegistrations) {
      if (auto create = FindFrameworkCreateFunction(r.className)) {
        factory.Register(WideString(r.typeName), create);
      }
    }
    // The application's idle protocol: passes 0, 1, 2 after each burst of work.
    loop.SetIdleHandler([this](int count) { return app.OnIdle(count == 0) && count < 2; });
    ui::WindowOptions options;
    options.title = "main";
    options.bounds = ui::Rect{0, 0, 800, 600};
    main = std::make_unique<OSWindow>(system, loop, options);
    main->Initialize(kRenderer2D);
    const RCPtr<LControlDescriptor> root = LControlDescriptor::Create(
        WideString(u"Framework.Panel"), WideString(u"main"), WideString(), WideString());
    main->GetRootWindow()->SetRootControl(factory.CreateRootControl(
        root, RCPtr<LControlRootWindow>(main->GetRootWindow().Get())));
    main->ShowWindow(true);
    loop.RunPending();
    SetEditorHost(this);
  }
  ~EditorHarness() override {
    SetEditorHost(nullptr);
    windows.clear();
    main.reset();
  }

  // ---- IEditorHost.
  RCPtr<LRootWindow> CreateRootWindow(const RCPtr<LControlDescriptor>& descriptor, bool unowned,
                                      bool, bool, bool) override {
    if (descriptor.IsNull()) return {};
    ui::WindowOptions options;
    WideString title;
    if (!descriptor->GetStringTable().IsNull()) {
      descriptor->GetStringTable()->GetString(u"LABEL", title);
    }
    options.title = title.ToOther().GetString();
    RectL rect{0, 0, 1, 1};
    ComputeRootWindowRect(descriptor->GetLayoutDescriptor().Get(), rect);
    options.bounds = ui::Rect{rect.x, rect.y, std::max(1, rect.width), std::max(1, rect.height)};
    options.owner = unowned ? nullptr : main->GetWindow();
    options.modal = !unowned;
    auto window = std::make_unique<OSWindow>(system, loop, options);
    window->Initialize(kRenderer2D);
    const RCPtr<LRootWindow> root = window->GetRootWindow();
    const ControlRCPtr control = app.GetControlFactory()->CreateRootControl(
        descriptor, RCPtr<LControlRootWindow>(root.Get()));
    if (control.IsNull()) return {};
    root->SetRootControl(control);
    control->UpdateLayout();
    titles.push_back(options.title);
    windows.push_back(std::move(window));
    return root;
  }
  void ShowRootWindow(const RCPtr<LRootWindow>& window) override {
    IEditorHost::ShowRootWindow(window);
    ++shown;
  }
  int32_t ShowMessageBox(const WideString& text, const WideString& caption,
                         uint32_t flags) override {
    boxes.push_back({text.ToOther().GetString(), caption.ToOther().GetString(), flags});
    if (!boxAnswers.empty()) {
      const int32_t answer = boxAnswers.front();
      boxAnswers.pop_front();
      return answer;
    }
    const uint32_t buttons = flags & 0xF;
    return buttons == kMessageBoxYesNo ? kAnswerNo : buttons == 0 ? kAnswerOk : kAnswerCancel;
  }
  std::optional<WideString> ShowFileDialog(const ui::FileDialogRequest& request) override {
    const std::optional<std::string> path = dialogs.ShowFileDialog(request);
    if (!path) return std::nullopt;
    return WideString(path->c_str());
  }
  bool IsFontInstalled(const WideString& name) const override {
    const std::string wanted = Lower(name.ToOther().GetString());
    for (const std::string& font : fonts) {
      if (Lower(font) == wanted) return true;
    }
    return false;
  }
  bool AnimationsAreInstant() const override { return instantAnimations; }

  // ---- Scripting.
  // The close code of a dialog that RunModal had to end.
  static constexpr int32_t kModalTimedOut = -2;
  // Runs the dialog modally; `script` runs once its modal loop turns: the close code. A
  // dialog still open a minute of virtual time later fails the test and is ended with
  // kModalTimedOut, so a script that does not close its dialog cannot hang the suite.
  int32_t RunModal(const RCPtr<LDialog>& dialog, std::function<void(LDialog&)> script) {
    LDialog* d = dialog.Get();
    loop.Post([d, script = std::move(script)] { script(*d); });
    const ui::EventLoop::TimerId guard = loop.StartTimer(60000, [d] {
      ADD_FAILURE() << "the dialog is still open a minute after its script ran";
      if (auto* modal = dynamic_cast<IModalRootWindow*>(d->GetRootWindow().Get())) {
        modal->RequestEndModal(kModalTimedOut);
      }
    });
    const int32_t code = dialog->DoModal();
    loop.StopTimer(guard);
    return code;
  }
  // A click on the dialog's child as the button reports it.
  static void Click(LControl& parent, const char16_t* name) {
    const ControlRCPtr child = parent.GetChild(WideString(name));
    if (!child.IsNull()) child->DistributeOwnNotification(NID_LEFT_CLICK);
  }
  // The window of the control's root window, or null.
  OSWindow* WindowOf(const LControl& control) const {
    for (const auto& w : windows) {
      if (w->GetRootWindow().Get() == control.GetRootWindow().Get()) return w.get();
    }
    return main && main->GetRootWindow().Get() == control.GetRootWindow().Get() ? main.get()
                                                                                 : nullptr;
  }
  // The pointer moved to the middle of the control, as the window system reports it.
  void PointAt(const LControl& control) {
    OSWindow* w = WindowOf(control);
    ASSERT_NE(w, nullptr);
    const PointD at = control.GetRootPosition();
    const ui::Rect screen = w->GetWindow()->Bounds();
    system.InjectMotion({screen.x + int(at.x + control.GetBounds().width / 2),
                         screen.y + int(at.y + control.GetBounds().height / 2)});
    loop.RunPending();
  }
  // A click there (pressed and released).
  void ClickOn(const LControl& control, ui::MouseButton button = ui::MouseButton::Left) {
    PointAt(control);
    system.InjectButton(button, true);
    system.InjectButton(button, false);
    loop.RunPending();
  }
  // A picture of the control's window, for people to look at (the screenshot folder).
  void Shot(const LControl& control, const std::string& name) {
    OSWindow* w = WindowOf(control);
    ASSERT_NE(w, nullptr);
    const std::string dir = EDITOR_SCREENSHOT_DIR;
    std::filesystem::create_directories(dir);
    std::string error;
    EXPECT_TRUE(ui::WritePngFile(w->GetWindow()->Screenshot(), dir + "/" + name, error)) << error;
  }
  void AnswerMessageBox(int32_t answer) { boxAnswers.push_back(answer); }
  void AnswerFileDialog(std::optional<std::string> path) { dialogs.AnswerFileDialog(path); }

  ui::ManualClock clock;
  ui::HeadlessWindowSystem system{clock};
  ui::EventLoop loop{clock, system};
  FakeSkins skins;
  RCPtr<TestFrameworkApp> appHolder{new TestFrameworkApp(&skins)};
  TestFrameworkApp& app = *appHolder;
  std::unique_ptr<OSWindow> main;
  std::vector<std::unique_ptr<OSWindow>> windows;
  std::vector<std::string> titles;
  std::vector<Box> boxes;
  std::deque<int32_t> boxAnswers;
  ui::ScriptedDialogs dialogs;
  std::vector<std::string> fonts{"DejaVu Sans", "Nunito"};
  bool instantAnimations = true;
  int shown = 0;

 private:
  static std::string Lower(std::string text) {
    for (char& c : text) {
      if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    }
    return text;
  }
};

}  // namespace ZQ::test
