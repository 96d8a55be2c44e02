/*
 * Tests the null device in its three roles: an empty device that accepts calls and never runs, a
 * copy that keeps what a real device looked like, and a carrier of an identity from which the
 * manager can reopen a stacked device. The first tests build devices directly and need no manager.
 * Those on the NullDeviceWithManager fixture start the library with one scripted device, A, put an
 * identity on the current null device and then ask for a retry.
 */
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "MultiAudioDevice.h"
#include "NullAudioDevice.h"
#include "ScriptedDevice.h"
#include "zelaudiodevice/AudioDeviceMgr.h"
#include "zelcore/HighPrecisionTime.h"

namespace zelaudiodevice {
namespace {

using zelcore::utility::HighPrecisionTime;
using zelcore::utility::String;

constexpr bool kInput = true;
constexpr bool kOutput = false;
constexpr unsigned long kMMEClassID = 0x6D6D6520;  // 'mme '
const String kNotWorking = u" (Not working)";

// A plain device of another class, as an MME output would be after opening.
class SpeakersDevice : public AudioDevice {
public:
    SpeakersDevice() : AudioDevice(256, 44100.0f)
    {
        mDeviceName = u"Speakers";
        mDeviceUID = u"{SPEAKERS}";
        mNumInputChannels = 0;
        mNumOutputChannels = 2;
        // Gives the source two entries here, so that HasRings on a copy can show they were not
        // carried over.
        mOutputStreams.resize(2);
        // The ends 100 and 1000 become 128 and 512, the outermost powers of two between them.
        SetIOBlockSizeRange(100, 1000);        // range 128 to 512
        SetSupportedIOBlockSizes({128, 192});  // the list the back end chose
        SetSupportedSampleRates({44100.0f, 48000.0f});
    }
    unsigned long GetClassID() override { return kMMEClassID; }
    ErrorCode Open() override { return kNoError; }
    ErrorCode Close() override { return kNoError; }
};

// A null device whose stream set the test can count.
class NullProbe : public NullAudioDevice {
public:
    using NullAudioDevice::NullAudioDevice;
    std::size_t StreamCount() const { return mStreams.size(); }
    bool HasRings() const { return !mInputStreams.empty() || !mOutputStreams.empty(); }
};

TEST(NullDevice, ADefaultNullDeviceIsAnEmptyWorkingDeviceThatNeverRuns)
{
    const boost::intrusive_ptr<NullAudioDevice> device(new NullAudioDevice());
    EXPECT_EQ(device->GetClassID(), NullAudioDeviceClass::kClassID);
    EXPECT_EQ(device->GetClassIDForDirection(kInput), 0u);
    EXPECT_TRUE(device->GetDeviceName(kOutput).empty());
    EXPECT_TRUE(device->GetDeviceUID(kInput).empty());
    EXPECT_TRUE(device->IsWorking());
    EXPECT_EQ(device->Open(), kNoError);
    // Start reports success although nothing begins to run, so a caller must ask IsRunning instead
    // of relying on the return code.
    EXPECT_EQ(device->Start(), kNoError);
    EXPECT_FALSE(device->IsRunning());
    EXPECT_EQ(device->Stop(), kNoError);
    EXPECT_EQ(device->Close(), kNoError);
    EXPECT_EQ(device->GetSampleRate(), 0.0f);
    EXPECT_EQ(device->GetIOBlockSize(), 0);
    long min = 0;
    long max = 0;
    // The range is filled in even though the current block size is 0 and the list of supported
    // sizes is empty.
    device->GetIOBlockSizeRange(min, max);
    EXPECT_EQ(min, 16);
    EXPECT_EQ(max, 8192);
    EXPECT_TRUE(device->GetSupportedIOBlockSizes().empty());
    EXPECT_EQ(device->GetSupportedSampleRates(), BuildStandardSampleRates());
    EXPECT_EQ(device->GetNumChannels(kOutput), 0);
    device->MarkDeviceDead();
    EXPECT_TRUE(device->IsWorking());  // a null device never dies
}

TEST(NullDevice, ACopyKeepsTheIdentityFormatStreamsAndCallbackOfTheDevice)
{
    const AudioDevicePtr speakers(new SpeakersDevice());
    int calls = 0;
    // Counting calls lets the test prove that the callback reached through the copy is this very
    // one: invoking it there moves the count from 0 to 1.
    speakers->SetIOCallback([&](std::uint64_t, bool, bool) { ++calls; });
    const AudioDeviceStreamPtr stream = speakers->CreateStream(kOutput, ChannelMap::CreateDefaultChannelMap(2), 0.0f);
    ASSERT_TRUE(stream);

    const boost::intrusive_ptr<NullProbe> copy(new NullProbe(speakers));
    EXPECT_EQ(copy->GetClassID(), kMMEClassID);
    // A plain device has no sub-devices, so the class for a direction is 0 while the copy's own
    // class stays that of the source.
    EXPECT_EQ(copy->GetClassIDForDirection(kOutput), 0u);
    EXPECT_EQ(copy->GetDeviceName(kOutput), u"Speakers" + kNotWorking);
    // The suffix is added to a name that exists; the missing input side stays empty instead of
    // reading as a bare suffix.
    EXPECT_TRUE(copy->GetDeviceName(kInput).empty());
    EXPECT_EQ(copy->GetDeviceUID(kOutput), u"{SPEAKERS}");
    EXPECT_TRUE(copy->GetDeviceUID(kInput).empty());
    EXPECT_EQ(copy->GetMasterDeviceUID(), u"{SPEAKERS}");
    EXPECT_FALSE(copy->IsInputMaster());
    EXPECT_EQ(copy->GetSampleRate(), 44100.0f);
    EXPECT_EQ(copy->GetIOBlockSize(), 256);
    EXPECT_EQ(copy->GetSupportedSampleRates(), (std::vector<float>{44100.0f, 48000.0f}));
    EXPECT_EQ(copy->GetSupportedIOBlockSizes(), (std::vector<long>{128, 192}));
    long min = 0;
    long max = 0;
    copy->GetIOBlockSizeRange(min, max);
    EXPECT_EQ(min, 128);  // rebuilt from the device's range ends
    EXPECT_EQ(max, 512);
    EXPECT_EQ(copy->GetNumChannels(kOutput), 2);
    EXPECT_EQ(copy->GetNumChannels(kInput), 0);
    EXPECT_EQ(copy->StreamCount(), 1u);
    EXPECT_FALSE(copy->HasRings());
    ASSERT_TRUE(copy->GetIOCallback());
    copy->GetIOCallback()(0, false, true);
    EXPECT_EQ(calls, 1);

    // The names are built anew from the copy's own name field.
    std::vector<String> names;
    // Channel names use the stored name without the suffix, hence "Speakers 1" and not "Speakers
    // (Not working) 1".
    EXPECT_EQ(copy->GetChannelNames(kOutput, names), (std::vector<String>{u"Speakers 1", u"Speakers 2"}));

    // Destroying the stream on the copy only forgets it.
    copy->DestroyStream(stream);
    EXPECT_EQ(copy->StreamCount(), 0u);
}

TEST(NullDevice, ACopyOfACopyKeepsTheIdentityWithoutDoublingTheSuffix)
{
    const boost::intrusive_ptr<NullAudioDevice> standIn(new NullAudioDevice());
    // The arguments are the device class, the sub-device class, the input and output UIDs, whether
    // the input is master, and the input and output names. The names go in without the suffix,
    // which the getters add.
    standIn->SetStandInIdentity(kMultiDeviceClassIdentifier, kMMEClassID, u"{MIC}", u"{SPEAKERS}", true, u"Mic",
                                u"Speakers");
    const boost::intrusive_ptr<NullAudioDevice> copy(new NullAudioDevice(AudioDevicePtr(standIn)));
    EXPECT_EQ(copy->GetClassID(), kMultiDeviceClassIdentifier);
    EXPECT_EQ(copy->GetSubDeviceClassID(), kMMEClassID);
    EXPECT_EQ(copy->GetClassIDForDirection(kInput), kMMEClassID);
    EXPECT_EQ(copy->GetDeviceUID(kInput), u"{MIC}");
    // Had the copy stored the name as the getter returns it, the suffix would appear twice here.
    EXPECT_EQ(copy->GetDeviceName(kInput), u"Mic" + kNotWorking);
    EXPECT_EQ(copy->GetDeviceName(kOutput), u"Speakers" + kNotWorking);
    EXPECT_EQ(copy->GetMasterDeviceUID(), u"{MIC}");
    EXPECT_TRUE(copy->IsInputMaster());
}

TEST(NullDevice, TheStandInIdentityNamesTheMaster)
{
    const boost::intrusive_ptr<NullAudioDevice> device(new NullAudioDevice());
    device->SetStandInIdentity(kMultiDeviceClassIdentifier, kMMEClassID, u"in", u"out", true, u"In", u"Out");
    EXPECT_EQ(device->GetMasterDeviceUID(), u"in");
    EXPECT_TRUE(device->IsInputMaster());
    // A second call replaces the first identity, so the master moves from "in" to "out" on the
    // same object.
    device->SetStandInIdentity(kMultiDeviceClassIdentifier, kMMEClassID, u"in", u"out", false, u"In", u"Out");
    EXPECT_EQ(device->GetMasterDeviceUID(), u"out");
    EXPECT_FALSE(device->IsInputMaster());
    device->SetStandInIdentity(NullAudioDeviceClass::kClassID, 0, String(), u"out", false, String(), u"Out");
    EXPECT_EQ(device->GetDeviceName(kOutput), u"Out");  // a null identity is no broken device
}

TEST(NullDevice, ElapsedTimeIsTheWallClocksSinceTheLastQuestion)
{
    const boost::intrusive_ptr<NullAudioDevice> device(new NullAudioDevice());
    const std::uint64_t before = HighPrecisionTime::GetTickCount();
    // A tick of 0 means there was no earlier question: the answer is 0.0 seconds and the tick is
    // set to the present, from which the next call measures.
    std::uint64_t tick = 0;
    EXPECT_EQ(device->GetElapsedSeconds(tick), 0.0);
    EXPECT_GE(tick, before);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const double elapsed = device->GetElapsedSeconds(tick);
    const std::uint64_t after = HighPrecisionTime::GetTickCount();
    // The sleep lasts at least 20 ms; the bound leaves 1 ms for differences between the clocks.
    EXPECT_GE(elapsed, 0.019);
    // The two outer readings enclose both questions, so the elapsed time cannot exceed their
    // distance, however long the thread really slept.
    EXPECT_LE(elapsed, static_cast<double>(HighPrecisionTime::ConvertToNanos(after - before)) / 1e9);
    EXPECT_LE(tick, after);
}

TEST(NullClass, ListsNothingAndMakesNullDevices)
{
    const AudioDeviceClassPtr nullClass(new NullAudioDeviceClass());
    EXPECT_EQ(nullClass->GetClassID(), NullAudioDeviceClass::kClassID);
    EXPECT_EQ(nullClass->GetClassName(), u"Null Device");
    DeviceInfoMap devices;
    nullClass->GetDeviceInfoMap(devices, kAnyInputOutput);
    EXPECT_TRUE(devices.empty());
    // The request names a UID, a block size of 512 and a rate, yet the device comes out empty,
    // with a block size of 0.
    const AudioDevicePtr device = nullClass->CreateDevice({u"ignored", 512, 48000.0f, true});
    ASSERT_TRUE(dynamic_cast<NullAudioDevice*>(device.get()) != nullptr);
    EXPECT_TRUE(device->GetDeviceUID(kOutput).empty());
    EXPECT_EQ(device->GetIOBlockSize(), 0);
}

// ---- Reopening through the manager ----------------------------------------------------------------

class NullDeviceWithManager : public ::testing::Test {
protected:
    void SetUp() override
    {
        machine.AddDevice(u"A", 2, 2);
        Initialize();
    }
    void TearDown() override { Shutdown(); }

    // Gives null when the current device is of another type. The raw pointer holds no reference,
    // so it is usable only while the manager keeps that device.
    static NullAudioDevice* CurrentNull() { return dynamic_cast<NullAudioDevice*>(GetCurrentDevice().get()); }

    test::ScriptedMachine machine;
};

TEST_F(NullDeviceWithManager, NothingIsReopenedFromThePlainNullDevice)
{
    NullAudioDevice* initial = CurrentNull();
    ASSERT_NE(initial, nullptr);
    // Having nothing to reopen counts as success, and the unchanged pointer shows that the device
    // was not replaced.
    EXPECT_EQ(RetryMultiDeviceFromStandIn(), kNoError);
    EXPECT_EQ(CurrentNull(), initial);
}

TEST_F(NullDeviceWithManager, TheRecordedStackedDeviceIsReopened)
{
    // The stacked class makes this identity one that can be reopened; the sub-device class and the
    // UIDs say what to open. Both sides name A, so one device serves both directions.
    CurrentNull()->SetStandInIdentity(kMultiDeviceClassIdentifier, test::kScriptedClassID, u"A", u"A", false, u"A",
                                      u"A");
    EXPECT_EQ(RetryMultiDeviceFromStandIn(), kNoError);
    const AudioDeviceAccessorPtr current = GetCurrentDevice();
    EXPECT_EQ(current->GetClassID(), kMultiDeviceClassIdentifier);
    EXPECT_EQ(current->GetDeviceUID(kOutput), u"A");
    // Asks the scripted machine itself, since the UID alone would also match a null device that
    // merely carries the identity.
    EXPECT_TRUE(machine.IsOpen(u"A"));
}

TEST_F(NullDeviceWithManager, APlainDeviceIsNotReopenedAndItsStandInStays)
{
    NullAudioDevice* standIn = CurrentNull();
    // Here the scripted class stands as the device's own class, with 0 for sub-devices. The retry
    // therefore returns an error, even though A is listed, and leaves A closed.
    standIn->SetStandInIdentity(test::kScriptedClassID, 0, String(), u"A", false, String(), u"A");
    EXPECT_EQ(RetryMultiDeviceFromStandIn(), kDeviceUIDInvalid);
    EXPECT_NE(CurrentNull(), nullptr);
    EXPECT_EQ(GetCurrentDevice()->GetDeviceUID(kOutput), u"A");
    EXPECT_FALSE(machine.IsOpen(u"A"));
}

TEST_F(NullDeviceWithManager, ACopyOfAStackedDeviceOverOneDeviceGivesTheOutputNameBothWays)
{
    // The name now differs from the UID, so a copy that mixed up the two would fail the checks
    // below.
    machine.RenameDevice(u"A", u"Both");
    ASSERT_EQ(SelectMultiDevice(test::kScriptedClassID, u"A", u"A", false, u"Both", u"Both"), kNoError);
    // The cast gives null if the current device is not a stacked one, which the next line catches
    // before the copy is made.
    const AudioDevicePtr stacked(dynamic_cast<MultiAudioDevice*>(GetCurrentDevice().get()));
    ASSERT_TRUE(stacked);
    const AudioDevicePtr copy = CreateNullStandIn(stacked);
    auto* null = dynamic_cast<NullAudioDevice*>(copy.get());
    ASSERT_NE(null, nullptr);
    EXPECT_EQ(null->GetClassID(), kMultiDeviceClassIdentifier);
    EXPECT_EQ(null->GetSubDeviceClassID(), test::kScriptedClassID);
    // Unlike the copy of a plain device, which answers 0, a copy of a stacked device gives the
    // sub-devices' class for a direction.
    EXPECT_EQ(null->GetClassIDForDirection(kOutput), test::kScriptedClassID);
    EXPECT_EQ(null->GetDeviceUID(kInput), u"A");
    EXPECT_EQ(null->GetDeviceUID(kOutput), u"A");
    EXPECT_EQ(null->GetDeviceName(kInput), u"Both" + kNotWorking);
    EXPECT_EQ(null->GetDeviceName(kOutput), u"Both" + kNotWorking);
    EXPECT_EQ(null->GetNumChannels(kInput), 2);
    EXPECT_EQ(null->GetSampleRate(), stacked->GetSampleRate());
}

TEST_F(NullDeviceWithManager, DeviceUIDsAreLookedUpExactlyInTheirClass)
{
    EXPECT_TRUE(DeviceUIDExistsInClass(test::kScriptedClassID, u"A"));
    // The comparison is case-sensitive: "a" does not find "A".
    EXPECT_FALSE(DeviceUIDExistsInClass(test::kScriptedClassID, u"a"));
    EXPECT_FALSE(DeviceUIDExistsInClass(test::kScriptedClassID, u"B"));
    EXPECT_FALSE(DeviceUIDExistsInClass(0x6E6F6E65, u"A"));  // 'none': no such class
    // Differs from the unknown class above: the null class exists but lists no devices, so no UID
    // is found in it.
    EXPECT_FALSE(DeviceUIDExistsInClass(NullAudioDeviceClass::kClassID, u"A"));
}

}  // namespace
}  // namespace zelaudiodevice
