// In-place arithmetic with a constant and the extreme search, against their definitions.

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gmock/gmock.h>

#include "KernelTesting.h"
#include "ReferenceSampleOps.h"
#include "kernels/SampleOps.h"

namespace zelaudiodevice::kernels {
namespace {

using testing::AwkwardFloats;
using testing::Bits;
using testing::GuardedArray;
using testing::kLongestShortLength;
using testing::kStartOffsets;
using testing::SameFloat;
using testing::SampleSource;

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// ---- Arithmetic with a constant -----------------------------------------------------------------

struct ArithmeticKind {
    const char* name;
    // Takes the constant first, then the array that is both input and output, then its length.
    SampleOpStatus (*apply)(float, float*, std::int32_t);
    // Takes the constant first and the element second, in step with apply; swapped, the Sub row
    // would expect value - element.
    float (*reference)(float, float);
};

// A row here puts an operation through the sweep over short lengths. The test of zero, one and NaN
// constants calls the library functions directly and does not read this table.
const ArithmeticKind kArithmeticKinds[] = {
    {"Mul", MulConstFloat32InPlace, reference::MulConst},
    {"Sub", SubConstFloat32InPlace, reference::SubConst},
    {"Add", AddConstFloat32InPlace, reference::AddConst},
};

// Turns floats into bit patterns so that whole vectors can be compared. Compared as floats, a NaN
// would differ from itself, and -0.0f would equal 0.0f and hide a lost sign.
std::vector<std::uint32_t> BitsOf(const std::vector<float>& values)
{
    std::vector<std::uint32_t> bits;
    for (const float v : values)
        bits.push_back(Bits(v));
    return bits;
}

TEST(ArithmeticWithAConstant, ZeroAndOneAreSpecialAsTheirValuesAreNumeric)
{
    // Plain multiplication by 0.0f would turn these into -0, NaN, NaN and -0, so an operation that
    // merely multiplied would fail the check for all-zero bits.
    const std::vector<float> awkward = {-1.0f, kInf, kNaN, -0.0f};
    for (const float zero : {0.0f, -0.0f}) {
        std::vector<float> data = awkward;
        ASSERT_EQ(MulConstFloat32InPlace(zero, data.data(), 4), kSampleOpNoError);
        EXPECT_THAT(BitsOf(data), ::testing::Each(0u)) << "times " << zero;
    }
    std::vector<float> data = awkward;
    // A factor of one must hand each element back bit for bit, the NaN's own pattern included.
    ASSERT_EQ(MulConstFloat32InPlace(1.0f, data.data(), 4), kSampleOpNoError);
    EXPECT_EQ(BitsOf(data), BitsOf(awkward));

    data = awkward;
    ASSERT_EQ(MulConstFloat32InPlace(kNaN, data.data(), 4), kSampleOpNoError);
    EXPECT_THAT(data, ::testing::Each(::testing::IsNan()));

    float single = 1.5f;
    ASSERT_EQ(MulConstFloat32InPlace(-2.0f, &single, 1), kSampleOpNoError);
    EXPECT_EQ(single, -3.0f);

    // By ordinary arithmetic, adding 0.0f to the last element, -0.0f, gives +0.0f, and so does
    // subtracting -0.0f from it. The bit comparison therefore holds both operations to leaving the
    // array untouched for a zero of either sign.
    for (const auto op : {SubConstFloat32InPlace, AddConstFloat32InPlace}) {
        for (const float zero : {0.0f, -0.0f}) {
            data = awkward;
            ASSERT_EQ(op(zero, data.data(), 4), kSampleOpNoError);
            EXPECT_EQ(BitsOf(data), BitsOf(awkward)) << "zero of sign " << std::signbit(zero);
        }
        data = {1.0f};
        ASSERT_EQ(op(kNaN, data.data(), 1), kSampleOpNoError);
        EXPECT_TRUE(std::isnan(data[0]));
    }

    // The subtraction starts from what the addition left: -128 and 127 become 0 and 255, then go
    // back. Floats hold all these whole numbers exactly, so exact comparison is right.
    std::vector<float> offsets = {-128.0f, 127.0f};
    ASSERT_EQ(AddConstFloat32InPlace(128.0f, offsets.data(), 2), kSampleOpNoError);
    EXPECT_THAT(offsets, ::testing::ElementsAre(0.0f, 255.0f));
    ASSERT_EQ(SubConstFloat32InPlace(128.0f, offsets.data(), 2), kSampleOpNoError);
    EXPECT_THAT(offsets, ::testing::ElementsAre(-128.0f, 127.0f));
}

TEST(ArithmeticWithAConstant, MatchesTheDefinitionOnEveryShortLength)
{
    SampleSource random(314);
    const std::vector<float> awkward = AwkwardFloats();
    // The zeros and 1 select the special results, while 1.0e-45f rounds to the smallest denormal.
    // 3.1f has no exact binary form, so it can show a rounding difference that powers of two would
    // hide.
    const float constants[] = {1.0f, 0.0f, -0.0f, kNaN, -2.0f, 128.0f, 0.0078125f, 32768.0f, 1.0e-45f, kInf, 3.1f};
    for (const auto& kind : kArithmeticKinds) {
        for (std::int32_t length = 1; length <= kLongestShortLength; ++length) {
            for (const std::int32_t offset : kStartOffsets) {
                // Kept apart from the guarded copy because the operation overwrites its array,
                // while the reference still needs the original elements.
                std::vector<float> input(static_cast<std::size_t>(length));
                // The first element and each third one after it are awkward values, so even length
                // 1 meets one.
                for (std::size_t i = 0; i < input.size(); ++i)
                    input[i] = i % 3 == 0 ? awkward[random.Bits32() % awkward.size()] : random.Next(4.0f);
                for (const float value : constants) {
                    GuardedArray<float> data(length, offset);
                    std::copy(input.begin(), input.end(), data.data());
                    ASSERT_EQ(kind.apply(value, data.data(), length), kSampleOpNoError);
                    ASSERT_TRUE(data.GuardsIntact()) << kind.name << " wrote outside " << length << " elements";
                    for (std::int32_t i = 0; i < length; ++i)
                        ASSERT_TRUE(SameFloat(data[i], kind.reference(value, input[static_cast<std::size_t>(i)])))
                            << kind.name << " " << value << " on " << input[static_cast<std::size_t>(i)] << " gave "
                            << data[i];
                }
            }
        }
    }
}

// ---- Extreme search -----------------------------------------------------------------------------

struct SearchResult {
    float minimum;
    std::int32_t minimumIndex;
    float maximum;
    std::int32_t maximumIndex;
};

// Uses EXPECT_EQ because the fatal ASSERT macros need a function that returns void. The result
// starts zeroed, so a failed call still leaves defined values to compare.
SearchResult Search(const float* data, std::int32_t length)
{
    SearchResult r{};
    EXPECT_EQ(MinMaxIndexFloat32(data, length, &r.minimum, &r.minimumIndex, &r.maximum, &r.maximumIndex),
              kSampleOpNoError);
    return r;
}

// Values go through SameFloat, so a NaN matches a NaN but the two zeros stay distinct; the indices
// then tell equal values apart by position.
void ExpectSameSearch(const SearchResult& found, const reference::MinMax& expected, const std::string& what)
{
    EXPECT_TRUE(SameFloat(found.minimum, expected.minimum)) << what << ": minimum " << found.minimum;
    EXPECT_EQ(found.minimumIndex, expected.minimumIndex) << what;
    EXPECT_TRUE(SameFloat(found.maximum, expected.maximum)) << what << ": maximum " << found.maximum;
    EXPECT_EQ(found.maximumIndex, expected.maximumIndex) << what;
}

TEST(ExtremeSearch, KeepsFirstOccurrencesAndPassesOverNaN)
{
    struct Case {
        std::vector<float> data;
        float minimum;
        std::int32_t minimumIndex;
        float maximum;
        std::int32_t maximumIndex;
    };
    // A strict comparison explains each row. In the first, the second 1 is not less than the
    // first, so index 1 stays. A leading NaN makes every later comparison false and remains the
    // result, while a NaN further on fails its own comparisons and is skipped. -0.0f < 0.0f is
    // false too, so the zero that comes first wins with its sign.
    const Case cases[] = {
        {{3, 1, 1, 5, 5}, 1, 1, 5, 3},
        {{kNaN, 1, 2}, kNaN, 0, kNaN, 0},
        {{1, kNaN, 0}, 0, 2, 1, 0},
        {{0.0f, -0.0f}, 0.0f, 0, 0.0f, 0},
        {{-0.0f, 0.0f}, -0.0f, 0, -0.0f, 0},
        {{2.5f}, 2.5f, 0, 2.5f, 0},
        {{1, -kInf, kInf, -kInf, kInf}, -kInf, 1, kInf, 2},
    };
    for (const auto& c : cases) {
        const SearchResult r = Search(c.data.data(), static_cast<std::int32_t>(c.data.size()));
        EXPECT_TRUE(SameFloat(r.minimum, c.minimum)) << r.minimum;
        EXPECT_EQ(r.minimumIndex, c.minimumIndex);
        EXPECT_TRUE(SameFloat(r.maximum, c.maximum)) << r.maximum;
        EXPECT_EQ(r.maximumIndex, c.maximumIndex);
    }
}

TEST(ExtremeSearch, MatchesTheSequentialSearchOnEveryShortLengthAndSomeLongOnes)
{
    SampleSource random(2718);
    // Noise; few distinct values (ties everywhere, both zeros among them); NaNs sprinkled in;
    // and a NaN in element 0, which then stands for both results.
    const float fewValues[] = {0.0f, -0.0f, 1.0f, -1.0f, 0.5f};
    std::vector<std::int32_t> lengths;
    for (std::int32_t length = 1; length <= kLongestShortLength; ++length)
        lengths.push_back(length);
    // 4099 leaves three elements over after groups of four or eight, so a long array also ends in
    // a remainder.
    for (const std::int32_t length : {255, 256, 1000, 4099})
        lengths.push_back(length);
    for (const std::int32_t length : lengths) {
        for (const std::int32_t offset : kStartOffsets) {
            for (std::int32_t pattern = 0; pattern < 4; ++pattern) {
                GuardedArray<float> data(length, offset);
                for (std::int32_t i = 0; i < length; ++i) {
                    const std::uint32_t r = random.Bits32();
                    switch (pattern) {
                    case 0:
                        data[i] = random.Next(1.0f);
                        break;
                    case 1:
                        data[i] = fewValues[r % 5];
                        break;
                    default:
                        // One draw decides everything, through remainders by 7, 5 and 13, which
                        // share no factor. For r = 9 the element is 0.5 * 9 = 4.5; for r = 13 it
                        // is -1 * 0, a negative zero.
                        data[i] = r % 7 == 0 ? kNaN : fewValues[r % 5] * static_cast<float>(r % 13);
                        break;
                    }
                }
                if (pattern == 3)
                    data[0] = kNaN;
                const std::string what = "pattern " + std::to_string(pattern) + ", length " + std::to_string(length);
                ExpectSameSearch(Search(data.data(), length), reference::MinMaxIndex(data.data(), length), what);
                ASSERT_TRUE(data.GuardsIntact());
            }
        }
    }
}

}  // namespace
}  // namespace zelaudiodevice::kernels
