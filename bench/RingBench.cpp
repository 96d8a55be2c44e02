// One block through a channel's ring: the producer's write and the consumer's clamped read of 512
// frames at stride 1, as an output device's ring sees them and as an input device's ring does.
//
// Pairs whose ratio scripts/bench bounds: each ring against the two plain copies that the same
// block would take without it.

#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

#include "AudioDevicePhysicalStream.h"

namespace zelaudiodevice::bench {
namespace {

constexpr long kBlockFrames = 512;
constexpr long kRingFrames = 4096;
constexpr long kDeviceBitDepth = 24;
constexpr bool kOutputRing = false;  // not overwriting
constexpr bool kInputRing = true;    // overwriting, so its samples move atomically

/// A block with some samples beyond the clip range, so that the clamp has work to do.
std::vector<float> Block()
{
    std::vector<float> block(kBlockFrames);
    for (long k = 0; k < kBlockFrames; ++k)
        block[static_cast<std::size_t>(k)] = static_cast<float>((k % 97) - 48) / 40.0f;
    return block;
}

void RingWriteAndClampedRead(benchmark::State& state, bool overwriting)
{
    AudioDevicePhysicalStreamPtr ring(new AudioDevicePhysicalStream());
    ring->Initialize(overwriting, kRingFrames, kDeviceBitDepth);
    const std::vector<float> source = Block();
    std::vector<float> destination(kBlockFrames);
    for (auto _ : state) {
        ring->Write(source.data(), 1, kBlockFrames);
        benchmark::DoNotOptimize(ring->Read(destination.data(), 1, kBlockFrames, false, true));
        benchmark::ClobberMemory();
    }
    state.counters["elements"] = static_cast<double>(kBlockFrames);
}

void TwoCopies(benchmark::State& state)
{
    const std::vector<float> source = Block();
    std::vector<float> middle(kBlockFrames);
    std::vector<float> destination(kBlockFrames);
    for (auto _ : state) {
        std::memcpy(middle.data(), source.data(), kBlockFrames * sizeof(float));
        benchmark::ClobberMemory();
        std::memcpy(destination.data(), middle.data(), kBlockFrames * sizeof(float));
        benchmark::DoNotOptimize(destination.data());
        benchmark::ClobberMemory();
    }
    state.counters["elements"] = static_cast<double>(kBlockFrames);
}

BENCHMARK_CAPTURE(RingWriteAndClampedRead, output, kOutputRing)->Name("ring/write_and_clamped_read_512");
BENCHMARK_CAPTURE(RingWriteAndClampedRead, input, kInputRing)->Name("ring/input_write_and_clamped_read_512");
BENCHMARK(TwoCopies)->Name("ring/two_memcpy_512");

}  // namespace
}  // namespace zelaudiodevice::bench
