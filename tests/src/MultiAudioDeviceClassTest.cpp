// The stacked class: its identity, its empty device list, the latency it forwards to the class of
// the current device's hardware, and the request record.

#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

#include "MultiAudioDevice.h"
#include "MultiAudioDeviceClass.h"
#include "ScriptedDevice.h"
#include "zelaudiodevice/AudioDeviceMgr.h"
#include "zelaudiodevice/Messages.h"
#include "zelcore/Config.h"

namespace zelaudiodevice {
namespace {

using test::ScriptedMachine;
using zelcore::utility::String;

constexpr unsigned long kLatencyClassID = 0x6C746379;  // 'ltcy'
// Preset before a latency query. Finding it afterwards shows that the call did not write its
// result, and it cannot be mistaken for the latencies used here, such as 40 or 75.
constexpr long kUntouched = -12345;

// The latency the class keeps, shared by every instance that Initialize makes.
long sClassLatency = 0;

// A device without hardware or thread: two channels each way, named L.
class QuietDevice : public AudioDevice {
public:
    QuietDevice() : AudioDevice(512, 48000.0f) {}
    unsigned long GetClassID() override { return kLatencyClassID; }
    // Names, channel counts and streams are filled in here and not in the constructor, so they
    // exist only once the device has been opened.
    ErrorCode Open() override
    {
        mDeviceUID = u"L";
        mDeviceName = u"L";
        mNumInputChannels = 2;
        mNumOutputChannels = 2;
        mInputStreams.resize(2);
        mOutputStreams.resize(2);
        return kNoError;
    }
    ErrorCode Close() override { return kNoError; }
};

// A class that has a latency setting, as the MME class has, and lists one device L.
class LatencyClass : public AudioDeviceClass {
public:
    unsigned long GetClassID() override { return kLatencyClassID; }
    String GetClassName() override { return u"Latency"; }
    // The filter is ignored, since L has inputs and outputs.
    void GetDeviceInfoMap(DeviceInfoMap& devices, InputOutputType /*filter*/) override { devices[u"L"] = Info(); }
    bool GetDeviceInfo(const String& uid, DeviceInfo& info) override
    {
        // The tests rely on this refusal: asking for a UID other than L, such as "missing", leaves
        // a stacked device without that side.
        if (uid != u"L")
            return false;
        info = Info();
        return true;
    }
    ErrorCode GetLatency(long& milliseconds) override
    {
        milliseconds = sClassLatency;
        return kNoError;
    }
    ErrorCode SetLatency(long milliseconds) override
    {
        // Writes to the shared variable, so a test can see that a call reached this class without
        // holding the instance that Initialize made.
        sClassLatency = milliseconds;
        return kNoError;
    }
    AudioDevicePtr CreateDeviceInstance(const CreateDeviceData& /*data*/) override
    {
        return AudioDevicePtr(new QuietDevice());
    }

private:
    static DeviceInfo Info()
    {
        DeviceInfo info;
        info.mName = u"L";
        info.mUID = u"L";
        info.mNumInputs = 2;
        info.mNumOutputs = 2;
        info.mNominalSampleRate = 48000.0f;
        info.mIOBlockSizes = {512};
        info.mSampleRates = {48000.0f};
        return info;
    }
};

// Safe to call from each test: function-local statics are initialized once, so the creator is
// registered a single time. The creator is static because the registry goes on using its address.
void RegisterLatencyClassOnce()
{
    // The registry keeps the creator until the program ends.
    static AudioDeviceClassCreator<LatencyClass, false> creator;
    static const bool registered = [] {
        AudioDeviceClassRegistry::Instance()->Register(&creator);
        return true;
    }();
    (void)registered;
}

class StackedClassTest : public ::testing::Test {
protected:
    // The constructor runs before SetUp, so the class is registered by the time Initialize makes
    // its instances.
    StackedClassTest() { RegisterLatencyClassOnce(); }
    void SetUp() override
    {
        // Tests change this process-wide value, so each one starts again from 40.
        sClassLatency = 40;
        Initialize();
        stackedClass = GetDeviceClass(kMultiDeviceClassIdentifier);
        ASSERT_TRUE(stackedClass);
    }
    void TearDown() override
    {
        // Gives up the test's reference before Shutdown, so the class is not held beyond the
        // library's run.
        stackedClass.reset();
        Shutdown();
    }

    // Checks the returned code and hands back the value, which stays kUntouched if the class wrote
    // nothing.
    long LatencySeen(ErrorCode expected)
    {
        long milliseconds = kUntouched;
        EXPECT_EQ(expected, stackedClass->GetLatency(milliseconds));
        return milliseconds;
    }

    // Destroyed with the fixture, after TearDown, so the machine is still there while Shutdown
    // runs.
    ScriptedMachine machine;
    AudioDeviceClassAccessorPtr stackedClass;
};

TEST_F(StackedClassTest, IsTheStackedClassAfterTheNullAndMMEClasses)
{
    EXPECT_EQ(1836412020UL, kMultiDeviceClassIdentifier);
    EXPECT_EQ(kMultiDeviceClassIdentifier, stackedClass->GetClassID());
    EXPECT_EQ(String(u"Stacked Audio Device"), stackedClass->GetClassName());
    EXPECT_FALSE(stackedClass->IsDefaultClass());

    std::vector<unsigned long> classes;
    GetDeviceClassList(classes);
    const auto stacked = std::find(classes.begin(), classes.end(), kMultiDeviceClassIdentifier);
    ASSERT_NE(classes.end(), stacked);
    // Guards the two steps back from the iterator below, which need at least two entries before
    // it.
    ASSERT_GE(stacked - classes.begin(), 2);
    EXPECT_EQ(kMMEDeviceClassIdentifier, *(stacked - 1));
    EXPECT_EQ(kNullDeviceClassIdentifier, *(stacked - 2));
}

TEST_F(StackedClassTest, ListsNoDevicesWhateverTheFilter)
{
    for (const InputOutputType filter : {kAnyInputOutput, kInputOnly, kHasInput, kOutputOnly, kHasOutput}) {
        DeviceInfoMap devices;
        // The entry put in beforehand must survive: the class neither adds devices nor clears what
        // another class has already listed.
        devices[u"kept"].mName = u"kept";
        stackedClass->GetDeviceInfoMap(devices, filter);
        ASSERT_EQ(1U, devices.size());
        EXPECT_EQ(String(u"kept"), devices.begin()->second.mName);
    }
}

TEST_F(StackedClassTest, LatencyOfAStackedDeviceIsItsSubDeviceClasss)
{
    ASSERT_EQ(kNoError, SelectMultiDevice(kLatencyClassID, u"L", u"L", false, u"L", u"L"));
    EXPECT_EQ(40, LatencySeen(kNoError));
    EXPECT_EQ(kNoError, stackedClass->SetLatency(75));
    // Read from the variable itself, which shows that 75 went through the stacked class into the
    // class of the sub-device.
    EXPECT_EQ(75, sClassLatency);
}

TEST_F(StackedClassTest, LatencyReachesTheClassOfTheOnlySubDevice)
{
    // Only the input device is listed: the stacked device has an input sub-device alone.
    ASSERT_EQ(kNoError, SelectMultiDevice(kLatencyClassID, u"L", u"missing", false, u"L", u"missing"));
    auto* const stacked = dynamic_cast<MultiAudioDevice*>(GetCurrentDevice().get());
    ASSERT_NE(nullptr, stacked);
    ASSERT_FALSE(stacked->GetOutputDevice());
    ASSERT_TRUE(stacked->GetInputDevice());
    EXPECT_EQ(40, LatencySeen(kNoError));
}

// The two directions differ for a device that is not stacked. Reading is refused and leaves the
// value untouched, while setting is passed on to the class of the current device and stores 90.
TEST_F(StackedClassTest, APlainDeviceTakesALatencyButTellsNone)
{
    ASSERT_EQ(kNoError, SelectDevice(kLatencyClassID, u"L", true));
    EXPECT_EQ(kUntouched, LatencySeen(kDeviceFeatureNotSupported));
    EXPECT_EQ(kNoError, stackedClass->SetLatency(90));
    EXPECT_EQ(90, sClassLatency);
}

TEST_F(StackedClassTest, TheNullCopyOfAStackedDeviceStillReachesItsSubDeviceClass)
{
    ASSERT_EQ(kNoError, SelectMultiDevice(kLatencyClassID, u"L", u"L", false, u"L", u"L"));
    {
        // While this scope is open, a null device stands in for the selected one. It must still
        // lead to the sub-device's class, so latency can be read during a group change. Leaving
        // the block releases the scope and brings the stacked device back.
        const boost::intrusive_ptr<ScSignalBeginEnd> groupChange(new ScSignalBeginEnd(kGroupChange));
        ASSERT_TRUE(IsNullAudioDevice(false));
        EXPECT_EQ(40, LatencySeen(kNoError));
    }
    EXPECT_FALSE(IsNullAudioDevice(false));
}

// Nothing was selected, so the null class gets both calls. It refuses them, and the stored 40
// stays as it was.
TEST_F(StackedClassTest, ThePlainNullDeviceReachesTheNullClass)
{
    ASSERT_TRUE(IsNullAudioDevice(false));
    EXPECT_EQ(kUntouched, LatencySeen(kDeviceFeatureNotSupported));
    EXPECT_EQ(kDeviceFeatureNotSupported, stackedClass->SetLatency(10));
    EXPECT_EQ(40, sClassLatency);
}

TEST_F(StackedClassTest, MakesNoDeviceFromAPlainRequest)
{
    auto* const stacked = dynamic_cast<MultiAudioDeviceClass*>(stackedClass.get());
    ASSERT_NE(nullptr, stacked);
    // A plain request names one device and no sub-device class, so there is nothing to build a
    // stacked device from. The class raises instead of returning an empty pointer.
    const AudioDeviceClass::CreateDeviceData plain(u"A", 512, 48000.0f, true);
    EXPECT_THROW(stacked->CreateDeviceInstance(plain), zelcore::config::Error);
}

// The class that makes stacked devices goes with the library: after Shutdown a request finds no
// class, not the freed one.
TEST(StackedClassLifetime, AfterShutdownNoStackedDeviceIsMade)
{
    RegisterLatencyClassOnce();
    {
        ScriptedMachine machine;
        Initialize();
        Shutdown();
    }
    // Made directly and not taken from the library, so it is valid after Shutdown and the request
    // itself is complete. The error can then come only from the missing stacked class.
    const AudioDeviceClassPtr subClass(new LatencyClass());
    const MultiAudioDeviceClass::CreateDeviceData request(subClass, u"L", u"L", true, 512, 48000.0f, u"L", u"L");
    EXPECT_THROW(MultiAudioDeviceClass::CreateMultiDevice(request), zelcore::config::Error);
}

TEST(StackedRequestTest, EachCopyHoldsItsOwnReferenceToTheSubDeviceClass)
{
    const AudioDeviceClassPtr subClass(new LatencyClass());
    // Kept on the heap so that it can be deleted while its copy lives on.
    auto* const request =
        new MultiAudioDeviceClass::CreateDeviceData(subClass, u"in", u"out", true, 256, 44100.0f, u"In", u"Out");
    const MultiAudioDeviceClass::CreateDeviceData copy(*request);
    // One reference each for subClass, the request and the copy. Deleting the request drops just
    // its own, which leaves 2.
    EXPECT_EQ(3, subClass->GetRefCount());
    delete request;
    EXPECT_EQ(2, subClass->GetRefCount());

    // Read after the original is gone, so these checks also show that the copy does not depend on
    // it.
    EXPECT_EQ(subClass, copy.GetDeviceClass());
    EXPECT_EQ(String(), copy.GetDeviceUID());
    EXPECT_EQ(String(u"in"), copy.GetInputDeviceUID());
    EXPECT_EQ(String(u"out"), copy.GetOutputDeviceUID());
    EXPECT_EQ(String(u"In"), copy.GetInputDeviceName());
    EXPECT_EQ(String(u"Out"), copy.GetOutputDeviceName());
    EXPECT_TRUE(copy.IsInputMaster());
    EXPECT_EQ(256, copy.mIOBlockSize);
    EXPECT_EQ(44100.0f, copy.mSampleRate);
    EXPECT_TRUE(copy.mStartDevice);
}

}  // namespace
}  // namespace zelaudiodevice
