// AppFixture.h: a test application over LFrameworkApp (settable clock, key state, cursor,
// screen, system font, settings; records message boxes), a skin manager of N skins, and a
// recording OS-window fake for root windows.
#pragma once

#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/zq/ControlHarness.h"
#include "zq/app/FrameworkApp.h"
#include "zq/app/RootWindow.h"
#include "zq/app/WindowOSServices.h"
#include "zq/control/Control.h"

namespace ZQ::test {


// Stands in for the settings store, skin manager, application and OS window that a root window
// talks to, so tests can run with no real window or message loop. Inputs are public fields that a
// test sets before a call, and calls with effects are mostly counted or appended to public lists
// that it reads afterwards. The application takes the skin manager at construction, while the
// settings store is optional and attached through a pointer. State changes only when a test or a
// call changes it: time stands still until the test moves it.
class FakeSettings final : public IIniFileManager {
 public:
  int32_t Initialize(void*) override { return 0; }
  int32_t CloseAll() override { return 0; }
  int32_t OpenFile(const WideString&, const WideString&, const WideString&, int32_t*) override {
    return 0;
  }
  int32_t SaveFile(int32_t) override { return 0; }
  // Only integers count as existing keys, since strings are dropped when set.
  bool KeyExists(int32_t, const WideString& key) override { return ints.count(Key(key)) != 0; }
  int32_t CloseFile(int32_t, bool) override { return 0; }
  // The file number is ignored, so all files share one set of keys. A key never set yields the
  // caller's default and is not stored by being read.
  int32_t GetInt(int32_t, const WideString& key, int32_t def, int32_t* value) override {
    const auto found = ints.find(Key(key));
    *value = found == ints.end() ? def : found->second;
    return 0;
  }
  int32_t SetInt(int32_t, const WideString& key, int32_t value) override {
    ints[Key(key)] = value;
    return 0;
  }
  // Answers with the default even after SetString, which discards its value.
  int32_t GetString(int32_t, const WideString&, WideString def, WideString* value) override {
    *value = def;
    return 0;
  }
  int32_t SetString(int32_t, const WideString&, WideString) override { return 0; }
  int32_t GetChildCount(int32_t, const WideString&, int32_t* count) override {
    *count = 0;
    return 0;
  }
  // Leaves the output untouched; GetChildCount reports 0, so a caller that loops over the count
  // never gets here.
  int32_t GetChildName(int32_t, const WideString&, uint32_t, WideString*) override { return 0; }
  int32_t GetArraySize(int32_t, const WideString&, int32_t* count) override {
    *count = 0;
    return 0;
  }
  int32_t SetArraySize(int32_t, const WideString&, int32_t) override { return 0; }
  int32_t GetArrayString(int32_t, const WideString&, uint32_t, WideString*) override { return 0; }
  int32_t SetArrayString(int32_t, const WideString&, int32_t, WideString) override { return 0; }
  int32_t RemoveArrayItem(int32_t, const WideString&, int32_t) override { return 0; }

  static std::string Key(const WideString& key) { return Narrow(key); }
  std::map<std::string, int32_t> ints;
};

class FakeSkins final : public IAppSkinManager {
 public:
  int32_t GetAppSkinCount() const override { return count; }
  // While currentFrom is set it wins over current, so SetCurrentSkinIndex is still recorded but
  // does not change the answer.
  int32_t GetCurrentSkinIndex() const override { return currentFrom ? currentFrom() : current; }
  // Takes an index without a range check and logs repeats too, so selected shows every request in
  // order.
  void SetCurrentSkinIndex(int32_t index) override {
    current = index;
    selected.push_back(index);
  }
  // The style is left as the caller had it, so the caller must initialise it.
  void GetDefaultFont(WideString& family, float& size, int32_t& style) const override {
    family = WideString(u"Skin Sans");
    size = 11.0f;
    (void)style;
  }
  RCPtr<LStringTable> GetSkinStrings() const override { return {}; }
  ZQRESULT ApplyRootDescriptor(const ControlRCPtr& root) override {
    applied.push_back(root.Get());
    return 0;
  }
  // Returns an empty reference whatever the name, so callers take their path for a root that could
  // not be created.
  ControlRCPtr CreateRootControlByName(const WideString&, const RCPtr<LControlRootWindow>&) override {
    return {};
  }
  int32_t count = 2;
  int32_t current = 0;
  // When set, the index in use is read from it (a skin manager that follows the factory).
  std::function<int32_t()> currentFrom;
  std::vector<int32_t> selected;
  // Plain pointers that keep no control alive: compare them with a control the test still holds,
  // and do not dereference them.
  std::vector<const LControl*> applied;
};

class TestFrameworkApp final : public LFrameworkApp {
 public:
  explicit TestFrameworkApp(FakeSkins* skins)
      : LFrameworkApp(std::make_unique<LControlFactory>(), skins, {}, WideString(u"")) {}

  // Derived from the same field as GetMilliseconds, so the two clocks agree: 1000 ms gives 1.0 s.
  double GetElapsedSeconds() const override { return double(ms) / 1000.0; }
  int64_t GetMilliseconds() const override { return ms; }
  bool QueryKeyState(uint32_t key) const override {
    const auto found = keys.find(key);
    return found != keys.end() && found->second;
  }
  RectL GetVirtualScreenRect() const override { return screen; }
  PointT<int32_t> GetSystemCursorPosition() const override { return cursor; }
  ZQRESULT GetSystemFont(WideString& family, float& size, int32_t& style) const override {
    family = WideString(u"DejaVu Sans");
    size = 9.0f;
    style = 0;
    return 0;
  }
  // Records the box as text, caption and flags joined by bars, for example "Full|Disk|16", and
  // returns 1 at once without waiting for an answer.
  int32_t ShowMessageBox(const WideString& text, const WideString& caption,
                         uint32_t flags) override {
    boxes.push_back(Narrow(text) + "|" + Narrow(caption) + "|" + std::to_string(flags));
    return 1;
  }
  // Returns at once instead of pumping messages. The run is counted before the throw, so loops
  // also includes a run that failed.
  void RunMessageLoop() override {
    ++loops;
    if (throwInLoop) throw std::runtime_error("loop failed");
  }
  IIniFileManager* GetSettingsStore() const override { return settings; }
  // The file number is 1 only while a store is attached, so it and GetSettingsStore change
  // together.
  int32_t GetSettingsFile() const override { return settings != nullptr ? 1 : 0; }
  bool IsEditorDialog(const ControlRCPtr& root) const override {
    for (const LControl* editor : editors) {
      if (editor == root.Get()) return true;
    }
    return false;
  }

  int64_t ms = 1000;
  std::map<uint32_t, bool> keys;
  RectL screen{0, 0, 1920, 1080};
  PointT<int32_t> cursor{0, 0};
  // Not owned: the test keeps the store alive for as long as the application may read it.
  FakeSettings* settings = nullptr;
  std::vector<std::string> boxes;
  int loops = 0;
  bool throwInLoop = false;
  std::vector<const LControl*> editors;
};

// The OS window as the root window sees it: a client area at a screen origin, DPI, activity
// and focus, with every invalidation and end request recorded.
class FakeOSWindow final : public IWindowOSServices {
 public:
  ZQRESULT SetTitle(const WideString&) override { return 0; }
  ZQRESULT Invalidate() override {
    ++wholeInvalidations;
    return 0;
  }
  ZQRESULT InvalidateRect(const RectL& rect) override {
    invalidated.push_back(rect);
    return 0;
  }
  // Client coordinates start at 0,0, so only the size is taken: the default client gives 0, 0,
  // 640, 480.
  ZQRESULT GetClientRect(RectL& out) override {
    out = RectL{0, 0, client.width, client.height};
    return 0;
  }
  // Subtracts the client origin: with the default 100,50, screen point 150,80 becomes 50,30, and
  // ClientToScreen adds it back.
  PointT<int32_t> ScreenToClient(PointT<int32_t> p) override {
    return {p.x - client.x, p.y - client.y};
  }
  PointT<int32_t> ClientToScreen(PointT<int32_t> p) override {
    return {p.x + client.x, p.y + client.y};
  }
  ZQRESULT SetClientRect(const RectL& rect) override {
    client = rect;
    return 0;
  }
  int32_t ShowWindow(bool) override { return 0; }
  ZQRESULT UpdateNow() override {
    ++updates;
    return 0;
  }
  ZQRESULT BringToTop() override { return 0; }
  ZQRESULT SetTopMost(bool) override { return 0; }
  // Only records the result; IsModal stays false and no loop is ended.
  ZQRESULT EndModal(int32_t result) override {
    ends.push_back(result);
    return 0;
  }
  int32_t RunModalLoop() override { return 0; }
  bool IsModal() const override { return false; }
  bool IsActive() const override { return active; }
  bool HasFocus() const override { return focused; }
  // Counts the request without changing focused, which the test sets itself.
  ZQRESULT SetFocus() override {
    ++focusRequests;
    return 0;
  }
  CursorHandle SetCursor(CursorHandle cursor) override { return cursor; }
  PointT<int32_t> GetCursorPosition() override { return {0, 0}; }
  uint32_t GetMouseButtons() override { return buttons; }
  uintptr_t GetHandle() const override { return handle; }
  uintptr_t GetParentHandle() const override { return parent; }
  void SetTextInputActive(bool, uint32_t) override {}
  void GetDpi(int32_t& x, int32_t& y) override {
    ++dpiQueries;
    x = dpiX;
    y = dpiY;
  }

  RectL client{100, 50, 640, 480};
  uintptr_t handle = 1;
  uintptr_t parent = 0;
  int32_t dpiX = 96;
  int32_t dpiY = 96;
  bool active = true;
  bool focused = true;
  uint32_t buttons = 0;
  int wholeInvalidations = 0;
  int updates = 0;
  int focusRequests = 0;
  int dpiQueries = 0;
  std::vector<RectL> invalidated;
  std::vector<int32_t> ends;
};

// A root window that records its close requests into a shared list.
class RecordingRootWindow final : public LRootWindow {
 public:
  RecordingRootWindow(IWindowOSServices* os, std::vector<int>* closes, int id)
      : LRootWindow({}, os), m_closes(closes), m_id(id) {}
  // The id is recorded before the base class acts, so the shared list keeps the order of requests
  // even if the base call leads to further closes.
  void RequestClose() override {
    m_closes->push_back(m_id);
    LRootWindow::RequestClose();
  }

 private:
  // Shared between windows and not owned; it must be non-null and outlive each window that writes
  // to it.
  std::vector<int>* m_closes;
  int m_id;
};

}  // namespace ZQ::test
