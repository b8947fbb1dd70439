// ConstRCPtr and RCPtr: counting, copy on attach for unshareable objects, Downcast, and the
// failures of the copy step, with plain and atomic storage.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "zq/base/RefCountedObject.h"

namespace ZQ {
namespace {

// Tests counted pointers with small classes that differ in their copy step: LValue copies itself,
// LBadCopy hands back an object of another class, and LNoCopy leaves the step to the base, which
// throws. The usual path is to make an object unshareable, attach a second pointer, and then
// compare identity, counts and exceptions. LValue's constructor and destructor keep the balance in
// this global, which the fixture expects to be zero after each test. The other classes are not in
// that balance, so their tests check reference counts instead.
int g_alive = 0;  // LValue objects alive

class LValue : public virtual LRefCountedObject {
 public:
  explicit LValue(int value) : value(value) { ++g_alive; }
  ~LValue() override { --g_alive; }
  // Builds the copy from the value alone, so neither the reference count nor the unshareable flag
  // carries over. The result travels in a base-class pointer and has to be cast back by the
  // caller.
  RCPtr<LRefCountedObject>& CreateCopy(RCPtr<LRefCountedObject>& copy) const override {
    copy = new LValue(value);
    return copy;
  }
  int value;
};

// Shares only the counted base with LValue and LBadCopy, so a cast to either of them must fail.
class LOther : public virtual LRefCountedObject {};

// A class whose copy is not of its own kind.
class LBadCopy : public virtual LRefCountedObject {
 public:
  RCPtr<LRefCountedObject>& CreateCopy(RCPtr<LRefCountedObject>& copy) const override {
    copy = new LOther;
    return copy;
  }
};

class LNoCopy : public virtual LRefCountedObject {};

class RCPtrTest : public ::testing::Test {
 protected:
  // Runs after the test body's local pointers are destroyed, so what they held is already released
  // here.
  void TearDown() override { EXPECT_EQ(g_alive, 0) << "objects leaked or released twice"; }
};

TEST_F(RCPtrTest, CountsFollowThePointersAndTheLastOneDeletes) {
  RCPtr<LValue> first(new LValue(1));
  EXPECT_EQ(first->GetRefCount(), 1);
  {
    RCPtr<LValue> second(first);
    ConstRCPtr<LRefCountedObject> base(second);
    EXPECT_EQ(first->GetRefCount(), 3);
    EXPECT_TRUE(base == first);
  }
  EXPECT_EQ(first->GetRefCount(), 1);
  // A move hands the reference over without counting: the source ends null and the count stays 1.
  RCPtr<LValue> moved(std::move(first));
  EXPECT_TRUE(first.IsNull());
  EXPECT_EQ(moved->GetRefCount(), 1);
  moved = nullptr;
  EXPECT_EQ(g_alive, 0);
}

TEST_F(RCPtrTest, NullIsAcceptedEverywhere) {
  RCPtr<LValue> a;
  RCPtr<LValue> b(nullptr);
  RCPtr<LValue> c(a);
  a = b;
  a = static_cast<LValue*>(nullptr);
  EXPECT_TRUE(a.IsNull() && b.IsNull() && c.IsNull());
  EXPECT_TRUE(a == nullptr);
  RCPtr<LValue> held(new LValue(1));
  held = nullptr;  // releases once
  EXPECT_EQ(g_alive, 0);
}

TEST_F(RCPtrTest, AssigningTheSameObjectChangesNothingEvenWhenUnshareable) {
  RCPtr<LValue> first(new LValue(1));
  first->SetUnshareable(true);
  LValue* object = first.Get();
  // The object already has a holder, so treating this as a second attachment would replace it with
  // a copy. The target must recognise its own object first.
  first = first;
  first = object;
  EXPECT_EQ(first.Get(), object);
  EXPECT_EQ(object->GetRefCount(), 1);
  EXPECT_EQ(g_alive, 1);
}

TEST_F(RCPtrTest, UnshareableObjectIsAttachedWithoutCopyByItsFirstPointer) {
  auto* object = new LValue(1);
  // The flag is accepted with no holder at all; the first attachment then raises the count to 1
  // and has nobody to separate from.
  object->SetUnshareable(true);  // count 0
  RCPtr<LValue> first(object);
  EXPECT_EQ(first.Get(), object);
  EXPECT_EQ(object->GetRefCount(), 1);
}

TEST_F(RCPtrTest, SecondHolderOfAnUnshareableObjectGetsAPrivateCopy) {
  RCPtr<LValue> first(new LValue(7));
  first->SetUnshareable(true);
  RCPtr<LValue> second(first);
  ASSERT_NE(second.Get(), first.Get());
  EXPECT_EQ(second->value, 7);
  EXPECT_EQ(second->GetRefCount(), 1);
  EXPECT_TRUE(second->IsShareable());
  EXPECT_EQ(first->GetRefCount(), 1);
  EXPECT_FALSE(first->IsShareable());

  // Assignment releases what the target held and attaches a copy.
  RCPtr<LValue> third(new LValue(3));
  third = first;
  EXPECT_NE(third.Get(), first.Get());
  EXPECT_EQ(third->value, 7);
  EXPECT_EQ(g_alive, 3);  // first, its two copies; the 3 is gone

  // Writing through a pointer never copies.
  first->value = 8;
  EXPECT_EQ(second->value, 7);
}

TEST_F(RCPtrTest, AtomicStorageCopiesOnAttachLikePlainStorage) {
  RCPtr<LValue> plain(new LValue(5));
  plain->SetUnshareable(true);
  RCPtr<LValue, std::atomic<LValue*>> atomic(plain);
  EXPECT_NE(atomic.Get(), plain.Get());
  EXPECT_EQ(atomic->value, 5);
  EXPECT_EQ(atomic->GetRefCount(), 1);
  // With the flag cleared the same assignment shares: the private copy is released and the count
  // goes from 1 to 2.
  plain->SetUnshareable(false);
  atomic = plain;
  EXPECT_EQ(atomic.Get(), plain.Get());
  EXPECT_EQ(plain->GetRefCount(), 2);
}

TEST_F(RCPtrTest, DowncastGivesNullForTheWrongClassAndForNull) {
  RCPtr<LRefCountedObject> value(new LValue(2));
  RCPtr<LRefCountedObject> other(new LOther);
  RCPtr<LRefCountedObject> none;
  EXPECT_EQ(RCPtr<LValue>::Downcast(value)->value, 2);
  EXPECT_EQ(value->GetRefCount(), 1);  // the temporary's reference is gone
  EXPECT_TRUE(RCPtr<LValue>::Downcast(other).IsNull());
  EXPECT_TRUE(RCPtr<LValue>::Downcast(none).IsNull());
}

TEST_F(RCPtrTest, CopyOfTheWrongClassEndsNullWithALogicErrorNamingTheClass) {
  RCPtr<LBadCopy> first(new LBadCopy);
  first->SetUnshareable(true);
  RCPtr<LBadCopy> second;
  try {
    // The copy step does return an object, but it is an LOther and cannot be cast to LBadCopy. The
    // target ends null and first is back to one holder.
    second = first;
    ADD_FAILURE() << "no exception";
  } catch (const Exception<std::logic_error>& e) {
    const std::string message = e.what();
    // Searching backwards from position 0 can match only at the start, so this is a prefix test
    // and the line number that follows stays open.
    EXPECT_EQ(message.rfind("Logic Error : ZQ::(anonymous namespace)::LBadCopy : "
                            "ZQ::ConstRCPtr<ZQ::(anonymous namespace)::LBadCopy,"
                            "ZQ::(anonymous namespace)::LBadCopy*>::Unshare : "
                            "zq/base/RefCountedObject.h : Line ",
                            0),
              0u)
        << message;
  }
  EXPECT_TRUE(second.IsNull());
  EXPECT_EQ(first->GetRefCount(), 1);
}

TEST_F(RCPtrTest, MissingCreateCopyPropagatesAndReleasesWhatTheTargetHeld) {
  RCPtr<LNoCopy> shared(new LNoCopy);
  shared->SetUnshareable(true);
  RCPtr<LValue> unrelated(new LValue(1));
  RCPtr<LRefCountedObject> target(unrelated);
  // Here CreateCopy itself throws, after the target has let go of the unrelated object and
  // attached to the shared one.
  EXPECT_THROW(target = shared, Exception<std::logic_error>);
  // The target designates the shared object and owns the reference it took.
  EXPECT_EQ(target.Get(), shared.Get());
  EXPECT_EQ(shared->GetRefCount(), 2);
  EXPECT_EQ(unrelated->GetRefCount(), 1);
}

TEST_F(RCPtrTest, ConstructorWhoseCopyStepThrowsGivesTheReferenceBack) {
  // A constructor that throws never runs the pointer's destructor, so the reference taken
  // on the shared object must not stay behind.
  RCPtr<LValue> shared(new LValue(1));
  RCPtr<LBadCopy> wrongClass(new LBadCopy);
  RCPtr<LNoCopy> noCopy(new LNoCopy);
  shared->SetUnshareable(true);
  wrongClass->SetUnshareable(true);
  noCopy->SetUnshareable(true);
  // The braces matter: with parentheses this statement would declare a new variable named
  // wrongClass instead of constructing from the existing one.
  EXPECT_THROW(RCPtr<LBadCopy>{wrongClass}, Exception<std::logic_error>);
  EXPECT_THROW(ConstRCPtr<LNoCopy>(noCopy.Get()), Exception<std::logic_error>);
  // The extra parentheses keep the macro from splitting its argument at the comma between the
  // template arguments.
  EXPECT_THROW((ConstRCPtr<LRefCountedObject, std::atomic<LRefCountedObject*>>(noCopy)),
               Exception<std::logic_error>);
  EXPECT_EQ(wrongClass->GetRefCount(), 1);
  EXPECT_EQ(noCopy->GetRefCount(), 1);
  // A copy that succeeds leaves the original with its one holder.
  {
    const RCPtr<LValue> copy(shared);
    EXPECT_NE(copy.Get(), shared.Get());
  }
  EXPECT_EQ(shared->GetRefCount(), 1);
}

}  // namespace
}  // namespace ZQ
