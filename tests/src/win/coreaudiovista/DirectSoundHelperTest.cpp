#include "win/mme/DirectSoundHelper.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CoreAudioTestSupport.h"

namespace zelaudiodevice::test {
namespace {

using zelcore::utility::String;

/// A system directory path of `length` characters.
std::string LongDirectory(std::size_t length)
{
    const std::string drive = "C:\\";
    return drive + std::string(length - drive.size(), 'd');
}

/// Each test gets a helper of its own, made on the machine that the test describes.
class DirectSoundTest : public AudioMachineTest {
protected:
    void SetUp() override
    {
        DirectSoundHelper::DeleteInstance();
        AudioMachineTest::SetUp();
    }
    void TearDown() override
    {
        DirectSoundHelper::DeleteInstance();
        AudioMachineTest::TearDown();
    }
    static DirectSoundHelper& Helper() { return *DirectSoundHelper::Instance(); }
};

TEST_F(DirectSoundTest, ListsTheDevicesOfOneDirectionWithoutThePrimaryEntry)
{
    std::vector<DirectSoundDeviceRecord> outputs;
    ASSERT_EQ(Helper().GetDeviceList(false, outputs), 2);
    EXPECT_EQ(outputs[0].mGUIDText, Bare(kSpeakersGuid));
    EXPECT_EQ(outputs[0].mDescription, u"Speakers");
    EXPECT_EQ(outputs[0].mInterfaceName, String(sim::GetSoundDevice(mSpeakers)->interfacePath));
    EXPECT_EQ(outputs[0].mWaveDeviceID, 0u);
    EXPECT_EQ(outputs[1].mGUIDText, Bare(kHeadphonesGuid));
    EXPECT_EQ(outputs[1].mWaveDeviceID, 1u);

    std::vector<DirectSoundDeviceRecord> inputs;
    ASSERT_EQ(Helper().GetDeviceList(true, inputs), 1);
    EXPECT_EQ(inputs[0].mGUIDText, Bare(kMicrophoneGuid));
    EXPECT_EQ(inputs[0].mDescription, u"Microphone");
    EXPECT_EQ(inputs[0].mWaveDeviceID, 0u);
}

TEST_F(DirectSoundTest, ListsAreSnapshotsAndDevicesOutsideDirectSoundAreLeftOut)
{
    auto hidden = Device(sim::SoundDirection::Output, u"Hidden", u"{22222222-2222-2222-2222-222222222222}");
    hidden.inDirectSound = false;
    sim::AddSoundDevice(hidden);
    std::vector<DirectSoundDeviceRecord> outputs(5);
    EXPECT_EQ(Helper().GetDeviceList(false, outputs), 2) << "the former contents are replaced";
    ASSERT_TRUE(sim::UnplugSoundDevice(mSpeakers));
    ASSERT_EQ(Helper().GetDeviceList(false, outputs), 1);
    EXPECT_EQ(outputs[0].mGUIDText, Bare(kHeadphonesGuid));
    EXPECT_EQ(outputs[0].mWaveDeviceID, 0u) << "the numbers after an unplugged device move down";
}

TEST_F(DirectSoundTest, LooksDevicesUpByWaveNumberAndByGuidInOneDirection)
{
    String guid = u"untouched";
    ASSERT_TRUE(Helper().GetDeviceGUID(1, false, guid));
    EXPECT_EQ(guid, Bare(kHeadphonesGuid));
    ASSERT_TRUE(Helper().GetDeviceGUID(0, true, guid));
    EXPECT_EQ(guid, Bare(kMicrophoneGuid));
    guid = u"untouched";
    EXPECT_FALSE(Helper().GetDeviceGUID(2, false, guid));
    EXPECT_EQ(guid, u"untouched");

    String description = u"untouched";
    ASSERT_TRUE(Helper().GetDeviceDescription(LowerCase(Bare(kHeadphonesGuid)), false, description));
    EXPECT_EQ(description, u"Headphones");
    description = u"untouched";
    EXPECT_FALSE(Helper().GetDeviceDescription(Bare(kMicrophoneGuid), false, description))
        << "a capture device is not among the render devices";
    EXPECT_EQ(description, u"untouched");
    ASSERT_TRUE(Helper().GetDeviceDescription(Bare(kMicrophoneGuid), true, description));
    EXPECT_EQ(description, u"Microphone");
    EXPECT_FALSE(Helper().GetDeviceDescription(u"not a guid", false, description));
}

TEST_F(DirectSoundTest, TheRateRangeComesOnlyFromARenderDeviceWithContinuousRates)
{
    auto continuous = Device(sim::SoundDirection::Output, u"Continuous", u"{33333333-3333-3333-3333-333333333333}");
    continuous.directSoundContinuousRate = true;
    continuous.directSoundMinRate = 4000;
    continuous.directSoundMaxRate = 96000;
    sim::AddSoundDevice(continuous);

    unsigned long minRate = 1;
    unsigned long maxRate = 2;
    ASSERT_TRUE(Helper().GetSampleRateRange(2, false, minRate, maxRate));
    EXPECT_EQ(minRate, 4000u);
    EXPECT_EQ(maxRate, 96000u);

    const struct {
        const char* what;
        unsigned long waveNumber;
        bool isCapture;
    } refused[] = {{"rates not continuous", 0, false}, {"capture device", 0, true}, {"no such device", 7, false}};
    for (const auto& c : refused) {
        minRate = 1;
        maxRate = 2;
        EXPECT_FALSE(Helper().GetSampleRateRange(c.waveNumber, c.isCapture, minRate, maxRate)) << c.what;
        EXPECT_EQ(minRate, 1u) << c.what;
        EXPECT_EQ(maxRate, 2u) << c.what;
    }
    for (const char* call : {"DirectSoundCreate", "IDirectSound::GetCaps"}) {
        sim::FailCall(call);
        EXPECT_FALSE(Helper().GetSampleRateRange(2, false, minRate, maxRate)) << call;
        sim::ClearFaults();
    }
}

TEST_F(DirectSoundTest, APropertyThatCannotBeReadSkipsOneDeviceAndAMissingFactoryEndsTheList)
{
    std::vector<DirectSoundDeviceRecord> outputs;
    sim::FailCall("IKsPropertySet::Get");
    ASSERT_EQ(Helper().GetDeviceList(false, outputs), 1);
    EXPECT_EQ(outputs[0].mGUIDText, Bare(kHeadphonesGuid));

    for (const char* call : {"DllGetClassObject", "IClassFactory::CreateInstance"}) {
        sim::FailCall(call);
        EXPECT_EQ(Helper().GetDeviceList(false, outputs), 0) << call;
        sim::ClearFaults();
    }
    sim::FailCall("DllGetClassObject", 2);
    ASSERT_EQ(Helper().GetDeviceList(false, outputs), 1) << "the devices after the failure are not seen";
    EXPECT_EQ(outputs[0].mGUIDText, Bare(kSpeakersGuid));
}

TEST_F(DirectSoundTest, WithoutTheLibraryNothingIsListedOrFound)
{
    const struct {
        const char* what;
        void (*plant)();
    } cases[] = {
        {"no dsound.dll", [] { sim::SetDirectSoundInstalled(false); }},
        {"no system directory", [] { sim::FailCall("GetSystemDirectoryA"); }},
        {"not loadable", [] { sim::FailCall("LoadLibraryA"); }},
        // MAX_PATH units and more do not fit the buffer of 260, terminator included.
        {"a system directory too long", [] { sim::SetSystemDirectory(LongDirectory(MAX_PATH)); }},
    };
    for (const auto& c : cases) {
        DirectSoundHelper::DeleteInstance();
        c.plant();
        std::vector<DirectSoundDeviceRecord> outputs(1);
        EXPECT_EQ(Helper().GetDeviceList(false, outputs), 0) << c.what;
        EXPECT_TRUE(outputs.empty()) << c.what;
        String text = u"untouched";
        EXPECT_FALSE(Helper().GetDeviceGUID(0, false, text)) << c.what;
        EXPECT_FALSE(Helper().GetDeviceDescription(Bare(kSpeakersGuid), false, text)) << c.what;
        EXPECT_EQ(text, u"untouched") << c.what;
        unsigned long minRate = 0;
        unsigned long maxRate = 0;
        EXPECT_FALSE(Helper().GetSampleRateRange(0, false, minRate, maxRate)) << c.what;
        sim::ClearFaults();
        sim::SetDirectSoundInstalled(true);
        sim::SetSystemDirectory("");
    }
}

TEST_F(DirectSoundTest, ASystemDirectoryThatJustFitsItsBufferIsUsed)
{
    sim::SetSystemDirectory(LongDirectory(MAX_PATH - 1));
    std::vector<DirectSoundDeviceRecord> outputs;
    EXPECT_EQ(Helper().GetDeviceList(false, outputs), 2);
    DirectSoundHelper::DeleteInstance();
    sim::SetSystemDirectory("");
}

TEST_F(DirectSoundTest, TheLibraryStaysLoadedUntilTheHelperGoes)
{
    Helper();
    EXPECT_EQ(sim::CountOpen().modules, mOpenAtStart.modules + 1);
    DirectSoundHelper::DeleteInstance();
    EXPECT_EQ(sim::CountOpen().modules, mOpenAtStart.modules);
}

}  // namespace
}  // namespace zelaudiodevice::test
