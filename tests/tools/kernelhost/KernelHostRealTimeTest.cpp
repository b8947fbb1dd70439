// The daemon and its clients as separate programs, in real time: every wait here is for a
// line a program prints or for its exit, with a generous bound that only a failure reaches.
#include <fcntl.h>
#include <pthread.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/registry/Constants.h"
#include "platform/registry/MachineState.h"
#include "platform/win32/SocketTransport.h"
#include "tests/support/ChildProgram.h"
#include "tools/installer/PackageInstaller.h"

extern char** environ;

namespace kernelhost {
namespace {

using Program = test_support::ChildProgram;

// The words that start a program: a 32-bit one through the emulator where this machine's
// kernel does not run 32-bit programs. The emulator runs the program in its own process, so
// the process the test started is the client the daemon sees, and a signal to it ends the
// program.
std::vector<std::string> CommandOf(const std::string& program) {
  std::vector<std::string> command;
#ifdef KERNELHOST_RUNNER32
  bool bits32 = false;
#ifdef KERNELHOST_CLIENT32
  bits32 = bits32 || program == KERNELHOST_CLIENT32;
#endif
#ifdef ASIOHOST32_PROGRAM
  bits32 = bits32 || program == ASIOHOST32_PROGRAM;
#endif
  if (bits32) command = {KERNELHOST_RUNNER32};
#endif
  command.push_back(program);
  return command;
}

// A daemon on a private machine-state folder, and clients of it.
class KernelHostRealTimeTest : public ::testing::Test {
 protected:
  void SetUp() override { Start({"--driver", "test"}); }
  void Start(std::vector<std::string> arguments) {
    socketPath = store.Folder() + "/kernelhost.sock";
    arguments.insert(arguments.begin(), {KERNELHOST_DAEMON, "--socket", socketPath});
    daemon = std::make_unique<Program>(arguments, std::vector<std::string>{});
    ASSERT_NE(daemon->WaitLine("ready"), "") << daemon->Output();
  }
  void TearDown() override {
    EXPECT_TRUE(daemon->Send("quit")) << "the daemon has died:\n" << daemon->Output();
    EXPECT_NE(daemon->WaitLine("stopped: pool blocks 0"), "") << daemon->Output();
    EXPECT_EQ(daemon->Exit(), 0);
  }

  std::unique_ptr<Program> Client(const char* program, std::vector<std::string> arguments) {
    const std::vector<std::string> command = CommandOf(program);
    arguments.insert(arguments.begin(), command.begin(), command.end());
    return std::make_unique<Program>(
        arguments, std::vector<std::string>{std::string("KERNELHOST_SOCKET=") + socketPath});
  }

  // The daemon's status line once no client is connected.
  std::string Status() {
    std::string line;
    for (int tries = 0; tries < 1000 && line.find("status clients 0,") == std::string::npos;
         ++tries) {
      if (tries != 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      const size_t mark = daemon->LineCount();
      if (!daemon->Send("status")) return line;
      line = daemon->WaitLine("status", mark);
    }
    return line;
  }

  registry::ScopedTemporaryStore store;
  std::string socketPath;
  std::unique_ptr<Program> daemon;
};

// Every client's events are descriptors of the daemon: started at a low soft limit on them
// (the usual one is 1024), it still takes more events than that limit would let it hold.
TEST_F(KernelHostRealTimeTest, ClientsEventsAreNotBoundByTheSoftDescriptorLimit) {
  EXPECT_TRUE(daemon->Send("quit"));
  EXPECT_NE(daemon->WaitLine("stopped: pool blocks 0"), "") << daemon->Output();
  EXPECT_EQ(daemon->Exit(), 0);
  rlimit original{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &original), 0);
  if (original.rlim_max < 2048) GTEST_SKIP() << "the hard limit leaves no room above the soft one";
  rlimit low = original;
  low.rlim_cur = 256;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  Start({"--driver", "test"});  // the daemon inherits the low soft limit
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &original), 0);
  std::unique_ptr<win32::SocketTransport> client;
  ASSERT_EQ(win32::SocketTransport::Connect(socketPath, &client), STATUS_SUCCESS);
  for (int i = 0; i < 512; ++i) {
    win32::Handle event = 0;
    ASSERT_EQ(client->CreateEvent(false, false, &event), STATUS_SUCCESS) << i;
  }
  EXPECT_TRUE(client->Connected());
}

// The 32-bit client where the toolchain could build it and the machine runs it, else the
// 64-bit one again.
#ifdef KERNELHOST_CLIENT32
constexpr const char* kClient32 = KERNELHOST_CLIENT32;
#else
constexpr const char* kClient32 = KERNELHOST_CLIENT;
#endif

// One client streams through both pins until the shared value changes; the other waits
// until the sink has taken 100 ms of the first one's stream and then changes the value.
// Each finishes only by seeing the other's effect, the streamer in 64 and in 32 bits.
TEST_F(KernelHostRealTimeTest, TwoClientsAtOnceEachSeeingTheOthersEffect) {
  // Each run waits for a shared value of its own: a second run of the same program would
  // find the first one's value already set and stop before the other had seen it stream.
  std::vector<const char*> streamers = {KERNELHOST_CLIENT};
#ifdef KERNELHOST_CLIENT32
  streamers.push_back(KERNELHOST_CLIENT32);
#endif
  for (const char* streamerProgram : streamers) {
    const bool bits32 = std::string(streamerProgram) != KERNELHOST_CLIENT;
    const std::string shared = bits32 ? "32" : "64";
    auto streamer = Client(streamerProgram, {"--sink", "--source", "--until-shared", shared});
    auto changer = Client(KERNELHOST_CLIENT, {"--wait-sink", "19200", "--set-shared", shared});
    EXPECT_EQ(changer->Exit(), 0) << changer->Output();
    EXPECT_EQ(streamer->Exit(), 0) << streamer->Output();
    const std::string done = streamer->WaitLine("done");
    EXPECT_NE(done.find(bits32 ? "bits 32" : "bits 64"), std::string::npos) << done;
    EXPECT_NE(done.find("sink-mismatches 0 "), std::string::npos) << done;
    EXPECT_NE(done.find("source-mismatches 0"), std::string::npos) << done;
  }
#ifndef KERNELHOST_CLIENT32
  GTEST_SKIP() << "the 32-bit client was not built, or this machine does not run 32-bit programs";
#endif
}

// A client killed mid-stream: the daemon cleans it up as a process exit, the other client
// streams on to the end byte for byte, the pin the dead one held is free again, and when
// everything stopped the driver's pool is empty.
TEST_F(KernelHostRealTimeTest, AClientKilledMidStreamLeavesTheOthersStreaming) {
  const std::string idle = Status();
  auto victim = Client(KERNELHOST_CLIENT, {"--sink", "--source"});
  auto survivor = Client(kClient32, {"--source", "--until-shared", "9"});
  ASSERT_NE(victim->WaitLine("streaming"), "") << victim->Output();
  ASSERT_NE(survivor->WaitLine("streaming"), "") << survivor->Output();
  kill(victim->Pid(), SIGKILL);
  EXPECT_EQ(victim->Exit(), 128 + SIGKILL);
  const std::string gone = daemon->WaitLine("client " + std::to_string(victim->Pid()) + " ");
  EXPECT_NE(gone.find("locked pages 0,"), std::string::npos) << daemon->Output();
  EXPECT_EQ(gone.find("handles closed 0,"), std::string::npos)
      << gone;  // it had filters, pins, events

  // The sink pin takes one instance: only free if the dead client's pin was closed.
  auto next = Client(KERNELHOST_CLIENT, {"--sink", "--frames", "200", "--set-shared", "9"});
  EXPECT_EQ(next->Exit(), 0) << next->Output();
  EXPECT_EQ(survivor->Exit(), 0) << survivor->Output();
  EXPECT_NE(survivor->WaitLine("done").find("source-mismatches 0"), std::string::npos)
      << survivor->Output();

  // Every client gone: the pool holds what it held before any came.
  const auto pool = [](const std::string& status) {
    return status.substr(status.find("pool blocks"));
  };
  EXPECT_EQ(pool(Status()), pool(idle));
  EXPECT_NE(idle.find("status clients 0,"), std::string::npos) << idle;
}

// A daemon that dies is a failure the harness reports: a line sent to it fails, and the
// test binary lives on to say so.
TEST_F(KernelHostRealTimeTest, ADeadDaemonIsReportedNotFatalToTheTests) {
  Program other({KERNELHOST_DAEMON, "--socket", store.Folder() + "/other.sock", "--driver", "test"},
                {});
  ASSERT_NE(other.WaitLine("ready"), "") << other.Output();
  kill(other.Pid(), SIGKILL);
  EXPECT_EQ(other.Exit(), 128 + SIGKILL);
  EXPECT_FALSE(other.Send("quit"));
}

// The harness itself: Exit hands back a program's output whole. Here the last line comes
// from a process the program left behind, after the program has ended; before, Exit returned
// as soon as it reaped the program and a test read the output without it (seen as a host's
// JSON missing under load).
TEST(ChildProgramTest, ExitWaitsForTheOutputStillOnItsWay) {
  Program shell({"/bin/sh", "-c", "echo first; (sleep 0.2; echo last) &"}, {});
  EXPECT_EQ(shell.Exit(), 0);
  EXPECT_EQ(shell.Output(), "first\nlast\n");
}

// Unplugged on command, the controller's filters go; plugged again, clients find them.
TEST_F(KernelHostRealTimeTest, TheControllerIsUnpluggedAndPluggedOnCommand) {
  ASSERT_TRUE(daemon->Send("unplug"));
  ASSERT_NE(daemon->WaitLine("unplugged"), "");
  auto without = Client(KERNELHOST_CLIENT, {"--sink", "--frames", "10"});
  EXPECT_EQ(without->Exit(), 1);
  EXPECT_NE(without->WaitLine("failed: open filter"), "") << without->Output();
  const size_t mark = daemon->LineCount();
  ASSERT_TRUE(daemon->Send("plug"));
  ASSERT_EQ(daemon->WaitLine("plugged", mark), "plugged");
  auto with = Client(KERNELHOST_CLIENT, {"--sink", "--frames", "10"});
  EXPECT_EQ(with->Exit(), 0) << with->Output();
}

// A loopback client's run in real time (kernelhost_client --product --loopback): it streamed
// to its end and every frame that came back was the one sent, in its place (a restart of the
// stream costs a gap, which the line the test records counts); a repeated, reordered or
// altered frame fails the client and the test.
void ExpectLoopbackRun(Program& client, const std::string& name) {
  const int exit = client.Exit();
  EXPECT_EQ(exit, 0) << client.Output();
  EXPECT_EQ(client.Output().find("failed:"), std::string::npos) << client.Output();
  const std::string result = client.WaitLine("loopback");
  EXPECT_NE(result.find(" misplaced 0 altered 0"), std::string::npos) << result;
  ::testing::Test::RecordProperty(name, result);
}

// The product's driver (its DriverEntry) in the daemon, the controller looping its first
// render pair back to its first capture pair.
class KernelHostProductRealTimeTest : public KernelHostRealTimeTest {
 protected:
  void SetUp() override { Start({"--loopback"}); }
};

// A 32-bit client process (and then a 64-bit one) reads the rate on the control filter and
// streams the loopback signal through the product's WDM pins, and the controller loops it
// back through the 64-bit driver. Every frame that comes back is the one sent, in its place;
// where a busy host made the engine restart the stream, frames are missing as gaps (counted
// in the line the test records), never repeated, reordered or altered.
TEST_F(KernelHostProductRealTimeTest, ClientsOfEitherBitnessStreamTheControllersLoopback) {
  std::vector<const char*> programs = {KERNELHOST_CLIENT};
#ifdef KERNELHOST_CLIENT32
  programs.insert(programs.begin(), KERNELHOST_CLIENT32);
#endif
  for (const char* program : programs) {
    auto client = Client(program, {"--product", "--rate-wait", "44100", "--loopback", "100"});
    const bool bits64 = std::string(program) == KERNELHOST_CLIENT;
    ExpectLoopbackRun(*client, bits64 ? "loopback64" : "loopback32");
    EXPECT_NE(client->WaitLine("rate 44100"), "") << client->Output();
    const std::string result = client->WaitLine("loopback");
    EXPECT_NE(result.find(bits64 ? "bits 64" : "bits 32"), std::string::npos) << result;
  }
#ifndef KERNELHOST_CLIENT32
  GTEST_SKIP() << "the 32-bit client was not built, or this machine does not run 32-bit programs";
#endif
}

// Two programs at once on one driver: the control panel's side, through the device-control
// library in a process of its own, and a client that streams through the WDM pins. The
// library reports the other's streaming through its callback and then sets the shared buffer
// size, which the streaming client waits to read; each finishes only by seeing the other's
// effect. The library also sets the sample rate and sees it in effect (the product runs at
// 44.1 kHz alone, so that set changes nothing).
TEST_F(KernelHostProductRealTimeTest, TheDeviceControlLibraryAndAStreamingClientSeeEachOther) {
  auto control = Client(KERNELHOST_CONTROL, {"--library", TRELLINK_LIBRARY_PATH, "--rate-set",
                                             "44100", "--streaming-wait", "1", "--buffer-set",
                                             "256", "--streaming-wait", "0"});
  ASSERT_NE(control->WaitLine("rate 44100"), "") << control->Output();
  auto streamer = Client(kClient32, {"--product", "--loopback", "100", "--buffer-wait", "256"});
  ExpectLoopbackRun(*streamer, "loopback");
  EXPECT_NE(streamer->WaitLine("buffer 256"), "") << streamer->Output();
  EXPECT_EQ(control->Exit(), 0) << control->Output();
  EXPECT_NE(control->WaitLine("buffer 256"), "") << control->Output();
}

// Three rounds of a client killed mid-stream (in 64, 32 and 64 bits) beside another that
// streams the controller's loopback through the product's WDM pins: each time the daemon
// cleans the dead one up as a process exit (its handles closed, no page locked and no event
// held by the driver) while the survivor streams on, and when the daemon stops the driver's
// pool is empty. The survivor streams until the device-control library sets the
// shared buffer size, after the third round.
TEST_F(KernelHostProductRealTimeTest, ThreeClientsKilledMidStreamLeaveTheSurvivorStreaming) {
  auto survivor = Client(kClient32, {"--product", "--loopback", "100", "--until-buffer", "256"});
  ASSERT_NE(survivor->WaitLine("streaming"), "") << survivor->Output();
  for (const char* program : {KERNELHOST_CLIENT, kClient32, KERNELHOST_CLIENT}) {
    auto victim = Client(program, {"--product", "--loopback", "1000000"});
    ASSERT_NE(victim->WaitLine("streaming"), "") << victim->Output();
    kill(victim->Pid(), SIGKILL);
    EXPECT_EQ(victim->Exit(), 128 + SIGKILL);
    const std::string gone = daemon->WaitLine("client " + std::to_string(victim->Pid()) + " ");
    EXPECT_NE(gone.find("locked pages 0, referenced events 0"), std::string::npos) << daemon->Output();
    EXPECT_EQ(gone.find("handles closed 0,"), std::string::npos) << gone;
    // The survivor prints its result only once it stops streaming.
    EXPECT_EQ(survivor->Output().find("loopback"), std::string::npos) << survivor->Output();
  }
  auto setter = Client(KERNELHOST_CONTROL, {"--library", TRELLINK_LIBRARY_PATH, "--buffer-set", "256"});
  EXPECT_EQ(setter->Exit(), 0) << setter->Output();
  // The victims render into the same outputs as the survivor, and the driver mixes them: what
  // the survivor hears back was the sum of both for a while, which its check rightly calls
  // altered. What counts here is that it streamed on to its end.
  const int exit = survivor->Exit();
  EXPECT_TRUE(exit == 0 || exit == 1) << survivor->Output();
  EXPECT_EQ(survivor->Output().find("failed:"), std::string::npos) << survivor->Output();
  EXPECT_NE(survivor->WaitLine("loopback"), "") << survivor->Output();
  RecordProperty("survivor", survivor->WaitLine("loopback"));
  // The driver keeps some objects of a stream once made, as many as its restarts made them:
  // the pool is checked where nothing is kept any more, after the device's removal, when the
  // daemon stops (TearDown).
}


// The controller surprise-removed under a client streaming through the product's WDM pins,
// in each order of the removal, the client's end (its own exit after the device went, a
// kill, its close running in the daemon) and the controller plugged again. Every time the
// client learns of the removal from its next request (the device's status, not a time-out)
// and exits, the daemon's line for it says it left no page locked, no event held and no
// request with the driver, and a second client streams the loopback through the controller
// plugged again with every frame in its place (beside the first one's end, where that comes
// after the plug). The daemon ends with the driver's pool empty (TearDown).
class KernelHostRemovalRealTimeTest : public KernelHostProductRealTimeTest {
 protected:
  std::unique_ptr<Program> Streamer(const char* buffers) {
    auto client = Client(KERNELHOST_CLIENT, {"--product", "--loopback", buffers});
    EXPECT_NE(client->WaitLine("streaming"), "") << client->Output();
    return client;
  }
  void Command(const std::string& command, const std::string& answer) {
    const size_t mark = daemon->LineCount();
    ASSERT_TRUE(daemon->Send(command));
    ASSERT_EQ(daemon->WaitLine(answer, mark), answer) << daemon->Output();
  }
  // A client that saw its device go: it failed on the device's status and left nothing.
  void ExpectGoneClean(Program& client, bool killed) {
    const int exit = client.Exit();
    if (killed) {
      EXPECT_EQ(exit, 128 + SIGKILL);
    } else {
      EXPECT_EQ(exit, 1) << client.Output();
      EXPECT_NE(client.Output().find("0xc000009d)"), std::string::npos) << client.Output();
    }
    const std::string gone = daemon->WaitLine("client " + std::to_string(client.Pid()) + " ");
    EXPECT_NE(gone.find("locked pages 0, referenced events 0"), std::string::npos) << daemon->Output();
    EXPECT_EQ(gone.find("never gave back"), std::string::npos) << gone;
  }
  static void ExpectLoopbackInPlace(Program& client) { ExpectLoopbackRun(client, "survivor"); }
};

TEST_F(KernelHostRemovalRealTimeTest, UnplugThenTheClientExitsThenPlug) {
  auto victim = Streamer("1000000");
  Command("unplug", "unplugged");
  ExpectGoneClean(*victim, false);
  Command("plug", "plugged");
  ExpectLoopbackInPlace(*Streamer("100"));
}

TEST_F(KernelHostRemovalRealTimeTest, TheClientIsKilledAndUnpluggedDuringItsClose) {
  auto victim = Streamer("1000000");
  kill(victim->Pid(), SIGKILL);
  Command("unplug", "unplugged");  // while the daemon closes the dead client's handles
  ExpectGoneClean(*victim, true);
  Command("plug", "plugged");
  ExpectLoopbackInPlace(*Streamer("100"));
}

TEST_F(KernelHostRemovalRealTimeTest, UnplugAndPlugThenTheClientExitsBesideAStreamingOne) {
  auto victim = Streamer("1000000");
  kill(victim->Pid(), SIGSTOP);  // held up: it learns of the removal after the plug
  Command("unplug", "unplugged");
  Command("plug", "plugged");
  auto survivor = Streamer("300");
  kill(victim->Pid(), SIGCONT);
  ExpectGoneClean(*victim, false);  // its last handles close the earlier device
  ExpectLoopbackInPlace(*survivor);
}

TEST_F(KernelHostRemovalRealTimeTest, UnplugAndPlugThenTheClientIsKilledBesideAStreamingOne) {
  auto victim = Streamer("1000000");
  kill(victim->Pid(), SIGSTOP);
  Command("unplug", "unplugged");
  Command("plug", "plugged");
  auto survivor = Streamer("300");
  kill(victim->Pid(), SIGKILL);  // the daemon closes its handles on the earlier device
  ExpectGoneClean(*victim, true);
  ExpectLoopbackInPlace(*survivor);
}

// The value of a JSON report's field, as its text ("" when absent).
std::string Field(const std::string& json, const std::string& name) {
  const size_t at = json.find("\"" + name + "\": ");
  if (at == std::string::npos) return "";
  const size_t from = at + name.size() + 4;
  return json.substr(from, json.find_first_of(",}", from) - from);
}

// The ASIO host's reports, one JSON line per run.
std::vector<std::string> Runs(const std::string& output) {
  std::vector<std::string> runs;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("\"rate\": ") != std::string::npos) runs.push_back(line);
  }
  return runs;
}

// A run's frames came back in their place: no frame that is not the one sent (gaps aside),
// and the round trip of every measure, gaps left out, the reported latency (where the stream
// started again in the rate's packet pattern, within a frame of it).
void ExpectInPlace(const std::string& run) {
  EXPECT_EQ(Field(run, "errors"), "0") << run;
  const auto number = [&](const std::string& name) {
    const size_t at = run.find("\"" + name + "\": ");
    return at == std::string::npos ? -1ll : std::atoll(run.c_str() + at + name.size() + 4);
  };
  const long long reported = number("input_latency") + number("output_latency");
  const size_t roundTrip = run.find("\"round_trip\": ");
  ASSERT_NE(roundTrip, std::string::npos) << run;
  const std::string figures = run.substr(roundTrip);
  EXPECT_LE(std::llabs(std::atoll(Field(figures, "min").c_str()) - reported), 1) << run;
  EXPECT_LE(std::llabs(std::atoll(Field(figures, "max").c_str()) - reported), 1) << run;
}

// The product's descriptors on a controller whose clock also runs at 48 kHz, so that the
// rate can change under a streaming client.
class KernelHostRatesRealTimeTest : public KernelHostRealTimeTest {
 protected:
  void SetUp() override { Start({"--loopback", "--rates", "44100,48000"}); }
};

// Two programs at once on one driver: the ASIO host, loading the ASIO driver through its
// registration, streams the controller's loopback at 44.1 kHz in cycles (stopped for a moment
// between them, as a host's transport is), and the device-control library in a process of
// its own sees it stream at that rate and asks for 48 kHz. The driver refuses the change while
// the host streams and takes it while the host is stopped; at the host's next start the
// ASIO driver asks it for a reset, and the host loads the driver again and streams at
// 48 kHz, which the library sees in effect.
//
// Every run streams: none waits for switches that never come. What comes back is checked
// frame by frame by the host: where this machine's stalls held the host up or restarted the
// stream, frames may be missing (a gap), but every frame that comes back is the one sent, in
// its place, and the round trip stays the reported one.
TEST_F(KernelHostRatesRealTimeTest, TheAsioHostFollowsTheRateTheDeviceControlLibrarySets) {
  auto control = Client(KERNELHOST_CONTROL,
                        {"--library", TRELLINK_LIBRARY_PATH, "--rate-wait", "44100", "--streaming-wait", "1",
                         "--rate-set-idle", "48000", "--streaming-wait", "1", "--rate-wait", "48000"});
  ASSERT_NE(control->WaitLine("rate 44100"), "") << control->Output();
  auto host = Client(ASIOHOST_PROGRAM, {"--rate", "44100", "--frames", "256", "--follow-resets", "5",
                                        "--until-rate", "48000", "--pause", "300", "--json"});
  const int hostExit = host->Exit();
  EXPECT_NE(hostExit, 128 + SIGKILL) << host->Output();
  EXPECT_EQ(control->Exit(), 0) << control->Output();
  EXPECT_NE(control->WaitLine("refused rate 48000, in effect 44100"), "") << control->Output();
  EXPECT_NE(control->WaitLine("rate 48000"), "") << control->Output();
  // One report per run: the first at 44.1 kHz ends with the reset request; a restart of the
  // stream in real time may ask for more, which the host follows too; the last streams at
  // 48 kHz to its end.
  const std::vector<std::string> runs = Runs(host->Output());
  ASSERT_GE(runs.size(), 2u) << host->Output();
  EXPECT_EQ(Field(runs.front(), "rate"), "44100") << runs.front();
  EXPECT_NE(runs.front().find("\"selector\": 3}"), std::string::npos) << "a reset request: " << runs.front();
  EXPECT_EQ(Field(runs.back(), "rate"), "48000") << runs.back();
  EXPECT_EQ(runs.back().find("\"selector\""), std::string::npos) << "streamed to its end: " << runs.back();
  for (size_t i = 0; i < runs.size(); ++i) {
    EXPECT_NE(Field(runs[i], "checked_frames"), "0") << runs[i];
    // Its gaps are weighed against the stalls of the daemon's threads, which run the driver.
    EXPECT_EQ(Field(runs[i], "of"), "\"daemon\"") << runs[i];
    ExpectInPlace(runs[i]);
    EXPECT_EQ(runs[i].find("stream stopped"), std::string::npos) << runs[i];
    EXPECT_EQ(runs[i].find("never asked for a reset"), std::string::npos) << runs[i];
    RecordProperty("run" + std::to_string(i), runs[i]);
  }
  RecordProperty("host_exit", hostExit);
}

#ifdef ASIOHOST32_PROGRAM
// The package installed with its 32-bit folder (the one holding the 32-bit Sondrel.so and
// Trellink.so), so that 32-bit hosts find the 32-bit driver in their view of the registry.
void InstallFor32BitHosts(const std::string& folder32) {
  installer::PackageSettings settings;
  const std::string folder = folder32.substr(0, folder32.find_last_of('/'));
  settings.softwarePath.assign(folder.begin(), folder.end());
  settings.softwarePath32.assign(folder32.begin(), folder32.end());
  ASSERT_EQ(installer::PackageInstaller::Standard().Install(registry::MachineStore(), settings),
            registry::Status::Ok);
}

// A 32-bit ASIO host process, loading the 32-bit ASIO driver through its registration,
// streams the controller's loopback through the daemon's 64-bit driver in three start/stop
// cycles, with the gaps where this machine's stalls restarted the stream counted: every
// frame that comes back is the frame sent, in order, and the round trip is the latency
// reported. When the host has gone the daemon reports nothing left of it: no handle it had
// not closed, no request out, no shared region, no page locked, no event held.
TEST_F(KernelHostProductRealTimeTest, A32BitAsioHostStreamsBitExactThroughTheDaemon) {
  const std::string program = ASIOHOST32_PROGRAM;
  InstallFor32BitHosts(program.substr(0, program.find_last_of('/')));
  auto host = Client(ASIOHOST32_PROGRAM, {"--frames", "256", "--cycles", "3", "--json"});
  const int exit = host->Exit();
  const std::vector<std::string> runs = Runs(host->Output());
  ASSERT_EQ(runs.size(), 1u) << host->Output();
  const std::string& run = runs.front();
  EXPECT_EQ(Field(run, "cycles"), "3") << run;
  EXPECT_NE(Field(run, "checked_frames"), "0") << run;
  EXPECT_EQ(Field(run, "of"), "\"daemon\"") << "the daemon's records, read in 32 bits: " << run;
  EXPECT_EQ(run.find("\"selector\""), std::string::npos) << "no reset: " << run;
  ExpectInPlace(run);
  RecordProperty("run", run);
  RecordProperty("host_exit", exit);
  // Two connections of the host go: its driver's, and the one its report read the daemon's
  // records on.
  const std::string client = "client " + std::to_string(host->Pid()) + " ";
  std::vector<std::string> gone;
  for (int waited = 0; waited < 10'000 && gone.size() < 2; waited += 10) {
    gone.clear();
    std::istringstream lines(daemon->Output());
    for (std::string line; std::getline(lines, line);) {
      if (line.find(client) != std::string::npos) gone.push_back(line);
    }
    if (gone.size() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(gone.size(), 2u) << daemon->Output();
  for (const std::string& line : gone) {
    EXPECT_NE(line.find("handles closed 0, requests cancelled 0, shared regions 0, locked pages 0, "
                        "referenced events 0"),
              std::string::npos)
        << daemon->Output();
  }
}
#endif

}  // namespace
}  // namespace kernelhost
