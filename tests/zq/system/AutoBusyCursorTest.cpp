#include "zq/system/AutoBusyCursor.h"

#include <gtest/gtest.h>

#include "tests/zq/system/SystemTestSupport.h"

namespace ZQ {
namespace {

class AutoBusyCursorTest : public ::testing::Test {
 protected:
  AutoBusyCursorTest() { SetApplicationShell(&m_shell); }
  ~AutoBusyCursorTest() override { SetApplicationShell(nullptr); }

  InProcessShell m_shell;
};

// The text is shown at once; each guard's end shows the status bar's default text again (an
// outer guard's text does not come back), while the cursor comes back guard by guard.
TEST_F(AutoBusyCursorTest, NestedGuardsRestoreTheCursorAndTheDefaultText) {
  RCPtr<InProcessShell::Window> first = m_shell.AddRootWindow();
  RCPtr<InProcessShell::Window> second = m_shell.AddRootWindow();
  second->active = true;
  m_shell.SetDefaultStatusText(u"Ready");
  {
    CAutoBusyCursor outer(u"Loading skin");
    EXPECT_EQ(second->Cursor(), InProcessShell::kWaitCursor);  // the active window
    EXPECT_EQ(first->Cursor(), 0u);
    EXPECT_EQ(m_shell.StatusText(), WideString(u"Loading skin"));
    EXPECT_FALSE(m_shell.StatusTextPosted());
    EXPECT_EQ(m_shell.IdlePasses(), 1u);  // drawn before the work starts
    {
      CAutoBusyCursor inner(u"Reading fonts");
      EXPECT_EQ(m_shell.StatusText(), WideString(u"Reading fonts"));
    }
    EXPECT_EQ(second->Cursor(), InProcessShell::kWaitCursor);
    EXPECT_EQ(m_shell.StatusText(), WideString(u"Ready"));
  }
  EXPECT_EQ(second->Cursor(), 0u);
  EXPECT_EQ(m_shell.StatusText(), WideString(u"Ready"));
  EXPECT_FALSE(m_shell.StatusTextPosted());
}

TEST_F(AutoBusyCursorTest, WithoutAnActiveWindowTheFirstOneIsUsedAndMissingPartsAreSkipped) {
  RCPtr<InProcessShell::Window> first = m_shell.AddRootWindow();
  m_shell.AddRootWindow();
  m_shell.SetHasStatusBar(false);
  {
    CAutoBusyCursor busy(u"Saving");
    EXPECT_EQ(first->Cursor(), InProcessShell::kWaitCursor);
  }
  EXPECT_EQ(first->Cursor(), 0u);

  InProcessShell empty;
  SetApplicationShell(&empty);
  { CAutoBusyCursor busy(u"No windows"); }
  EXPECT_EQ(empty.StatusText(), WideString());
  SetApplicationShell(nullptr);
  { CAutoBusyCursor busy(u"No application"); }
  EXPECT_EQ(GetAppCursor(u"UI_CURSOR_WAIT"), 0u);
}

}  // namespace
}  // namespace ZQ
