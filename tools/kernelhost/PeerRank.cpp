// PeerRank.cpp: see PeerRank.h.
#include "tools/kernelhost/PeerRank.h"

#include <linux/capability.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace kernelhost {
namespace {

// The value after "Name:" on the line that begins with it, or empty.
std::string FieldOf(const std::string& text, const std::string& name) {
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.compare(0, name.size(), name) != 0) continue;
    std::istringstream rest(line.substr(name.size()));
    std::string value;
    rest >> value;
    return value;
  }
  return {};
}

bool HoldsSysNice(const std::string& status) {
  const std::string mask = FieldOf(status, "CapEff:");
  if (mask.empty() || mask.size() > 16) return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long long bits = std::strtoull(mask.c_str(), &end, 16);
  if (errno != 0 || end == mask.c_str() || *end != '\0') return false;
  return (bits >> CAP_SYS_NICE) & 1u;
}

// The soft limit of "Max realtime priority": a number, or "unlimited".
int RtprioSoftLimit(const std::string& limits) {
  const std::string value = FieldOf(limits, "Max realtime priority");
  if (value == "unlimited") return 99;
  if (value.empty() || value.size() > 9) return 0;
  char* end = nullptr;
  const long number = std::strtol(value.c_str(), &end, 10);
  if (end == value.c_str() || *end != '\0' || number < 0) return 0;
  return number > 99 ? 99 : int(number);
}

std::string ReadAll(const std::string& path) {
  std::ifstream file(path);
  if (!file) return {};
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

std::string LinkOf(const std::string& path) {
  char target[128];
  const ssize_t length = readlink(path.c_str(), target, sizeof target - 1);
  if (length <= 0) return {};
  return std::string(target, size_t(length));
}

}  // namespace

int RealTimeCeilingOf(const std::string& status, const std::string& limits,
                      bool sameUserNamespace) {
  if (sameUserNamespace && HoldsSysNice(status)) return 99;
  return RtprioSoftLimit(limits);
}

int RealTimeCeilingOfProcess(int pid) {
  if (pid <= 0) return 0;
  const std::string folder = "/proc/" + std::to_string(pid);
  const std::string ours = LinkOf("/proc/self/ns/user");
  const std::string theirs = LinkOf(folder + "/ns/user");
  return RealTimeCeilingOf(ReadAll(folder + "/status"), ReadAll(folder + "/limits"),
                           !ours.empty() && ours == theirs);
}

std::optional<kernel::ThreadRank> RankWithin(std::optional<kernel::ThreadRank> claimed,
                                             int ceiling) {
  using kernel::ThreadRank;
  if (!claimed) return std::nullopt;
  // Ranks from the highest down; a claim is lowered, never raised.
  bool reached = false;
  for (const ThreadRank rank : {ThreadRank::Clock, ThreadRank::Dispatch, ThreadRank::Streaming}) {
    reached = reached || rank == *claimed;
    if (reached && kernel::RealTimePriorityOf(rank) <= ceiling) return rank;
  }
  return std::nullopt;
}

}  // namespace kernelhost
