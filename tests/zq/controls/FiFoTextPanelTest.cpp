// The FIFO text panel: rows cloned from "TextBox0000" and filled from the bottom, the coalesced
// refresh on the idle passes (100 ms quiet, 250 ms longest), the ring and its sequence-based
// selection (time-ordered copy, cleared lines gone, dropped lines leave the selection), the
// context menu and the edit commands, the mouse with the automatic scroll of a drag, the
// deferred actions, and 100,000 lines added from another thread.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tests/zq/control/InputTestFixture.h"
#include "tests/zq/control/LookBuilder.h"
#include "zq/control/ContextMenu.h"
#include "zq/controls/FiFoTextPanel.h"
#include "zq/skin/ApplicationDescriptor.h"
#include "zq/controls/TextBox.h"
#include "zq/system/Clipboard.h"
#include "zq/system/PlatformClipboard.h"

namespace ZQ::test {
namespace {

constexpr char16_t kPanelClass[] = u"Framework.FiFoTextPanel";
constexpr char16_t kTextBoxClass[] = u"Framework.TextBox";

// A line object that counts its living instances.
class CountedLine : public LRefCountedObject {
 public:
  explicit CountedLine(int n) : m_n(n) { Alive().fetch_add(1); }
  ~CountedLine() override { Alive().fetch_sub(1); }
  WideString ToString() const override {
    return WideString::Format(u"line %d", m_n);
  }
  static std::atomic<int>& Alive() {
    static std::atomic<int> alive{0};
    return alive;
  }

 private:
  int m_n;
};

class ClearedCounter : public LNotificationClient {
 public:
  NHRESULT OnNotification(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr&) override {
    ++count;
    return NH_FORWARD_TO_BASE;
  }
  int count = 0;
};

// The popup menu stands in behind the context-menu interface: it keeps the menu it was given.
class StubPopup : public LControl, public IContextMenuPopup {
 public:
  using LControl::LControl;
  void SetMenuReceiver(const RCPtr<LNotificationReceiver>& r) override { receiver = r; }
  ZQRESULT SetMenu(const RCPtr<LMenuDescriptor>& m) override {
    if (m.IsNull()) return E_INVALIDARG;
    menu = m;
    return 0;
  }
  ZQRESULT ShowMenu() override {
    ++shown;
    return 0;
  }
  RCPtr<LNotificationReceiver> receiver;
  RCPtr<LMenuDescriptor> menu;
  int shown = 0;
};

class FiFoTextPanelTest : public InputTest {
 protected:
  FiFoTextPanelTest() : ours(board) {
    app.factory.Register(WideString(kPanelClass), &CreateControlOf<LFiFoTextPanel>);
    app.factory.Register(WideString(kTextBoxClass), &CreateControlOf<LTextBox>);
    SetPlatformClipboard(&ours);
    clipboard = LClipboard::Create();
    SetTextBoxClipboard(clipboard);
    // A panel of 200 x 100 at (10, 10); its rows 20 high: five rows.
    const RCPtr<LControlDescriptor> root = Box(u"root", 0, 0, 400, 300);
    const RCPtr<LControlDescriptor> panel = SkinBuilder::Control(kPanelClass, u"log", [](LLayoutDescriptor& l) {
      l.positionX = LLayoutDescriptor::PositionRule{0, 1, WideString(), 0, 10};
      l.positionY = LLayoutDescriptor::PositionRule{0, 1, WideString(), 0, 10};
      l.sizeX = LLayoutDescriptor::SizeRule{2, WideString(), 0, 200};
      l.sizeY = LLayoutDescriptor::SizeRule{2, WideString(), 0, 100};
    });
    SkinBuilder::AddLook(panel, FillLook(0xFF202020));
    SkinBuilder::AddChild(panel, SkinBuilder::Control(kTextBoxClass, u"TextBox0000", [](LLayoutDescriptor& l) {
      l.sizeX = LLayoutDescriptor::SizeRule{1, WideString(), 1, 0};
      l.sizeY = LLayoutDescriptor::SizeRule{2, WideString(), 0, 20};
    }));
    Add(root, panel);
    made = Build(root);
    window->ProcessLayouts();
    std::vector<ControlRCPtr> found;
    made->FindDescendants(WideString(u"log"), found);
    log = RCPtr<LFiFoTextPanel>::Downcast(found.front());
    Tick(1000);
  }
  ~FiFoTextPanelTest() override {
    SetTextBoxClipboard({});
    clipboard = nullptr;
    SetPlatformClipboard(nullptr);
  }
  void Tick(int64_t ms) {
    app.AdvanceClock(ms);
    window->Idle();
  }
  void AddLines(int from, int to) {
    for (int i = from; i < to; ++i) log->AddText(WideString::Format(u"line %d", i));
  }
  // Row texts from the bottom row up.
  std::vector<std::string> Rows() const {
    std::vector<std::string> texts;
    for (const RCPtr<LTextBox>& row : log->GetRows()) texts.push_back(Narrow(row->GetLabelText()));
    return texts;
  }
  std::string Copied() {
    const auto* copied = dynamic_cast<const LStringObject*>(clipboard->GetContents().Get());
    return copied == nullptr ? std::string("<none>") : Narrow(copied->ToString());
  }

  InProcessClipboard::Board board;
  InProcessClipboard ours;
  RCPtr<LClipboard> clipboard;
  RCPtr<RecordingControl> made;
  RCPtr<LFiFoTextPanel> log;
};

TEST_F(FiFoTextPanelTest, RowsAreClonedReadOnlyAndFewerLinesFillFromTheBottom) {
  ASSERT_EQ(log->GetRows().size(), 5u);
  for (size_t k = 0; k < 5; ++k) {
    const RCPtr<LTextBox>& row = log->GetRows()[k];
    EXPECT_TRUE(row->IsReadOnly());
    EXPECT_EQ(row->GetContextMenu().Get(), log->GetPanelMenu().Get());
    EXPECT_DOUBLE_EQ(row->GetBounds().y, 100.0 - 20.0 * double(k + 1)) << k;
  }
  EXPECT_EQ(Narrow(log->GetRows()[1]->GetName()), "TextBox1");
  AddLines(0, 3);
  Tick(300);
  EXPECT_EQ(Rows(), (std::vector<std::string>{"line 2", "line 1", "line 0", "", ""}));
  EXPECT_EQ(log->GetRowSequence(0), 2);
  EXPECT_EQ(log->GetRowSequence(3), -1);
  EXPECT_TRUE(log->IsScrolledToEnd());
}

TEST_F(FiFoTextPanelTest, RefreshesAreCoalescedByTheQuietAndTheLongestInterval) {
  Tick(1000);
  const uint64_t before = log->GetRefreshCount();
  // A change after a long pause shows at the first idle pass.
  AddLines(0, 1);
  Tick(1);
  EXPECT_EQ(log->GetRefreshCount(), before + 1);
  // A line every 10 ms: a refresh only every 250 ms.
  std::vector<int64_t> times;
  for (int i = 1; i <= 60; ++i) {
    AddLines(i, i + 1);
    const uint64_t count = log->GetRefreshCount();
    Tick(10);
    if (log->GetRefreshCount() != count) times.push_back(int64_t(i) * 10 + 1);
  }
  EXPECT_EQ(times, (std::vector<int64_t>{251, 501}));
  // The stream stops: the last lines show once they are 100 ms old.
  Tick(90);
  const uint64_t count = log->GetRefreshCount();
  EXPECT_EQ(Rows()[0], "line 50");
  Tick(10);
  EXPECT_EQ(log->GetRefreshCount(), count + 1);
  EXPECT_EQ(Rows()[0], "line 60");
  Tick(1000);
  EXPECT_EQ(log->GetRefreshCount(), count + 1);  // nothing new: no refresh
}

TEST_F(FiFoTextPanelTest, TheRingKeepsTheNewestLinesAndTheSelectionFollowsSequencesNotSlots) {
  log->SetCapacity(4);
  AddLines(0, 6);  // lines 2..5 stay; the ring has wrapped
  Tick(300);
  EXPECT_EQ(log->GetLineCount(), 4u);
  EXPECT_EQ(log->GetFirstSequence(), 2u);
  log->SelectAll();
  log->CopySelection();
  EXPECT_EQ(Copied(), "line 2\nline 3\nline 4\nline 5\n");  // time order, not slot order
  // Line 3 selected; two more lines drop lines 2 and 3 from the ring: the selection does not
  // move onto the lines that took their slots.
  log->ClearSelection();
  log->AddToSelection(3);
  AddLines(6, 8);
  Tick(300);
  EXPECT_TRUE(log->GetSelection().empty());
  EXPECT_EQ(log->GetSelectedText(), WideString());
  EXPECT_EQ(Narrow(log->GetLineText(7)), "line 7");
  EXPECT_EQ(Narrow(log->GetLineText(3)), "");
}

TEST_F(FiFoTextPanelTest, ClearEmptiesTheLogOnceAndForgetsTheLines) {
  RCPtr<ClearedCounter> counter(new ClearedCounter());
  counter->RegisterForNotification(NotificationDistributorRCPtr(log.Get()), NID_ITEMS_CLEARED);
  AddLines(0, 3);
  Tick(300);
  log->SelectAll();
  LControl::SendNotificationTo(ControlRCPtr(log.Get()), NID_CLEAR_FIFO_PANEL_REQ);
  Tick(300);
  EXPECT_EQ(counter->count, 1);
  EXPECT_TRUE(log->GetSelection().empty());
  EXPECT_EQ(Rows(), (std::vector<std::string>{"", "", "", "", ""}));
  // The cleared lines are gone: Select All and Copy find nothing.
  log->SelectAll();
  EXPECT_TRUE(log->GetSelection().empty());
  EXPECT_EQ(log->CopySelection(), 0);
  EXPECT_EQ(Copied(), "");
  counter->UnregisterFromAllNotifications();
}

TEST_F(FiFoTextPanelTest, SelectionOperationsCopyAndTheEditCommands) {
  AddLines(0, 5);
  Tick(300);
  log->AddToSelection(3);
  log->AddToSelection(1);
  EXPECT_EQ(log->RemoveFromSelection(2), E_INVALIDARG);
  EXPECT_EQ(log->GetSelection(), (std::vector<uint64_t>{1, 3}));
  EXPECT_TRUE(log->CanPerformEdit(EditCommand::Copy));
  EXPECT_FALSE(log->CanPerformEdit(EditCommand::Paste));
  EXPECT_EQ(log->PerformEdit(EditCommand::Copy), 0);
  EXPECT_EQ(Copied(), "line 1\nline 3\n");
  EXPECT_EQ(log->PerformEdit(EditCommand::Paste), 1);
  EXPECT_EQ(log->PerformEdit(EditCommand::Cut), 1);
  EXPECT_EQ(log->GetLineCount(), 5u);
  log->ToggleSelection(3);
  log->SelectRange(4, 2);
  EXPECT_EQ(log->GetSelection(), (std::vector<uint64_t>{1, 2, 3, 4}));
}

TEST_F(FiFoTextPanelTest, SelectionsReachOnlyStoredLines) {
  log->SetCapacity(4);
  AddLines(0, 6);  // lines 2..5 stored
  Tick(300);
  // A range beyond both ends, to the largest sequence, ends and takes the stored lines only.
  log->SelectRange(0, UINT64_MAX);
  EXPECT_EQ(log->GetSelection(), (std::vector<uint64_t>{2, 3, 4, 5}));
  log->ClearSelection();
  log->SelectRange(UINT64_MAX - 1, UINT64_MAX);
  EXPECT_TRUE(log->GetSelection().empty());
  // A line that has not come yet is not selected in advance, nor one that has gone.
  EXPECT_EQ(log->AddToSelection(7), 0);
  EXPECT_EQ(log->AddToSelection(1), 0);
  log->ToggleSelection(9);
  EXPECT_TRUE(log->GetSelection().empty());
  AddLines(6, 10);
  Tick(300);
  EXPECT_TRUE(log->GetSelection().empty());
  EXPECT_EQ(log->GetSelectedText(), WideString());
}

TEST_F(FiFoTextPanelTest, TheCapacityIsBounded) {
  const struct {
    uint32_t asked;
    uint32_t kept;
  } cases[] = {{0, 1}, {1, 1}, {LFiFoTextPanel::kMaxCapacity, LFiFoTextPanel::kMaxCapacity},
               {LFiFoTextPanel::kMaxCapacity + 1, LFiFoTextPanel::kMaxCapacity},
               {UINT32_MAX, LFiFoTextPanel::kMaxCapacity}};
  AddLines(0, 3);
  for (const auto& c : cases) {
    log->SetCapacity(c.asked);
    EXPECT_EQ(log->GetCapacity(), c.kept) << c.asked;
  }
  EXPECT_EQ(log->GetLineCount(), 1u);  // the capacity of 1 kept the newest line only
  EXPECT_EQ(Narrow(log->GetLineText(2)), "line 2");
}

TEST_F(FiFoTextPanelTest, LineBreaksInsideALineStayOutOfItsRow) {
  log->AddText(WideString(u"first\r\nsecond\nthird"));
  Tick(300);
  EXPECT_EQ(Rows()[0], "firstsecondthird");  // as the copy gives it
  log->SelectAll();
  EXPECT_EQ(Narrow(log->GetSelectedText()), "firstsecondthird\n");
}

TEST_F(FiFoTextPanelTest, TheContextMenuAndItsCommands) {
  const RCPtr<LMenuDescriptor>& menu = log->GetPanelMenu();
  ASSERT_EQ(menu->GetItemCount(), 5u);
  std::vector<std::string> items;
  for (uint32_t i = 0; i < menu->GetItemCount(); ++i) {
    items.push_back(Narrow(menu->GetItem(i)->GetLabel()) + "|" +
                    Narrow(menu->GetItem(i)->GetNotificationName()));
  }
  EXPECT_EQ(items, (std::vector<std::string>{"Clear|NID_CLEAR_FIFO_PANEL_REQ", "|",
                                             "Select All|NID_SELECT_ALL_FIFO_PANEL_REQ",
                                             "Clear Selection|NID_CLEAR_SELECTION_FIFO_PANEL_REQ",
                                             "Copy Selection|NID_COPY_SELECTION_FIFO_PANEL_REQ"}));
  AddLines(0, 2);
  Tick(300);
  const ControlRCPtr panel(log.Get());
  LControl::SendNotificationTo(panel, NID_SELECT_ALL_FIFO_PANEL_REQ);
  EXPECT_EQ(log->GetSelection().size(), 2u);
  LControl::SendNotificationTo(panel, NID_COPY_SELECTION_FIFO_PANEL_REQ);
  EXPECT_EQ(Copied(), "line 0\nline 1\n");
  LControl::SendNotificationTo(panel, NID_CLEAR_SELECTION_FIFO_PANEL_REQ);
  EXPECT_TRUE(log->GetSelection().empty());
}

TEST_F(FiFoTextPanelTest, ARightClickShowsThePanelsMenuThroughThePopupInterface) {
  app.factory.Register(WideString(u"Test.Popup"), &CreateControlOf<StubPopup>);
  RCPtr<LAppSkin> skin = LAppSkin::Create(AppSkinName(WideString(u"Main"), {}), LFontDescriptor::Create(),
                                          RCPtr<LStringTable>(new LStringTable(LStringTable::EntryMap())),
                                          {SkinBuilder::Control(u"Test.Popup", u"contextMenu")});
  app.factory.SetApplicationDescriptor(LApplicationDescriptor::Create(u"Panel", {skin}));
  app.factory.SetCurrentSkinIndex(0);
  AddLines(0, 3);
  Tick(300);
  window->Press(4, 50, 100);  // over row 0: the rows let the mouse through to the panel
  window->ReleaseButton(4, 50, 100);
  const RCPtr<StubPopup> popup = RCPtr<StubPopup>::Downcast(log->GetChild(WideString(u"contextMenu")));
  ASSERT_FALSE(popup.IsNull());
  EXPECT_EQ(popup->shown, 1);
  EXPECT_EQ(popup->menu.Get(), log->GetPanelMenu().Get());
  // The rows send the menu's commands to the panel.
  for (const RCPtr<LTextBox>& row : log->GetRows()) EXPECT_EQ(row->GetContextMenu().Get(), log->GetPanelMenu().Get());
}

TEST_F(FiFoTextPanelTest, ClickCtrlClickAndADragThatScrollsPastTheBottom) {
  AddLines(0, 12);  // more lines than rows: the view follows the newest
  Tick(300);
  EXPECT_EQ(Rows()[0], "line 11");
  EXPECT_TRUE(log->IsScrolledToEnd());
  // Rows are 20 high up from the panel's bottom (y 110 in the window): row 1 is y 70..90.
  window->Press(1, 50, 80);
  window->ReleaseButton(1, 50, 80);
  EXPECT_EQ(log->GetSelection(), (std::vector<uint64_t>{10}));
  window->Press(1, 50, 40, 1);  // Ctrl: row 3 toggled in
  window->ReleaseButton(1, 50, 40, 1);
  EXPECT_EQ(log->GetSelection(), (std::vector<uint64_t>{8, 10}));
  // Scroll up four lines, then drag from row 4 downwards past the bottom.
  log->SetScrollOffset(PointD{0, log->GetScrollOffset().y - 80});
  Tick(300);
  EXPECT_EQ(Rows()[0], "line 7");
  window->Press(1, 50, 15);
  window->Move(50, 60);
  EXPECT_EQ(log->GetSelection(), (std::vector<uint64_t>{3, 4, 5}));
  window->Move(50, 140);  // below the rows: one line every 100 ms
  Tick(50);
  EXPECT_EQ(Rows()[0], "line 7");
  Tick(50);
  Tick(1);
  EXPECT_EQ(Rows()[0], "line 8");
  Tick(100);
  Tick(1);
  EXPECT_EQ(Rows()[0], "line 9");
  window->ReleaseButton(1, 50, 140);
  Tick(300);
  EXPECT_EQ(Rows()[0], "line 9");
}

TEST_F(FiFoTextPanelTest, DeferredActionsRunAfterTheNextRefresh) {
  std::vector<std::string> ran;
  log->Defer([&] { ran.push_back(Rows()[0]); });
  Tick(300);
  EXPECT_TRUE(ran.empty());  // nothing changed: no refresh
  AddLines(0, 1);
  Tick(1);
  EXPECT_EQ(ran, (std::vector<std::string>{"line 0"}));
}

TEST_F(FiFoTextPanelTest, AHundredThousandLinesFromAnotherThreadKeepMemoryAndRefreshesBounded) {
  log->SetCapacity(500);
  const int before = CountedLine::Alive().load();
  const uint64_t refreshesBefore = log->GetRefreshCount();
  constexpr int kLines = 100000;
  std::atomic<bool> done{false};
  std::atomic<int> added{0};
  std::thread writer([&] {
    for (int i = 0; i < kLines; ++i) {
      log->AddLine(ConstRCPtr<LRefCountedObject>(new CountedLine(i)));
      added.store(i + 1, std::memory_order_release);
    }
    done.store(true);
  });
  // An idle pass every 10 ms of virtual time, each after the writer has added another 1,000
  // lines at least: a steady stream over about one second of the virtual clock.
  int64_t elapsed = 0;
  size_t maxLines = 0;
  for (int k = 1; !done.load(); ++k) {
    while (added.load(std::memory_order_acquire) < std::min(k * 1000, kLines)) std::this_thread::yield();
    Tick(10);
    elapsed += 10;
    maxLines = std::max<size_t>(maxLines, log->GetLineCount());
  }
  writer.join();
  Tick(300);
  elapsed += 300;
  const uint64_t refreshes = log->GetRefreshCount() - refreshesBefore;
  // At most one refresh per 250 ms of the virtual clock, and one for the tail.
  EXPECT_LE(refreshes, uint64_t(elapsed / 250 + 2));
  EXPECT_GE(refreshes, 1u);
  EXPECT_LE(maxLines, 500u);
  EXPECT_EQ(log->GetLineCount(), 500u);
  EXPECT_LE(CountedLine::Alive().load() - before, 500);
  EXPECT_EQ(Rows()[0], "line 99999");
  EXPECT_EQ(Rows()[4], "line 99995");
  std::printf("[ figures  ] %d lines, %llu refreshes, %lld ms of virtual time\n", kLines,
              static_cast<unsigned long long>(refreshes), static_cast<long long>(elapsed));
}

TEST_F(FiFoTextPanelTest, AWriterRunsThroughClearsResizesCopiesAndTheClose) {
  std::atomic<bool> stop{false};
  std::atomic<int> added{0};
  RCPtr<LFiFoTextPanel> held = log;  // the writer's own reference
  std::thread writer([&, held] {
    for (int i = 0; !stop.load(std::memory_order_acquire); ++i) {
      held->AddLine(ConstRCPtr<LRefCountedObject>(new CountedLine(i)));
      added.store(i + 1, std::memory_order_release);
    }
  });
  const auto waitFor = [&](int lines) {
    const int target = added.load(std::memory_order_acquire) + lines;
    while (added.load(std::memory_order_acquire) < target) std::this_thread::yield();
  };
  for (int round = 0; round < 20; ++round) {
    waitFor(200);
    log->SetCapacity(uint32_t(50 + 37 * (round % 5)));
    Tick(300);
    log->SelectAll();
    log->SelectRange(0, UINT64_MAX);
    log->CopySelection();
    EXPECT_LE(log->GetLineCount(), log->GetCapacity());
    if (round % 4 == 3) log->Clear();
    Tick(300);
  }
  // Closed while the writer still adds: lines keep going into the ring, bounded by it.
  log->Close();
  waitFor(2000);
  EXPECT_LE(log->GetLineCount(), log->GetCapacity());
  stop.store(true, std::memory_order_release);
  writer.join();
  held = nullptr;
}

}  // namespace
}  // namespace ZQ::test
