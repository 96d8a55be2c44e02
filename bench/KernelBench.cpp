// The sample operations on blocks as the devices and the meter hand them over: the conversions,
// the arithmetic, the extreme search and the dot product of the sinc resampler.
//
// Pairs whose ratio scripts/bench bounds: the 16-bit conversion against the element-by-element
// reference of the tests, and the dot product against the same source built without vector code.

#include <cstdint>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "ReferenceSampleOps.h"
#include "ScalarDotProduct.h"
#include "kernels/SampleOps.h"

namespace zelaudiodevice::bench {
namespace {

using namespace zelaudiodevice::kernels;

// Samples per call: a few device blocks, small enough to stay in the first-level cache.
constexpr std::int32_t kBlock = 4096;
// The sinc resampler's longest filter.
constexpr std::int32_t kDotLength = 1029;

/// Full-scale noise for a target whose range is +-fullScale, with a little clipping.
std::vector<float> Noise(float fullScale)
{
    // The fixed seed gives every call the same sequence, so the vector and the reference
    // conversion get identical samples and their ratio reflects the code, not the data.
    std::mt19937 engine(1234);
    // The span is 5% wider than the target: with a fullScale of 32768 the samples reach about
    // +-34406, and roughly one in 21 (0.05 / 1.05) lies out of range and has to be saturated.
    std::uniform_real_distribution<float> uniform(-1.05f * fullScale, 1.05f * fullScale);
    std::vector<float> samples(kBlock);
    for (float& s : samples)
        s = uniform(engine);
    return samples;
}

// Fills the vector by keeping the low bits of each 32-bit draw, so the whole range of T occurs,
// negative values included when T is signed: a draw of 0x12345678 becomes 0x78 as a byte.
template <typename T>
std::vector<T> RandomIntegers(std::int32_t count)
{
    std::mt19937 engine(5678);
    std::vector<T> values(static_cast<std::size_t>(count));
    for (T& v : values)
        v = static_cast<T>(engine());
    return values;
}

/// Times `work`, which handles `elements` elements per call.
template <typename Work>
void Measure(benchmark::State& state, std::int32_t elements, Work work)
{
    // Only this loop is timed; the callers build their buffers before it. The lambdas hold those
    // buffers by reference, which works because the loop ends before the caller returns.
    for (auto _ : state) {
        work();
        // Makes the compiler treat memory as read and changed here, so that it cannot drop the
        // stores of a result that nobody looks at.
        benchmark::ClobberMemory();
    }
    // Must equal what one call of `work` handles, since the reporter divides by it: 1024 ns per
    // iteration over 4096 elements prints as 0.250.
    state.counters["elements"] = static_cast<double>(elements);
}

// ---- Float to integer ---------------------------------------------------------------------------

void FloatToInt16(benchmark::State& state)
{
    const std::vector<float> source = Noise(32768.0f);
    std::vector<std::int16_t> destination(kBlock);
    Measure(state, kBlock,
            [&] { ConvertFloat32ToInt16Sat(source.data(), destination.data(), kBlock, kRoundNearestEven, 0); });
}

void FloatToInt16Reference(benchmark::State& state)
{
    const std::vector<float> source = Noise(32768.0f);
    std::vector<std::int16_t> destination(kBlock);
    Measure(state, kBlock, [&] {
        reference::ConvertFloat32ToInt16Sat(source.data(), destination.data(), kBlock, kRoundNearestEven, 0);
    });
}

void FloatToUInt8(benchmark::State& state)
{
    std::vector<float> source = Noise(128.0f);
    // Moves the noise from +-134.4 to -6.4..262.4, so that it overshoots the unsigned range 0..255
    // at both ends.
    for (float& s : source)
        s += 128.0f;
    std::vector<std::uint8_t> destination(kBlock);
    Measure(state, kBlock,
            [&] { ConvertFloat32ToUInt8Sat(source.data(), destination.data(), kBlock, kRoundNearestEven, 0); });
}

void FloatToInt24(benchmark::State& state)
{
    const std::vector<float> source = Noise(8388608.0f);
    // Packed 24-bit samples take three bytes each, 12288 for the block, while the call below still
    // counts samples.
    std::vector<std::uint8_t> destination(static_cast<std::size_t>(kBlock) * 3);
    Measure(state, kBlock, [&] { ConvertFloat32ToInt24Sat(source.data(), destination.data(), kBlock, 0); });
}

void FloatToInt32(benchmark::State& state)
{
    // 2^31 is exact as a float, whereas 2^31 - 1 is not; the noise passes both limits of the
    // 32-bit range.
    const std::vector<float> source = Noise(2147483648.0f);
    std::vector<std::int32_t> destination(kBlock);
    Measure(state, kBlock,
            [&] { ConvertFloat32ToInt32Sat(source.data(), destination.data(), kBlock, kRoundNearestEven, 0); });
}

void FloatToInt16Scaled(benchmark::State& state)
{
    // Samples of about +-1 go with the -15 below, as 2^15 = 32768; FloatToInt16 has its source at
    // integer scale already and passes 0.
    const std::vector<float> source = Noise(1.0f);
    std::vector<std::int16_t> destination(kBlock);
    Measure(state, kBlock,
            [&] { ConvertFloat32ToInt16Sat(source.data(), destination.data(), kBlock, kRoundNearestEven, -15); });
}

// ---- Integer to float ---------------------------------------------------------------------------

void UInt8ToFloat(benchmark::State& state)
{
    const auto source = RandomIntegers<std::uint8_t>(kBlock);
    std::vector<float> destination(kBlock);
    Measure(state, kBlock, [&] { ConvertUInt8ToFloat32(source.data(), destination.data(), kBlock); });
}

void Int16ToFloat(benchmark::State& state)
{
    const auto source = RandomIntegers<std::int16_t>(kBlock);
    std::vector<float> destination(kBlock);
    Measure(state, kBlock, [&] { ConvertInt16ToFloat32Scaled(source.data(), destination.data(), kBlock, 15); });
}

void Int24ToFloat(benchmark::State& state)
{
    // Any three random bytes form a valid 24-bit sample, so bytes are drawn singly, three for each
    // of the kBlock samples.
    const auto source = RandomIntegers<std::uint8_t>(kBlock * 3);
    std::vector<float> destination(kBlock);
    Measure(state, kBlock, [&] { ConvertInt24ToFloat32(source.data(), destination.data(), kBlock); });
}

void Int32ToFloat(benchmark::State& state)
{
    const auto source = RandomIntegers<std::int32_t>(kBlock);
    std::vector<float> destination(kBlock);
    Measure(state, kBlock, [&] { ConvertInt32ToFloat32Scaled(source.data(), destination.data(), kBlock, 31); });
}

// ---- Arithmetic and metering --------------------------------------------------------------------

void MulConst(benchmark::State& state)
{
    std::vector<float> data = Noise(1.0f);
    // Alternating factors keep the values bounded over any number of iterations.
    bool up = true;
    Measure(state, kBlock, [&] {
        MulConstFloat32InPlace(up ? 2.0f : 0.5f, data.data(), kBlock);
        up = !up;
    });
}

void AddConst(benchmark::State& state)
{
    std::vector<float> data = Noise(1.0f);
    bool up = true;
    // The block changes in place from call to call, so the sign alternates to stop it from
    // growing. The first +128 rounds off low bits of small samples; later pairs restore the same
    // values.
    Measure(state, kBlock, [&] {
        AddConstFloat32InPlace(up ? 128.0f : -128.0f, data.data(), kBlock);
        up = !up;
    });
}

void MinMaxSearch(benchmark::State& state)
{
    const std::vector<float> source = Noise(1.0f);
    float minimum = 0.0f;
    float maximum = 0.0f;
    std::int32_t minimumIndex = 0;
    std::int32_t maximumIndex = 0;
    Measure(state, kBlock, [&] {
        MinMaxIndexFloat32(source.data(), kBlock, &minimum, &minimumIndex, &maximum, &maximumIndex);
        benchmark::DoNotOptimize(minimumIndex);
        benchmark::DoNotOptimize(maximumIndex);
    });
}

// ---- Dot product --------------------------------------------------------------------------------

/// Coefficients and history in the library's aligned blocks, as the sinc resampler keeps them.
class DotOperands {
public:
    // Owns both blocks, which the destructor returns with FreeAligned. The fixed seed gives the
    // vector and the scalar benchmark the same operands.
    DotOperands() : mA(AllocFloat64(kDotLength)), mB(AllocFloat64(kDotLength))
    {
        std::mt19937 engine(42);
        std::uniform_real_distribution<double> uniform(-1.0, 1.0);
        for (std::int32_t i = 0; i < kDotLength; ++i) {
            mA[i] = uniform(engine);
            mB[i] = uniform(engine);
        }
    }
    ~DotOperands()
    {
        FreeAligned(mA);
        FreeAligned(mB);
    }
    // A copy would hold the same two pointers, and both destructors would free them.
    DotOperands(const DotOperands&) = delete;
    DotOperands& operator=(const DotOperands&) = delete;

    const double* a() const { return mA; }
    const double* b() const { return mB; }

private:
    double* mA;
    double* mB;
};

void DotProductVector(benchmark::State& state)
{
    const DotOperands operands;
    double result = 0.0;
    Measure(state, kDotLength, [&] {
        // 1029 = 4 x 257 + 1, so a loop over four doubles at a time has one element left over, and
        // the timing includes that remainder.
        DotProductFloat64(operands.a(), operands.b(), kDotLength, &result);
        benchmark::DoNotOptimize(result);
    });
}

void DotProductScalar(benchmark::State& state)
{
    const DotOperands operands;
    Measure(state, kDotLength, [&] {
        const double result = ScalarOrderedDotProduct(operands.a(), operands.b(), kDotLength);
        // The result is otherwise unused; this keeps the compiler from discarding the sum.
        benchmark::DoNotOptimize(result);
    });
}

// The names, not the functions, identify the results in the reporter's closing lines, so renaming
// one changes what scripts/bench reads.
BENCHMARK(FloatToInt16)->Name("kernels/float_to_int16/vector");
BENCHMARK(FloatToInt16Reference)->Name("kernels/float_to_int16/reference");
BENCHMARK(FloatToInt16Scaled)->Name("kernels/float_to_int16_scaled");
BENCHMARK(FloatToUInt8)->Name("kernels/float_to_uint8");
BENCHMARK(FloatToInt24)->Name("kernels/float_to_int24");
BENCHMARK(FloatToInt32)->Name("kernels/float_to_int32");
BENCHMARK(UInt8ToFloat)->Name("kernels/uint8_to_float");
BENCHMARK(Int16ToFloat)->Name("kernels/int16_to_float");
BENCHMARK(Int24ToFloat)->Name("kernels/int24_to_float");
BENCHMARK(Int32ToFloat)->Name("kernels/int32_to_float");
BENCHMARK(MulConst)->Name("kernels/mul_const");
BENCHMARK(AddConst)->Name("kernels/add_const");
BENCHMARK(MinMaxSearch)->Name("kernels/min_max_index");
// The 1029 in these two names is plain text and has to be changed by hand together with
// kDotLength.
BENCHMARK(DotProductVector)->Name("kernels/dot_product_1029/vector");
BENCHMARK(DotProductScalar)->Name("kernels/dot_product_1029/scalar");

}  // namespace
}  // namespace zelaudiodevice::bench
