// The argument checks that every operation with a status makes before it touches memory.

#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include <gmock/gmock.h>

#include "kernels/SampleOps.h"

namespace zelaudiodevice::kernels {
namespace {

/// Memory for every operation's arguments, filled with a pattern that a failed call must leave.
struct Arguments {
    // The longest count that the tests pass with valid pointers is 4, so each array has room to
    // spare; 4 samples of 24 bits take 12 of the 32 bytes.
    float floats[8];
    float moreFloats[8];
    double doubles[8];
    double moreDoubles[8];
    std::int16_t samples16[8];
    std::int32_t samples32[8];
    std::uint8_t bytes[32];
    float minimum;
    std::int32_t minimumIndex;
    float maximum;
    std::int32_t maximumIndex;
    double result;
};

/// Nulls pointer number `which` of a call when bit `which` of `nulls` is set.
template <typename T>
T* Keep(T* pointer, unsigned nulls, unsigned which)
{
    // A mask of 5, binary 101, nulls pointers 0 and 2 and keeps pointer 1.
    return (nulls >> which) & 1u ? nullptr : pointer;
}

// One row of the table that both tests walk. The call hides each operation's own signature behind
// the same three inputs: the argument memory, the null mask and the count. A new operation needs
// only a new row to be covered by both tests.
struct Operation {
    const char* name;
    // Must equal the number of Keep calls in the row's lambda. Too small a number leaves pointers
    // untested; too large a one produces masks that null nothing, and the null test then fails.
    unsigned pointerCount;
    std::function<SampleOpStatus(Arguments&, unsigned nulls, std::int32_t length)> call;
};

// The table is built on the first call and shared by reference afterwards.
const std::vector<Operation>& Operations()
{
    static const std::vector<Operation> operations = {
        {"ConvertUInt8ToFloat32", 2,
         [](Arguments& a, unsigned z, std::int32_t n) {
             return ConvertUInt8ToFloat32(Keep(a.bytes, z, 0), Keep(a.floats, z, 1), n);
         }},
        {"ConvertInt16ToFloat32Scaled", 2,
         [](Arguments& a, unsigned z, std::int32_t n) {
             return ConvertInt16ToFloat32Scaled(Keep(a.samples16, z, 0), Keep(a.floats, z, 1), n, 15);
         }},
        {"ConvertInt24ToFloat32", 2,
         [](Arguments& a, unsigned z, std::int32_t n) {
             return ConvertInt24ToFloat32(Keep(a.bytes, z, 0), Keep(a.floats, z, 1), n);
         }},
        {"ConvertInt32ToFloat32Scaled", 2,
         [](Arguments& a, unsigned z, std::int32_t n) {
             return ConvertInt32ToFloat32Scaled(Keep(a.samples32, z, 0), Keep(a.floats, z, 1), n, 31);
         }},
        {"ConvertFloat32ToUInt8Sat", 2,
         [](Arguments& a, unsigned z, std::int32_t n) {
             return ConvertFloat32ToUInt8Sat(Keep(a.floats, z, 0), Keep(a.bytes, z, 1), n, kRoundNearestEven, 0);
         }},
        {"ConvertFloat32ToInt16Sat", 2,
         [](Arguments& a, unsigned z, std::int32_t n) {
             return ConvertFloat32ToInt16Sat(Keep(a.floats, z, 0), Keep(a.samples16, z, 1), n, kRoundNearestEven, 0);
         }},
        {"ConvertFloat32ToInt24Sat", 2,
         [](Arguments& a, unsigned z, std::int32_t n) {
             return ConvertFloat32ToInt24Sat(Keep(a.floats, z, 0), Keep(a.bytes, z, 1), n, 0);
         }},
        {"ConvertFloat32ToInt32Sat", 2,
         [](Arguments& a, unsigned z, std::int32_t n) {
             return ConvertFloat32ToInt32Sat(Keep(a.floats, z, 0), Keep(a.samples32, z, 1), n, kRoundNearestEven, 0);
         }},
        {"MulConstFloat32InPlace", 1,
         [](Arguments& a, unsigned z, std::int32_t n) {
             return MulConstFloat32InPlace(1.0f, Keep(a.floats, z, 0), n);
         }},
        {"MulConstFloat32InPlace by 0", 1,
         [](Arguments& a, unsigned z, std::int32_t n) {
             // A second row for the same operation: a factor of 0 must not lead around the
             // argument checks, and neither must the factor of 1 above.
             return MulConstFloat32InPlace(0.0f, Keep(a.floats, z, 0), n);
         }},
        {"SubConstFloat32InPlace", 1,
         [](Arguments& a, unsigned z, std::int32_t n) {
             return SubConstFloat32InPlace(2.0f, Keep(a.floats, z, 0), n);
         }},
        {"AddConstFloat32InPlace", 1,
         [](Arguments& a, unsigned z, std::int32_t n) {
             return AddConstFloat32InPlace(2.0f, Keep(a.floats, z, 0), n);
         }},
        {"MinMaxIndexFloat32", 5,
         [](Arguments& a, unsigned z, std::int32_t n) {
             // Bits number the pointers alone, in the order they are passed. The count stands
             // between them but takes no bit, so the minimum is bit 1.
             return MinMaxIndexFloat32(Keep(a.floats, z, 0), n, Keep(&a.minimum, z, 1), Keep(&a.minimumIndex, z, 2),
                                       Keep(&a.maximum, z, 3), Keep(&a.maximumIndex, z, 4));
         }},
        {"ZeroFloat64", 1,
         [](Arguments& a, unsigned z, std::int32_t n) { return ZeroFloat64(Keep(a.doubles, z, 0), n); }},
        {"ZeroFloat32", 1,
         [](Arguments& a, unsigned z, std::int32_t n) { return ZeroFloat32(Keep(a.floats, z, 0), n); }},
        {"CopyFloat64", 2,
         [](Arguments& a, unsigned z, std::int32_t n) {
             return CopyFloat64(Keep(a.doubles, z, 0), Keep(a.moreDoubles, z, 1), n);
         }},
        {"DotProductFloat64", 3,
         [](Arguments& a, unsigned z, std::int32_t n) {
             return DotProductFloat64(Keep(a.doubles, z, 0), Keep(a.moreDoubles, z, 1), n, Keep(&a.result, z, 2));
         }},
    };
    return operations;
}

class ArgumentChecks : public ::testing::Test {
protected:
    ArgumentChecks()
    {
        // The pattern is not zero, so a stray write of zeros is noticed as well. It also gives the
        // operations harmless input: as a float it is about 0.0115, as a 16-bit sample 15420.
        std::memset(&mArguments, 0x3C, sizeof mArguments);
        mPristine = mArguments;
    }

    // Comparing bytes rather than values also notices a change from 0.0 to -0.0, and covers the
    // arrays that an operation was not even given.
    bool Untouched() const { return std::memcmp(&mArguments, &mPristine, sizeof mArguments) == 0; }

    Arguments mArguments;
    Arguments mPristine;
};

TEST_F(ArgumentChecks, ANullRequiredPointerComesBeforeTheCount)
{
    for (const auto& op : Operations()) {
        // Runs through every non-empty set of null pointers: masks 1 to 3 for two pointers, 1 to
        // 31 for five.
        for (unsigned nulls = 1; nulls < (1u << op.pointerCount); ++nulls) {
            // The counts 0 and -1 are errors in their own right, so the null answer shows which
            // check comes first. With 4 the null pointer is the only thing wrong.
            for (const std::int32_t length : {0, -1, 4}) {
                EXPECT_EQ(op.call(mArguments, nulls, length), kSampleOpNullPointer)
                    << op.name << " with null mask " << nulls << ", length " << length;
                EXPECT_TRUE(Untouched()) << op.name;
            }
        }
    }
}

TEST_F(ArgumentChecks, ACountBelowOneIsRefusedBeforeAnythingIsTouched)
{
    for (const auto& op : Operations()) {
        // INT32_MIN has no positive counterpart in 32 bits, so it catches a check that negates the
        // count or takes its absolute value.
        for (const std::int32_t length : {0, -1, INT32_MIN}) {
            EXPECT_EQ(op.call(mArguments, 0, length), kSampleOpBadLength) << op.name << ", length " << length;
            EXPECT_TRUE(Untouched()) << op.name;
        }
        // The same arguments with a good count must pass, which shows that the refusals above were
        // due to the count alone.
        EXPECT_EQ(op.call(mArguments, 0, 4), kSampleOpNoError) << op.name;
        // The successful call may have written its results. Without this reset the next
        // operation's Untouched check would fail for changes it did not make.
        mArguments = mPristine;
    }
}

}  // namespace
}  // namespace zelaudiodevice::kernels
