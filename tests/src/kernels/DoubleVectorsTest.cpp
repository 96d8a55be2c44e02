// The aligned double blocks with their allocator hooks, zeroing, copying and the dot product.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gmock/gmock.h>

#include "KernelTesting.h"
#include "ReferenceSampleOps.h"
#include "kernels/SampleOps.h"

namespace zelaudiodevice::kernels {
namespace {

using testing::Bits;
using testing::GuardedArray;
using testing::kLongestShortLength;

// ---- Aligned blocks -----------------------------------------------------------------------------

/// Replaces the allocate and release hooks with ones that hand out raw blocks at a chosen
/// distance past a 32-byte boundary and record what they were asked.
class AlignedBlocks : public ::testing::Test {
protected:
    void SetUp() override
    {
        mSaved = gSampleOpsAllocHooks;
        sRequests.clear();
        sRaw.clear();
        sLeads.clear();
        sReleased.clear();
        sShift = 0;
        gSampleOpsAllocHooks.allocate = &Allocate;
        gSampleOpsAllocHooks.release = &Release;
    }

    void TearDown() override
    {
        gSampleOpsAllocHooks = mSaved;
        for (void* raw : sRaw)
            std::free(static_cast<unsigned char*>(raw) - LeadOf(raw));
    }

    static constexpr std::size_t kLargestServed = 1 << 20;

    /// Serves at most kLargestServed bytes, sShift bytes past a 32-byte boundary.
    static void* Allocate(std::size_t bytes)
    {
        sRequests.push_back(bytes);
        if (bytes > kLargestServed)
            return nullptr;
        auto* base = static_cast<unsigned char*>(std::malloc(bytes + 64));
        const auto misalignment = reinterpret_cast<std::uintptr_t>(base) % 32;
        const std::size_t lead = (32 - misalignment) % 32 + sShift;
        unsigned char* raw = base + lead;
        sRaw.push_back(raw);
        sLeads.push_back(lead);
        return raw;
    }

    static void Release(void* raw) { sReleased.push_back(raw); }

    static std::size_t LeadOf(void* raw)
    {
        for (std::size_t i = 0; i < sRaw.size(); ++i)
            if (sRaw[i] == raw)
                return sLeads[i];
        return 0;
    }

    static inline std::vector<std::size_t> sRequests;
    static inline std::vector<void*> sRaw;
    static inline std::vector<std::size_t> sLeads;
    static inline std::vector<void*> sReleased;
    static inline std::size_t sShift = 0;

private:
    SampleOpsAllocHooks mSaved{};
};

TEST_F(AlignedBlocks, SitOnA32ByteBoundaryAboveTheWordThatHoldsTheRawBlock)
{
    for (std::size_t shift = 0; shift < 32; ++shift) {
        sShift = shift;
        for (const std::int32_t length : {1, 3, 4, 1029}) {
            double* block = AllocFloat64(length);
            ASSERT_NE(block, nullptr);
            const auto* raw = static_cast<unsigned char*>(sRaw.back());
            EXPECT_EQ(sRequests.back(), static_cast<std::size_t>(length) * 8 + 40);
            const auto address = reinterpret_cast<std::uintptr_t>(block);
            const auto rawAddress = reinterpret_cast<std::uintptr_t>(raw);
            EXPECT_EQ(address % 32, 0u);
            EXPECT_EQ(address, (rawAddress + 39) & ~std::uintptr_t{31});
            void* stored = nullptr;
            std::memcpy(&stored, reinterpret_cast<unsigned char*>(block) - sizeof stored, sizeof stored);
            EXPECT_EQ(stored, raw);
            // Every requested double lies inside the raw block.
            EXPECT_LE(address + static_cast<std::uintptr_t>(length) * 8, rawAddress + sRequests.back());
            for (std::int32_t i = 0; i < length; ++i)
                block[i] = i;
            FreeAligned(block);
            ASSERT_FALSE(sReleased.empty());
            EXPECT_EQ(sReleased.back(), raw);
        }
    }
}

TEST_F(AlignedBlocks, RefuseCountsOutsideTheSigned32BitByteRange)
{
    EXPECT_EQ(AllocFloat64(0), nullptr);
    EXPECT_EQ(AllocFloat64(-1), nullptr);
    EXPECT_EQ(AllocFloat64(INT32_MIN), nullptr);
    EXPECT_EQ(AllocFloat64(268435456), nullptr);
    EXPECT_EQ(AllocAligned(0), nullptr);
    EXPECT_EQ(AllocAligned(-5), nullptr);
    EXPECT_TRUE(sRequests.empty()) << "asked the hook for " << sRequests.front() << " bytes";

    // The largest count that fits is asked for; this hook then reports an exhausted heap.
    EXPECT_EQ(AllocFloat64(268435455), nullptr);
    EXPECT_THAT(sRequests, ::testing::ElementsAre(2147483680u));
    EXPECT_EQ(AllocAligned(INT32_MAX), nullptr);
    EXPECT_EQ(sRequests.back(), 2147483687u);
}

TEST_F(AlignedBlocks, FreeingNullReleasesNothing)
{
    FreeAligned(nullptr);
    FreeAlignedBlock(nullptr);
    EXPECT_TRUE(sReleased.empty());
}

TEST(AlignedBlocksFromTheRuntimeHeap, HoldTheirWholeLength)
{
    for (const std::int32_t length : {1, 2, 1029, 4096}) {
        double* block = AllocFloat64(length);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % 32, 0u);
        ASSERT_EQ(ZeroFloat64(block, length), kSampleOpNoError);
        block[length - 1] = 1.0;
        FreeAligned(block);
    }
}

// ---- Zeroing and copying ------------------------------------------------------------------------

TEST(ZeroingAndCopying, ZeroingLeavesOnlyPositiveZeros)
{
    GuardedArray<double> doubles(4, 1);
    const double awkward[] = {-0.0, std::numeric_limits<double>::quiet_NaN(), -1.5,
                              std::numeric_limits<double>::infinity()};
    std::copy(std::begin(awkward), std::end(awkward), doubles.data());
    ASSERT_EQ(ZeroFloat64(doubles.data(), 4), kSampleOpNoError);
    for (std::int32_t i = 0; i < 4; ++i)
        EXPECT_EQ(Bits(doubles[i]), 0u);
    EXPECT_TRUE(doubles.GuardsIntact());

    GuardedArray<float> floats(5, 3);
    for (std::int32_t i = 0; i < 5; ++i)
        floats[i] = i % 2 == 0 ? -0.0f : std::numeric_limits<float>::quiet_NaN();
    ASSERT_EQ(ZeroFloat32(floats.data(), 5), kSampleOpNoError);
    for (std::int32_t i = 0; i < 5; ++i)
        EXPECT_EQ(Bits(floats[i]), 0u);
    EXPECT_TRUE(floats.GuardsIntact());
}

TEST(ZeroingAndCopying, CopiesSeparateRangesAndRangesMovingDown)
{
    for (std::int32_t length = 1; length <= kLongestShortLength; ++length) {
        GuardedArray<double> source(length, length % 2);
        GuardedArray<double> destination(length, (length + 1) % 2);
        for (std::int32_t i = 0; i < length; ++i)
            source[i] = i == 0 ? -0.0 : 1.0 / i;
        ASSERT_EQ(CopyFloat64(source.data(), destination.data(), length), kSampleOpNoError);
        for (std::int32_t i = 0; i < length; ++i)
            EXPECT_EQ(Bits(destination[i]), Bits(source[i]));
        EXPECT_TRUE(destination.GuardsIntact());
    }

    std::vector<double> same = {1.0, -0.0, 3.0};
    ASSERT_EQ(CopyFloat64(same.data(), same.data(), 3), kSampleOpNoError);
    EXPECT_EQ(Bits(same[1]), Bits(-0.0));
    EXPECT_THAT(same, ::testing::ElementsAre(1.0, 0.0, 3.0));

    // The history move of the sinc resampler, with the halves overlapping as a harder case.
    std::vector<double> history = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    ASSERT_EQ(CopyFloat64(history.data() + 3, history.data(), 7), kSampleOpNoError);
    EXPECT_THAT(history, ::testing::ElementsAre(3, 4, 5, 6, 7, 8, 9, 7, 8, 9));
}

TEST(ZeroingAndCopying, ByteHelpersDoNothingForCountsBelowOne)
{
    GuardedArray<unsigned char> bytes(0, 0);
    GuardedArray<unsigned char> other(0, 1);
    ZeroBytes(bytes.data(), 0);
    ZeroBytes(bytes.data(), -1);
    CopyBytes(other.data(), bytes.data(), 0);
    CopyBytes(other.data(), bytes.data(), INT32_MIN);
    EXPECT_TRUE(bytes.GuardsIntact());

    unsigned char data[6] = {1, 2, 3, 4, 5, 6};
    ZeroBytes(data + 1, 3);
    EXPECT_THAT(data, ::testing::ElementsAre(1, 0, 0, 0, 5, 6));
    CopyBytes(data + 4, data, 2);
    EXPECT_THAT(data, ::testing::ElementsAre(5, 6, 0, 0, 5, 6));
}

// ---- Dot product --------------------------------------------------------------------------------

/// Doubles placed at any byte offset from a 16-byte boundary: the dot product's order depends on
/// where b lies, and nothing requires the arrays to be aligned to their type.
class PlacedDoubles {
public:
    PlacedDoubles(const std::vector<double>& values, std::int32_t byteOffset)
        : mBytes(static_cast<std::int32_t>(values.size() * sizeof(double)), byteOffset)
    {
        std::memcpy(mBytes.data(), values.data(), values.size() * sizeof(double));
    }
    const double* get() const { return reinterpret_cast<const double*>(mBytes.data()); }

private:
    GuardedArray<unsigned char> mBytes;
};

double Dot(const double* a, const double* b, std::int32_t length)
{
    double result = 12345.0;
    EXPECT_EQ(DotProductFloat64(a, b, length, &result), kSampleOpNoError);
    return result;
}

/// Products of widely different sizes and both signs, so that any other order of additions
/// gives other bits.
std::vector<double> OrderSensitive(std::int32_t length, std::uint32_t seed)
{
    std::mt19937 engine(seed);
    std::vector<double> values(static_cast<std::size_t>(length));
    for (double& v : values) {
        const double mantissa = std::uniform_real_distribution<double>(-1.0, 1.0)(engine);
        v = std::ldexp(mantissa, static_cast<int>(engine() % 60) - 30);
    }
    return values;
}

TEST(DotProduct, FollowsItsOrderOfAdditionsForEveryAlignmentOfB)
{
    // b on a 16-byte boundary, 8 past one, and on no multiple of 8; a likewise.
    const std::int32_t offsets[] = {0, 8, 4};
    std::int32_t orderMattered = 0;
    for (std::int32_t length = 1; length <= kLongestShortLength; ++length) {
        const std::vector<double> aValues = OrderSensitive(length, 11 + static_cast<std::uint32_t>(length));
        const std::vector<double> bValues = OrderSensitive(length, 1000 + static_cast<std::uint32_t>(length));
        double serial = 0.0;
        for (std::int32_t i = 0; i < length; ++i)
            serial = serial + aValues[static_cast<std::size_t>(i)] * bValues[static_cast<std::size_t>(i)];
        for (const std::int32_t bOffset : offsets) {
            for (const std::int32_t aOffset : offsets) {
                const PlacedDoubles a(aValues, aOffset);
                const PlacedDoubles b(bValues, bOffset);
                const double expected = reference::DotProduct(a.get(), b.get(), length);
                EXPECT_EQ(Bits(Dot(a.get(), b.get(), length)), Bits(expected))
                    << "length " << length << ", a at +" << aOffset << ", b at +" << bOffset;
                if (Bits(expected) != Bits(serial))
                    ++orderMattered;
            }
        }
    }
    // The data must be able to tell the orders apart, or the comparison above proves little.
    EXPECT_GT(orderMattered, 100);
}

TEST(DotProduct, SplitsIntoBlocksWhereBAllowsIt)
{
    // With b = 1 the products are a's values: ones, and a huge value that swallows the ones added
    // to it until its negative cancels it, so that every grouping leaves its own result.
    alignas(16) double ones[24];
    std::fill(std::begin(ones), std::end(ones), 1.0);
    std::vector<double> p(24, 1.0);
    p[0] = 0x1p53;
    p[4] = -0x1p53;

    auto product = [&](std::size_t i) { return p[i]; };
    auto serial = [&](std::size_t n) {
        double s = 0.0;
        for (std::size_t i = 0; i < n; ++i)
            s = s + product(i);
        return s;
    };
    auto block = [&](std::size_t j, double& a0, double& a1, double& b0, double& b1) {
        a0 = a0 + product(j);
        a1 = a1 + product(j + 1);
        b0 = b0 + product(j + 2);
        b1 = b1 + product(j + 3);
        a0 = a0 + product(j + 4);
        a1 = a1 + product(j + 5);
        b0 = b0 + product(j + 6);
        b1 = b1 + product(j + 7);
    };

    // b on 16 bytes: 7 elements serially, 8 as one block, 20 as two blocks and four more.
    EXPECT_EQ(Bits(Dot(p.data(), ones, 7)), Bits(serial(7)));
    double a0 = 0.0, a1 = 0.0, b0 = 0.0, b1 = 0.0;
    block(0, a0, a1, b0, b1);
    EXPECT_EQ(Bits(Dot(p.data(), ones, 8)), Bits((a0 + b0) + (a1 + b1)));
    EXPECT_NE(Bits(Dot(p.data(), ones, 8)), Bits(serial(8)));
    a0 = a1 = b0 = b1 = 0.0;
    block(0, a0, a1, b0, b1);
    block(8, a0, a1, b0, b1);
    double twenty = (a0 + b0) + (a1 + b1);
    for (std::size_t i = 16; i < 20; ++i)
        twenty = twenty + product(i);
    EXPECT_EQ(Bits(Dot(p.data(), ones, 20)), Bits(twenty));

    // b 8 past 16 bytes: 8 elements serially, 9 as product 0 into A0 and one block from 1.
    EXPECT_EQ(Bits(Dot(p.data(), ones + 1, 8)), Bits(serial(8)));
    a0 = 0.0 + product(0);
    a1 = b0 = b1 = 0.0;
    block(1, a0, a1, b0, b1);
    EXPECT_EQ(Bits(Dot(p.data(), ones + 1, 9)), Bits((a0 + b0) + (a1 + b1)));
    EXPECT_NE(Bits(Dot(p.data(), ones + 1, 9)), Bits(serial(9)));
}

TEST(DotProduct, ProductsOfNegativeZeroSumToPositiveZero)
{
    alignas(16) double a[24];
    alignas(16) double b[24];
    std::fill(std::begin(a), std::end(a), -0.0);
    std::fill(std::begin(b), std::end(b), 1.0);
    for (const std::int32_t length : {1, 8, 9, 20})
        for (const std::int32_t start : {0, 1})
            EXPECT_EQ(Bits(Dot(a, b + start, length)), 0u) << length << " from " << start;
}

}  // namespace
}  // namespace zelaudiodevice::kernels
