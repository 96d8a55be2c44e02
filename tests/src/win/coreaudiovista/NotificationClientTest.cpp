#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "CoreAudioTestSupport.h"
#include "win/coreaudiovista/DeviceChangeNotificationClient.h"
#include "zelaudiodevice/CoreAudioSupport.h"
#include "zelcore/Config.h"

namespace zelaudiodevice::test {
namespace {

using zelcore::utility::String;

/// One notification as the callback saw it, with the data it pointed at copied out.
struct Heard {
    imm::ChangedWhat what = imm::kEndpointDeviceChanged;
    std::uint64_t value = 0;
    String endpointID;                     // device changes
    ChangedDeviceInfo name;                // name changes
    support::DeviceFormatProperty format;  // format changes
    std::thread::id thread;
};

/// Installs a callback that records what it hears; removes it at the end of the test.
class NotificationTest : public AudioMachineTest {
protected:
    void TearDown() override
    {
        if (mInstalled)
            imm::SetNotificationCallback({});
        AudioMachineTest::TearDown();
    }

    // Installs once the notifications of the machine's set-up have been delivered, so that the
    // client hears only what the test does.
    void Install()
    {
        ASSERT_TRUE(WaitForQuietNotifications());
        mInstalled = imm::SetNotificationCallback(
            [this](imm::ChangedWhat what, std::uint64_t value, std::int64_t data) { Record(what, value, data); });
        ASSERT_TRUE(mInstalled);
    }

    void Record(imm::ChangedWhat what, std::uint64_t value, std::int64_t data)
    {
        Heard heard;
        heard.what = what;
        heard.value = value;
        heard.thread = std::this_thread::get_id();
        const void* pointer = reinterpret_cast<const void*>(static_cast<std::intptr_t>(data));
        if (what == imm::kEndpointDeviceChanged)
            heard.endpointID = zelwin32::Utf16(static_cast<LPCWSTR>(pointer));
        else if (value == 1)
            heard.name = *static_cast<const ChangedDeviceInfo*>(pointer);
        else if (value == 2)
            heard.format = *static_cast<const support::DeviceFormatProperty*>(pointer);
        std::lock_guard<std::mutex> lock(mLock);
        mHeard.push_back(heard);
        mChanged.notify_all();
    }

    /// The first notification of this kind, once it has arrived.
    bool WaitFor(imm::ChangedWhat what, std::uint64_t value, Heard& found)
    {
        std::unique_lock<std::mutex> lock(mLock);
        return WaitUntil(lock, mChanged, [&] {
            for (const Heard& heard : mHeard)
                if (heard.what == what && heard.value == value) {
                    found = heard;
                    return true;
                }
            return false;
        });
    }

    std::vector<Heard> HeardSoFar()
    {
        std::lock_guard<std::mutex> lock(mLock);
        return mHeard;
    }

    bool mInstalled = false;
    std::mutex mLock;
    std::condition_variable mChanged;
    std::vector<Heard> mHeard;
};

TEST_F(NotificationTest, NameAndFormatChangesReachTheCallbackOnANotificationThread)
{
    Install();
    ASSERT_TRUE(sim::RenameSoundDevice(mHeadphones, u"Studio Headphones"));
    Heard heard;
    ASSERT_TRUE(WaitFor(imm::kEndpointPropertyChanged, 1, heard));
    EXPECT_EQ(heard.name.mDeviceID, Bare(kHeadphonesGuid));
    EXPECT_EQ(heard.name.mName, u"Studio Headphones");
    EXPECT_NE(heard.thread, std::this_thread::get_id());

    ASSERT_TRUE(sim::SetSoundEngineFormat(mSpeakers, 96000, 4));
    ASSERT_TRUE(WaitFor(imm::kEndpointPropertyChanged, 2, heard));
    EXPECT_EQ(heard.format.mDeviceID, Bare(kSpeakersGuid));
    EXPECT_EQ(heard.format.mSampleRate, 96000u);
    EXPECT_EQ(heard.format.mNumChannels, 4u);
    EXPECT_NE(heard.thread, std::this_thread::get_id());
}

TEST_F(NotificationTest, APropertyChangeOfAnotherTypeGivesNoCallback)
{
    Install();
    const PROPERTYKEY someFlag = {ids::KSCATEGORY_AUDIO, 3};
    ASSERT_TRUE(sim::SetEndpointProperty(mSpeakers, someFlag, FlagValue(true)));
    // A number whose endpoint format cannot be read gives none either.
    ASSERT_TRUE(sim::SetEndpointProperty(mHeadphones, ids::PKEY_AudioEngine_DeviceFormat, NumberValue(1)));
    ASSERT_TRUE(WaitForQuietNotifications());
    EXPECT_TRUE(HeardSoFar().empty());

    // The same client hears a name change that follows.
    ASSERT_TRUE(sim::SetEndpointProperty(mSpeakers, ids::PKEY_Device_FriendlyName, TextValue(u"Planted")));
    Heard heard;
    ASSERT_TRUE(WaitFor(imm::kEndpointPropertyChanged, 1, heard));
    EXPECT_EQ(heard.name.mName, u"Planted");
    EXPECT_EQ(HeardSoFar().size(), 1u);
}

TEST_F(NotificationTest, ANameChangeOfAnEndpointThatIsNoLongerActiveGivesNoCallback)
{
    Install();
    ASSERT_TRUE(sim::UnplugSoundDevice(mHeadphones));
    ASSERT_TRUE(sim::SetEndpointProperty(mHeadphones, ids::PKEY_Device_FriendlyName, TextValue(u"Gone")));
    ASSERT_TRUE(WaitForQuietNotifications());
    for (const Heard& heard : HeardSoFar())
        EXPECT_NE(heard.what, imm::kEndpointPropertyChanged) << zelcore::utility::UTF16to8(heard.name.mName);
    Heard unplugged;
    EXPECT_TRUE(WaitFor(imm::kEndpointDeviceChanged, DEVICE_STATE_NOTPRESENT, unplugged)) << "the client was listening";
}

TEST_F(NotificationTest, DeviceChangesPassTheStateAndTheEndpointID)
{
    Install();
    const String endpointID = String(sim::GetSoundDevice(mHeadphones)->functionInstanceId);
    ASSERT_TRUE(sim::UnplugSoundDevice(mHeadphones));
    Heard heard;
    ASSERT_TRUE(WaitFor(imm::kEndpointDeviceChanged, DEVICE_STATE_NOTPRESENT, heard));
    EXPECT_EQ(heard.endpointID, endpointID);

    ASSERT_TRUE(sim::PlugSoundDevice(mHeadphones));
    ASSERT_TRUE(WaitFor(imm::kEndpointDeviceChanged, DEVICE_STATE_ACTIVE, heard));
    EXPECT_EQ(heard.endpointID, endpointID);
}

TEST_F(NotificationTest, RemovalWaitsForACallbackThatIsRunning)
{
    std::mutex lock;
    std::condition_variable changed;
    bool entered = false;
    bool released = false;
    std::atomic<bool> finished{false};
    ASSERT_TRUE(WaitForQuietNotifications());
    mInstalled = imm::SetNotificationCallback([&](imm::ChangedWhat, std::uint64_t, std::int64_t) {
        std::unique_lock<std::mutex> held(lock);
        entered = true;
        changed.notify_all();
        changed.wait(held, [&] { return released; });
        finished = true;
    });
    ASSERT_TRUE(mInstalled);
    ASSERT_TRUE(sim::RenameSoundDevice(mSpeakers, u"Renamed"));
    {
        std::unique_lock<std::mutex> held(lock);
        ASSERT_TRUE(WaitUntil(held, changed, [&] { return entered; }));
    }

    std::atomic<bool> removed{false};
    bool finishedWhenRemoved = false;
    std::thread remover([&] {
        imm::SetNotificationCallback({});
        finishedWhenRemoved = finished;
        removed = true;
    });
    // Give the removal a moment to reach its wait; a removal that did not wait shows as
    // `removed` here, and in any case as a callback that had not finished when it returned.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(removed);
    {
        std::lock_guard<std::mutex> held(lock);
        released = true;
        changed.notify_all();
    }
    remover.join();
    mInstalled = false;
    EXPECT_TRUE(finishedWhenRemoved);
    EXPECT_EQ(sim::CountOpen().notifications, mOpenAtStart.notifications);
}

TEST_F(NotificationTest, ASecondInstallationAndARemovalOfNothingAreContractFailures)
{
    Install();
    EXPECT_THROW(imm::SetNotificationCallback([](imm::ChangedWhat, std::uint64_t, std::int64_t) {}),
                 zelcore::config::Error);
    EXPECT_FALSE(imm::SetNotificationCallback({}));
    mInstalled = false;
    EXPECT_THROW(imm::SetNotificationCallback({}), zelcore::config::Error);
}

TEST_F(NotificationTest, AClientThatCannotBeMadeStaysOffSilently)
{
    for (const char* call : {"CoCreateInstance", "IMMDeviceEnumerator::RegisterEndpointNotificationCallback"}) {
        sim::FailCall(call);
        EXPECT_FALSE(imm::SetNotificationCallback([](imm::ChangedWhat, std::uint64_t, std::int64_t) {})) << call;
        EXPECT_EQ(sim::CountOpen().notifications, mOpenAtStart.notifications) << call;
        EXPECT_EQ(sim::CountOpen().comObjects, mOpenAtStart.comObjects) << call;
        sim::ClearFaults();
    }
    // Nothing is installed, so a new installation is allowed.
    Install();
}

TEST_F(NotificationTest, AnInstalledClientIsRemovedEvenWhenTheVersionCannotBeRead)
{
    Install();
    sim::FailCall("GetVersionExW");
    EXPECT_FALSE(imm::SetNotificationCallback({}));
    mInstalled = false;
    EXPECT_EQ(sim::CountOpen().notifications, mOpenAtStart.notifications);
    sim::ClearFaults();
    Install();  // nothing is left installed
}

TEST_F(NotificationTest, AClientThatTheSystemKeepsAfterAFailedRemovalStaysAliveAndSilent)
{
    Install();
    sim::FailCall("IMMDeviceEnumerator::UnregisterEndpointNotificationCallback");
    EXPECT_FALSE(imm::SetNotificationCallback({}));
    mInstalled = false;
    // The system still calls the client: it must be there to be called, and pass nothing on.
    ASSERT_TRUE(sim::RenameSoundDevice(mSpeakers, u"Renamed"));
    ASSERT_TRUE(sim::UnplugSoundDevice(mSpeakers));
    ASSERT_TRUE(WaitForQuietNotifications());
    EXPECT_TRUE(HeardSoFar().empty());
    // The registration that the system kept is all that stays.
    EXPECT_EQ(sim::CountOpen().notifications, mOpenAtStart.notifications + 1);
    ++mOpenAtStart.notifications;
}

TEST_F(AudioMachineTest, ADefaultRoleThatNoDeviceTakesIsPassedOnWithAnEmptyEndpointID)
{
    // Windows names no endpoint when the last device that could take a role has gone; the
    // system's own notifications run on other threads, so only this thread's call is heard.
    ASSERT_TRUE(WaitForQuietNotifications());
    const std::thread::id testThread = std::this_thread::get_id();
    std::uint64_t heardValue = 0;
    String heardID = u"nothing heard";
    auto* client = new imm::CMMNotificationClient([&](imm::ChangedWhat what, std::uint64_t value, std::int64_t data) {
        if (std::this_thread::get_id() != testThread || what != imm::kEndpointDeviceChanged)
            return;
        heardValue = value;
        heardID = zelwin32::Utf16(reinterpret_cast<LPCWSTR>(static_cast<std::intptr_t>(data)));
    });
    ASSERT_TRUE(client->IsValid());
    EXPECT_EQ(client->OnDefaultDeviceChanged(eRender, eConsole, nullptr), S_OK);
    EXPECT_EQ(heardValue, 1u);
    EXPECT_EQ(heardID, String());
    client->Close();
    client->Release();
}

}  // namespace
}  // namespace zelaudiodevice::test
