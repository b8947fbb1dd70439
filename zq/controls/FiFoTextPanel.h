// FiFoTextPanel.h: ZQ::LFiFoTextPanel, a scrolling log of text lines kept in a first-in-first-out
// ring.
//
// Lines are any counted objects whose ToString gives their text. AddLine (any thread) puts a
// line into the ring; when the ring is full the oldest line goes. Every line gets a sequence
// number, counted from 0 and never reused: the selection, the rows and the copy speak of lines
// by sequence, so a line dropped from the ring leaves the selection instead of handing its
// place to newer content.
//
// The panel does not make a control per line: it keeps one column of read-only text boxes
// (rows), as many as its height holds, cloned from its child "TextBox0000"; row 0 is the bottom
// row. A refresh puts the lines the scroll position selects into the rows, newest at the
// bottom. Refreshes are coalesced on the idle passes: a change is shown once it is 100 ms old
// (quiet interval) or at the latest 250 ms after the previous refresh, so a steady stream of
// lines costs about four refreshes a second whatever its rate. The view follows the newest
// line when the content grows.
//
// Mouse: click selects a line, Ctrl+click toggles one, a drag selects a range and scrolls one
// line every 100 ms while the pointer is beyond the rows. The context menu (on every row)
// clears the log, selects all, clears the selection or copies it; the application's Copy
// command copies too. The copy joins the selected lines in time order, each ended by a line
// feed.
//
// Threads: AddLine and SetCapacity on any thread (the ring has its own lock); everything else
// on the user-interface thread, where the last reference to the panel must go too (a writer
// thread holding one lets it go before the user-interface thread does).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "zq/control/ControlHandlerMap.h"
#include "zq/controls/Panel.h"
#include "zq/controls/TextBox.h"

namespace ZQ {

class LFiFoTextPanel : public LPanel {
 public:
  // Lines kept unless SetCapacity says otherwise.
  static constexpr uint32_t kDefaultCapacity = 1000;
  // The most lines SetCapacity keeps (its slots take 8 MiB).
  static constexpr uint32_t kMaxCapacity = 1u << 20;
  static constexpr int64_t kQuietIntervalMs = 100;
  static constexpr int64_t kLongestRefreshIntervalMs = 250;
  static constexpr int64_t kAutoScrollIntervalMs = 100;

  LFiFoTextPanel(const ControlRCPtr& parent, const WideString& name);
  ~LFiFoTextPanel() override;

  // ---- the log (any thread)
  // Appends a line (null is ignored); the oldest line goes when the ring is full.
  void AddLine(const ConstRCPtr<LRefCountedObject>& line);
  void AddText(const WideString& text);
  // The number of lines kept (1 .. kMaxCapacity); the oldest lines beyond it go at once.
  void SetCapacity(uint32_t lines);
  uint32_t GetCapacity() const;
  // Lines stored now, and the sequence numbers of the oldest and of the next line.
  uint32_t GetLineCount() const;
  uint64_t GetFirstSequence() const;
  uint64_t GetNextSequence() const;
  // The text of a stored line; empty when it is not stored (any more).
  WideString GetLineText(uint64_t sequence) const;

  // ---- user-interface thread
  // Runs `action` after the next refresh, in the idle pass that refreshed.
  void Defer(std::function<void()> action);
  ZQRESULT ClearSelection();
  // Selects every stored line.
  ZQRESULT SelectAll();
  // Selections take stored lines only: a line not stored (gone, or not come yet) is left out.
  ZQRESULT AddToSelection(uint64_t sequence);
  // E_INVALIDARG when the line is not selected.
  ZQRESULT RemoveFromSelection(uint64_t sequence);
  ZQRESULT SelectRange(uint64_t first, uint64_t last);
  ZQRESULT ToggleSelection(uint64_t sequence);
  // Sorted ascending.
  const std::vector<uint64_t>& GetSelection() const { return mSelection; }
  // The selected stored lines in time order, each followed by a line feed (line breaks inside
  // a line are left out, as in the line's row).
  WideString GetSelectedText() const;
  // Puts GetSelectedText on the text boxes' clipboard.
  ZQRESULT CopySelection();
  // Empties the log and the selection; sends NID_ITEMS_CLEARED.
  void Clear();
  bool IsScrolledToEnd() const;
  // The rows, bottom first, and the sequence a row shows (-1: empty).
  const std::vector<RCPtr<LTextBox>>& GetRows() const { return mRows; }
  int64_t GetRowSequence(size_t row) const;
  // Refreshes run so far.
  uint64_t GetRefreshCount() const { return mRefreshCount; }
  const RCPtr<LMenuDescriptor>& GetPanelMenu() const { return mMenu; }
  // Builds the rows from "TextBox0000" (nothing without one); done when the panel joins a
  // root window and again after each size change.
  void InitTextControls();

  // ---- overrides
  NHRESULT OnNotification(const NotificationDistributorRCPtr& distributor,
                          const ConstNotificationRCPtr& notification) override;
  ZQRESULT OnDistributorDetached(const NotificationDistributorRCPtr& distributor,
                                 NotificationID id) override;
  ZQRESULT Initialize() override;
  void EndBoundsChange() override;
  void OnScrollOffsetChanged(const PointD& oldOffset, const PointD& newOffset) override;
  bool IsEditTarget() const override { return true; }
  bool CanPerformEdit(EditCommand request) const override;
  ZQRESULT PerformEdit(EditCommand request) override;
  // The scroll view's drag scrolling is not used.
  void OnConditionsChanged(const RCPtr<LConditionsParam>& /*conditions*/) override {}
  void OnRootWindowAttached() override;
  void OnLeftButtonDown(const RCPtr<LMouseButtonParam>& param) override;
  void OnLeftButtonUp(const RCPtr<LMouseButtonParam>& param) override;
  void OnMouseMove(const RCPtr<LPointWithModifiersParam>& param) override;
  void OnIdle() override;
  // The selection highlight over the rows that show selected lines.
  ZQRESULT DrawOverlay(LRenderer& renderer) override;
  ZQRESULT ReleaseInternalReferences() override;

 private:
  struct Snapshot {
    uint64_t first = 0;
    uint64_t next = 0;
  };
  NHRESULT OnMenuCommand(const NotificationDistributorRCPtr& distributor,
                         const ConstNotificationRCPtr& notification);
  void LayoutTextBoxes();
  void Refresh();
  void PrepareRow(const RCPtr<LTextBox>& row);
  void DropRow();
  double RowHeight() const;  // pixels
  double ViewHeight() const;
  // The row under a point of the panel (its own coordinates), or -1.
  int32_t RowAt(int32_t y) const;
  Snapshot Range() const;
  int64_t Now() const;

  // The ring: line s sits in slot s % capacity while first <= s < next. m_ringLock.
  mutable std::mutex mRingLock;
  std::vector<ConstRCPtr<LRefCountedObject>> mSlots;
  uint64_t mFirst = 0;
  uint64_t mNext = 0;
  std::atomic<uint64_t> mChanges{0};  // bumped by every change of the ring

  std::unique_ptr<LControlHandlerMap<LFiFoTextPanel>> mFifoHandlers;
  RCPtr<LMenuDescriptor> mMenu;
  std::vector<RCPtr<LTextBox>> mRows;
  std::vector<int64_t> mRowSequences;
  double mRowHeight = 0.0;  // layout units of the template
  uint64_t mSeenChanges = 0;
  int64_t mChangeTime = 0;
  int64_t mLastRefreshTime = 0;
  bool mRefreshPending = false;
  bool mFollowNewest = true;
  uint64_t mRefreshCount = 0;
  int64_t mAnchor = -1;
  int64_t mSelectionEnd = -1;
  std::vector<uint64_t> mSelection;
  int32_t mAutoScroll = 0;  // 0 none, 1 up, 2 down
  int64_t mAutoScrollTime = 0;
  std::vector<std::function<void()>> mDeferred;
  static bool sRefreshing;
};

}  // namespace ZQ
