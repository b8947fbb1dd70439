// The splash screen: the progress animation's steps, the one rectangle of window and bar, and
// the thread's life over a headless window system (no stall when the window cannot be made,
// the thread joined by Close).
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <stdexcept>

#include "platform/ui/HeadlessWindowSystem.h"
#include "zq/app/SplashScreen.h"

namespace ZQ {
namespace {

TEST(SplashScreenTest, AnimationStepsAndCommands) {
  SplashProgress p;
  ASSERT_TRUE(p.Animate(0, 100, 8));  // steps of 3, 32 times
  EXPECT_EQ(p.GetPosition(), 0);
  int ticks = 0;
  while (p.IsAnimating()) {
    p.Tick();
    ++ticks;
  }
  EXPECT_EQ(ticks, 32);
  EXPECT_EQ(p.GetPosition(), 96);

  ASSERT_TRUE(p.Animate(10, 50, 2));  // steps of 5, 8 times
  p.Tick();
  p.Set(100);  // a position during the animation stops it
  EXPECT_FALSE(p.IsAnimating());
  EXPECT_FALSE(p.Tick());
  EXPECT_EQ(p.GetPosition(), 100);

  // No time to animate: the end at once, no division by zero.
  EXPECT_FALSE(p.Animate(0, 70, 0));
  EXPECT_EQ(p.GetPosition(), 70);
  EXPECT_FALSE(p.Animate(0, 40, -3));
  EXPECT_EQ(p.GetPosition(), 40);
}

TEST(SplashScreenTest, WindowAndBarShareOneRectangle) {
  // A work area that is not the whole monitor (a panel on the left and at the top).
  const ui::Rect work{60, 30, 1860, 1010};
  const ui::Rect splash = SplashRect(work, 400, 300);
  EXPECT_EQ(splash, (ui::Rect{790, 385, 400, 300}));
  const ui::Rect bar = SplashBarRect(splash);
  EXPECT_EQ(bar, (ui::Rect{806, 665, 368, 16}));
}

ui::ManualClock& SplashClock() {
  static ui::ManualClock clock;
  return clock;
}

std::unique_ptr<ui::WindowSystem> HeadlessSplashSystem() {
  return std::make_unique<ui::HeadlessWindowSystem>(SplashClock());
}

TEST(SplashScreenTest, ThreadShowsTheProgressAndIsJoinedByClose) {
  SplashScreen splash(&HeadlessSplashSystem);
  splash.Start();  // no picture: nothing at all
  EXPECT_FALSE(splash.IsRunning());

  splash.SetImage(ui::PixelBuffer(400, 300, 0xFF102030u));
  splash.SetImage(ui::PixelBuffer(10, 10, 0xFFFFFFFFu));  // ignored: the first one stays
  splash.Start();
  ASSERT_TRUE(splash.IsRunning());
  EXPECT_TRUE(splash.HasWindow());
  EXPECT_EQ(splash.GetWindowRect().width, 400);
  splash.Start();  // running already: nothing

  splash.SetProgress(0, 100, 8);
  EXPECT_TRUE(splash.WaitForPosition(96, 10000));
  splash.PostCommand(100);
  EXPECT_TRUE(splash.WaitForPosition(100, 10000));
  splash.Close();
  EXPECT_FALSE(splash.IsRunning());
  EXPECT_FALSE(splash.HasWindow());
  EXPECT_EQ(splash.GetLastError(), "");
}

TEST(SplashScreenTest, AWindowThatCannotBeMadeEndsTheStartAtOnce) {
  SplashScreen splash([] { return std::unique_ptr<ui::WindowSystem>(); });
  splash.SetImage(ui::PixelBuffer(40, 30, 0xFF000000u));
  splash.Start();
  // The thread said it gave up: Start did not run into its time-out.
  EXPECT_EQ(splash.GetLastError(), "Unable to create SplashWnd\n");
  EXPECT_FALSE(splash.HasWindow());
  splash.Close();
  EXPECT_FALSE(splash.IsRunning());
}

TEST(SplashScreenTest, AWindowSystemThatThrowsEndsTheStartAsAFailure) {
  // Before: the exception left the thread's function and ended the process.
  SplashScreen splash([]() -> std::unique_ptr<ui::WindowSystem> {
    throw std::runtime_error("no display connection");
  });
  splash.SetImage(ui::PixelBuffer(40, 30, 0xFF000000u));
  splash.Start();
  EXPECT_EQ(splash.GetLastError(), "Unable to create SplashWnd\n");
  EXPECT_FALSE(splash.HasWindow());
  splash.Close();
  EXPECT_FALSE(splash.IsRunning());
}

TEST(SplashScreenTest, CloseAfterAStartThatTimedOutEndsTheThreadThatCameLate) {
  std::promise<void> release;
  const std::shared_future<void> released = release.get_future().share();
  SplashScreen splash([released] {
    released.wait();  // the window system takes longer than Start waits
    return HeadlessSplashSystem();
  });
  splash.SetImage(ui::PixelBuffer(40, 30, 0xFF000000u));
  splash.Start(0);
  EXPECT_EQ(splash.GetLastError(), "Error starting SplashThread\n");
  release.set_value();
  splash.Close();  // returns: the thread does not go on into a loop nobody ends
  EXPECT_FALSE(splash.IsRunning());
  EXPECT_FALSE(splash.HasWindow());
}

}  // namespace
}  // namespace ZQ
