// Notification identifiers, the notification record and the recycling of its memory.
#include "zq/notification/Notification.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "zq/base/Holder.h"

namespace ZQ {
namespace {

// Counts the parameter objects alive, to see when a notification lets go of its parameter.
int g_liveParameters = 0;
class CountedParameter : public LHolder<int> {
 public:
  // Counting in the constructor and destructor shows the moment of release, which the address of a
  // reused block could not.
  explicit CountedParameter(int value) : LHolder<int>(value) { ++g_liveParameters; }
  ~CountedParameter() override { --g_liveParameters; }
};

TEST(NotificationIDTest, InternsNamesToOnePointerPerExactText) {
  EXPECT_EQ(LNotification::GetNotificationID(nullptr), nullptr);
  EXPECT_EQ(LNotification::GetNotificationID(u""), nullptr);

  // A name built at run time, so its text is not the literal the compiler may share.
  const std::u16string text = u"TEST_INTERNED_NAME";
  const NotificationID id = LNotification::GetNotificationID(text.c_str());
  ASSERT_NE(id, nullptr);
  // The registry must copy the text: the caller's buffer may vanish while the identifier is still
  // in use.
  EXPECT_NE(id, text.c_str()) << "the identifier is the registry's own copy";
  EXPECT_EQ(std::u16string(id), text);
  EXPECT_EQ(LNotification::GetNotificationID(u"TEST_INTERNED_NAME"), id);
  // An identifier is itself a name, so passing one back in gives the same pointer.
  EXPECT_EQ(LNotification::GetNotificationID(id), id);
  const NotificationID lower = LNotification::GetNotificationID(u"test_interned_name");
  EXPECT_NE(lower, id) << "letter case makes another notification";
  // The count is taken after both spellings are known. Looking them up again, or asking for an
  // empty name, must not make it grow.
  const uint32_t registered = GetNotificationNameRegistry().GetCount();
  EXPECT_EQ(LNotification::GetNotificationID(text.c_str()), id);
  EXPECT_EQ(LNotification::GetNotificationID(lower), lower);
  EXPECT_EQ(LNotification::GetNotificationID(u""), nullptr);
  EXPECT_EQ(GetNotificationNameRegistry().GetCount(), registered) << "nothing new registered";
}

TEST(NotificationIDTest, IdentifiersStayValidWhileTheRegistryGrows) {
  const NotificationID first = LNotification::GetNotificationID(u"TEST_FIRST_OF_MANY");
  const ConstRCPtr<LNotification> held = LNotification::Create(first);
  // The two letters are the remainder and the quotient by 26, so no pair repeats: 27 gives "BB"
  // and 599 gives "BX". The volume is meant to make the registry enlarge its storage.
  for (int i = 0; i < 600; ++i) {
    const std::u16string name = u"TEST_GROWTH_" + std::u16string(1, char16_t(u'A' + i % 26)) +
                                std::u16string(1, char16_t(u'A' + i / 26));
    ASSERT_NE(LNotification::GetNotificationID(name.c_str()), nullptr);
  }
  // Reads through the old pointer. Had growth moved the text, every identifier handed out earlier
  // would dangle, including the one inside the held notification.
  EXPECT_EQ(std::u16string(first), u"TEST_FIRST_OF_MANY");
  EXPECT_EQ(LNotification::GetNotificationID(u"TEST_FIRST_OF_MANY"), first);
  EXPECT_TRUE(held->GetNotificationName().Equals(u"TEST_FIRST_OF_MANY"));
}

TEST(NotificationIDTest, TheSystemsNamesInternToDistinctIdentifiers) {
  std::set<NotificationID> ids;
  for (const char16_t* name : kNotificationNames) {
    const NotificationID id = LNotification::GetNotificationID(name);
    ASSERT_NE(id, nullptr);
    EXPECT_EQ(std::u16string(id), std::u16string(name));
    ids.insert(id);
  }
  // A set drops repeats, so the full number shows that no two names share an identifier.
  EXPECT_EQ(ids.size(), 82u);
  // Names are matched by exact text, so the spelling is part of the identity and must stay as it
  // is.
  EXPECT_EQ(std::u16string(NID_VISIBLITY_CONDITION_CHANGE), u"NID_VISIBLITY_CONDITION_CHANGE");
}

TEST(NotificationTest, CarriesItsIdentifierNameAndParameter) {
  const RCPtr<LHolder<int>> number(new LHolder<int>(7));
  const ConstRCPtr<LNotification> notification = LNotification::Create(NID_VALUE_CHANGE, number);
  ASSERT_FALSE(notification.IsNull());
  EXPECT_EQ(notification->GetID(), LNotification::GetNotificationID(NID_VALUE_CHANGE));
  EXPECT_TRUE(notification->GetNotificationName().Equals(NID_VALUE_CHANGE));
  // The same object, not a copy: the notification shares the parameter with its creator.
  EXPECT_EQ(notification->GetParameter().Get(), number.Get());
  EXPECT_FALSE(notification->IsPosted());
  // An empty or null name has no identifier, so creation yields a null reference instead of a
  // notification. Callers have to check for that.
  EXPECT_TRUE(LNotification::Create(u"").IsNull());
  EXPECT_TRUE(LNotification::Create(nullptr).IsNull());
  EXPECT_TRUE(LNotification::CreateNew(u"").IsNull());
}

class NotificationPoolTest : public ::testing::Test {
 protected:
  void SetUp() override { LNotification::EnablePooling(true); }
  void TearDown() override {
    // Switching off also empties the pool, so the blocks a test left behind do not reach the next
    // one.
    LNotification::EnablePooling(false);
    EXPECT_EQ(LNotification::GetPooledCount(), 0u);
    EXPECT_EQ(g_liveParameters, 0);
  }
};

TEST_F(NotificationPoolTest, TheLastReleaseFreesTheParameterAndTheNextCreateReusesTheBlock) {
  ConstRCPtr<LNotification> first =
      LNotification::Create(NID_VALUE_CHANGE, RCPtr<CountedParameter>(new CountedParameter(1)));
  // Remembered for comparison only; after the release below it must not be read through.
  const LNotification* block = first.Get();
  EXPECT_EQ(g_liveParameters, 1);
  first = nullptr;
  EXPECT_EQ(g_liveParameters, 0) << "released with the notification, not with the block";
  EXPECT_EQ(LNotification::GetPooledCount(), 1u);

  const ConstRCPtr<LNotification> second =
      LNotification::Create(NID_MOUSE_MOVE, RCPtr<CountedParameter>(new CountedParameter(2)));
  // The same memory, but with nothing left of its former use: identifier, parameter and posted
  // mark are checked in turn.
  EXPECT_EQ(second.Get(), block);
  EXPECT_EQ(second->GetID(), LNotification::GetNotificationID(NID_MOUSE_MOVE));
  EXPECT_EQ(dynamic_cast<const LHolder<int>*>(second->GetParameter().Get())->GetValue(), 2);
  EXPECT_FALSE(second->IsPosted());
  EXPECT_EQ(LNotification::GetPooledCount(), 0u);
}

TEST_F(NotificationPoolTest, HandsOutTheBlockReleasedLastAndCreateNewNeverTakesOne) {
  ConstRCPtr<LNotification> a = LNotification::Create(NID_MOUSE_DOWN);
  ConstRCPtr<LNotification> b = LNotification::Create(NID_MOUSE_UP);
  const LNotification* blockOfA = a.Get();
  const LNotification* blockOfB = b.Get();
  // Released in the order a, b. The pool gives back the latest first, so the next two creations
  // receive b's block and then a's.
  a = nullptr;
  b = nullptr;
  EXPECT_EQ(LNotification::GetPooledCount(), 2u);

  // CreateNew allocates even though two blocks are waiting, so the pool count does not move.
  const ConstRCPtr<LNotification> fresh = LNotification::CreateNew(NID_LEFT_CLICK);
  EXPECT_EQ(LNotification::GetPooledCount(), 2u);
  EXPECT_TRUE(LNotification::Create(u"").IsNull());
  EXPECT_EQ(LNotification::GetPooledCount(), 2u) << "an empty name takes nothing";
  const ConstRCPtr<LNotification> reusedB = LNotification::Create(NID_LEFT_CLICK);
  const ConstRCPtr<LNotification> reusedA = LNotification::Create(NID_LEFT_CLICK);
  EXPECT_EQ(reusedB.Get(), blockOfB);
  EXPECT_EQ(reusedA.Get(), blockOfA);
}

TEST_F(NotificationPoolTest, ANotificationHeldAsAPlainObjectIsRecycledToo) {
  // The last release goes through a base class pointer. Recycling must depend on the object
  // itself, not on the type of the reference holding it.
  ConstRCPtr<LRefCountedObject> asObject = LNotification::Create(NID_IDLE);
  asObject = nullptr;
  EXPECT_EQ(LNotification::GetPooledCount(), 1u);
}

TEST_F(NotificationPoolTest, SwitchingPoolingOffFreesThePoolAndLaterReleasesFreeAtOnce) {
  // Each temporary is released at the end of its statement, so the next round takes the block that
  // has just come back.
  for (int i = 0; i < 3; ++i) LNotification::Create(NID_IDLE);
  EXPECT_EQ(LNotification::GetPooledCount(), 1u) << "one block served all three in turn";
  // The first creation empties the pool and the second has to allocate. Both blocks return
  // afterwards, which makes two.
  ConstRCPtr<LNotification> a = LNotification::Create(NID_IDLE);
  ConstRCPtr<LNotification> b = LNotification::Create(NID_IDLE);
  a = nullptr;
  b = nullptr;
  EXPECT_EQ(LNotification::GetPooledCount(), 2u);
  LNotification::EnablePooling(false);
  EXPECT_EQ(LNotification::GetPooledCount(), 0u);
  // With pooling off, the release frees the memory directly and the count stays at zero.
  LNotification::Create(NID_IDLE);
  EXPECT_EQ(LNotification::GetPooledCount(), 0u);
}

}  // namespace
}  // namespace ZQ
