// Registration, delivery order and re-entrancy of distributors and clients.
#include "zq/notification/NotificationDistributor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "NotificationTestSupport.h"
#include "zq/notification/NotificationClient.h"

namespace ZQ {
namespace {

using test::Delivery;
using test::MakeDistributor;
using test::Names;
using test::RecordingClient;

using Strings = std::vector<std::string>;

class NotificationDistributorTest : public ::testing::Test {
 protected:
  // This runs after the test body's locals are gone, so a client still counted here is being kept
  // alive by something else, such as a registration.
  void TearDown() override { EXPECT_EQ(test::g_liveClients, 0) << "clients leaked"; }

  // Registers clients named `names` with `distributor` for NID_VALUE_CHANGE, in that order.
  std::vector<RCPtr<RecordingClient>> Register(const NotificationDistributorRCPtr& distributor,
                                               const Strings& names) {
    // The returned vector holds the only outside references. A caller that discards it frees the
    // clients, and their registrations go with them.
    std::vector<RCPtr<RecordingClient>> clients;
    for (const std::string& name : names) {
      clients.push_back(RecordingClient::Make(name, &log));
      EXPECT_NE(clients.back()->RegisterForNotification(distributor, NID_VALUE_CHANGE), nullptr);
    }
    return clients;
  }

  // Delivery happens inside this call, so the log can be checked as soon as it returns. The result
  // is S_OK when a registered client was found and S_FALSE when there was nobody to serve.
  ZQRESULT Send(const NotificationDistributorRCPtr& distributor, const char16_t* name) {
    return distributor->DistributeNotification(LNotification::Create(name));
  }

  // One log shared by the clients of a test, so the order of its entries is the order of delivery
  // across clients.
  std::vector<Delivery> log;
};

TEST_F(NotificationDistributorTest, ServesTheLatestRegistrationFirstAndPassesItself) {
  const NotificationDistributorRCPtr distributor = MakeDistributor();
  const auto clients = Register(distributor, {"A", "B", "C"});
  EXPECT_EQ(Send(distributor, NID_VALUE_CHANGE), S_OK);
  // Registration appends, so A, B and C sit at indexes 0, 1 and 2, and a pass runs from the
  // highest index down.
  EXPECT_EQ(Names(log), (Strings{"C", "B", "A"}));
  EXPECT_EQ(clients[0]->lastDistributor, distributor.Get());

  // Another identifier, or none registered: no pass.
  EXPECT_EQ(Send(distributor, NID_MOUSE_MOVE), S_FALSE);
  EXPECT_EQ(distributor->DistributeNotification(ConstNotificationRCPtr()), E_INVALIDARG);
  // Still the three deliveries of the first pass: neither the unmatched identifier nor the null
  // notification reached a client.
  EXPECT_EQ(log.size(), 3u);
  for (const auto& client : clients) client->UnregisterFromAllNotifications();
}

TEST_F(NotificationDistributorTest, RegisteringAgainKeepsOneRegistrationAndReplacesItsFlags) {
  const NotificationDistributorRCPtr distributor = MakeDistributor();
  const RCPtr<RecordingClient> client = RecordingClient::Make("A", &log);
  const RCPtr<RecordingClient> other = RecordingClient::Make("B", &log);
  EXPECT_EQ(distributor->RegisterClient(client, NID_VALUE_CHANGE, 0x4), S_OK);
  EXPECT_EQ(distributor->RegisterClient(other, NID_VALUE_CHANGE, 0x2), S_OK);
  // S_FALSE means the client was already registered for this identifier. It is returned both for
  // unchanged flags and, on the next line, for changed ones that do take effect.
  EXPECT_EQ(distributor->RegisterClient(client, NID_VALUE_CHANGE, 0x4), S_FALSE);
  EXPECT_EQ(distributor->RegisterClient(client, NID_VALUE_CHANGE, 0x8), S_FALSE);
  EXPECT_EQ(distributor->GetRegistrationCount(), 2);
  uint32_t flags = 0;
  EXPECT_EQ(distributor->GetRegistrationFlags(client, NID_VALUE_CHANGE, flags), S_OK);
  EXPECT_EQ(flags, 0x8u);
  const auto pool = distributor->FindClientPool(LNotification::GetNotificationID(NID_VALUE_CHANGE));
  ASSERT_FALSE(pool.IsNull());
  // 0x8 from the first client and 0x2 from the other give 0xA. Merely adding the new bits to the
  // old union would keep the replaced 0x4 and give 0xE.
  EXPECT_EQ(pool->GetCombinedFlags(), 0xAu) << "recomputed from every registration";
  EXPECT_EQ(pool->GetClientCount(), 2u);

  EXPECT_EQ(distributor->GetRegistrationFlags(client, NID_MOUSE_MOVE, flags), E_FAIL);
  EXPECT_EQ(distributor->GetRegistrationFlags(client, u"", flags), E_FAIL);
  EXPECT_EQ(distributor->RegisterClient(ConstRCPtr<LNotificationClient>(), NID_VALUE_CHANGE, 0),
            E_INVALIDARG);
  EXPECT_EQ(distributor->RegisterClient(client, u"", 0), S_FALSE);
  EXPECT_EQ(distributor->UnregisterClient(client, NID_MOUSE_MOVE), S_FALSE);
  EXPECT_EQ(distributor->UnregisterClient(client, u""), E_INVALIDARG);
  // The return value is the number of registrations removed, which is one because registering
  // again never added a second.
  EXPECT_EQ(distributor->UnregisterClientFromAll(client), 1);
  EXPECT_EQ(distributor->UnregisterClientFromAll(other), 1);
  EXPECT_EQ(distributor->GetRegistrationCount(), 0);
}

// What a client does while it is served, and whom the pass then serves.
struct ReentryCase {
  const char* what;
  std::string actor;  // the client that acts when it is served
  // UnregisterSelfAndBelow picks its targets by comparing names, which works because the clients
  // are registered in alphabetical order.
  enum Action { UnregisterSelf, UnregisterOther, RegisterNew, UnregisterSelfAndBelow } action;
  std::string other;  // the client unregistered by UnregisterOther
  Strings served;     // the whole pass, in order
};

TEST_F(NotificationDistributorTest, ClientsChangingTheRegistrationsDuringAPassAreServedOnce) {
  // A to D sit at indexes 0 to 3 and are served downwards. Removing a lower entry shifts the
  // others: when C at 2 removes A, B moves to 0 and C to 1. A pass that simply went on with index
  // 1 would serve C twice, so it has to follow the client it is serving.
  const ReentryCase cases[] = {
      {"the client served first unregisters itself",
       "D",
       ReentryCase::UnregisterSelf,
       "",
       {"D", "C", "B", "A"}},
      {"a client in the middle unregisters itself",
       "B",
       ReentryCase::UnregisterSelf,
       "",
       {"D", "C", "B", "A"}},
      {"a client unregisters one still to be served",
       "C",
       ReentryCase::UnregisterOther,
       "B",
       {"D", "C", "A"}},
      {"a client unregisters one already served",
       "B",
       ReentryCase::UnregisterOther,
       "D",
       {"D", "C", "B", "A"}},
      {"a client unregisters the first registration",
       "C",
       ReentryCase::UnregisterOther,
       "A",
       {"D", "C", "B"}},
      {"a client unregisters itself and all below it",
       "C",
       ReentryCase::UnregisterSelfAndBelow,
       "",
       {"D", "C"}},
      {"a client registered during the pass waits for the next",
       "C",
       ReentryCase::RegisterNew,
       "",
       {"D", "C", "B", "A"}},
  };
  for (const ReentryCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The fixture's log is shared by all the cases, so each one starts by emptying it.
    log.clear();
    const NotificationDistributorRCPtr distributor = MakeDistributor();
    auto clients = Register(distributor, {"A", "B", "C", "D"});
    // Declared outside the action so that the new client outlives the callback; a local reference
    // there would be the last outside one and free the client at once.
    RCPtr<RecordingClient> late;
    const NotificationID id = LNotification::GetNotificationID(NID_VALUE_CHANGE);
    bool acted = false;
    for (const auto& client : clients) {
      if (client->GetName() != c.actor) continue;
      client->action = [&](RecordingClient& self, const ConstNotificationRCPtr&) {
        // The actor acts only once. In the RegisterNew case C is served again by the second pass
        // and would otherwise create another E, replacing the one held in late.
        if (std::exchange(acted, true)) return;
        switch (c.action) {
          case ReentryCase::UnregisterSelf:
            EXPECT_EQ(self.UnregisterForNotification(distributor, id), S_OK);
            break;
          case ReentryCase::UnregisterOther:
            for (const auto& other : clients) {
              if (other->GetName() == c.other) other->UnregisterFromAllNotifications();
            }
            break;
          case ReentryCase::UnregisterSelfAndBelow:
            for (const auto& other : clients) {
              // Names are single letters, so for C this matches A, B and C itself. The clients
              // vector still holds references, so none of them is freed while the action runs.
              if (other->GetName() <= self.GetName()) other->UnregisterFromAllNotifications();
            }
            break;
          case ReentryCase::RegisterNew:
            late = RecordingClient::Make("E", &log);
            late->RegisterForNotification(distributor, id);
            break;
        }
      };
    }
    EXPECT_EQ(Send(distributor, NID_VALUE_CHANGE), S_OK);
    EXPECT_EQ(Names(log), c.served);
    if (c.action == ReentryCase::RegisterNew) {
      log.clear();
      Send(distributor, NID_VALUE_CHANGE);
      // E was registered last and therefore comes first, now that a new pass has begun.
      EXPECT_EQ(Names(log), (Strings{"E", "D", "C", "B", "A"}));
      late->UnregisterFromAllNotifications();
    }
    for (const auto& client : clients) client->UnregisterFromAllNotifications();
  }
}

TEST_F(NotificationDistributorTest, ANestedPassOfTheSameIdentifierLeavesTheOuterPassIntact) {
  // B sends the same identifier again while it is served, and the inner pass unregisters C
  // (served already by the outer pass). With one shared position per pool the outer pass
  // would continue from where the inner one stopped and never reach A.
  const NotificationDistributorRCPtr distributor = MakeDistributor();
  auto clients = Register(distributor, {"A", "B", "C", "D"});
  const NotificationID id = LNotification::GetNotificationID(NID_VALUE_CHANGE);
  // Counts how often B has been served. The outer pass serves C at depth 0, so C stays; B then
  // raises it to 1 and sends, and C leaves in the inner pass. B's inner delivery finds 1 and does
  // not send again, which ends the recursion.
  int depth = 0;
  clients[1]->action = [&](RecordingClient&, const ConstNotificationRCPtr&) {
    if (depth++ == 0) Send(distributor, id);
  };
  clients[2]->action = [&](RecordingClient& self, const ConstNotificationRCPtr&) {
    if (depth == 1) self.UnregisterForNotification(distributor, id);
  };
  EXPECT_EQ(Send(distributor, NID_VALUE_CHANGE), S_OK);
  // Outer: D C B [inner: D C(leaves) B A] A.
  EXPECT_EQ(Names(log), (Strings{"D", "C", "B", "D", "C", "B", "A", "A"}));
  for (const auto& client : clients) client->UnregisterFromAllNotifications();
}

TEST_F(NotificationDistributorTest, DeliveringToOneClientReportsWhereThatClientNowIs) {
  const NotificationDistributorRCPtr distributor = MakeDistributor();
  auto clients = Register(distributor, {"A", "B", "C"});
  const auto pool = distributor->FindClientPool(LNotification::GetNotificationID(NID_VALUE_CHANGE));
  const ConstNotificationRCPtr key = LNotification::Create(NID_VALUE_CHANGE);
  // The index selects the client to serve, and the result is that client's index after the
  // delivery. Nothing moved here, so B is served at 1 and reported at 1.
  EXPECT_EQ(pool->DistributeToClient(distributor, 1, key), 1);
  EXPECT_EQ(Names(log), (Strings{"B"}));
  // C removes A (below it) while served: C is at index 1 afterwards.
  clients[2]->action = [&](RecordingClient&, const ConstNotificationRCPtr&) {
    clients[0]->UnregisterFromAllNotifications();
  };
  EXPECT_EQ(pool->DistributeToClient(distributor, 2, key), 1);
  // Only B and C remain, at indexes 0 and 1. Index 2 serves nobody and returns the count, 2.
  EXPECT_EQ(pool->DistributeToClient(distributor, 2, key), 2) << "past the end: the count";
  for (const auto& client : clients) client->UnregisterFromAllNotifications();
}

TEST_F(NotificationDistributorTest, ACoalescingClientIsNotServedWhatIsOnlySent) {
  const NotificationDistributorRCPtr distributor = MakeDistributor();
  const RCPtr<RecordingClient> plain = RecordingClient::Make("plain", &log);
  const RCPtr<RecordingClient> coalescing = RecordingClient::Make("coalescing", &log);
  plain->RegisterForNotification(distributor, NID_SET_STATUS_TEXT);
  coalescing->RegisterForNotification(distributor, NID_SET_STATUS_TEXT, kNotificationCoalesce);
  // The pass still reports S_OK, although the client registered with kNotificationCoalesce is
  // skipped.
  EXPECT_EQ(Send(distributor, NID_SET_STATUS_TEXT), S_OK);
  EXPECT_EQ(Names(log), (Strings{"plain"}));
  plain->UnregisterFromAllNotifications();
  coalescing->UnregisterFromAllNotifications();
}

TEST_F(NotificationDistributorTest, UnregisteringKeepsClientAndDistributorBookkeepingInStep) {
  const NotificationDistributorRCPtr first = MakeDistributor();
  const NotificationDistributorRCPtr second = MakeDistributor();
  const RCPtr<RecordingClient> client = RecordingClient::Make("A", &log);
  // The returned identifier is kept because UnregisterForNotification takes it below; a failed
  // registration returns null instead.
  const NotificationID value = client->RegisterForNotification(first, NID_VALUE_CHANGE);
  client->RegisterForNotification(first, NID_MOUSE_MOVE);
  client->RegisterForNotification(second, NID_VALUE_CHANGE);
  EXPECT_EQ(client->RegisterForNotification(NotificationDistributorRCPtr(), NID_VALUE_CHANGE),
            nullptr);
  EXPECT_EQ(client->RegisterForNotification(first, u""), nullptr);
  EXPECT_EQ(client->GetRegistrationCount(), 3);
  EXPECT_EQ(client->GetInternalCount(), 3);
  // Three registrations but two distributors: the list names each distributor once, however many
  // identifiers the client registered for there.
  EXPECT_EQ(client->GetDistributors().size(), 2u);
  EXPECT_TRUE(LNotificationDistributor::IsInRegisteredList(first.Get()));
  EXPECT_EQ(first->GetRefCount(), 1 + 2 + 1) << "outside, one per registration, the list";
  // The internal count covers references the distributor's own bookkeeping holds, two
  // registrations and the list entry. The fourth reference is the local pointer.
  EXPECT_EQ(first->GetInternalCount(), 3);

  EXPECT_EQ(client->UnregisterForNotification(first, value), S_OK);
  EXPECT_EQ(client->UnregisterForNotification(first, value), S_FALSE);
  EXPECT_EQ(client->UnregisterForNotification(NotificationDistributorRCPtr(), value), E_INVALIDARG);
  EXPECT_EQ(client->UnregisterForNotification(first, nullptr), E_INVALIDARG);
  EXPECT_EQ(client->GetDistributors().size(), 2u) << "still registered there for NID_MOUSE_MOVE";
  // The emptied pool stays, and sending to it finds nobody.
  EXPECT_EQ(Send(first, NID_VALUE_CHANGE), S_FALSE);

  // Two remain to be removed: NID_MOUSE_MOVE at the first distributor and NID_VALUE_CHANGE at the
  // second.
  EXPECT_EQ(client->UnregisterFromAllNotifications(), 2);
  EXPECT_EQ(client->GetRegistrationCount(), 0);
  EXPECT_EQ(client->GetInternalCount(), 0);
  EXPECT_TRUE(client->GetDistributors().empty());
  EXPECT_EQ(client->GetRefCount(), 1);
  // Losing its last registration also takes the distributor off the registered list, which is why
  // its count falls to the test's single reference.
  EXPECT_FALSE(LNotificationDistributor::IsInRegisteredList(first.Get()));
  EXPECT_EQ(first->GetRefCount(), 1);
  EXPECT_EQ(first->GetInternalCount(), 0);
  EXPECT_EQ(client->UnregisterForNotification(first, value), S_FALSE);
}

TEST_F(NotificationDistributorTest, UnregisteringFromTheDistributorsSideKeepsTheClient) {
  // Removing a registration through the distributor (not the client) uncounts it on the
  // client's side too: the client keeps its other subscriptions and its life.
  const NotificationDistributorRCPtr first = MakeDistributor();
  const NotificationDistributorRCPtr second = MakeDistributor();
  const RCPtr<RecordingClient> client = RecordingClient::Make("A", &log);
  client->RegisterForNotification(first, NID_VALUE_CHANGE);
  client->RegisterForNotification(first, NID_MOUSE_MOVE);
  client->RegisterForNotification(second, NID_VALUE_CHANGE);

  EXPECT_EQ(first->UnregisterClient(client, NID_VALUE_CHANGE), S_OK);
  EXPECT_EQ(client->GetRegistrationCount(), 2);
  EXPECT_EQ(client->GetInternalCount(), 2);
  EXPECT_EQ(client->GetDistributors().size(), 2u);
  // Only NID_MOUSE_MOVE is left at this distributor after the line above, so one registration is
  // removed.
  EXPECT_EQ(first->UnregisterClientFromAll(client), 1);
  EXPECT_EQ(client->GetRegistrationCount(), 1);
  EXPECT_EQ(client->GetInternalCount(), 1);
  // The first distributor leaves the client's list only now, with its last registration; after the
  // earlier removal it still counted.
  EXPECT_EQ(client->GetDistributors(), std::vector<LNotificationDistributor*>{second.Get()});
  EXPECT_EQ(client->GetRefCount(), 2) << "the test's and the remaining registration's";
  EXPECT_EQ(test::g_liveClients, 1);
  EXPECT_EQ(Send(second, NID_VALUE_CHANGE), S_OK);
  EXPECT_EQ(Names(log), Strings{"A"});
  EXPECT_EQ(client->UnregisterFromAllNotifications(), 1);
  EXPECT_EQ(client->GetRefCount(), 1);
  EXPECT_EQ(first->GetRefCount(), 1);
  EXPECT_EQ(second->GetRefCount(), 1);
}

TEST_F(NotificationDistributorTest, AClientReleasedOnASendingThreadWhileItsOwnerDetachesIt) {
  // The engine's thread sends to a client at one distributor and drops the last outside
  // reference to it as the delivery ends, while the user-interface thread detaches the same
  // client from another: both unregister it at once, and its bookkeeping stays whole.
  for (int round = 0; round < 200; ++round) {
    const NotificationDistributorRCPtr engine = MakeDistributor();
    const NotificationDistributorRCPtr window = MakeDistributor();
    // The client needs somewhere to log, but nothing is sent in this test, so the vector stays
    // empty.
    std::vector<Delivery> unused;
    RCPtr<RecordingClient> client = RecordingClient::Make("A", &unused);
    client->RegisterForNotification(engine, NID_VALUE_CHANGE);
    // With the line above, the client has four registrations at engine and three at window, so
    // both threads have several to remove and their work can overlap.
    for (const char16_t* name : {NID_MOUSE_MOVE, NID_SET_STATUS_TEXT, NID_IDLE}) {
      client->RegisterForNotification(window, name);
      client->RegisterForNotification(engine, name);
    }
    std::atomic<bool> go{false};
    // The sender's delivery holds a reference; the owner's is handed over to the sender.
    std::thread sender([&, held = std::move(client)]() mutable {
      // Spinning on the flag keeps the cost of starting the thread out of the race, so the release
      // and the detach begin close together.
      while (!go.load()) {
      }
      held = nullptr;
    });
    go.store(true);
    // Runs against the sender's release, which also unregisters the client from window. Either
    // thread may remove a given registration, but it must be uncounted exactly once.
    window->DetachAllClients();
    // The counts below are settled only once the sender has dropped its reference, so the join has
    // to come first.
    sender.join();
    EXPECT_EQ(test::g_liveClients, 0) << "round " << round;
    EXPECT_EQ(engine->GetRegistrationCount(), 0);
    EXPECT_EQ(window->GetRegistrationCount(), 0);
    EXPECT_EQ(engine->GetRefCount(), 1);
    EXPECT_EQ(window->GetRefCount(), 1);
  }
}

// A distributor that lets its clients go when its last outside reference goes, as controls,
// root windows and centres do.
class DetachingDistributor : public LNotificationDistributor {
 public:
  ~DetachingDistributor() override { ++destroyed; }
  ZQRESULT ReleaseInternalReferences() override {
    DetachAllClients();
    // S_OK requires that no internal reference is left and exactly one reference remains, the
    // outside one being given up. Anything else still held is reported as E_FAIL.
    return GetInternalCount() == 0 && GetRefCount() == 1 ? S_OK : E_FAIL;
  }
  // Static, because the count must be readable after the object is gone; a test resets it before
  // use.
  static inline int destroyed = 0;
};

TEST_F(NotificationDistributorTest, DetachingEmptiesEveryPool) {
  const NotificationDistributorRCPtr distributor = MakeDistributor();
  const auto clients = Register(distributor, {"A", "B"});
  clients[0]->RegisterForNotification(distributor, NID_MOUSE_MOVE);
  // Two registrations for NID_VALUE_CHANGE and one for NID_MOUSE_MOVE, so detaching has two pools
  // to empty.
  EXPECT_EQ(distributor->GetRegistrationCount(), 3);
  EXPECT_EQ(distributor->DetachAllClients(), S_OK);
  EXPECT_EQ(distributor->GetRegistrationCount(), 0);
  EXPECT_EQ(distributor->GetRefCount(), 1);
  EXPECT_FALSE(LNotificationDistributor::IsInRegisteredList(distributor.Get()));
  for (const auto& client : clients) {
    EXPECT_EQ(client->GetRegistrationCount(), 0);
    EXPECT_TRUE(client->GetDistributors().empty());
    // Detaching updates the clients' side too: the registrations' references are gone, and only
    // the vector's is left.
    EXPECT_EQ(client->GetRefCount(), 1);
  }
  EXPECT_EQ(Send(distributor, NID_VALUE_CHANGE), S_FALSE);
}

TEST_F(NotificationDistributorTest, ADistributorThatDetachesIsFreedDespiteItsRegistrations) {
  // The distributor holds itself once per registration and once in the registered list;
  // its last outside reference detaches its clients and frees it.
  DetachingDistributor::destroyed = 0;
  NotificationDistributorRCPtr distributor(new DetachingDistributor);
  const auto clients = Register(distributor, {"A", "B"});
  // One outside reference, two registrations and the list entry make four. Clearing the pointer
  // gives up only the first, so the object can be freed only if ReleaseInternalReferences lets the
  // other three go.
  EXPECT_EQ(distributor->GetRefCount(), 4);
  distributor = nullptr;
  EXPECT_EQ(DetachingDistributor::destroyed, 1);
  for (const auto& client : clients) {
    EXPECT_EQ(client->GetRegistrationCount(), 0);
    EXPECT_EQ(client->GetRefCount(), 1);
  }
}

TEST_F(NotificationDistributorTest, AClientIsFreedWhenItsLastOutsideReferenceGoes) {
  const NotificationDistributorRCPtr distributor = MakeDistributor();
  RCPtr<RecordingClient> client = RecordingClient::Make("A", &log);
  client->RegisterForNotification(distributor, NID_VALUE_CHANGE);
  client->RegisterForNotification(distributor, NID_MOUSE_MOVE);
  // The local pointer plus one reference per registration. Clearing the pointer must therefore
  // also end both registrations, or the client would stay alive at a count of 2.
  EXPECT_EQ(client->GetRefCount(), 3);
  client = nullptr;
  EXPECT_EQ(test::g_liveClients, 0);
  // The client's release cleaned up the distributor's side as well, taking it off the registered
  // list and leaving just the test's reference.
  EXPECT_EQ(distributor->GetRegistrationCount(), 0);
  EXPECT_EQ(distributor->GetRefCount(), 1);
  EXPECT_FALSE(LNotificationDistributor::IsInRegisteredList(distributor.Get()));
}

}  // namespace
}  // namespace ZQ
