#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <set>
#include <shared_mutex>
#include <vector>

#include <boost/thread/recursive_mutex.hpp>

#include "AudioDevice.h"
#include "AudioDeviceClass.h"

namespace zelaudiodevice {

/// One device over an input and an output device of one other class (one device for both
/// directions when both UIDs are equal), driven by the master sub-device's clock. It has no
/// thread of its own: its processing runs on the master sub-device's audio thread inside that
/// device's service. Lock order: the stacked device before a sub-device; the audio path only
/// tries the stacked device's lock. Everything else runs on the main thread.
class MultiAudioDevice : public AudioDevice {
public:
    /// The block-size range of a sub-device that lists no sizes, and the stacked device's when no
    /// sub-device gives one.
    static constexpr long kWidestMinIOBlockSize = 16;
    static constexpr long kWidestMaxIOBlockSize = 8192;

    MultiAudioDevice(AudioDeviceClassPtr subClass, zelcore::utility::String inputUID,
                     zelcore::utility::String outputUID, bool inputIsMaster, long ioBlockSize, float sampleRate,
                     zelcore::utility::String inputName, zelcore::utility::String outputName);
    ~MultiAudioDevice() override;

    unsigned long GetClassID() override;
    unsigned long GetClassIDForDirection(bool isInput) override;
    zelcore::utility::String GetDeviceName(bool isInput) override;
    zelcore::utility::String GetDeviceUID(bool isInput) override;
    long GetNumChannels(bool isInput) override;
    std::vector<zelcore::utility::String>& GetChannelNames(bool isInput,
                                                           std::vector<zelcore::utility::String>& names) override;
    bool IsSampleRateConsistent() override;
    bool IsWorking() override;
    bool IsRunning() override;
    std::vector<float> GetSupportedSampleRates() override;
    zelcore::utility::String GetMasterDeviceUID() override;
    bool IsInputMaster() override;
    long GetClockSource(bool isInput) override;
    zelcore::utility::String GetClockSourceName(long index, bool isInput) override;
    bool HasClockSourceChoice(bool isInput) override;
    void UpdateClockSources(bool isInput) override;
    double GetElapsedSeconds(std::uint64_t& tick) override;
    AudioDeviceStreamPtr CreateStream(bool isInput, const ChannelMap& map, float clientRate) override;
    void DestroyStream(const AudioDeviceStreamPtr& stream) override;
    void ResetStream(AudioDeviceStreamPtr stream) override;
    void ResetOutputStreams() override;
    bool HardwareSettingsChanged() override;
    ErrorCode StartInput() override;
    ErrorCode StartOutput() override;
    ErrorCode Stop() override;
    bool IsSameDeviceForInputAndOutput() override;
    ErrorCode Open() override;
    ErrorCode Close() override;
    ErrorCode Start() override;
    void SetDeviceUID(const zelcore::utility::String& uid, bool isInput) override;
    void SetDeviceName(const zelcore::utility::String& name, bool isInput) override;
    ErrorCode SetSampleRate(float rate) override;
    ErrorCode SetIOBlockSize(long frames) override;
    ErrorCode SetClockSource(long index, bool isInput) override;
    ErrorCode OnDeviceListChanged() override;
    long GetBitDepth(bool isInput, long channel) override;

    virtual AudioDeviceClassPtr GetSubDeviceClass();
    virtual AudioDevicePtr GetMasterDevice();

    /// New references to the sub-devices; null when missing. Any thread.
    AudioDevicePtr GetInputDevice();
    AudioDevicePtr GetOutputDevice();
    bool IsOutputRunning();
    void UpdateLatencies();

private:
    // The processing callbacks, installed by Start as the sub-devices' I/O callbacks. Each runs on
    // its sub-device's audio thread inside that device's service, which holds its device lock. They
    // decide without a lock which of them drives; the driving one runs ProcessIO, which only tries
    // the stacked device's lock and skips the block when it is busy.
    void OnInputIO(std::uint64_t tick, bool priming);
    void OnOutputIO(std::uint64_t tick, bool priming);
    /// One block: the input move, the host's service, the output move, the load. `caller` is the
    /// sub-device on whose audio thread this runs.
    void ProcessIO(const AudioDevice* caller, std::uint64_t tick, bool priming);
    void MoveInput(AudioDevice& source, bool sourceFilledOnThisThread);
    void MoveOutput(AudioDevice& destination);
    /// Whether the running output would play less than its next block unless the host is called.
    bool OutputStarves(AudioDevice* output);

    /// What the sub-devices' message callbacks reach this device through: the device until its
    /// destructor begins, which detaches it once no message is being handled, so that no message
    /// and no work posted for one ever reaches a device that is going. Any thread.
    struct MessageLink {
        std::shared_mutex mutex;
        MultiAudioDevice* device = nullptr;  // under mutex
    };
    using MessageLinkPtr = std::shared_ptr<MessageLink>;
    static void ForwardSubDeviceMessage(const MessageLinkPtr& link, AudioDevicePtr sender, MessageWhat what,
                                        MessageType type, long data);
    static void FinishPostedSubDeviceChange(const MessageLinkPtr& link, const AudioDevicePtr& sender, MessageType type);

    /// A sub-device's message: keeps the processing out while the sub-device changes its rate or
    /// channels, follows the master's rate, then passes the message on. The sender's thread.
    void OnSubDeviceMessage(const MessageLinkPtr& link, AudioDevicePtr sender, MessageWhat what, MessageType type,
                            long data);
    /// The end of a sub-device's rate or channel change: follows it, then lifts the suspension.
    void FinishSubDeviceChange(const AudioDevicePtr& sender, MessageType type);
    /// Both locks held.
    void FollowSubDeviceRate(AudioDevice& sender);
    ErrorCode CheckSubDevicesRecoverable();
    void ReplaceDeadSubDevice(bool isInput);

    // The steps of Open; main thread.
    bool LookUpDevice(const zelcore::utility::String& uid, DeviceInfo& info);
    void OpenOutputDevice(long& minFrames, long& maxFrames, DeviceInfo& info);
    void OpenInputDevice(const DeviceInfo& info);
    AudioDevicePtr CreateSubDevice(const zelcore::utility::String& uid, bool start);
    void AdoptSubDevice(const AudioDevicePtr& device, std::atomic<AudioDevice*>& slot);
    void FollowMasterAtOpen();
    void ListenToSubDevices();

    /// The channel counts and ring vectors from the sub-devices. Takes both locks.
    void MirrorSubDeviceChannels();
    /// The device that serves the input direction: the output sub-device when one device serves
    /// both directions.
    AudioDevice* InputSource();
    /// The sub-device of one direction, without that fallback.
    AudioDevice* DirectionDevice(bool isInput) const;
    AudioDevice* MasterDevice();
    AudioDevice* SlaveDevice();

    // The base gives a device its own rings and lock only; a sub-device's are members of another
    // object, reached through member pointers that a derived class may form.
    static PhysicalStreams& RingsOf(AudioDevice& device, bool isInput);
    static boost::recursive_mutex& DeviceLockOf(AudioDevice& device);

    const AudioDeviceClassPtr mSubDeviceClass;
    // Changed on the main thread under the device lock; other threads read them under it.
    zelcore::utility::String mInputDeviceUID;
    zelcore::utility::String mOutputDeviceUID;
    // Main thread.
    zelcore::utility::String mInputDeviceName;
    zelcore::utility::String mOutputDeviceName;
    // The sub-devices as every thread reads them, without a lock. The main thread sets them at
    // Open and when it replaces a dead one (then holding both locks, so that no processing pass
    // sees the change halfway); a replaced sub-device is stopped and kept in mSubDeviceOwners
    // until the destructor, so that a pointer read here never dangles and no audio thread ever
    // drops a sub-device's last reference.
    std::atomic<AudioDevice*> mInputDevice{nullptr};
    std::atomic<AudioDevice*> mOutputDevice{nullptr};
    std::vector<AudioDevicePtr> mSubDeviceOwners;  // main thread
    // Set at Open before this device listens to its sub-devices; read on the senders' threads.
    DeviceMessageCallback mSubDeviceMessageCallback;
    const bool mInputIsMaster;
    std::set<AudioDeviceStreamPtr> mTwinStreams;  // main thread
    std::atomic<bool> mSavedIOSuspended{false};
    std::atomic<std::int32_t> mSuspendNesting{0};
    const MessageLinkPtr mMessageLink;
};

}  // namespace zelaudiodevice
