#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include <boost/function.hpp>

#include "AudioDeviceMgrImpl.h"

namespace zelaudiodevice {

/// What the device classes call to reach the manager: their three callbacks are bound to this
/// link, which classes and devices keep alive by shared ownership, and which the manager cuts
/// when it goes. A device or class that outlives the manager (the host may hold them) then
/// reports to nobody. Reports run on any thread and never wait for one another; only Cut waits,
/// for the reports in progress.
class ManagerLink {
public:
    explicit ManagerLink(AudioDeviceMgrImpl* manager) : mManager(manager) {}
    ManagerLink(const ManagerLink&) = delete;
    ManagerLink& operator=(const ManagerLink&) = delete;

    void OnDeviceClassMessage(AudioDeviceClass::MessageType type, long data, zelcore::utility::String text)
    {
        const InFlight report(*this);
        if (report.Reaches())
            mManager->OnDeviceClassMessage(type, data, std::move(text));
    }

    void OnDeviceMessage(AudioDevicePtr device, AudioDevice::MessageWhat what, AudioDevice::MessageType type, long data)
    {
        const InFlight report(*this);
        if (report.Reaches())
            mManager->OnDeviceMessage(std::move(device), what, type, data);
    }

    void PostToMainThread(const boost::function<void()>& work, unsigned value)
    {
        const InFlight report(*this);
        if (report.Reaches())
            mManager->PostToMainThread(work, value);
    }

    /// Stops all further reports and returns once none is running. The manager's thread.
    void Cut()
    {
        mCut.store(true);
        while (mInFlight.load() != 0)
            std::this_thread::sleep_for(kCutPollInterval);
    }

private:
    static constexpr auto kCutPollInterval = std::chrono::milliseconds(1);

    // Counts a report for its whole run. The count goes up before the cut flag is read, and Cut
    // sets the flag before it reads the count, so a report that finds the link whole is always
    // waited for.
    class InFlight {
    public:
        explicit InFlight(ManagerLink& link) : mLink(link) { mLink.mInFlight.fetch_add(1); }
        ~InFlight() { mLink.mInFlight.fetch_sub(1); }
        InFlight(const InFlight&) = delete;
        InFlight& operator=(const InFlight&) = delete;
        bool Reaches() const { return !mLink.mCut.load(); }

    private:
        ManagerLink& mLink;
    };

    AudioDeviceMgrImpl* const mManager;
    std::atomic<bool> mCut{false};
    std::atomic<std::int32_t> mInFlight{0};
};

}  // namespace zelaudiodevice
