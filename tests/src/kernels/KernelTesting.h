#pragma once

// What the kernel tests share: guarded arrays, the awkward values, and random data.

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace zelaudiodevice::kernels::testing {

/// Element offsets from a 16-byte boundary at which arrays start, so that vector loops meet every
/// misalignment of their first element.
inline constexpr std::int32_t kStartOffsets[] = {0, 1, 2, 3};
inline constexpr std::int32_t kLongestShortLength = 70;

/// An array of `length` elements starting `offset` elements past a 16-byte boundary, with guard
/// elements on both sides whose bytes must come through untouched.
template <typename T>
class GuardedArray {
public:
    GuardedArray(std::int32_t length, std::int32_t offset)
        : mLength(length), mLead(kGuard + offset), mStorage(static_cast<std::size_t>(length + 2 * kGuard + 4 + 16))
    {
        std::memset(mStorage.data(), kGuardByte, mStorage.size() * sizeof(T));
        // Where the vector's own storage starts relative to 16 bytes does not matter: find the
        // first 16-byte boundary in it and count the offset from there.
        const auto address = reinterpret_cast<std::uintptr_t>(mStorage.data());
        const std::size_t skip = ((16 - address % 16) % 16) / sizeof(T);
        mLead += static_cast<std::int32_t>(skip);
    }

    T* data() { return mStorage.data() + mLead; }
    const T* data() const { return mStorage.data() + mLead; }
    T& operator[](std::int32_t i) { return data()[i]; }
    std::int32_t size() const { return mLength; }

    /// Whether every byte outside the array still holds the guard pattern.
    bool GuardsIntact() const
    {
        const auto* bytes = reinterpret_cast<const unsigned char*>(mStorage.data());
        const std::size_t begin = static_cast<std::size_t>(mLead) * sizeof(T);
        const std::size_t end = begin + static_cast<std::size_t>(mLength) * sizeof(T);
        for (std::size_t i = 0; i < mStorage.size() * sizeof(T); ++i)
            if ((i < begin || i >= end) && bytes[i] != kGuardByte)
                return false;
        return true;
    }

private:
    static constexpr std::int32_t kGuard = 16;
    static constexpr unsigned char kGuardByte = 0xA5;
    std::int32_t mLength;
    std::int32_t mLead;
    std::vector<T> mStorage;
};

inline std::uint32_t Bits(float value)
{
    return std::bit_cast<std::uint32_t>(value);
}

inline std::uint64_t Bits(double value)
{
    return std::bit_cast<std::uint64_t>(value);
}

/// Equal bits, or both NaN: which NaN an operation passes on is not part of any result.
inline bool SameFloat(float a, float b)
{
    return (std::isnan(a) && std::isnan(b)) || Bits(a) == Bits(b);
}

inline float FloatFromBits(std::uint32_t bits)
{
    return std::bit_cast<float>(bits);
}

/// Values that sit on the edges of the conversions' rules: NaNs, infinities, signed zeros,
/// denormals, halves and their neighbours around 0 and around every range bound, the largest float
/// below one half, and values just past each bound.
inline std::vector<float> AwkwardFloats()
{
    std::vector<float> values = {
        std::numeric_limits<float>::quiet_NaN(),
        -std::numeric_limits<float>::quiet_NaN(),
        FloatFromBits(0x7F800001u),  // a signalling pattern
        std::numeric_limits<float>::infinity(),
        -std::numeric_limits<float>::infinity(),
        0.0f,
        -0.0f,
        std::numeric_limits<float>::denorm_min(),
        -std::numeric_limits<float>::denorm_min(),
        FloatFromBits(0x007FFFFFu),  // the largest denormal
        std::numeric_limits<float>::min(),
        std::numeric_limits<float>::max(),
        std::numeric_limits<float>::lowest(),
        0.49999997f,
        -0.49999997f,
        1.7f,
        -1.7f,
        1.0e9f,
        -1.0e9f,
        2147483648.0f,
        -2147483648.0f,
        2147483520.0f,
        -2147483520.0f,
        8388608.0f,
        16777216.0f,
        1.0e-30f,
    };
    // Each integer k near 0 and near the bounds, k + 0.5 (a tie) and the floats on both sides.
    const float centres[] = {0.0f,   1.0f,     2.0f,     3.0f,     127.0f,     128.0f,     254.0f,     255.0f,
                             256.0f, 32766.0f, 32767.0f, 32768.0f, 8388606.0f, 8388607.0f, 4194303.0f, 4194304.0f};
    for (const float centre : centres) {
        for (const float sign : {1.0f, -1.0f}) {
            for (const float point : {centre, centre + 0.5f, centre + 1.0f}) {
                const float value = sign * point;
                values.push_back(value);
                values.push_back(std::nextafter(value, std::numeric_limits<float>::infinity()));
                values.push_back(std::nextafter(value, -std::numeric_limits<float>::infinity()));
            }
        }
    }
    return values;
}

/// Scales that matter: none, the callers' own, each clamp bound and one past it, the edges of
/// the double factor's exact range, and the extremes of the type.
inline constexpr std::int32_t kAwkwardScales[] = {0,    1,    -1,   7,    15,    -15,   16,        31,       -31,  -96,
                                                  -97,  -112, -113, 126,  127,   128,   200,       -127,     -128, -200,
                                                  1022, 1023, 1074, 1075, -1023, -1024, INT32_MAX, INT32_MIN};

/// Every rounding mode, including values that select kRoundNearestAway by default.
inline constexpr std::int32_t kRoundingModes[] = {0, 1, 2, 7, -1};

/// Floats of several kinds for the random tests: noise over the range and a little past it,
/// exact halves, tiny values, and arbitrary bit patterns (NaNs and infinities among them).
class SampleSource {
public:
    explicit SampleSource(std::uint32_t seed) : mEngine(seed) {}

    float Next(float range)
    {
        switch (mEngine() % 4) {
        case 0:
            return std::uniform_real_distribution<float>(-1.25f * range, 1.25f * range)(mEngine);
        case 1: {
            const auto whole = static_cast<float>(static_cast<std::int32_t>(mEngine() % 512) - 256);
            return whole + 0.5f;
        }
        case 2:
            return std::uniform_real_distribution<float>(-2.0f, 2.0f)(mEngine);
        default:
            return FloatFromBits(static_cast<std::uint32_t>(mEngine()));
        }
    }

    std::uint32_t Bits32() { return static_cast<std::uint32_t>(mEngine()); }

private:
    std::mt19937 mEngine;
};

}  // namespace zelaudiodevice::kernels::testing
