// SplashScreen.h: the start-up picture with a progress bar below it, shown in a borderless
// window with per-pixel alpha while the main thread loads skins and builds the user interface.
//
// The window lives on a thread of its own, with its own window-system connection and event
// loop, so the picture and the progress animation stay alive while the main thread is busy.
// The main thread only posts commands to it: a position (which stops any animation), or an
// animation from one position to another over whole seconds in steps every 250 ms.
//
// The window and its bar share one rectangle: the picture centred in the work area, the bar
// 16 pixels high, 20 pixels above the picture's bottom, inset by a 25th of its width.
//
// Life: Start waits (at most 5 s) until the thread has its window or has given up; Close asks
// the thread to end and joins it, so the object may be deleted once Close returns. Without a
// window system (the headless runs) or a picture, nothing is shown and no thread is started.
//
// Threads: Start, SetProgress, PostCommand and Close from one thread (the main thread); the
// splash thread owns the window, the bar and the animation.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/ui/EventLoop.h"
#include "platform/ui/PixelBuffer.h"
#include "platform/ui/Window.h"

namespace ZQ {

// The bar's position and its stepping animation, without a window.
class SplashProgress {
 public:
  static constexpr uint32_t kStepMs = 250;
  // Sets the position (0..100) and stops the animation.
  void Set(int32_t position);
  // Jumps to `start` and steps towards `end` four times a second for `seconds`; under one
  // second the end is set at once. Returns whether an animation runs.
  bool Animate(int32_t start, int32_t end, int32_t seconds);
  // One step of the animation; returns whether it goes on.
  bool Tick();
  int32_t GetPosition() const { return m_position; }
  bool IsAnimating() const { return m_remaining > 0; }

 private:
  int32_t m_position = 0;
  int32_t m_step = 0;
  int32_t m_remaining = 0;
};

class SplashScreen {
 public:
  using WindowSystemFactory = std::function<std::unique_ptr<ui::WindowSystem>()>;
  static constexpr uint32_t kStartTimeoutMs = 5000;

  // `factory` makes the splash thread's own window system (null when there is none).
  explicit SplashScreen(WindowSystemFactory factory);
  ~SplashScreen();
  SplashScreen(const SplashScreen&) = delete;
  SplashScreen& operator=(const SplashScreen&) = delete;

  // The picture (straight alpha); later pictures are ignored.
  void SetImage(const ui::PixelBuffer& image);
  // Starts the thread when there is a picture and no thread yet, and waits at most
  // `timeoutMs` for its window.
  void Start(uint32_t timeoutMs = kStartTimeoutMs);
  // Animates from `start` to `end` over `seconds`.
  void SetProgress(int32_t start, int32_t end, int32_t seconds);
  // Sets the position and stops the animation.
  void PostCommand(int32_t position);
  // Ends the thread and waits for it.
  void Close();

  bool IsRunning() const { return m_thread.joinable(); }
  // Whether the thread's window is up (false after a failed start).
  bool HasWindow() const;
  // What the thread shows now.
  int32_t GetPosition() const;
  // Waits (at most `timeoutMs`) until the position equals `position` with no animation
  // running; for tests and the application's shut-down order.
  bool WaitForPosition(int32_t position, uint32_t timeoutMs) const;
  // The window's and the bar's rectangles (screen), valid once the window is up.
  ui::Rect GetWindowRect() const;
  ui::Rect GetBarRect() const;
  // The text of the last failure, as the debug output got it ("" when none).
  std::string GetLastError() const;

 private:
  class Painter;
  void ThreadMain();
  void Post(std::function<void()> task);
  void Publish();

  WindowSystemFactory m_factory;
  ui::PixelBuffer m_image;
  bool m_hasImage = false;
  std::thread m_thread;

  mutable std::mutex m_lock;
  mutable std::condition_variable m_changed;
  bool m_ready = false;       // the thread has its window, or has given up
  bool m_hasWindow = false;
  bool m_stop = false;        // Close asked, or Start gave up waiting: no loop is to run
  ui::EventLoop* m_loop = nullptr;  // the thread's loop while it runs
  int32_t m_shownPosition = 0;
  bool m_shownAnimating = false;
  ui::Rect m_windowRect{0, 0, 0, 0};
  ui::Rect m_barRect{0, 0, 0, 0};
  std::string m_lastError;

  // Splash thread only.
  SplashProgress m_progress;
  ui::EventLoop::TimerId m_timer = 0;
  ui::Window* m_window = nullptr;
};

// The picture's rectangle centred in the work area, and the bar's rectangle in it.
ui::Rect SplashRect(const ui::Rect& workArea, int width, int height);
ui::Rect SplashBarRect(const ui::Rect& splash);

}  // namespace ZQ
