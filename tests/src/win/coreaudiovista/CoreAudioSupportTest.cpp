#include "zelaudiodevice/CoreAudioSupport.h"

#include <map>

#include <gtest/gtest.h>

#include "CoreAudioTestSupport.h"
#include "win/coreaudiovista/CoreAudioInternal.h"

namespace zelaudiodevice::test {
namespace {

using zelcore::utility::String;

TEST_F(AudioMachineTest, EndpointsAreFoundByTheirGuidTextInEitherCaseButNotWithBraces)
{
    struct Case {
        const char* what;
        String guid;
        bool found;
    };
    const Case cases[] = {
        {"upper case", Bare(kHeadphonesGuid), true},
        {"lower case", LowerCase(Bare(kHeadphonesGuid)), true},
        {"with its braces", String(kHeadphonesGuid), false},
        {"unknown", u"12345678-1234-1234-1234-123456789ABC", false},
        {"empty", String(), false},
    };
    for (const Case& c : cases) {
        unsigned long rate = 7;
        String name = u"untouched";
        EXPECT_EQ(support::GetAudioEndpointSampleRate(c.guid, rate), c.found) << c.what;
        EXPECT_EQ(support::GetAudioEndpointDeviceName(c.guid, name), c.found) << c.what;
        EXPECT_EQ(rate, c.found ? 44100u : 7u) << c.what;
        EXPECT_EQ(name, c.found ? String(u"Headphones") : String(u"untouched")) << c.what;
    }
    // The input's endpoint is found too: both data flows are searched.
    String name;
    EXPECT_TRUE(support::GetAudioEndpointDeviceName(Bare(kMicrophoneGuid), name));
    EXPECT_EQ(name, u"Microphone");
}

TEST_F(AudioMachineTest, TheFormatEchoesTheGuidTextAsGivenAndWidensTheChannelCount)
{
    const String asked = LowerCase(Bare(kHeadphonesGuid));
    support::DeviceFormatProperty format;
    ASSERT_TRUE(support::GetAudioEndpointFormat(asked, format));
    EXPECT_EQ(format.mDeviceID, asked);
    EXPECT_EQ(format.mSampleRate, 44100u);
    EXPECT_EQ(format.mNumChannels, 6u);

    ASSERT_TRUE(sim::SetSoundEngineFormat(mSpeakers, 96000, 2));
    ASSERT_TRUE(support::GetAudioEndpointFormat(Bare(kSpeakersGuid), format));
    EXPECT_EQ(format.mDeviceID, Bare(kSpeakersGuid));
    EXPECT_EQ(format.mSampleRate, 96000u);
    EXPECT_EQ(format.mNumChannels, 2u);
}

TEST_F(AudioMachineTest, AnEndpointThatIsNotActiveIsNeverFound)
{
    auto absent = Device(sim::SoundDirection::Output, u"No endpoint", u"{11111111-2222-3333-4444-555555555555}");
    absent.hasEndpoint = false;
    sim::AddSoundDevice(absent);
    ASSERT_TRUE(sim::UnplugSoundDevice(mHeadphones));

    support::DeviceFormatProperty format;
    format.mSampleRate = 1;
    unsigned long rate = 1;
    String name = u"untouched";
    EXPECT_FALSE(support::GetAudioEndpointFormat(Bare(kHeadphonesGuid), format)) << "unplugged";
    EXPECT_FALSE(support::GetAudioEndpointSampleRate(Bare(kHeadphonesGuid), rate)) << "unplugged";
    EXPECT_FALSE(support::GetAudioEndpointDeviceName(u"11111111-2222-3333-4444-555555555555", name)) << "no endpoint";
    EXPECT_EQ(format.mSampleRate, 1u);
    EXPECT_EQ(rate, 1u);
    EXPECT_EQ(name, u"untouched");

    ASSERT_TRUE(sim::PlugSoundDevice(mHeadphones));
    EXPECT_TRUE(support::GetAudioEndpointSampleRate(Bare(kHeadphonesGuid), rate)) << "plugged back";
}

TEST_F(AudioMachineTest, AFailingCallEndsTheSearchWithTheOutputsUntouched)
{
    for (const char* call :
         {"CoCreateInstance", "IMMDeviceEnumerator::EnumAudioEndpoints", "IMMDeviceCollection::GetCount",
          "IMMDeviceCollection::Item", "IMMDevice::OpenPropertyStore", "IPropertyStore::GetValue"}) {
        sim::FailCall(call);
        unsigned long rate = 3;
        EXPECT_FALSE(support::GetAudioEndpointSampleRate(Bare(kSpeakersGuid), rate)) << call;
        EXPECT_EQ(rate, 3u) << call;
        sim::ClearFaults();
    }
    // The friendly name is read after the endpoint was found.
    sim::FailCall("IPropertyStore::GetValue", 2);
    String name = u"untouched";
    EXPECT_FALSE(support::GetAudioEndpointDeviceName(Bare(kSpeakersGuid), name));
    EXPECT_EQ(name, u"untouched");
}

TEST_F(AudioMachineTest, PropertiesOfAnotherTypeOrTooShortAreNotFound)
{
    // A format blob that ends inside the sample rate, and one that holds exactly the fields read.
    BYTE format[8] = {1, 0, 3, 0, 0x22, 0x56, 0, 0};  // PCM, 3 channels, 22050 Hz
    const struct {
        const char* what;
        PROPERTYKEY key;
        PROPVARIANT value;
        bool nameFound;
        bool formatFound;
    } cases[] = {
        {"name as a number", ids::PKEY_Device_FriendlyName, NumberValue(7), false, true},
        {"name as a null text", ids::PKEY_Device_FriendlyName, TextValue(nullptr), false, true},
        {"format as a number", ids::PKEY_AudioEngine_DeviceFormat, NumberValue(48000), true, false},
        {"format blob too short", ids::PKEY_AudioEngine_DeviceFormat, BlobValue(format, 7), true, false},
        {"format blob just long enough", ids::PKEY_AudioEngine_DeviceFormat, BlobValue(format, 8), true, true},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(sim::SetEndpointProperty(mSpeakers, c.key, c.value)) << c.what;
        String name = u"untouched";
        support::DeviceFormatProperty read;
        EXPECT_EQ(support::GetAudioEndpointDeviceName(Bare(kSpeakersGuid), name), c.nameFound) << c.what;
        EXPECT_EQ(support::GetAudioEndpointFormat(Bare(kSpeakersGuid), read), c.formatFound) << c.what;
        if (!c.nameFound) {
            EXPECT_EQ(name, u"untouched") << c.what;
        }
        if (!c.formatFound) {
            EXPECT_TRUE(read.mDeviceID.empty()) << c.what;
        }
        sim::ClearEndpointProperties();
    }
    support::DeviceFormatProperty read;
    ASSERT_TRUE(sim::SetEndpointProperty(mSpeakers, ids::PKEY_AudioEngine_DeviceFormat, BlobValue(format, 8)));
    ASSERT_TRUE(support::GetAudioEndpointFormat(Bare(kSpeakersGuid), read));
    EXPECT_EQ(read.mNumChannels, 3u);
    EXPECT_EQ(read.mSampleRate, 22050u);
}

TEST_F(AudioMachineTest, AnEndpointGuidThatIsNoTextMatchesNothingAndTheSearchGoesOn)
{
    for (const PROPVARIANT& odd : {NumberValue(1), TextValue(nullptr)}) {
        ASSERT_TRUE(sim::SetEndpointProperty(mSpeakers, ids::PKEY_AudioEndpoint_GUID, odd));
        String name;
        EXPECT_FALSE(support::GetAudioEndpointDeviceName(Bare(kSpeakersGuid), name));
        EXPECT_TRUE(support::GetAudioEndpointDeviceName(Bare(kHeadphonesGuid), name)) << "found after the odd one";
        EXPECT_EQ(name, u"Headphones");
        sim::ClearEndpointProperties();
    }
}

TEST_F(AudioMachineTest, WaveDevicesMapToTheirEndpointGuidText)
{
    String guid = u"untouched";
    ASSERT_TRUE(support::GetAudioEndpointDeviceGUID(1, false, guid));
    EXPECT_EQ(guid, Bare(kHeadphonesGuid));
    ASSERT_TRUE(support::GetAudioEndpointDeviceGUID(0, true, guid));
    EXPECT_EQ(guid, Bare(kMicrophoneGuid));

    guid = u"untouched";
    EXPECT_FALSE(support::GetAudioEndpointDeviceGUID(1, true, guid)) << "one input only";
    EXPECT_EQ(guid, u"untouched");

    // A device whose instance ID cannot be read is left out.
    sim::FailCall("waveOutMessage");
    std::map<unsigned long, String> endpoints;
    endpoints[9] = u"replaced";
    support::MapWaveDevicesToEndpointIds(false, endpoints);
    EXPECT_EQ(endpoints, (std::map<unsigned long, String>{{1, Bare(kHeadphonesGuid)}}));
}

TEST(EndpointGuidText, IsCutFromTheLastOpeningBraceToTheNextClosingOneAndUpperCased)
{
    const struct {
        String id;
        String text;
    } cases[] = {
        {u"{0.0.0.00000000}.{8e1d3c6a-1b2c-4d5e-9f00-112233445566}", u"8E1D3C6A-1B2C-4D5E-9F00-112233445566"},
        {u"SWD\\MMDEVAPI\\{0.0.1.00000000}.{abc}#tail}", u"ABC"},
        {u"no braces at all", u"NO BRACES AT ALL"},
        {u"{open but never closed", u"OPEN BUT NEVER CLOSED"},
        {u"closed} but not opened", u"CLOSED} BUT NOT OPENED"},
        {u"{}", u""},
        {u"", u""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(support::GetEndpointGUIDText(c.id), c.text) << zelcore::utility::UTF16to8(c.id);
}

TEST_F(AudioMachineTest, BeforeVistaNothingIsFoundAndNotificationsAreNotInstalled)
{
    sim::SetCoreAudioPresent(false);
    EXPECT_FALSE(support::IsCoreAudioVistaAvailable());
    unsigned long rate = 5;
    EXPECT_FALSE(support::GetAudioEndpointSampleRate(Bare(kSpeakersGuid), rate));
    EXPECT_EQ(rate, 5u);

    bool called = false;
    EXPECT_FALSE(
        imm::SetNotificationCallback([&called](imm::ChangedWhat, std::uint64_t, std::int64_t) { called = true; }));
    EXPECT_EQ(sim::CountOpen().notifications, mOpenAtStart.notifications);
    // Removing there trips no contract, though nothing was installed.
    EXPECT_NO_THROW(EXPECT_FALSE(imm::SetNotificationCallback({})));
    EXPECT_FALSE(called);
}

TEST_F(AudioMachineTest, VistaAndLaterHaveCoreAudio)
{
    EXPECT_TRUE(support::IsCoreAudioVistaAvailable());
    sim::FailCall("GetVersionExW");
    EXPECT_FALSE(support::IsCoreAudioVistaAvailable()) << "a version that cannot be read is not Vista";
}

}  // namespace
}  // namespace zelaudiodevice::test
