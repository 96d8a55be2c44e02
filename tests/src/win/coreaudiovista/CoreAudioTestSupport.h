// What the Core Audio and DirectSound tests share: a simulated machine described afresh for each
// test, COM on the test's thread, and a check that every COM object and module is given back.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "win/WindowsIds.h"
#include "zelcore/String.h"
#include "zelwin32/Win32.h"
#include "zelwin32/sim/Control.h"

namespace zelaudiodevice::test {

namespace sim = zelwin32::sim;

/// Long enough for anything that should happen; a test that waits this long has failed.
constexpr std::chrono::seconds kPatience{10};

inline const std::u16string kSpeakersGuid = u"{8E1D3C6A-1B2C-4D5E-9F00-112233445566}";
inline const std::u16string kHeadphonesGuid = u"{0A0B0C0D-1111-2222-3333-444455556666}";
inline const std::u16string kMicrophoneGuid = u"{FEDCBA98-7654-4321-ABCD-EF0123456789}";

/// The text of a GUID without its braces.
inline zelcore::utility::String Bare(const std::u16string& guid)
{
    return zelcore::utility::String(guid.substr(1, guid.size() - 2));
}

inline zelcore::utility::String LowerCase(const zelcore::utility::String& text)
{
    zelcore::utility::String lower = text;
    for (char16_t& unit : lower)
        if (unit >= u'A' && unit <= u'Z')
            unit = static_cast<char16_t>(unit - u'A' + u'a');
    return lower;
}

inline sim::SoundDeviceDescription Device(sim::SoundDirection direction, const std::u16string& name,
                                          const std::u16string& guid)
{
    sim::SoundDeviceDescription description;
    description.direction = direction;
    description.name = name;
    description.endpointGuid = guid;
    return description;
}

/// Two outputs and one input, each with an endpoint and in DirectSound. COM is initialised on the
/// test's thread for the test's whole run.
class AudioMachineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        sim::ClearFaults();
        sim::SetCoreAudioPresent(true);
        sim::SetDirectSoundInstalled(true);
        sim::RemoveAllSoundDevices();
        mSpeakers = sim::AddSoundDevice(Device(sim::SoundDirection::Output, u"Speakers", kSpeakersGuid));
        auto headphones = Device(sim::SoundDirection::Output, u"Headphones", kHeadphonesGuid);
        headphones.engineRate = 44100;
        headphones.engineChannels = 6;
        mHeadphones = sim::AddSoundDevice(headphones);
        mMicrophone = sim::AddSoundDevice(Device(sim::SoundDirection::Input, u"Microphone", kMicrophoneGuid));
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
        mOpenAtStart = sim::CountOpen();
    }

    void TearDown() override
    {
        sim::ClearFaults();
        sim::ClearEndpointProperties();
        const sim::OpenCounts open = sim::CountOpen();
        EXPECT_EQ(open.comObjects, mOpenAtStart.comObjects) << "every COM reference is released";
        EXPECT_EQ(open.modules, mOpenAtStart.modules) << "every library is freed";
        EXPECT_EQ(open.notifications, mOpenAtStart.notifications) << "every client is unregistered";
        CoUninitialize();
        sim::SetCoreAudioPresent(true);
        sim::SetDirectSoundInstalled(true);
    }

    sim::SoundDeviceId mSpeakers = 0;
    sim::SoundDeviceId mHeadphones = 0;
    sim::SoundDeviceId mMicrophone = 0;
    sim::OpenCounts mOpenAtStart;
};

/// Property values to plant on an endpoint.
inline PROPVARIANT NumberValue(ULONG number)
{
    PROPVARIANT value;
    PropVariantInit(&value);
    value.vt = VT_UI4;
    value.ulVal = number;
    return value;
}
inline PROPVARIANT TextValue(const char16_t* text)
{
    PROPVARIANT value;
    PropVariantInit(&value);
    value.vt = VT_LPWSTR;
    value.pwszVal = const_cast<LPWSTR>(zelwin32::Wide(text));
    return value;
}
inline PROPVARIANT BlobValue(BYTE* bytes, ULONG size)
{
    PROPVARIANT value;
    PropVariantInit(&value);
    value.vt = VT_BLOB;
    value.blob.cbSize = size;
    value.blob.pBlobData = bytes;
    return value;
}
inline PROPVARIANT FlagValue(bool flag)
{
    PROPVARIANT value;
    PropVariantInit(&value);
    value.vt = VT_BOOL;
    value.boolVal = flag ? -1 : 0;
    return value;
}

/// Waits, up to kPatience, until the machine has delivered every notification it has queued.
inline bool WaitForQuietNotifications()
{
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (sim::PendingNotifications() != 0) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

/// Waits, up to kPatience, until `ready` holds under `lock`.
template <class Predicate>
bool WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& changed, Predicate ready)
{
    return changed.wait_for(lock, kPatience, ready);
}

}  // namespace zelaudiodevice::test
