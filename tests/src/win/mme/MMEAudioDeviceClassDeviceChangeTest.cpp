// The MME class's device-change handling: the message window, Core Audio events, remote
// sessions, endpoint renames and format changes, on the simulated machine.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <thread>

#include "MMEAudioDeviceClassTestSupport.h"
#include "MultiAudioDevice.h"

namespace zelaudiodevice::test {
namespace {

using sim::SoundDirection;

const std::u16string kOutGuid = u"30000000-0000-0000-0000-000000000000";
const std::u16string kOtherGuid = u"30000000-0000-0000-0000-000000000001";
const std::u16string kInGuid = u"40000000-0000-0000-0000-000000000000";

String S(const std::u16string& text)
{
    return String(text.begin(), text.end());
}

/// A WM_DEVICECHANGE broadcast about a device interface, as the system sends it.
class InterfaceBroadcast {
public:
    explicit InterfaceBroadcast(const String& path, DWORD deviceType = DBT_DEVTYP_DEVICEINTERFACE)
    {
        const std::size_t nameBytes = (path.size() + 1) * sizeof(char16_t);
        const std::size_t size = offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name) + nameBytes;
        EXPECT_LE(size, sizeof(mBytes));
        auto* broadcast = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_W*>(mBytes);
        broadcast->dbcc_size = static_cast<DWORD>(size);
        broadcast->dbcc_devicetype = deviceType;
        std::memcpy(broadcast->dbcc_name, path.c_str(), std::min(nameBytes, sizeof(mBytes) - 64));
    }
    LPARAM Get() { return reinterpret_cast<LPARAM>(mBytes); }

private:
    alignas(8) unsigned char mBytes[1024] = {};
};

class MMEDeviceChangeTest : public MMEClassTest {
protected:
    /// The default two devices, the library started and the stacked pair over them current.
    void StartWithStackedPair()
    {
        mOutput = sim::AddSoundDevice(Device(SoundDirection::Output, u"Speakers", kOutGuid));
        mOther = sim::AddSoundDevice(Device(SoundDirection::Output, u"Headset", kOtherGuid));
        mInput = sim::AddSoundDevice(Device(SoundDirection::Input, u"Microphone", kInGuid));
        sim::SetCaptureLoopback(mInput, mOutput);
        // The additions are announced before the class exists, as for devices present at start.
        ASSERT_TRUE(NotificationsDelivered());
        Start();
        ASSERT_EQ(
            SelectMultiDevice(kMMEDeviceClassIdentifier, S(kInGuid), S(kOutGuid), false, u"Microphone", u"Speakers"),
            kNoError);
        ASSERT_TRUE(Stacked());
    }

    boost::intrusive_ptr<MultiAudioDevice> Stacked()
    {
        const AudioDeviceAccessorPtr current = GetCurrentDevice();
        return boost::intrusive_ptr<MultiAudioDevice>(dynamic_cast<MultiAudioDevice*>(current.get()));
    }

    String InterfacePathOf(sim::SoundDeviceId device)
    {
        const std::u16string path = sim::GetSoundDevice(device)->interfacePath;
        return String(path.begin(), path.end());
    }

    bool NotificationsDelivered()
    {
        return PumpUntil([] { return sim::PendingNotifications() == 0; });
    }

    sim::SoundDeviceId mOutput = 0;
    sim::SoundDeviceId mOther = 0;
    sim::SoundDeviceId mInput = 0;
};

TEST_F(MMEDeviceChangeTest, TheWindowIgnoresAnArrivalOfAListedDeviceAndOtherDeviceTypes)
{
    StartWithStackedPair();
    ASSERT_TRUE(NotificationsDelivered());
    Devices();
    ASSERT_FALSE(mClass->IsDeviceListDirty());
    HWND window = mClass->GetMessageWindow();
    ASSERT_NE(window, nullptr);

    InterfaceBroadcast listed(InterfacePathOf(mOutput));
    EXPECT_EQ(SendMessageW(window, WM_DEVICECHANGE, DBT_DEVICEARRIVAL, listed.Get()), TRUE);
    EXPECT_FALSE(mClass->IsDeviceListDirty());

    InterfaceBroadcast volume(u"C:", 2 /* a volume */);
    EXPECT_EQ(SendMessageW(window, WM_DEVICECHANGE, DBT_DEVICEARRIVAL, volume.Get()), TRUE);
    EXPECT_EQ(SendMessageW(window, WM_DEVICECHANGE, DBT_DEVICEREMOVECOMPLETE, volume.Get()), TRUE);
    EXPECT_FALSE(mClass->IsDeviceListDirty());
    EXPECT_TRUE(Stacked()->GetOutputDevice()->IsWorking());

    MessageLog log;
    InterfaceBroadcast unknown(u"\\\\?\\USB#VID_0001#{6994ad04-93ef-11d0-a3cc-00a0c9223196}\\new");
    EXPECT_EQ(SendMessageW(window, WM_DEVICECHANGE, DBT_DEVICEARRIVAL, unknown.Get()), TRUE);
    EXPECT_TRUE(mClass->IsDeviceListDirty());
    EXPECT_TRUE(PumpUntil([&] { return log.Heard("begin list"); }));
}

TEST_F(MMEDeviceChangeTest, RemovingTheCurrentOutputsInterfaceMarksOnlyThatSideDead)
{
    StartWithStackedPair();
    ASSERT_TRUE(NotificationsDelivered());
    InterfaceBroadcast removed(zelcore::utility::UpperCase(InterfacePathOf(mOutput)));
    EXPECT_EQ(SendMessageW(mClass->GetMessageWindow(), WM_DEVICECHANGE, DBT_DEVICEREMOVECOMPLETE, removed.Get()), TRUE);
    const auto stacked = Stacked();
    ASSERT_TRUE(stacked);
    EXPECT_FALSE(stacked->GetOutputDevice()->IsWorking());
    EXPECT_TRUE(stacked->GetInputDevice()->IsWorking());
    EXPECT_TRUE(mClass->IsDeviceListDirty());
}

TEST_F(MMEDeviceChangeTest, CoreAudioStateEventsMarkTheListAndRemovalAloneDoesNot)
{
    StartWithStackedPair();
    ASSERT_TRUE(NotificationsDelivered());
    const std::u16string endpointID = u"{0.0.0.00000000}.{" + kOtherGuid + u"}";
    const struct {
        std::uint64_t value;
        bool marks;
    } kCases[] = {{3, false}, {8, false}, {1, true}, {2, true}, {4, true}};
    for (const auto& test : kCases) {
        Devices();
        ASSERT_FALSE(mClass->IsDeviceListDirty());
        mClass->OnCoreAudioNotification(imm::kEndpointDeviceChanged, test.value,
                                        reinterpret_cast<std::int64_t>(endpointID.c_str()));
        EXPECT_EQ(mClass->IsDeviceListDirty(), test.marks) << test.value;
    }
    // A disabled endpoint that is not in use leaves the current pair working.
    EXPECT_TRUE(Stacked()->GetOutputDevice()->IsWorking());
    EXPECT_EQ(ExtractDeviceGUIDText(u"{0.0.0.00000000}.{abc-def}"), u"ABC-DEF");
    EXPECT_TRUE(ExtractDeviceGUIDText(u"no braces {here").empty());
    EXPECT_TRUE(ExtractDeviceGUIDText(static_cast<const char16_t*>(nullptr)).empty());
}

TEST_F(MMEDeviceChangeTest, AnEndpointRenameReachesTheStackedDevicesNames)
{
    StartWithStackedPair();
    ASSERT_TRUE(NotificationsDelivered());
    MessageLog log;
    ASSERT_TRUE(sim::RenameSoundDevice(mOutput, u"Living Room"));
    EXPECT_TRUE(PumpUntil([&] { return Stacked()->GetDeviceName(false) == u"Living Room"; }));
    EXPECT_TRUE(PumpUntil([&] { return log.Heard("begin changed"); }));
    DeviceInfo info;
    ASSERT_TRUE(mClass->GetDeviceInfo(S(kOutGuid), info));
    EXPECT_EQ(info.mName, u"Living Room");

    ASSERT_TRUE(sim::RenameSoundDevice(mOther, u"Kitchen"));
    EXPECT_TRUE(PumpUntil([&] {
        DeviceInfo other;
        return mClass->GetDeviceInfo(S(kOtherGuid), other) && other.mName == u"Kitchen";
    }));
    EXPECT_EQ(Stacked()->GetDeviceName(false), u"Living Room");
    EXPECT_EQ(Stacked()->GetDeviceName(true), u"Microphone");
}

TEST_F(MMEDeviceChangeTest, FormatChangesAreDebouncedIntoOneRestartAndItsEchoIsIgnored)
{
    StartWithStackedPair();
    ASSERT_TRUE(NotificationsDelivered());
    MessageLog log;
    // A burst: one worker run, one restart at the last rate.
    sim::SetSoundEngineFormat(mOutput, 44100, 2);
    sim::SetSoundEngineFormat(mOutput, 96000, 2);
    ASSERT_TRUE(PumpUntil([&] { return log.Count("begin select") == 1 && log.Count("end select 1") == 1; }));
    EXPECT_EQ(GetCurrentDevice()->GetSampleRate(), 96000.0f);

    // Right after the restart a change counts as its echo: the listed rate is not even reset.
    sim::SetSoundEngineFormat(mOutput, 48000, 2);
    ASSERT_TRUE(NotificationsDelivered());
    zelcore::threads::RunEventLoopFor(800);  // longer than the worker's delay
    EXPECT_EQ(log.Count("begin select"), 1);
    DeviceInfo info;
    ASSERT_TRUE(mClass->GetDeviceInfo(S(kOutGuid), info));
    EXPECT_EQ(info.mNominalSampleRate, 96000.0f);

    // Once the guard has passed, a change is taken again.
    zelcore::threads::RunEventLoopFor(2000);
    sim::SetSoundEngineFormat(mOutput, 44100, 2);
    ASSERT_TRUE(PumpUntil([&] { return log.Count("end select 1") == 2; }));
    EXPECT_EQ(GetCurrentDevice()->GetSampleRate(), 44100.0f);
}

TEST_F(MMEDeviceChangeTest, AFormatChangeSurvivesARebuildBeforeTheWorkerRuns)
{
    StartWithStackedPair();
    ASSERT_TRUE(NotificationsDelivered());
    MessageLog log;
    sim::SetSoundEngineFormat(mOutput, 44100, 2);
    // The change arrives on the machine's own thread; the main thread's loop is not run, so the
    // worker cannot run before the rebuild below.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (sim::PendingNotifications() != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(sim::PendingNotifications(), 0u);
    mClass->RebuildDeviceList();  // as a reader does when a device event marked the list
    EXPECT_TRUE(PumpUntil([&] { return log.Count("end select 1") == 1; }));
    EXPECT_EQ(GetCurrentDevice()->GetSampleRate(), 44100.0f);
}

TEST_F(MMEDeviceChangeTest, AFormatChangeOfAnotherEndpointIsReadAgainWithoutARestart)
{
    StartWithStackedPair();
    ASSERT_TRUE(NotificationsDelivered());
    MessageLog log;
    sim::SetSoundEngineFormat(mOther, 32000, 6);
    ASSERT_TRUE(PumpUntil([&] {
        DeviceInfo info;
        return mClass->GetDeviceInfo(S(kOtherGuid), info) && info.mNominalSampleRate == 32000.0f &&
               info.mNumOutputs == 6;
    }));
    zelcore::threads::RunEventLoopFor(100);
    EXPECT_EQ(log.Count("begin select"), 0);
    // No restart stamped the guard: the current output's change is taken at once.
    sim::SetSoundEngineFormat(mOutput, 44100, 2);
    EXPECT_TRUE(PumpUntil([&] { return log.Count("end select 1") == 1; }));
}

TEST_F(MMEDeviceChangeTest, ARemoteSessionSwapsTheOutputAndLeavingRestoresIt)
{
    StartWithStackedPair();
    ASSERT_EQ(SelectMultiDevice(kMMEDeviceClassIdentifier, S(kInGuid), S(kOtherGuid), false, u"Microphone", u"Headset"),
              kNoError);
    ASSERT_TRUE(NotificationsDelivered());
    ASSERT_EQ(mClass->SetLatency(250), kNoError);
    const float rateBefore = GetCurrentDevice()->GetSampleRate();

    sim::EnterRemoteSession();
    // The session's render device, the first (and only) one that DirectSound lists in it.
    String remoteUID;
    for (const auto& device : sim::GetSoundMachine().devices) {
        if (device.remoteDesktop)
            remoteUID = ExtractDeviceGUIDText(S(device.directSoundGuid));
    }
    ASSERT_FALSE(remoteUID.empty());
    // The output is marked dead at once and reopened as the remote device once the list settles.
    EXPECT_TRUE(PumpUntil(
        [&] {
            return GetCurrentDevice()->GetDeviceUID(false) == remoteUID &&
                   GetCurrentDevice()->GetDeviceName(false) == u"Remote Audio" && IsAudioDeviceWorking(false);
        },
        15000));
    EXPECT_EQ(GetCurrentDevice()->GetSampleRate(), 22050.0f);
    EXPECT_EQ(mClass->GetPrefs().GetLatency(), 400.0);
    EXPECT_EQ(mClass->GetPrefs().GetSampleRate(), 22050.0f);
    EXPECT_EQ(mClass->GetRemoteSessionState(), MMEAudioDeviceClass::kRemoteSessionState_LoggedInCompleted);
    const String inside = GetIOSettings();
    EXPECT_NE(inside.find(kMMELatencyKey + u";400;"), String::npos) << zelcore::utility::UTF16to8(inside);
    EXPECT_NE(inside.find(kMMEOutputDeviceUIDKey + u";" + remoteUID + u";"), String::npos);

    sim::LeaveRemoteSession();
    EXPECT_TRUE(PumpUntil(
        [&] {
            return GetCurrentDevice()->GetDeviceUID(false) == S(kOtherGuid) &&
                   GetCurrentDevice()->GetDeviceName(false) == u"Headset" && IsAudioDeviceWorking(false);
        },
        15000));
    EXPECT_EQ(mClass->GetRemoteSessionState(), MMEAudioDeviceClass::kRemoteSessionState_None);
    EXPECT_EQ(mClass->GetPrefs().GetLatency(), 250.0);
    EXPECT_EQ(mClass->GetPrefs().GetOutputDeviceUID(), S(kOtherGuid));
    EXPECT_EQ(GetCurrentDevice()->GetSampleRate(), rateBefore);
    EXPECT_FALSE(mClass->HandleDeviceListChange()) << "nothing is left to restore";
}

TEST_F(MMEDeviceChangeTest, TheClassRemovesOnlyTheNotificationClientItInstalled)
{
    sim::AddSoundDevice(Device(SoundDirection::Output, u"Speakers", kOutGuid));
    sim::FailCall("IMMDeviceEnumerator::RegisterEndpointNotificationCallback", 1, 0x80004005u);
    Start();
    EXPECT_EQ(Devices().size(), 1u);
    Shutdown();
    mStarted = false;
    EXPECT_EQ(sim::CountOpen().notifications, 0u);
    EXPECT_EQ(sim::CountOpen().windows, 0u);

    // And with a client installed, Shutdown removes it with the window and its registrations.
    Start();
    EXPECT_GT(sim::CountOpen().notifications, 0u);
    Shutdown();
    mStarted = false;
    EXPECT_EQ(sim::CountOpen().notifications, 0u);
    EXPECT_EQ(sim::CountOpen().windows, 0u);
}

}  // namespace
}  // namespace zelaudiodevice::test
