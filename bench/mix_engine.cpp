// mix_engine.cpp: cost of one 1 ms capture packet through the mix engine and the client hub,
// as the isochronous completion pays it: the render request for a later packet (zero-copy),
// the ring's read advance and silence fill, the capture fan-out into every capture client,
// and the render service of every client that is due. Two shapes:
//   product: 4 render and 2 capture channels of 24-bit samples at 44100 Hz; a WDM-like render
//            client (16-bit stereo, 10 ms buffers) and a direct client (32-bit planar, 128-frame
//            blocks, capturing 2 channels and rendering 4);
//   stress:  32 render and 32 capture channels at 192000 Hz; four clients (a 16-bit 32-channel
//            WDM-like capture client, a 16-bit stereo one on channels 30-31, a 32-bit
//            32-channel WDM-like render client and a 32-bit planar direct client with
//            256-frame blocks), peak meters on and every input monitored on its output at
//            half gain through the matrix.
// Beside each, the reference: one memcpy of as many bytes as the packet moves (captured
// frames in each capture client's format, rendered frames in each render client's format,
// and the ring frames cleared behind the device), timed the same way.
// Each packet is timed on its own; the counters give the mean, the median and the 99th and
// 99.9th percentiles in microseconds, and the summary after the run the ratios (ours /
// memcpy). Packets differ in work (a render client's buffer is pulled every few packets), so
// the percentiles show the heavier packets as well as the machine's own interruptions.
// Run it from a Release build: bench_mix_engine.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/LatencySummary.h"
#include "cadrel/engine/ClientHub.h"

namespace {

using namespace cadrel;
using Clock = std::chrono::steady_clock;

constexpr uint32_t k16 = SAMPLE_FORMAT_16BIT_LITTLE_ENDIAN;
constexpr uint32_t k24 = SAMPLE_FORMAT_24BIT_LITTLE_ENDIAN;

struct Shape {
  const char* name;
  uint32_t rate;
  uint32_t renderChannels;
  uint32_t captureChannels;
  bool stress;
};
const Shape kProduct{"product", 44100, 4, 2, false};
const Shape kStress{"stress", 192000, 32, 32, true};

class Owner : public IMixEngineOwner {
 public:
  bool IsAudioRunning() override { return false; }
  void SetAudioConfiguration(const AudioConfigurationRef&) override {}
  NTSTATUS SetSampleRate(uint32_t, uint32_t) override { return STATUS_SUCCESS; }
  void SetEngineRun(uint32_t) override {}
  uint32_t GetPacketFrameBound(uint32_t rate) override { return rate / 1000 * 2 + 8; }
  uint32_t GetCallbackDelay() override { return 3; }
  uint32_t GetMaxCallbackDelay() override { return 10; }
  bool GetBusFrame(uint32_t*) override { return false; }
};

// A capture pin: interleaved buffers handed back as soon as they are full.
class CaptureClient : public IStreamClientOwner {
 public:
  CaptureClient(ClientHub& hub, const AudioStreamerConfiguration& configuration, uint32_t frames,
                uint32_t bytes, uint32_t channels, uint32_t first)
      : m_frames(frames), m_buffer(size_t(frames) * bytes * channels) {
    client = hub.AddCaptureClient(*this);
    (void)client->Configure(configuration, frames, bytes, channels, first);
    (void)client->SubmitBuffer(m_buffer.data(), frames);
    (void)hub.SetClientActive(*client, true);
  }
  void BufferComplete(StreamClientState&) override {
    (void)client->SubmitBuffer(m_buffer.data(), m_frames);
  }
  void ConfigurationChanged(StreamClientState&, uint32_t) override {}
  void AddStatus(StreamClientState&, uint32_t) override {}
  StreamClient* client;

 private:
  uint32_t m_frames;
  std::vector<uint8_t> m_buffer;
};

// A render pin: one interleaved buffer pulled after the other.
class RenderClient : public IStreamClientOwner {
 public:
  RenderClient(ClientHub& hub, const AudioStreamerConfiguration& configuration, uint32_t frames,
               uint32_t bytes, uint32_t channels)
      : m_hub(hub), m_frames(frames), m_buffer(size_t(frames) * bytes * channels) {
    for (size_t i = 0; i < m_buffer.size(); ++i) m_buffer[i] = uint8_t(i * 7);
    client = hub.AddRenderClient(*this);
    (void)client->SetupRender(configuration, frames, bytes, channels, 0);
    Pull();
  }
  void Pull() {
    (void)client->SetBuffer(m_buffer.data(), m_frames);
    (void)m_hub.PullRenderClient(*client);
  }
  void BufferComplete(StreamClientState&) override { Pull(); }
  void ConfigurationChanged(StreamClientState&, uint32_t) override {}
  void AddStatus(StreamClientState&, uint32_t) override {}
  RenderStreamClient* client;

 private:
  ClientHub& m_hub;
  uint32_t m_frames;
  std::vector<uint8_t> m_buffer;
};

// The direct audio client: every captured block plays one output block.
class DirectClient : public IStreamClientOwner {
 public:
  DirectClient(ClientHub& hub, const AudioStreamerConfiguration& configuration, uint32_t block,
               uint32_t inputs, uint32_t outputs)
      : m_hub(hub), m_block(block) {
    client = hub.AddDirectClient(*this);
    client->SetRenderSource(&hub.GetRenderSource());
    (void)client->Configure(configuration, block, 4);
    m_input.resize(size_t(inputs) * block * 4);
    m_output.resize(size_t(outputs) * block * 4);
    for (size_t i = 0; i < m_output.size(); ++i) m_output[i] = uint8_t(i * 13);
    for (uint32_t c = 0; c < inputs; ++c) m_inputTable[c] = &m_input[size_t(c) * block * 4];
    for (uint32_t c = 0; c < outputs; ++c) m_outputTable[c] = &m_output[size_t(c) * block * 4];
    (void)client->SubmitBuffer(m_inputTable.data(), 0);
    (void)hub.SetClientActive(*client, true);
  }
  void BufferComplete(StreamClientState&) override {
    if (m_first) {
      (void)m_hub.AdvancePosition(*client, m_block);
      m_first = false;
    }
    (void)client->PullRender(m_outputTable.data());
    (void)client->SubmitBuffer(m_inputTable.data(), 0);
  }
  void ConfigurationChanged(StreamClientState&, uint32_t) override {}
  void AddStatus(StreamClientState&, uint32_t) override {}
  DirectStreamClient* client;

 private:
  ClientHub& m_hub;
  uint32_t m_block;
  bool m_first = true;
  std::vector<uint8_t> m_input, m_output;
  std::array<void*, 32> m_inputTable{};
  std::array<const void*, 32> m_outputTable{};
};

AudioConfigurationRef MakeConfiguration(const Shape& shape) {
  PoolRef<AudioStreamerConfiguration> c =
      MakePoolRef<AudioStreamerConfiguration>(kConfigurationRecordTag);
  const std::vector<const char16_t*> names(64, nullptr);
  const ChannelGroup render{k24, shape.renderChannels, 0, 0};
  const ChannelGroup capture{k24, shape.captureChannels, 0, 0};
  (void)c->SetConfigurationId(1);
  (void)c->SetRenderChannelNames(shape.renderChannels, names.data());
  (void)c->SetCaptureChannelNames(shape.captureChannels, names.data());
  (void)c->SetRenderFormats(1, &render);
  (void)c->SetCaptureFormats(1, &capture);
  (void)c->SetRates(1, &shape.rate);
  (void)c->SetMaxClientBufferFrames(4096);
  return c;
}

// The engine, the hub, the clients of a shape, and the device side of the transport.
class Stand {
 public:
  explicit Stand(const Shape& shape) : m_shape(shape) {
    const AudioConfigurationRef configuration = MakeConfiguration(shape);
    (void)m_engine.Configure(configuration, 0);
    m_hub = std::make_unique<ClientHub>(m_engine);
    const AudioStreamerConfiguration& c = *configuration;
    if (!shape.stress) {
      m_render.push_back(std::make_unique<RenderClient>(*m_hub, c, 441, 2, 2));
      m_direct = std::make_unique<DirectClient>(*m_hub, c, 128, 2, 4);
      bytesPerFrame = 2 * 2 + 2 * 4 + 4 * 4 + 4 * 3;  // WDM render, direct in/out, ring clear
    } else {
      m_capture.push_back(std::make_unique<CaptureClient>(*m_hub, c, 960, 2, 32, 0));
      m_capture.push_back(std::make_unique<CaptureClient>(*m_hub, c, 960, 2, 2, 30));
      m_render.push_back(std::make_unique<RenderClient>(*m_hub, c, 512, 4, 32));
      m_direct = std::make_unique<DirectClient>(*m_hub, c, 256, 32, 32);
      bytesPerFrame = 32 * 2 + 2 * 2 + 32 * 4 + 32 * 4 + 32 * 4 + 32 * 3;
      uint32_t cells[64];
      uint32_t count = 64;
      (void)m_engine.ReadRenderPeaks(cells, count);  // meters on
      for (uint32_t input = 0; input < 32; ++input) {
        std::array<uint64_t, 32> gains{};
        gains[input] = 0x80000000;  // input k on output k at half gain
        (void)m_engine.SetMatrixRow(32 + input, 0, 32, gains.data());
      }
    }
    m_capturePacket.resize(size_t(shape.rate / 1000 + 1) * shape.captureChannels * 3);
    for (size_t i = 0; i < m_capturePacket.size(); ++i) m_capturePacket[i] = uint8_t(i * 31);
  }

  // Frames of packet p: the rate's thousandths spread evenly (44 or 45 at 44100 Hz).
  uint32_t Frames(uint64_t p) const {
    return uint32_t((p + 1) * m_shape.rate / 1000 - p * m_shape.rate / 1000);
  }

  // One millisecond: the render request two packets ahead, then the captured packet.
  void Step() {
    const uint64_t ahead = m_packet + 2;
    benchmark::DoNotOptimize(m_engine.GetRenderPacket(uint32_t(ahead), Frames(ahead), 0, nullptr,
                                                      false, uint32_t(ahead - 1), 0));
    const uint32_t frames = Frames(m_packet);
    const void* buffers[1] = {m_capturePacket.data()};
    benchmark::DoNotOptimize(
        m_engine.ProcessCapturePacket(buffers, frames, 0, frames, 3 * (m_shape.rate / 1000 + 2)));
    ++m_packet;
  }

  uint64_t Packet() const { return m_packet; }
  uint32_t bytesPerFrame = 0;  // what a packet moves per frame, over every client

 private:
  const Shape& m_shape;
  Owner m_owner;
  MixEngine m_engine{m_owner};
  std::unique_ptr<ClientHub> m_hub;  // before the clients, which it outlives
  std::vector<std::unique_ptr<CaptureClient>> m_capture;
  std::vector<std::unique_ptr<RenderClient>> m_render;
  std::unique_ptr<DirectClient> m_direct;
  std::vector<uint8_t> m_capturePacket;
  uint64_t m_packet = 0;
};

using bench::Results;

void Report(benchmark::State& state, std::vector<double>& nanoseconds, const std::string& key) {
  if (nanoseconds.empty()) return;
  const bench::LatencySummary f = bench::Summarise(nanoseconds);
  state.counters["mean_us"] = f.meanUs;
  state.counters["p50_us"] = f.p50Us;
  state.counters["p99_us"] = f.p99Us;
  state.counters["p99.9_us"] = f.p999Us;
  bench::Record(key, f);
}

void BM_CapturePacket(benchmark::State& state, const Shape* shape) {
  auto stand = std::make_unique<Stand>(*shape);
  while (stand->Packet() < 2000) stand->Step();  // every client placed and in its rhythm
  std::vector<double> nanoseconds;
  nanoseconds.reserve(1 << 20);
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    stand->Step();
    nanoseconds.push_back(
        double(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count()));
  }
  Report(state, nanoseconds, std::string(shape->name) + "/engine");
}

void BM_MemcpyReference(benchmark::State& state, const Shape* shape) {
  Stand stand(*shape);
  const size_t bytes = size_t(shape->rate / 1000) * stand.bytesPerFrame;
  std::vector<uint8_t> from(bytes, 1), to(bytes);
  std::vector<double> nanoseconds;
  nanoseconds.reserve(1 << 20);
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    std::memcpy(to.data(), from.data(), bytes);
    benchmark::ClobberMemory();
    nanoseconds.push_back(
        double(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count()));
  }
  state.counters["bytes"] = double(bytes);
  Report(state, nanoseconds, std::string(shape->name) + "/memcpy");
}

BENCHMARK_CAPTURE(BM_CapturePacket, product, &kProduct);
BENCHMARK_CAPTURE(BM_MemcpyReference, product, &kProduct);
BENCHMARK_CAPTURE(BM_CapturePacket, stress, &kStress);
BENCHMARK_CAPTURE(BM_MemcpyReference, stress, &kStress);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("\nper 1 ms packet (microseconds; ratio = ours / memcpy of the same bytes):\n");
  for (const char* shape : {"product", "stress"}) {
    const auto engine = Results().find(std::string(shape) + "/engine");
    const auto copy = Results().find(std::string(shape) + "/memcpy");
    if (engine == Results().end() || copy == Results().end()) continue;
    std::printf(
        "  %-8s mean %8.2f (memcpy %6.3f, x%.1f)   p99.9 %8.2f (memcpy %6.3f, x%.1f)"
        "   p50 %.2f  p99 %.2f\n",
        shape, engine->second.meanUs, copy->second.meanUs,
        engine->second.meanUs / copy->second.meanUs, engine->second.p999Us, copy->second.p999Us,
        engine->second.p999Us / copy->second.p999Us, engine->second.p50Us, engine->second.p99Us);
  }
  return 0;
}
