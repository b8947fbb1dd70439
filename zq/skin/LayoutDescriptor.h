// LayoutDescriptor.h: ZQ::LLayoutDescriptor, the placement rules of one control as the skin
// model stores, shares, compares and copies them: the order keys, the flags, and per axis a
// position rule, a size rule and minimum and maximum rules. The placement computation over
// these rules belongs to the control base.
#pragma once

#include <cstdint>

#include "zq/base/RefCountedObject.h"
#include "zq/base/StringT.h"

namespace ZQ {

class LLayoutDescriptor : public virtual LRefCountedObject {
 public:
  // Reference kinds: position 0 parent, 1 client, 2 named sibling; size 0 parent, 1 client,
  // 2 self, 3 named sibling, 4 sibling width, 5 sibling height.
  struct PositionRule {
    float anchor = 0.0f;
    int32_t referenceKind = 1;
    WideString referenceName;
    float relative = 0.0f;
    double absolute = 0.0;
    bool operator==(const PositionRule& o) const {
      return anchor == o.anchor && referenceKind == o.referenceKind &&
             referenceName == o.referenceName && relative == o.relative && absolute == o.absolute;
    }
  };
  struct SizeRule {
    int32_t referenceKind = 2;
    WideString referenceName;
    float relative = 0.0f;
    double absolute = 0.0;
    bool operator==(const SizeRule& o) const {
      return referenceKind == o.referenceKind && referenceName == o.referenceName &&
             relative == o.relative && absolute == o.absolute;
    }
  };
  // A limit: absolute ("self"), or measured on children ("Children") or one named child.
  struct SizeLimitRule {
    bool relative = false;
    WideString referenceName;
    float relativeFactor = 0.0f;
    double absolute = 0.0;
    bool operator==(const SizeLimitRule& o) const {
      return relative == o.relative && referenceName == o.referenceName &&
             relativeFactor == o.relativeFactor && absolute == o.absolute;
    }
  };

  LLayoutDescriptor() = default;
  // A new descriptor with every field copied.
  RCPtr<LLayoutDescriptor> Clone() const {
    return RCPtr<LLayoutDescriptor>(new LLayoutDescriptor(*this));
  }

  // Every field; floats by plain equality (a NaN is never equal).
  bool operator==(const LLayoutDescriptor& o) const {
    return lOrder == o.lOrder && tabStop == o.tabStop && zOrder == o.zOrder &&
           clipToParent == o.clipToParent && visible == o.visible && enabled == o.enabled &&
           scalable == o.scalable && dockedX == o.dockedX && dockedY == o.dockedY &&
           positionX == o.positionX && positionY == o.positionY && sizeX == o.sizeX &&
           sizeY == o.sizeY && minimumX == o.minimumX && minimumY == o.minimumY &&
           maximumX == o.maximumX && maximumY == o.maximumY;
  }

  int32_t lOrder = 0;
  int32_t tabStop = 0;
  int32_t zOrder = 0;
  bool clipToParent = true;
  bool visible = true;
  bool enabled = true;
  bool scalable = true;
  bool dockedX = false;
  bool dockedY = false;
  PositionRule positionX;
  PositionRule positionY;
  SizeRule sizeX{2, WideString(), 0.0f, 16.0};
  SizeRule sizeY{2, WideString(), 0.0f, 40.0};
  SizeLimitRule minimumX;
  SizeLimitRule minimumY;
  SizeLimitRule maximumX;
  SizeLimitRule maximumY;

 protected:
  LLayoutDescriptor(const LLayoutDescriptor&) = default;
};

}  // namespace ZQ
