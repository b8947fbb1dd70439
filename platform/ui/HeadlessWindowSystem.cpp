/*
 * Simulates a window system in memory: windows draw into their own surfaces, and the caller
 * injects the input. The Inject calls and SetBounds queue closures stamped with the manual clock's
 * time; DispatchPending runs them, and they find a target window and call its WindowHandler.
 * Painting bypasses that queue: invalidation gathers rectangles until PaintPending or UpdateNow
 * passes them to OnPaint. Focus, capture and hover are kept as window ids, 0 meaning none, and
 * looked up through Find, because handlers may destroy windows. m_queueLock guards only the queue
 * and the wake flag.
 */
#include "platform/ui/HeadlessWindowSystem.h"

#include <algorithm>
#include <cassert>
#include <utility>

namespace ui {

// Holds one window's own state; stacking, focus and capture belong to the system, so those calls
// forward to it. The system, handler, owner and cursor are plain references or pointers that this
// class does not own.
class HeadlessWindow final : public Window {
 public:
  HeadlessWindow(HeadlessWindowSystem& system, uint64_t id, const WindowOptions& options,
                 WindowHandler& handler)
      : m_system(system),
        m_id(id),
        m_owner(options.owner),
        m_title(options.title),
        m_bounds(options.bounds),
        m_handler(handler),
        m_surface(std::make_unique<Surface>(std::max(options.bounds.width, 1),
                                            std::max(options.bounds.height, 1))) {
    // The new window enters the stack on top but still hidden, so WindowAt passes over it until
    // Show.
    m_system.Register(this);
  }

  ~HeadlessWindow() override { m_system.Unregister(this); }

  uint64_t Id() const override { return m_id; }
  Window* Owner() const override { return m_owner; }
  void SetTitle(std::string_view utf8) override { m_title = utf8; }
  std::string Title() const override { return m_title; }
  void SetIcon(const PixelBuffer& icon) override { m_icon = icon; }
  void SetCursor(const Cursor* cursor) override { m_cursor = cursor; }
  Rect Bounds() const override { return m_bounds; }

  // The new bounds hold as soon as this returns, while OnConfigure comes later from the queue,
  // even when nothing changed. A width or height of zero or less still gets a surface one pixel
  // wide or high.
  void SetBounds(const Rect& bounds) override {
    const bool resized = bounds.width != m_bounds.width || bounds.height != m_bounds.height;
    m_bounds = bounds;
    if (resized) {
      // A new surface starts transparent; all of it must be painted.
      m_surface = std::make_unique<Surface>(std::max(bounds.width, 1), std::max(bounds.height, 1));
      // Rectangles gathered for the old size could lie outside the new one, so they go before the
      // whole window is marked.
      m_invalid.clear();
      Invalidate();
    }
    const uint64_t id = m_id;
    HeadlessWindowSystem& system = m_system;
    // The closure keeps the id, not the window, which may be gone by the time it runs. It also
    // keeps its own bounds: two quick calls give two OnConfigure calls, each with the bounds of
    // its call.
    m_system.Enqueue([&system, id, bounds](uint64_t) {
      if (HeadlessWindow* window = system.Find(id)) window->m_handler.OnConfigure(*window, bounds);
      return true;
    });
  }

  // Returns the previous visibility. m_visible changes before Hidden runs, so that the hover
  // update after a lost capture no longer finds this window. Showing raises the window but does
  // not focus it.
  bool Show(bool visible) override {
    const bool was = m_visible;
    m_visible = visible;
    if (visible && !was) {
      m_system.Raise(this);
      Invalidate();
    } else if (!visible && was) {
      m_system.Hidden(this);
    }
    return was;
  }
  bool IsVisible() const override { return m_visible; }
  void Raise() override { m_system.Raise(this); }
  void SetEnabled(bool enabled) override { m_enabled = enabled; }
  bool IsEnabled() const override { return m_enabled; }

  void Invalidate() override { InvalidateRect({0, 0, m_bounds.width, m_bounds.height}); }

  void InvalidateRect(const Rect& client) override {
    // In a 100 x 50 window, {90, 40, 20, 20} is cut to {90, 40, 10, 10}; a rectangle wholly
    // outside becomes empty and AddDirtyRect drops it.
    AddDirtyRect(m_invalid, client.Intersect({0, 0, m_bounds.width, m_bounds.height}));
  }

  std::vector<Rect> InvalidRects() const override { return m_invalid; }
  void UpdateNow() override { m_system.Paint(this); }

  void SetFocus() override { m_system.SetFocus(this); }
  bool HasFocus() const override { return m_system.m_focus == m_id; }
  void SetCapture() override { m_system.SetCapture(this); }
  void ReleaseCapture() override { m_system.ReleaseCapture(this); }
  bool HasCapture() const override { return m_system.m_capture == m_id; }

  void Present(const Surface& source, const std::vector<Rect>& rects) override {
    Canvas canvas(*m_surface);
    // The source and the surface may differ in size, so only their common area is copied.
    const Rect bounds{0, 0, std::min(source.Width(), m_surface->Width()),
                      std::min(source.Height(), m_surface->Height())};
    for (const Rect& rect : rects) {
      const Rect cut = rect.Intersect(bounds);
      if (cut.Empty()) continue;
      canvas.Save();
      canvas.ClipRect(cut);
      // Clearing within the clip keeps old pixels from staying under translucent source pixels.
      canvas.Clear();
      canvas.DrawSurface(source, cut, cut.x, cut.y);
      canvas.Restore();
      // Counts the area after cutting, and overlaps count twice: {0, 0, 10, 10} and {5, 0, 10, 10}
      // add 200. The casts come before the product so that it cannot overflow int.
      m_presentedPixels += uint64_t(cut.width) * uint64_t(cut.height);
    }
  }

  PixelBuffer Screenshot() const override {
    PixelBuffer shot = m_surface->ToPixels();
    // The sizes differ when a side of the bounds is below 1, as the surface is at least 1 x 1.
    // Bounds of 0 x 20 have a 1 x 20 surface, and the result is then a 0 x 20 buffer.
    if (shot.Width() == m_bounds.width && shot.Height() == m_bounds.height) return shot;
    return PixelBuffer(std::max(m_bounds.width, 0), std::max(m_bounds.height, 0));
  }

 private:
  friend class HeadlessWindowSystem;

  HeadlessWindowSystem& m_system;
  const uint64_t m_id;
  Window* const m_owner;
  std::string m_title;
  Rect m_bounds;
  WindowHandler& m_handler;
  std::unique_ptr<Surface> m_surface;
  std::vector<Rect> m_invalid;  // client coordinates, none inside another
  bool m_visible = false;
  bool m_enabled = true;
  uint64_t m_presentedPixels = 0;  // copied by Present since the window was made
  PixelBuffer m_icon;
  const Cursor* m_cursor = nullptr;
};

namespace {

// Headless cursors are only names for the shapes.
class HeadlessCursor final : public Cursor {};

}  // namespace

HeadlessWindowSystem::HeadlessWindowSystem(ManualClock& clock, HeadlessOptions options)
    : m_clock(clock), m_options(options) {}

HeadlessWindowSystem::~HeadlessWindowSystem() {
  // Windows refer to their system; they must be destroyed first.
  assert(m_stack.empty());
}

std::unique_ptr<Window> HeadlessWindowSystem::CreateWindow(const WindowOptions& options,
                                                           WindowHandler& handler) {
  // Ids count up and are not handed out again, so an id left in a queued closure cannot match a
  // later window.
  return std::make_unique<HeadlessWindow>(*this, m_nextId++, options, handler);
}

uint64_t HeadlessWindowSystem::PresentedPixels(const Window& window) const {
  const HeadlessWindow* found = Find(window.Id());
  return found ? found->m_presentedPixels : 0;
}

std::unique_ptr<Cursor> HeadlessWindowSystem::CreateCursor(StandardCursor) {
  return std::make_unique<HeadlessCursor>();
}

// An empty image gives null; the point is not used.
std::unique_ptr<Cursor> HeadlessWindowSystem::CreateCursor(const PixelBuffer& image, Point) {
  if (image.Empty()) return nullptr;
  return std::make_unique<HeadlessCursor>();
}

// Bottom to top, the order of the stack.
std::vector<Window*> HeadlessWindowSystem::Windows() const {
  return {m_stack.begin(), m_stack.end()};
}

void HeadlessWindowSystem::Register(HeadlessWindow* window) {
  m_stack.push_back(window);
}

// The ids are cleared directly because SetFocus and ReleaseCapture would call handlers. Events
// still queued for the window stay there and find nothing when they run.
void HeadlessWindowSystem::Unregister(HeadlessWindow* window) {
  std::erase(m_stack, window);
  // A destroyed window is told nothing more.
  if (m_focus == window->m_id) m_focus = 0;
  if (m_capture == window->m_id) m_capture = 0;
  if (m_hover == window->m_id) m_hover = 0;
}

// Gives null for a destroyed window, which is how callers notice that a handler has removed one.
HeadlessWindow* HeadlessWindowSystem::Find(uint64_t id) const {
  for (HeadlessWindow* window : m_stack)
    if (window->m_id == id) return window;
  return nullptr;
}

// With the stack A, B, C and B owned by A, raising A gives B, C, A, and raising B after it gives
// C, A, B. The recursion ends because an owner is fixed when the window is made, so ownership
// cannot form a loop.
void HeadlessWindowSystem::Raise(HeadlessWindow* window) {
  std::erase(m_stack, window);
  m_stack.push_back(window);
  // Owned windows stay above their owner.
  std::vector<HeadlessWindow*> owned;
  // Collected first, as the recursive calls reorder m_stack and would upset a loop over it. Owned
  // windows keep their order among themselves.
  for (HeadlessWindow* other : m_stack)
    if (other->m_owner == window) owned.push_back(other);
  for (HeadlessWindow* other : owned) Raise(other);
}

void HeadlessWindowSystem::Hidden(HeadlessWindow* window) {
  if (m_capture == window->m_id) ReleaseCapture(window);
  if (m_focus == window->m_id) SetFocus(nullptr);
  // Dropped without OnLeave, in line with UpdateHover, which tells only visible windows.
  if (m_hover == window->m_id) m_hover = 0;
}

// Null takes the focus from every window. Focusing the window that already has it calls no
// handler.
void HeadlessWindowSystem::SetFocus(HeadlessWindow* window) {
  const uint64_t id = window ? window->m_id : 0;
  if (id == m_focus) return;
  // m_focus changes before any handler runs, so HasFocus already gives the new answer inside
  // OnFocus and a nested SetFocus starts from the right state.
  const uint64_t previous = std::exchange(m_focus, id);
  if (HeadlessWindow* old = Find(previous)) old->m_handler.OnFocus(*old, false);
  // The handler of the old window may have moved the focus on.
  if (m_focus == id && window) window->m_handler.OnFocus(*window, true);
}

// Only the previous holder is told; the window must not be null.
void HeadlessWindowSystem::SetCapture(HeadlessWindow* window) {
  if (m_capture == window->m_id) return;
  const uint64_t previous = std::exchange(m_capture, window->m_id);
  if (HeadlessWindow* old = Find(previous)) old->m_handler.OnCaptureLost(*old);
}

void HeadlessWindowSystem::ReleaseCapture(HeadlessWindow* window) {
  if (m_capture != window->m_id) return;
  // Must be cleared before UpdateHover, which does nothing while a capture is set.
  m_capture = 0;
  window->m_handler.OnCaptureLost(*window);
  // The pointer may have left the window while it held the capture.
  if (Find(window->m_id)) UpdateHover(WindowAt(m_pointer));
}

// Accepts null, so results of Find and WindowAt can be passed straight in.
bool HeadlessWindowSystem::CanReceive(const HeadlessWindow* window) const {
  return window && window->m_visible && window->m_enabled;
}

// Searches from the top of the stack down. A disabled window is still found, so it blocks input to
// the windows beneath it instead of letting it through.
HeadlessWindow* HeadlessWindowSystem::WindowAt(Point screen) const {
  for (auto it = m_stack.rbegin(); it != m_stack.rend(); ++it)
    if ((*it)->m_visible && (*it)->m_bounds.Contains(screen)) return *it;
  return nullptr;
}

// A captured window gets pointer input wherever the pointer is, even outside its bounds.
HeadlessWindow* HeadlessWindowSystem::PointerTarget() const {
  if (HeadlessWindow* captured = Find(m_capture)) return captured;
  return WindowAt(m_pointer);
}

// Only the window left behind is told; there is no matching call for the one entered. During a
// capture the hover stays as it was.
void HeadlessWindowSystem::UpdateHover(HeadlessWindow* under) {
  const uint64_t id = under ? under->m_id : 0;
  if (id == m_hover || m_capture != 0) return;
  const uint64_t previous = std::exchange(m_hover, id);
  if (HeadlessWindow* old = Find(previous); old && old->m_visible) old->m_handler.OnLeave(*old);
}

void HeadlessWindowSystem::Enqueue(std::function<bool(uint64_t)> deliver) {
  {
    std::lock_guard<std::mutex> guard(m_queueLock);
    // The time is taken at injection, not at delivery, so click intervals do not depend on when
    // the queue is dispatched.
    m_queue.push_back({m_clock.NowMs(), std::move(deliver)});
  }
  m_wakeup.notify_all();
}

void HeadlessWindowSystem::InjectMotion(Point screen) {
  Enqueue([this, screen](uint64_t time) { return DeliverMotion(screen, time); });
}

void HeadlessWindowSystem::InjectButton(MouseButton button, bool pressed) {
  Enqueue([this, button, pressed](uint64_t time) { return DeliverButton(button, pressed, time); });
}

// Each notch is its own event: -3 queues three events of -kWheelNotch, and 0 queues none.
void HeadlessWindowSystem::InjectWheel(int notches, WheelAxis axis) {
  const int step = notches < 0 ? -kWheelNotch : kWheelNotch;
  for (int i = 0; i < std::abs(notches); ++i) InjectWheelDelta(step, axis);
}

void HeadlessWindowSystem::InjectWheelDelta(int delta, WheelAxis axis) {
  Enqueue([this, delta, axis](uint64_t) { return DeliverWheel(delta, axis); });
}

void HeadlessWindowSystem::InjectKey(uint16_t virtualKey, bool down) {
  Enqueue([this, virtualKey, down](uint64_t time) { return DeliverKey(virtualKey, down, time); });
}

void HeadlessWindowSystem::InjectText(std::u16string_view text) {
  // One event per code point, as a keyboard types them; an unpaired half stays a unit.
  for (size_t i = 0; i < text.size();) {
    char32_t c = text[i++];
    // Joins a surrogate pair and steps past its second half: 0xD83D, 0xDE00 gives 0x10000 + 0xF400
    // + 0x200 = 0x1F600.
    if (c >= 0xD800 && c < 0xDC00 && i < text.size() && text[i] >= 0xDC00 && text[i] < 0xE000)
      c = 0x10000 + ((c - 0xD800) << 10) + (char32_t(text[i++]) - 0xDC00);
    Enqueue([this, c](uint64_t) { return DeliverText(c); });
  }
}

void HeadlessWindowSystem::InjectDeactivate() {
  Enqueue([this](uint64_t) {
    // The keyboard is reset before the focus handler runs. Held buttons and the capture are left
    // alone.
    m_keyboard.Reset();
    SetFocus(nullptr);
    return true;
  });
}

// Only asks the handler, and the window lives on until its holder destroys it. A disabled window
// is not asked, a hidden one is.
void HeadlessWindowSystem::InjectClose(const Window& target) {
  const uint64_t id = target.Id();
  Enqueue([this, id](uint64_t) {
    if (HeadlessWindow* window = Find(id); window && window->m_enabled)
      window->m_handler.OnClose(*window);
    return true;
  });
}

// A motion to the same point still reaches the window but returns false, so it does not count as
// activity for the idle state.
bool HeadlessWindowSystem::DeliverMotion(Point screen, uint64_t timeMs) {
  const bool moved = !(screen == m_pointer);
  m_pointer = screen;
  HeadlessWindow* target = PointerTarget();
  UpdateHover(WindowAt(screen));
  if (!CanReceive(target)) return moved;
  MotionEvent event;
  event.position = target->ScreenToClient(screen);
  event.modifiers = m_keyboard.Modifiers();
  event.buttons = m_buttons;
  event.timeMs = timeMs;
  target->m_handler.OnMotion(*target, event);
  return moved;
}

bool HeadlessWindowSystem::DeliverButton(MouseButton button, bool pressed, uint64_t timeMs) {
  // The mask is updated even when no window can receive the event, so later events carry the right
  // buttons. A press includes its own button, a release does not.
  if (pressed)
    m_buttons |= ButtonBit(button);
  else
    m_buttons &= ~ButtonBit(button);
  HeadlessWindow* target = PointerTarget();
  if (!CanReceive(target)) {
    // A press that reaches no window must not pair with the next one as a double click.
    if (pressed) m_clicks.Reset();
    return true;
  }
  ButtonEvent event;
  event.button = button;
  event.action = ButtonAction::Release;
  if (pressed) {
    event.action = m_clicks.Press(button, m_pointer, timeMs, m_options.doubleClickIntervalMs,
                                  m_options.doubleClickArea);
    if (m_focus != target->m_id) {
      // Saved before SetFocus, after which the pointer may no longer be valid.
      const uint64_t id = target->m_id;
      SetFocus(target);
      target = Find(id);  // a focus handler may have destroyed it
      if (!CanReceive(target)) return true;
    }
  }
  event.position = target->ScreenToClient(m_pointer);
  event.modifiers = m_keyboard.Modifiers();
  event.buttons = m_buttons;
  event.timeMs = timeMs;
  target->m_handler.OnButton(*target, event);
  return true;
}

// Goes to the capturing window or the one under the pointer, not to the focused one.
bool HeadlessWindowSystem::DeliverWheel(int delta, WheelAxis axis) {
  HeadlessWindow* target = PointerTarget();
  if (!CanReceive(target)) return true;
  WheelEvent event;
  event.delta = delta;
  event.axis = axis;
  event.position = target->ScreenToClient(m_pointer);
  event.modifiers = m_keyboard.Modifiers();
  target->m_handler.OnWheel(*target, event);
  return true;
}

bool HeadlessWindowSystem::DeliverKey(uint16_t virtualKey, bool down, uint64_t timeMs) {
  // Runs before the target is looked up, so modifiers stay right even when no window has the
  // focus.
  const KeyEvent event = m_keyboard.Update(virtualKey, down, timeMs);
  HeadlessWindow* target = Find(m_focus);
  if (CanReceive(target)) target->m_handler.OnKey(*target, event);
  return true;
}

// Text comes only from InjectText; injected keys produce none.
bool HeadlessWindowSystem::DeliverText(char32_t character) {
  HeadlessWindow* target = Find(m_focus);
  if (CanReceive(target)) target->m_handler.OnText(*target, {character, m_keyboard.Modifiers()});
  return true;
}

EventSource::Dispatched HeadlessWindowSystem::DispatchPending() {
  // The events waiting now, one at a time: a handler that runs a modal loop leaves the rest
  // to that loop, as a display server's queue would.
  Dispatched result;
  size_t count;
  {
    std::lock_guard<std::mutex> guard(m_queueLock);
    // The count is fixed at the start: with three events waiting and a fourth queued by the first
    // handler, three run and the fourth waits for the next call.
    count = m_queue.size();
    m_woken = false;
  }
  for (size_t i = 0; i < count; ++i) {
    Pending event;
    {
      std::lock_guard<std::mutex> guard(m_queueLock);
      // A nested loop inside a handler may already have taken the rest.
      if (m_queue.empty()) break;
      event = std::move(m_queue.front());
      m_queue.pop_front();
    }
    ++result.events;
    // Runs with the lock released, since a handler may queue events and would otherwise deadlock.
    if (event.deliver(event.timeMs)) result.resetsIdle = true;
  }
  return result;
}

void HeadlessWindowSystem::Paint(HeadlessWindow* window) {
  if (!window->m_visible || window->m_invalid.empty()) return;
  // The list is emptied before OnPaint, so anything invalidated while painting is kept for the
  // next pass.
  const std::vector<Rect> dirty = std::exchange(window->m_invalid, {});
  Canvas canvas(*window->m_surface);
  canvas.ClipRects(dirty);
  window->m_handler.OnPaint(*window, canvas, dirty);
}

bool HeadlessWindowSystem::PaintPending() {
  // Ids, because one window's OnPaint may destroy another. Paint checks again whether each is
  // still visible and dirty.
  std::vector<uint64_t> ids;
  for (HeadlessWindow* window : m_stack)
    if (window->m_visible && !window->m_invalid.empty()) ids.push_back(window->m_id);
  for (uint64_t id : ids)
    if (HeadlessWindow* window = Find(id)) Paint(window);
  return !ids.empty();
}

bool HeadlessWindowSystem::HasPending() const {
  std::lock_guard<std::mutex> guard(m_queueLock);
  return !m_queue.empty();
}

void HeadlessWindowSystem::Wait(std::optional<uint64_t> deadlineMs) {
  std::unique_lock<std::mutex> lock(m_queueLock);
  // A Wake that came before this call is honoured here, so it is not lost.
  if (!m_queue.empty() || m_woken) {
    m_woken = false;
    return;
  }
  if (deadlineMs) {
    // Virtual time: nothing else can happen before the deadline, so the clock jumps there.
    m_clock.AdvanceTo(*deadlineMs);
    return;
  }
  // Without a deadline this really blocks, until another thread queues an event or calls Wake.
  m_wakeup.wait(lock, [this] { return !m_queue.empty() || m_woken; });
  m_woken = false;
}

// The flag stays set until Wait or DispatchPending clears it; several calls before that count as
// one.
void HeadlessWindowSystem::Wake() {
  {
    std::lock_guard<std::mutex> guard(m_queueLock);
    m_woken = true;
  }
  m_wakeup.notify_all();
}

}  // namespace ui
