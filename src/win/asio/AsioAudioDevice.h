#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include <boost/function.hpp>

#include "AudioDevice.h"
#include "win/asio/AsioDeviceInfo.h"
#include "zelasio/AsioHost.h"
#include "zelasio/AsioInterface.h"
#include "zelcore/String.h"

namespace zelaudiodevice {

/// What a device calls after a driver reset: the driver's UID, its new rate and block size.
using AsioDriverChangedFunction = boost::function<void(const zelcore::utility::String&, float, std::int32_t)>;

/// The device of a loaded ASIO driver: all the driver's inputs and outputs. It creates the
/// driver's double buffers, converts between the driver's sample types and the rings in the buffer
/// switch, answers the driver's messages, and asks the manager for a reload when the driver
/// reports a reset.
///
/// Threads. Open, Close, Start, Stop, the setters and the destructor run on the main thread; the
/// driver's callbacks on the driver's thread(s). The device acts on the driver only while the
/// driver loaded for it is the current one, and no callback runs in a device that is being closed
/// or destroyed.
class AsioAudioDevice : public AudioDevice {
public:
    static constexpr unsigned long kClassID = 0x6173696F;  // 'asio'

    /// Made unopened by the class from the record of the driver it has just loaded and probed.
    AsioAudioDevice(const AsioDeviceInfo& info, long ioBlockSize, float sampleRate,
                    const AsioDriverChangedFunction& driverChanged);
    ~AsioAudioDevice() override;

    unsigned long GetClassID() override;
    std::vector<zelcore::utility::String>& GetChannelNames(bool isInput,
                                                           std::vector<zelcore::utility::String>& names) override;
    std::vector<float> GetSupportedSampleRates() override;
    bool HardwareSettingsChanged() override;
    ErrorCode Stop() override;
    ErrorCode Open() override;
    ErrorCode Close() override;
    ErrorCode Start() override;
    ErrorCode SetSampleRate(float rate) override;
    ErrorCode SetIOBlockSize(long frames) override;

    /// Set by the class while the driver's control panel is open; resets are ignored meanwhile.
    void SetControlPanelOpen(bool open) { mControlPanelOpen.store(open); }
    bool IsControlPanelOpen() const { return mControlPanelOpen.load(); }
    /// Clears the running mark (the class stopped the driver for its control panel).
    void ClearRunning() { mRunning.store(0); }

    /// The driver record as the device holds it now. Main thread.
    const AsioDeviceInfo& GetDriverRecord() const { return mInfo; }

    // The driver's callbacks: free functions of the back end placed in the callback record.
    static void AsioBufferSwitch(std::int32_t doubleBufferIndex, ASIOBool directProcess);
    static void AsioSampleRateDidChange(ASIOSampleRate rate);
    static std::int32_t AsioMessage(std::int32_t selector, std::int32_t value, void* message, double* opt);
    static ASIOTime* AsioBufferSwitchTimeInfo(ASIOTime* params, std::int32_t doubleBufferIndex, ASIOBool directProcess);

private:
    class CallbackEntry;

    bool CreateBuffers();
    void ProcessBuffers(const ASIOTime& time, std::int32_t doubleBufferIndex);
    void ConvertChannel(std::int32_t position, std::int32_t doubleBufferIndex, bool locked, bool& dropout);
    void OnDriverReset();
    /// A reset that came while the device could not yet pass it on; handled by a buffer switch.
    void HandleDeferredReset();
    bool CanReportReset() const;
    void TraceSampleType();
    /// Whether the driver loaded for this device is still the current one. Any thread.
    bool OwnsDriver() const;
    /// Stops the callbacks from entering this device and waits for those inside to leave.
    void DisconnectCallbacks();

    AsioDeviceInfo mInfo;
    std::shared_ptr<float[]> mScratch;  // one I/O block, made at open
    AsioDriverChangedFunction mDriverChanged;
    std::atomic<bool> mControlPanelOpen{false};

    AsioDrivers* mLoader = nullptr;  // the loader that loaded the driver, and that load's number
    std::uint64_t mLoad = 0;
    std::atomic<std::int32_t> mCallbacksInside{0};
    // Fixed while the buffers exist: the frames of each half, and the positions whose channel
    // information the driver gave (the switch touches no other half).
    std::int32_t mBufferFrames = 0;
    std::int32_t mDescribedChannels = 0;
    bool mBuffersCreated = false;
    std::atomic<bool> mInOpenOrStart{false};  // main thread writes, callbacks read
    std::atomic<bool> mResetDeferred{false};  // set by a callback, taken by the buffer switch
};

}  // namespace zelaudiodevice
