// TaggableObject.h: a reference-counted object that can carry one tag object.
//
// The tag is any counted object a user attaches to this one (a descriptor's payload, a
// list item's data); it is held by a counted pointer and released when this object goes.
#pragma once

#include "zq/base/RefCountedObject.h"

namespace ZQ {

class LTaggableObject : public virtual LRefCountedObject {
 public:
  LTaggableObject() = default;
  LTaggableObject(const LTaggableObject& other) = default;
  LTaggableObject& operator=(const LTaggableObject& other) = default;
  ~LTaggableObject() override = default;

  const ConstRCPtr<LRefCountedObject>& GetTag() const { return m_tagRCPtr; }
  void SetTag(const ConstRCPtr<LRefCountedObject>& tag) { m_tagRCPtr = tag; }

 private:
  ConstRCPtr<LRefCountedObject> m_tagRCPtr;
};

}  // namespace ZQ
