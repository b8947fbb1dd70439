/*
 * Turns the text output of the driven programs into plain values. The panel's description is split
 * at tabs and refused as a whole on one bad line, while host reports and control values are picked
 * out of mixed output and other lines are skipped. PanelView then answers lookups over the parsed
 * controls by linear search, in the order the lines came. The JSON reading is a search for fixed
 * markers, so it depends on the exact spacing of the report.
 */
#include "tools/paneltour/TourParts.h"

#include <cstdlib>
#include <sstream>

namespace paneltour {

namespace {

// Keeps empty fields, and an empty line gives one empty field, so callers may read fields[0]
// without a test.
std::vector<std::string> Split(const std::string& line, char separator) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    const size_t end = line.find(separator, start);
    fields.push_back(line.substr(start, end == std::string::npos ? end : end - start));
    if (end == std::string::npos) return fields;
    start = end + 1;
  }
}

// Accepts the text only when the number reaches its end: "12" passes, "12px" and "" fail and leave
// *value as it was.
bool Whole(const std::string& text, int32_t* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  const long number = std::strtol(text.c_str(), &end, 10);
  if (*end != '\0') return false;
  *value = int32_t(number);
  return true;
}

// The size test comes first and guards the indexing. A failure part way leaves the earlier members
// written, so callers drop the result.
bool ParseRect(const std::vector<std::string>& fields, size_t first, Rect* rect) {
  return fields.size() >= first + 4 && Whole(fields[first], &rect->x) &&
         Whole(fields[first + 1], &rect->y) && Whole(fields[first + 2], &rect->width) &&
         Whole(fields[first + 3], &rect->height);
}

// The number after "\"key\": " in a JSON object of one level's keys we know to be unique.
std::optional<double> Number(const std::string& json, const std::string& key) {
  // The opening quote is part of the marker, so "frames" is not found inside "checked_frames" or
  // "gap_frames".
  const std::string marker = "\"" + key + "\": ";
  const size_t at = json.find(marker);
  if (at == std::string::npos) return std::nullopt;
  const char* begin = json.c_str() + at + marker.size();
  char* end = nullptr;
  const double value = std::strtod(begin, &end);
  // Nothing was converted, as with a null or a string after the key.
  if (end == begin) return std::nullopt;
  return value;
}

}  // namespace

const ShownControl* PanelView::Find(const std::string& name) const {
  for (const ShownControl& control : controls) {
    if (control.name == name) return &control;
  }
  return nullptr;
}

std::string PanelView::Text(const std::string& name) const {
  const ShownControl* control = Find(name);
  return control == nullptr ? std::string() : control->text;
}

const ShownControl* PanelView::FindByText(const std::string& text, const std::string& except) const {
  const ShownControl* found = nullptr;
  for (const ShownControl& control : controls) {
    // No early return: a later match replaces an earlier one, which makes the last in tree order
    // win.
    if (control.text == text && control.name != except) found = &control;
  }
  return found;
}

std::string PanelView::BufferSize() const {
  if (const ShownControl* combo = Find("comboBoxBuffer")) return combo->text;
  return Text("labelValue");
}

std::optional<PanelView> ParseDescription(const std::string& text) {
  PanelView view;
  bool window = false;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty()) continue;
    const std::vector<std::string> fields = Split(line, '\t');
    if (fields[0] == "window") {
      // Five fields: the tag and the four numbers of the rectangle.
      if (fields.size() != 5 || !ParseRect(fields, 1, &view.window)) return std::nullopt;
      window = true;
    } else if (fields[0] == "control") {
      ShownControl control;
      // Eight fields: tag, name, four numbers, state and text. The text may be empty, but a tab
      // inside it would make a ninth field and refuse the whole description.
      if (fields.size() != 8 || !ParseRect(fields, 2, &control.bounds) ||
          (fields[6] != "enabled" && fields[6] != "disabled")) {
        return std::nullopt;
      }
      control.name = fields[1];
      control.enabled = fields[6] == "enabled";
      control.text = fields[7];
      view.controls.push_back(std::move(control));
    } else {
      return std::nullopt;
    }
  }
  // Tested after the loop, so the window line may stand anywhere among the controls.
  if (!window) return std::nullopt;
  return view;
}

std::optional<HostRun> ParseHostRun(const std::string& line) {
  if (line.empty() || line.front() != '{' || line.back() != '}') return std::nullopt;
  HostRun run;
  const auto rate = Number(line, "rate"), frames = Number(line, "frames"),
             checked = Number(line, "checked_frames"), errors = Number(line, "errors"),
             gaps = Number(line, "gaps"), gapFrames = Number(line, "gap_frames");
  // Tests that the keys are present, not their values: a report of 0 errors passes.
  if (!rate || !frames || !checked || !errors || !gaps || !gapFrames) return std::nullopt;
  run.rate = *rate;
  run.frames = int64_t(*frames);
  run.checkedFrames = int64_t(*checked);
  run.errors = int64_t(*errors);
  run.gaps = int64_t(*gaps);
  run.gapFrames = int64_t(*gapFrames);
  // Collects every selector in the line, in order; 12 is the length of the marker, so the number
  // starts right after it.
  for (size_t at = line.find("\"selector\": "); at != std::string::npos;
       at = line.find("\"selector\": ", at + 1)) {
    run.resetSelectors.push_back(int32_t(std::strtol(line.c_str() + at + 12, nullptr, 10)));
  }
  if (line.find("\"passed\": true") != std::string::npos) {
    run.passed = true;
  } else if (line.find("\"passed\": false") == std::string::npos) {
    return std::nullopt;
  }
  const std::string marker = "\"failure\": \"";
  const size_t failure = line.find(marker);
  if (failure == std::string::npos) return std::nullopt;
  for (size_t i = failure + marker.size(); i < line.size() && line[i] != '"'; ++i) {
    // Skips the backslash and keeps the character after it, so an escaped quote does not end the
    // text.
    if (line[i] == '\\' && i + 1 < line.size()) ++i;
    run.failure.push_back(line[i]);
  }
  return run;
}

std::vector<HostRun> ParseHostRuns(const std::vector<std::string>& lines) {
  std::vector<HostRun> runs;
  for (const std::string& line : lines) {
    if (std::optional<HostRun> run = ParseHostRun(line)) runs.push_back(std::move(*run));
  }
  return runs;
}

std::map<std::string, int64_t> ParseControlValues(const std::vector<std::string>& lines) {
  std::map<std::string, int64_t> values;
  for (const std::string& line : lines) {
    const std::vector<std::string> fields = Split(line, ' ');
    if (fields.size() != 2) continue;
    // Other output can also have two words, so just these names are taken.
    if (fields[0] != "rate" && fields[0] != "buffer" && fields[0] != "clock" && fields[0] != "selected-rate" &&
        fields[0] != "streaming") {
      continue;
    }
    char* end = nullptr;
    const long long value = std::strtoll(fields[1].c_str(), &end, 10);
    if (fields[1].empty() || *end != '\0') continue;
    // A name printed again overwrites its earlier value.
    values[fields[0]] = value;
  }
  return values;
}

}  // namespace paneltour
