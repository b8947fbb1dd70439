// PanelTourMain.cpp: the control panel's tour (scripts/run --panel). It starts the kernel
// host daemon with the product's controller (outputs 1-2 looped back to inputs 1-2, its clock
// taking 44.1 and 48 kHz), installs the package (the ASIO host's --list), starts the program
// Panel in a window on the display (DISPLAY, else a private Xvfb) as a client of the daemon,
// and the ASIO host beside it on the same daemon. Then, as a person at the screen would, it
// clicks in the panel's window (input injected with XTest): the buffer size while the host
// streams, the sample rate, the clock source; and it unplugs and plugs the controller through
// the daemon; last it kills the daemon and starts it again, and the panel follows by itself.
// After each step it reports what the panel showed (a picture of its window from
// the screen, and its shown values, which the running panel tells a later start that asks
// with "--describe FILE"), what the driver holds (kernelhost_control --show: the library in
// a process of its own), and what the ASIO host did (its runs' resets, buffer size, frames
// checked, changed and lost). Exit status 0 when every step did what it should, 1 otherwise,
// 2 a bad argument.
//
//   paneltour [--out DIR] [--xvfb] [--short]
//
// --out: the folder for the pictures, the report and the programs' output (default
// panel-tour-<UTC time> in the current folder). --xvfb: a private Xvfb even when DISPLAY is
// set. --short: the host streams its shortest runs, and frames lost where the stream
// restarted on a busy machine (a matter of the scheduler) are reported without failing the
// step; every frame that does come back must still be the one sent.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "panel/Application.h"
#include "platform/asio/Asio.h"
#include "platform/ui/Png.h"
#include "platform/ui/SingleInstance.h"
#include "tools/paneltour/Program.h"
#include "tools/paneltour/Screen.h"
#include "tools/paneltour/TourParts.h"

namespace paneltour {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Drives a real control panel through ten scripted steps and judges each from up to three sides:
// the panel's own description, the values a separate control process reads from the driver, and
// the runs the ASIO host reports. Tour::SetUp builds a private machine state in a temporary folder
// and starts the programs in dependency order; Tour::Run then passes each step a body that fills a
// Step and returns whether the tour can go on. Failures are collected as text and not thrown, so
// the report still shows what was seen. The steps hand on the buffer size, the clock source shown
// and the running host, so their order matters. Tour::Stop takes everything down in reverse, on
// the early ways out too.
constexpr auto kPanelBound = 20s;  // for the panel to show what the step should bring
constexpr auto kHostBound = 60s;   // for a host run to end

struct Options {
  // Empty means that no --out was given; main puts DefaultFolder() here before it makes the Tour,
  // so SetUp gets a name to create.
  std::string out;
  bool xvfb = false;
  // Loosens EndHost: a run that failed with gaps but no changed frames does not fail its step, and
  // the host's exit status is not judged. The run at 48000 Hz also takes one cycle in place of
  // three.
  bool shortRuns = false;
};

// What one step did and saw. Run's `step` helper fills it by position, title and action first, so
// a field added or moved here has to be matched there. The step passed when `failures` is empty;
// no other flag holds the result.
struct Step {
  std::string title;
  std::string action;
  std::string panel;
  std::vector<std::string> pictures;
  std::string driver;
  // One line for each run the host reported, and in the streaming step a line with its process id
  // instead. Report prints "not running" when this is empty.
  std::vector<std::string> host;
  std::vector<std::string> failures;
};

// The separator goes in only once the text so far is not empty, so empty items at the front leave
// no trace: "", "a", "b" joined with ", " give "a, b". An empty list gives an empty string.
std::string Join(const std::vector<std::string>& items, const std::string& separator) {
  std::string all;
  for (const std::string& item : items) all += (all.empty() ? "" : separator) + item;
  return all;
}

// Looks through PATH in order, as a shell would, and returns the first candidate this user may
// execute, or an empty string when there is none. Empty entries in PATH are skipped, where a shell
// would take them as the current folder. With PATH unset it tries /usr/bin and then /bin.
std::string FindOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream folders(path != nullptr ? path : "/usr/bin:/bin");
  for (std::string folder; std::getline(folders, folder, ':');) {
    const std::string candidate = folder + "/" + name;
    if (!folder.empty() && access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

// Takes the text only when the number reaches its end: "256" gives 256, while "256 samples" and ""
// give nullopt. The callers lean on this: an empty optional compares unequal to any integer, so a
// control with no readable number fails a comparison with the driver's value without a check of
// its own.
std::optional<int64_t> Number(const std::string& text) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  const long long value = std::strtoll(text.c_str(), &end, 10);
  if (*end != '\0') return std::nullopt;
  return value;
}

std::string SelectorName(int32_t selector) {
  if (selector == asio::kAsioResetRequest) return "reset request";
  if (selector == asio::kAsioBufferSizeChange) return "buffer size changed";
  // An unknown selector keeps its number, so the report still shows that the driver sent
  // something.
  return "selector " + std::to_string(selector);
}

// Owns the programs, the connection to the screen and the temporary folder. It is made for one
// Run: SetUp changes the environment of the whole process (DISPLAY, the XDG folders, the daemon's
// socket), so two tours cannot live side by side in one process.
class Tour {
 public:
  explicit Tour(Options options) : m_options(std::move(options)) {}
  // Covers a Run that returned early because SetUp failed. After a full Run this is the second
  // call of Stop, which finds its pointers null and m_state empty and has nothing left to do.
  ~Tour() { Stop(); }

  int Run();

 private:
  bool SetUp(std::string* error);
  void Stop();

  // The panel's description, asked of the running panel; nullopt when it did not answer.
  std::optional<PanelView> Describe();
  // Describes the panel until `done` holds for what it shows, up to the bound; the last view.
  std::optional<PanelView> WaitPanel(const std::function<bool(const PanelView&)>& done,
                                     std::chrono::milliseconds bound = kPanelBound);
  std::string PanelLine(const PanelView& view) const;
  std::string Picture(Step& step, const PanelView& view, const std::string& name);
  // kernelhost_control --show: the driver's values, or nullopt with *said its output.
  std::optional<std::map<std::string, int64_t>> Driver(std::string* said);
  std::string DriverLine(const std::map<std::string, int64_t>& values) const;
  std::unique_ptr<Program> StartHost(std::vector<std::string> arguments);
  // The host's runs after it ended, each as a line of the step, judged: errors fail it, and
  // frames lost (gaps) fail it unless the tour is short.
  std::vector<HostRun> EndHost(Program& host, Step& step);
  // Clicks the middle of `control` (a person's click on it).
  void Click(const ShownControl& control) { m_screen->Click(control.bounds.CentreX(), control.bounds.CentreY()); }
  // Opens the combo box `name` and clicks the row that shows `row` (chosen by `pick` from the
  // rows shown, when `row` is empty); the row's text, or "" (step failed) when it was not there.
  std::string ChooseInCombo(Step& step, const std::string& name,
                            const std::function<std::string(const std::vector<const ShownControl*>&)>& pick,
                            const std::string& picture);
  void Report(const Step& step, size_t number);
  // The panel's values against the driver's: the same rate and buffer size.
  void CheckAgrees(Step& step, const PanelView& view, const std::map<std::string, int64_t>& driver);

  Options m_options;
  // m_folder holds the results and outlives the tour. m_state is the temporary machine state,
  // which Stop deletes; empty, it means there is none to delete.
  fs::path m_folder, m_state;
  std::string m_socket, m_library;
  // m_xvfb stays null when the tour uses a display that was already there. m_daemon is replaced in
  // the last step, after the step before it killed the first one.
  std::unique_ptr<Program> m_xvfb, m_daemon, m_panel;
  std::unique_ptr<Screen> m_screen;
  std::vector<Step> m_steps;
  // Numbers the description files, so that each request to the panel has a name of its own.
  int m_describes = 0;
  // The text Report printed, gathered to be written to report.txt at the end.
  std::string m_report;
};

// Brings up what the steps need, each part after those it depends on: folders and environment,
// display, daemon, installed package, panel. On failure it returns false with the reason in *error
// and leaves what it already started to Stop, which copes with a half-built tour.
bool Tour::SetUp(std::string* error) {
  m_folder = m_options.out;
  std::error_code ignored;
  // The error is ignored on purpose, as the test that follows is the one that counts: a folder
  // that already exists is as good as a new one.
  fs::create_directories(m_folder, ignored);
  if (!fs::is_directory(m_folder)) {
    *error = "cannot make the folder " + m_folder.string();
    return false;
  }
  // A machine of its own: the registry, the panel's settings and rendezvous, the socket.
  char pattern[] = "/tmp/paneltour-XXXXXX";
  // mkdtemp writes the name it chose over the six X's, hence a writable array and not a string
  // constant. The folder it makes is open to its owner alone.
  if (mkdtemp(pattern) == nullptr) {
    *error = "cannot make a temporary folder";
    return false;
  }
  m_state = pattern;
  // Registered as soon as the folder exists and withdrawn in Stop once it has been removed, so the
  // name on record matches a folder that is really this tour's.
  SetInterruptFolder(m_state);
  for (const char* sub : {"machine", "config", "data", "run"}) fs::create_directories(m_state / sub);
  // The XDG base directory rules want the runtime folder to be its owner's alone;
  // create_directories gave it whatever the umask allowed.
  fs::permissions(m_state / "run", fs::perms::owner_all, fs::perm_options::replace);
  // Set in the tour's own environment before the first program starts, for the programs to
  // inherit. The tour needs the same values itself, since Describe looks for the running panel
  // from this process.
  setenv("MACHINE_STATE_DIR", (m_state / "machine").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (m_state / "config").c_str(), 1);
  setenv("XDG_DATA_HOME", (m_state / "data").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (m_state / "run").c_str(), 1);
  m_socket = (m_state / "kernelhost.sock").string();
  // The driver's library is expected in the same folder as the ASIO host program; Driver passes
  // this path to the control program.
  m_library = fs::path(PANELTOUR_ASIOHOST).parent_path() / "Trellink.so";

  const char* display = std::getenv("DISPLAY");
  // A DISPLAY that is set but empty names no screen and counts as unset.
  if (m_options.xvfb || display == nullptr || *display == '\0') {
    const std::string xvfb = FindOnPath("Xvfb");
    if (xvfb.empty()) {
      *error = "no display (DISPLAY is not set) and no Xvfb (scripts/setup installs it)";
      return false;
    }
    // With -displayfd 1 the server picks a free display number itself and writes it to its
    // standard output once it accepts connections, so there is no number to guess and no clash
    // with another server. With -noreset it does not start afresh when its last client leaves.
    m_xvfb = std::make_unique<Program>(std::vector<std::string>{
        xvfb, "-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset"});
    std::string number;
    // Waits for a line made of digits alone, which is the display number; other output of the
    // server is passed over. The line "7" becomes DISPLAY ":7". The wait ends early when the
    // server itself has ended, which leaves the number empty and gives the error with its output.
    for (const auto end = std::chrono::steady_clock::now() + 10s;
         number.empty() && std::chrono::steady_clock::now() < end && !m_xvfb->Ended();) {
      for (const std::string& line : m_xvfb->Lines()) {
        if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos) number = line;
      }
      std::this_thread::sleep_for(20ms);
    }
    if (number.empty()) {
      *error = "Xvfb did not start: " + Join(m_xvfb->Lines(), "\n");
      return false;
    }
    // Must come before Screen::Open and before the panel starts: the clicks and pictures have to
    // go to the same server the panel draws on.
    setenv("DISPLAY", (":" + number).c_str(), 1);
  }
  m_screen = Screen::Open(std::getenv("DISPLAY"), error);
  if (m_screen == nullptr) return false;

  // The clock starts at the first rate, 44100, so that choosing 48000 later is a real change. The
  // loopback is what lets the host compare the frames it gets back with those it sent.
  m_daemon = std::make_unique<Program>(std::vector<std::string>{
      PANELTOUR_DAEMON, "--socket", m_socket, "--loopback", "--rates", "44100,48000"});
  // The daemon prints "ready" after the driver has loaded and the socket serves, but it does not
  // look at whether its first plug succeeded. That the controller is there is checked by the first
  // step, not here.
  if (m_daemon->WaitLine("ready", 0, 30s).empty()) {
    *error = "the kernel host daemon did not start:\n" + Join(m_daemon->Lines(), "\n");
    return false;
  }
  // Set before the installer and the panel start, since both reach the driver through this socket.
  setenv("KERNELHOST_SOCKET", m_socket.c_str(), 1);
  // The package installed as the ASIO host installs it (the registry the panel reads too).
  Program install({PANELTOUR_ASIOHOST, "--list"});
  // Waited for to its end, because the panel started next reads the registry this fills. The
  // negative status of a program that still runs at the bound counts as a failure too.
  if (install.Wait(60s) != 0) {
    *error = "the package was not installed (asiohost --list):\n" + Join(install.Lines(), "\n");
    return false;
  }
  // Not waited for here: the first step polls until the panel answers and shows the controller.
  m_panel = std::make_unique<Program>(std::vector<std::string>{PANELTOUR_PANEL});
  return true;
}

// Takes the tour down in the order its parts depend on each other: the panel first, as it is a
// client of the daemon, then the daemon, and the display last. It works from any stage SetUp
// reached and may be called again, because each part is tested before use and reset or cleared
// afterwards.
void Tour::Stop() {
  if (m_panel != nullptr) (void)m_panel->Stop(10s);
  if (m_daemon != nullptr && !m_daemon->Ended()) {
    // The line count is taken before the command goes out, so that the wait looks only at what the
    // daemon says after it. The daemon may spend up to 10 s waiting for its devices to go before
    // it prints "stopped:", which the 30 s bound leaves room for.
    const size_t mark = m_daemon->LineCount();
    (void)m_daemon->Send("quit");
    (void)m_daemon->WaitLine("stopped:", mark, 30s);
    (void)m_daemon->Stop(10s);
  }
  // The connection to the display is closed while its server still runs; the other way round it
  // would break under its user.
  m_screen.reset();
  if (m_xvfb != nullptr) (void)m_xvfb->Stop(10s);
  // The programs' output, for a look when a step failed.
  if (!m_folder.empty()) {
    // Has to come before the resets below, as the output is held by the Program objects. After a
    // full tour daemon.log is the output of the second daemon, whose object took the place of the
    // first.
    for (const auto& [name, program] : {std::pair{"daemon", m_daemon.get()}, std::pair{"panel", m_panel.get()}}) {
      if (program == nullptr) continue;
      std::ofstream((m_folder / (std::string(name) + ".log")).string()) << Join(program->Lines(), "\n") << "\n";
    }
  }
  m_panel.reset();
  m_daemon.reset();
  m_xvfb.reset();
  if (!m_state.empty()) {
    std::error_code ignored;
    // The form with an error code does not throw, which matters because the destructor comes
    // through here.
    fs::remove_all(m_state, ignored);
    m_state.clear();
    SetInterruptFolder({});
  }
}

// Acts as a second start of the panel: it hands the running instance the arguments "--describe
// FILE" and then polls for that file for up to 5 s. It returns nullopt when no running panel took
// the request or no file came in time. The file is read the first time it is seen, so the panel
// has to make it appear complete.
std::optional<PanelView> Tour::Describe() {
  // A new name for each request keeps a late answer to one that timed out from being read as the
  // answer to the next.
  const fs::path file = m_state / ("describe-" + std::to_string(++m_describes) + ".txt");
  std::string error;
  if (!ui::HandOverToRunningInstance(ZQ::kControlPanelWindowClass, {"--describe", file.string()}, &error)) {
    return std::nullopt;
  }
  for (const auto end = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < end;) {
    if (fs::exists(file)) {
      std::ifstream in(file);
      std::stringstream text;
      text << in.rdbuf();
      std::error_code ignored;
      fs::remove(file, ignored);
      return ParseDescription(text.str());
    }
    std::this_thread::sleep_for(10ms);
  }
  return std::nullopt;
}

// Returns the last view even when `done` did not hold in time, so that a step can still report and
// picture what the panel showed. Callers therefore have to test the condition again; nullopt means
// only that the panel gave no description at all within the bound.
std::optional<PanelView> Tour::WaitPanel(const std::function<bool(const PanelView&)>& done,
                                         std::chrono::milliseconds bound) {
  std::optional<PanelView> last;
  // The bound is looked at between descriptions, not within one. With 20 s, a Describe that starts
  // at 19.9 s can still wait its own 5 s for the file.
  for (const auto end = std::chrono::steady_clock::now() + bound; std::chrono::steady_clock::now() < end;) {
    if (std::optional<PanelView> view = Describe()) {
      // Kept across later failures: a Describe that gets no answer does not wipe out an earlier
      // view.
      last = std::move(view);
      if (done(*last)) return last;
    }
    std::this_thread::sleep_for(50ms);
  }
  return last;
}

std::string Tour::PanelLine(const PanelView& view) const {
  std::string line = view.Text("labelAttachedState") + ", " + view.Text("labelStreamingStatus") +
                     "; rate " + view.Text("comboBoxSampleRate") + ", clock " +
                     view.Text("comboBoxClockSource") + ", buffer " + view.BufferSize();
  if (const ShownControl* latency = view.Find("labelRoundTripLatency")) {
    line += ", round trip " + latency->text;
  }
  return line;
}

std::string Tour::Picture(Step& step, const PanelView& view, const std::string& name) {
  // The step is added to m_steps only after its body has run, so the one under way is number size
  // + 1. In the third step two are stored, and "buffer-list" becomes "3-buffer-list.png".
  const std::string file = std::to_string(m_steps.size() + 1) + "-" + name + ".png";
  std::string error;
  if (!ui::WritePngFile(m_screen->Capture(view.window), (m_folder / file).string(), error)) {
    step.failures.push_back("the picture " + file + " was not written: " + error);
  }
  step.pictures.push_back(file);
  return file;
}

// Asks through a new process each time, so the answer is the driver's own state and owes nothing
// to the panel or to an earlier query. During the unplugged and daemon-gone steps nullopt is the
// expected result, which is why it returns the reason in *said and leaves the judging to the
// caller.
std::optional<std::map<std::string, int64_t>> Tour::Driver(std::string* said) {
  Program control({PANELTOUR_CONTROL, "--library", m_library, "--show"});
  const int status = control.Wait(30s);
  const std::vector<std::string> lines = control.Lines();
  if (status != 0) {
    *said = lines.empty() ? "exit " + std::to_string(status) : lines.back();
    return std::nullopt;
  }
  std::map<std::string, int64_t> values = ParseControlValues(lines);
  // The code after this reads selected-rate, rate, buffer, clock and streaming with at(), which
  // throws for a missing key. A value added to the control program's output has to be counted here
  // too.
  if (values.size() != 5) {
    *said = Join(lines, "; ");
    return std::nullopt;
  }
  return values;
}

// The rate the clock runs at and the rate last asked for can differ, as after a replug. With the
// clock at 44100 and 48000 selected the line begins "rate 44100 (its rate list selects 48000, the
// rate last asked for)"; when they are equal the part in brackets is left out.
std::string Tour::DriverLine(const std::map<std::string, int64_t>& values) const {
  const std::string selected = values.at("selected-rate") == values.at("rate")
                                   ? ""
                                   : " (its rate list selects " + std::to_string(values.at("selected-rate")) +
                                         ", the rate last asked for)";
  return "rate " + std::to_string(values.at("rate")) + selected + ", buffer " + std::to_string(values.at("buffer")) +
         ", clock source " + std::to_string(values.at("clock")) + ", " +
         (values.at("streaming") != 0 ? "streaming" : "not streaming");
}

std::unique_ptr<Program> Tour::StartHost(std::vector<std::string> arguments) {
  // Put in front of the caller's arguments: the program to run has to come first, and --json is
  // the form of output that EndHost gives to ParseHostRuns.
  arguments.insert(arguments.begin(), {PANELTOUR_ASIOHOST, "--json"});
  return std::make_unique<Program>(std::move(arguments));
}

// Waits for the host to finish, turns its output into runs and judges them one by one. It checks
// what holds for any run; what a certain step expects, such as the number of runs or their buffer
// size, is left to the caller, which gets the runs back. Line and failure numbers count from 1.
std::vector<HostRun> Tour::EndHost(Program& host, Step& step) {
  const int status = host.Wait(kHostBound);
  // A negative status means the host was still running at the bound. It is stopped and its output
  // is read all the same, so that runs it did finish are reported.
  if (status < 0) {
    step.failures.push_back("the ASIO host still ran after " + std::to_string(kHostBound.count()) + " s");
    (void)host.Stop(10s);
  }
  const std::vector<HostRun> runs = ParseHostRuns(host.Lines());
  for (size_t i = 0; i < runs.size(); ++i) {
    const HostRun& run = runs[i];
    std::vector<std::string> resets;
    for (int32_t selector : run.resetSelectors) resets.push_back(SelectorName(selector));
    std::string line = "run " + std::to_string(i + 1) + ": " + std::to_string(run.frames) + " frames per buffer at " +
                       std::to_string(int64_t(run.rate)) + " Hz; " + std::to_string(run.checkedFrames) +
                       " frames checked, " + std::to_string(run.errors) + " changed or out of place, " +
                       std::to_string(run.gapFrames) + " lost in " + std::to_string(run.gaps) + " gap(s)" +
                       (run.errors == 0 && run.gaps == 0 && run.checkedFrames > 0 ? ": bit-exact" : "") +
                       "; resets: " + (resets.empty() ? "none" : Join(resets, ", ")) +
                       (run.passed ? "" : "; host says: " + run.failure);
    step.host.push_back(line);
    // A run the driver's reset request cut short may end before its signal came back.
    const bool reset = !run.resetSelectors.empty() && run.resetSelectors.back() == asio::kAsioResetRequest;
    if (run.checkedFrames == 0 && !reset) step.failures.push_back("host run " + std::to_string(i + 1) + " checked no frame");
    if (run.errors != 0) step.failures.push_back("host run " + std::to_string(i + 1) + ": frames changed or out of place");
    // In a short tour a failed run with 2 gaps and 0 errors is let through, since lost frames are
    // tolerated there. With 0 gaps the failure has another cause and counts in both kinds of tour,
    // as errors do.
    if (!run.passed && (!m_options.shortRuns || run.errors != 0 || run.gaps == 0)) {
      step.failures.push_back("host run " + std::to_string(i + 1) + " failed: " + run.failure);
    }
  }
  if (runs.empty()) {
    // Without this a host that died before its first run would pass, as the loop above has nothing
    // to judge.
    step.failures.push_back("the ASIO host reported no run: " + Join(host.Lines(), " | "));
  } else if (status > 0 && step.failures.empty() && !m_options.shortRuns) {
    // The exit status is a last resort: it is added when nothing recorded in this step already
    // explains it. A short tour leaves it out, since gaps that were let through above may be
    // behind it.
    step.failures.push_back("the ASIO host ended with " + std::to_string(status));
  }
  return runs;
}

// Works the list as a person would: it describes the panel, clicks the combo box, waits until rows
// appear, lets `pick` choose among their texts, and clicks the row with that text. It returns once
// the click is sent; waiting for its effect is the caller's part. An empty result means that a
// failure has been recorded.
std::string Tour::ChooseInCombo(Step& step, const std::string& name,
                                const std::function<std::string(const std::vector<const ShownControl*>&)>& pick,
                                const std::string& picture) {
  const std::optional<PanelView> before = Describe();
  const ShownControl* combo = before ? before->Find(name) : nullptr;
  if (combo == nullptr) {
    step.failures.push_back("the panel shows no " + name);
    return {};
  }
  const std::string shown = combo->text;
  Click(*combo);
  // Open: the list's rows are the controls with a text that were not shown before the click.
  const auto rowsOf = [&](const PanelView& view) {
    std::vector<const ShownControl*> rows;
    for (const ShownControl& control : view.controls) {
      bool shownBefore = false;
      for (const ShownControl& old : before->controls) {
        // A control is the same one only when its name, text and position all match. A row "48000"
        // thus still counts as new beside a combo box that shows "48000", because it stands
        // elsewhere.
        shownBefore |= old.name == control.name && old.text == control.text && old.bounds.x == control.bounds.x &&
                   old.bounds.y == control.bounds.y;
      }
      if (!shownBefore && !control.text.empty()) rows.push_back(&control);
    }
    return rows;
  };
  std::optional<PanelView> open = WaitPanel([&](const PanelView& view) { return !rowsOf(view).empty(); }, 5s);
  if (!open || rowsOf(*open).empty()) {
    step.failures.push_back("a click on " + name + " (showing \"" + shown + "\") opened no list");
    return {};
  }
  const std::vector<const ShownControl*> rows = rowsOf(*open);
  // The check above leaves at least one row here, so `pick` may use the first without a test.
  const std::string wanted = pick(rows);
  const ShownControl* row = nullptr;
  for (const ShownControl* candidate : rows) {
    if (candidate->text == wanted) row = candidate;
  }
  std::vector<std::string> texts;
  for (const ShownControl* candidate : rows) texts.push_back(candidate->text);
  step.action += " (the list shows " + Join(texts, ", ") + ")";
  // Taken before the row is looked for, so a list that lacks it is there to see in the report.
  Picture(step, *open, picture);
  if (row == nullptr) {
    step.failures.push_back("the list of " + name + " has no row \"" + wanted + "\"");
    return {};
  }
  Click(*row);
  return wanted;
}

// The rate is compared with the one the driver's list selects, not with the one its clock runs at:
// after a replug the clock may be at 44100 while 48000 stays selected, and a panel that shows
// 48000 is then right. A text that is no number differs from both values and fails.
void Tour::CheckAgrees(Step& step, const PanelView& view, const std::map<std::string, int64_t>& driver) {
  if (Number(view.Text("comboBoxSampleRate")) != driver.at("selected-rate")) {
    step.failures.push_back("the panel shows the rate " + view.Text("comboBoxSampleRate") + ", the driver's list selects " +
                            std::to_string(driver.at("selected-rate")));
  }
  if (Number(view.BufferSize()) != driver.at("buffer")) {
    step.failures.push_back("the panel shows the buffer size " + view.BufferSize() + ", the driver's is " +
                            std::to_string(driver.at("buffer")));
  }
}

void Tour::Report(const Step& step, size_t number) {
  std::string text = "Step " + std::to_string(number) + "  " + step.title + "\n";
  text += "  did      " + step.action + "\n";
  text += "  panel    " + step.panel + "\n";
  text += "  pictures " + Join(step.pictures, ", ") + "\n";
  text += "  driver   " + step.driver + "\n";
  for (size_t i = 0; i < step.host.size(); ++i) text += (i == 0 ? "  host     " : "           ") + step.host[i] + "\n";
  if (step.host.empty()) text += "  host     not running\n";
  if (step.failures.empty()) {
    text += "  result   passed\n\n";
  } else {
    for (size_t i = 0; i < step.failures.size(); ++i) {
      text += (i == 0 ? "  result   FAILED: " : "           ") + step.failures[i] + "\n";
    }
    text += "\n";
  }
  std::fputs(text.c_str(), stdout);
  // Flushed after each step, so that progress can be followed while the tour still runs.
  std::fflush(stdout);
  m_report += text;
}

// Runs the steps in order and gives the exit status. A body returns false when later steps would
// have nothing to work on; a failure alone is recorded and most steps go on. The summary and the
// orderly end of the panel and daemon come in either case.
int Tour::Run() {
  std::string error;
  if (!SetUp(&error)) {
    std::fprintf(stderr, "paneltour: %s\n", error.c_str());
    return 1;
  }
  std::printf("Panel tour: pictures and report in %s (display %s%s)\n\n", m_folder.c_str(), std::getenv("DISPLAY"),
              m_xvfb != nullptr ? ", a private Xvfb" : "");
  std::fflush(stdout);
  // A step: its title and action, then what it did (false: the tour cannot go on).
  const auto step = [&](const std::string& title, const std::string& action, const std::function<bool(Step&)>& body) {
    Step current{title, action, {}, {}, {}, {}, {}};
    const bool goOn = body(current);
    m_steps.push_back(current);
    Report(m_steps.back(), m_steps.size());
    return goOn;
  };
  // Records what the driver holds, or why it could not be read, in the step, and passes the values
  // on. It adds no failure itself, as a missing device is right in some steps.
  const auto driverInto = [&](Step& s) {
    std::string said;
    std::optional<std::map<std::string, int64_t>> values = Driver(&said);
    s.driver = values ? DriverLine(*values) : "no device: " + said;
    return values;
  };
  // The label alone is not enough: the buffer size and rate must read as numbers as well, since
  // the checks that follow compare them with the driver's.
  const auto connected = [](const PanelView& view) {
    return view.Text("labelAttachedState") == "Hardware Connected" && Number(view.BufferSize()).has_value() &&
           Number(view.Text("comboBoxSampleRate")).has_value();
  };

  // The driver's buffer size as the last step to change it left it. The first step reads it, the
  // streaming steps pass it to the host, and the buffer-size step measures the change against it.
  int64_t size = 0;
  bool goOn = step("the panel opens", "started the daemon, installed the package, started Panel", [&](Step& s) {
    std::optional<PanelView> view = WaitPanel(connected);
    if (!view) {
      s.failures.push_back("the panel did not answer: " + Join(m_panel->Lines(), " | "));
      return false;
    }
    s.panel = PanelLine(*view);
    Picture(s, *view, "connected");
    const auto driver = driverInto(s);
    if (!connected(*view)) s.failures.push_back("the panel does not show the controller connected");
    if (!driver) {
      s.failures.push_back("the driver has no device");
      return false;
    }
    CheckAgrees(s, *view, *driver);
    size = driver->at("buffer");
    // Stricter than the later steps: any failure here ends the tour, because they all build on a
    // connected panel that agrees with the driver.
    return s.failures.empty();
  });

  // Kept outside the steps because it runs across two of them: one starts it, and the click in the
  // next makes it reset and run a second time.
  std::unique_ptr<Program> host;
  if (goOn) {
    goOn = step("the ASIO host streams", "started asiohost at the driver's buffer size, to follow one reset", [&](Step& s) {
      host = StartHost({"--frames", std::to_string(size), "--follow-resets", "1"});
      std::optional<PanelView> view =
          WaitPanel([](const PanelView& v) { return v.Text("labelStreamingStatus") == "Streaming"; });
      if (!view) return false;
      // The host streams a moment (a cycle and a half) before the next step's click, so that
      // its first run has its signal back and checked when the reset comes.
      std::this_thread::sleep_for(1500ms);
      // Brings the view up to date after the pause; if the panel gives no answer the earlier view
      // stays.
      if (std::optional<PanelView> now = Describe()) view = std::move(now);
      s.panel = PanelLine(*view);
      Picture(s, *view, "streaming");
      const auto driver = driverInto(s);
      s.host.push_back("streaming (pid " + std::to_string(host->Pid()) + ")");
      if (view->Text("labelStreamingStatus") != "Streaming") s.failures.push_back("the panel does not show the stream");
      if (!driver || driver->at("streaming") == 0) s.failures.push_back("the driver does not say it streams");
      if (host->Ended()) s.failures.push_back("the host ended: " + Join(host->Lines(), " | "));
      return true;
    });
  }

  if (goOn) {
    goOn = step("buffer size", "", [&](Step& s) {
      std::optional<PanelView> view = Describe();
      if (!view) return false;
      int64_t chosen = 0;
      // The panel may offer the size as a list or as a pair of buttons. The action text is filled
      // in here, as it depends on which of them is found.
      if (view->Find("comboBoxBuffer") != nullptr) {
        s.action = "chose the next size in the buffer-size list";
        const std::string row = ChooseInCombo(
            s, "comboBoxBuffer",
            [&](const std::vector<const ShownControl*>& rows) {
              std::string next;
              for (const ShownControl* r : rows) {
                const auto value = Number(r->text);
                // Finds the smallest size above the present one: at 128 with rows 64, 512 and 256
                // it takes 512 and then 256. `next` is only ever a text that parsed, so reading
                // its number is sound. When no row is larger, the first row is taken instead.
                if (value && *value > size && (next.empty() || *value < *Number(next))) next = r->text;
              }
              return next.empty() ? rows.front()->text : next;
            },
            "buffer-list");
        // Zero stands for no certain size: with the buttons, or a row whose text is no number, the
        // wait below accepts any size but the old one.
        chosen = Number(row).value_or(0);
      } else {
        const ShownControl* increment = view->Find("buttonInc");
        const ShownControl* decrement = view->Find("buttonDec");
        // The "+" button is preferred; when it is missing or disabled, as it may be at the largest
        // size, "-" still gives a change.
        const ShownControl* button = increment != nullptr && increment->enabled ? increment : decrement;
        if (button == nullptr) {
          s.failures.push_back("the panel shows neither a buffer-size list nor its buttons");
          return false;
        }
        s.action = std::string("a click on the buffer size's \"") + (button == increment ? "+" : "-") +
                   "\" button (the size was " + std::to_string(size) + ")";
        Click(*button);
      }
      view = WaitPanel([&](const PanelView& v) {
        const auto shown = Number(v.BufferSize());
        return shown && *shown != size && (chosen == 0 || *shown == chosen);
      });
      // By now the panel has been given time to show the new size; the host has its reset to
      // follow and a whole second run to finish before its output can be judged.
      const std::vector<HostRun> runs = EndHost(*host, s);
      host.reset();
      view = WaitPanel([](const PanelView& v) { return v.Text("labelStreamingStatus") == "Not Streaming"; }, 10s);
      if (!view) return false;
      s.panel = PanelLine(*view) + " (was " + std::to_string(size) + ")";
      Picture(s, *view, "buffer-size");
      const auto driver = driverInto(s);
      const auto shown = Number(view->BufferSize());
      if (!shown || *shown == size) s.failures.push_back("the panel still shows " + view->BufferSize());
      if (!driver || driver->at("buffer") == size) s.failures.push_back("the driver did not take a new size");
      if (driver) CheckAgrees(s, *view, *driver);
      // A change from 128 to 256 should give two runs: the first at 128, its last selector the
      // reset request, and the second at 256 with no selector at all. One run would mean that the
      // host was not told of the change.
      if (runs.size() != 2) {
        s.failures.push_back("the host ran " + std::to_string(runs.size()) + " time(s), not 2 (before and after its reset)");
      } else {
        if (runs[0].frames != size) s.failures.push_back("the host's first run was not at " + std::to_string(size));
        if (runs[0].resetSelectors.empty() || runs[0].resetSelectors.back() != asio::kAsioResetRequest) {
          s.failures.push_back("the host's first run ended without the driver's reset request");
        }
        if (driver && runs[1].frames != driver->at("buffer")) {
          s.failures.push_back("after its reset the host streamed at " + std::to_string(runs[1].frames) +
                               " frames, not the driver's " + std::to_string(driver->at("buffer")));
        }
        if (!runs[1].resetSelectors.empty()) s.failures.push_back("the host's second run was reset too");
      }
      // Taken from the driver and not from the panel, so that the next host start uses what is
      // really in force.
      if (driver) size = driver->at("buffer");
      return true;
    });
  }

  // The source shown after the rate change, for the clock step to choose a different one if it
  // can.
  std::string clockShown;
  if (goOn) {
    goOn = step("sample rate", "chose 48000 in the sample-rate list", [&](Step& s) {
      const std::string row = ChooseInCombo(
          s, "comboBoxSampleRate", [](const std::vector<const ShownControl*>&) { return std::string("48000"); },
          "rate-list");
      // Two things have to hold: the combo box shows the rate, and no row with that text is left.
      // The second waits for the list to close, so that it does not cover the panel in the
      // picture.
      std::optional<PanelView> view = WaitPanel([](const PanelView& v) {
        return v.Text("comboBoxSampleRate") == "48000" && v.FindByText("48000", "comboBoxSampleRate") == nullptr;
      });
      if (!view) return false;
      s.panel = PanelLine(*view);
      Picture(s, *view, "sample-rate");
      const auto driver = driverInto(s);
      // Tested only now, after the picture and the driver's values are stored, so that a failed
      // choice is still reported with the state it left.
      if (row.empty()) return false;
      if (view->Text("comboBoxSampleRate") != "48000") s.failures.push_back("the panel does not show 48000");
      if (!driver || driver->at("rate") != 48000) s.failures.push_back("the driver is not at 48000 Hz");
      if (driver) CheckAgrees(s, *view, *driver);
      clockShown = view->Text("comboBoxClockSource");
      return true;
    });
  }

  if (goOn) {
    goOn = step("clock source", "chose another clock source in its list, else the one in use", [&](Step& s) {
      std::vector<std::string> offered;
      const std::string row = ChooseInCombo(
          s, "comboBoxClockSource",
          [&](const std::vector<const ShownControl*>& rows) {
            // Keeps the rows in the order shown, because a source's place in the list is taken as
            // its number in the driver.
            for (const ShownControl* r : rows) offered.push_back(r->text);
            for (const ShownControl* r : rows) {
              if (r->text != clockShown) return r->text;
            }
            return clockShown;
          },
          "clock-list");
      std::optional<PanelView> view = WaitPanel([&](const PanelView& v) {
        return v.Text("comboBoxClockSource") == row && v.FindByText(row, "comboBoxClockSource") == nullptr;
      });
      if (!view) return false;
      s.panel = PanelLine(*view);
      Picture(s, *view, "clock-source");
      const auto driver = driverInto(s);
      if (row.empty()) return false;
      if (view->Text("comboBoxClockSource") != row) s.failures.push_back("the panel does not show " + row);
      // With rows A and B and A in use, B is chosen, its index is 1, and the driver has to report
      // clock source 1. If only A is offered it is chosen again and 0 is expected.
      size_t index = 0;
      while (index < offered.size() && offered[index] != row) ++index;
      if (!driver || driver->at("clock") != int64_t(index)) {
        s.failures.push_back("the driver's clock source is not number " + std::to_string(index) + " (\"" + row + "\")");
      }
      if (driver) CheckAgrees(s, *view, *driver);
      return true;
    });
  }

  if (goOn) {
    goOn = step("the ASIO host at the new rate", "started asiohost at 48000 Hz and the panel's buffer size", [&](Step& s) {
      host = StartHost({"--rate", "48000", "--frames", std::to_string(size), "--cycles", m_options.shortRuns ? "1" : "3"});
      std::optional<PanelView> view = WaitPanel(
          [&](const PanelView& v) { return v.Text("labelStreamingStatus") == "Streaming" || host->Ended(); });
      if (view && view->Text("labelStreamingStatus") == "Streaming") Picture(s, *view, "streaming-48k");
      const std::vector<HostRun> runs = EndHost(*host, s);
      host.reset();
      view = WaitPanel([](const PanelView& v) { return v.Text("labelStreamingStatus") == "Not Streaming"; }, 10s);
      if (!view) return false;
      s.panel = PanelLine(*view);
      const auto driver = driverInto(s);
      if (runs.size() != 1 || runs[0].rate != 48000 || runs[0].frames != size) {
        s.failures.push_back("the host did not stream one run at 48000 Hz and " + std::to_string(size) + " frames");
      }
      if (driver) CheckAgrees(s, *view, *driver);
      return true;
    });
  }

  if (goOn) {
    goOn = step("unplug", "pulled the controller out (the daemon's unplug)", [&](Step& s) {
      // Taken before the command, so that only the daemon's answer to it can match. With no
      // controller plugged the answer would be "not plugged", and the wait would run out.
      const size_t mark = m_daemon->LineCount();
      (void)m_daemon->Send("unplug");
      if (m_daemon->WaitLine("unplugged", mark, 10s).empty()) s.failures.push_back("the daemon did not unplug");
      std::optional<PanelView> view =
          WaitPanel([](const PanelView& v) { return v.Text("labelAttachedState") == "Hardware Not Connected"; });
      if (!view) return false;
      s.panel = PanelLine(*view);
      Picture(s, *view, "unplugged");
      const auto driver = driverInto(s);
      if (view->Text("labelAttachedState") != "Hardware Not Connected") {
        s.failures.push_back("the panel does not show \"Hardware Not Connected\"");
      }
      // The reverse of the other steps: a successful query is the failure, and the reason for the
      // failed one appears in the report's driver line.
      if (driver) s.failures.push_back("the library still finds a device");
      return true;
    });
  }

  if (goOn) {
    // The result is not put into goOn: the two steps that follow kill and restart the daemon, and
    // run whatever this one returned.
    step("plug", "plugged the controller back in (the daemon's plug), then the ASIO host streamed", [&](Step& s) {
      const size_t mark = m_daemon->LineCount();
      (void)m_daemon->Send("plug");
      if (m_daemon->WaitLine("plugged", mark, 10s).empty()) s.failures.push_back("the daemon did not plug");
      std::optional<PanelView> view = WaitPanel(connected);
      if (!view) return false;
      const auto driver = driverInto(s);
      if (!connected(*view)) s.failures.push_back("the panel does not show the controller connected");
      if (!driver) {
        s.failures.push_back("the driver has no device");
        return false;
      }
      // The device's clock came back at its first rate; the driver keeps the rate last asked
      // for, which its rate list selects and the panel shows (given the time the library
      // takes to report it), and which a host that streams now gets.
      view = WaitPanel([&](const PanelView& v) {
        return Number(v.Text("comboBoxSampleRate")) == driver->at("selected-rate") &&
               Number(v.BufferSize()) == driver->at("buffer");
      });
      if (!view) return false;
      s.panel = PanelLine(*view);
      Picture(s, *view, "plugged");
      CheckAgrees(s, *view, *driver);
      const int64_t rate = driver->at("selected-rate");
      host = StartHost({"--rate", std::to_string(rate), "--frames", std::to_string(driver->at("buffer"))});
      const std::vector<HostRun> runs = EndHost(*host, s);
      host.reset();
      if (runs.size() != 1 || runs[0].rate != double(rate)) {
        s.failures.push_back("the host did not stream one run at " + std::to_string(rate) + " Hz");
      }
      std::string said;
      const auto after = Driver(&said);
      // Streaming is what brings the clock to the selected rate. Before the run it may still be at
      // 44100 with 48000 selected; after it, both have to be 48000.
      if (!after || after->at("rate") != rate) s.failures.push_back("the driver's clock is not at " + std::to_string(rate) + " Hz after the host's run");
      if (after) s.driver += "; after the host's run: " + DriverLine(*after);
      return true;
    });
  }
  if (goOn) {
    goOn = step("the daemon goes", "killed the kernel host daemon (as a crash ends it)", [&](Step& s) {
      // SIGKILL cannot be caught, so the daemon gets no chance to remove the device, unload the
      // driver or tell its clients. The panel has to notice the loss by itself.
      kill(m_daemon->Pid(), SIGKILL);
      (void)m_daemon->Wait(10s);
      std::optional<PanelView> view =
          WaitPanel([](const PanelView& v) { return v.Text("labelAttachedState") == "Driver Service Not Running"; });
      if (!view) return false;
      s.panel = PanelLine(*view);
      Picture(s, *view, "service-not-running");
      if (view->Text("labelAttachedState") != "Driver Service Not Running") {
        s.failures.push_back("the panel does not show \"Driver Service Not Running\"");
      }
      if (driverInto(s)) s.failures.push_back("the library still finds a device");
      return true;
    });
  }
  if (goOn) {
    goOn = step("the daemon comes back", "started the kernel host daemon again; the panel was not started again",
                [&](Step& s) {
      // The same socket and options as in SetUp: the running panel still has the old path in its
      // environment and could not find a daemon that serves elsewhere.
      m_daemon = std::make_unique<Program>(std::vector<std::string>{
          PANELTOUR_DAEMON, "--socket", m_socket, "--loopback", "--rates", "44100,48000"});
      if (m_daemon->WaitLine("ready", 0, 30s).empty()) {
        s.failures.push_back("the daemon did not start again");
        return false;
      }
      std::optional<PanelView> view = WaitPanel(connected);
      if (!view) return false;
      const auto driver = driverInto(s);
      if (!connected(*view)) s.failures.push_back("the panel does not show the controller connected");
      if (!driver) return false;
      // The new daemon loaded its driver afresh, so the panel is given time to show that driver's
      // size before the two are compared.
      view = WaitPanel([&](const PanelView& v) { return Number(v.BufferSize()) == driver->at("buffer"); });
      if (!view) return false;
      s.panel = PanelLine(*view);
      Picture(s, *view, "service-back");
      CheckAgrees(s, *view, *driver);
      return true;
    });
  }
  // Still set only when a step gave up after the host was started and before EndHost; it would
  // otherwise remain a client of the daemon that is about to quit.
  if (host != nullptr) (void)host->Stop(10s);

  // The end: the panel closed, the daemon quit with the driver's pool empty.
  std::string ending;
  bool clean = true;
  (void)m_panel->Stop(10s);
  {
    const size_t mark = m_daemon->LineCount();
    (void)m_daemon->Send("quit");
    const std::string stopped = m_daemon->WaitLine("stopped:", mark, 30s);
    // The whole line has to match, so "stopped: pool blocks 3" fails the tour even when every step
    // passed: the driver left memory behind. No line at all fails it as well.
    clean = stopped == "stopped: pool blocks 0";
    ending = stopped.empty() ? "the daemon did not stop" : "daemon " + stopped;
  }
  size_t failed = 0;
  std::string summary = "Summary\n";
  for (size_t i = 0; i < m_steps.size(); ++i) {
    summary += "  " + std::to_string(i + 1) + " " + m_steps[i].title + ": " +
               (m_steps[i].failures.empty() ? "passed" : "FAILED") + "\n";
    failed += m_steps[i].failures.empty() ? 0 : 1;
  }
  // Must equal the number of `step` calls above. A body can end the tour by returning false
  // without recording a failure, so zero failures do not prove success; the count shows that the
  // tour got to its last step.
  constexpr size_t kSteps = 10;
  if (m_steps.size() < kSteps) {
    summary += "  the tour stopped after step " + std::to_string(m_steps.size()) + " of " + std::to_string(kSteps) + "\n";
  }
  summary += "  " + ending + "\n";
  const bool passed = failed == 0 && m_steps.size() == kSteps && clean;
  summary += std::string("Result: ") + (passed ? "passed" : "FAILED") + "\n";
  std::fputs(summary.c_str(), stdout);
  m_report += summary;
  // Written before Stop, which adds the programs' logs to the same folder and then removes the
  // temporary one.
  std::ofstream((m_folder / "report.txt").string()) << m_report;
  Stop();
  return passed ? 0 : 1;
}

// UTC with the largest unit first, so that the folders sort by time under their names. The stamp
// takes 15 characters, which the buffer holds with room to spare.
std::string DefaultFolder() {
  char stamp[32];
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &utc);
  return std::string("panel-tour-") + stamp;
}

}  // namespace
}  // namespace paneltour

int main(int argc, char** argv) {
  // Line by line even when the output goes to a pipe or file, where it would otherwise be held
  // back in blocks. It has to come before the first output on the stream.
  setvbuf(stdout, nullptr, _IOLBF, 0);
  // Comes before the Tour exists, so that it is in effect for the first program started.
  paneltour::EndProgramsOnInterrupt();
  static const char kUsage[] =
      "usage: paneltour [--out DIR] [--xvfb] [--short]\n"
      "Starts the kernel host daemon with the controller, the control panel in a window (on\n"
      "DISPLAY, else a private Xvfb) and the ASIO host beside it, clicks through the panel\n"
      "(buffer size, sample rate, clock source), unplugs and plugs the controller, kills the\n"
      "daemon and starts it again, and reports after each step what the panel showed, what the\n"
      "driver holds and what the host did.\n"
      "  --out DIR   pictures, report.txt and the programs' logs (panel-tour-<UTC time>)\n"
      "  --xvfb      a private Xvfb even when DISPLAY is set\n"
      "  --short     the host's shortest runs; frames lost to a restart on a busy machine are\n"
      "              reported but do not fail a step (changed frames always do)\n"
      "Exit status 0 when every step did what it should, 1 otherwise, 2 a bad argument.\n";
  paneltour::Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--help" || argument == "-h") {
      std::fputs(kUsage, stdout);
      // Help that was asked for goes to standard output with status 0; the same text for a bad
      // argument goes to standard error with 2. An --out without a folder after it falls through
      // to the latter.
      return 0;
    } else if (argument == "--out" && i + 1 < argc) {
      options.out = argv[++i];
    } else if (argument == "--xvfb") {
      options.xvfb = true;
    } else if (argument == "--short") {
      options.shortRuns = true;
    } else {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
  if (options.out.empty()) options.out = paneltour::DefaultFolder();
  paneltour::Tour tour(options);
  return tour.Run();
}
