/*
 * Computes the expected result of each sample operation in plain scalar code. Most
 * float-to-integer conversions run through FloatToInteger, which scales in double, settles NaN and
 * passes the rest to RoundAndSaturate; the 24-bit one scales in single precision and joins at
 * RoundAndSaturate. Integer-to-float conversions limit the scale before they ask SingleFactor for
 * a multiplier. The precision of each step, the order of the tests and the order of additions are
 * part of the result, so rearranging them can change the last bit.
 */
#include "ReferenceSampleOps.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>

namespace zelaudiodevice::kernels::reference {

namespace {

// Held in 64 bits so that a rounded value can be compared with the 32-bit bounds without overflow.
struct IntegerRange {
    std::int64_t minimum;
    std::int64_t maximum;
};

constexpr IntegerRange kUInt8Range{0, 255};
constexpr IntegerRange kInt16Range{-32768, 32767};
constexpr IntegerRange kInt24Range{-8388608, 8388607};
constexpr IntegerRange kInt32Range{-2147483648LL, 2147483647LL};

/// 2^-scale in double: exact from -1023 to 1074, 0 above, +infinity below.
double DoubleFactor(std::int32_t scale)
{
    if (scale > 1074)
        return 0.0;
    if (scale < -1023)
        return std::numeric_limits<double>::infinity();
    return std::ldexp(1.0, -scale);
}

/// The float with biased exponent field 127 - scale and zero fraction, scale in -127 .. 127.
float SingleFactor(std::int32_t scale)
{
    // An exponent field of zero with a zero fraction is the number 0, whereas ldexp would return
    // the denormal 2^-127.
    if (scale == 127)
        return 0.0f;
    return std::ldexp(1.0f, -scale);
}

/// Round half to even as the definition states it: add (or subtract) one half, truncate, and
/// step back toward zero when the result is odd and the sum was exact.
std::int64_t RoundHalfEven(double v)
{
    // 2.5 gives the sum 3.0, odd and exact, so it steps back to 2. 3.5 gives 4.0 and stays 4. 2.7
    // gives 3.2, which truncates to an odd 3 but was not a tie, so 3 stands.
    const double sum = v < 0 ? v - 0.5 : v + 0.5;
    std::int64_t truncated = static_cast<std::int64_t>(std::trunc(sum));
    if (truncated % 2 != 0 && static_cast<double>(truncated) == sum)
        truncated += v < 0 ? 1 : -1;
    return truncated;
}

std::int64_t RoundHalfAwayDouble(double v)
{
    return static_cast<std::int64_t>(std::trunc(v < 0 ? v - 0.5 : v + 0.5));
}

std::int64_t RoundHalfAwaySingle(float v)
{
    // The sum is rounded to float before truncation: 0.49999997f + 0.5f becomes 1.0f and yields 1,
    // where the double version yields 0.
    const float sum = v < 0 ? v - 0.5f : v + 0.5f;
    return static_cast<std::int64_t>(std::trunc(sum));
}

/// Saturates, then rounds by the mode what lies inside the range.
std::int64_t RoundAndSaturate(double v, std::int32_t roundingMode, bool singleAway, IntegerRange range)
{
    // Saturating first keeps infinities and huge values away from the casts to int64, which are
    // undefined out of range. A NaN would pass both tests, so callers must remove it beforehand.
    if (v >= static_cast<double>(range.maximum))
        return range.maximum;
    if (v <= static_cast<double>(range.minimum))
        return range.minimum;
    std::int64_t rounded = 0;
    if (roundingMode == 0)
        rounded = static_cast<std::int64_t>(std::trunc(v));
    else if (roundingMode == 1)
        rounded = RoundHalfEven(v);
    else if (singleAway)
        rounded = RoundHalfAwaySingle(static_cast<float>(v));
    else
        rounded = RoundHalfAwayDouble(v);
    return std::clamp(rounded, range.minimum, range.maximum);
}

std::int32_t FloatToInteger(float sample, std::int32_t roundingMode, std::int32_t scale, IntegerRange range,
                            std::int64_t nanAway)
{
    // A scale below -1023 makes the factor infinite, so a zero sample becomes NaN here and takes
    // the branch below.
    const double v = scale == 0 ? static_cast<double>(sample) : static_cast<double>(sample) * DoubleFactor(scale);
    const bool away = roundingMode != 0 && roundingMode != 1;
    if (std::isnan(v))
        return static_cast<std::int32_t>(away ? nanAway : 0);
    // Only unscaled 8-bit and 16-bit targets add the half in single precision. The sample was
    // merely widened then, so converting it back to float loses nothing.
    const bool singleAway = scale == 0 && range.maximum <= kInt16Range.maximum;
    return static_cast<std::int32_t>(RoundAndSaturate(v, roundingMode, singleAway, range));
}

double ReadDouble(const double* elements, std::int32_t i)
{
    double value = 0.0;
    std::memcpy(&value, reinterpret_cast<const unsigned char*>(elements) + static_cast<std::size_t>(i) * 8, 8);
    return value;
}

double Product(const double* a, const double* b, std::int32_t i)
{
    return ReadDouble(a, i) * ReadDouble(b, i);
}

}  // namespace

float UInt8ToFloat(std::uint8_t sample)
{
    return static_cast<float>(sample);
}

float Int16ToFloat(std::int16_t sample, std::int32_t scale)
{
    if (scale == 0)
        return static_cast<float>(sample);
    // The lower limit keeps the largest magnitude finite: -32768 * 2^112 is -2^127. The upper
    // limit of 126 stays clear of the zero factor at 127.
    return static_cast<float>(sample) * SingleFactor(std::clamp(scale, -112, 126));
}

float Int24ToFloat(const std::uint8_t* sample)
{
    std::int32_t value = sample[0] | (sample[1] << 8) | (sample[2] << 16);
    // Bit 23 is the sign: FF FF FF reads as 0xFFFFFF, and subtracting 0x1000000 gives -1.
    if (value >= 0x800000)
        value -= 0x1000000;
    return static_cast<float>(value);
}

float Int32ToFloat(std::int32_t sample, std::int32_t scale)
{
    // 2^31 * 2^96 = 2^127 still fits a float, hence -96. Conversion to float rounds before
    // scaling, so 16777217 has already become 16777216.
    return static_cast<float>(sample) * SingleFactor(std::clamp(scale, -96, 126));
}

std::int32_t FloatToUInt8(float sample, std::int32_t roundingMode, std::int32_t scale)
{
    return FloatToInteger(sample, roundingMode, scale, kUInt8Range, 0);
}

std::int32_t FloatToInt16(float sample, std::int32_t roundingMode, std::int32_t scale)
{
    return FloatToInteger(sample, roundingMode, scale, kInt16Range, 0);
}

std::int32_t FloatToInt24(float sample, std::int32_t scale)
{
    const std::int32_t clamped = std::clamp(scale, -127, 127);
    // The product is rounded to float before widening, unlike in FloatToInteger. At scale 127 the
    // factor is 0, so finite samples give 0 and infinities give NaN.
    const double v = clamped == 0 ? static_cast<double>(sample) : static_cast<double>(sample * SingleFactor(clamped));
    if (std::isnan(v))
        return 0;
    return static_cast<std::int32_t>(RoundAndSaturate(v, 1, false, kInt24Range));
}

std::int32_t FloatToInt32(float sample, std::int32_t roundingMode, std::int32_t scale)
{
    return FloatToInteger(sample, roundingMode, scale, kInt32Range, kInt32Range.minimum);
}

void ConvertFloat32ToInt16Sat(const float* source, std::int16_t* destination, std::int32_t length,
                              std::int32_t roundingMode, std::int32_t scale)
{
    for (std::int32_t i = 0; i < length; ++i)
        destination[i] = static_cast<std::int16_t>(FloatToInt16(source[i], roundingMode, scale));
}

float MulConst(float value, float element)
{
    // A NaN constant equals neither 1 nor 0 and so reaches the multiplication. A zero constant of
    // either sign returns +0 even for a NaN or infinite element.
    if (value == 1.0f)
        return element;
    if (value == 0.0f)
        return 0.0f;
    return element * value;
}

float SubConst(float value, float element)
{
    // Returning the element keeps its bits; -0.0f - (-0.0f) would otherwise lose the sign.
    return value == 0.0f ? element : element - value;
}

float AddConst(float value, float element)
{
    return value == 0.0f ? element : element + value;
}

MinMax MinMaxIndex(const float* source, std::int32_t length)
{
    // Reads element 0 unconditionally, so length must be at least 1.
    MinMax result{source[0], 0, source[0], 0};
    for (std::int32_t i = 0; i < length; ++i) {
        if (source[i] < result.minimum) {
            result.minimum = source[i];
            result.minimumIndex = i;
        }
        if (source[i] > result.maximum) {
            result.maximum = source[i];
            result.maximumIndex = i;
        }
    }
    return result;
}

double DotProduct(const double* a, const double* b, std::int32_t length)
{
    const auto address = reinterpret_cast<std::uintptr_t>(b);
    // One leading element brings b to a 16-byte boundary when it is only 8-byte aligned. The
    // alignment of a plays no part.
    const std::int32_t h = address % 16 == 0 ? 0 : 1;
    if (address % 8 != 0 || length < h + 8) {
        double s = +0.0;
        for (std::int32_t i = 0; i < length; ++i)
            s = s + Product(a, b, i);
        return s;
    }
    // End of the last whole block of eight: for length 20 and h = 1, m is 20 - 19 % 8 = 17, which
    // leaves elements 17 to 19 for the tail.
    const std::int32_t m = length - (length - h) % 8;
    double a0 = +0.0;
    double a1 = +0.0;
    double b0 = +0.0;
    double b1 = +0.0;
    if (h == 1)
        a0 = a0 + Product(a, b, 0);
    for (std::int32_t j = h; j < m; j += 8) {
        a0 = a0 + Product(a, b, j);
        a1 = a1 + Product(a, b, j + 1);
        b0 = b0 + Product(a, b, j + 2);
        b1 = b1 + Product(a, b, j + 3);
        a0 = a0 + Product(a, b, j + 4);
        a1 = a1 + Product(a, b, j + 5);
        b0 = b0 + Product(a, b, j + 6);
        b1 = b1 + Product(a, b, j + 7);
    }
    // Floating-point addition is not associative, so this pairing, and adding the tail only
    // afterwards, fix the final bits.
    double s = (a0 + b0) + (a1 + b1);
    for (std::int32_t i = m; i < length; ++i)
        s = s + Product(a, b, i);
    return s;
}

}  // namespace zelaudiodevice::kernels::reference
