// The ASIO device on the loopback driver: what a host plays comes back through the driver in every
// converted sample type; the other types give silence; dropouts, suspension, the driver's
// messages, and a driver that misbehaves.

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include "AsioDeviceTestSupport.h"
#include "win/asio/AsioSampleTypes.h"

namespace zelaudiodevice::test {
namespace {

// Nonzero multiples of 1/256 within [-0.5, 0.5], different on every channel: each integer type
// brings them back within one of its steps.
float KnownSignal(long channel, long frame)
{
    // 37 and 11 are odd, so k runs through all of 1 to 128 before repeating along the frames, and
    // 32 channels get 32 different values at any one frame. Channel 1, frame 3: (111 + 11) % 128 =
    // 122, so k = 123 and, the frame being odd, the sample is -123/256.
    const long k = 1 + (frame * 37 + channel * 11) % 128;
    return static_cast<float>((frame % 2 == 0) ? k : -k) / 256.0f;
}

double StepOf(ASIOSampleType type)
{
    // The largest error allowed per sample. At 32767 steps to the unit, 1/256 falls at about
    // 127.996 and cannot be exact; at 8388608 it is exactly 32768.
    switch (type) {
    case ASIOSTInt16LSB:
        return 1.0 / 32767.0;
    case ASIOSTInt24LSB:
        return 1.0 / 8388608.0;
    case ASIOSTInt32LSB:
        return 1.0 / 2147483648.0;
    default:
        return 0.0;  // the float types carry these values exactly
    }
}

using RoundTrip = std::tuple<ASIOSampleType, std::int32_t /*channels*/, std::int32_t /*block*/>;

class AsioDeviceRoundTripTest : public AsioDeviceTest, public ::testing::WithParamInterface<RoundTrip> {};

TEST_P(AsioDeviceRoundTripTest, KnownSignalComesBackWithinOneStepOfTheFormat)
{
    const auto [type, channels, block] = GetParam();
    // Must come before the device is made, because MakeDevice() probes the driver and takes its
    // channels and preferred block size from there.
    Reconfigure([&](loopback::Config& config) {
        config.sampleType = type;
        config.inputs = channels;
        config.outputs = channels;
        config.preferredBlockSize = block;
    });
    mDevice = MakeRunningDevice();
    ASSERT_TRUE(mDevice);
    ASSERT_EQ(mDevice->GetIOBlockSize(), block);
    StreamHost host(*mDevice, channels);
    ASSERT_TRUE(host.Ready());

    // Records three blocks beyond the signal to leave room for the delay through the driver: for
    // 32 frames, 128 are played and 224 awaited. The guard ends the loop if audio stops coming
    // back.
    const long length = 4L * block;
    long played = 0;
    for (int guard = 0; guard < 64 && host.Recorded(0).size() < static_cast<std::size_t>(length + 3L * block);
         ++guard) {
        // Writes no more than the ring accepts or the signal still has, so the signal goes in
        // without gaps or overrun.
        const long frames = std::min(host.Writable(), length - played);
        if (frames > 0) {
            host.Play(KnownSignal, played, frames);
            played += frames;
        }
        ASSERT_TRUE(Step());
        host.Record();
    }
    ASSERT_EQ(played, length);

    const std::vector<float>& first = host.Recorded(0);
    // The delay is not known beforehand. The signal is never zero, not even at frame 0, so the
    // first nonzero sample marks its start after the leading silence.
    const auto begin = std::find_if(first.begin(), first.end(), [](float x) { return x != 0.0f; });
    ASSERT_NE(begin, first.end()) << "nothing came back";
    const auto offset = static_cast<std::size_t>(begin - first.begin());
    ASSERT_GE(first.size(), offset + static_cast<std::size_t>(length));
    const double step = StepOf(type);
    for (long c = 0; c < channels; ++c) {
        // Every channel is read at the offset found on channel 0, so a channel that came back
        // earlier or later than the others would fail.
        const std::vector<float>& lane = host.Recorded(c);
        long wrong = 0;
        for (long i = 0; i < length; ++i) {
            const double error = std::abs(static_cast<double>(lane[offset + static_cast<std::size_t>(i)]) -
                                          static_cast<double>(KnownSignal(c, i)));
            // Written as a negation so that a NaN counts as wrong; error > step would let it
            // through. For the float types the step is 0 and the match must be exact.
            if (!(error <= step))
                ++wrong;
        }
        EXPECT_EQ(wrong, 0) << "channel " << c;
    }
}

// Five types, two channel counts and two block sizes make 20 runs.
INSTANTIATE_TEST_SUITE_P(TypesChannelsBlocks, AsioDeviceRoundTripTest,
                         ::testing::Combine(::testing::Values(ASIOSTInt16LSB, ASIOSTInt24LSB, ASIOSTInt32LSB,
                                                              ASIOSTFloat32LSB, ASIOSTFloat64LSB),
                                            ::testing::Values(2, 32), ::testing::Values(32, 1024)));

class AsioDeviceSilentTypeTest : public AsioDeviceTest, public ::testing::WithParamInterface<ASIOSampleType> {};

TEST_P(AsioDeviceSilentTypeTest, UnconvertedTypeGivesSilenceBothWaysAndIsNamed)
{
    const ASIOSampleType type = GetParam();
    Reconfigure([&](loopback::Config& config) { config.sampleType = type; });
    // Capture has to begin before the device is opened, since Open() is what traces the sample
    // type.
    TraceCapture trace(kDeviceTrace);
    mDevice = MakeRunningDevice();
    ASSERT_TRUE(mDevice);
    const std::string text = trace.Stop();
    EXPECT_NE(text.find(std::string("ASIO device sample type is ") + AsioSampleTypeText(type)), std::string::npos)
        << text;

    const long block = mDevice->GetIOBlockSize();
    // Feeds nonzero bytes, one sample wide for the type, so that silence on the input side comes
    // from the device and not from a silent driver.
    for (std::int32_t c = 0; c < 2; ++c)
        loopback::SupplyInput(kDriver, c, std::vector<std::uint8_t>(FindAsioSampleFormat(type)->bytesPerSample, 0x5A));
    StreamHost host(*mDevice, 2);
    ASSERT_TRUE(host.Ready());
    for (int i = 0; i < 4; ++i) {
        host.Play([](long, long) { return 0.25f; }, 0, std::min(host.Writable(), block));
        ASSERT_TRUE(Step());
        host.Record();
    }
    for (long c = 0; c < 2; ++c) {
        const std::vector<std::uint8_t> half = Played(c);
        // Checks raw bytes, as all-zero bytes are silence in each of these integer and float
        // layouts, whatever their byte order.
        EXPECT_TRUE(std::all_of(half.begin(), half.end(), [](std::uint8_t b) { return b == 0; })) << "output " << c;
        const std::vector<float>& in = host.Recorded(c);
        // Silence must actually be delivered: the check below would also hold for an empty
        // recording.
        EXPECT_FALSE(in.empty());
        EXPECT_TRUE(std::all_of(in.begin(), in.end(), [](float x) { return x == 0.0f; })) << "input " << c;
    }
}

INSTANTIATE_TEST_SUITE_P(BigEndianAndAligned, AsioDeviceSilentTypeTest,
                         ::testing::Values(ASIOSTInt16MSB, ASIOSTInt24MSB, ASIOSTInt32MSB, ASIOSTFloat32MSB,
                                           ASIOSTFloat64MSB, ASIOSTInt32MSB16, ASIOSTInt32MSB24, ASIOSTInt32LSB16,
                                           ASIOSTInt32LSB18, ASIOSTInt32LSB20, ASIOSTInt32LSB24));

}  // namespace
}  // namespace zelaudiodevice::test
