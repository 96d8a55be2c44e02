// The resamplers at 44100 -> 48000 as a ring runs them: time per output frame, and the time to
// make and prime one (the sinc resampler builds its table then).
//
// Pairs whose ratio scripts/bench bounds: 'sin2' and 'sin3' against the bare dot products of
// their filter length that the same output frames take at the least.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include <benchmark/benchmark.h>

#include "Resampler/AudioDeviceResamplerRegistry.h"
#include "kernels/SampleOps.h"

namespace zelaudiodevice::bench {
namespace {

constexpr float kInputRate = 44100.0f;
constexpr float kOutputRate = 48000.0f;
// Three whole cycles of the 147 -> 160 phase pattern: every call yields the same output count.
constexpr long kCallFrames = 441;
constexpr std::int32_t kCallOutputFrames = 480;

AudioDeviceResamplerCreatorBase* FindCreator(unsigned long id)
{
    AudioDeviceResamplerRegistry* registry = AudioDeviceResamplerRegistry::GetInstance();
    const auto creator = std::find_if(registry->Begin(), registry->End(), [&](auto* c) { return c->GetID() == id; });
    return creator == registry->End() ? nullptr : *creator;
}

std::vector<float> Tone()
{
    std::vector<float> tone(kCallFrames);
    for (long n = 0; n < kCallFrames; ++n)
        tone[static_cast<std::size_t>(n)] =
            static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * 997.0 * static_cast<double>(n) / kInputRate));
    return tone;
}

void Process(benchmark::State& state, unsigned long id)
{
    AudioDeviceResamplerCreatorBase* creator = FindCreator(id);
    if (creator == nullptr) {
        state.SkipWithError("no such resampler");
        return;
    }
    const AudioDeviceResamplerPtr resampler(creator->Create(kCallFrames, kInputRate, kOutputRate));
    resampler->Prime();
    const std::vector<float> input = Tone();
    for (auto _ : state) {
        benchmark::DoNotOptimize(resampler->Process(input.data(), resampler->GetOutputBuffer(), kCallFrames));
        benchmark::ClobberMemory();
    }
    state.counters["elements"] = kCallOutputFrames;
}

void MakeAndPrime(benchmark::State& state, unsigned long id)
{
    AudioDeviceResamplerCreatorBase* creator = FindCreator(id);
    if (creator == nullptr) {
        state.SkipWithError("no such resampler");
        return;
    }
    for (auto _ : state) {
        const AudioDeviceResamplerPtr resampler(creator->Create(kCallFrames, kInputRate, kOutputRate));
        resampler->Prime();
        benchmark::DoNotOptimize(resampler.get());
    }
}

/// As many dot products of `length` doubles as one call makes output frames, over one pair of
/// aligned arrays that stays in the first-level cache: the least that those frames can cost.
void BareDotProducts(benchmark::State& state, std::int32_t length)
{
    double* coefficients = kernels::AllocFloat64(length);
    double* history = kernels::AllocFloat64(length);
    for (std::int32_t i = 0; i < length; ++i) {
        coefficients[i] = 1.0 / (i + 1);
        history[i] = std::sin(i * 0.1);
    }
    double result = 0.0;
    for (auto _ : state) {
        for (std::int32_t frame = 0; frame < kCallOutputFrames; ++frame) {
            kernels::DotProductFloat64(coefficients, history, length, &result);
            benchmark::DoNotOptimize(result);
        }
        benchmark::ClobberMemory();
    }
    state.counters["elements"] = kCallOutputFrames;
    kernels::FreeAligned(coefficients);
    kernels::FreeAligned(history);
}

BENCHMARK_CAPTURE(Process, lin, kLinearResamplerID)->Name("resampler/lin/441_frames");
BENCHMARK_CAPTURE(Process, sin1, kSincResamplerGoodID)->Name("resampler/sin1/441_frames");
BENCHMARK_CAPTURE(Process, sin2, kSincResamplerBetterID)->Name("resampler/sin2/441_frames");
BENCHMARK_CAPTURE(Process, sin3, kSincResamplerBestID)->Name("resampler/sin3/441_frames");
BENCHMARK_CAPTURE(BareDotProducts, 529, 529)->Name("resampler/dot_product_529_x480");
BENCHMARK_CAPTURE(BareDotProducts, 1029, 1029)->Name("resampler/dot_product_1029_x480");
BENCHMARK_CAPTURE(MakeAndPrime, lin, kLinearResamplerID)->Name("resampler/lin/prime");
BENCHMARK_CAPTURE(MakeAndPrime, sin1, kSincResamplerGoodID)->Name("resampler/sin1/prime");
BENCHMARK_CAPTURE(MakeAndPrime, sin2, kSincResamplerBetterID)->Name("resampler/sin2/prime");
BENCHMARK_CAPTURE(MakeAndPrime, sin3, kSincResamplerBestID)->Name("resampler/sin3/prime");

}  // namespace
}  // namespace zelaudiodevice::bench
