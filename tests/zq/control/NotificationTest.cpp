// Handler maps, direct delivery, idle requests and the notification parameters.
#include <memory>
#include <string>

#include "tests/zq/control/ControlTestFixture.h"

namespace ZQ::test {
namespace {

// Pins down which handler a notification reaches, how idle subscriptions follow a request count
// and how parameters print. Handlers append a word to a shared string, so its content shows which
// ran and in what order. A notification arrives through a source's distributor or straight from
// SendNotificationTo, and the map looks it up by distributor and id, with null standing for a
// command. A listener needs Initialize before its map is used and SetCreated before it handles
// anything.
class Listener : public LControl {
 public:
  using LControl::LControl;
  NHRESULT First(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr&) {
    calls += "first;";
    return NH_HANDLED;
  }
  NHRESULT Second(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr&) {
    calls += "second;";
    return NH_HANDLED;
  }
  // Records whether a distributor came along, so a command entry reached the wrong way would show
  // up in the string.
  NHRESULT Command(const NotificationDistributorRCPtr& d, const ConstNotificationRCPtr&) {
    calls += d.IsNull() ? "command;" : "command via distributor;";
    return NH_HANDLED;
  }
  // The map stores handlers as members of LControl, hence the cast from a Listener member. It is
  // valid only while the map's owner really is a Listener, since the call goes through that
  // object.
  static LControlHandlerMap<LControl>::Handler H(NHRESULT (Listener::*f)(
      const NotificationDistributorRCPtr&, const ConstNotificationRCPtr&)) {
    return static_cast<LControlHandlerMap<LControl>::Handler>(f);
  }
  std::string calls;
};

TEST_F(ControlTest, HandlerMapsKeepTheFirstRegistrationAndSeparateCommands) {
  RCPtr<LControl> source(new LControl({}, WideString(u"source")));
  RCPtr<Listener> listener(new Listener({}, WideString(u"listener")));
  listener->Initialize();
  LControlHandlerMap<LControl>& map = *listener->GetHandlerMap();
  EXPECT_EQ(map.RegisterForNotification(Listener::H(&Listener::First), source, NID_VALUE_CHANGE), S_OK);
  // A second registration for the same source and id also answers S_OK but does not replace the
  // first: the later notification gives "first;" alone.
  EXPECT_EQ(map.RegisterForNotification(Listener::H(&Listener::Second), source, NID_VALUE_CHANGE), S_OK);
  // An empty source is refused and does not turn into a command entry.
  EXPECT_EQ(map.RegisterForNotification(Listener::H(&Listener::First), {}, NID_VALUE_CHANGE),
            E_INVALIDARG);
  EXPECT_EQ(map.RegisterForNotification(Listener::H(&Listener::Command), NID_LEFT_CLICK), S_OK);
  EXPECT_EQ(map.RegisterForNotification(Listener::H(&Listener::Command), u""), E_FAIL);

  // Before creation is complete nothing is handled.
  source->DistributeOwnNotification(NID_VALUE_CHANGE);
  LControl::SendNotificationTo(listener, NID_LEFT_CLICK);
  EXPECT_EQ(listener->calls, "");

  listener->SetCreated();
  source->DistributeOwnNotification(NID_VALUE_CHANGE);
  // A command entry is reached only by direct delivery; through a distributor the same id
  // finds only a subscription entry.
  map.RegisterForNotification(Listener::H(&Listener::Second), source, NID_LEFT_CLICK);
  LControl::SendNotificationTo(listener, NID_LEFT_CLICK);
  source->DistributeOwnNotification(NID_LEFT_CLICK);
  // "first;" comes from the value change, "command;" from the direct click and "second;" from the
  // click sent by the source. The calls made before SetCreated left nothing behind.
  EXPECT_EQ(listener->calls, "first;command;second;");

  // A distributor that goes away takes its entries.
  source->DetachAllClients();
  EXPECT_FALSE(map.HasEntry(source.Get(), LNotification::GetNotificationID(NID_VALUE_CHANGE)));
  // The command entry belongs to no distributor, so the detach leaves it alone.
  EXPECT_TRUE(map.HasEntry(nullptr, LNotification::GetNotificationID(NID_LEFT_CLICK)));
}

// A derived class keeps a map of its own and tries it before its base's; a handler that
// answers NH_FORWARD_TO_BASE lets the base see the notification too.
class Derived : public Listener {
 public:
  using Listener::Listener;
  // The base call sets up the base's map. The second map is typed for Derived, so its handlers
  // need no cast.
  ZQRESULT Initialize() override {
    Listener::Initialize();
    m_map = std::make_unique<LControlHandlerMap<Derived>>(this);
    return 0;
  }
  NHRESULT OnNotification(const NotificationDistributorRCPtr& d,
                          const ConstNotificationRCPtr& n) override {
    NHRESULT result = NH_FORWARD_TO_BASE;
    // Dispatch tells whether an entry was found and puts the handler's answer in result. Only a
    // found entry with a final answer stops here; everything else goes on to the base's map.
    if (mCreated && m_map && m_map->Dispatch(d, n, result) && result != NH_FORWARD_TO_BASE) {
      return result;
    }
    return Listener::OnNotification(d, n);
  }
  ZQRESULT OnDistributorDetached(const NotificationDistributorRCPtr& d, NotificationID id) override {
    // Both levels may hold an entry for the same distributor and id, so each erases its own.
    // Without this line the derived map would keep an entry for a source that is gone.
    if (m_map) m_map->Erase(d.Get(), id);
    return Listener::OnDistributorDetached(d, id);
  }
  NHRESULT Own(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr&) {
    calls += "derived;";
    return NH_FORWARD_TO_BASE;
  }
  std::unique_ptr<LControlHandlerMap<Derived>> m_map;
};

TEST_F(ControlTest, EachClassLevelHasItsOwnMap) {
  RCPtr<LControl> source(new LControl({}, WideString(u"source")));
  RCPtr<Derived> d(new Derived({}, WideString(u"d")));
  d->Initialize();
  d->SetCreated();
  d->m_map->RegisterForNotification(&Derived::Own, source, NID_VALUE_CHANGE);
  d->GetHandlerMap()->RegisterForNotification(Listener::H(&Listener::First), source, NID_VALUE_CHANGE);
  source->DistributeOwnNotification(NID_VALUE_CHANGE);
  // Own answers NH_FORWARD_TO_BASE, so First runs after it for the same notification.
  EXPECT_EQ(d->calls, "derived;first;");
  source->DetachAllClients();
  const NotificationID id = LNotification::GetNotificationID(NID_VALUE_CHANGE);
  EXPECT_FALSE(d->m_map->HasEntry(source.Get(), id));
  EXPECT_FALSE(d->GetHandlerMap()->HasEntry(source.Get(), id));
  EXPECT_EQ(d->LNotificationClient::GetRegistrationCount(), 0);
}

// The count tracks requests, while the window holds one registration for the control however high
// the count is.
TEST_F(ControlTest, IdleRequestsFollowTheCountAndTheAttachment) {
  // Not attached: the count rises and the subscription waits for the window.
  RCPtr<CountingControl> root(new CountingControl({}, WideString(u"root")));
  root->ApplyDescriptor(SkinBuilder::Control(kCountingClass, u"root"));
  root->SetCreated();
  // The 0 returned here is a status, as the count is already 1. ReleaseIdle, in contrast, returns
  // the requests that remain.
  EXPECT_EQ(root->RequestIdle(), 0);
  EXPECT_EQ(root->GetIdleRequestCount(), 1);
  EXPECT_EQ(window->GetRegistrationCount(), 0);
  window->Attach(root);
  EXPECT_EQ(window->GetRegistrationCount(), 1);

  IdleDriver idle(app);
  idle.Run(3);
  EXPECT_EQ(root->idles, 3);
  EXPECT_EQ(root->RequestIdle(), 0);
  // Two requests less one leave 1, so the registration stays. The next release reaches 0 and
  // removes it.
  EXPECT_EQ(root->ReleaseIdle(), 1);
  EXPECT_EQ(window->GetRegistrationCount(), 1);
  EXPECT_EQ(root->ReleaseIdle(), 0);
  EXPECT_EQ(window->GetRegistrationCount(), 0);
  idle.Run();
  // The pass after the last release no longer reaches the control, so the total stays at 3.
  EXPECT_EQ(root->idles, 3);
}

TEST_F(ControlTest, ParametersPrintTheirFields) {
  struct Case {
    // Held by base type, so ToString has to find the text of the actual parameter class.
    ConstRCPtr<LRefCountedObject> param;
    const char* text;
  };
  // Built apart from the table because its press point is set through fields before printing.
  RCPtr<LConditionsParam> conditions(new LConditionsParam);
  conditions->mPressX = 1.5;
  conditions->mPressY = -2;
  const Case cases[] = {
      {ConstRCPtr<LRefCountedObject>(new LPointParam(3, 4)), "point(3, 4)"},
      {ConstRCPtr<LRefCountedObject>(new LPointWithModifiersParam(3, 4, 0x10)),
       "point(3, 4)  modifiers: 0x00000010"},
      {ConstRCPtr<LRefCountedObject>(new LMouseButtonParam(-1, 2, 0x48)),
       "point(-1, 2)  modifiers: 0x00000048"},
      {ConstRCPtr<LRefCountedObject>(new LValueParam(0.25, 25)), "ValueParam = 0.250000"},
      {ConstRCPtr<LRefCountedObject>(conditions.Get()), "(1.5, -2)"},
  };
  for (const Case& c : cases) EXPECT_EQ(Narrow(c.param->ToString()), c.text);
}

}  // namespace
}  // namespace ZQ::test
