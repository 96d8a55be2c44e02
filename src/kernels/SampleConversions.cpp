// Conversions between float samples and the integer formats of wave buffers.
//
// The loops are written so that the compiler turns them into vector code for the baseline
// processor: no branch depends on an element, every rounding step is an exact operation or the
// very addition that the definition names, and so each lane gives the bits of the element-by-element
// definition.

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "kernels/SampleOps.h"

namespace zelaudiodevice::kernels {

namespace {

// Conversions that may run in place write each piece of this many elements into a buffer of their
// own first, and copy it out after the whole piece has been read. A piece of the destination then
// never covers source elements still to be read, without any typed access to memory of two types.
constexpr std::int32_t kPieceLength = 256;

constexpr std::int32_t kSingleExponentBias = 127;
constexpr std::int32_t kSingleFractionBits = 23;
constexpr std::int32_t kDoubleExponentBias = 1023;
constexpr std::int32_t kDoubleFractionBits = 52;
// 2^-scale is a normal double up to this scale, a denormal one up to the next, and 0 beyond.
constexpr std::int32_t kDoubleNormalScaleLimit = kDoubleExponentBias - 1;
constexpr std::int32_t kDoubleDenormalScaleLimit = kDoubleExponentBias - 1 + kDoubleFractionBits;

constexpr std::int32_t kInt16ToFloatMinScale = -112;
constexpr std::int32_t kInt32ToFloatMinScale = -96;
constexpr std::int32_t kIntToFloatMaxScale = 126;
constexpr std::int32_t kInt24ScaleLimit = 127;

constexpr std::int32_t kInt24Bytes = 3;

/// The float whose biased exponent field is 127 - scale and whose fraction is zero: 2^-scale, or
/// +0.0 for a scale of 127. `scale` lies in -127 .. 127.
float SingleFactor(std::int32_t scale)
{
    return std::bit_cast<float>(static_cast<std::uint32_t>(kSingleExponentBias - scale) << kSingleFractionBits);
}

/// 2^-scale in double precision, built from its bits: exact down to the smallest denormal, 0.0
/// for a larger scale and +infinity for one whose power does not fit.
double DoubleFactor(std::int32_t scale)
{
    if (scale > kDoubleDenormalScaleLimit)
        return 0.0;
    if (scale < -kDoubleExponentBias)
        return std::numeric_limits<double>::infinity();
    if (scale > kDoubleNormalScaleLimit)
        return std::bit_cast<double>(std::uint64_t{1} << (kDoubleDenormalScaleLimit - scale));
    return std::bit_cast<double>(static_cast<std::uint64_t>(kDoubleExponentBias - scale) << kDoubleFractionBits);
}

constexpr std::array<float, 256> MakeUInt8Table()
{
    std::array<float, 256> table{};
    for (std::size_t i = 0; i < table.size(); ++i)
        table[i] = static_cast<float>(i);
    return table;
}

constexpr std::array<float, 256> kUInt8Values = MakeUInt8Table();

// ---- Rounding of a float already clamped to the target range, so that |c| < 2^31 -----------------
// Every step is exact apart from the single-precision addition that kRoundNearestAway makes at
// scale 0 for the 8- and 16-bit targets, so the results do not depend on the processor's rounding
// mode. Comparisons become all-ones masks that are combined bit by bit, as the vector code does.

std::int32_t RoundTowardZero(float c)
{
    return static_cast<std::int32_t>(c);
}

/// +1 for a positive c, -1 for a negative one: the direction in which rounding away from the
/// truncation moves.
std::int32_t StepAwayFromZero(float c)
{
    return (std::bit_cast<std::int32_t>(c) >> 31) | 1;
}

/// The bits of the float after one half: no float lies between the two, so a distance above one
/// half is at least this one.
constexpr std::int32_t kAboveHalfBits = std::bit_cast<std::int32_t>(0.5f) + 1;

/// Ties to even on the exact value: the truncation and the fraction it leaves are exact. An odd
/// truncation moves from a distance of one half on, an even one only from the float after it, so
/// one comparison with a threshold picked by the low bit decides; a mask (all ones or zero)
/// rather than a flag keeps each step at one vector instruction.
std::int32_t RoundNearestEven(float c)
{
    const std::int32_t truncated = static_cast<std::int32_t>(c);
    const float distance = std::fabs(c - static_cast<float>(truncated));
    const float threshold = std::bit_cast<float>(kAboveHalfBits - (truncated & 1));
    const std::int32_t away = distance >= threshold ? -1 : 0;
    return truncated + (away & StepAwayFromZero(c));
}

/// Ties away from zero on the exact value, which is what adding the half in double precision and
/// truncating gives for every value here.
std::int32_t RoundNearestAwayExact(float c)
{
    const std::int32_t truncated = static_cast<std::int32_t>(c);
    const float distance = std::fabs(c - static_cast<float>(truncated));
    const std::int32_t atOrAboveHalf = distance >= 0.5f ? -1 : 0;
    return truncated + (atOrAboveHalf & StepAwayFromZero(c));
}

/// Adds the half in single precision and truncates: the sum itself may round up, so the largest
/// float below one half gives 1.
std::int32_t RoundNearestAwaySingle(float c)
{
    return static_cast<std::int32_t>(c < 0.0f ? c - 0.5f : c + 0.5f);
}

enum class Rounding { TowardZero, NearestEven, NearestAwayExact, NearestAwaySingle };

template <Rounding kRounding>
std::int32_t Round(float c)
{
    if constexpr (kRounding == Rounding::TowardZero)
        return RoundTowardZero(c);
    else if constexpr (kRounding == Rounding::NearestEven)
        return RoundNearestEven(c);
    else if constexpr (kRounding == Rounding::NearestAwayExact)
        return RoundNearestAwayExact(c);
    else
        return RoundNearestAwaySingle(c);
}

// ---- Target formats -------------------------------------------------------------------------------

/// kTop is the float from which on a value saturates to kMax; kHigh the largest float not above
/// kMax, to which values are clamped before rounding. They differ only where kMax is not a float.
struct UInt8Format {
    using Sample = std::uint8_t;
    static constexpr std::int32_t kMin = 0;
    static constexpr std::int32_t kMax = 255;
    static constexpr float kTop = static_cast<float>(kMax);
    static constexpr float kHigh = static_cast<float>(kMax);
    static constexpr std::int32_t kNaNNearestAway = 0;
};

struct Int16Format {
    using Sample = std::int16_t;
    static constexpr std::int32_t kMin = -32768;
    static constexpr std::int32_t kMax = 32767;
    static constexpr float kTop = static_cast<float>(kMax);
    static constexpr float kHigh = static_cast<float>(kMax);
    static constexpr std::int32_t kNaNNearestAway = 0;
};

struct Int24Format {
    static constexpr std::int32_t kMin = -8388608;
    static constexpr std::int32_t kMax = 8388607;
    static constexpr float kTop = static_cast<float>(kMax);
    static constexpr float kHigh = static_cast<float>(kMax);
    static constexpr std::int32_t kNaNNearestAway = 0;
};

struct Int32Format {
    using Sample = std::int32_t;
    static constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
    static constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
    static constexpr float kTop = 2147483648.0f;
    static constexpr float kHigh = 2147483520.0f;
    static constexpr std::int32_t kNaNNearestAway = kMin;
};

/// Where the float-to-integer loop puts its results before they are copied out. The loop writes
/// whole 32-bit values, so that it works on 32-bit lanes throughout (narrow lanes would make the
/// vector code shuffle every mask); Pack then narrows them to the format's own samples.
template <typename Format>
struct Piece {
    using Sample = typename Format::Sample;
    static constexpr std::size_t kBytesPerSample = sizeof(Sample);
    std::int32_t values[kPieceLength];
    Sample samples[kPieceLength];

    void Put(std::int32_t i, std::int32_t value) { values[i] = value; }
    const void* Pack(std::int32_t count)
    {
        if constexpr (sizeof(Sample) == sizeof(std::int32_t)) {
            return values;
        } else {
            for (std::int32_t i = 0; i < count; ++i)
                samples[i] = static_cast<Sample>(values[i]);
            return samples;
        }
    }
};

/// The 24-bit piece keeps whole values, so that the rounding loop stays a loop over 32-bit lanes,
/// and packs them into three bytes each, least significant first, afterwards.
template <>
struct Piece<Int24Format> {
    static constexpr std::size_t kBytesPerSample = kInt24Bytes;
    std::int32_t values[kPieceLength];
    unsigned char bytes[kPieceLength * kInt24Bytes];

    void Put(std::int32_t i, std::int32_t value) { values[i] = value; }
    const void* Pack(std::int32_t count)
    {
        for (std::int32_t i = 0; i < count; ++i) {
            const auto bits = static_cast<std::uint32_t>(values[i]);
            bytes[kInt24Bytes * i] = static_cast<unsigned char>(bits);
            bytes[kInt24Bytes * i + 1] = static_cast<unsigned char>(bits >> 8);
            bytes[kInt24Bytes * i + 2] = static_cast<unsigned char>(bits >> 16);
        }
        return bytes;
    }
};

// ---- Forming the scaled value ---------------------------------------------------------------------

/// v is the float itself: every target at scale 0.
struct PlainScaler {
    float operator()(float x) const { return x; }
};

/// v = x * factor in single precision: the 24-bit target's product at a non-zero scale.
struct SingleScaler {
    float factor;
    float operator()(float x) const { return x * factor; }
};

/// A format's bounds as floats: low is kMin, high the largest float not above kMax (to which
/// values are clamped before rounding), top the float from which on a value saturates to kMax.
struct Bounds {
    float low;
    float high;
    float top;
};

/// The bounds, read once per call through volatile storage. Bounds that the compiler knows get
/// folded into the rounding of the clamped value, which turns the clamp into three-way selects
/// that the vector code pays for several times over; as run-time values they stay one maximum and
/// one minimum instruction per vector.
template <typename Format>
Bounds RunTimeBounds()
{
    static const volatile float kStored[] = {static_cast<float>(Format::kMin), Format::kHigh, Format::kTop};
    return {kStored[0], kStored[1], kStored[2]};
}

/// v = x * factor in double precision, clamped in double to the saturation bounds and then
/// narrowed. The narrowing is exact for every clamped v that does not round to 0 anyway: such a v
/// is a float times a power of two, a bound, or below 2^-126 in magnitude. NaN stays NaN.
struct DoubleScaler {
    double factor;
    double low;
    double top;
    float operator()(float x) const
    {
        const double v = static_cast<double>(x) * factor;
        const double clamped = v < low ? low : v;
        return static_cast<float>(clamped > top ? top : clamped);
    }
};

/// Converts source[0 .. count) into the piece: NaN gives nanResult, anything else is clamped to
/// the range and rounded.
template <typename Format, Rounding kRounding, typename Scaler>
void ConvertPiece(const float* source, Piece<Format>& piece, std::int32_t count, Scaler scaled, Bounds bounds)
{
    static_assert(static_cast<std::int32_t>(static_cast<float>(Format::kMin)) == Format::kMin,
                  "the lower bound must be a float");
    const std::int32_t nanResult = kRounding == Rounding::NearestAwayExact || kRounding == Rounding::NearestAwaySingle
                                       ? Format::kNaNNearestAway
                                       : 0;
    for (std::int32_t i = 0; i < count; ++i) {
        const float v = scaled(source[i]);
        const bool isNaN = v != v;
        // A NaN fails the first comparison and takes the lower bound, then nanResult below.
        float c = v > bounds.low ? v : bounds.low;
        c = c < bounds.high ? c : bounds.high;
        std::int32_t rounded = Round<kRounding>(c);
        if constexpr (Format::kTop != Format::kHigh)
            rounded = v >= bounds.top ? Format::kMax : rounded;
        piece.Put(i, isNaN ? nanResult : rounded);
    }
}

template <typename Format, Rounding kRounding, typename Scaler>
void ConvertInPieces(const float* source, void* destination, std::int32_t length, Scaler scaled)
{
    const Bounds bounds = RunTimeBounds<Format>();
    auto* bytes = static_cast<unsigned char*>(destination);
    Piece<Format> piece;
    for (std::int32_t start = 0; start < length; start += kPieceLength) {
        const std::int32_t count = std::min(kPieceLength, length - start);
        ConvertPiece<Format, kRounding>(source + start, piece, count, scaled, bounds);
        std::memcpy(bytes + static_cast<std::size_t>(start) * piece.kBytesPerSample, piece.Pack(count),
                    static_cast<std::size_t>(count) * piece.kBytesPerSample);
    }
}

/// The mode's rounding; kRoundNearestAway adds its half in single precision where kSingleAway.
template <typename Format, bool kSingleAway, typename Scaler>
void ConvertWithMode(const float* source, void* destination, std::int32_t length, std::int32_t roundingMode,
                     Scaler scaled)
{
    constexpr Rounding kAway = kSingleAway ? Rounding::NearestAwaySingle : Rounding::NearestAwayExact;
    switch (roundingMode) {
    case kRoundTowardZero:
        ConvertInPieces<Format, Rounding::TowardZero>(source, destination, length, scaled);
        break;
    case kRoundNearestEven:
        ConvertInPieces<Format, Rounding::NearestEven>(source, destination, length, scaled);
        break;
    default:
        ConvertInPieces<Format, kAway>(source, destination, length, scaled);
        break;
    }
}

template <typename Format>
DoubleScaler ScalerFor(std::int32_t scale)
{
    const Bounds bounds = RunTimeBounds<Format>();
    return {DoubleFactor(scale), bounds.low, bounds.top};
}

/// The 8-, 16- and 32-bit targets. At scale 0 v is the float itself; the 8- and 16-bit targets
/// then add kRoundNearestAway's half in single precision. Any other scale forms v in double.
template <typename Format>
void ConvertFromFloat(const float* source, void* destination, std::int32_t length, std::int32_t roundingMode,
                      std::int32_t scale)
{
    constexpr bool kNarrow = Format::kMax < (1 << 16);
    if (scale == 0)
        ConvertWithMode<Format, kNarrow>(source, destination, length, roundingMode, PlainScaler{});
    else
        ConvertWithMode<Format, false>(source, destination, length, roundingMode, ScalerFor<Format>(scale));
}

bool AnyNull(const void* first, const void* second)
{
    return first == nullptr || second == nullptr;
}

}  // namespace

SampleOpStatus ConvertUInt8ToFloat32(const std::uint8_t* source, float* destination, std::int32_t length)
{
    if (AnyNull(source, destination))
        return kSampleOpNullPointer;
    if (length < 1)
        return kSampleOpBadLength;
    for (std::int32_t i = 0; i < length; ++i)
        destination[i] = kUInt8Values[source[i]];
    return kSampleOpNoError;
}

SampleOpStatus ConvertInt16ToFloat32Scaled(const std::int16_t* source, float* destination, std::int32_t length,
                                           std::int32_t scale)
{
    if (AnyNull(source, destination))
        return kSampleOpNullPointer;
    if (length < 1)
        return kSampleOpBadLength;
    // Clamped so that every product is exact and normal; a scale of 0 gives a factor of 1.
    const float factor = SingleFactor(std::clamp(scale, kInt16ToFloatMinScale, kIntToFloatMaxScale));
    for (std::int32_t i = 0; i < length; ++i)
        destination[i] = static_cast<float>(source[i]) * factor;
    return kSampleOpNoError;
}

SampleOpStatus ConvertInt24ToFloat32(const std::uint8_t* source, float* destination, std::int32_t length)
{
    if (AnyNull(source, destination))
        return kSampleOpNullPointer;
    if (length < 1)
        return kSampleOpBadLength;
    // Each piece's bytes are copied to a buffer with one spare byte, so that every sample can be
    // read as one 32-bit word whose top byte is the next sample's (or the spare), then shifted out.
    unsigned char bytes[kPieceLength * kInt24Bytes + 1] = {};
    for (std::int32_t start = 0; start < length; start += kPieceLength) {
        const std::int32_t count = std::min(kPieceLength, length - start);
        std::memcpy(bytes, source + static_cast<std::size_t>(start) * kInt24Bytes,
                    static_cast<std::size_t>(count) * kInt24Bytes);
        for (std::int32_t i = 0; i < count; ++i) {
            std::uint32_t word = 0;
            std::memcpy(&word, bytes + static_cast<std::size_t>(i) * kInt24Bytes, sizeof word);
            // Little-endian: bytes 0 .. 2 are bits 0 .. 23; the shifts sign-extend bit 23.
            destination[start + i] = static_cast<float>(static_cast<std::int32_t>(word << 8) >> 8);
        }
    }
    return kSampleOpNoError;
}

SampleOpStatus ConvertInt32ToFloat32Scaled(const std::int32_t* source, float* destination, std::int32_t length,
                                           std::int32_t scale)
{
    if (AnyNull(source, destination))
        return kSampleOpNullPointer;
    if (length < 1)
        return kSampleOpBadLength;
    // After the conversion to float every product with this factor is exact.
    const float factor = SingleFactor(std::clamp(scale, kInt32ToFloatMinScale, kIntToFloatMaxScale));
    auto* bytes = reinterpret_cast<unsigned char*>(destination);
    float piece[kPieceLength];
    for (std::int32_t start = 0; start < length; start += kPieceLength) {
        const std::int32_t count = std::min(kPieceLength, length - start);
        for (std::int32_t i = 0; i < count; ++i)
            piece[i] = static_cast<float>(source[start + i]) * factor;
        std::memcpy(bytes + static_cast<std::size_t>(start) * sizeof(float), piece,
                    static_cast<std::size_t>(count) * sizeof(float));
    }
    return kSampleOpNoError;
}

SampleOpStatus ConvertFloat32ToUInt8Sat(const float* source, std::uint8_t* destination, std::int32_t length,
                                        std::int32_t roundingMode, std::int32_t scale)
{
    if (AnyNull(source, destination))
        return kSampleOpNullPointer;
    if (length < 1)
        return kSampleOpBadLength;
    ConvertFromFloat<UInt8Format>(source, destination, length, roundingMode, scale);
    return kSampleOpNoError;
}

SampleOpStatus ConvertFloat32ToInt16Sat(const float* source, std::int16_t* destination, std::int32_t length,
                                        std::int32_t roundingMode, std::int32_t scale)
{
    if (AnyNull(source, destination))
        return kSampleOpNullPointer;
    if (length < 1)
        return kSampleOpBadLength;
    ConvertFromFloat<Int16Format>(source, destination, length, roundingMode, scale);
    return kSampleOpNoError;
}

SampleOpStatus ConvertFloat32ToInt24Sat(const float* source, std::uint8_t* destination, std::int32_t length,
                                        std::int32_t scale)
{
    if (AnyNull(source, destination))
        return kSampleOpNullPointer;
    if (length < 1)
        return kSampleOpBadLength;
    if (scale == 0) {
        ConvertInPieces<Int24Format, Rounding::NearestEven>(source, destination, length, PlainScaler{});
    } else {
        // The product is formed in single precision, with the scale clamped first.
        const float factor = SingleFactor(std::clamp(scale, -kInt24ScaleLimit, kInt24ScaleLimit));
        ConvertInPieces<Int24Format, Rounding::NearestEven>(source, destination, length, SingleScaler{factor});
    }
    return kSampleOpNoError;
}

SampleOpStatus ConvertFloat32ToInt32Sat(const float* source, std::int32_t* destination, std::int32_t length,
                                        std::int32_t roundingMode, std::int32_t scale)
{
    if (AnyNull(source, destination))
        return kSampleOpNullPointer;
    if (length < 1)
        return kSampleOpBadLength;
    ConvertFromFloat<Int32Format>(source, destination, length, roundingMode, scale);
    return kSampleOpNoError;
}

}  // namespace zelaudiodevice::kernels
