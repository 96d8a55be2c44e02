// The sample-type table of the ASIO device: what each driver type becomes on the way in and out,
// at the edges of its range, and which types are only named.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "win/asio/AsioSampleTypes.h"

namespace zelaudiodevice::test {
namespace {

std::vector<std::uint8_t> LittleEndian(std::int64_t value, std::size_t bytes)
{
    std::vector<std::uint8_t> out(bytes);
    for (std::size_t i = 0; i < bytes; ++i)
        out[i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) >> (8 * i));
    return out;
}

template <class T>
std::vector<std::uint8_t> BytesOf(T value)
{
    std::vector<std::uint8_t> out(sizeof(T));
    std::memcpy(out.data(), &value, sizeof(T));
    return out;
}

struct InputCase {
    ASIOSampleType type;
    std::vector<std::uint8_t> sample;
    float expected;
};

TEST(AsioSampleTypes, InputSamplesBecomeFloatsWithinRange)
{
    const InputCase cases[] = {
        {ASIOSTInt16LSB, LittleEndian(-32768, 2), -1.0f},
        {ASIOSTInt16LSB, LittleEndian(32767, 2), 1.0f},
        {ASIOSTInt16LSB, LittleEndian(16384, 2), 16384.0f * (1.0f / 32767.0f)},
        {ASIOSTInt16LSB, LittleEndian(0, 2), 0.0f},
        {ASIOSTInt24LSB, LittleEndian(0x800000, 3), -1.0f},
        {ASIOSTInt24LSB, LittleEndian(0x7FFFFF, 3), 8388607.0f / 8388608.0f},
        {ASIOSTInt24LSB, LittleEndian(0xFFFFFF, 3), -1.0f / 8388608.0f},
        {ASIOSTInt32LSB, LittleEndian(std::numeric_limits<std::int32_t>::min(), 4), -1.0f},
        {ASIOSTInt32LSB, LittleEndian(0x40000000, 4), 0.5f},
        {ASIOSTFloat32LSB, BytesOf(1.5f), 1.5f},  // floats are taken as they are
        {ASIOSTFloat64LSB, BytesOf(-2.25), -2.25f},
        {ASIOSTFloat64LSB, BytesOf(0.1), static_cast<float>(0.1)},
    };
    for (const InputCase& c : cases) {
        const AsioSampleFormat* format = FindAsioSampleFormat(c.type);
        ASSERT_NE(format, nullptr) << c.type;
        ASSERT_NE(format->toFloat, nullptr) << c.type;
        ASSERT_EQ(format->bytesPerSample, c.sample.size()) << c.type;
        // Two samples, the second at an odd address, so that no alignment is assumed.
        std::vector<std::uint8_t> half(1 + 2 * c.sample.size());
        std::memcpy(half.data() + 1, c.sample.data(), c.sample.size());
        std::memcpy(half.data() + 1 + c.sample.size(), c.sample.data(), c.sample.size());
        float out[2] = {99.0f, 99.0f};
        format->toFloat(half.data() + 1, out, 2);
        EXPECT_EQ(out[0], c.expected) << "type " << c.type;
        EXPECT_EQ(out[1], c.expected) << "type " << c.type;
    }
}

struct OutputCase {
    ASIOSampleType type;
    float sample;
    std::vector<std::uint8_t> expected;
};

TEST(AsioSampleTypes, OutputFloatsBecomeDriverSamplesTruncatedAndLimited)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const OutputCase cases[] = {
        {ASIOSTInt16LSB, 0.5f, LittleEndian(16383, 2)},
        {ASIOSTInt16LSB, -0.5f, LittleEndian(-16383, 2)},
        {ASIOSTInt16LSB, 1.0f, LittleEndian(32767, 2)},
        {ASIOSTInt16LSB, -3.0f, LittleEndian(-32767, 2)},
        {ASIOSTInt16LSB, nan, LittleEndian(0, 2)},
        {ASIOSTInt24LSB, 0.5f, LittleEndian(4194303, 3)},
        {ASIOSTInt24LSB, -1.0f, LittleEndian(-8388607, 3)},
        {ASIOSTInt24LSB, nan, LittleEndian(0, 3)},
        {ASIOSTInt32LSB, 0.5f, LittleEndian(1073741824, 4)},
        {ASIOSTInt32LSB, 1.0f, LittleEndian(std::numeric_limits<std::int32_t>::max(), 4)},
        {ASIOSTInt32LSB, -1.0f, LittleEndian(std::numeric_limits<std::int32_t>::min(), 4)},
        {ASIOSTInt32LSB, 1.0f - 1.0f / 8388608.0f, LittleEndian(2147483392, 4)},
        {ASIOSTInt32LSB, nan, LittleEndian(0, 4)},
        {ASIOSTFloat32LSB, -0.75f, BytesOf(-0.75f)},
        {ASIOSTFloat64LSB, 0.1f, BytesOf(static_cast<double>(0.1f))},
    };
    for (const OutputCase& c : cases) {
        const AsioSampleFormat* format = FindAsioSampleFormat(c.type);
        ASSERT_NE(format, nullptr) << c.type;
        ASSERT_NE(format->fromFloat, nullptr) << c.type;
        // The sample lands at an odd address, and the byte after it stays untouched.
        std::vector<std::uint8_t> half(2 + c.expected.size(), 0xAB);
        format->fromFloat(&c.sample, half.data() + 1, 1);
        EXPECT_EQ(std::vector<std::uint8_t>(half.begin() + 1, half.end() - 1), c.expected)
            << "type " << c.type << " sample " << c.sample;
        EXPECT_EQ(half.front(), 0xAB);
        EXPECT_EQ(half.back(), 0xAB);
    }
}

struct NamedType {
    ASIOSampleType type;
    const char* text;
    std::size_t bytes;
    bool converted;
};

TEST(AsioSampleTypes, EveryTypeHasItsNameAndWidthAndOnlyLittleEndianPlainTypesConvert)
{
    const NamedType types[] = {
        {ASIOSTInt16MSB, "16 bit int big endian", 2, false},
        {ASIOSTInt24MSB, "24 bit int big endian", 3, false},
        {ASIOSTInt32MSB, "32 bit int big endian", 4, false},
        {ASIOSTFloat32MSB, "32 bit float big endian", 4, false},
        {ASIOSTFloat64MSB, "64 bit float big endian", 8, false},
        {ASIOSTInt32MSB16, "32 bit int big endian with 16 bit alignment", 4, false},
        {ASIOSTInt32MSB18, "32 bit int big endian with 18 bit alignment", 4, false},
        {ASIOSTInt32MSB20, "32 bit int big endian with 20 bit alignment", 4, false},
        {ASIOSTInt32MSB24, "32 bit int big endian with 24 bit alignment", 4, false},
        {ASIOSTInt16LSB, "16 bit int little endian", 2, true},
        {ASIOSTInt24LSB, "24 bit int little endian", 3, true},
        {ASIOSTInt32LSB, "32 bit int little endian", 4, true},
        {ASIOSTFloat32LSB, "32 bit float little endian", 4, true},
        {ASIOSTFloat64LSB, "64 bit float little endian", 8, true},
        {ASIOSTInt32LSB16, "32 bit int little endian with 16 bit alignment", 4, false},
        {ASIOSTInt32LSB18, "32 bit int little endian with 18 bit alignment", 4, false},
        {ASIOSTInt32LSB20, "32 bit int little endian with 20 bit alignment", 4, false},
        {ASIOSTInt32LSB24, "32 bit int little endian with 24 bit alignment", 4, false},
    };
    for (const NamedType& t : types) {
        const AsioSampleFormat* format = FindAsioSampleFormat(t.type);
        ASSERT_NE(format, nullptr) << t.type;
        EXPECT_EQ(std::string(AsioSampleTypeText(t.type)), t.text);
        EXPECT_EQ(format->bytesPerSample, t.bytes) << t.type;
        EXPECT_EQ(format->toFloat != nullptr, t.converted) << t.type;
        EXPECT_EQ(format->fromFloat != nullptr, t.converted) << t.type;
    }
    for (const ASIOSampleType unknown : {5, 7, 12, 15, 21, 23, 28, -1}) {
        EXPECT_EQ(FindAsioSampleFormat(unknown), nullptr) << unknown;
        EXPECT_EQ(std::string(AsioSampleTypeText(unknown)), "") << unknown;
    }
}

}  // namespace
}  // namespace zelaudiodevice::test
