// WindowFixture.h: an application with OS windows over the headless window system, driven by
// the event loop in virtual time: a small tree (a root filling the window, a "button" child at
// 20, 20 of 50 x 40 and a "label" at 90, 30 of 60 x 20) whose controls record their input and
// fill their area with a colour of their own.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/EventLoop.h"
#include "platform/ui/HeadlessWindowSystem.h"
#include "tests/zq/app/AppFixture.h"
#include "zq/app/OSWindow.h"
#include "zq/control/InputRoot.h"

namespace ZQ::test {

inline std::vector<std::string>& InputLog() {
  static std::vector<std::string> log;
  return log;
}

// Whether RecordingControl logs hover changes and tool tips too.
inline bool& LogHover() {
  static bool on = false;
  return on;
}
inline bool& LogToolTips() {
  static bool on = false;
  return on;
}

// Records its input in InputLog as "<name> <event>" and fills its area. A control named
// "label" refuses the wheel.
class RecordingControl : public LControl {
 public:
  using LControl::LControl;
  ZQRESULT MouseEnter() override {
    if (LogHover()) Log("enter");
    return LControl::MouseEnter();
  }
  ZQRESULT MouseLeave() override {
    if (LogHover()) Log("leave");
    return LControl::MouseLeave();
  }
  // One look without parts, shown, so that the children are drawn.
  ZQRESULT Initialize() override {
    const ZQRESULT result = LControl::Initialize();
    AddLook({});
    SetLook(0, 0);
    return result;
  }
  // Opaque where it fills, so hit tests find it.
  uint32_t GetColorAtPoint(const PointT<int32_t>&, int32_t) override { return Colour(); }
  // The label has a tool tip; the button has none.
  WideString GetToolTipText() const override {
    return Narrow(GetName()) == "label" ? WideString(u"Label tip") : WideString();
  }
  ZQRESULT ShowToolTip(bool show) override {
    if (LogToolTips()) Log(show ? "tip on" : "tip off");
    return 0;
  }
  ZQRESULT MouseDown(const RCPtr<LMouseButtonParam>& p) override {
    Log(p->mDoubleClick ? "down2" : "down");
    return LControl::MouseDown(p);
  }
  ZQRESULT MouseUp(const RCPtr<LMouseButtonParam>& p) override {
    Log(p->mDoubleClick ? "up2" : "up");
    return LControl::MouseUp(p);
  }
  ZQRESULT MouseWheel(const RCPtr<LMouseWheelParam>& p) override {
    Log("wheel" + std::to_string(p->mDirection));
    return Narrow(GetName()) == "label" ? 1 : 0;
  }
  ZQRESULT KeyEvent(const RCPtr<LKeyParam>& key) override {
    Log("key");
    return LControl::KeyEvent(key);
  }
  ZQRESULT DrawContent(LRenderer& renderer) override {
    const RectD& b = GetBounds();
    renderer.FillRect(RectT<int32_t>{0, 0, int32_t(b.width), int32_t(b.height)}, ColorF(Colour()),
                      true);
    return 0;
  }
  uint32_t Colour() const {
    const std::string name = Narrow(GetName());
    if (name == "button") return 0xFF2060C0u;
    if (name == "label") return 0xFFE0A020u;
    return 0xFF303030u;
  }

 private:
  void Log(const std::string& what) { InputLog().push_back(Narrow(GetName()) + " " + what); }
};

inline constexpr char16_t kRecordingClass[] = u"Test.Recording";

inline RCPtr<LControlDescriptor> SmallTree() {
  const RCPtr<LControlDescriptor> root = SkinBuilder::Control(kRecordingClass, u"root");
  SkinBuilder::AddChild(root, SkinBuilder::Control(kRecordingClass, u"button",
                                                   [](LLayoutDescriptor& l) {
                                                     l.positionX.absolute = 20;
                                                     l.positionY.absolute = 20;
                                                     l.sizeX.absolute = 50;
                                                     l.sizeY.absolute = 40;
                                                   }));
  SkinBuilder::AddChild(root, SkinBuilder::Control(kRecordingClass, u"label",
                                                   [](LLayoutDescriptor& l) {
                                                     l.positionX.absolute = 90;
                                                     l.positionY.absolute = 30;
                                                     l.sizeX.absolute = 60;
                                                     l.sizeY.absolute = 20;
                                                   }));
  return root;
}

class WindowFixture {
 public:
  // `create` makes the tree's controls (recording controls unless another class is given).
  WindowFixture(ui::WindowSystem& system, ui::Clock& clock,
                LControlFactory::CreateFunction create = &CreateControlOf<RecordingControl>)
      : system(system), loop(clock, system) {
    InputLog().clear();
    LogHover() = false;
    LogToolTips() = false;
    app.GetControlFactory()->Register(WideString(kRecordingClass), create);
    // The application's idle protocol: passes 0, 1, 2 after each burst of work.
    loop.SetIdleHandler([this](int count) { return app.OnIdle(count == 0) && count < 2; });
  }
  ~WindowFixture() {
    dialog.reset();
    main.reset();
  }

  // A window at `bounds` (screen) with the small tree, laid out and painted.
  std::unique_ptr<OSWindow> Open(ui::Rect bounds, ui::Window* owner = nullptr,
                                 int32_t renderer = kRenderer2D) {
    ui::WindowOptions options;
    options.title = "test";
    options.bounds = bounds;
    options.owner = owner;
    auto window = std::make_unique<OSWindow>(system, loop, options);
    window->Initialize(renderer);
    const RCPtr<LRootWindow>& root = window->GetRootWindow();
    const ControlRCPtr tree = app.GetControlFactory()->CreateControl(
        SmallTree(), {}, RCPtr<LControlRootWindow>(root.Get()));
    root->SetRootControl(tree);
    tree->UpdateLayout();
    window->ShowWindow(true);
    root->InvalidateAll();
    loop.RunPending();
    return window;
  }
  ControlRCPtr Find(OSWindow& window, const char16_t* name) {
    return window.GetRootWindow()->GetRootControl()->GetChild(WideString(name));
  }

  ui::WindowSystem& system;
  ui::EventLoop loop;
  FakeSkins skins;
  RCPtr<TestFrameworkApp> appHolder{new TestFrameworkApp(&skins)};
  TestFrameworkApp& app = *appHolder;
  std::unique_ptr<OSWindow> main;
  std::unique_ptr<OSWindow> dialog;
};

}  // namespace ZQ::test
