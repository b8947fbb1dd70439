// RateSnapshot.cpp: see RateSnapshot.h.
#include "cadrel/driver/RateSnapshot.h"

namespace cadrel {

// Compares the configuration's id with the id the engine reports beside its rate index, and
// rereads both after a mismatch. The snapshot is overwritten on each try, so its fields belong
// together only on kTaken.
SnapshotResult TakeRateSnapshot(USBAudioDevice& model, RateSnapshot& snapshot) {
  MixEngine& mix = model.GetEngine().GetMixEngine();
  for (uint32_t attempt = 0; attempt < kMaxSnapshotTries; ++attempt) {
    snapshot.configuration = model.GetAudioConfiguration();
    if (!snapshot.configuration || snapshot.configuration->RateCount() == 0) {
      return SnapshotResult::kNoRates;
    }
    uint32_t configurationId = 0;
    (void)mix.GetCurrentRate(&configurationId, &snapshot.rateIndex);
    if (configurationId == snapshot.configuration->ConfigurationID()) return SnapshotResult::kTaken;
  }
  return SnapshotResult::kUnstable;
}

// Matches exactly, and the first of duplicates wins: with rates {44100}, 44100 gives 0 and 48000
// gives -1.
int64_t RateIndex(const AudioStreamerConfiguration& configuration, uint32_t rateHz) {
  const std::span<const uint32_t> rates = configuration.Rates();
  for (uint32_t i = 0; i < rates.size(); ++i) {
    if (rates[i] == rateHz) return i;
  }
  return -1;
}

}  // namespace cadrel
