// TourParts.h: what the panel tour reads from the programs it drives, as plain values: the
// panel's answer to "--describe" (its window and visible controls on the screen), the ASIO
// host's JSON report of a run, and the values kernelhost_control prints with --show.
// Pure parsing, no processes: the tests feed it small fixtures.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace paneltour {

struct Rect {
  int32_t x = 0, y = 0, width = 0, height = 0;
  int32_t CentreX() const { return x + width / 2; }
  int32_t CentreY() const { return y + height / 2; }
};

struct ShownControl {
  std::string name;
  Rect bounds;  // on the screen
  bool enabled = true;
  std::string text;
};

// What the panel shows, as it described it.
struct PanelView {
  Rect window;
  std::vector<ShownControl> controls;  // visible ones, in tree order (a parent before its children)

  // The first visible control of that name, or null.
  const ShownControl* Find(const std::string& name) const;
  // Its text, "" when it is not shown.
  std::string Text(const std::string& name) const;
  // The last visible control in tree order that shows exactly `text` and is not named
  // `except` (a row of an open drop-down list lies below its combo box in the tree).
  const ShownControl* FindByText(const std::string& text, const std::string& except) const;
  // The buffer size as shown: the combo box's text for sizes in powers of two, else the
  // value label beside the slider; "" when neither is shown.
  std::string BufferSize() const;
};

// Parses the panel's description; nullopt when its "window" line is missing or a line is
// malformed.
std::optional<PanelView> ParseDescription(const std::string& text);

// One run of the ASIO host (one JSON line of `asiohost --json`).
struct HostRun {
  double rate = 0;
  int64_t frames = 0;
  int64_t checkedFrames = 0;
  int64_t errors = 0;  // frames that came back changed or out of place
  int64_t gaps = 0, gapFrames = 0;  // frames lost where the stream restarted
  std::vector<int32_t> resetSelectors;
  bool passed = false;
  std::string failure;
};
std::optional<HostRun> ParseHostRun(const std::string& line);
// Every run in a program's output lines (lines that are not a report are skipped).
std::vector<HostRun> ParseHostRuns(const std::vector<std::string>& lines);

// kernelhost_control --show: "rate 44100", "buffer 512", "clock 0", "selected-rate 44100",
// "streaming 0".
std::map<std::string, int64_t> ParseControlValues(const std::vector<std::string>& lines);

}  // namespace paneltour
