/*
 * Joins child controls with straight lines in the order they were added. Initialize takes the
 * descriptor of the child "pointTemplate" and closes that child; AddChild then dresses children
 * that come without a descriptor in a copy of it and lists them in mPoints. DrawOverlay walks that
 * list, while moved children and changed line settings cause a repaint.
 */
#include "zq/controls/Graph.h"

#include <algorithm>
#include <cmath>

#include "zq/notification/NotificationNames.h"

namespace ZQ {

namespace {

constexpr double kEpsilon = 2.220446049250313e-16;
constexpr float kCoordinateLimit = 8388608.0f;  // 2^23

float LineCoordinate(double v) {
  // Tested first, because clamp would pass a NaN through.
  if (std::isnan(v)) return -kCoordinateLimit;
  return float(std::clamp(v, double(-kCoordinateLimit), double(kCoordinateLimit)));
}

}  // namespace

LGraph::LGraph(const ControlRCPtr& parent, const WideString& name) : LControl(parent, name) {}

ZQRESULT LGraph::Initialize() {
  const ZQRESULT result = LControl::Initialize();
  const ControlRCPtr point = GetChild(WideString(u"pointTemplate"));
  if (!point.IsNull()) {
    mPointDescriptor = point->GetControlDescriptor();
    point->Close();
  }
  return result;
}

// Serves three cases: a child with a descriptor is added as an ordinary child and gets no line; a
// child alone becomes a point, which fails without a template; a descriptor alone replaces the
// template if it has the template's name.
ZQRESULT LGraph::AddChild(const ControlRCPtr& child, const RCPtr<LControlDescriptor>& descriptor) {
  if (!child.IsNull() && !descriptor.IsNull()) return LControl::AddChild(child, descriptor);
  if (!child.IsNull()) {
    if (mPointDescriptor.IsNull()) return E_FAIL;
    // The template's descriptor under the template's name, with the child's own placement.
    const RCPtr<LControlDescriptor> dressed = mPointDescriptor->CloneWithName(WideString());
    const RCPtr<LLayoutDescriptor>& own = child->GetLayout();
    const RCPtr<LLayoutDescriptor>& template_ = dressed->GetLayoutDescriptor();
    if (!own.IsNull() && (template_.IsNull() || !(*template_ == *own))) {
      dressed->SetLayoutDescriptor(own->Clone());
    }
    const ZQRESULT result = LControl::AddChild(child, dressed);
    // Listed only after the base class has accepted it, so DrawOverlay never meets a refused
    // child.
    if (Succeeded(result)) mPoints.push_back(child);
    return result;
  }
  if (descriptor.IsNull() || descriptor->GetControlName().GetView() != std::u16string_view(u"pointTemplate")) {
    return E_FAIL;
  }
  mPointDescriptor = descriptor;
  return 0;
}

void LGraph::OnChildRemoved(const ControlRCPtr& child, int32_t index) {
  LControl::OnChildRemoved(child, index);
  // Removing a point from the middle joins its two neighbours directly.
  mPoints.erase(std::remove_if(mPoints.begin(), mPoints.end(),
                               [&](const ControlRCPtr& p) { return p.Get() == child.Get(); }),
                mPoints.end());
}

bool LGraph::OnChildBoundsChanged(const ControlRCPtr& child) {
  DistributeOwnNotification(NID_GRAPH_POINT_MOVED, ConstRCPtr<LRefCountedObject>(child.Get()));
  return InvalidateWhole() == 0;
}

ZQRESULT LGraph::InvalidateWhole() {
  // Without a layout, clipping is on.
  const bool clip = GetLayout().IsNull() || GetLayout()->clipToParent;
  return Invalidate(RectD{0.0, 0.0, GetBounds().width, GetBounds().height}, clip);
}

void LGraph::SetDrawLines(bool draw) {
  if (mDrawLines == draw) return;
  mDrawLines = draw;
  InvalidateWhole();
}

void LGraph::SetLineColour(const ColorF& colour) {
  if (mLineColour == colour) return;
  mLineColour = colour;
  InvalidateWhole();
}

void LGraph::SetLineWidth(float width) {
  if (mLineWidth == width) return;
  mLineWidth = width;
  InvalidateWhole();
}

RectD LGraph::GetClientSize() const {
  // Both sides must be larger than zero for the own rectangle to count; otherwise the base class
  // decides.
  if (mClientRect.width > kEpsilon && mClientRect.height > kEpsilon) return mClientRect;
  return LControl::GetClientSize();
}

PointD LGraph::GetAnchorOffset() const {
  if (mPointDescriptor.IsNull() || mPointDescriptor->GetLayoutDescriptor().IsNull()) return {0.0, 0.0};
  const LLayoutDescriptor& l = *mPointDescriptor->GetLayoutDescriptor();
  // The anchor is a fraction of the size: 0.5 of a template 8 wide shifts line ends by 4. The
  // template's values serve all points.
  return {double(l.positionX.anchor) * l.sizeX.absolute, double(l.positionY.anchor) * l.sizeY.absolute};
}

ZQRESULT LGraph::DrawOverlay(LRenderer& renderer) {
  if (!mDrawLines || mPoints.size() < 2) return 0;
  const PointD anchor = GetAnchorOffset();
  const RectD client = GetLookCount() == 0 ? RectD{0.0, 0.0, 0.0, 0.0} : GetClientRect(-1);
  const auto end = [&](const ControlRCPtr& p) {
    const RectD& b = p->GetBounds();
    return PointT<float>{LineCoordinate(b.x + client.x + anchor.x),
                         LineCoordinate(b.y + client.y + anchor.y)};
  };
  // Starts at 1, as each step joins a point to the one before: four points give three lines.
  for (size_t i = 1; i < mPoints.size(); ++i) {
    renderer.DrawLine(end(mPoints[i - 1]), end(mPoints[i]), mLineColour, mLineWidth);
  }
  return 0;
}

}  // namespace ZQ
