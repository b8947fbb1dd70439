// LRefCountedObject: the release algorithm with internal references, the shareable flag,
// the base behaviours that throw, and LTaggableObject.
#include "zq/base/RefCountedObject.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <utility>

#include "zq/base/StringT.h"
#include "zq/base/TaggableObject.h"

namespace ZQ {
namespace {

// Drives the counting through bare AddRef and Release calls as well as through pointers. A
// destroyed object cannot be asked anything, so the probe's destructor raises a counter owned by
// the test, which must outlive the object. One subclass holds a reference to itself that only the
// final-release steps can drop; another asks for a serialised release and counts its final-release
// hook. The single-threaded tests fix the expected order and counts, and a later one races two
// releasing threads over both subclasses.
class LProbe : public virtual LRefCountedObject {
 public:
  explicit LProbe(int* destroyed = nullptr) : m_destroyed(destroyed) {}
  ~LProbe() override {
    if (m_destroyed) ++*m_destroyed;
  }

 private:
  int* m_destroyed;
};

// Keeps a counted reference to itself, as a control does through its children.
class LSelfHolder : public LProbe {
 public:
  using LProbe::LProbe;

  // The two steps belong together: the pointer raises the total count and the call marks that
  // reference as internal. With one outside holder the counts are 2 and 1, which leaves 1 outside.
  // Without the mark the self-reference would pass for an outside holder and keep the object
  // alive.
  void HoldSelf() {
    mSelfRCPtr = this;
    IncrementInternalCount();
  }
  // The hook runs first, while the self-reference is still in place, so it can take a new
  // reference to the object. The call counter is raised before the hook, which therefore sees the
  // current call included.
  ZQRESULT ReleaseInternalReferences() override {
    ++releaseCalls;
    if (duringRelease) duringRelease();
    DecrementInternalCount();
    mSelfRCPtr = nullptr;  // this Release must not run the final-release steps again
    return S_OK;
  }

  int releaseCalls = 0;
  std::function<void()> duringRelease;

 private:
  RCPtr<LRefCountedObject> mSelfRCPtr;
};

TEST(RefCountedObjectTest, AttachedOnceAndReleasedOnceIsDestroyed) {
  int destroyed = 0;
  auto* object = new LProbe(&destroyed);
  // A new object starts at 0, not 1, so a bare Release is valid only after an AddRef.
  EXPECT_EQ(object->GetRefCount(), 0);
  EXPECT_EQ(object->AddRef(), 1);
  EXPECT_EQ(object->Release(), 0);
  EXPECT_EQ(destroyed, 1);
}

TEST(RefCountedObjectTest, LastOutsideReleaseDropsInternalReferencesOnceThenDestroys) {
  int destroyed = 0;
  auto* object = new LSelfHolder(&destroyed);
  object->AddRef();  // the outside holder
  object->HoldSelf();
  ASSERT_EQ(object->GetRefCount(), 2);
  ASSERT_EQ(object->GetInternalCount(), 1);

  // Once the outside holder is gone the total is 2 - 1 = 1, equal to the internal count. The
  // object then drops its self-reference within this same call, and the result is 0.
  EXPECT_EQ(object->Release(), 0);
  EXPECT_EQ(destroyed, 1);
}

TEST(RefCountedObjectTest, ObjectRescuedDuringItsFinalReleaseRunsTheStepsAgainLater) {
  int destroyed = 0;
  auto* object = new LSelfHolder(&destroyed);
  RCPtr<LSelfHolder> keeper;
  object->AddRef();
  object->HoldSelf();
  // Takes a new outside reference in the middle of the final release. When the self-reference
  // goes, keeper's reference remains, so Release returns 1 and the object lives on.
  object->duringRelease = [&] { keeper = object; };

  EXPECT_EQ(object->Release(), 1);  // survives, held by keeper alone
  EXPECT_EQ(destroyed, 0);
  EXPECT_EQ(object->releaseCalls, 1);

  // The latch was opened again: the next last release drops the new self-reference.
  object->duringRelease = nullptr;
  object->HoldSelf();
  int calls = 0;
  // The second release destroys the object, so its call counter is copied out to a local while the
  // object still exists.
  object->duringRelease = [&] { calls = object->releaseCalls; };
  keeper = nullptr;
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(destroyed, 1);
}

TEST(RefCountedObjectTest, SetUnshareableNeedsASingleHolderSharingAgainAlwaysWorks) {
  struct Case {
    const char* what;
    int holders;
    bool unshareable;
    bool throws;
  };
  const Case cases[] = {
      {"private with one holder", 1, true, false},
      {"private with two holders", 2, true, true},
      {"shareable with two holders", 2, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RCPtr<LProbe> first(new LProbe);
    RCPtr<LProbe> second;
    // The second pointer brings the count to 2, the state in which the object may not become
    // private.
    if (c.holders == 2) second = first;
    if (!c.throws) {
      first->SetUnshareable(c.unshareable);
      EXPECT_EQ(first->IsShareable(), !c.unshareable);
      continue;
    }
    try {
      first->SetUnshareable(c.unshareable);
      ADD_FAILURE() << "no exception";
    } catch (const Exception<std::runtime_error>& e) {
      EXPECT_EQ(
          std::string(e.what()).rfind("Runtime Error : ZQ::LRefCountedObject::SetUnshareable : "
                                      "zq/base/RefCountedObject.cpp : Line ",
                                      0),
          0u)
          << e.what();
    }
    // The refused call must leave the flag as it was.
    EXPECT_TRUE(first->IsShareable());
  }
}

TEST(RefCountedObjectTest, IsEqualIsIdentity) {
  RCPtr<LProbe> a(new LProbe);
  RCPtr<LProbe> b(new LProbe);
  EXPECT_TRUE(a->IsEqual(a.Get()));
  EXPECT_FALSE(a->IsEqual(b.Get()));
  EXPECT_FALSE(a->IsEqual(nullptr));
}

TEST(RefCountedObjectTest, DefaultTextNamesTheMostDerivedClass) {
  // The pointer's type is LProbe but the object is an LSelfHolder, so the expected name can come
  // only from the runtime type. HoldSelf is not called, so the pointer alone owns the object.
  RCPtr<LProbe> object(new LSelfHolder);
  const NarrowString text = object->ToString().ToOther();
  EXPECT_STREQ(text.GetString(),
               "LRefCountedObject::ToString() not overridden. Returning TypeName: "
               "ZQ::(anonymous namespace)::LSelfHolder");
}

TEST(RefCountedObjectTest, UndoAndMissingCreateCopyThrowLogicErrors) {
  RCPtr<LProbe> object(new LProbe);
  struct Case {
    const char* start;
    // Stored as a callable so that the throwing call is made inside the try block of the loop
    // below.
    std::function<void()> call;
  };
  const Case cases[] = {
      {"Logic Error : Undo() not implemented for RefCountedObject : "
       "ZQ::LRefCountedObject::Undo : zq/base/RefCountedObject.cpp : Line ",
       [&] { object->Undo(); }},
      {"Logic Error : CreateCopy() not implemented for RefCountedObject : "
       "ZQ::LRefCountedObject::CreateCopy : zq/base/RefCountedObject.cpp : Line ",
       [&] {
         RCPtr<LRefCountedObject> copy;
         object->CreateCopy(copy);
       }},
  };
  for (const Case& c : cases) {
    try {
      c.call();
      ADD_FAILURE() << "no exception";
    } catch (const Exception<std::logic_error>& e) {
      EXPECT_EQ(std::string(e.what()).rfind(c.start, 0), 0u) << e.what();
    }
  }
}

// Confirms its final release under its lock and counts the OnFinalRelease calls.
class LSerialised : public LProbe {
 public:
  explicit LSerialised(int* destroyed, int* finalReleases)
      : LProbe(destroyed), m_finalReleases(finalReleases) {
    // Set in the constructor, before a holder can exist, so that no release runs without it.
    SetSerializedRelease(true);
  }
  // By the time the hook runs the release must already be confirmed as final, hence the check of
  // the mark.
  void OnFinalRelease() override {
    EXPECT_TRUE(IsFinalReleaseMarked());
    ++*m_finalReleases;
  }

 private:
  int* m_finalReleases;
};

TEST(RefCountedObjectTest, SerialisedReleaseRunsOnFinalReleaseUnderTheLockOnce) {
  int destroyed = 0;
  int finalReleases = 0;
  {
    RCPtr<LProbe> first(new LSerialised(&destroyed, &finalReleases));
    RCPtr<LProbe> second(first);
  }
  EXPECT_EQ(finalReleases, 1);
  EXPECT_EQ(destroyed, 1);
}

// Two outside holders on two threads release at the same moment, many times over: one of
// them must always see itself as the last and run the final-release steps, or the object
// keeps its internal references (or skips its serialised final release) for ever.
TEST(RefCountedObjectTest, ConcurrentLastReleasesRunTheFinalStepsOnce) {
  constexpr int kRounds = 500;
  int destroyed = 0;
  int finalReleases = 0;
  // Each makes an object with two outside holders.
  const std::pair<const char*, std::function<LProbe*()>> kinds[] = {
      {"internal references",
       [&] {
         auto* object = new LSelfHolder(&destroyed);
         // Two outside references and the self-reference make a total of 3 with an internal count
         // of 1. Each thread gives back one of the outside two.
         object->AddRef();
         object->AddRef();
         object->HoldSelf();
         return object;
       }},
      {"serialised release",
       [&] {
         auto* object = new LSerialised(&destroyed, &finalReleases);
         object->AddRef();
         object->AddRef();
         return object;
       }},
  };
  for (const auto& [what, make] : kinds) {
    SCOPED_TRACE(what);
    // Reset for each kind, so that the count after every round can be compared with round + 1.
    destroyed = 0;
    finalReleases = 0;
    for (int round = 0; round < kRounds; ++round) {
      LProbe* object = make();
      std::atomic<int> ready{0};
      auto release = [&] {
        ready.fetch_add(1);
        // Both threads spin until the other has arrived, so that the two Release calls overlap as
        // closely as possible.
        while (ready.load() < 2) {
        }
        object->Release();
      };
      std::thread other(release);
      release();
      other.join();
      // The join comes first: it orders the other thread's plain increments before this read. The
      // assertion ends the test at the first round that fails.
      ASSERT_EQ(destroyed, round + 1) << "round " << round;
    }
  }
  // The counters were cleared when the second kind began, so this total covers the 500 serialised
  // rounds only.
  EXPECT_EQ(finalReleases, kRounds);
}

TEST(TaggableObjectTest, ReleasesItsTagWhenDestroyed) {
  int destroyed = 0;
  ConstRCPtr<LRefCountedObject> tag(new LProbe(&destroyed));
  {
    RCPtr<LTaggableObject> object(new LTaggableObject);
    EXPECT_TRUE(object->GetTag().IsNull());
    object->SetTag(tag);
    // The test's own pointer and the object's tag make 2; destroying the object must give back
    // exactly its one.
    EXPECT_EQ(tag->GetRefCount(), 2);
  }
  EXPECT_EQ(tag->GetRefCount(), 1);
  tag = nullptr;
  EXPECT_EQ(destroyed, 1);
}

}  // namespace
}  // namespace ZQ
