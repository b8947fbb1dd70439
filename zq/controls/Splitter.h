// Splitter.h: ZQ::LSplitterBase and its two forms, LSplitterH (a horizontal bar moved up and
// down) and LSplitterV (a vertical bar moved left and right): a bar between panes of one parent
// that the user drags to share the space between them.
//
// Everything goes through the layout rules of the control base: the splitter's position rule
// names the pane in front of it (its anchor), the panes behind it name the splitter. A drag
// changes the anchor's size, and the rest follows by the normal layout. The drag range is fixed
// when the drag begins, from the anchor's minimum and maximum size and from those of the
// dependent panes behind it (a pane whose size rule names the splitter, or whose position rule
// names it while its size is not its own). After the parent is resized, the splitter moves
// itself (through the anchor's size) back inside the same limits.
//
// Threads: the user-interface thread.
#pragma once

#include "zq/control/Control.h"

namespace ZQ {

class LSplitterBase : public LControl {
 public:
  // The position that stands for "no upper bound".
  static constexpr double kNoLimit = 4503599627370496.0;  // 2^52

  // `orientation` 0: horizontal bar, moves on y; otherwise a vertical bar, moves on x.
  LSplitterBase(const ControlRCPtr& parent, const WideString& name, int32_t orientation);

  ZQRESULT Initialize() override;
  void OnConditionsChanged(const RCPtr<LConditionsParam>& conditions) override;
  ZQRESULT BeginDrag() override;
  void OnDragMoved(const RCPtr<LPointWithModifiersParam>& param) override;
  ZQRESULT EndDrag() override;
  // The area the bar may take on the moving axis during the drag: from the range minimum to
  // the range maximum plus the bar's own thickness.
  void GetDragBounds(RectD& bounds) override;
  ZQRESULT ParentResized(int32_t width, int32_t height) override;

  // The range of the bar's position (its leading edge, parent coordinates) for the drag.
  double GetRangeMinimum() const { return mRangeMin; }
  double GetRangeMaximum() const { return mRangeMax; }
  int32_t GetMovingAxis() const { return mOrientation != 0 ? 0 : 1; }

 private:
  // Narrows [lower, upper] by the siblings behind the bar that depend on it, at position p,
  // with each child's extent from `extent`.
  template <class Extent>
  void NarrowByDependents(double p, double& lower, double& upper, Extent&& extent) const;
  double Position() const;

  int32_t mOrientation;
  double mRangeMin = 0.0;
  double mRangeMax = kNoLimit;
  double mSavedOffset = 0.0;
  float mSavedRelative = 0.0f;
  ControlRCPtr mAnchor;
  double mAnchorStart = 0.0;
};

class LSplitterH : public LSplitterBase {
 public:
  LSplitterH(const ControlRCPtr& parent, const WideString& name) : LSplitterBase(parent, name, 0) {}
};

class LSplitterV : public LSplitterBase {
 public:
  LSplitterV(const ControlRCPtr& parent, const WideString& name) : LSplitterBase(parent, name, 1) {}
};

}  // namespace ZQ
