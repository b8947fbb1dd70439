// Centres and their manager, as the application uses them: clients on the application centre,
// posts from another thread, idle processing, and shut-down.
#include "zq/notification/NotificationCenterManager.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "NotificationTestSupport.h"
#include "zq/base/Holder.h"

namespace ZQ {
namespace {

using test::Delivery;
using test::Names;
using test::RecordingClient;

using Strings = std::vector<std::string>;

class NotificationCenterManagerTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // The manager is reached through a static accessor and would outlive the test; releasing it
    // here gives the next test a manager without centres.
    LNotificationCenterManager::ReleaseInstance();
    EXPECT_EQ(test::g_liveClients, 0) << "clients leaked";
  }

  // Clients write here through a pointer. As a fixture member it outlives the clients held by a
  // test body.
  std::vector<Delivery> log;
};

TEST_F(NotificationCenterManagerTest, LooksCentresUpByExactName) {
  const RCPtr<LNotificationCenterManager> manager = LNotificationCenterManager::GetInstance();
  EXPECT_EQ(LNotificationCenterManager::GetInstance(), manager);
  EXPECT_TRUE(manager->GetNotificationCenter(WideString()).IsNull());
  // Must run before GetAppNotificationCenter: finding does not create a centre, so the name is
  // still unknown here.
  EXPECT_TRUE(manager->FindNotificationCenter(WideString(u"application")).IsNull());
  const RCPtr<LNotificationCenter> app = GetAppNotificationCenter();
  ASSERT_FALSE(app.IsNull());
  EXPECT_TRUE(app->GetName().Equals(u"application"));
  EXPECT_EQ(GetAppNotificationCenter(), app);
  EXPECT_EQ(manager->FindNotificationCenter(WideString(u"application")), app);
  const RCPtr<LNotificationCenter> upper =
      manager->GetNotificationCenter(WideString(u"Application"));
  EXPECT_NE(upper, app);
  // The two spellings are separate centres because the lookup respects case; the lookups that
  // returned null added none.
  EXPECT_EQ(manager->GetCenterCount(), 2u);
  EXPECT_EQ(app->GetDistributor(), app) << "a centre is its own queue's target";
}

TEST_F(NotificationCenterManagerTest,
       IdleProcessingDeliversWhatOtherThreadsPostedToTheApplication) {
  const RCPtr<LNotificationCenter> app = GetAppNotificationCenter();
  const RCPtr<LNotificationCenter> second =
      LNotificationCenterManager::GetInstance()->GetNotificationCenter(WideString(u"second"));
  const RCPtr<RecordingClient> engine = RecordingClient::Make("engine", &log);
  engine->RegisterForNotification(app, NID_DEVICE_CONNECTION_STATE_CHANGE);
  engine->RegisterForNotification(app, NID_IDLE);
  const RCPtr<RecordingClient> other = RecordingClient::Make("second", &log);
  other->RegisterForNotification(second, NID_IDLE);

  std::thread connection([] {
    GetAppNotificationCenter()->PostNotification(LNotification::Create(
        NID_DEVICE_CONNECTION_STATE_CHANGE, RCPtr<LHolder<int>>(new LHolder<int>(1))));
  });
  // Joining before the log is read ensures the post has finished, so an empty log proves that
  // posting only queues and does not deliver on the posting thread.
  connection.join();
  EXPECT_TRUE(log.empty());
  const RCPtr<LNotificationCenterManager> manager = LNotificationCenterManager::GetInstance();
  // Passing true adds the NID_IDLE round. The second centre yields one delivery, the application
  // centre two: the queued state change, then idle.
  EXPECT_FALSE(manager->ProcessNotifications(true));
  // The centre created last is processed first; each sends NID_IDLE after its queue.
  EXPECT_EQ(Names(log), (Strings{"second", "engine", "engine"}));
  EXPECT_EQ(log[1].id, LNotification::GetNotificationID(NID_DEVICE_CONNECTION_STATE_CHANGE));

  log.clear();
  // With false and queues already emptied by the first call, not even NID_IDLE is sent.
  EXPECT_FALSE(manager->ProcessNotifications(false));
  EXPECT_TRUE(log.empty());
}

TEST_F(NotificationCenterManagerTest, ReleasingTheManagerFreesCentresAndDetachesTheirClients) {
  // The centre holds itself through its registrations and its queue; the manager's release
  // is its last outside reference.
  const ConstNotificationRCPtr queued = LNotification::Create(NID_APP_EXIT_REQ);
  const RCPtr<RecordingClient> application = RecordingClient::Make("application", &log);
  // A bare address adds no reference. After the release it is only looked up in the registered
  // list, so the test does not dereference a freed centre.
  const LNotificationDistributor* center = nullptr;
  {
    // The inner scope ends the test's own reference to the centre, leaving the manager as its only
    // outside holder.
    const RCPtr<LNotificationCenter> app = GetAppNotificationCenter();
    center = app.Get();
    application->RegisterForNotification(app, NID_APP_EXIT_REQ);
    app->PostNotification(queued);
  }
  EXPECT_TRUE(LNotificationDistributor::IsInRegisteredList(center));
  EXPECT_TRUE(queued->IsPosted());
  LNotificationCenterManager::ReleaseInstance();
  EXPECT_FALSE(LNotificationDistributor::IsInRegisteredList(center)) << "the centre is gone";
  EXPECT_EQ(application->GetRegistrationCount(), 0) << "the centre detached its client";
  // The one reference left is the test's own; the registration's reference went with the centre.
  EXPECT_EQ(application->GetRefCount(), 1);
  EXPECT_FALSE(queued->IsPosted()) << "the centre discarded what was queued";
  // The queued notification was dropped, not delivered during the release.
  EXPECT_TRUE(log.empty());
  // A later request builds a new manager with a new application centre.
  EXPECT_EQ(LNotificationCenterManager::GetInstance()->GetCenterCount(), 0u);
  // The new manager starts with zero centres, so this call has to create the application centre
  // again.
  EXPECT_FALSE(GetAppNotificationCenter().IsNull());
}

}  // namespace
}  // namespace ZQ
