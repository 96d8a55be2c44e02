// What both MME devices share, on any machine: no wave device needs to exist here.

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "win/mme/MMEInputDevice.h"
#include "win/mme/MMEOutputDevice.h"

namespace zelaudiodevice {
namespace {

// A wave device number that no machine of the tests has.
constexpr std::uint32_t kMissingWaveDevice = 97;

MMEDeviceInfo Entry(long inputs, long outputs, std::vector<float> rates = {44100.0f, 48000.0f})
{
    FillMMEIOBlockSizes();
    MMEDeviceInfo entry;
    entry.mName = u"Test device";
    entry.mUID = u"0C6F5E8A-1B7D-4C2E-9F3A-6D5B4A392817";
    entry.mNumInputs = inputs;
    entry.mNumOutputs = outputs;
    entry.mWaveDeviceID = kMissingWaveDevice;
    entry.mSampleRates = std::move(rates);
    entry.mIOBlockSizes = kMMEIOBlockSizes;
    return entry;
}

boost::intrusive_ptr<MMEAudioDevice> MakeOutput(double latency, float rate, const MMEDeviceInfo& entry = Entry(0, 2))
{
    return boost::intrusive_ptr<MMEAudioDevice>(new MMEOutputDevice(entry, latency, 512, rate));
}

TEST(MMEDeviceFactoryTest, MakesADeviceOfTheEntrysDirectionAndNothingForAnEntryWithoutChannels)
{
    const AudioDevicePtr input = MMEDeviceFactory(Entry(2, 0), 200.0, 512, 48000.0f);
    const AudioDevicePtr output = MMEDeviceFactory(Entry(0, 2), 200.0, 512, 48000.0f);
    EXPECT_NE(dynamic_cast<MMEInputDevice*>(input.get()), nullptr);
    EXPECT_NE(dynamic_cast<MMEOutputDevice*>(output.get()), nullptr);
    EXPECT_FALSE(MMEDeviceFactory(Entry(0, 0), 200.0, 512, 48000.0f));
    EXPECT_EQ(input->GetClassID(), 0x6D6D6520u);
    EXPECT_EQ(output->GetClassID(), 0x6D6D6520u);
    EXPECT_EQ(input->GetDeviceName(true), u"Test device");
    EXPECT_EQ(output->GetDeviceUID(false), u"0C6F5E8A-1B7D-4C2E-9F3A-6D5B4A392817");
}

TEST(MMEDeviceFactoryTest, BlockSizesAreTheFiveMMESizesHoweverOftenFilled)
{
    FillMMEIOBlockSizes();
    FillMMEIOBlockSizes();
    EXPECT_EQ(kMMEIOBlockSizes, (std::vector<long>{128, 256, 512, 1024, 2048}));
    const AudioDevicePtr device = MMEDeviceFactory(Entry(0, 2), 200.0, 512, 48000.0f);
    long smallest = 0;
    long largest = 0;
    device->GetIOBlockSizeRange(smallest, largest);
    EXPECT_EQ(smallest, 128);
    EXPECT_EQ(largest, 2048);
}

struct DefaultBlockCase {
    float rate;
    double latency;
    long block;
};

class MMEDefaultBlockTest : public testing::TestWithParam<DefaultBlockCase> {};

TEST_P(MMEDefaultBlockTest, IsTheFirstDoublingLongerThan20MsAQuarterOfItAtLowLatency)
{
    const DefaultBlockCase& c = GetParam();
    const auto device = MakeOutput(c.latency, c.rate);
    EXPECT_EQ(device->GetDefaultIOBlockSize(c.rate), c.block);
    // Every device starts with its default block, whatever block it was made with.
    EXPECT_EQ(device->GetIOBlockSize(), c.block);
}

INSTANTIATE_TEST_SUITE_P(Table, MMEDefaultBlockTest,
                         testing::Values(DefaultBlockCase{44100.0f, 200.0, 1024},
                                         DefaultBlockCase{44100.0f, 100.0, 256},
                                         DefaultBlockCase{176400.0f, 200.0, 2048}, DefaultBlockCase{8000.0f, 50.0, 128},
                                         DefaultBlockCase{8000.0f, 200.0, 256}, DefaultBlockCase{22050.0f, 400.0, 512},
                                         DefaultBlockCase{32000.0f, 100.0, 256},
                                         DefaultBlockCase{96000.0f, 200.0, 2048},
                                         DefaultBlockCase{192000.0f, 50.0, 512}));

TEST(MMEAudioDeviceTest, DefaultBlockStaysInRangeForRatesThatAreNoRates)
{
    const auto device = MakeOutput(200.0, 48000.0f);
    EXPECT_EQ(device->GetDefaultIOBlockSize(std::numeric_limits<float>::quiet_NaN()), 128);
    EXPECT_EQ(device->GetDefaultIOBlockSize(std::numeric_limits<float>::infinity()), 2048);
    EXPECT_EQ(device->GetDefaultIOBlockSize(-48000.0f), 128);
}

TEST(MMEAudioDeviceTest, RateZeroPicks44100OrElseTheLastListedRate)
{
    EXPECT_EQ(MakeOutput(200.0, 0.0f, Entry(0, 2, {22050.0f, 44100.0f, 48000.0f}))->GetSampleRate(), 44100.0f);
    EXPECT_EQ(MakeOutput(200.0, 0.0f, Entry(0, 2, {48000.0f, 96000.0f}))->GetSampleRate(), 96000.0f);
    const boost::intrusive_ptr<MMEInputDevice> input(
        new MMEInputDevice(Entry(2, 0, {48000.0f, 96000.0f}), 200.0, 0, 0.0f));
    EXPECT_EQ(input->GetSampleRate(), 96000.0f);
    EXPECT_EQ(input->GetIOBlockSize(), 2048);
}

TEST(MMEAudioDeviceTest, SetSampleRateRefusesRatesOutsideTheRangeAndNaN)
{
    const auto device = MakeOutput(200.0, 48000.0f);
    EXPECT_EQ(device->SetSampleRate(100000.0f), kDeviceSampleRateNotSupported);
    EXPECT_EQ(device->SetSampleRate(std::numeric_limits<float>::quiet_NaN()), kDeviceSampleRateNotSupported);
    EXPECT_EQ(device->SetSampleRate(-std::numeric_limits<float>::infinity()), kDeviceSampleRateNotSupported);
    EXPECT_EQ(device->GetSampleRate(), 48000.0f);
    EXPECT_EQ(device->SetSampleRate(44100.0f), kNoError);
    EXPECT_EQ(device->GetSampleRate(), 44100.0f);
}

TEST(MMEAudioDeviceTest, SetIOBlockSizeAcceptsOnlyTheMMERange)
{
    const auto device = MakeOutput(200.0, 44100.0f);
    EXPECT_EQ(device->SetIOBlockSize(4096), kParameterOutOfRange);
    EXPECT_EQ(device->SetIOBlockSize(64), kParameterOutOfRange);
    EXPECT_EQ(device->GetIOBlockSize(), 1024);
    EXPECT_EQ(device->SetIOBlockSize(1024), kNoError);
    EXPECT_EQ(device->SetIOBlockSize(512), kNoError);
    EXPECT_EQ(device->GetIOBlockSize(), 512);
}

TEST(MMEAudioDeviceTest, InputCountsAsRunningFromConstructionOn)
{
    const AudioDevicePtr input = MMEDeviceFactory(Entry(4, 0), 200.0, 512, 48000.0f);
    EXPECT_TRUE(input->IsRunning());
    EXPECT_FALSE(input->AudioDevice::IsRunning());
}

TEST(MMEAudioDeviceTest, OpeningAWaveDeviceThatDoesNotExistFails)
{
    for (const MMEDeviceInfo& entry : {Entry(2, 0), Entry(0, 2)}) {
        const AudioDevicePtr device = MMEDeviceFactory(entry, 200.0, 512, 48000.0f);
        EXPECT_EQ(device->Open(), kMMEDeviceGenericError);
        EXPECT_EQ(device->Close(), kNoError);
    }
}

}  // namespace
}  // namespace zelaudiodevice
