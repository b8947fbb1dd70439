/*
 * Shows an image with a progress bar in a window that lives on its own thread. Start launches the
 * thread and waits for it to report ready; SetProgress and PostCommand then post tasks to its
 * event loop, and Close quits the loop and joins. The progress state and the timer are touched
 * only on the splash thread, without a lock. Publish copies the position under m_lock for other
 * threads and wakes those waiting. An image must be set before Start, which otherwise does
 * nothing.
 */
#include "zq/app/SplashScreen.h"

#include <algorithm>
#include <chrono>

#include "platform/ui/Canvas.h"
#include "zq/system/DebugConsole.h"

namespace ZQ {

namespace {

constexpr uint32_t kBarBackground = 0xFF202020u;
constexpr uint32_t kBarFill = 0xFF30A040u;

// The splash's failures go to the debug output; the thread and the main thread take turns.
void DebugOutput(const std::string& text) {
  static std::mutex lock;
  std::lock_guard<std::mutex> guard(lock);
  *DebugConsole::Get().narrowOutput << text << std::flush;
}

}  // namespace

// ---------------------------------------------------------------- progress

void SplashProgress::Set(int32_t position) {
  m_position = std::clamp(position, 0, 100);
  // Ends any animation in progress: a Tick that still arrives finds no steps left and changes
  // nothing.
  m_remaining = 0;
}

bool SplashProgress::Animate(int32_t start, int32_t end, int32_t seconds) {
  if (seconds < 1) {
    // No time to step through: the end at once (a step of (end - start) / 0 is no answer).
    Set(end);
    return false;
  }
  Set(start);
  // Four steps are made for each second, by a whole number that drops the remainder: 10 to 50 in 2
  // seconds is 8 steps of 5, while 0 to 100 in 3 seconds is 12 steps of 8 and ends at 96.
  m_step = (end - start) / (4 * seconds);
  m_remaining = 4 * seconds;
  return true;
}

// Returns whether another tick is needed. The last step still moves the bar but answers false, so
// 8 steps give true seven times and then false.
bool SplashProgress::Tick() {
  if (m_remaining <= 0) return false;
  m_position = std::clamp(m_position + m_step, 0, 100);
  if (m_remaining >= 2) {
    --m_remaining;
    return true;
  }
  m_remaining = 0;
  return false;
}

ui::Rect SplashRect(const ui::Rect& workArea, int width, int height) {
  // Centres the image: a work area from 0 to 1920 and a width of 400 give 760. A larger image
  // overhangs both sides.
  const int left = (workArea.x + workArea.x + workArea.width - width) >> 1;
  const int top = (workArea.y + workArea.y + workArea.height - height) >> 1;
  return ui::Rect{left, top, width, height};
}

ui::Rect SplashBarRect(const ui::Rect& splash) {
  // A splash 500 wide has margins of 20 and a bar of 460. The bar is 16 high and ends 4 pixels
  // above the lower edge.
  const int margin = splash.width / 25;
  return ui::Rect{splash.x + margin, splash.y + splash.height - 20, splash.width - 2 * margin, 16};
}

// ---------------------------------------------------------------- window

class SplashScreen::Painter final : public ui::WindowHandler {
 public:
  Painter(SplashScreen& owner, const ui::PixelBuffer& image) : m_owner(owner), m_image(image) {}
  void OnPaint(ui::Window&, ui::Canvas& canvas, const std::vector<ui::Rect>&) override {
    canvas.Clear(0);
    canvas.DrawImage(m_image, 0, 0);
    // The bar in the window's coordinates.
    ui::Rect bar = m_owner.m_barRect;
    bar.x -= m_owner.m_windowRect.x;
    bar.y -= m_owner.m_windowRect.y;
    canvas.FillRect(ui::RectF(bar.x, bar.y, bar.width, bar.height), kBarBackground);
    // The fill lies inside a one-pixel border of background: a bar of 460 at position 50 is filled
    // for 458 * 50 / 100 = 229 pixels.
    const double filled = double(bar.width - 2) * m_owner.m_progress.GetPosition() / 100.0;
    canvas.FillRect(ui::RectF(bar.x + 1, bar.y + 1, filled, bar.height - 2), kBarFill);
  }

 private:
  SplashScreen& m_owner;
  ui::Image m_image;
};

SplashScreen::SplashScreen(WindowSystemFactory factory) : m_factory(std::move(factory)) {}

SplashScreen::~SplashScreen() {
  Close();
}

void SplashScreen::SetImage(const ui::PixelBuffer& image) {
  // The first image that is not empty stays for good, so the splash thread can read it without the
  // lock.
  if (m_hasImage || image.Empty()) return;
  m_image = image;
  m_hasImage = true;
}

void SplashScreen::Start(uint32_t timeoutMs) {
  if (m_thread.joinable() || !m_hasImage || !m_factory) return;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    // Resets what an earlier run left behind, so Start works again after Close.
    m_ready = false;
    m_hasWindow = false;
    m_stop = false;
  }
  m_thread = std::thread([this] {
    try {
      ThreadMain();
    } catch (...) {
      // A window system or window that fails by throwing is a failed start like one that
      // answers none; the exception must not leave the thread (that ends the process).
      m_window = nullptr;
      m_timer = 0;
      {
        std::lock_guard<std::mutex> lock(m_lock);
        if (!m_ready) {
          m_lastError = "Unable to create SplashWnd\n";
          DebugOutput(m_lastError);
          m_ready = true;
        }
      }
      m_changed.notify_all();
    }
  });
  std::unique_lock<std::mutex> lock(m_lock);
  // The predicate also catches a report made before the wait began. After a timeout the thread
  // stays joinable until Close.
  if (!m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                          [this] { return m_ready; })) {
    // The application goes on without a splash: a window that comes up late is not shown.
    m_stop = true;
    m_lastError = "Error starting SplashThread\n";
    DebugOutput(m_lastError);
  }
}

void SplashScreen::Post(std::function<void()> task) {
  std::lock_guard<std::mutex> lock(m_lock);
  // Without a running loop the task is silently dropped. The lock is held across the call so the
  // loop cannot be destroyed between the test and the post.
  if (m_loop != nullptr) m_loop->Post(std::move(task));
}

void SplashScreen::SetProgress(int32_t start, int32_t end, int32_t seconds) {
  Post([this, start, end, seconds] {
    // Stops the previous animation's timer first, so no two timers ever step the bar at once.
    if (m_timer != 0) {
      m_loop->StopTimer(m_timer);
      m_timer = 0;
    }
    if (m_progress.Animate(start, end, seconds)) {
      m_timer = m_loop->StartTimer(SplashProgress::kStepMs, [this] {
        if (!m_progress.Tick() && m_timer != 0) {
          m_loop->StopTimer(m_timer);
          m_timer = 0;
        }
        Publish();
      });
    }
    Publish();
  });
}

void SplashScreen::PostCommand(int32_t position) {
  Post([this, position] {
    if (m_timer != 0) {
      m_loop->StopTimer(m_timer);
      m_timer = 0;
    }
    m_progress.Set(position);
    Publish();
  });
}

void SplashScreen::Close() {
  // Makes repeated calls harmless. Close must come from another thread, as a thread cannot join
  // itself.
  if (!m_thread.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    // A thread still making its window sees the flag instead of the quit it could miss.
    m_stop = true;
    if (m_loop != nullptr) m_loop->Quit(0);
  }
  // The thread touches this object until it ends: wait for it before anything is freed.
  m_thread.join();
}

void SplashScreen::Publish() {
  {
    std::lock_guard<std::mutex> lock(m_lock);
    // Both values change under one lock, so a reader never pairs a new position with an old
    // animation state.
    m_shownPosition = m_progress.GetPosition();
    m_shownAnimating = m_progress.IsAnimating();
  }
  m_changed.notify_all();
  if (m_window != nullptr) m_window->Invalidate();
}

void SplashScreen::ThreadMain() {
  const auto giveUp = [this](const char* text) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_lastError = text;
    DebugOutput(m_lastError);
    // Failure also counts as ready, so Start returns at once instead of waiting out its timeout.
    m_ready = true;
    m_changed.notify_all();
  };
  std::unique_ptr<ui::WindowSystem> system = m_factory();
  if (system == nullptr) {
    giveUp("Unable to create SplashWnd\n");
    return;
  }
  ui::EventLoop loop(system->GetClock(), *system);
  // However the thread leaves (an exception too), the main thread stops reaching the loop
  // before the loop goes.
  struct Unpublish {
    // Declared after the loop and therefore destroyed before it, which is what makes this order
    // hold.
    SplashScreen& owner;
    ~Unpublish() {
      std::lock_guard<std::mutex> lock(owner.m_lock);
      owner.m_loop = nullptr;
      owner.m_hasWindow = false;
    }
  } unpublish{*this};
  const ui::Rect rect = SplashRect(system->WorkArea(), m_image.Width(), m_image.Height());
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_windowRect = rect;
    m_barRect = SplashBarRect(rect);
  }
  // Declared before the window that refers to it, so it outlives that window on every way out.
  Painter painter(*this, m_image);
  ui::WindowOptions options;
  options.title = "";
  options.bounds = rect;
  options.popup = true;
  options.transparent = true;
  std::unique_ptr<ui::Window> window = system->CreateWindow(options, painter);
  if (window == nullptr) {
    giveUp("Unable to create SplashWnd\n");
    return;
  }
  bool stop = false;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    // Testing the flag and publishing the loop happen under one lock: a Close that came earlier is
    // seen here, and a later one finds the loop and quits it.
    stop = m_stop;
    if (!stop) {
      m_window = window.get();
      window->Show(true);
      m_loop = &loop;
      m_hasWindow = true;
    }
    m_ready = true;
  }
  m_changed.notify_all();
  if (stop) return;
  loop.Run();
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_loop = nullptr;
    m_hasWindow = false;
  }
  m_timer = 0;
  m_window = nullptr;
  window.reset();
}

bool SplashScreen::HasWindow() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_hasWindow;
}

int32_t SplashScreen::GetPosition() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_shownPosition;
}

bool SplashScreen::WaitForPosition(int32_t position, uint32_t timeoutMs) const {
  std::unique_lock<std::mutex> lock(m_lock);
  return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
    // Needs the exact position at rest: passing 50 on the way to 100 does not count. Returns false
    // on timeout.
    return m_shownPosition == position && !m_shownAnimating;
  });
}

ui::Rect SplashScreen::GetWindowRect() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_windowRect;
}

ui::Rect SplashScreen::GetBarRect() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_barRect;
}

std::string SplashScreen::GetLastError() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_lastError;
}

}  // namespace ZQ
