// A real X11 window under a private Xvfb: the small tree painted there gives the same pixels
// as the headless rendering, and a click and a key injected with XTest reach the controls.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/ui/Png.h"
#include "platform/ui/X11WindowSystem.h"
#include "tests/platform/ui/XvfbServer.h"
#include "tests/zq/app/WindowFixture.h"

// Xlib last: its macros (None, Status) would clash with names above.
#include <X11/keysym.h>
#include "tests/zq/app/XTestInput.h"

namespace ZQ::test {
namespace {

TEST(WindowedSmokeTest, SmallTreeInAnX11WindowMatchesHeadlessAndTakesInput) {
  if (!ui::testing::XvfbServer::Installed()) GTEST_SKIP() << "Xvfb is not installed";
  ui::testing::XvfbServer server(640, 480);
  ASSERT_FALSE(server.Display().empty()) << server.Error();
  const ui::Rect bounds{100, 80, 200, 150};

  // The reference: the same tree in a headless window.
  ui::PixelBuffer expected;
  {
    ui::ManualClock clock;
    ui::HeadlessWindowSystem headless(clock);
    WindowFixture f(headless, clock);
    f.main = f.Open(bounds);
    expected = f.main->GetWindow()->Screenshot();
  }

  ui::SteadyClock clock;
  std::string error;
  std::unique_ptr<ui::X11WindowSystem> x11 =
      ui::X11WindowSystem::Open(clock, {server.Display()}, error);
  ASSERT_TRUE(x11) << error;
  Display* xtest = XOpenDisplay(server.Display().c_str());
  ASSERT_NE(xtest, nullptr);
  {
    WindowFixture f(*x11, clock);
    const auto pump = [&](const std::function<bool()>& done) { return RunUntil(f, clock, done); };
    f.main = f.Open(bounds);
    XSync(x11->NativeDisplay(), False);
    ASSERT_TRUE(pump([&] {
      const ui::PixelBuffer shot = f.main->GetWindow()->Screenshot();
      return !shot.Empty() && shot.At(40, 40) == 0xFF2060C0u;
    }));
    const ui::PixelBuffer shot = f.main->GetWindow()->Screenshot();
    EXPECT_TRUE(shot == expected);
    std::filesystem::create_directories(APP_SCREENSHOT_DIR);
    std::string pngError;
    ui::WritePngFile(shot, std::string(APP_SCREENSHOT_DIR) + "/app_smoke_x11.png", pngError);
    ui::WritePngFile(expected, std::string(APP_SCREENSHOT_DIR) + "/app_smoke_headless.png",
                     pngError);

    // A click on the button and a key typed into it.
    XTestClick(xtest, bounds.x + 40, bounds.y + 40);
    ASSERT_TRUE(pump([] { return InputLog().size() >= 2; })) << InputLog().size();
    EXPECT_EQ(InputLog()[0], "button down");
    EXPECT_EQ(InputLog()[1], "button up");
    InputLog().clear();
    XTestFakeKeyEvent(xtest, XKeysymToKeycode(xtest, XK_a), True, 0);
    XTestFakeKeyEvent(xtest, XKeysymToKeycode(xtest, XK_a), False, 0);
    XSync(xtest, False);
    ASSERT_TRUE(pump([] { return !InputLog().empty(); }));
    EXPECT_EQ(InputLog()[0], "button key");
  }
  XCloseDisplay(xtest);
}

}  // namespace
}  // namespace ZQ::test
