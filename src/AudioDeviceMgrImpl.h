#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include <boost/function.hpp>
#include <boost/intrusive_ptr.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/signals2/connection.hpp>
#include <boost/signals2/signal.hpp>

#include "AudioDevice.h"
#include "AudioDeviceClass.h"
#include "IdleTimeBroadcaster.h"
#include "zelaudiodevice/ChannelMap.h"
#include "zelaudiodevice/DevicePort.h"
#include "zelaudiodevice/ErrorCode.h"
#include "zelaudiodevice/Messages.h"
#include "zelcore/String.h"
#include "zelcore/Threads.h"

namespace zelaudiodevice {

/// The I/O block-size limits in frames and the most input channels that the default input map
/// and the "Default Stereo Input" port carry.
inline constexpr long kMinimalIOBlockSize = 16;
inline constexpr long kMaximalIOBlockSize = 8192;
inline constexpr long kInputChannelCountLimit = 2;

/// The IDs of the default ports as the last rebuild that built ports numbered them; -1 until
/// one did. Main thread.
extern std::int32_t sDefaultStereoInputPortID;
extern std::int32_t sDefaultStereoOutputPortID;
extern std::int32_t sDefault51OutputPortID;

/// The public message channel: (what, type, data, text).
using MessageSignal = boost::signals2::signal<void(MessageWhat, MessageType, long, zelcore::utility::String)>;

class ManagerLink;

/// The library's single manager: the device classes, the current device (never empty), group
/// changes, messages, channel maps and ports, settings strings.
///
/// Threads. Every operation belongs to the host's main thread, the one that constructed the
/// manager, except GetCurrentDevice and PostToMainThread, which any thread may call, and the two
/// report callbacks that the classes receive (OnDeviceClassMessage, OnDeviceMessage), which run
/// on the reporting thread and touch only atomics, the current device's suspension, the dropout
/// timer's start and the executor's post. The current device is replaced only on the main thread and
/// only under the current-device lock, which is held just for copying or swapping the pointer,
/// so another thread's reference is always to a live device and never waits for the main
/// thread's work. Reports reach the manager through a link that the destructor cuts (waiting for
/// reports in progress) before anything is torn down, and posted work runs on the main thread,
/// whose executor is shut down (dropping what is queued) before the manager goes.
class AudioDeviceMgrImpl {
public:
    AudioDeviceMgrImpl();
    virtual ~AudioDeviceMgrImpl();
    AudioDeviceMgrImpl(const AudioDeviceMgrImpl&) = delete;
    AudioDeviceMgrImpl& operator=(const AudioDeviceMgrImpl&) = delete;

    // ---- Classes and the current device ------------------------------------------------------
    /// Stores the classes and installs the manager's three callbacks in each.
    void SetDeviceClasses(const std::vector<AudioDeviceClassPtr>& classes);
    /// Queues work for the main thread's event loop; dropped once the manager is going. Any thread.
    void PostToMainThread(const boost::function<void()>& work, unsigned value);
    void GetDeviceClassList(std::vector<unsigned long>& classes) const;
    AudioDeviceClassPtr GetDeviceClass(const unsigned long& classID) const;
    zelcore::utility::String GetDeviceClassName(const unsigned long& classID) const;
    void GetDeviceInfoMap(const unsigned long& classID, DeviceInfoMap& devices, InputOutputType filter) const;
    /// A new reference to the current device. Any thread.
    AudioDevicePtr GetCurrentDevice() const;
    /// The same, with the number of replacements that made it current. Any thread.
    AudioDevicePtr GetCurrentDevice(std::uint64_t& generation) const;
    /// The current device of the manager that is alive, null when none is; any thread (the
    /// manager of sAudioDeviceMgr may be deleted meanwhile by the main thread).
    static AudioDevicePtr GetCurrentDeviceOfLiveManager();
    /// Makes `device` current and waits (at most 21 x 50 ms) for the old one's other holders.
    void SetCurrentDevice(const AudioDevicePtr& device);
    ErrorCode SelectDevice(const unsigned long& classID, const zelcore::utility::String& uid, bool force);
    ErrorCode SelectMultiDevice(const unsigned long& classID, const zelcore::utility::String& inputUID,
                                const zelcore::utility::String& outputUID, bool inputIsMaster,
                                const zelcore::utility::String& inputName, const zelcore::utility::String& outputName);
    ErrorCode SelectMultiDevice(const unsigned long& classID, const zelcore::utility::String& inputUID,
                                const zelcore::utility::String& outputUID, bool inputIsMaster,
                                const zelcore::utility::String& inputName, const zelcore::utility::String& outputName,
                                long ioBlockSize, float sampleRate);
    ErrorCode LoadDefaultDevice();
    ErrorCode ReloadCurrentDevice();
    void ReleaseCurrentDevice();
    /// Whether that side of the current device is a null device.
    bool IsNullAudioDevice(bool isInput = false) const;
    bool IsAudioDeviceWorking(bool isInput) const;

    // ---- Group changes -----------------------------------------------------------------------
    ErrorCode SetSampleRate(float rate);
    ErrorCode SetIOBlockSize(long frames);
    /// Closes and reopens the current device as a group change; when another scope is open, the
    /// reopening waits until the last open scope has ended.
    void RestartDevice();
    ErrorCode GetErrorOccuredDuringLastGroupChange() const { return mLastGroupChangeError; }

    // ---- Messages ----------------------------------------------------------------------------
    MessageSignal& GetMessageSignal() { return mSignal; }
    /// The only emitter of the signal; counts scopes and runs the group-change hooks.
    void SendMessage(MessageWhat what, MessageType type, long data, zelcore::utility::String text);
    /// Any thread.
    void OnDeviceClassMessage(AudioDeviceClass::MessageType type, long data, zelcore::utility::String text);
    /// Any thread.
    void OnDeviceMessage(AudioDevicePtr device, AudioDevice::MessageWhat what, AudioDevice::MessageType type,
                         long data);

    // ---- Channel maps and ports --------------------------------------------------------------
    void SetDeviceChannelMaps(const ChannelMap& input, const ChannelMap& output);
    ChannelMap GetDeviceChannelMap(bool isInput) const;
    DevicePortSet GetPortList(bool isInput, bool includeDefaultOutput) const;
    DevicePortPtr GetPort(long portID, bool isInput) const;

    // ---- Settings ----------------------------------------------------------------------------
    zelcore::utility::String GetIOSettings() const;
    ErrorCode SetIOSettings(const unsigned long& classID, const zelcore::utility::String& settings);

private:
    void TraceMessageCount(MessageType type, bool begin, long count) const;
    void OnFirstBeginMessage(MessageType type, long data, const zelcore::utility::String& text);
    void OnGroupEnd();
    /// Runs `change` on the null stand-in inside a scope of `type` whose change carries `value`,
    /// and inside a group change of its own unless one is open: that group's end reopens the device.
    ErrorCode ChangeInGroup(MessageType type, long value, const boost::function<ErrorCode()>& change);

    void HandleDeviceClassMessage(AudioDeviceClass::MessageType type, long data, zelcore::utility::String text);
    void OnTimedDeviceListChanged();
    /// `heldDevice`: the reporting device, held so that it is released on the main thread.
    void OnDeviceMessagePosted(const boost::shared_ptr<AudioDevicePtr>& heldDevice, AudioDevice::MessageWhat what,
                               AudioDevice::MessageType type, long data);
    void OnDropoutTimer();
    /// Runs a device's request on the main thread (posted by OnDeviceMessage); a restart or reload
    /// does nothing when the current device was replaced since `generation`, the request's.
    void HandleDeviceRequest(AudioDevice::MessageType type, long data, std::uint64_t generation);
    /// Whether a request has to wait, because an open scope that is no group change would stop
    /// it from closing the device.
    bool MustDeferRequest() const;
    void PostDeferredRequests();
    /// Silences the current device and answers the generation of the device it silenced.
    std::uint64_t SuspendCurrentDevice();
    /// Gives up a reference taken on a reporting thread; the last one is handed to the main
    /// thread, so that no device is destroyed on its own audio thread.
    void DropOffMainThread(AudioDevicePtr& device);

    AudioDeviceClassPtr FindClass(const unsigned long& classID) const;
    /// The swap under the current-device lock; answers the old device.
    AudioDevicePtr ExchangeCurrentDevice(const AudioDevicePtr& device);
    /// Replaces the current device by its null copy unless that side is a null device already.
    void CloseCurrentDevice();
    /// Makes the device that `create` opens current and signals the selection's success. Answers
    /// the error that opening raised, or kDeviceFailedToOpen when it gave no device.
    ErrorCode MakeCurrent(const boost::function<AudioDevicePtr()>& create, ScSignalBeginEnd& selection);

    void UpdateChannelMaps();
    void RebuildPortLists();
    void AddMonoPorts(long& nextID, long channelCount, const std::vector<zelcore::utility::String>& names,
                      DevicePortSet& ports) const;
    void AddStereoPairPorts(long& nextID, long channelCount, const std::vector<zelcore::utility::String>& names,
                            DevicePortSet& ports) const;
    void AddDefaultStereoOutputPort(long& nextID, const ChannelMap& outputMap, DevicePortSet& ports) const;
    void AddDefaultSurroundOutputPort(long& nextID, long channelCount, const ChannelMap& outputMap,
                                      DevicePortSet& ports) const;

    MessageSignal mSignal;
    bool mMessagesEnabled = true;
    std::atomic<std::int32_t> mBeginCount{0};
    std::vector<AudioDeviceClassPtr> mClasses;
    AudioDevicePtr mCurrentDevice;  // written under the current-device lock; read freely on the main thread
    // Counts the replacements of the current device, under its lock; any thread reads it.
    std::atomic<std::uint64_t> mDeviceGeneration{0};
    zelcore::threads::ExecutorPtr mMainExecutor;
    IdleCountdownTimer mDeviceListTimer;
    boost::signals2::scoped_connection mDeviceListTimerConnection;
    IdleCountdownTimer mDropoutTimer;
    boost::signals2::scoped_connection mDropoutTimerConnection;
    std::atomic<std::int32_t> mDropoutCount{0};  // reporting threads and the main thread
    boost::intrusive_ptr<ScSignalBeginEnd> mPendingDeviceListChange;
    bool mInGroupChange = false;
    std::int32_t mGroupDepth = 0;  // the group scopes open since the outermost group began
    ErrorCode mLastGroupChangeError = kNoError;
    std::atomic<std::int32_t> mPendingDeviceMessages{0};  // reporting threads and the main thread
    ChannelMap mInputChannelMap;
    ChannelMap mOutputChannelMap;
    zelcore::utility::String mInputMapDeviceUID;
    zelcore::utility::String mOutputMapDeviceUID;
    DevicePortSet mInputPorts;
    DevicePortSet mOutputPorts;
    std::int32_t mReloadNesting = 0;

    // Device requests that arrived while a scope other than a group change was open; posted
    // again when the last scope ends. Main thread.
    std::vector<boost::function<void()>> mDeferredRequests;
    bool mRestartDeferred = false;
    std::uint64_t mRestartDeferredGeneration = 0;
    std::uint32_t mMainThreadID;
    boost::shared_ptr<ManagerLink> mLink;
};

/// The manager singleton: set by Initialize, emptied by Shutdown after the manager is deleted.
/// Main thread.
extern std::unique_ptr<AudioDeviceMgrImpl> sAudioDeviceMgr;

/// The manager's message signal; a contract failure without manager.
MessageSignal& GetMessageSignal();
/// Sends through the manager; a contract failure without manager.
void SendAudioDeviceMessage(MessageWhat what, MessageType type, long data, zelcore::utility::String text);

}  // namespace zelaudiodevice
