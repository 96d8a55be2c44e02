// The MME class's device list, device information and settings, on the simulated machine.

#include <cmath>
#include <limits>

#include "MMEAudioDeviceClassTestSupport.h"
#include "Settings.h"

namespace zelaudiodevice::test {
namespace {

using sim::SoundDirection;

const std::u16string kOut0 = u"10000000-0000-0000-0000-000000000000";
const std::u16string kOut1 = u"10000000-0000-0000-0000-000000000001";
const std::u16string kOut2 = u"10000000-0000-0000-0000-000000000002";
const std::u16string kIn0 = u"20000000-0000-0000-0000-000000000000";
const std::u16string kIn1 = u"20000000-0000-0000-0000-000000000001";

String S(const std::u16string& text)
{
    return String(text.begin(), text.end());
}

using MMEDeviceListTest = MMEClassTest;

TEST_F(MMEDeviceListTest, KeysPutOutputsFirstAndSkipADroppedDevice)
{
    sim::AddSoundDevice(Device(SoundDirection::Output, u"Out A", kOut0));
    auto inactive = Device(SoundDirection::Output, u"Out B", kOut1);
    inactive.hasEndpoint = false;  // no engine format: dropped where Core Audio exists
    sim::AddSoundDevice(inactive);
    sim::AddSoundDevice(Device(SoundDirection::Output, u"Out C", kOut2));
    sim::AddSoundDevice(Device(SoundDirection::Input, u"In A", kIn0));
    sim::AddSoundDevice(Device(SoundDirection::Input, u"In B", kIn1));
    Start();

    const DeviceInfoMap devices = Devices();
    EXPECT_EQ(devices.size(), 4u);
    EXPECT_EQ(devices.count(S(kOut1)), 0u) << "an inactive endpoint is not listed";

    const auto map = mClass->GetDeviceMapCopy();
    std::vector<std::uint32_t> keys;
    for (const auto& [key, entry] : map)
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::uint32_t>{0, 2, 3, 4}));
    EXPECT_EQ(map.at(0).mUID, S(kOut0));
    EXPECT_EQ(map.at(2).mUID, S(kOut2));
    EXPECT_EQ(map.at(2).mWaveDeviceID, 2u);
    EXPECT_EQ(map.at(3).mUID, S(kIn0));
    EXPECT_EQ(map.at(4).mWaveDeviceID, 1u);
    EXPECT_EQ(map.at(3).mNumInputs, 2);
    EXPECT_EQ(map.at(3).mNumOutputs, 0);
    EXPECT_EQ(map.at(0).mName, u"Out A");
    EXPECT_EQ(map.at(0).mNominalSampleRate, 48000.0f);
    EXPECT_EQ(map.at(0).mIOBlockSizes, (std::vector<long>{128, 256, 512, 1024, 2048}));
    EXPECT_FALSE(map.at(0).mInterfaceName.empty());
    EXPECT_FALSE(mClass->IsDeviceListDirty());
}

TEST_F(MMEDeviceListTest, ListsUnknownChannelCountsAsStereo)
{
    auto device = Device(SoundDirection::Output, u"Odd", kOut0);
    device.capsChannels = 0xFFFF;
    sim::AddSoundDevice(device);
    Start();
    DeviceInfo info;
    ASSERT_TRUE(mClass->GetDeviceInfo(S(kOut0), info));
    EXPECT_EQ(info.mNumOutputs, 2);
}

TEST_F(MMEDeviceListTest, ADeviceWithoutDirectSoundTakesItsCapsNameAsUID)
{
    auto device = Device(SoundDirection::Output, u"Line Out", kOut0);
    device.inDirectSound = false;
    sim::AddSoundDevice(device);
    Start();

    DeviceInfo info;
    ASSERT_TRUE(mClass->GetDeviceInfo(u"line out-out", info));
    EXPECT_EQ(info.mUID, u"LINE OUT-OUT");
    EXPECT_EQ(info.mName, u"Line Out");
    const auto map = mClass->GetDeviceMapCopy();
    ASSERT_EQ(map.size(), 1u);
    EXPECT_TRUE(map.begin()->second.mNotInDirectSound);
    EXPECT_TRUE(map.begin()->second.mInterfaceName.empty());

    // Other lookups compare the text unchanged; the endpoint rate is unknown, so the listed 0 stands.
    float rate = -1.0f;
    EXPECT_EQ(mClass->GetDeviceSampleRate(u"line out-out", rate), kUnknown);
    EXPECT_EQ(rate, -1.0f);
    EXPECT_EQ(mClass->GetDeviceSampleRate(u"LINE OUT-OUT", rate), kNoError);
    EXPECT_EQ(rate, 0.0f);
    EXPECT_FALSE(mClass->FindDeviceByUID(u"line out-out"));
}

TEST_F(MMEDeviceListTest, ARecordWithAWrongWaveNumberIsFoundByItsEndpointGUID)
{
    sim::AddSoundDevice(Device(SoundDirection::Output, u"Speakers", kOut0));
    sim::AddSoundDevice(Device(SoundDirection::Output, u"Headset", kOut1));
    Start();
    std::vector<DirectSoundDeviceRecord> records;
    ASSERT_EQ(DirectSoundHelper::Instance()->GetDeviceList(false, records), 2);
    // As a DirectSound that numbers its devices wrongly answers: wave device 0 for every device.
    for (DirectSoundDeviceRecord& record : records)
        record.mWaveDeviceID = 0;

    EXPECT_EQ(FindDirectSoundRecord(records, 0, false), &records[0]) << "the wave number is asked first";
    const DirectSoundDeviceRecord* headset = FindDirectSoundRecord(records, 1, false);
    ASSERT_NE(headset, nullptr);
    EXPECT_EQ(zelcore::utility::UpperCase(headset->mGUIDText), S(kOut1));
    EXPECT_EQ(FindDirectSoundRecord(records, 1, true), nullptr) << "no input 1, so no endpoint to ask";
    records.pop_back();
    EXPECT_EQ(FindDirectSoundRecord(records, 1, false), nullptr) << "neither rule finds the headset";
}

TEST_F(MMEDeviceListTest, ADeviceThatFailsItsTestOpenIsDroppedWhereTheTestIsRequired)
{
    auto held = Device(SoundDirection::Output, u"Held", kOut0);
    held.inDirectSound = false;
    held.heldExclusively = true;
    sim::AddSoundDevice(held);
    sim::AddSoundDevice(Device(SoundDirection::Output, u"Free", kOut1));
    Start();
    const DeviceInfoMap devices = Devices();
    EXPECT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices.count(S(kOut1)), 1u);
}

TEST_F(MMEDeviceListTest, WithoutCoreAudioACutCapsNameIsReplacedByTheDirectSoundDescription)
{
    sim::SetCoreAudioPresent(false);
    auto cut = Device(SoundDirection::Output, u"Speakers (High Definition Audio Device)", kOut0);
    cut.capsName = u"Speakers (High Definition Audio";  // 31 units: may have been cut
    sim::AddSoundDevice(cut);
    auto whole = Device(SoundDirection::Output, u"Headphones (High Definition Au.)", kOut1);
    whole.capsName = u"Headphones (High Definition Au";  // 30 units: whole
    sim::AddSoundDevice(whole);
    Start();

    ASSERT_EQ(std::u16string(u"Speakers (High Definition Audio").size(), 31u);
    const DeviceInfoMap devices = Devices();
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices.at(S(kOut0)).mName, u"Speakers (High Definition Audio Device)");
    EXPECT_EQ(devices.at(S(kOut1)).mName, u"Headphones (High Definition Au");
}

TEST_F(MMEDeviceListTest, WithoutDirectSoundEveryDeviceTakesItsCapsNameAndMustOpen)
{
    sim::SetDirectSoundInstalled(false);
    sim::AddSoundDevice(Device(SoundDirection::Output, u"Speakers", kOut0));
    auto held = Device(SoundDirection::Input, u"Mic", kIn0);
    held.heldExclusively = true;
    sim::AddSoundDevice(held);
    Start();
    const DeviceInfoMap devices = Devices();
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices.begin()->first, u"SPEAKERS-OUT");
}

TEST_F(MMEDeviceListTest, FiltersByChannelCounts)
{
    sim::AddSoundDevice(Device(SoundDirection::Output, u"Out", kOut0));
    sim::AddSoundDevice(Device(SoundDirection::Input, u"In", kIn0));
    Start();
    const struct {
        InputOutputType filter;
        std::vector<String> uids;
    } kCases[] = {
        {kAnyInputOutput, {S(kOut0), S(kIn0)}},
        {kInputOnly, {S(kIn0)}},
        {kHasInput, {S(kIn0)}},
        {kOutputOnly, {S(kOut0)}},
        {kHasOutput, {S(kOut0)}},
        {static_cast<InputOutputType>(9), {}},
    };
    for (const auto& test : kCases) {
        std::vector<String> uids;
        for (const auto& [uid, info] : Devices(test.filter))
            uids.push_back(uid);
        std::sort(uids.begin(), uids.end());
        std::vector<String> expected = test.uids;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(uids, expected) << "filter " << test.filter;
    }
}

TEST_F(MMEDeviceListTest, GetDeviceInfoMapKeepsWhatTheCallersMapHolds)
{
    sim::AddSoundDevice(Device(SoundDirection::Output, u"Out", kOut0));
    Start();
    DeviceInfoMap devices;
    devices[S(kOut0)].mName = u"kept";
    mClass->GetDeviceInfoMap(devices, kAnyInputOutput);
    mClass->GetDeviceInfoMap(devices, kAnyInputOutput);
    EXPECT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices.at(S(kOut0)).mName, u"kept");
}

TEST_F(MMEDeviceListTest, NoDevicesLeaveTheListEmptyAndDirty)
{
    Start();
    EXPECT_TRUE(Devices().empty());
    EXPECT_TRUE(mClass->IsDeviceListDirty());
    DeviceInfo info;
    EXPECT_FALSE(mClass->GetDeviceInfo(u"ANY", info));
    EXPECT_FALSE(mClass->CreateDeviceInstance(AudioDeviceClass::CreateDeviceData(u"ANY", 512, 48000.0f, false)));
    EXPECT_EQ(LoadDefaultDevice(), kNoDeviceAvailable);
    // The next reader tries again and finds a device that came since.
    sim::AddSoundDevice(Device(SoundDirection::Output, u"Late", kOut0));
    EXPECT_EQ(Devices().size(), 1u);
}

TEST_F(MMEDeviceListTest, AnswersTheEndpointRateAndTheRemoteSessionRates)
{
    auto device = Device(SoundDirection::Output, u"Out", kOut0);
    device.engineRate = 44100;
    const sim::SoundDeviceId id = sim::AddSoundDevice(device);
    Start();
    Devices();
    sim::SetSoundEngineFormat(id, 96000, 2);
    float rate = 0.0f;
    EXPECT_EQ(mClass->GetDeviceSampleRate(S(kOut0), rate), kNoError);
    EXPECT_EQ(rate, 96000.0f);

    EXPECT_EQ(mClass->GetSupportedSampleRates(S(kOut0)).size(), 16u);
    sim::EnterRemoteSession();
    EXPECT_EQ(mClass->GetSupportedSampleRates(u"anything"), (std::vector<float>{22050.0f}));
    sim::LeaveRemoteSession();
}

TEST_F(MMEDeviceListTest, DefaultDevicesAreTheWindowsPreferredOnes)
{
    sim::AddSoundDevice(Device(SoundDirection::Output, u"Speakers", kOut0));
    const sim::SoundDeviceId second = sim::AddSoundDevice(Device(SoundDirection::Output, u"Headset", kOut1));
    sim::AddSoundDevice(Device(SoundDirection::Input, u"Microphone", kIn0));
    sim::SetPreferredSoundDevice(second);
    Start();
    EXPECT_EQ(mClass->GetDefaultDeviceUID(false), S(kOut1));
    EXPECT_EQ(mClass->GetDefaultDeviceName(false), u"Headset");
    EXPECT_EQ(mClass->GetDefaultDeviceUID(true), S(kIn0));
    EXPECT_EQ(mClass->GetDefaultDeviceName(true), u"Microphone");
    EXPECT_EQ(mClass->GetPreferredDeviceUID(false), S(kOut1));
    EXPECT_EQ(mClass->GetClassID(), 0x6D6D6520u);
    EXPECT_TRUE(mClass->IsDefaultClass());
}

// ---- Settings ------------------------------------------------------------------------------------

using MMESettingsTest = MMEClassTest;

String MMEPart(const String& inUID, const String& inName, const String& outUID, const String& outName,
               const char* master, const char* rate, const char* latency)
{
    const String sep = GetSettingsSeparator();
    return kMMEInputDeviceUIDKey + sep + inUID + sep + kMMEInputDeviceNameKey + sep + inName + sep +
           kMMEOutputDeviceUIDKey + sep + outUID + sep + kMMEOutputDeviceNameKey + sep + outName + sep +
           kMMEMasterDeviceKey + sep + zelcore::utility::AsciiToUTF16(master) + sep + kMMESampleRateKey + sep +
           zelcore::utility::AsciiToUTF16(rate) + sep + kMMELatencyKey + sep + zelcore::utility::AsciiToUTF16(latency) +
           sep;
}

TEST_F(MMESettingsTest, WithTheNullDeviceCurrentTheSettingsNameThePreferredDevices)
{
    sim::AddSoundDevice(Device(SoundDirection::Output, u"Speakers", kOut0));
    sim::AddSoundDevice(Device(SoundDirection::Input, u"Microphone", kIn0));
    Start();
    EXPECT_EQ(mClass->GetIOSettings(), MMEPart(S(kIn0), u"Microphone", S(kOut0), u"Speakers", "0", "44100", "200"));
    long latency = 0;
    EXPECT_EQ(mClass->GetLatency(latency), kNoError);
    EXPECT_EQ(latency, 200);
}

TEST_F(MMESettingsTest, ReadsWhatItWritesWithEscapedTextsAndTruncatedNumbers)
{
    Start();
    EXPECT_EQ(
        mClass->SetIOSettings(u"asio;x;" + MMEPart(u"IN#@#1", u"Mic#@#A", u"OUT", u"Spk", "1", "48000.9", "150.7")),
        kNoError);
    const MMEAudioDeviceClassPrefs& prefs = mClass->GetPrefs();
    EXPECT_EQ(prefs.GetInputDeviceUID(), u"IN;1");
    EXPECT_EQ(prefs.GetInputDeviceName(), u"Mic;A");
    EXPECT_EQ(prefs.GetOutputDeviceUID(), u"OUT");
    EXPECT_EQ(prefs.GetOutputDeviceName(), u"Spk");
    EXPECT_TRUE(prefs.GetMasterDevice());
    EXPECT_FLOAT_EQ(prefs.GetSampleRate(), 48000.9f);
    EXPECT_DOUBLE_EQ(prefs.GetLatency(), 150.7);
    long latency = 0;
    mClass->GetLatency(latency);
    EXPECT_EQ(latency, 150);
    // The null device is current: the devices fall back to the defaults, the latency stays.
    const String written = mClass->GetIOSettings();
    EXPECT_NE(written.find(kMMELatencyKey + u";150;"), String::npos);

    mClass->SetIOSettings(MMEPart(u"I", u"N", u"O", u"M", "yes", "", ""));
    EXPECT_FALSE(prefs.GetMasterDevice()) << "only \"1\" means the input is the master";
    EXPECT_EQ(prefs.GetSampleRate(), 44100.0f);
    EXPECT_EQ(prefs.GetLatency(), 200.0);
}

TEST_F(MMESettingsTest, AStringWithoutTheMMEPartChangesNothing)
{
    Start();
    ASSERT_EQ(mClass->SetLatency(321), kNoError);
    const String before = mClass->GetPrefs().GetOutputDeviceUID();
    EXPECT_EQ(mClass->SetIOSettings(u"asio;tbe.io.audio.asio.driver;X;"), kNoError);
    EXPECT_EQ(mClass->GetPrefs().GetLatency(), 321.0);
    EXPECT_EQ(mClass->GetPrefs().GetOutputDeviceUID(), before);

    // A truncated part reads the missing tokens as empty.
    mClass->SetIOSettings(kMMEInputDeviceUIDKey + u";IN;");
    EXPECT_EQ(mClass->GetPrefs().GetInputDeviceUID(), u"IN");
    EXPECT_TRUE(mClass->GetPrefs().GetOutputDeviceUID().empty());
    EXPECT_EQ(mClass->GetPrefs().GetLatency(), 200.0);
}

TEST_F(MMESettingsTest, ALatencyBeyondEveryIntegerIsWrittenAsADefinedNumber)
{
    Start();
    const struct {
        const char* stored;
        long read;
        const char16_t* written;
    } kCases[] = {
        {"1e300", 2147483647L, u";2147483647;"},
        {"-1e300", -2147483647L - 1, u";-2147483648;"},
        {"3000000000", 2147483647L, u";2147483647;"},
    };
    for (const auto& test : kCases) {
        mClass->SetIOSettings(MMEPart(u"I", u"N", u"O", u"M", "0", "48000", test.stored));
        long latency = 1;
        EXPECT_EQ(mClass->GetLatency(latency), kNoError);
        EXPECT_EQ(latency, test.read) << test.stored;
        EXPECT_NE(mClass->GetIOSettings().find(kMMELatencyKey + test.written), String::npos) << test.stored;
    }
    // The value is stored as it is (the devices refuse to open with it); a rate beyond a float is not.
    mClass->SetIOSettings(MMEPart(u"I", u"N", u"O", u"M", "0", "1e300", "1e300"));
    EXPECT_EQ(mClass->GetPrefs().GetLatency(), 1e300);
    EXPECT_EQ(mClass->GetPrefs().GetSampleRate(), 44100.0f) << "out of a float's range: the preset stays";
    // Numbers that no settings text gives still map to defined integers.
    EXPECT_EQ(TruncateToInt32(std::numeric_limits<double>::infinity()), INT32_MAX);
    EXPECT_EQ(TruncateToInt32(-std::numeric_limits<double>::infinity()), INT32_MIN);
    EXPECT_EQ(TruncateToInt32(std::numeric_limits<double>::quiet_NaN()), 0);
    EXPECT_EQ(TruncateToInt32(-150.7), -150);
}

TEST_F(MMESettingsTest, SetLatencyRunsInsideAGroupChange)
{
    Start();
    MessageLog log;
    EXPECT_EQ(mClass->SetLatency(300), kNoError);
    EXPECT_EQ(log.lines, (std::vector<std::string>{"begin group", "begin latency", "change latency 300",
                                                   "change group 0", "end latency 1", "end group 1"}));
    long latency = 0;
    mClass->GetLatency(latency);
    EXPECT_EQ(latency, 300);
}

TEST_F(MMESettingsTest, LoadDefaultDeviceAnswersByWhatExistsAndWhatIsRemembered)
{
    const struct {
        bool output;
        bool input;
        bool outputPair;
        bool inputPair;
        ErrorCode result;
    } kCases[] = {
        {false, false, false, false, kNoDeviceAvailable},
        {false, false, false, true, kNoOutputDeviceAvailable},
        {false, true, false, true, kNoOutputDeviceAvailable},
        {false, true, false, false, kNoOutputDeviceAvailable},
    };
    for (const auto& test : kCases) {
        sim::RemoveAllSoundDevices();
        if (test.output)
            sim::AddSoundDevice(Device(SoundDirection::Output, u"Out", kOut0));
        if (test.input)
            sim::AddSoundDevice(Device(SoundDirection::Input, u"In", kIn0));
        Start();
        mClass->SetIOSettings(MMEPart(test.inputPair ? u"I" : u"", test.inputPair ? u"In" : u"",
                                      test.outputPair ? u"O" : u"", test.outputPair ? u"Out" : u"", "0", "48000",
                                      "200"));
        EXPECT_EQ(mClass->LoadDefaultDevice(), test.result)
            << test.output << test.input << test.outputPair << test.inputPair;
        Shutdown();
        mStarted = false;
    }
}

TEST_F(MMESettingsTest, ARememberedOutputWithoutWaveOutputsIsRecordedAndAnswersSettingsChanged)
{
    Start();
    mClass->SetIOSettings(MMEPart(u"", u"", u"GONE", u"Gone", "0", "48000", "200"));
    ErrorCode result = kNoError;
    {
        ScSignalBeginEnd group(kGroupChange);
        result = mClass->LoadDefaultDevice();
    }
    EXPECT_EQ(result, kSettingsChanged);
}

// Reads the settings when a selection ends, as a host that stores them at once would.
class SettingsReaderAtSelection : public AudioDeviceMessageReceiver {
public:
    explicit SettingsReaderAtSelection(MMEAudioDeviceClass& deviceClass) : mClass(deviceClass) {}

protected:
    void OnAudioIOEndMessage(bool, MessageType type, long, String) override
    {
        if (type == kNewDeviceSelected)
            mClass.GetIOSettings();
    }

private:
    MMEAudioDeviceClass& mClass;
};

TEST_F(MMESettingsTest, TheRememberedRateHoldsWhenAReceiverReadsTheSettingsDuringTheSelection)
{
    sim::AddSoundDevice(Device(SoundDirection::Output, u"Out", kOut0));
    sim::AddSoundDevice(Device(SoundDirection::Input, u"In", kIn0));
    Start();
    mClass->GetIOSettings();  // remembers the preferred devices at 44100 Hz
    ASSERT_EQ(mClass->LoadDefaultDevice(), kNoError);
    ASSERT_EQ(GetCurrentDevice()->GetSampleRate(), 44100.0f);
    const MMEAudioDeviceClassPrefs prefs = mClass->GetPrefs();
    mClass->SetIOSettings(MMEPart(prefs.GetInputDeviceUID(), prefs.GetInputDeviceName(), prefs.GetOutputDeviceUID(),
                                  prefs.GetOutputDeviceName(), "0", "48000", "200"));
    const SettingsReaderAtSelection reader(*mClass);
    {
        ScSignalBeginEnd group(kGroupChange);
        EXPECT_EQ(mClass->LoadDefaultDevice(), kNoError);
    }
    EXPECT_EQ(GetCurrentDevice()->GetSampleRate(), 48000.0f);
}

TEST_F(MMESettingsTest, InsideARemoteSessionTheRecordedSelectionGetsTheRemoteRates)
{
    sim::AddSoundDevice(Device(SoundDirection::Output, u"Out", kOut0));
    sim::AddSoundDevice(Device(SoundDirection::Input, u"In", kIn0));
    Start();
    mClass->GetIOSettings();  // remembers the preferred devices at 44100 Hz
    sim::EnterRemoteSession();
    std::vector<float> rates;
    {
        ScSignalBeginEnd group(kGroupChange);
        EXPECT_EQ(mClass->LoadDefaultDevice(), kNoError);
        ASSERT_TRUE(IsNullAudioDevice(false));
        rates = GetCurrentDevice()->GetSupportedSampleRates();
    }
    EXPECT_EQ(rates, (std::vector<float>{22050.0f}));
    sim::LeaveRemoteSession();
}

}  // namespace
}  // namespace zelaudiodevice::test
