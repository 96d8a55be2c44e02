#pragma once

// What the MME class's tests share: a simulated machine described by the test, an initialized
// library with COM on the main thread, the class itself, a receiver that writes down what the
// host hears, and waits on the main thread's event loop.
//
//     MMEClassTest::SetUp gives an empty machine; a test adds devices, then calls Start().

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "win/mme/DirectSoundHelper.h"
#include "win/mme/MMEAudioDeviceClass.h"
#include "zelaudiodevice/AudioDeviceMgr.h"
#include "zelaudiodevice/Messages.h"
#include "zelcore/Threads.h"
#include "zelwin32/sim/Control.h"

namespace zelaudiodevice::test {

using zelcore::utility::String;
namespace sim = zelwin32::sim;

/// Writes down every message it hears: "begin group", "change latency 300", "end group 1".
class MessageLog : public AudioDeviceMessageReceiver {
public:
    std::vector<std::string> lines;

    bool Heard(const std::string& line) const
    {
        for (const std::string& heard : lines) {
            if (heard == line)
                return true;
        }
        return false;
    }
    int Count(const std::string& line) const
    {
        int count = 0;
        for (const std::string& heard : lines)
            count += heard == line ? 1 : 0;
        return count;
    }

protected:
    void OnAudioIOBeginMessage(bool, MessageType type, long, String) override
    {
        lines.push_back("begin " + Name(type));
    }
    void OnAudioIOEndMessage(bool, MessageType type, long data, String) override
    {
        lines.push_back("end " + Name(type) + " " + std::to_string(data));
    }
    void OnAudioIOProcessChange(MessageType type, long data, String) override
    {
        lines.push_back("change " + Name(type) + " " + std::to_string(data));
    }

private:
    static std::string Name(MessageType type)
    {
        static const char* const kNames[] = {"group",    "list", "died",    "select",  "rate",    "block", "clock",
                                             "channels", "name", "changed", "latency", "dropout", "string"};
        const auto index = static_cast<std::size_t>(type);
        return index < std::size(kNames) ? kNames[index] : "other";
    }
};

/// A device of the simulated machine, with the texts that tests look for.
inline sim::SoundDeviceDescription Device(sim::SoundDirection direction, const std::u16string& name,
                                          const std::u16string& guid)
{
    sim::SoundDeviceDescription description;
    description.direction = direction;
    description.name = name;
    description.endpointGuid = u"{" + guid + u"}";
    return description;
}

inline bool PumpUntil(const boost::function<bool()>& done, std::uint32_t timeoutMs = 10000)
{
    return zelcore::threads::RunEventLoopUntil(done, timeoutMs);
}

class MMEClassTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        sim::UseDefaultSoundMachine();
        sim::RemoveAllSoundDevices();
        // What DirectSound lists is read again by the next DirectSoundHelper.
        DirectSoundHelper::DeleteInstance();
        // The machine announces its changes on threads of its own: let the last test's go first.
        ASSERT_TRUE(zelcore::threads::RunEventLoopUntil([] { return sim::PendingNotifications() == 0; }, 10000));
    }

    void TearDown() override
    {
        // A host's loop runs until it shuts down: what the machine still announces arrives first.
        EXPECT_TRUE(zelcore::threads::RunEventLoopUntil([] { return sim::PendingNotifications() == 0; }, 10000));
        if (mStarted)
            Shutdown();
        DirectSoundHelper::DeleteInstance();
        sim::ClearFaults();
        sim::UseDefaultSoundMachine();
        CoUninitialize();
    }

    /// Initializes the library on the machine as described so far.
    void Start()
    {
        // What the test did to the machine is announced first, so that the class starts from a
        // settled list: an announcement that reached its new window would mark the list dirty.
        ASSERT_TRUE(zelcore::threads::RunEventLoopUntil([] { return sim::PendingNotifications() == 0; }, 10000));
        Initialize();
        mStarted = true;
        mClass = dynamic_cast<MMEAudioDeviceClass*>(GetDeviceClass(kMMEDeviceClassIdentifier).get());
        ASSERT_NE(mClass, nullptr);
    }

    DeviceInfoMap Devices(InputOutputType filter = kAnyInputOutput)
    {
        DeviceInfoMap devices;
        mClass->GetDeviceInfoMap(devices, filter);
        return devices;
    }

    MMEAudioDeviceClass* mClass = nullptr;
    bool mStarted = false;
};

}  // namespace zelaudiodevice::test
