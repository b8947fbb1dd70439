#include "platform/ui/EventLoop.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/ui/HeadlessWindowSystem.h"

namespace ui {
namespace {

using ::testing::ElementsAre;

class EventLoopTest : public ::testing::Test {
 protected:
  EventLoopTest() {
    loop.SetIdleHandler([this](int count) {
      log.push_back("idle " + std::to_string(count));
      return count < 2;  // as the framework's application object: at most three passes
    });
  }
  std::vector<std::string> Take() { return std::exchange(log, {}); }

  ManualClock clock{0};
  HeadlessWindowSystem system{clock};
  EventLoop loop{clock, system};
  std::vector<std::string> log;
};

class PaintCounter : public WindowHandler {
 public:
  void OnPaint(Window&, Canvas&, const std::vector<Rect>&) override { ++paints; }
  int paints = 0;
};

TEST_F(EventLoopTest, IdlePassesAreCountedAndStartAgainOnlyAfterRealInput) {
  EXPECT_TRUE(loop.RunPending());
  EXPECT_THAT(Take(), ElementsAre("idle 0", "idle 1", "idle 2"));
  EXPECT_FALSE(loop.RunPending());  // idling stopped until something happens
  EXPECT_THAT(Take(), ElementsAre());

  PaintCounter handler;
  auto window = system.CreateWindow({"w", {0, 0, 10, 10}}, handler);
  window->Show(true);
  window->Invalidate();
  system.InjectMotion({-5, -5});  // outside every window; the pointer did move
  loop.RunPending();
  EXPECT_THAT(Take(), ElementsAre("idle 0", "idle 1", "idle 2"));
  EXPECT_EQ(handler.paints, 1);

  // Neither a paint nor a motion to where the pointer already is counts as input.
  window->Invalidate();
  system.InjectMotion({-5, -5});
  loop.RunPending();
  EXPECT_THAT(Take(), ElementsAre());
  EXPECT_EQ(handler.paints, 2);

  // A posted task counts; so does a key.
  loop.Post([this] { log.push_back("task"); });
  loop.RunPending();
  EXPECT_THAT(Take(), ElementsAre("task", "idle 0", "idle 1", "idle 2"));
  system.InjectKey('K', true);
  loop.RunPending();
  EXPECT_THAT(Take(), ElementsAre("idle 0", "idle 1", "idle 2"));
}

TEST_F(EventLoopTest, TimersRunOnTheCallersClockAndMissedTicksAreNotMadeUp) {
  loop.SetIdleHandler([this](int count) {
    if (count == 0) log.push_back("first idle at " + std::to_string(clock.NowMs()));
    return false;
  });
  int ticks = 0;
  loop.StartTimer(33, [&] {
    log.push_back("tick at " + std::to_string(clock.NowMs()));
    if (++ticks == 3) loop.Quit(7);
  });
  // Waiting with a timer pending moves the headless clock straight to it.
  EXPECT_EQ(loop.Run(), 7);
  EXPECT_THAT(Take(), ElementsAre("first idle at 0", "tick at 33", "first idle at 33", "tick at 66",
                                  "first idle at 66", "tick at 99"));

  // The clock jumped past several ticks: one tick, then every 33 ms from now.
  clock.Advance(100);  // 199
  loop.RunPending();
  clock.Advance(32);
  loop.RunPending();
  clock.Advance(1);
  loop.RunPending();
  EXPECT_THAT(Take(),
              ElementsAre("tick at 199", "first idle at 199", "tick at 232", "first idle at 232"));
}

TEST_F(EventLoopTest, TimersStopFromTheirOwnAndOtherCallbacks) {
  EventLoop::TimerId second = 0;
  const EventLoop::TimerId first = loop.StartTimer(10, [&] {
    log.push_back("first");
    loop.StopTimer(second);
  });
  second = loop.StartTimer(10, [&] { log.push_back("second"); });
  EventLoop::TimerId once = 0;
  once = loop.StartTimer(5, [&] {
    log.push_back("once");
    loop.StopTimer(once);
  });
  loop.SetIdleHandler(nullptr);
  clock.Advance(10);
  loop.RunPending();
  clock.Advance(10);
  loop.RunPending();
  loop.StopTimer(first);
  clock.Advance(100);
  EXPECT_FALSE(loop.RunPending());
  EXPECT_THAT(Take(), ElementsAre("once", "first", "first"));
}

TEST_F(EventLoopTest, ModalRunsNestWithTheirOwnIdleCountAndQuitEndsThemAll) {
  bool dialogOpen = true;
  loop.Post([&] {
    log.push_back("dialog opens");
    loop.StartTimer(50, [&] { dialogOpen = false; });
    const auto end = loop.RunModal([&] { return dialogOpen; },
                                   [this](int count) {
                                     log.push_back("dialog idle " + std::to_string(count));
                                     return count < 1;
                                   });
    log.push_back(end == EventLoop::ModalEnd::Ended ? "dialog ended" : "dialog quit");
    loop.Post([&] {
      loop.RunModal([] { return true; });  // ends only by Quit
      log.push_back("second dialog returned");
    });
    loop.StartTimer(20, [&] { loop.Quit(3); });
  });
  EXPECT_EQ(loop.Run(), 3);
  EXPECT_THAT(Take(), ElementsAre("dialog opens", "dialog idle 0", "dialog idle 1",
                                  // the timer ends the dialog: no idle pass after that
                                  "dialog ended",
                                  // the second dialog idles with the loop's handler
                                  "idle 0", "idle 1", "idle 2", "second dialog returned"));
  EXPECT_EQ(clock.NowMs(), 70u);
  EXPECT_FALSE(loop.QuitRequested());  // the loop can run again
  EXPECT_EQ(loop.RunModal([] { return false; }), EventLoop::ModalEnd::Ended);
}

TEST_F(EventLoopTest, TasksPostedFromOtherThreadsRunOnTheLoopInOrder) {
  loop.SetIdleHandler(nullptr);
  constexpr int kThreads = 4;
  constexpr int kTasks = 200;
  std::vector<std::vector<int>> seen(kThreads);
  std::atomic<int> done{0};
  const std::thread::id loopThread = std::this_thread::get_id();
  bool allOnLoop = true;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kTasks; ++i)
        loop.Post([&, t, i] {
          seen[size_t(t)].push_back(i);
          allOnLoop = allOnLoop && std::this_thread::get_id() == loopThread;
          if (++done == kThreads * kTasks) loop.Quit();
        });
    });
  // No timer is pending, so the loop blocks until the posts wake it.
  EXPECT_EQ(loop.Run(), 0);
  for (auto& thread : threads) thread.join();
  EXPECT_TRUE(allOnLoop);
  for (const auto& one : seen) {
    ASSERT_EQ(one.size(), size_t(kTasks));
    for (int i = 0; i < kTasks; ++i) EXPECT_EQ(one[size_t(i)], i);
  }
}

TEST_F(EventLoopTest, QuitFromAnotherThreadWakesABlockedLoop) {
  loop.SetIdleHandler(nullptr);
  std::thread quitter([this] { loop.Quit(5); });
  EXPECT_EQ(loop.Run(), 5);
  quitter.join();
}

}  // namespace
}  // namespace ui

namespace ui {
namespace {

// A modal run started by a task or by input sees what was already waiting behind it: the
// tasks and input queued before it opened must not wait for it to end.
TEST_F(EventLoopTest, AModalRunSeesTheTasksAndInputQueuedBehindWhatOpenedIt) {
  loop.SetIdleHandler(nullptr);
  bool flag = false;
  loop.Post([&] {
    loop.RunModal([&] { return !flag; });
    log.push_back("first dialog ended");
  });
  loop.Post([&] { flag = true; });
  loop.RunPending();
  EXPECT_THAT(Take(), ElementsAre("first dialog ended"));

  struct OpensDialog : WindowHandler {
    EventLoop* loop = nullptr;
    std::vector<std::string>* log = nullptr;
    int presses = 0;
    void OnButton(Window&, const ButtonEvent& e) override {
      if (e.action == ButtonAction::Release) return;
      if (++presses == 1) {
        loop->RunModal([this] { return presses < 2; });
        log->push_back("second dialog ended");
      }
    }
  } handler;
  handler.loop = &loop;
  handler.log = &log;
  auto window = system.CreateWindow({"w", {0, 0, 10, 10}}, handler);
  window->Show(true);
  system.InjectMotion({5, 5});
  system.InjectButton(MouseButton::Left, true);
  system.InjectButton(MouseButton::Left, false);
  system.InjectButton(MouseButton::Left, true);
  loop.RunPending();
  EXPECT_THAT(Take(), ElementsAre("second dialog ended"));
}

}  // namespace
}  // namespace ui
