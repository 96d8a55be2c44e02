#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include <boost/function.hpp>
#include <boost/intrusive_ptr.hpp>
#include <boost/thread/recursive_mutex.hpp>

#include "AudioDeviceChannelMapStream.h"
#include "AudioDevicePhysicalStream.h"
#include "zelaudiodevice/AudioDeviceAccessor.h"

namespace zelaudiodevice {

class AudioDevice;
using AudioDevicePtr = boost::intrusive_ptr<AudioDevice>;
using PhysicalStreamPtr = boost::intrusive_ptr<AudioDevicePhysicalStream>;
using PhysicalStreams = std::vector<PhysicalStreamPtr>;
using AudioDeviceStreamPtr = boost::intrusive_ptr<AudioDeviceStream>;

/// The 16 standard sample rates, from 6000 to 192000 Hz.
std::vector<float> BuildStandardSampleRates();

/// The powers of two from 16 to 8192 that lie in [minFrames, maxFrames]; {minFrames} when none.
std::vector<long> BuildIOBlockSizeList(long minFrames, long maxFrames);

/// The base of every device: the host's interface with its default behaviour, and what back
/// ends, classes and the manager use.
///
/// Threads. The main thread opens, configures, attaches streams and destroys; the back end's
/// audio thread runs ServiceIOCallback and its own render or capture path; the manager's message
/// callbacks run on whatever thread reports. Two recursive locks: the stream lock before the
/// device lock wherever both are held. Audio paths only try the device lock and skip a block when
/// it is busy; they read the ring vectors only while holding it, and the ring vectors change only
/// while both locks are held, so no ring is freed under an audio thread. The fields that audio
/// threads read or write without a lock (suspension, running word, last service tick, loads,
/// rate, block size, channel counts, the input-fill switch, death, the message callback) are
/// atomics. An audio thread never waits for the main thread (see AudioThreadScope). No device is
/// destroyed on its own audio thread: back ends stop their threads in Close, which the destructor
/// of the back end calls.
class AudioDevice : public AudioDeviceAccessor {
public:
    /// What a device reports to its class and the manager.
    enum MessageWhat : std::int32_t {
        kBeginMessage = 1,          // a change begins (value 0)
        kProcessChangeMessage = 2,  // the change happened (value = the new value)
        kEndMessage = 3,            // the change ends (value 1 after success, else 0)
        kRequestMessage = 4,        // the device asks the manager to act; the type says what
    };

    enum MessageType : std::int32_t {
        kSampleRateChanged = 0,
        kIOBlockSizeChanged = 1,
        kClockSourceChanged = 2,
        kChannelConfigChanged = 3,
        kNameChanged = 4,
        kRestartRequest = 6,         // value 0
        kSetSampleRateRequest = 7,   // value = the rate
        kSetIOBlockSizeRequest = 8,  // value = frames
        kReloadRequest = 9,          // value 0
        kDropout = 10,               // value: a DropoutKind
    };

    /// What a dropout report's value says happened.
    enum DropoutKind : std::int32_t {
        kDropoutShortRing = 1,    // an output ring held less than a block
        kDropoutInputLost = 2,    // captured frames were lost before the host took them
        kDropoutTooManyDone = 3,  // more than half of an output's buffers had played
    };

    using DeviceMessageCallback = boost::function<void(AudioDevicePtr, MessageWhat, MessageType, long)>;
    using PostToMainThreadFunction = boost::function<void(const boost::function<void()>&, unsigned)>;

    AudioDevice(long ioBlockSize, float sampleRate);
    ~AudioDevice() override;

    // The host's interface, with the defaults of every device.
    unsigned long GetClassID() override = 0;
    unsigned long GetClassIDForDirection(bool isInput) override;
    zelcore::utility::String GetDeviceName(bool isInput) override;
    zelcore::utility::String GetDeviceUID(bool isInput) override;
    long GetNumChannels(bool isInput) override;
    std::vector<zelcore::utility::String>& GetChannelNames(bool isInput,
                                                           std::vector<zelcore::utility::String>& names) override;
    float GetSampleRate() override;
    bool IsSampleRateConsistent() override;
    double GetPeakLoad() override;
    bool IsWorking() override;
    bool IsRunning() override;
    bool HasResamplingStreams() override;
    long GetLatency(bool isInput) override;
    long GetIOBlockSize() override;
    std::vector<long> GetSupportedIOBlockSizes() override;
    std::vector<float> GetSupportedSampleRates() override;
    void SetSupportedSampleRates(const std::vector<float>& rates) override;
    void GetIOBlockSizeRange(long& minFrames, long& maxFrames) override;
    void SetIOBlockSizeRange(long minFrames, long maxFrames) override;
    zelcore::utility::String GetMasterDeviceUID() override;
    bool IsInputMaster() override;
    long GetClockSource(bool isInput) override;
    zelcore::utility::String GetClockSourceName(long index, bool isInput) override;
    bool HasClockSourceChoice(bool isInput) override;
    void UpdateClockSources(bool isInput) override;
    IOCallback GetIOCallback() override;
    IOCallback SetIOCallback(const IOCallback& callback) override;
    double GetElapsedSeconds(std::uint64_t& tick) override;
    AudioDeviceStreamPtr CreateStream(bool isInput, const ChannelMap& map, float clientRate) override;
    void DestroyStream(const AudioDeviceStreamPtr& stream) override;
    void DestroyAllStreams() override;
    void ResetStream(AudioDeviceStreamPtr stream) override;
    void ResetOutputStreams() override;
    long GetClientBlockSize(float clientRate) override;
    bool HardwareSettingsChanged() override;
    ErrorCode StartInput() override;
    ErrorCode StartOutput() override;
    ErrorCode Stop() override;
    bool IsOutputAutoStart() override;
    bool IsSameDeviceForInputAndOutput() override;

    // What back ends, classes and the manager use.
    /// Opens the hardware with the fields set at construction. Main thread.
    virtual ErrorCode Open() = 0;
    virtual ErrorCode Close() = 0;
    virtual ErrorCode Start();
    virtual void SetDeviceUID(const zelcore::utility::String& uid, bool isInput);
    virtual void SetDeviceName(const zelcore::utility::String& name, bool isInput);
    virtual ErrorCode SetSampleRate(float rate);
    virtual ErrorCode SetIOBlockSize(long frames);
    virtual ErrorCode SetClockSource(long index, bool isInput);
    /// Suspends or resumes the I/O service. Any thread: elsewhere than on an audio path (see
    /// AudioThreadScope) it waits for the block in progress; on an audio path it never waits, and
    /// a block of this device running on another thread may then still finish.
    virtual void SetIOSuspended(bool suspended);
    virtual AudioDeviceStreamPtr CreateStreamWithBufferSize(bool isInput, const ChannelMap& map, long bufferFrames,
                                                            float clientRate);
    virtual void MarkDeviceDead();
    /// Called on the current device when a device-list change has settled. Main thread.
    virtual ErrorCode OnDeviceListChanged();
    virtual bool IsSampleRateLocked();
    /// Runs the host's callback for one block. The back end's audio thread; never waits.
    virtual void ServiceIOCallback(std::uint64_t tick, bool priming, long minFrames);
    /// Hands a message to the message callback, on the calling thread (any thread). When the
    /// reference it gave the callback is the last one left, the main thread drops it.
    virtual void NotifyMessage(MessageWhat what, MessageType type, long value);
    virtual void BuildChannelNames(bool isInput);
    /// Bits per sample of a device channel: the clip range of its ring.
    virtual long GetBitDepth(bool isInput, long channel);
    virtual void StopIOThread();

    long GetRefCount() const { return RefCountedObject::GetRefCount(); }
    void SetIsSubDevice() { mIsSubDevice.store(true); }
    bool IsSubDevice() const { return mIsSubDevice.load(); }
    long GetMinIOBlockSize() const { return mMinIOBlockSize; }
    long GetMaxIOBlockSize() const { return mMaxIOBlockSize; }
    void SetLatency(bool isInput, long frames);
    void SetSupportedIOBlockSizes(const std::vector<long>& sizes);
    DeviceMessageCallback GetMessageCallback() const;
    void SetMessageCallback(const DeviceMessageCallback& callback);
    void SetPostToMainThreadFunction(const PostToMainThreadFunction& post);
    void PostToMainThread(const boost::function<void()>& work, unsigned value);
    /// Records the load of one block from the ticks at its start and end. Audio thread.
    void UpdateCallbackLoad(const std::uint64_t& start, const std::uint64_t& end);
    float GetCurrentLoad() const;

    /// The smallest writable (`writable`) or readable count over the rings present; -1 when none.
    static long MinStreamFill(bool writable, const PhysicalStreams& rings);
    /// Attaches a newly made stream to the rings of its channels; null when it cannot be attached.
    AudioDeviceStreamPtr AddStream(AudioDeviceStreamPtr stream);
    /// Gives every stream the device's current rate and block size.
    ErrorCode ReconfigureStreams(float rate);

    // The diagnostic test tone: a 440 Hz sine at 0.2 added to channel 0 of captured audio.
    static void SetTestToneEnabled(bool enabled);
    static bool IsTestToneEnabled();
    void AddTestTone(long channel, float* samples, long stride, long frames);
    static void MixTestTone(long channel, float* samples, long stride, long frames, float sampleRate);

protected:
    // The null copy is made from another device's fields.
    friend class NullAudioDevice;

    /// The seconds between two high-precision ticks, taken in either order.
    static double TicksToSeconds(std::uint64_t from, std::uint64_t to);
    /// The I/O service; it waits for a full block of input only when `waitForInput` is set.
    void RunIOService(std::uint64_t tick, bool priming, long minFrames, bool waitForInput);

    boost::recursive_mutex mDeviceLock;
    IOCallback mIOCallback;
    boost::recursive_mutex mStreamLock;
    std::atomic<std::uint64_t> mLastServiceTick{0};
    std::set<AudioDeviceStreamPtr> mStreams;
    std::atomic<long> mNumInputChannels{0};
    PhysicalStreams mInputStreams;
    std::atomic<long> mNumOutputChannels{0};
    PhysicalStreams mOutputStreams;
    std::atomic<float> mSampleRate;
    std::atomic<std::int32_t> mRunning{0};
    bool mChannelNamesDirty = true;
    std::vector<zelcore::utility::String> mInputChannelNames;
    std::vector<zelcore::utility::String> mOutputChannelNames;
    std::atomic<bool> mIOSuspended{false};
    std::atomic<bool> mIgnoreInputFill{false};
    bool mOutputAutoStart = true;
    // A rename arrives on a notification thread while the main thread asks for names, and the
    // notification threads ask for UIDs while a remote session changes them: the names and UIDs
    // of this device (and of a stacked device's sides) are read and written under this lock.
    mutable std::mutex mNameLock;
    zelcore::utility::String mDeviceName;
    zelcore::utility::String mDeviceUID;
    std::atomic<long> mIOBlockSize;
    long mMaxIOBlockSize = 8192;
    long mMinIOBlockSize = 16;
    std::vector<long> mSupportedIOBlockSizes;
    std::vector<float> mSupportedSampleRates;
    long mInputLatency = 0;
    long mOutputLatency = 0;
    // Replaced on the main thread (the stacked device swaps its sub-devices' callbacks) while
    // their audio threads may be sending: each send works on the callback it loaded.
    std::atomic<std::shared_ptr<const DeviceMessageCallback>> mMessageCallback;
    PostToMainThreadFunction mPostToMainThreadFunction;
    std::atomic<bool> mIsDead{false};
    std::atomic<bool> mIsSubDevice{false};
    std::atomic<double> mPeakLoad{0.0};
    std::atomic<double> mCurrentLoad{0.0};
};

/// Marks the calling thread as running an audio path for its lifetime (nesting allowed):
/// ServiceIOCallback sets one, and a back end's render, capture or buffer-switch path that sends
/// messages or requests outside it sets its own. On such a thread SetIOSuspended never waits, so
/// that a request sent from an audio thread cannot wait for a main thread that is itself waiting
/// for that audio thread.
class AudioThreadScope {
public:
    AudioThreadScope();
    ~AudioThreadScope();
    AudioThreadScope(const AudioThreadScope&) = delete;
    AudioThreadScope& operator=(const AudioThreadScope&) = delete;
    static bool IsActive();
};

/// A begin/change/end scope of device messages, sent through a device message callback.
class DeviceMessageScope {
public:
    DeviceMessageScope(AudioDevicePtr device, const AudioDevice::DeviceMessageCallback& callback,
                       AudioDevice::MessageType type);
    ~DeviceMessageScope();
    DeviceMessageScope(const DeviceMessageScope&) = delete;
    DeviceMessageScope& operator=(const DeviceMessageScope&) = delete;

    void SignalSuccess(long value);
    void NotifyMessage(AudioDevice::MessageWhat what, AudioDevice::MessageType type, long value);

private:
    AudioDevicePtr mDevice;
    AudioDevice::DeviceMessageCallback mCallback;
    AudioDevice::MessageType mType;
    bool mSucceeded = false;
};

}  // namespace zelaudiodevice
