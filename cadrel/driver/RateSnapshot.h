// RateSnapshot.h: the device's current audio configuration together with the engine's rate
// index into it, read so that both belong to one configuration. The rate items of the
// control filter and the direct audio client's buffer-size rule answer from such a pair:
// the configuration may be replaced (a restart of the device) between reading it and
// reading the engine's rate index, and a rate index of one configuration means nothing in
// another.
// Up to DISPATCH_LEVEL (the model's and the mix engine's spin locks only).
#pragma once

#include <cstdint>

#include "cadrel/driver/USBAudioDevice.h"

namespace cadrel {

// Reads of the configuration and the engine's rate index that disagree this often in a row
// give up: the configuration keeps changing under the reader.
inline constexpr uint32_t kMaxSnapshotTries = 64;

struct RateSnapshot {
  AudioConfigurationRef configuration;
  uint32_t rateIndex = 0;
};

enum class SnapshotResult { kTaken, kNoRates, kUnstable };

// The current configuration with the engine's rate index, read until both belong to the
// same configuration. kNoRates: no configuration, or one without rates; kUnstable: no
// consistent pair within kMaxSnapshotTries reads.
SnapshotResult TakeRateSnapshot(USBAudioDevice& model, RateSnapshot& snapshot);

// The index of rateHz in the configuration's list, or -1.
int64_t RateIndex(const AudioStreamerConfiguration& configuration, uint32_t rateHz);

}  // namespace cadrel
