// Start-up and shutdown, the exported functions without a manager, the class list and selection.
#include <chrono>
#include <string>
#include <system_error>
#include <thread>

#include <gtest/gtest.h>

#include "AudioDeviceMgrTestSupport.h"
#include "NullAudioDevice.h"
#include "zelaudiodevice/ErrorCode.h"
#include "zelcore/Config.h"
#if !defined(_WIN32)
#include "zelwin32/sim/Control.h"
#endif

namespace zelaudiodevice::test {
namespace {

constexpr unsigned long kNoSuchClass = 0x6E6F6E65;  // 'none'
constexpr unsigned long kAsioClass = 0x6173696F;    // 'asio'

// Every forwarder gives its answer for "no manager".
void ExpectNoManagerAnswers()
{
    std::vector<unsigned long> classes{7};
    EXPECT_EQ(GetDeviceClassList(classes), 0);
    EXPECT_EQ(classes, std::vector<unsigned long>{7});
    EXPECT_FALSE(GetDeviceClass(kNullDeviceClassIdentifier));
    EXPECT_TRUE(GetDeviceClassName(kNullDeviceClassIdentifier).empty());
    DeviceInfoMap devices{{u"x", DeviceInfo()}};
    EXPECT_EQ(GetDeviceInfoMap(kScriptedClassID, devices, kAnyInputOutput), 0);
    EXPECT_EQ(devices.size(), 1u);
    EXPECT_FALSE(GetCurrentDevice());
    EXPECT_EQ(LoadDefaultDevice(), kNotInitialized);
    EXPECT_EQ(SetIOSettings(kScriptedClassID, u"a;"), kNotInitialized);
    EXPECT_TRUE(GetIOSettings().empty());
    EXPECT_EQ(SelectDevice(kScriptedClassID, u"A", false), kNotInitialized);
    EXPECT_EQ(SelectMultiDevice(kScriptedClassID, u"A", u"A", false, u"A", u"A"), kNotInitialized);
    EXPECT_EQ(SelectMultiDevice(kScriptedClassID, u"A", u"A", false, u"A", u"A", 512, 48000.0f), kNotInitialized);
    EXPECT_EQ(ReloadCurrentDevice(), kNotInitialized);
    ReleaseCurrentDevice();
    EXPECT_EQ(SetIOBlockSize(256), kNotInitialized);
    EXPECT_EQ(SetSampleRate(48000.0f), kNotInitialized);
    EXPECT_EQ(GetErrorOccuredDuringLastGroupChange(), kNotInitialized);
    EXPECT_FALSE(IsNullAudioDevice(false));
    EXPECT_FALSE(IsAudioDeviceWorking(false));
    EXPECT_EQ(GetDeviceChannelMap(false).GetNumberOfChannels(), 0);
    SetDeviceChannelMaps(ChannelMap(2), ChannelMap(2));
    EXPECT_TRUE(GetPortList(true, true).empty());
    EXPECT_FALSE(GetPort(1, false));
    EXPECT_EQ(GetDefaultStereoInputPortID(), -1);
    EXPECT_EQ(GetDefaultStereoOutputPortID(), -1);
    EXPECT_EQ(GetDefault51OutputPortID(), -1);

    EXPECT_EQ(GetMinimalIOBlocksize(), 16);
    EXPECT_EQ(GetMaximalIOBlocksize(), 8192);
    EXPECT_EQ(GetInputChannelCountLimit(), 2);
    float minRate = 0.0f;
    float maxRate = 0.0f;
    GetSupportedSampleRateRange(minRate, maxRate);
    EXPECT_EQ(minRate, 6000.0f);
    EXPECT_EQ(maxRate, 192000.0f);
}

TEST(StartUp, BeforeInitializeAndAfterShutdownEveryExportGivesItsNoManagerAnswer)
{
    EXPECT_EQ(kNullDeviceClassIdentifier, 0x6E756C6Cu);
    EXPECT_EQ(kMultiDeviceClassIdentifier, 0x6D756C74u);
    ExpectNoManagerAnswers();

    ScriptedMachine machine;
    machine.AddDevice(u"A", 2, 2);
    Initialize();
    ASSERT_EQ(SelectMultiDevice(kScriptedClassID, u"A", u"A", false, u"A", u"A"), kNoError);
    Shutdown();
    EXPECT_FALSE(machine.IsOpen(u"A")) << "Shutdown closes the current device";
    ExpectNoManagerAnswers();
    EXPECT_FALSE(GetDisplayStringFromErrorCode(kDeviceFailedToOpen).empty()) << "the error texts stay";
}

TEST(StartUp, InitializeMakesTheClassesAndANullDeviceCurrent)
{
    ScriptedMachine machine;
    Initialize();
    std::vector<unsigned long> classes{1, 2};
    const long count = GetDeviceClassList(classes);
    EXPECT_EQ(count, static_cast<long>(classes.size()));
    ASSERT_GE(classes.size(), 7u) << "appended to what the vector held";
    EXPECT_EQ(classes[0], 1u);
    EXPECT_EQ(classes[2], kAsioClass) << "the ASIO class comes first";
    const auto position = [&](unsigned long id) { return std::find(classes.begin(), classes.end(), id); };
    EXPECT_LT(position(kAsioClass), position(kNullDeviceClassIdentifier)) << "registration order";
    EXPECT_LT(position(kNullDeviceClassIdentifier), position(kMMEDeviceClassIdentifier)) << "registration order";
    EXPECT_LT(position(kMMEDeviceClassIdentifier), position(kMultiDeviceClassIdentifier)) << "registration order";
    EXPECT_NE(position(kScriptedClassID), classes.end());

    EXPECT_EQ(GetDeviceClassName(kNullDeviceClassIdentifier), u"Null Device");
    EXPECT_EQ(GetDeviceClassName(kScriptedClassID), u"Test Devices");
    EXPECT_TRUE(GetDeviceClassName(kNoSuchClass).empty());
    EXPECT_EQ(GetDeviceClass(kScriptedClassID)->GetClassID(), kScriptedClassID);

    const AudioDeviceAccessorPtr device = GetCurrentDevice();
    ASSERT_TRUE(device);
    EXPECT_EQ(device->GetClassID(), kNullDeviceClassIdentifier);
    EXPECT_TRUE(IsNullAudioDevice(false));
    EXPECT_TRUE(IsNullAudioDevice(true));
    EXPECT_FALSE(GetIOSettings().empty());
    EXPECT_EQ(GetErrorOccuredDuringLastGroupChange(), kNoError);
#if !defined(_WIN32)
    EXPECT_EQ(LoadDefaultDevice(), kNoDeviceAvailable) << "the default class, MME, has no wave device";
#endif
    EXPECT_EQ(GetErrorCodeStringMap().size(), 28u);
    Shutdown();
}

TEST(StartUp, ASecondInitializeWithoutShutdownIsAContractFailure)
{
    ScriptedMachine machine;
    machine.AddDevice(u"A", 2, 2);
    Initialize();
    ASSERT_EQ(SelectMultiDevice(kScriptedClassID, u"A", u"A", false, u"A", u"A"), kNoError);
    EXPECT_THROW(Initialize(), zelcore::config::Error);
    EXPECT_EQ(GetCurrentDevice()->GetClassID(), kMultiDeviceClassIdentifier) << "the manager is untouched";
    Shutdown();
}

TEST(StartUp, TheLibraryStartsAndStopsAgainAndAgain)
{
    ScriptedMachine machine;
    machine.AddDevice(u"A", 2, 2);
    for (int round = 0; round < 3; ++round) {
        Initialize();
        ASSERT_EQ(SelectMultiDevice(kScriptedClassID, u"A", u"A", false, u"A", u"A"), kNoError) << round;
        EXPECT_TRUE(machine.Step(u"A"));
        Shutdown();
    }
    EXPECT_EQ(machine.GetOpenCount(u"A"), 3);
}

#if !defined(_WIN32)
TEST(StartUp, AnInitializeThatTheSystemRefusesLeavesNothingStartedAndMayBeTriedAgain)
{
    struct Refusal {
        const char* function;
        int nth;
    };
    // The idle ticks' thread and event-loop window come first, then the manager's window.
    for (const Refusal& refusal :
         {Refusal{"CreateThread", 1}, Refusal{"CreateWindowExW", 1}, Refusal{"CreateWindowExW", 2}}) {
        SCOPED_TRACE(std::string(refusal.function) + " #" + std::to_string(refusal.nth));
        zelwin32::sim::FailCall(refusal.function, refusal.nth);
        EXPECT_THROW(Initialize(), std::system_error);
        zelwin32::sim::ClearFaults();
        ExpectNoManagerAnswers();
        Initialize();
        EXPECT_TRUE(IsNullAudioDevice(false));
        Shutdown();
    }
}
#endif

#if !defined(_WIN32)
TEST(StartUp, TheDefaultClassLoadsItsRememberedDevices)
{
    // The MME class is the default: it opens the machine's preferred pair as a stacked device.
    zelwin32::sim::SoundDeviceId input = 0;
    const zelwin32::sim::SoundDeviceId output = zelwin32::sim::UseDefaultSoundMachine(&input);
    Initialize();
    EXPECT_EQ(LoadDefaultDevice(), kNoError);
    EXPECT_EQ(GetCurrentDevice()->GetClassID(), kMultiDeviceClassIdentifier);
    // The UIDs are the endpoints' GUID texts, which the machine shows in braces.
    const auto braced = [](const String& uid) { return std::u16string(u"{" + uid + u"}"); };
    EXPECT_EQ(braced(GetCurrentDevice()->GetDeviceUID(false)), zelwin32::sim::GetSoundDevice(output)->endpointGuid);
    EXPECT_EQ(braced(GetCurrentDevice()->GetDeviceUID(true)), zelwin32::sim::GetSoundDevice(input)->endpointGuid);
    Shutdown();
}
#endif

using SelectionTest = ManagerTest;

TEST_F(SelectionTest, SelectingADeviceOpensItInsideOneScope)
{
    mMachine.AddDevice(u"A", 2, 2);
    RecordingReceiver receiver;
    EXPECT_EQ(SelectDevice(kScriptedClassID, String(), false), kDeviceUIDInvalid);
    EXPECT_TRUE(receiver.lines.empty());

    EXPECT_EQ(SelectDevice(kScriptedClassID, u"A", false), kNoError);
    EXPECT_EQ(receiver.Transcript(), "begin select; change select 0; end select 1");
    EXPECT_EQ(Current()->GetClassID(), kScriptedClassID);
    EXPECT_EQ(Current()->GetDeviceUID(false), u"A");
    EXPECT_TRUE(Current()->IsRunning());
    EXPECT_FALSE(IsNullAudioDevice(false));
    EXPECT_TRUE(IsAudioDeviceWorking(false));

    receiver.Clear();
    EXPECT_EQ(SelectDevice(kScriptedClassID, u"A", false), kNoError);
    EXPECT_TRUE(receiver.lines.empty()) << "the same device again, without force";
    EXPECT_EQ(mMachine.GetOpenCount(u"A"), 1);

    EXPECT_EQ(SelectDevice(kScriptedClassID, u"A", true), kNoError);
    EXPECT_EQ(receiver.Transcript(), "begin select; change select 0; end select 1");
    EXPECT_EQ(mMachine.GetOpenCount(u"A"), 2);
    EXPECT_EQ(mMachine.IsOpen(u"A"), true);
}

TEST_F(SelectionTest, TheSameDeviceIsOpenedAgainWhenOnlyItsNullCopyIsCurrent)
{
    mMachine.AddDevice(u"A", 2, 2);
    ASSERT_EQ(SelectDevice(kScriptedClassID, u"A", false), kNoError);
    ReleaseCurrentDevice();
    EXPECT_FALSE(mMachine.IsOpen(u"A"));
    EXPECT_EQ(Current()->GetClassID(), kScriptedClassID) << "the null copy keeps the identity";
    EXPECT_TRUE(IsNullAudioDevice(false));

    EXPECT_EQ(SelectDevice(kScriptedClassID, u"A", false), kNoError);
    EXPECT_TRUE(mMachine.IsOpen(u"A"));
    EXPECT_FALSE(IsNullAudioDevice(false));
}

TEST_F(SelectionTest, AFailedSelectionLeavesTheNullCopyOfThePreviousDevice)
{
    mMachine.AddDevice(u"A", 2, 2);
    mMachine.AddDevice(u"B", 2, 2);
    ASSERT_EQ(SelectDevice(kScriptedClassID, u"A", false), kNoError);
    RecordingReceiver receiver;

    EXPECT_EQ(SelectDevice(kNoSuchClass, u"A", false), kDeviceFailedToOpen);
    EXPECT_EQ(receiver.Transcript(), "begin select; end select 0");
    EXPECT_FALSE(mMachine.IsOpen(u"A"));
    EXPECT_TRUE(IsNullAudioDevice(false));
    EXPECT_EQ(Current()->GetDeviceName(false), u"A" + GetAudioDeviceString(kNotWorkingDeviceString));

    mMachine.FailOpen(u"B", kDeviceExclusivelyTakenByAnotherProcess);
    EXPECT_EQ(SelectDevice(kScriptedClassID, u"B", false), kDeviceExclusivelyTakenByAnotherProcess);
    EXPECT_EQ(SelectDevice(kScriptedClassID, u"Gone", false), kDeviceFailedToOpen) << "the class makes no device";
    EXPECT_TRUE(IsNullAudioDevice(false));

    receiver.Clear();
    EXPECT_EQ(SelectMultiDevice(kNoSuchClass, u"A", u"A", false, u"A", u"A"), kDeviceUIDInvalid);
    EXPECT_EQ(receiver.Transcript(), "begin select; end select 0");
}

TEST_F(SelectionTest, AStackedDeviceTakesTheBlockSizeAndRateItIsGiven)
{
    mMachine.AddDevice(u"In", 2, 0);
    mMachine.AddDevice(u"Out", 0, 2);
    EXPECT_EQ(SelectMultiDevice(kScriptedClassID, u"In", u"Out", true, u"In", u"Out", 256, 96000.0f), kNoError);
    EXPECT_EQ(Current()->GetClassID(), kMultiDeviceClassIdentifier);
    EXPECT_EQ(Current()->GetIOBlockSize(), 256);
    EXPECT_EQ(Current()->GetSampleRate(), 96000.0f);
    EXPECT_TRUE(Current()->IsInputMaster());
    EXPECT_FALSE(IsNullAudioDevice(true));
    EXPECT_FALSE(IsNullAudioDevice(false));

    // The short form asks for what the current device has.
    EXPECT_EQ(SelectMultiDevice(kScriptedClassID, u"In", u"Out", false, u"In", u"Out"), kNoError);
    EXPECT_EQ(Current()->GetIOBlockSize(), 256);
    EXPECT_EQ(Current()->GetSampleRate(), 96000.0f);
}

TEST_F(SelectionTest, TheWorkingStateOfAStackedDeviceIsAskedPerSide)
{
    mMachine.AddDevice(u"A", 2, 2);
    mMachine.AddDevice(u"In", 2, 0);
    mMachine.AddDevice(u"Out", 0, 2);
    ASSERT_EQ(SelectMultiDevice(kScriptedClassID, u"In", u"Out", false, u"In", u"Out"), kNoError);
    mMachine.MarkDead(u"In");
    EXPECT_FALSE(IsAudioDeviceWorking(true));
    EXPECT_TRUE(IsAudioDeviceWorking(false));

    ASSERT_EQ(SelectMultiDevice(kScriptedClassID, u"A", u"A", false, u"A", u"A"), kNoError);
    ASSERT_TRUE(Current()->IsSameDeviceForInputAndOutput());
    EXPECT_TRUE(IsAudioDeviceWorking(true));
    mMachine.MarkDead(u"A");
    EXPECT_FALSE(IsAudioDeviceWorking(true));
    EXPECT_FALSE(IsAudioDeviceWorking(false));
}

TEST_F(SelectionTest, AReplacedDeviceIsWaitedForWhileAnotherThreadHoldsIt)
{
    mMachine.AddDevice(u"A", 2, 2);
    mMachine.AddDevice(u"B", 2, 2);
    ASSERT_EQ(SelectDevice(kScriptedClassID, u"A", false), kNoError);

    // A holder that lets go after a while: the selection waits for it and closes the device. The
    // wait is timed from before the holder starts: its 120 ms may begin before this thread comes
    // to the selection.
    AudioDeviceAccessorPtr held = GetCurrentDevice();
    const auto start = std::chrono::steady_clock::now();
    std::thread holder([&held] {
        std::this_thread::sleep_for(std::chrono::milliseconds(120));
        held.reset();
    });
    EXPECT_EQ(SelectDevice(kScriptedClassID, u"B", false), kNoError);
    const auto waited = std::chrono::steady_clock::now() - start;
    holder.join();
    EXPECT_GE(waited, std::chrono::milliseconds(100));
    EXPECT_FALSE(mMachine.IsOpen(u"A"));

    // A holder that keeps it: the selection gives up after 21 waits, and the device lives on.
    held = GetCurrentDevice();
    const auto giveUpStart = std::chrono::steady_clock::now();
    EXPECT_EQ(SelectDevice(kScriptedClassID, u"A", false), kNoError);
    EXPECT_GE(std::chrono::steady_clock::now() - giveUpStart, std::chrono::milliseconds(21 * 50));
    EXPECT_TRUE(mMachine.IsOpen(u"B"));
    EXPECT_EQ(held->GetDeviceUID(false), u"B");
    held.reset();
    EXPECT_FALSE(mMachine.IsOpen(u"B"));
}

TEST_F(SelectionTest, ReloadingReopensAStackedDeviceFromWhatItsClassLists)
{
    mMachine.AddDevice(u"A", 2, 2);
    EXPECT_EQ(ReloadCurrentDevice(), kNoError) << "a null device: nothing to do";
    ASSERT_EQ(SelectDevice(kScriptedClassID, u"A", false), kNoError);
    EXPECT_EQ(ReloadCurrentDevice(), kNoError) << "a plain device: nothing to do";
    EXPECT_EQ(mMachine.GetOpenCount(u"A"), 1);

    mMachine.SetBlockSizes(u"A", {1024, 128});
    mMachine.SetNominalSampleRate(u"A", 44100.0f);
    ASSERT_EQ(SelectMultiDevice(kScriptedClassID, u"A", u"A", false, u"A", u"A", 1024, 48000.0f), kNoError);
    EXPECT_EQ(ReloadCurrentDevice(), kNoError);
    EXPECT_EQ(mMachine.GetOpenCount(u"A"), 3);
    EXPECT_EQ(Current()->GetIOBlockSize(), 128) << "the first of the listed block sizes";
    EXPECT_EQ(Current()->GetSampleRate(), 44100.0f) << "the nominal rate";

    // A record without block sizes: the current block size stays.
    mMachine.SetBlockSizes(u"A", {});
    EXPECT_EQ(ReloadCurrentDevice(), kNoError);
    EXPECT_EQ(Current()->GetIOBlockSize(), 128);

    mMachine.RemoveDevice(u"A");
    EXPECT_EQ(ReloadCurrentDevice(), kDeviceUIDInvalid) << "no class lists the device";
}

TEST_F(SelectionTest, AReloadInsideAReloadIsRefused)
{
    mMachine.AddDevice(u"A", 2, 2);
    ASSERT_EQ(SelectMultiDevice(kScriptedClassID, u"A", u"A", false, u"A", u"A"), kNoError);
    ErrorCode inner = kNoError;
    RecordingReceiver receiver;
    receiver.onBegin = [&inner](bool outermost, MessageType type) {
        if (outermost && type == kNewDeviceSelected)
            inner = ReloadCurrentDevice();
    };
    EXPECT_EQ(ReloadCurrentDevice(), kNoError);
    EXPECT_EQ(inner, kUnknown);
    receiver.onBegin.clear();
    EXPECT_EQ(ReloadCurrentDevice(), kNoError) << "the guard is released";
}

}  // namespace
}  // namespace zelaudiodevice::test
