// ControlHarness.h: the shared test harness of the control tree, header only (include it
// from any test of zq/control or of a control class; the repository root is on every
// target's include path).
//
//   TestApp          every application slot of LControlApplication, with an injectable clock
//                    (milliseconds, advanced by hand), key state, cursor, virtual screen, UI
//                    scale, default font, notification centre, root windows and factory. It
//                    installs itself for its lifetime.
//   FakeRootWindow   the window side a control tree sees: scale factor, window rectangle and
//                    client origin, title, the queue of pending layouts, and "NID_IDLE"
//                    distribution. It records every window-rectangle change and title.
//   IdleDriver       one idle pass over every window (pending layouts, then NID_IDLE), with
//                    the clock advanced between passes.
//   SkinBuilder      control descriptors built in memory on the skin model's classes: class,
//                    name, layout, font, create parameters, strings and sub-controls.
//   RecordingRenderer (RecordingRenderer.h) records drawing and measures text with fixed
//                    metrics.
//
// Time: controls read time only from the application's clock, so the tests run in virtual
// time.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "zq/control/Control.h"
#include "zq/control/ControlFactory.h"
#include "zq/control/ControlHost.h"
#include "zq/notification/NotificationCenter.h"
#include "zq/notification/NotificationNames.h"
#include "zq/skin/ControlDescriptor.h"
#include "zq/skin/Identifier.h"
#include "zq/system/GlobalHotKeyManager.h"

namespace ZQ::test {

class FakeRootWindow : public LControlRootWindow {
 public:
  RCPtr<LControl> GetRootControl() const override { return rootControl; }
  float GetScaleFactor() const override { return scale; }
  void ScheduleLayout(const RCPtr<LControl>& control) override {
    for (const RCPtr<LControl>& queued : pendingLayouts) {
      if (queued.Get() == control.Get()) return;
    }
    pendingLayouts.push_back(control);
  }
  RectL GetWindowRect() const override { return windowRect; }
  void SetWindowRect(const RectL& rect) override {
    windowRect = rect;
    windowRectChanges.push_back(rect);
  }
  PointT<int32_t> GetClientOrigin() const override { return {windowRect.x, windowRect.y}; }
  void SetTitle(const WideString& title) override { titles.push_back(title); }
  RCPtr<LControl> GetControlUnderMouse() const override { return underMouse; }
  void UpdateHitTest() override { ++hitTests; }
  void InvalidateRect(const RectL& rect) override { invalidated.push_back(rect); }

  // Makes `control` the root control and attaches its tree.
  void Attach(const RCPtr<LControl>& control) {
    rootControl = control;
    control->SetRootWindow(RCPtr<LControlRootWindow>(this));
  }
  // Closes the root control and lets it go (breaks the window/control cycle).
  void Detach() {
    const RCPtr<LControl> root = rootControl;
    underMouse = nullptr;
    pendingLayouts.clear();
    if (!root.IsNull()) root->Close();
    rootControl = nullptr;
  }
  // The layouts queued so far, each run once.
  void ProcessLayouts() {
    const std::vector<RCPtr<LControl>> queue = std::move(pendingLayouts);
    pendingLayouts.clear();
    for (const RCPtr<LControl>& control : queue) control->UpdateLayout();
  }
  void DistributeIdle() {
    const ConstNotificationRCPtr idle = LNotification::Create(NID_IDLE);
    DistributeNotification(idle);
  }

  float scale = 1.0f;
  RectL windowRect{100, 50, 640, 480};
  RCPtr<LControl> rootControl;
  RCPtr<LControl> underMouse;
  std::vector<RCPtr<LControl>> pendingLayouts;
  std::vector<RectL> windowRectChanges;
  std::vector<WideString> titles;
  // Every rectangle handed to InvalidateRect, in order.
  std::vector<RectL> invalidated;
  int hitTests = 0;
};

class TestApp : public LControlApplication {
 public:
  TestApp() : center(new LNotificationCenter(WideString(u"application"))) {
    previous = SetControlApplication(this);
  }
  ~TestApp() override {
    for (const RCPtr<LControlRootWindow>& w : windows) {
      if (auto* fake = dynamic_cast<FakeRootWindow*>(w.Get())) fake->Detach();
    }
    windows.clear();
    SetControlApplication(previous);
  }
  TestApp(const TestApp&) = delete;
  TestApp& operator=(const TestApp&) = delete;

  double GetElapsedSeconds() const override {
    return double(milliseconds) / 1000.0 + double(microseconds) / 1e6;
  }
  int64_t GetMilliseconds() const override { return milliseconds; }
  bool QueryKeyState(uint32_t key) const override {
    const auto found = keys.find(key);
    return found != keys.end() && found->second;
  }
  PointT<int32_t> GetCursorPosition() const override { return cursor; }
  void SetCursorPosition(PointT<int32_t> screen) override {
    cursor = screen;
    cursorWarps.push_back(screen);
  }
  RectL GetVirtualScreenRect() const override { return screen; }
  float GetUIScale() const override { return uiScale; }
  LDefaultFont GetDefaultFont() const override { return defaultFont; }
  RCPtr<LNotificationCenter> GetNotificationCenter() const override { return center; }
  RCPtr<LControlRootWindow> GetActiveRootWindow() const override { return active; }
  std::vector<RCPtr<LControlRootWindow>> GetRootWindows() const override { return windows; }
  LControlFactory* GetControlFactory() const override {
    return const_cast<LControlFactory*>(&factory);
  }
  LGlobalHotKeyManager* GetHotKeyManager() const override { return hotKeys.Get(); }

  // A new window (scale `scale`) registered with the application.
  RCPtr<FakeRootWindow> AddWindow(float scale = 1.0f) {
    RCPtr<FakeRootWindow> window(new FakeRootWindow());
    window->scale = scale;
    windows.push_back(RCPtr<LControlRootWindow>(window.Get()));
    if (active.IsNull()) active = RCPtr<LControlRootWindow>(window.Get());
    return window;
  }
  void AdvanceClock(int64_t ms) { milliseconds += ms; }
  // Moves the clock by less than a millisecond too: the seconds see the fraction, the
  // milliseconds only whole ones.
  void AdvanceClockMicroseconds(int64_t us) {
    microseconds += us;
    milliseconds += microseconds / 1000;
    microseconds %= 1000;
  }

  int64_t milliseconds = 1000;
  int64_t microseconds = 0;  // below a millisecond, 0 to 999
  std::map<uint32_t, bool> keys;
  PointT<int32_t> cursor{0, 0};
  std::vector<PointT<int32_t>> cursorWarps;  // every SetCursorPosition, in order
  RectL screen{0, 0, 1920, 1080};
  float uiScale = 1.0f;
  LDefaultFont defaultFont{WideString(u"DejaVu Sans"), 10.0f, 0};
  RCPtr<LNotificationCenter> center;
  RCPtr<LControlRootWindow> active;
  std::vector<RCPtr<LControlRootWindow>> windows;
  LControlFactory factory;
  RCPtr<LGlobalHotKeyManager> hotKeys;  // the application's global hot keys, when set

 private:
  LControlApplication* previous = nullptr;
};

// One idle pass per call over every window of the application, last window first, as the
// application's idle step does; the clock advances by `stepMs` before each pass.
class IdleDriver {
 public:
  explicit IdleDriver(TestApp& app) : m_app(app) {}
  void Run(int passes = 1, int64_t stepMs = 0) {
    for (int i = 0; i < passes; ++i) {
      m_app.AdvanceClock(stepMs);
      const std::vector<RCPtr<LControlRootWindow>> windows = m_app.windows;
      for (size_t w = windows.size(); w-- > 0;) {
        auto* fake = dynamic_cast<FakeRootWindow*>(windows[w].Get());
        if (fake == nullptr) continue;
        fake->ProcessLayouts();
        fake->DistributeIdle();
      }
      ++passesRun;
    }
  }
  int passesRun = 0;

 private:
  TestApp& m_app;
};

// Descriptors in memory. Every descriptor gets a skin of its own ("Test" skin of the class),
// so sub-controls can be added.
class SkinBuilder {
 public:
  using LayoutEdit = std::function<void(LLayoutDescriptor&)>;

  static RCPtr<LControlDescriptor> Control(const char16_t* className, const char16_t* name,
                                           const LayoutEdit& edit = {}) {
    RCPtr<LControlDescriptor> d = LControlDescriptor::Create(
        WideString(className), WideString(name), WideString(className), WideString(u"Test"));
    RCPtr<LLayoutDescriptor> layout(new LLayoutDescriptor());
    if (edit) edit(*layout);
    d->SetLayoutDescriptor(layout);
    d->SetSkinDescriptor(LSkinDescriptor::Create(WideString(u"Test"), WideString(className),
                                                 d->GetControlIdentifier()));
    return d;
  }
  // A control of w x h pixels at (x, y) in its parent's client area.
  static RCPtr<LControlDescriptor> Placed(const char16_t* className, const char16_t* name, double x,
                                          double y, double w, double h) {
    return Control(className, name, [&](LLayoutDescriptor& l) {
      l.positionX = LLayoutDescriptor::PositionRule{0, 1, WideString(), 0, x};
      l.positionY = LLayoutDescriptor::PositionRule{0, 1, WideString(), 0, y};
      l.sizeX = LLayoutDescriptor::SizeRule{2, WideString(), 0, w};
      l.sizeY = LLayoutDescriptor::SizeRule{2, WideString(), 0, h};
    });
  }
  // Appends in list order (no sorting), as a skin file lists them.
  static void AddChild(const RCPtr<LControlDescriptor>& parent,
                       const RCPtr<LControlDescriptor>& child) {
    const RCPtr<SubControlList>& subs = parent->GetSkinDescriptor()->GetSubControls();
    subs->Add(child);
  }
  // Appends a look entry to the descriptor's skin (its look list is made on first use).
  static void AddLook(const RCPtr<LControlDescriptor>& d, const RCPtr<LLookDescriptor>& look) {
    const RCPtr<LSkinDescriptor>& skin = d->GetSkinDescriptor();
    if (skin->GetLookList().IsNull()) skin->SetLookList(LookList::Create(0, 4));
    skin->GetLookList()->Add(look);
  }
  static void SetParam(const RCPtr<LControlDescriptor>& d, const char16_t* name,
                       const char16_t* value) {
    RCPtr<LCreateParamTable> table = d->GetCreateParams();
    if (table.IsNull()) {
      table = RCPtr<LCreateParamTable>(new LCreateParamTable());
      d->SetCreateParams(table);
    }
    table->SetParam(WideString(name), WideString(value), 3);
  }
  static void SetString(const RCPtr<LControlDescriptor>& d, const char16_t* id,
                        const char16_t* text) {
    RCPtr<LStringTable> table = d->GetStringTable();
    if (table.IsNull()) {
      table = RCPtr<LStringTable>(new LStringTable(LStringTable::EntryMap()));
      d->SetStringTable(table);
    }
    LStringTable::Entry entry;
    entry.texts[kLanguageEnglish] = WideString(text);
    table->SetEntry(id, entry);
  }
  static void SetFont(const RCPtr<LControlDescriptor>& d, const char16_t* family, float size,
                      bool relative, bool fromParent) {
    RCPtr<LFontDescriptor> font = LFontDescriptor::Create();
    font->family = WideString(family);
    font->size = size;
    font->sizeIsRelative = relative;
    d->SetFontDescriptor(font);
    d->SetFontInheritsFromParent(fromParent);
  }
};

inline constexpr char16_t kTestControlClass[] = u"Test.Control";

// Registers the base control under kTestControlClass.
inline void RegisterBaseControl(TestApp& app) {
  app.factory.Register(WideString(kTestControlClass), &CreateControlOf<LControl>);
}

inline std::string Narrow(const WideString& text) {
  return text.ToOther().GetString();
}

}  // namespace ZQ::test
