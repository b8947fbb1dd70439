// A handling class routing its notifications through its handler map.
#include "zq/notification/NotificationHandler.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "NotificationTestSupport.h"

namespace ZQ {
namespace {

// A client whose base class records what reaches it, and whose own handlers record their
// name; "forward" passes the notification on to the base.
class RecordingBase : public LNotificationClient {
 public:
  NHRESULT OnNotification(const NotificationDistributorRCPtr&,
                          const ConstNotificationRCPtr&) override {
    calls.push_back("base");
    // The base records and answers "forward" itself, so a test can tell a notification that ended
    // in an own handler from one that also travelled up.
    return NH_FORWARD_TO_BASE;
  }
  std::vector<std::string> calls;
};

class Handling : public RecordingBase {
 public:
  // The map receives its owner while the owner is still being built. The test can cut that link
  // later with ClearOwner.
  Handling() : handlers(this) {}

  NHRESULT OnValue(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr&) {
    calls.push_back("value");
    return NH_HANDLED;
  }
  NHRESULT OnOther(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr&) {
    calls.push_back("other");
    return NH_HANDLED;
  }
  NHRESULT OnForward(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr&) {
    calls.push_back("forward");
    return NH_FORWARD_TO_BASE;
  }

  NHRESULT OnNotification(const NotificationDistributorRCPtr& distributor,
                          const ConstNotificationRCPtr& notification) override {
    NHRESULT result = NH_FORWARD_TO_BASE;
    // Dispatch reports whether the pair of distributor and identifier has an entry, and puts the
    // handler's answer into result. The base is reached in two cases: no entry, or an entry whose
    // handler answered NH_FORWARD_TO_BASE, as OnForward does. Starting result at the forward value
    // keeps the no-entry case on the same path.
    if (handlers.Dispatch(distributor, notification, result) && result != NH_FORWARD_TO_BASE) {
      return result;
    }
    return RecordingBase::OnNotification(distributor, notification);
  }
  ZQRESULT OnDistributorDetached(const NotificationDistributorRCPtr& distributor,
                                 NotificationID id) override {
    // The entry is keyed by the distributor's address, so it goes as soon as that distributor
    // detaches. Without this line HasEntry would still find the pair after DetachAllClients.
    handlers.Erase(distributor.Get(), id);
    return RecordingBase::OnDistributorDetached(distributor, id);
  }

  LNotificationHandler<Handling> handlers;
};

using Strings = std::vector<std::string>;

// The same identifier is mapped at two distributors to different handlers, which shows that the
// key is the pair and not the identifier alone.
TEST(NotificationHandlerTest, RoutesEachDistributorAndIdentifierToItsHandler) {
  const NotificationDistributorRCPtr first = test::MakeDistributor();
  const NotificationDistributorRCPtr second = test::MakeDistributor();
  const RCPtr<Handling> owner(new Handling);
  auto& handlers = owner->handlers;
  EXPECT_EQ(handlers.RegisterForNotification(&Handling::OnValue, first, NID_VALUE_CHANGE), S_OK);
  EXPECT_EQ(handlers.RegisterForNotification(&Handling::OnForward, first, NID_MOUSE_MOVE), S_OK);
  EXPECT_EQ(handlers.RegisterForNotification(&Handling::OnOther, second, NID_VALUE_CHANGE), S_OK);
  // A second handler for a mapped pair is ignored; the registration is not doubled.
  EXPECT_EQ(handlers.RegisterForNotification(&Handling::OnOther, first, NID_VALUE_CHANGE), S_OK);
  // A null distributor is answered with E_INVALIDARG, whereas an empty name below gives E_FAIL;
  // neither adds a registration.
  EXPECT_EQ(handlers.RegisterForNotification(&Handling::OnValue, NotificationDistributorRCPtr(),
                                             NID_VALUE_CHANGE),
            E_INVALIDARG);
  EXPECT_EQ(handlers.RegisterForNotification(&Handling::OnValue, first, u""), E_FAIL);
  // Three pairs count: value change and mouse move at the first distributor, value change at the
  // second. The repeated pair and the two refused calls leave the number alone.
  EXPECT_EQ(owner->GetRegistrationCount(), 3);
  // Registered without a handler: goes to the base.
  owner->RegisterForNotification(second, NID_LEFT_CLICK);

  const struct {
    // A reference, so the rows share the two distributors declared above, which outlive the table.
    const NotificationDistributorRCPtr& distributor;
    const char16_t* name;
    Strings calls;
  } cases[] = {
      {first, NID_VALUE_CHANGE, {"value"}},
      {second, NID_VALUE_CHANGE, {"other"}},
      {first, NID_MOUSE_MOVE, {"forward", "base"}},
      {second, NID_LEFT_CLICK, {"base"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(LNotification::Create(c.name)->GetNotificationName().ToOther().GetString());
    // The recorder is shared by the rows, so it is emptied before each one to compare only that
    // row's calls.
    owner->calls.clear();
    c.distributor->DistributeNotification(LNotification::Create(c.name));
    EXPECT_EQ(owner->calls, c.calls);
  }

  // The distributor dropping the owner takes the entries with the registrations.
  const NotificationID value = LNotification::GetNotificationID(NID_VALUE_CHANGE);
  // Detaching runs the owner's OnDistributorDetached, which erases the map entries of the first
  // distributor only.
  first->DetachAllClients();
  EXPECT_FALSE(handlers.HasEntry(first.Get(), value));
  EXPECT_TRUE(handlers.HasEntry(second.Get(), value));
  // Four registrations existed, three mapped and one without a handler. Two belonged to the first
  // distributor, so 4 - 2 = 2 remain.
  EXPECT_EQ(owner->GetRegistrationCount(), 2);
  // Erase answers whether there was an entry to remove, hence true and then false. It touches the
  // map alone: the registration stays, so the next notification still arrives and falls through to
  // the base.
  EXPECT_TRUE(handlers.Erase(second.Get(), value));
  EXPECT_FALSE(handlers.Erase(second.Get(), value));
  owner->calls.clear();
  second->DistributeNotification(LNotification::Create(NID_VALUE_CHANGE));
  EXPECT_EQ(owner->calls, (Strings{"base"})) << "still registered, no longer mapped";

  // Without an owner the map has no object to call a handler on, so Dispatch answers false.
  handlers.ClearOwner();
  NHRESULT result = NH_FORWARD_TO_BASE;
  EXPECT_FALSE(handlers.Dispatch(second, LNotification::Create(NID_LEFT_CLICK), result));
  owner->UnregisterFromAllNotifications();
}

TEST(NotificationHandlerTest, ADisablerSuspendsOneSubscriptionForItsScope) {
  const NotificationDistributorRCPtr box = test::MakeDistributor();
  const RCPtr<Handling> owner(new Handling);
  auto& handlers = owner->handlers;
  const NotificationID value = LNotification::GetNotificationID(NID_VALUE_CHANGE);
  // The extra flag bits are there to be compared after the suspension: a registration restored
  // with default flags would fail that check.
  ASSERT_EQ(handlers.RegisterForNotification(&Handling::OnValue, box, NID_VALUE_CHANGE,
                                             kNotificationCoalesce | 0x10),
            S_OK);
  ASSERT_EQ(handlers.RegisterForNotification(&Handling::OnOther, box, NID_MOUSE_MOVE), S_OK);
  {
    // The constructor takes away both the map entry and the registration, so the count falls from
    // 2 to 1. Its destructor at the closing brace puts them back.
    const CAutoNotificationDisabler<Handling> disabler(handlers, box, NID_VALUE_CHANGE);
    EXPECT_FALSE(handlers.HasEntry(box.Get(), value));
    EXPECT_EQ(owner->GetRegistrationCount(), 1);
    box->DistributeNotification(LNotification::Create(NID_VALUE_CHANGE));
    box->DistributeNotification(LNotification::Create(NID_MOUSE_MOVE));
    EXPECT_EQ(owner->calls, Strings{"other"}) << "only the other subscription is served";
  }
  uint32_t flags = 0;
  // Asks the distributor rather than the map, so this proves the registration itself came back,
  // with its flags.
  EXPECT_EQ(box->GetRegistrationFlags(owner, value, flags), S_OK);
  EXPECT_EQ(flags, kNotificationCoalesce | 0x10u) << "registered again with its flags";
  EXPECT_EQ(owner->GetRegistrationCount(), 2);
  owner->calls.clear();
  EXPECT_TRUE(handlers.HasEntry(box.Get(), value));
  NHRESULT answer = NH_FORWARD_TO_BASE;
  // Calls the map directly, without the distributor, to check which handler the restored entry
  // leads to.
  EXPECT_TRUE(handlers.Dispatch(box, LNotification::Create(NID_VALUE_CHANGE), answer));
  EXPECT_EQ(owner->calls, Strings{"value"}) << "and mapped to the same handler";

  // Nothing to suspend: the failed-result error, naming the operation.
  const auto failure = [](const auto& action) {
    // Turns the outcome of an action into text that can be compared. Only FailedResultException is
    // caught; another exception type would leave the lambda and fail the test.
    try {
      action();
    } catch (const FailedResultException& error) {
      return std::string(error.what());
    }
    return std::string("no exception");
  };
  // NID_IDLE was not registered at this distributor, so the constructor throws and no destructor
  // runs for the unfinished object.
  EXPECT_THAT(failure([&] { CAutoNotificationDisabler<Handling>(handlers, box, NID_IDLE); }),
              ::testing::StartsWith("Failed Result : ZQRESULT = 80004005 : "
                                    "ZQ::CAutoNotificationDisabler<"));
  // The message is checked in two pieces because the spelling of the template argument between
  // them depends on the compiler.
  EXPECT_THAT(failure([&] { CAutoNotificationDisabler<Handling>(handlers, box, NID_IDLE); }),
              ::testing::HasSubstr(">::CAutoNotificationDisabler : "));
  // Registering again fails (the map lost its owner meanwhile): the destructor, which may run
  // while an exception unwinds, throws nothing and reports the failure instead.
  static std::vector<std::string> reports;
  reports.clear();
  // The lambda captures nothing, which is why the list it writes to is static. The former report
  // function is kept and put back at the end, since the setting outlives this test.
  const DisablerFailureReport previous =
      SetDisablerFailureReport([](const std::string& message) { reports.push_back(message); });
  EXPECT_EQ(failure([&] {
              // NID_MOUSE_MOVE is still mapped, so construction succeeds. Clearing the owner
              // inside the scope makes only the destructor's renewed registration fail.
              CAutoNotificationDisabler<Handling> disabler(handlers, box, NID_MOUSE_MOVE);
              handlers.ClearOwner();
            }),
            "no exception");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_THAT(reports[0], ::testing::HasSubstr(">::~CAutoNotificationDisabler : "));
  // Also while another exception leaves the scope: that exception arrives, not a terminate.
  reports.clear();
  // A second owner is needed because the first one's map has just lost its owner for good.
  const RCPtr<Handling> other(new Handling);
  ASSERT_EQ(other->handlers.RegisterForNotification(&Handling::OnOther, box, NID_MOUSE_MOVE),
            S_OK);
  // The disabler is destroyed during unwinding. An exception from its destructor would end the
  // process there, so the original message arriving here shows that the failure took the report
  // path.
  EXPECT_EQ(failure([&] {
              CAutoNotificationDisabler<Handling> disabler(other->handlers, box, NID_MOUSE_MOVE);
              other->handlers.ClearOwner();
              throw FailedResultException("the scope's own failure");
            }),
            "the scope's own failure");
  EXPECT_EQ(reports.size(), 1u);
  SetDisablerFailureReport(previous);
  other->UnregisterFromAllNotifications();
  // Of the first owner's two registrations only the value change is left: the mouse move was
  // suspended and could not be restored.
  EXPECT_EQ(owner->GetRegistrationCount(), 1);
  owner->UnregisterFromAllNotifications();
}

}  // namespace
}  // namespace ZQ
