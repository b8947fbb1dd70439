#include "cadrel/engine/AudioRequests.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/kernel/Executive.h"
#include "platform/kernel/Irql.h"
#include "platform/kernel/Pool.h"
#include "platform/kernel/Time.h"
#include "tests/cadrel/engine/TransportHarness.h"

namespace cadrel {
namespace {

// Records what the state machine asks of the engine.
struct RecordingTarget final : IAudioRunTarget {
  bool IsOpen() override { return open; }
  bool CanRunDeferredWork() override { return open && started; }
  NTSTATUS StartAudio(bool restart) override {
    starts.push_back(restart);
    startTimes.push_back(kernel::QueryInterruptTime());
    if (deferNextStart) {
      deferNextStart = false;
      EXPECT_TRUE(requests->QueueDeferredStart());
      return kStartAfterRateChange;
    }
    if (failStarts != 0) {
      --failStarts;
      if (startRequestOnFail) {
        // A client's start request, made while this start holds the engine, is queued.
        kernel::ScopedDispatchLevel dispatch;
        EXPECT_EQ(requests->Request(kAudioStart), kAudioQueued);
      }
      return failStatus;
    }
    return startResult;
  }
  void StopAudio(bool forced, bool) override { stops.push_back(forced); }
  bool IsAudioWanted() override { return wanted; }
  void RestartAbandoned() override { ++abandoned; }

  AudioRequests* requests = nullptr;
  bool open = true;
  bool started = true;
  bool deferNextStart = false;
  bool wanted = true;
  uint32_t failStarts = 0;  // starts that fail (failStatus) before startResult is answered
  NTSTATUS failStatus = STATUS_INSUFFICIENT_RESOURCES;
  bool startRequestOnFail = false;
  int abandoned = 0;        // RestartAbandoned calls
  NTSTATUS startResult = STATUS_SUCCESS;
  std::vector<bool> starts;  // the restart flag of each start
  std::vector<uint64_t> startTimes;
  std::vector<bool> stops;   // the forced flag of each stop
};

class AudioRequestsTest : public ::testing::Test {
 protected:
  AudioRequestsTest() {
    m_target.requests = &m_requests;
    EXPECT_TRUE(m_requests.Prepare());
  }
  ~AudioRequestsTest() override { EXPECT_EQ(m_device.Acquisitions(), 0); }

  int32_t AtDispatch(AudioRequestKind kind) {
    kernel::ScopedDispatchLevel dispatch;
    return m_requests.Request(kind);
  }
  static void Advance(uint64_t ms) { kernel::Executive::AdvanceMilliseconds(ms); }
  // A case's own state machine, prepared, with a fresh target and audio started.
  void StartAudioOn(AudioRequests& requests) {
    ASSERT_TRUE(requests.Prepare());
    m_target = RecordingTarget{};
    m_target.requests = &requests;
    ASSERT_EQ(requests.Request(kAudioStart), kAudioRequestDone);
  }

  kernel::ScopedVirtualTime m_time;
  testing::StandInContext m_device{nullptr};
  kernel::KMutex m_mutex;
  RecordingTarget m_target;
  AudioRequests m_requests{m_target, m_device, m_mutex};
};

TEST_F(AudioRequestsTest, AStopWithinTheMinimumRunIsRefusedAndAudioKeepsRunning) {
  EXPECT_EQ(m_requests.Request(kAudioStart), kAudioRequestDone);
  EXPECT_TRUE(m_requests.IsRunning());
  EXPECT_EQ(m_requests.Request(kAudioStart), kAudioNothingToDo);
  Advance(50);
  EXPECT_EQ(m_requests.Request(kAudioStop), kAudioRefused);
  EXPECT_TRUE(m_requests.IsRunning());
  EXPECT_TRUE(m_target.stops.empty());
  Advance(60);
  EXPECT_EQ(m_requests.Request(kAudioStop), kAudioRequestDone);
  EXPECT_FALSE(m_requests.IsRunning());
  EXPECT_EQ(m_target.stops, std::vector<bool>{false});
  EXPECT_EQ(m_requests.Request(kAudioStop), kAudioNothingToDo);
}

TEST_F(AudioRequestsTest, ARefusedStopFromDispatchLevelIsRepeatedByTheNextRequest) {
  ASSERT_EQ(m_requests.Request(kAudioStart), kAudioRequestDone);
  m_target.wanted = false;  // packets nobody takes ask for the stop
  Advance(20);
  EXPECT_EQ(AtDispatch(kAudioStop), kAudioQueued);
  EXPECT_EQ(AtDispatch(kAudioStop), kAudioAlreadyPending);
  EXPECT_EQ(m_device.Acquisitions(), 1);  // the queued work item holds the remove lock
  kernel::Executive::RunUntilIdle();      // refused: the work item waits out the minimum run
  EXPECT_TRUE(m_requests.IsStopPending());
  EXPECT_TRUE(m_requests.IsRunning());
  Advance(110);
  EXPECT_FALSE(m_requests.IsStopPending());
  EXPECT_TRUE(m_target.stops.empty());

  EXPECT_EQ(AtDispatch(kAudioStop), kAudioQueued);  // as the next capture packet would ask
  kernel::Executive::RunUntilIdle();
  EXPECT_FALSE(m_requests.IsRunning());
  EXPECT_EQ(m_target.stops.size(), 1u);
}

// A packet nobody took queued a stop; by the time its work item runs a client streams again
// (its start found audio running and did nothing): the stop is dropped, audio runs on, and
// the next stop request is taken again.
TEST_F(AudioRequestsTest, AQueuedStopThatFindsAudioWantedAgainIsDropped) {
  ASSERT_EQ(m_requests.Request(kAudioStart), kAudioRequestDone);
  Advance(200);  // past the minimum run: a stop would be carried out at once
  m_target.wanted = false;
  EXPECT_EQ(AtDispatch(kAudioStop), kAudioQueued);
  m_target.wanted = true;
  kernel::Executive::RunUntilIdle();
  EXPECT_TRUE(m_requests.IsRunning());
  EXPECT_TRUE(m_target.stops.empty());
  EXPECT_FALSE(m_requests.IsStopPending());
  m_target.wanted = false;
  EXPECT_EQ(AtDispatch(kAudioStop), kAudioQueued);
  kernel::Executive::RunUntilIdle();
  EXPECT_FALSE(m_requests.IsRunning());
}

TEST_F(AudioRequestsTest, ARestartStopsAndStartsWithTheDiscontinuityMarked) {
  EXPECT_EQ(m_requests.Request(kAudioRestart), kAudioNothingToDo);  // nothing to restart
  EXPECT_TRUE(m_target.starts.empty());
  ASSERT_EQ(m_requests.Request(kAudioStart), kAudioRequestDone);
  EXPECT_EQ(AtDispatch(kAudioRestart), kAudioQueued);
  EXPECT_EQ(AtDispatch(kAudioRestart), kAudioAlreadyPending);
  kernel::Executive::RunUntilIdle();  // a restart has no minimum run
  EXPECT_EQ(m_target.stops, std::vector<bool>{false});
  EXPECT_EQ(m_target.starts, (std::vector<bool>{false, true}));
  EXPECT_TRUE(m_requests.IsRunning());
  EXPECT_FALSE(m_requests.IsRestartPending());
}

TEST_F(AudioRequestsTest, ARestartWhoseStartFailsIsTriedAgainSpacedOutAndBounded) {
  constexpr uint32_t kRetries = AudioRequests::kRestartRetries;
  constexpr uint64_t kSpacing = AudioRequests::kRestartRetryMs * kernel::kHundredNsPerMillisecond;
  // failed: the restart's starts that fail; then the starts expected and the outcome.
  struct Case {
    uint32_t failed;
    bool wanted;
    size_t restartStarts;
    bool running;
  };
  const Case cases[] = {
      {1, true, 2, true},                       // the first retry succeeds
      {kRetries, true, kRetries + 1, true},     // the last retry succeeds
      {kRetries + 5, true, kRetries + 1, false},  // given up after the last retry
      {3, false, 1, false},                     // nobody wants audio: no retry
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.failed << " failed starts, wanted " << c.wanted);
    AudioRequests requests{m_target, m_device, m_mutex};
    StartAudioOn(requests);
    if (HasFatalFailure()) return;
    m_target.failStarts = c.failed;
    m_target.wanted = c.wanted;
    {
      kernel::ScopedDispatchLevel dispatch;  // a stream error
      EXPECT_EQ(requests.Request(kAudioRestart), kAudioQueued);
    }
    kernel::Executive::RunUntilIdle();
    Advance((kRetries + 2) * AudioRequests::kRestartRetryMs);

    ASSERT_EQ(m_target.starts.size(), c.restartStarts + 1);
    for (size_t i = 1; i < m_target.starts.size(); ++i) {
      EXPECT_TRUE(m_target.starts[i]);  // each try marks the discontinuity
      if (i >= 2) {
        EXPECT_GE(m_target.startTimes[i] - m_target.startTimes[i - 1], kSpacing);
      }
    }
    EXPECT_EQ(requests.IsRunning(), c.running);
    EXPECT_EQ(requests.AbandonedRestarts(), c.running ? 0u : 1u);
    EXPECT_EQ(m_target.abandoned, !c.running && c.wanted ? 1 : 0) << "told only while wanted";
    EXPECT_EQ(requests.FailedRestartStarts(), 0u);
    EXPECT_EQ(requests.WorkInFlight(), 0);
  }
}

// A restart whose start fell behind its own first requests is tried again at once, not after
// the retry spacing (the next start resumes); a start that takes the owed restart over while
// that try waits for the engine settles it, and the stream that start brought up is not
// restarted again.
TEST_F(AudioRequestsTest, ARestartWhoseStartFellBehindIsTriedAgainAtOnceUnlessAStartTookItOver) {
  for (const bool clientStarts : {false, true}) {
    SCOPED_TRACE(clientStarts ? "a client's start takes it over" : "the retry alone");
    AudioRequests requests{m_target, m_device, m_mutex};
    StartAudioOn(requests);
    if (HasFatalFailure()) return;
    m_target.failStarts = 1;
    m_target.failStatus = kStartFellBehind;
    {
      kernel::ScopedDispatchLevel dispatch;  // a stream error
      EXPECT_EQ(requests.Request(kAudioRestart), kAudioQueued);
    }
    m_target.startRequestOnFail = clientStarts;  // queued ahead of the try
    kernel::Executive::RunUntilIdle();
    EXPECT_EQ(m_target.starts, (std::vector<bool>{false, true, true}));
    EXPECT_EQ(m_target.stops, std::vector<bool>{false}) << "one restart, no second";
    EXPECT_EQ(m_target.startTimes.back(), m_target.startTimes[1]) << "at once";
    EXPECT_TRUE(requests.IsRunning());
    EXPECT_EQ(requests.FailedRestartStarts(), 0u);
    Advance(2 * AudioRequests::kRestartRetryMs);
    EXPECT_EQ(m_target.starts.size(), 3u);
    EXPECT_EQ(requests.WorkInFlight(), 0);
  }
}

// A start that fails while a client wants audio is tried again as a failed restart is (the
// client's start request is not made twice); with nobody wanting audio it is not.
TEST_F(AudioRequestsTest, AFailedStartIsTriedAgainWhileAudioIsWanted) {
  for (const bool wanted : {true, false}) {
    SCOPED_TRACE(wanted ? "wanted" : "not wanted");
    AudioRequests requests{m_target, m_device, m_mutex};
    ASSERT_TRUE(requests.Prepare());
    m_target = RecordingTarget{};
    m_target.requests = &requests;
    m_target.wanted = wanted;
    m_target.failStarts = 1;
    EXPECT_EQ(requests.Request(kAudioStart), kAudioRequestFailed);
    kernel::Executive::RunUntilIdle();
    Advance(2 * AudioRequests::kRestartRetryMs);
    EXPECT_EQ(requests.IsRunning(), wanted);
    EXPECT_EQ(m_target.starts, wanted ? (std::vector<bool>{false, true}) : std::vector<bool>{false});
    EXPECT_EQ(requests.AbandonedRestarts(), 0u);
    EXPECT_EQ(requests.WorkInFlight(), 0);
  }
}

TEST_F(AudioRequestsTest, AStopDropsAnOwedRestartAndAStartTakesItOver) {
  for (const bool stop : {true, false}) {
    SCOPED_TRACE(stop ? "stop" : "start");
    AudioRequests requests{m_target, m_device, m_mutex};
    StartAudioOn(requests);
    if (HasFatalFailure()) return;
    m_target.failStarts = 1;
    EXPECT_EQ(requests.Request(kAudioRestart), kAudioRequestFailed);
    EXPECT_EQ(requests.FailedRestartStarts(), 1u);
    EXPECT_EQ(requests.WorkInFlight(), 1);  // the next try, queued
    EXPECT_EQ(requests.Request(stop ? kAudioStop : kAudioStart),
              stop ? kAudioNothingToDo : kAudioRequestDone);
    Advance(2 * AudioRequests::kRestartRetryMs);
    EXPECT_EQ(m_target.starts, stop ? (std::vector<bool>{false, true})
                                    : (std::vector<bool>{false, true, true}));
    EXPECT_EQ(requests.IsRunning(), !stop);
    EXPECT_EQ(requests.WorkInFlight(), 0);
  }
}

TEST_F(AudioRequestsTest, AStartDeferredBehindARateChangeRefusesOtherRequestsUntilItRuns) {
  m_target.deferNextStart = true;
  EXPECT_EQ(m_requests.Request(kAudioStart), kAudioQueued);
  EXPECT_FALSE(m_requests.IsRunning());
  EXPECT_TRUE(m_requests.IsStartPending());
  EXPECT_EQ(m_requests.Request(kAudioStop), kAudioRequestFailed);
  EXPECT_EQ(AtDispatch(kAudioRestart), kAudioRequestFailed);
  kernel::Executive::RunUntilIdle();
  EXPECT_TRUE(m_requests.IsRunning());
  EXPECT_EQ(m_target.starts.size(), 2u);
  EXPECT_FALSE(m_requests.IsStartPending());
}

TEST_F(AudioRequestsTest, AStartWaitsOutTheMinimumIntervalAfterARateChange) {
  m_requests.SetMinimumStartIntervalMs(50);
  const uint64_t changed = kernel::QueryInterruptTime();
  m_requests.NoteRateChange();
  EXPECT_EQ(m_requests.Request(kAudioStart), kAudioQueued);
  Advance(40);  // the work item delays until the interval has passed
  EXPECT_TRUE(m_target.startTimes.empty());
  Advance(20);
  ASSERT_EQ(m_target.startTimes.size(), 1u);
  EXPECT_GE(m_target.startTimes[0] - changed, 50 * uint64_t(kernel::kHundredNsPerMillisecond));
  EXPECT_TRUE(m_requests.IsRunning());
}

TEST_F(AudioRequestsTest, AForcedStopIsNeverRefusedAndKeepsTheRunningMark) {
  ASSERT_EQ(m_requests.Request(kAudioStart), kAudioRequestDone);
  EXPECT_EQ(m_requests.Request(kAudioStop, true), kAudioRequestDone);
  EXPECT_EQ(m_target.stops, std::vector<bool>{true});
  EXPECT_TRUE(m_requests.IsRunning());  // reopening restarts what was running

  // Not even while a start is on its way: the engine closes and releases the transport next.
  EXPECT_EQ(AtDispatch(kAudioStart), kAudioQueued);
  ASSERT_TRUE(m_requests.IsStartPending());
  EXPECT_EQ(m_requests.Request(kAudioStop, true), kAudioRequestDone);
  EXPECT_EQ(m_target.stops, (std::vector<bool>{true, true}));
  m_target.open = false;  // closed: the pending start finds nothing to do
  kernel::Executive::RunUntilIdle();
  EXPECT_FALSE(m_requests.IsStartPending());
  EXPECT_EQ(m_target.starts.size(), 1u);
}

// Requests at DISPATCH_LEVEL take the work items made beforehand: with the pool refusing
// every work item and block, each kind is still queued and carried out.
TEST_F(AudioRequestsTest, RequestsAtDispatchLevelAllocateNothing) {
  const kernel::PoolTag tags[] = {kernel::MakePoolTag("IoWk"), kernel::MakePoolTag("PcNw")};
  size_t failures[2];
  for (int i = 0; i < 2; ++i) {
    failures[i] = kernel::GetPoolTagStats(tags[i]).failures;
    kernel::FailEveryAllocation(tags[i]);
  }
  EXPECT_EQ(AtDispatch(kAudioStart), kAudioQueued);
  EXPECT_EQ(AtDispatch(kAudioStart), kAudioRequestFailed);  // a start is on its way
  EXPECT_EQ(m_device.Acquisitions(), 1);
  kernel::Executive::RunUntilIdle();
  EXPECT_EQ(m_target.starts, std::vector<bool>{false});
  EXPECT_EQ(AtDispatch(kAudioRestart), kAudioQueued);
  kernel::Executive::RunUntilIdle();
  EXPECT_EQ(m_target.starts, (std::vector<bool>{false, true}));
  Advance(200);
  m_target.wanted = false;
  EXPECT_EQ(AtDispatch(kAudioStop), kAudioQueued);
  kernel::Executive::RunUntilIdle();
  EXPECT_FALSE(m_requests.IsRunning());
  kernel::ClearPoolFaults();
  for (int i = 0; i < 2; ++i) EXPECT_EQ(kernel::GetPoolTagStats(tags[i]).failures, failures[i]);
}

TEST_F(AudioRequestsTest, NothingHappensWhileClosedOrStopped) {
  m_target.open = false;
  EXPECT_EQ(m_requests.Request(kAudioStart), kAudioRequestFailed);
  m_target.open = true;
  m_target.startResult = STATUS_UNSUCCESSFUL;
  EXPECT_EQ(m_requests.Request(kAudioStart), kAudioRequestFailed);
  EXPECT_FALSE(m_requests.IsRunning());

  // Work queued while the device model runs, carried out after it stopped: dropped, and its
  // mark with it, so later requests are not refused for ever.
  m_target.startResult = STATUS_SUCCESS;
  EXPECT_EQ(AtDispatch(kAudioStart), kAudioQueued);
  m_target.started = false;
  kernel::Executive::RunUntilIdle();
  EXPECT_FALSE(m_requests.IsStartPending());
  EXPECT_EQ(m_target.starts.size(), 1u);  // only the failed one
  m_target.started = true;
  EXPECT_EQ(m_requests.Request(kAudioStart), kAudioRequestDone);
}

}  // namespace
}  // namespace cadrel
