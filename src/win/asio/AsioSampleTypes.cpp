/*
 * Converts runs of samples between the driver's sample types and the 32-bit floats used inside the
 * device. A constant table ties each ASIO type to its name, its size and, for the plain
 * little-endian types, a pair of converters; the device looks a type up there and calls through
 * the entry. Integer samples are scaled to the range -1 to 1 and clamped on the way in and out,
 * while float types pass through unclamped. The functions keep no state, and the caller provides
 * buffers large enough for the frame count.
 */
#include "win/asio/AsioSampleTypes.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>

namespace zelaudiodevice {

namespace {

// Scaling by 32767 makes the largest sample exactly full scale. The lowest, -32768, comes out just
// below -1, which is why the reader clamps.
constexpr float kInt16Scale = 1.0f / 32767.0f;
constexpr float kInt16Full = 32767.0f;
constexpr double kInt24Full = 8388607.0;
constexpr float kInt32Scale = 1.0f / 2147483648.0f;
constexpr double kInt32Full = 2147483648.0;

// Driver halves are byte buffers of the driver's; samples are copied in and out so that no
// alignment is assumed.
template <class T>
T LoadSample(const void* source, long index)
{
    T value;
    std::memcpy(&value, static_cast<const unsigned char*>(source) + static_cast<std::size_t>(index) * sizeof(T),
                sizeof(T));
    return value;
}

// The width written follows from the type of the value passed, so callers cast to the exact sample
// type first; an uncast 32-bit integer would overwrite the neighbouring 16-bit sample.
template <class T>
void StoreSample(void* target, long index, T value)
{
    std::memcpy(static_cast<unsigned char*>(target) + static_cast<std::size_t>(index) * sizeof(T), &value, sizeof(T));
}

float ClampUnit(float x)
{
    return std::clamp(x, -1.0f, 1.0f);
}

// The integer that a float sample scales to, truncated toward zero and kept within [low, high].
std::int32_t ScaleToInteger(float x, double full, double low, double high)
{
    // NaN passes through a clamp unchanged, and converting it to an integer is undefined, so it
    // becomes silence.
    if (std::isnan(x))
        return 0;
    // Worked in double because a float cannot hold every 32-bit integer. With a full scale of
    // 32767, 0.5 gives 16383.5 and so 16383, and -0.5 gives -16383.
    const double scaled = std::trunc(static_cast<double>(ClampUnit(x)) * full);
    // The upper bound matters for 32 bits: 1.0 scales to 2147483648, one more than the type holds,
    // and is cut to 2147483647.
    return static_cast<std::int32_t>(std::clamp(scaled, low, high));
}

void Int16ToFloat(const void* source, float* target, long frames)
{
    for (long i = 0; i < frames; ++i)
        target[i] = ClampUnit(static_cast<float>(LoadSample<std::int16_t>(source, i)) * kInt16Scale);
}

void FloatToInt16(const float* source, void* target, long frames)
{
    for (long i = 0; i < frames; ++i)
        StoreSample(target, i, static_cast<std::int16_t>(ScaleToInteger(source[i], kInt16Full, -32768.0, 32767.0)));
}

void Int24ToFloat(const void* source, float* target, long frames)
{
    const auto* bytes = static_cast<const unsigned char*>(source);
    for (long i = 0; i < frames; ++i) {
        // Samples are packed with no padding byte, so sample i starts at byte 3 * i.
        const unsigned char* sample = bytes + 3 * static_cast<std::size_t>(i);
        // The three bytes go into the top of the word, which puts the sign bit in place and lets
        // the 32-bit scale serve here too. Bytes 00 00 40 make 0x40000000 and give 0.5; bytes 00
        // 00 80 give -1.
        const std::uint32_t upper =
            (std::uint32_t{sample[0]} << 8) | (std::uint32_t{sample[1]} << 16) | (std::uint32_t{sample[2]} << 24);
        target[i] = ClampUnit(static_cast<float>(static_cast<std::int32_t>(upper)) * kInt32Scale);
    }
}

void FloatToInt24(const float* source, void* target, long frames)
{
    auto* bytes = static_cast<unsigned char*>(target);
    for (long i = 0; i < frames; ++i) {
        // Held as unsigned so that the shifts below simply pick out bytes. An input of -1.0 gives
        // -8388607, or 0xFF800001, stored low byte first as 01 00 80.
        const auto value = static_cast<std::uint32_t>(ScaleToInteger(source[i], kInt24Full, -8388608.0, 8388607.0));
        unsigned char* sample = bytes + 3 * static_cast<std::size_t>(i);
        sample[0] = static_cast<unsigned char>(value);
        sample[1] = static_cast<unsigned char>(value >> 8);
        sample[2] = static_cast<unsigned char>(value >> 16);
    }
}

void Int32ToFloat(const void* source, float* target, long frames)
{
    // Large values round when they become floats: 2147483647 turns into 2147483648 and therefore
    // reads as exactly 1.0.
    for (long i = 0; i < frames; ++i)
        target[i] = ClampUnit(static_cast<float>(LoadSample<std::int32_t>(source, i)) * kInt32Scale);
}

void FloatToInt32(const float* source, void* target, long frames)
{
    for (long i = 0; i < frames; ++i)
        StoreSample(target, i, ScaleToInteger(source[i], kInt32Full, -2147483648.0, 2147483647.0));
}

// No clamp is applied, so samples beyond -1 to 1 and NaN reach the ring as the driver gave them.
void Float32ToFloat(const void* source, float* target, long frames)
{
    for (long i = 0; i < frames; ++i)
        target[i] = LoadSample<float>(source, i);
}

void FloatToFloat32(const float* source, void* target, long frames)
{
    for (long i = 0; i < frames; ++i)
        StoreSample(target, i, source[i]);
}

// Narrowing to float rounds away the extra precision; as with 32-bit floats, values beyond full
// scale are kept.
void Float64ToFloat(const void* source, float* target, long frames)
{
    for (long i = 0; i < frames; ++i)
        target[i] = static_cast<float>(LoadSample<double>(source, i));
}

void FloatToFloat64(const float* source, void* target, long frames)
{
    for (long i = 0; i < frames; ++i)
        StoreSample(target, i, static_cast<double>(source[i]));
}

// The big-endian and aligned-integer types are named and sized but not converted.
constexpr AsioSampleFormat kSampleFormats[] = {
    {ASIOSTInt16MSB, "16 bit int big endian", 2, nullptr, nullptr, false},
    {ASIOSTInt24MSB, "24 bit int big endian", 3, nullptr, nullptr, false},
    {ASIOSTInt32MSB, "32 bit int big endian", 4, nullptr, nullptr, false},
    {ASIOSTFloat32MSB, "32 bit float big endian", 4, nullptr, nullptr, false},
    {ASIOSTFloat64MSB, "64 bit float big endian", 8, nullptr, nullptr, false},
    {ASIOSTInt32MSB16, "32 bit int big endian with 16 bit alignment", 4, nullptr, nullptr, false},
    {ASIOSTInt32MSB18, "32 bit int big endian with 18 bit alignment", 4, nullptr, nullptr, false},
    {ASIOSTInt32MSB20, "32 bit int big endian with 20 bit alignment", 4, nullptr, nullptr, false},
    {ASIOSTInt32MSB24, "32 bit int big endian with 24 bit alignment", 4, nullptr, nullptr, false},
    {ASIOSTInt16LSB, "16 bit int little endian", 2, Int16ToFloat, FloatToInt16, false},
    {ASIOSTInt24LSB, "24 bit int little endian", 3, Int24ToFloat, FloatToInt24, false},
    {ASIOSTInt32LSB, "32 bit int little endian", 4, Int32ToFloat, FloatToInt32, false},
    {ASIOSTFloat32LSB, "32 bit float little endian", 4, Float32ToFloat, FloatToFloat32, true},
    {ASIOSTFloat64LSB, "64 bit float little endian", 8, Float64ToFloat, FloatToFloat64, false},
    {ASIOSTInt32LSB16, "32 bit int little endian with 16 bit alignment", 4, nullptr, nullptr, false},
    {ASIOSTInt32LSB18, "32 bit int little endian with 18 bit alignment", 4, nullptr, nullptr, false},
    {ASIOSTInt32LSB20, "32 bit int little endian with 20 bit alignment", 4, nullptr, nullptr, false},
    {ASIOSTInt32LSB24, "32 bit int little endian with 24 bit alignment", 4, nullptr, nullptr, false},
};

}  // namespace

// Gives null for a type outside the table, which callers must check. An entry that is found may
// still have null converters, as the big-endian ones do. The pointer refers to the constant table,
// so it stays valid and is not to be freed.
const AsioSampleFormat* FindAsioSampleFormat(ASIOSampleType type)
{
    const auto found = std::find_if(std::begin(kSampleFormats), std::end(kSampleFormats),
                                    [type](const AsioSampleFormat& format) { return format.type == type; });
    return found == std::end(kSampleFormats) ? nullptr : found;
}

// An unknown type gives an empty text, not null, so the result can go straight into a trace
// message.
const char* AsioSampleTypeText(ASIOSampleType type)
{
    const AsioSampleFormat* const format = FindAsioSampleFormat(type);
    return format != nullptr ? format->traceText : "";
}

}  // namespace zelaudiodevice
