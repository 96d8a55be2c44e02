// The conversions against their element-by-element definitions, and the values that the wave
// formats depend on.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>

#include "KernelTesting.h"
#include "ReferenceSampleOps.h"
#include "kernels/SampleOps.h"

namespace zelaudiodevice::kernels {
namespace {

using testing::AwkwardFloats;
using testing::FloatFromBits;
using testing::GuardedArray;
using testing::kAwkwardScales;
using testing::kLongestShortLength;
using testing::kRoundingModes;
using testing::kStartOffsets;
using testing::SameFloat;
using testing::SampleSource;

// ---- Float to integer ---------------------------------------------------------------------------

/// One float-to-integer operation seen through bytes, with its definition for one element.
struct FloatToIntegerKind {
    // Printed in failure messages, and the key by which the table of known results finds its
    // operation.
    const char* name;
    // Sizes the output buffers and tells ReadSample how to decode them.
    std::int32_t bytesPerSample;
    float range;  // the magnitude of the target's bounds, for scaling random data
    // Arguments are source, destination, length, rounding mode and scale. The destination is a
    // byte pointer so that all four targets share one signature.
    std::function<SampleOpStatus(const float*, std::uint8_t*, std::int32_t, std::int32_t, std::int32_t)> convert;
    // Takes the sample, rounding mode and scale, and returns the expected integer widened to 32
    // bits.
    std::function<std::int32_t(float, std::int32_t, std::int32_t)> reference;
};

/// Reads sample i of an integer buffer as the target format stores it, little-endian.
std::int32_t ReadSample(const std::uint8_t* bytes, std::int32_t bytesPerSample, std::int32_t i)
{
    // Steps in bytes, since a packed 24-bit sample has no integer type of its own size.
    const std::uint8_t* sample = bytes + static_cast<std::size_t>(i) * bytesPerSample;
    switch (bytesPerSample) {
    case 1:
        return sample[0];
    case 2: {
        std::int16_t value = 0;
        // Copying the bytes avoids reading through a pointer that may not be aligned for the type.
        std::memcpy(&value, sample, sizeof value);
        return value;
    }
    case 3: {
        // Three bytes carry no sign into a 32-bit integer by themselves. 00 00 80 assembles to
        // 0x800000 = 8388608, and subtracting 0x1000000 gives -8388608.
        const std::int32_t value = sample[0] | (sample[1] << 8) | (sample[2] << 16);
        return value >= 0x800000 ? value - 0x1000000 : value;
    }
    default: {
        std::int32_t value = 0;
        std::memcpy(&value, sample, sizeof value);
        return value;
    }
    }
}

// Returns a reference to one list built on the first call. Iterators from separate calls therefore
// belong to the same vector, which the search for a known kind relies on when it pairs begin()
// with end().
const std::vector<FloatToIntegerKind>& FloatToIntegerKinds()
{
    static const std::vector<FloatToIntegerKind> kinds = {
        {"UInt8", 1, 255.0f,
         [](const float* s, std::uint8_t* d, std::int32_t n, std::int32_t mode, std::int32_t scale) {
             return ConvertFloat32ToUInt8Sat(s, d, n, mode, scale);
         },
         reference::FloatToUInt8},
        {"Int16", 2, 32768.0f,
         [](const float* s, std::uint8_t* d, std::int32_t n, std::int32_t mode, std::int32_t scale) {
             return ConvertFloat32ToInt16Sat(s, reinterpret_cast<std::int16_t*>(d), n, mode, scale);
         },
         reference::FloatToInt16},
        {"Int24", 3, 8388608.0f,
         [](const float* s, std::uint8_t* d, std::int32_t n, std::int32_t, std::int32_t scale) {
             // The 24-bit operation has no rounding mode, so the argument is dropped here and in
             // the reference beside it. Tests that loop over modes simply repeat the same check
             // for this kind.
             return ConvertFloat32ToInt24Sat(s, d, n, scale);
         },
         [](float x, std::int32_t, std::int32_t scale) { return reference::FloatToInt24(x, scale); }},
        {"Int32", 4, 2147483648.0f,
         [](const float* s, std::uint8_t* d, std::int32_t n, std::int32_t mode, std::int32_t scale) {
             return ConvertFloat32ToInt32Sat(s, reinterpret_cast<std::int32_t*>(d), n, mode, scale);
         },
         reference::FloatToInt32},
    };
    return kinds;
}

/// Converts `input` (placed `offset` elements past a 16-byte boundary) and checks every element
/// against the definition and the memory around the output against stray writes.
void ExpectMatchesDefinition(const FloatToIntegerKind& kind, const std::vector<float>& input, std::int32_t offset,
                             std::int32_t mode, std::int32_t scale)
{
    // The ASSERT macros below leave only this helper, so a calling test goes on with its next
    // combination after a failure.
    const auto length = static_cast<std::int32_t>(input.size());
    GuardedArray<float> source(length, offset);
    std::copy(input.begin(), input.end(), source.data());
    // The destination starts at a whole sample, as the wave buffers do.
    GuardedArray<std::uint8_t> destination(length * kind.bytesPerSample, offset * kind.bytesPerSample % 16);
    ASSERT_EQ(kind.convert(source.data(), destination.data(), length, mode, scale), kSampleOpNoError);
    // Checked ahead of the values, so that a write past the end is reported as such and not as a
    // wrong sample.
    ASSERT_TRUE(destination.GuardsIntact()) << kind.name << " wrote outside " << length << " samples";
    for (std::int32_t i = 0; i < length; ++i) {
        // The value is printed with its bits as well, because neighbouring floats can look alike
        // in decimal and NaNs differ only in their patterns.
        ASSERT_EQ(ReadSample(destination.data(), kind.bytesPerSample, i), kind.reference(input[i], mode, scale))
            << kind.name << " of " << input[i] << " (bits " << std::hex << testing::Bits(input[i]) << std::dec
            << "), mode " << mode << ", scale " << scale << ", element " << i << " of " << length;
    }
}

TEST(FloatToInteger, MatchesTheDefinitionOnAwkwardValuesAtEveryModeAndScale)
{
    // All values travel in one array, so each has a fixed index; the second offset moves it to
    // another position relative to the 16-byte boundary.
    const std::vector<float> values = AwkwardFloats();
    for (const auto& kind : FloatToIntegerKinds())
        for (const std::int32_t mode : kRoundingModes)
            for (const std::int32_t scale : kAwkwardScales)
                for (const std::int32_t offset : {0, 3})
                    ExpectMatchesDefinition(kind, values, offset, mode, scale);
}

TEST(FloatToInteger, MatchesTheDefinitionOnRandomDataOfEveryShortLength)
{
    // A fixed seed repeats the same engine sequence on each run, so a failure can be reproduced.
    SampleSource random(20240611);
    for (const auto& kind : FloatToIntegerKinds()) {
        for (std::int32_t length = 1; length <= kLongestShortLength; ++length) {
            for (const std::int32_t offset : kStartOffsets) {
                std::vector<float> input(static_cast<std::size_t>(length));
                // The range widens only part of the draws. Others are halves between -255.5 and
                // 255.5, values within 2 of zero, or raw bit patterns, so large targets also meet
                // small numbers.
                for (float& x : input)
                    x = random.Next(kind.range);
                // Scale 15 divides by 32768 and -15 multiplies by it. At 1100 the double factor is
                // 0, so finite samples give 0 and infinities turn into NaN; the 24-bit kind limits
                // the scale to 127 and ends with the same factor.
                for (const std::int32_t mode : {0, 1, 2})
                    for (const std::int32_t scale : {0, 15, -15, 1100})
                        ExpectMatchesDefinition(kind, input, offset, mode, scale);
            }
        }
    }
}

TEST(FloatToInteger, MatchesTheDefinitionOverASweepOfAllBitPatterns)
{
    // Every 9973rd bit pattern: each exponent, both signs, NaNs and denormals, in long arrays that
    // run through the vector loops and across the pieces of the in-place staging.
    constexpr std::uint64_t kStride = 9973;
    std::vector<float> input;
    // The counter has 64 bits because a 32-bit one could not pass 0xFFFFFFFF and the loop would
    // not end. The sweep yields 430660 samples.
    for (std::uint64_t bits = 0; bits <= 0xFFFFFFFFull; bits += kStride)
        input.push_back(FloatFromBits(static_cast<std::uint32_t>(bits)));
    for (const auto& kind : FloatToIntegerKinds()) {
        for (const std::int32_t mode : {0, 1, 2}) {
            // Scale -8 multiplies by 256, which moves many small patterns into the range where
            // rounding matters and pushes more large ones into saturation.
            for (const std::int32_t scale : {0, -8}) {
                std::vector<std::uint8_t> output(input.size() * static_cast<std::size_t>(kind.bytesPerSample));
                ASSERT_EQ(
                    kind.convert(input.data(), output.data(), static_cast<std::int32_t>(input.size()), mode, scale),
                    kSampleOpNoError);
                for (std::size_t i = 0; i < input.size(); ++i)
                    ASSERT_EQ(ReadSample(output.data(), kind.bytesPerSample, static_cast<std::int32_t>(i)),
                              kind.reference(input[i], mode, scale))
                        << kind.name << " of bits " << std::hex << testing::Bits(input[i]) << std::dec << ", mode "
                        << mode << ", scale " << scale;
            }
        }
    }
}

struct KnownFloatToInteger {
    // Must equal the name of an entry in FloatToIntegerKinds, or the test stops at that row.
    const char* kind;
    std::int32_t mode;
    std::int32_t scale;
    float input;
    // Written as a 32-bit integer for all targets; ReadSample widens the stored sample to match.
    std::int32_t expected;
};

// What the wave formats and their callers rely on, stated as numbers.
const KnownFloatToInteger kKnownFloatToInteger[] = {
    {"Int16", kRoundNearestEven, 0, 2.5f, 2},
    {"Int16", kRoundNearestEven, 0, 3.5f, 4},
    {"Int16", kRoundNearestEven, 0, -2.5f, -2},
    {"Int16", kRoundNearestEven, 0, -3.5f, -4},
    {"Int16", kRoundNearestEven, 0, 32767.4f, 32767},
    {"Int16", kRoundNearestEven, 0, 32767.5f, 32767},
    {"Int16", kRoundNearestEven, 0, 40000.0f, 32767},
    {"Int16", kRoundNearestEven, 0, -32768.6f, -32768},
    {"Int16", kRoundNearestEven, 0, -std::numeric_limits<float>::infinity(), -32768},
    {"Int16", kRoundNearestEven, 0, std::numeric_limits<float>::quiet_NaN(), 0},
    {"Int16", kRoundNearestEven, 0, 0.50000006f, 1},
    {"Int16", kRoundTowardZero, 0, 1.7f, 1},
    {"Int16", kRoundTowardZero, 0, -1.7f, -1},
    {"Int16", kRoundNearestAway, 0, 2.5f, 3},
    {"Int16", kRoundNearestAway, 0, -2.5f, -3},
    {"Int16", kRoundNearestAway, 0, 0.49999997f, 1},
    {"Int16", kRoundNearestAway, 0, -0.49999997f, -1},
    {"Int16", kRoundNearestAway, 0, std::numeric_limits<float>::quiet_NaN(), 0},
    {"Int16", 7, 0, 2.5f, 3},
    {"Int16", kRoundNearestAway, 1, 0.99999994f, 0},  // v = 0.49999997 in double: no rounding up
    {"Int16", kRoundNearestEven, -15, 0.5f, 16384},
    {"Int16", kRoundNearestEven, -15, 1.0f, 32767},
    {"Int16", kRoundNearestEven, 1075, 1.0e30f, 0},        // the factor is 0
    {"Int16", kRoundNearestEven, -1024, 1.0e-30f, 32767},  // the factor is infinite
    {"Int16", kRoundNearestEven, -1024, 0.0f, 0},          // 0 * infinity is NaN
    {"Int16", kRoundNearestAway, -1024, -0.0f, 0},
    {"Int32", kRoundNearestAway, 0, std::numeric_limits<float>::quiet_NaN(), INT32_MIN},
    {"Int32", kRoundNearestAway, 0, 0.49999997f, 0},
    {"Int32", kRoundNearestAway, 0, -2.5f, -3},
    {"Int32", kRoundNearestEven, 0, std::numeric_limits<float>::quiet_NaN(), 0},
    {"Int32", kRoundTowardZero, 0, std::numeric_limits<float>::quiet_NaN(), 0},
    {"Int32", kRoundNearestEven, 0, 2147483648.0f, INT32_MAX},
    {"Int32", kRoundNearestEven, 0, 2147483520.0f, 2147483520},
    {"Int32", kRoundNearestEven, 0, -2147483648.0f, INT32_MIN},
    {"Int32", kRoundNearestEven, 0, -3.0e9f, INT32_MIN},
    {"Int32", kRoundNearestAway, -1024, 0.0f, INT32_MIN},  // 0 * infinity is NaN
    {"Int32", kRoundNearestEven, -31, 1.0f, INT32_MAX},
    {"Int32", kRoundNearestEven, -31, -1.0f, INT32_MIN},
    {"UInt8", kRoundNearestEven, 0, -3.0f, 0},
    {"UInt8", kRoundNearestEven, 0, 0.5f, 0},
    {"UInt8", kRoundNearestEven, 0, 1.5f, 2},
    {"UInt8", kRoundNearestEven, 0, 254.5f, 254},
    {"UInt8", kRoundNearestEven, 0, 255.6f, 255},
    {"UInt8", kRoundNearestAway, 0, 0.49999997f, 1},
    {"UInt8", kRoundNearestAway, 0, -0.49999997f, 0},
    {"UInt8", kRoundNearestAway, 0, 127.5f, 128},
    {"Int24", 0, 0, 8388606.5f, 8388606},
    {"Int24", 0, 0, 8388605.5f, 8388606},
    {"Int24", 0, 0, 1.0e9f, 8388607},
    {"Int24", 0, 0, -1.0e9f, -8388608},
    {"Int24", 0, 0, std::numeric_limits<float>::quiet_NaN(), 0},
    {"Int24", 0, -23, 1.0f, 8388607},
    {"Int24", 0, -23, 0.5f, 4194304},
    {"Int24", 0, 127, 1.0e30f, 0},
    {"Int24", 0, 1000, std::numeric_limits<float>::infinity(), 0},  // clamped to 127: inf * 0 is NaN
    {"Int24", 0, -200, 1.0e-30f, 8388607},                          // clamped to -127: a factor of 2^127
};

TEST(FloatToInteger, GivesTheKnownResults)
{
    for (const auto& known : kKnownFloatToInteger) {
        // The table names its operation by text, so the lookup compares strings and not pointers
        // to literals.
        const auto kind = std::find_if(FloatToIntegerKinds().begin(), FloatToIntegerKinds().end(),
                                       [&](const auto& k) { return std::string(k.name) == known.kind; });
        // Must come before the iterator is dereferenced; an unknown kind name ends the test here.
        ASSERT_NE(kind, FloatToIntegerKinds().end());
        // Alone, and in the middle of an array long enough to be converted by the vector loop.
        std::vector<float> input(37, 1.0f);
        // Position 21 of 37 has many neighbours on both sides, and the 1.0f around it converts to
        // ordinary values under most rows.
        input[21] = known.input;
        // Four bytes hold one sample of the widest target; narrower kinds use only the first ones.
        std::vector<std::uint8_t> one(4);
        std::vector<std::uint8_t> many(input.size() * 4);
        ASSERT_EQ(kind->convert(&known.input, one.data(), 1, known.mode, known.scale), kSampleOpNoError);
        ASSERT_EQ(kind->convert(input.data(), many.data(), 37, known.mode, known.scale), kSampleOpNoError);
        // std::to_string prints six decimals, so 0.49999997 appears as 0.500000 and 1.0e-30 as
        // 0.000000. The mode, scale and expected value help to tell such rows apart.
        const std::string what = std::string(known.kind) + " of " + std::to_string(known.input) + ", mode " +
                                 std::to_string(known.mode) + ", scale " + std::to_string(known.scale);
        EXPECT_EQ(ReadSample(one.data(), kind->bytesPerSample, 0), known.expected) << what;
        EXPECT_EQ(ReadSample(many.data(), kind->bytesPerSample, 21), known.expected) << what;
        // The reference has to meet the table too. Otherwise a shared mistake in the library and
        // the reference would pass the comparison tests unnoticed.
        EXPECT_EQ(kind->reference(known.input, known.mode, known.scale), known.expected) << what << " (reference)";
    }
}

TEST(FloatToInteger, StoresTwentyFourBitSamplesLeastSignificantByteFirst)
{
    // -1 is stored as FF FF FF and 8388607 as FF FF 7F. 8388606.5 is a tie that goes to the even
    // 8388606 = 0x7FFFFE, hence FE FF 7F. The last value has three different bytes, so any mix-up
    // in their order shows.
    const float input[] = {-1.0f, 8388607.0f, -8388608.0f, 8388606.5f, 0x123456};
    std::uint8_t output[15] = {};
    ASSERT_EQ(ConvertFloat32ToInt24Sat(input, output, 5, 0), kSampleOpNoError);
    EXPECT_THAT(output, ::testing::ElementsAre(0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x00, 0x00, 0x80, 0xFE, 0xFF, 0x7F,
                                               0x56, 0x34, 0x12));
}

TEST(FloatToInteger, ScaleOf127OrMoreSilencesTwentyFourBitOutput)
{
    const float input[] = {1.0e30f, -1.0e30f, 8388607.0f, -1.0f};
    for (const std::int32_t scale : {127, 128, INT32_MAX}) {
        std::uint8_t output[12];
        // The non-zero fill proves that the conversion writes the zeros itself; a call that
        // returned early would leave 0x5A behind.
        std::memset(output, 0x5A, sizeof output);
        // By the definition, scales above 127 are limited to 127, where the factor is exactly 0.
        // These inputs are finite, so each product is a zero of some sign and is stored as three
        // zero bytes.
        ASSERT_EQ(ConvertFloat32ToInt24Sat(input, output, 4, scale), kSampleOpNoError);
        EXPECT_THAT(output, ::testing::Each(0)) << "scale " << scale;
    }
}

TEST(FloatToInteger, ConvertsInPlaceAsIntoASeparateBuffer)
{
    // Lengths up to and across the pieces that the in-place conversion stages.
    SampleSource random(77);
    for (const auto& kind : FloatToIntegerKinds()) {
        // 255, 256 and 257 stand just before, at and just after a multiple of 256, while 600 and
        // 1031 continue for several times that length and end in a partial stretch.
        for (const std::int32_t length : {1, 2, 5, 63, 255, 256, 257, 600, 1031}) {
            std::vector<float> input(static_cast<std::size_t>(length));
            for (float& x : input)
                x = random.Next(kind.range);
            std::vector<std::uint8_t> separate(input.size() * static_cast<std::size_t>(kind.bytesPerSample));
            ASSERT_EQ(kind.convert(input.data(), separate.data(), length, kRoundNearestEven, 0), kSampleOpNoError);

            // A copy is needed because the conversion destroys the floats it reads, and the
            // separate conversion above must have seen the same values.
            std::vector<float> shared = input;
            auto* bytes = reinterpret_cast<std::uint8_t*>(shared.data());
            // Source and destination start at the same byte. Sample i of a narrower target lies at
            // or before float i, so one output can overwrite several earlier inputs: 8-bit samples
            // 0 to 3 all land in float 0. The inputs must have been read before that happens.
            ASSERT_EQ(kind.convert(shared.data(), bytes, length, kRoundNearestEven, 0), kSampleOpNoError);
            // Compares just the bytes that hold output. For narrower targets the rest of the float
            // buffer is not part of the result.
            EXPECT_EQ(std::memcmp(bytes, separate.data(), separate.size()), 0)
                << kind.name << " in place, " << length << " samples";
        }
    }
}

// ---- Integer to float ---------------------------------------------------------------------------

TEST(IntegerToFloat, GivesTheKnownResults)
{
    const std::uint8_t bytes[] = {0, 128, 255};
    float fromBytes[3];
    ASSERT_EQ(ConvertUInt8ToFloat32(bytes, fromBytes, 3), kSampleOpNoError);
    EXPECT_THAT(fromBytes, ::testing::ElementsAre(0.0f, 128.0f, 255.0f));

    struct Known16 {
        std::int16_t sample;
        std::int32_t scale;
        float expected;
    };
    // 32767 / 32768 is exactly 0.999969482421875. The rows with scale 200 and -200 show the limits
    // at work: 1 becomes 2^-126 and 2^112, and -32768 * 2^112 gives -2^127, which is still finite.
    const Known16 known16[] = {
        {-32768, 15, -1.0f},
        {16384, 15, 0.5f},
        {32767, 15, 0.999969482421875f},
        {-1234, 0, -1234.0f},
        {1, 200, std::ldexp(1.0f, -126)},  // acts as 126
        {1, -200, std::ldexp(1.0f, 112)},  // acts as -112
        {-32768, -200, -std::ldexp(1.0f, 127)},
    };
    for (const auto& k : known16) {
        float out = 0.0f;
        ASSERT_EQ(ConvertInt16ToFloat32Scaled(&k.sample, &out, 1, k.scale), kSampleOpNoError);
        EXPECT_EQ(testing::Bits(out), testing::Bits(k.expected)) << k.sample << " at scale " << k.scale;
    }

    // 2147483647 has more bits than a float holds and rounds up to 2^31, so at scale 31 it gives
    // exactly 1.0f. 16777217 is halfway between two floats and goes to the even one, 16777216.
    const std::int32_t samples32[] = {2147483647, -2147483648, 16777217, 1};
    float out32[4];
    ASSERT_EQ(ConvertInt32ToFloat32Scaled(samples32, out32, 4, 31), kSampleOpNoError);
    EXPECT_THAT(out32, ::testing::ElementsAre(1.0f, -1.0f, 16777216.0f / 2147483648.0f, std::ldexp(1.0f, -31)));
    float unscaled[2];
    // Starts at the third sample, so the call converts 16777217 and 1 with no scaling.
    ASSERT_EQ(ConvertInt32ToFloat32Scaled(samples32 + 2, unscaled, 2, 0), kSampleOpNoError);
    EXPECT_THAT(unscaled, ::testing::ElementsAre(16777216.0f, 1.0f));  // ties to even
    float clampedLow = 0.0f;
    // Scale -1000 acts as -96, the lowest the 32-bit conversion uses, so the sample 1 becomes
    // 2^96.
    ASSERT_EQ(ConvertInt32ToFloat32Scaled(samples32 + 3, &clampedLow, 1, -1000), kSampleOpNoError);
    EXPECT_EQ(clampedLow, std::ldexp(1.0f, 96));

    // Packed least significant byte first: 00 00 80 is the minimum, FF FF 7F the maximum, FF FF FF
    // is -1, and 56 34 12 is 0x123456 = 1193046.
    const std::uint8_t packed[] = {0x00, 0x00, 0x80, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF, 0x56, 0x34, 0x12};
    float from24[4];
    ASSERT_EQ(ConvertInt24ToFloat32(packed, from24, 4), kSampleOpNoError);
    EXPECT_THAT(from24, ::testing::ElementsAre(-8388608.0f, 8388607.0f, -1.0f, 1193046.0f));
}

/// Runs one integer-to-float conversion over random samples of a short length at an offset and
/// checks it against the definition, with guards around the output.
template <typename Sample, typename Convert, typename Reference>
void ExpectIntegerToFloatMatches(const char* name, std::int32_t bytesPerSample, Convert convert, Reference reference)
{
    SampleSource random(4242);
    for (std::int32_t length = 1; length <= kLongestShortLength; ++length) {
        for (const std::int32_t offset : kStartOffsets) {
            // Converts the sample count to elements of Sample. Five 24-bit samples need 5 * 3 / 1
            // = 15 bytes, while five 16-bit samples need 5 * 2 / 2 = 5 elements.
            GuardedArray<Sample> source(length * bytesPerSample / static_cast<std::int32_t>(sizeof(Sample)), offset);
            auto* bytes = reinterpret_cast<std::uint8_t*>(source.data());
            // Each bit pattern is a valid integer sample, so random bytes serve all four formats
            // without any care for byte order.
            for (std::int32_t i = 0; i < length * bytesPerSample; ++i)
                bytes[i] = static_cast<std::uint8_t>(random.Bits32());
            // Shifted by one against the source offset, so that the two arrays start at different
            // element offsets from their 16-byte boundaries.
            GuardedArray<float> destination(length, (offset + 1) % 4);
            // The last three scales lie outside the limits, so they test the clamping, INT32_MIN
            // included. The 8-bit and 24-bit conversions take no scale and repeat the same result.
            for (const std::int32_t scale : {0, 15, 31, 200, -200, INT32_MIN}) {
                ASSERT_EQ(convert(source.data(), destination.data(), length, scale), kSampleOpNoError);
                ASSERT_TRUE(destination.GuardsIntact()) << name << " wrote outside " << length << " samples";
                for (std::int32_t i = 0; i < length; ++i)
                    ASSERT_TRUE(SameFloat(destination[i], reference(bytes + i * bytesPerSample, scale)))
                        << name << " element " << i << " of " << length << ", scale " << scale;
            }
        }
    }
}

TEST(IntegerToFloat, MatchesTheDefinitionOnRandomSamplesOfEveryShortLength)
{
    // The 8-bit and 24-bit runs both use bytes as Sample, so only the second argument tells them
    // apart. Their lambdas discard the scale to fit the common signature.
    ExpectIntegerToFloatMatches<std::uint8_t>(
        "UInt8", 1,
        [](const std::uint8_t* s, float* d, std::int32_t n, std::int32_t) { return ConvertUInt8ToFloat32(s, d, n); },
        [](const std::uint8_t* sample, std::int32_t) { return reference::UInt8ToFloat(*sample); });
    ExpectIntegerToFloatMatches<std::uint8_t>(
        "Int24", 3,
        [](const std::uint8_t* s, float* d, std::int32_t n, std::int32_t) { return ConvertInt24ToFloat32(s, d, n); },
        [](const std::uint8_t* sample, std::int32_t) { return reference::Int24ToFloat(sample); });
    ExpectIntegerToFloatMatches<std::int16_t>(
        "Int16", 2,
        [](const std::int16_t* s, float* d, std::int32_t n, std::int32_t scale) {
            return ConvertInt16ToFloat32Scaled(s, d, n, scale);
        },
        [](const std::uint8_t* sample, std::int32_t scale) {
            // The reference receives a byte pointer, so the sample is copied out before it is used
            // as a 16-bit value.
            std::int16_t value = 0;
            std::memcpy(&value, sample, sizeof value);
            return reference::Int16ToFloat(value, scale);
        });
    ExpectIntegerToFloatMatches<std::int32_t>(
        "Int32", 4,
        [](const std::int32_t* s, float* d, std::int32_t n, std::int32_t scale) {
            return ConvertInt32ToFloat32Scaled(s, d, n, scale);
        },
        [](const std::uint8_t* sample, std::int32_t scale) {
            std::int32_t value = 0;
            std::memcpy(&value, sample, sizeof value);
            return reference::Int32ToFloat(value, scale);
        });
}

TEST(IntegerToFloat, MatchesTheDefinitionForEverySixteenAndTwentyFourBitSample)
{
    std::vector<std::int16_t> samples16;
    // The counter is wider than the sample; a 16-bit counter could not go beyond 32767 to end the
    // loop.
    for (std::int32_t value = -32768; value <= 32767; ++value)
        samples16.push_back(static_cast<std::int16_t>(value));
    std::vector<float> out16(samples16.size());
    // 126 and -112 are the outermost scales that take effect for 16-bit samples, and 200 must
    // behave like 126.
    for (const std::int32_t scale : {0, 15, 126, -112, 200}) {
        ASSERT_EQ(ConvertInt16ToFloat32Scaled(samples16.data(), out16.data(), 65536, scale), kSampleOpNoError);
        // Mismatches are counted and reported once per scale, so a systematic error does not
        // produce thousands of messages.
        std::int32_t mismatches = 0;
        for (std::size_t i = 0; i < samples16.size(); ++i)
            mismatches += SameFloat(out16[i], reference::Int16ToFloat(samples16[i], scale)) ? 0 : 1;
        EXPECT_EQ(mismatches, 0) << "scale " << scale;
    }

    // One sample for each 24-bit pattern: 48 MiB of packed input here and 64 MiB of floats below.
    constexpr std::int32_t kAll24 = 1 << 24;
    std::vector<std::uint8_t> packed(static_cast<std::size_t>(kAll24) * 3);
    // The index serves as the raw pattern, so the second half holds the negative samples: i =
    // 0x800000 is packed as 00 00 80 and stands for -8388608.
    for (std::int32_t i = 0; i < kAll24; ++i) {
        packed[3 * static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
        packed[3 * static_cast<std::size_t>(i) + 1] = static_cast<std::uint8_t>(i >> 8);
        packed[3 * static_cast<std::size_t>(i) + 2] = static_cast<std::uint8_t>(i >> 16);
    }
    std::vector<float> out24(static_cast<std::size_t>(kAll24));
    ASSERT_EQ(ConvertInt24ToFloat32(packed.data(), out24.data(), kAll24), kSampleOpNoError);
    std::int32_t mismatches = 0;
    for (std::int32_t i = 0; i < kAll24; ++i)
        mismatches += SameFloat(out24[static_cast<std::size_t>(i)],
                                reference::Int24ToFloat(&packed[3 * static_cast<std::size_t>(i)]))
                          ? 0
                          : 1;
    EXPECT_EQ(mismatches, 0);
}

// Of the integer formats, only the 32-bit one has samples as wide as a float, so here each result
// exactly replaces its own input.
TEST(IntegerToFloat, ThirtyTwoBitSamplesConvertInPlaceAsIntoASeparateBuffer)
{
    SampleSource random(99);
    for (const std::int32_t length : {1, 3, 64, 255, 256, 257, 700}) {
        std::vector<std::int32_t> samples(static_cast<std::size_t>(length));
        for (auto& s : samples)
            s = static_cast<std::int32_t>(random.Bits32());
        std::vector<float> separate(samples.size());
        // Has to run before the in-place call, which overwrites the samples.
        ASSERT_EQ(ConvertInt32ToFloat32Scaled(samples.data(), separate.data(), length, 31), kSampleOpNoError);
        ASSERT_EQ(ConvertInt32ToFloat32Scaled(samples.data(), reinterpret_cast<float*>(samples.data()), length, 31),
                  kSampleOpNoError);
        // Compares raw bytes because the vector still has an integer element type although it now
        // holds floats.
        EXPECT_EQ(std::memcmp(samples.data(), separate.data(), separate.size() * sizeof(float)), 0)
            << length << " samples";
    }
}

}  // namespace
}  // namespace zelaudiodevice::kernels
