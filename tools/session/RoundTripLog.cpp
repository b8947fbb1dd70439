/*
 * Both queries rescan the stored measurements on each call, in the order they were added; lost
 * probes have no entry there.
 */
#include "tools/session/RoundTripLog.h"

namespace demo {

std::vector<RoundTripLog::Change> RoundTripLog::Changes() const {
  std::vector<Change> changes;
  // Starts at 1 so that i - 1 exists; fewer than two measurements give no changes.
  for (size_t i = 1; i < m_measurements.size(); ++i) {
    if (!(m_measurements[i].reported == m_measurements[i - 1].reported)) {
      changes.push_back({i, m_measurements[i - 1].reported, m_measurements[i].reported});
    }
  }
  return changes;
}

std::vector<size_t> RoundTripLog::Differing() const {
  std::vector<size_t> differing;
  for (size_t i = 0; i < m_measurements.size(); ++i) {
    // The indexes come out ascending, and point into Measurements().
    if (!m_measurements[i].Equal()) differing.push_back(i);
  }
  return differing;
}

}  // namespace demo
