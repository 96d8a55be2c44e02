#pragma once

// What the ASIO class's tests share: the simulated machine's ASIO drivers as the test installs
// them, an initialized library, and the class itself.
//
//     AsioClassTest::SetUp leaves the machine without drivers; a test installs some, then Start().

#include <string>

#include <gtest/gtest.h>

#include "win/asio/AsioAudioDevice.h"
#include "win/asio/AsioAudioDeviceClass.h"
#include "zelasioloop/Loopback.h"
#include "zelaudiodevice/AudioDeviceMgr.h"
#include "zelcore/Guid.h"
#include "zelwin32/sim/Control.h"

namespace zelaudiodevice::test {

using zelcore::utility::String;
namespace loopback = zelasio::loopback;

// A second driver of the loopback kind, under its own name and class id.
inline constexpr char kSecondName[] = "Second Loopback";
// {3C1E0B7A-4D2F-4E61-9A83-0F5B6C7D8E92}
inline constexpr CLSID kSecondClsid = {0x3C1E0B7A, 0x4D2F, 0x4E61, {0x9A, 0x83, 0x0F, 0x5B, 0x6C, 0x7D, 0x8E, 0x92}};

/// The UID that the class lists a driver under: its class id's GUID text.
inline String UIDOf(const CLSID& clsid)
{
    return zelcore::utility::Guid(clsid).AsString();
}

inline const String kLoopbackUID = UIDOf(loopback::kLoopbackClsid);
inline const String kSecondUID = UIDOf(kSecondClsid);
inline const String kLoopbackWideName = zelcore::utility::AsciiToUTF16(loopback::kLoopbackName);

class AsioClassTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        mOpenBefore = zelwin32::sim::CountOpen();
        loopback::RemoveAllDrivers();
    }

    void TearDown() override
    {
        if (mStarted)
            Shutdown();
        for (const char* name : {loopback::kLoopbackName, kSecondName}) {
            const loopback::Stats stats = loopback::GetStats(name);
            EXPECT_EQ(stats.liveDrivers, 0) << name << ": every driver is released";
            EXPECT_EQ(stats.callsAfterRelease, 0u) << name;
        }
        loopback::UseDefaultDrivers();
        const zelwin32::sim::OpenCounts open = zelwin32::sim::CountOpen();
        EXPECT_EQ(open.threads, mOpenBefore.threads) << "no driver thread is left";
        EXPECT_EQ(open.handles, mOpenBefore.handles) << "no handle is left";
    }

    /// Installs the loopback driver under its usual name (and with `config`).
    static void InstallLoopback(const loopback::Config& config = loopback::Config())
    {
        ASSERT_TRUE(loopback::Install(loopback::kLoopbackName, loopback::kLoopbackClsid));
        loopback::Configure(loopback::kLoopbackName, config);
    }

    static void InstallSecond(const loopback::Config& config = loopback::Config())
    {
        ASSERT_TRUE(loopback::Install(kSecondName, kSecondClsid));
        loopback::Configure(kSecondName, config);
    }

    /// Initializes the library on the drivers installed so far.
    void Start()
    {
        Initialize();
        mStarted = true;
        mClass = dynamic_cast<AsioAudioDeviceClass*>(GetDeviceClass(AsioAudioDeviceClass::kClassID).get());
        ASSERT_NE(mClass, nullptr);
    }

    void Restart()
    {
        Shutdown();
        mStarted = false;
        Start();
    }

    DeviceInfoMap Devices(InputOutputType filter = kAnyInputOutput)
    {
        DeviceInfoMap devices;
        mClass->GetDeviceInfoMap(devices, filter);
        return devices;
    }

    AudioDevicePtr Create(const String& uid, long blockSize = 512, float rate = 44100.0f)
    {
        return mClass->CreateDeviceInstance(AudioDeviceClass::CreateDeviceData(uid, blockSize, rate, false));
    }

    AsioAudioDeviceClass* mClass = nullptr;
    bool mStarted = false;
    zelwin32::sim::OpenCounts mOpenBefore;
};

}  // namespace zelaudiodevice::test
