#include <vector>

#include <gtest/gtest.h>

#include "AudioDeviceClass.h"
#include "AudioDeviceError.h"
#include "NullAudioDevice.h"
#include "ScriptedDevice.h"
#include "zelaudiodevice/AudioDeviceMgr.h"
#include "zelcore/Config.h"

namespace zelaudiodevice {
namespace {

using zelcore::utility::String;

constexpr unsigned long kProbeClassID = 0x70726F62;  // 'prob'

// A device whose Open and Start answer what the test says, and that counts its kind.
class ProbeDevice : public AudioDevice {
public:
    ProbeDevice(ErrorCode openCode, ErrorCode startCode, int& alive)
        : AudioDevice(256, 44100.0f), mOpenCode(openCode), mStartCode(startCode), mAlive(alive)
    {
        ++mAlive;
    }
    ~ProbeDevice() override { --mAlive; }
    unsigned long GetClassID() override { return kProbeClassID; }
    ErrorCode Open() override
    {
        NotifyMessage(kBeginMessage, kNameChanged, 0);  // too early to reach anyone
        opened = true;
        return mOpenCode;
    }
    ErrorCode Close() override { return kNoError; }
    ErrorCode Start() override
    {
        NotifyMessage(kEndMessage, kNameChanged, 0);
        return mStartCode == kNoError ? AudioDevice::Start() : mStartCode;
    }
    bool opened = false;

private:
    ErrorCode mOpenCode;
    ErrorCode mStartCode;
    int& mAlive;
};

class ProbeClass : public AudioDeviceClass {
public:
    unsigned long GetClassID() override { return kProbeClassID; }
    String GetClassName() override { return u"Probe"; }
    void GetDeviceInfoMap(DeviceInfoMap&, InputOutputType) override {}
    AudioDevicePtr CreateDeviceInstance(const CreateDeviceData& data) override
    {
        lastRequest = data.GetDeviceUID();
        if (data.mDeviceUID.empty())
            return {};
        return AudioDevicePtr(new ProbeDevice(openCode, startCode, alive));
    }
    ErrorCode openCode = kNoError;
    ErrorCode startCode = kNoError;
    int alive = 0;
    String lastRequest;
};

using ProbeClassPtr = boost::intrusive_ptr<ProbeClass>;

struct Heard {
    AudioDevice::MessageWhat what;
    AudioDevice::MessageType type;
    long value;
    bool operator==(const Heard&) const = default;
};

// ---- Choices --------------------------------------------------------------------------------------

TEST(Choices, PickIOBlockSizeTakesTheWishThen512ThenTheLast)
{
    struct Case {
        std::vector<long> sizes;
        long wanted;
        long picked;
    };
    const Case cases[] = {
        {{128, 256, 512, 1024}, 300, 512},
        {{128, 256}, 300, 256},
        {{}, 300, 300},
        {{128, 256}, 512, 256},
        {{128, 256}, 128, 128},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PickIOBlockSize(c.sizes, c.wanted), c.picked) << c.wanted;
}

TEST(Choices, PickSampleRateTakesTheWishThen44100ThenTheLast)
{
    struct Case {
        std::vector<float> rates;
        float wanted;
        float picked;
    };
    const Case cases[] = {
        {{22050, 44100, 48000}, 96000, 44100},
        {{48000, 96000}, 44100, 96000},
        {{}, 12345, 12345},
        {{48000, 96000}, 48000, 48000},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PickSampleRate(c.rates, c.wanted), c.picked) << c.wanted;
}

// ---- Creating devices -----------------------------------------------------------------------------

TEST(CreateDevice, OpensStartsAndConnectsTheDevice)
{
    const ProbeClassPtr deviceClass(new ProbeClass());
    std::vector<Heard> heard;
    deviceClass->SetDeviceMessageCallback(
        [&](AudioDevicePtr, AudioDevice::MessageWhat what, AudioDevice::MessageType type, long value) {
            heard.push_back({what, type, value});
        });
    unsigned posted = 0;
    deviceClass->SetPostToMainThreadFunction([&](const boost::function<void()>&, unsigned value) { posted = value; });

    const AudioDevicePtr device = deviceClass->CreateDevice({u"dev", 256, 44100.0f, true});
    ASSERT_TRUE(device);
    EXPECT_EQ(deviceClass->lastRequest, u"dev");
    EXPECT_TRUE(device->IsRunning());
    EXPECT_TRUE(heard.empty());  // what it said while opening and starting went nowhere

    device->NotifyMessage(AudioDevice::kRequestMessage, AudioDevice::kDropout, 1);
    EXPECT_EQ(heard, (std::vector<Heard>{{AudioDevice::kRequestMessage, AudioDevice::kDropout, 1}}));
    device->PostToMainThread([] {}, 9);
    EXPECT_EQ(posted, 9u);
}

TEST(CreateDevice, LeavesTheDeviceStoppedWhenNotAskedToStart)
{
    const ProbeClassPtr deviceClass(new ProbeClass());
    const AudioDevicePtr device = deviceClass->CreateDevice({u"dev", 256, 44100.0f, false});
    ASSERT_TRUE(device);
    EXPECT_TRUE(static_cast<ProbeDevice*>(device.get())->opened);
    EXPECT_FALSE(device->IsRunning());
}

TEST(CreateDevice, AFailureThrowsTheDevicesCodeAndLeavesNoDevice)
{
    const ProbeClassPtr deviceClass(new ProbeClass());
    deviceClass->openCode = kDeviceFailedToOpen;
    try {
        deviceClass->CreateDevice({u"dev", 256, 44100.0f, true});
        ADD_FAILURE() << "no error";
    } catch (const AudioDeviceError& error) {
        EXPECT_EQ(error.GetErrorCode(), kDeviceFailedToOpen);
    }
    EXPECT_EQ(deviceClass->alive, 0);

    deviceClass->openCode = kNoError;
    deviceClass->startCode = kDeviceFailedToStart;
    try {
        deviceClass->CreateDevice({u"dev", 256, 44100.0f, true});
        ADD_FAILURE() << "no error";
    } catch (const AudioDeviceError& error) {
        EXPECT_EQ(error.GetErrorCode(), kDeviceFailedToStart);
    }
    EXPECT_EQ(deviceClass->alive, 0);

    EXPECT_FALSE(deviceClass->CreateDevice({String(), 256, 44100.0f, true}));  // the class makes none
}

// ---- The class base -----------------------------------------------------------------------------

TEST(ClassBase, AnswersTheDefaultsOfAClassWithoutFeatures)
{
    const ProbeClassPtr deviceClass(new ProbeClass());
    EXPECT_FALSE(deviceClass->IsDefaultClass());
    deviceClass->SetDefaultClass();
    EXPECT_TRUE(deviceClass->IsDefaultClass());

    DeviceInfo info;
    EXPECT_FALSE(deviceClass->GetDeviceInfo(u"dev", info));
    float rate = 0.0f;
    EXPECT_EQ(deviceClass->GetDeviceSampleRate(u"dev", rate), kUnknown);
    EXPECT_EQ(rate, 44100.0f);
    long latency = 33;
    EXPECT_EQ(deviceClass->GetLatency(latency), kDeviceFeatureNotSupported);
    EXPECT_EQ(latency, 33);
    EXPECT_EQ(deviceClass->SetLatency(10), kDeviceFeatureNotSupported);
    EXPECT_EQ(deviceClass->GetClockSourceName(), u"Internal");
    EXPECT_FALSE(deviceClass->HasControlPanel());
    deviceClass->ShowControlPanel();
    EXPECT_EQ(deviceClass->GetSupportedSampleRates(u"dev"), BuildStandardSampleRates());
    EXPECT_TRUE(deviceClass->GetIOSettings().empty());
    EXPECT_EQ(deviceClass->SetIOSettings(u"anything;at;all"), kNoError);
    EXPECT_FALSE(deviceClass->HandleDeviceListChange());
    deviceClass->RebuildDeviceList();

    EXPECT_TRUE(deviceClass->IsInputEnabled());
    EXPECT_TRUE(deviceClass->IsAutoStartInput());
    EXPECT_TRUE(deviceClass->IsAutoStartOutput());
    deviceClass->SetInputEnabled(false);
    deviceClass->SetAutoStartInput(false);
    deviceClass->SetAutoStartOutput(false);
    EXPECT_FALSE(deviceClass->IsInputEnabled());
    EXPECT_FALSE(deviceClass->IsAutoStartInput());
    EXPECT_FALSE(deviceClass->IsAutoStartOutput());
}

TEST(ClassBase, QuestionsThatEveryListingClassAnswersAreContractFailures)
{
    const ProbeClassPtr deviceClass(new ProbeClass());
    EXPECT_THROW(deviceClass->GetDefaultDeviceName(true), zelcore::config::Error);
    EXPECT_THROW(deviceClass->GetDefaultDeviceUID(false), zelcore::config::Error);
    EXPECT_THROW(deviceClass->GetPreferredDeviceName(true), zelcore::config::Error);
    EXPECT_THROW(deviceClass->GetPreferredDeviceUID(false), zelcore::config::Error);
    EXPECT_THROW(deviceClass->LoadDefaultDevice(), zelcore::config::Error);
}

TEST(ClassBase, MessagesReachTheManagersCallbacksOnlyWhenInstalled)
{
    const ProbeClassPtr deviceClass(new ProbeClass());
    deviceClass->SendClassMessage(AudioDeviceClass::kDeviceListChanged, 0, String());
    deviceClass->PostToMainThread([] { ADD_FAILURE() << "posted to nobody"; }, 0);
    const AudioDevicePtr device = deviceClass->CreateDevice({u"dev", 256, 44100.0f, false});
    ASSERT_TRUE(device);
    device->NotifyMessage(AudioDevice::kRequestMessage, AudioDevice::kDropout, 1);  // heard by nobody

    std::vector<std::pair<AudioDeviceClass::MessageType, String>> classMessages;
    deviceClass->SetClassMessageCallback(
        [&](AudioDeviceClass::MessageType type, long, String text) { classMessages.emplace_back(type, text); });
    deviceClass->SendClassMessage(AudioDeviceClass::kStringMessage, 5, u"hello");
    EXPECT_EQ(classMessages, (std::vector<std::pair<AudioDeviceClass::MessageType, String>>{
                                 {AudioDeviceClass::kStringMessage, u"hello"}}));
}

TEST(ClassBase, IsCurrentDeviceComparesTheUIDsRegardlessOfCase)
{
    const ProbeClassPtr deviceClass(new ProbeClass());
    EXPECT_FALSE(deviceClass->IsCurrentDevice(String(), String()));  // no manager, no current device
    Initialize();
    auto* current = dynamic_cast<NullAudioDevice*>(GetCurrentDevice().get());
    ASSERT_NE(current, nullptr);
    current->SetStandInIdentity(kMultiDeviceClassIdentifier, kProbeClassID, u"In-abc", u"Out-def", false, u"In",
                                u"Out");
    EXPECT_TRUE(deviceClass->IsCurrentDevice(u"IN-ABC", u"out-DEF"));
    EXPECT_FALSE(deviceClass->IsCurrentDevice(u"Out-def", u"In-abc"));
    EXPECT_FALSE(deviceClass->IsCurrentDevice(u"In-abc", String()));
    Shutdown();
}

// ---- Records and the registry ---------------------------------------------------------------------

TEST(Records, HoldWhatTheyAreGiven)
{
    const AudioDeviceClass::CreateDeviceData data(u"uid", 128, 96000.0f, true);
    const AudioDeviceClass::CreateDeviceData copy(data);
    EXPECT_EQ(copy.GetDeviceUID(), u"uid");
    EXPECT_EQ(copy.mIOBlockSize, 128);
    EXPECT_EQ(copy.mSampleRate, 96000.0f);
    EXPECT_TRUE(copy.mStartDevice);

    AudioDeviceClassPrefs prefs;
    EXPECT_TRUE(prefs.GetInputDeviceUID().empty());
    EXPECT_EQ(prefs.GetSampleRate(), 0.0f);
    EXPECT_FALSE(prefs.GetMasterDevice());
    prefs.mOutputDeviceName = u"Speakers";
    prefs.SetSampleRate(48000.0f);
    prefs.SetMasterDevice(true);
    EXPECT_EQ(prefs.GetOutputDeviceName(), u"Speakers");
    EXPECT_EQ(prefs.GetSampleRate(), 48000.0f);
    EXPECT_TRUE(prefs.GetMasterDevice());

    const DeviceInfo info;
    EXPECT_EQ(info.mNumInputs, 0);
    EXPECT_EQ(info.mNumOutputs, 0);
    EXPECT_TRUE(info.mIOBlockSizes.empty() && info.mSampleRates.empty() && info.mClockSourceNames.empty());
}

TEST(Registry, CreatorsMarkTheDefaultClassAsTheyAreMade)
{
    AudioDeviceClassCreator<NullAudioDeviceClass, true> defaultCreator;
    AudioDeviceClassCreator<NullAudioDeviceClass, false> plainCreator;
    const AudioDeviceClassPtr marked(defaultCreator.Create());
    const AudioDeviceClassPtr plain(plainCreator.Create());
    EXPECT_TRUE(marked->IsDefaultClass());
    EXPECT_FALSE(plain->IsDefaultClass());
    EXPECT_EQ(marked->GetRefCount(), 1);
}

TEST(Registry, CreatesOneClassPerCreatorInRegistrationOrder)
{
    test::ScriptedMachine machine(true);  // registers the test class, last, once per program
    // The MME class counts down on the idle ticks of an initialized library.
    Initialize();
    std::vector<AudioDeviceClassPtr> classes;
    AudioDeviceClassRegistry::Instance()->CreateAllClasses(classes);
    std::vector<unsigned long> ids;
    for (const AudioDeviceClassPtr& deviceClass : classes) {
        ids.push_back(deviceClass->GetClassID());
        EXPECT_EQ(deviceClass->GetRefCount(), 1);
    }
    const auto position = [&](unsigned long id) { return std::find(ids.begin(), ids.end(), id) - ids.begin(); };
    ASSERT_FALSE(ids.empty());
    EXPECT_EQ(ids.front(), 0x6173696Fu) << "the ASIO class ('asio') first";
    ASSERT_LT(position(kNullDeviceClassIdentifier), static_cast<long>(ids.size()));
    ASSERT_LT(position(kMMEDeviceClassIdentifier), static_cast<long>(ids.size()));
    ASSERT_LT(position(kMultiDeviceClassIdentifier), static_cast<long>(ids.size()));
    EXPECT_LT(position(kNullDeviceClassIdentifier), position(kMMEDeviceClassIdentifier));
    EXPECT_LT(position(kMMEDeviceClassIdentifier), position(kMultiDeviceClassIdentifier));
    EXPECT_EQ(ids.back(), test::kScriptedClassID);
    for (const AudioDeviceClassPtr& deviceClass : classes) {
        const unsigned long id = deviceClass->GetClassID();
        EXPECT_EQ(deviceClass->IsDefaultClass(), id == kMMEDeviceClassIdentifier || id == test::kScriptedClassID);
    }

    std::vector<AudioDeviceClassPtr> again{classes.front()};
    AudioDeviceClassRegistry::Instance()->CreateAllClasses(again);  // appends
    EXPECT_EQ(again.size(), classes.size() + 1);
    classes.clear();
    again.clear();
    Shutdown();
}

}  // namespace
}  // namespace zelaudiodevice
