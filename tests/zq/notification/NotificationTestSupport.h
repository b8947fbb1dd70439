// Clients that record what they are served, for the notification tests.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "zq/notification/NotificationClient.h"
#include "zq/notification/NotificationDistributor.h"

namespace ZQ::test {

// One delivery as a client saw it.
struct Delivery {
  std::string client;
  NotificationID id;
  ConstNotificationRCPtr notification;  // held, so that the log outlives the delivery
};

// Every RecordingClient alive; a test that ends with clients alive leaked them.
inline int g_liveClients = 0;

// A client that appends every delivery to a shared log and then runs its action, if any.
class RecordingClient : public LNotificationClient {
 public:
  using Action = std::function<void(RecordingClient& self, const ConstNotificationRCPtr&)>;

  RecordingClient(std::string name, std::vector<Delivery>* log)
      : m_name(std::move(name)), m_log(log) {
    ++g_liveClients;
  }
  ~RecordingClient() override { --g_liveClients; }

  static RCPtr<RecordingClient> Make(std::string name, std::vector<Delivery>* log) {
    return RCPtr<RecordingClient>(new RecordingClient(std::move(name), log));
  }

  NHRESULT OnNotification(const NotificationDistributorRCPtr& distributor,
                          const ConstNotificationRCPtr& notification) override {
    m_log->push_back({m_name, notification->GetID(), notification});
    lastDistributor = distributor.Get();
    if (action) action(*this, notification);
    return NH_HANDLED;
  }

  const std::string& GetName() const { return m_name; }

  Action action;
  const LNotificationDistributor* lastDistributor = nullptr;

 private:
  std::string m_name;
  std::vector<Delivery>* m_log;
};

// The clients' names in the order they were served.
inline std::vector<std::string> Names(const std::vector<Delivery>& log) {
  std::vector<std::string> names;
  for (const Delivery& delivery : log) names.push_back(delivery.client);
  return names;
}

// A distributor held by counted pointer.
inline NotificationDistributorRCPtr MakeDistributor() {
  return NotificationDistributorRCPtr(new LNotificationDistributor);
}

}  // namespace ZQ::test
