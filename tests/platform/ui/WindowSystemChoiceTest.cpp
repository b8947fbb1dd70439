/*
 * Checks how a backend is chosen from an option and a display string, how opening one succeeds or
 * fails, and how X keysyms become virtual key codes. None of it needs a running X server.
 */
#include "platform/ui/WindowSystemChoice.h"

#include <X11/keysym.h>
#include <gtest/gtest.h>

#include "platform/ui/X11WindowSystem.h"

namespace ui {
namespace {

TEST(WindowSystemChoiceTest, DisplayChoosesAndTheOptionForces) {
  struct Case {
    // nullopt leaves the choice to the display, where null and "" both mean headless; a set value
    // wins even against a null display.
    std::optional<Backend> forced;
    const char* display;
    Backend expected;
  };
  const Case cases[] = {
      {std::nullopt, ":0", Backend::X11},         {std::nullopt, "", Backend::Headless},
      {std::nullopt, nullptr, Backend::Headless}, {Backend::Headless, ":0", Backend::Headless},
      {Backend::X11, nullptr, Backend::X11},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ChooseBackend(c.forced, c.display), c.expected) << (c.display ? c.display : "null");
  EXPECT_EQ(ParseBackend("x11"), Backend::X11);
  EXPECT_EQ(ParseBackend("headless"), Backend::Headless);
  EXPECT_EQ(ParseBackend("X11 "), std::nullopt);
}

TEST(WindowSystemChoiceTest, AnUnreachableDisplayIsAnErrorNotAFallback) {
  SteadyClock steady;
  ManualClock manual;
  std::string error;
  EXPECT_EQ(X11WindowSystem::Open(steady, {":9999"}, error), nullptr);
  EXPECT_NE(error.find(":9999"), std::string::npos);
  // Both clocks are handed over, and the address check proves that headless keeps the caller's
  // manual one, not a copy.
  auto headless = OpenWindowSystem(Backend::Headless, steady, manual, error);
  ASSERT_TRUE(headless);
  EXPECT_EQ(&headless->GetClock(), &manual);
}

TEST(X11KeysTest, KeysymsMapToTheVirtualKeysOfTheHeadlessBackend) {
  struct Case {
    unsigned long keysym;
    uint16_t virtualKey;
  };
  // Letters lose their case (XK_a, 0x61, gives 'A', 0x41), both Enter keys share one code, and 0
  // means the keysym has no virtual key, as for dead keys.
  const Case cases[] = {
      {XK_a, 'A'},
      {XK_Z, 'Z'},
      {XK_0, '0'},
      {XK_9, '9'},
      {XK_F1, kVkF1},
      {XK_F24, kVkF24},
      {XK_KP_0, kVkNumpad0},
      {XK_KP_Insert, kVkInsert},
      {XK_Return, kVkReturn},
      {XK_KP_Enter, kVkReturn},
      {XK_ISO_Left_Tab, kVkTab},
      {XK_Escape, kVkEscape},
      {XK_Shift_R, kVkRightShift},
      {XK_Control_L, kVkLeftControl},
      {XK_ISO_Level3_Shift, kVkRightAlt},
      {XK_Super_L, kVkLeftSuper},
      {XK_Menu, kVkApps},
      {XK_Next, kVkNext},
      {XK_comma, 0xBC},
      {XK_apostrophe, 0xDE},
      {XK_KP_Divide, kVkDivide},
      {XK_dead_acute, 0},
      {XK_udiaeresis, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(VirtualKeyFromKeysym(c.keysym), c.virtualKey) << std::hex << c.keysym;
}

}  // namespace
}  // namespace ui
