// Graph.h: ZQ::LGraph, a control that draws straight lines from point to point over its
// children. The points are children added without a descriptor: each is dressed by the skin's
// point template (the child "pointTemplate", taken out of the graph at Initialize) and keeps
// its own placement; they are drawn in the order they were added, and a point that leaves the
// graph leaves the list. Every move or resize of any child is announced as
// NID_GRAPH_POINT_MOVED with that child, then the whole graph is repainted.
//
// A line end is the point's position plus the template's anchor offset (the placement anchor
// times the absolute size, per axis) and the client origin, computed for each graph from its
// own template (zero without one).
//
// Threads: the user-interface thread.
#pragma once

#include <vector>

#include "zq/control/Control.h"
#include "zq/system/ColorF.h"

namespace ZQ {

class LGraph : public LControl {
 public:
  LGraph(const ControlRCPtr& parent, const WideString& name);

  // Takes the point template's descriptor and closes the template child.
  ZQRESULT Initialize() override;
  // With child and descriptor: the control's AddChild. A child without descriptor becomes a
  // point dressed by the template (E_FAIL without a template). No child: a descriptor named
  // exactly "pointTemplate" replaces the template (0), any other gives E_FAIL.
  ZQRESULT AddChild(const ControlRCPtr& child, const RCPtr<LControlDescriptor>& descriptor) override;
  void OnChildRemoved(const ControlRCPtr& child, int32_t index) override;
  bool OnChildBoundsChanged(const ControlRCPtr& child) override;
  // The client rectangle when it has an area, else the control's answer.
  RectD GetClientSize() const override;
  ZQRESULT DrawOverlay(LRenderer& renderer) override;

  // The lines: drawn or not, their colour and width (opaque black, 1.0 at first). A change
  // repaints the graph.
  void SetDrawLines(bool draw);
  void SetLineColour(const ColorF& colour);
  void SetLineWidth(float width);
  bool GetDrawLines() const { return mDrawLines; }
  const ColorF& GetLineColour() const { return mLineColour; }
  float GetLineWidth() const { return mLineWidth; }
  // The client rectangle GetClientSize answers while its width and height are above 0.
  void SetClientRect(const RectD& rect) { mClientRect = rect; }

  const std::vector<ControlRCPtr>& GetPoints() const { return mPoints; }
  const RCPtr<LControlDescriptor>& GetPointDescriptor() const { return mPointDescriptor; }
  // The offset from a point's position to its line end, from this graph's template.
  PointD GetAnchorOffset() const;

 private:
  ZQRESULT InvalidateWhole();

  RCPtr<LControlDescriptor> mPointDescriptor;
  std::vector<ControlRCPtr> mPoints;
  bool mDrawLines = true;
  ColorF mLineColour{0xFF000000u};
  float mLineWidth = 1.0f;
  RectD mClientRect{0.0, 0.0, 0.0, 0.0};
};

}  // namespace ZQ
