/*
 * Plays the part of audio hardware that a test drives by hand: it lists devices, runs their I/O
 * blocks on request and keeps what they played. One State, guarded by one mutex, is shared by the
 * machine, the class object and the devices, so it lives as long as the last of them. A test edits
 * the entries, the library creates devices from copies of them, and StepDevice then runs a block:
 * capture into the input rings, the host's callback, then the output rings into the played record.
 * The default input is a ramp whose samples name their own frame and channel, which lets a
 * pass-through host be checked sample by sample.
 */
#include "ScriptedDevice.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "zelaudiodevice/AudioDeviceMgr.h"
#include "zelcore/HighPrecisionTime.h"
#include "zelcore/Threads.h"
#if !defined(_WIN32)
#include "zelasioloop/Loopback.h"
#include "zelwin32/sim/Control.h"
#endif

namespace zelaudiodevice::test {
namespace {

// With 8 channels the last index of a period is 1 + (2^20 - 1) * 8 + 7 = 2^23, which a float's
// 24-bit mantissa still holds exactly. A longer period or more channels would make neighbouring
// samples round together and break the exact comparison in IsUnbrokenRamp.
constexpr std::int64_t kRampPeriodFrames = std::int64_t{1} << 20;
constexpr long kRampChannels = 8;
constexpr float kRampStep = 1.0f / 16777216.0f;  // 2^-24: the largest sample is 0.5

// Declared ahead because State keeps pointers to both, while both classes need State complete.
class ScriptedDevice;
class ScriptedDeviceClass;

// A message that a device sends from its audio thread.
struct PendingMessage {
    AudioDevice::MessageWhat what;
    AudioDevice::MessageType type;
    long value;
};

}  // namespace

// Gives each channel and frame of a period its own value. Frame 3 of channel 2 has index 1 + 3 * 8
// + 2 = 27, so the sample is 27 * 2^-24.
float RampSample(std::int64_t frame, long channel)
{
    // The second modulo brings negative frames into range: frame -1 gives -1, then 2^20 - 1, the
    // last frame of the period.
    const std::int64_t wrapped = ((frame % kRampPeriodFrames) + kRampPeriodFrames) % kRampPeriodFrames;
    // The leading 1 keeps the ramp from ever being 0.0, so a zero sample can be told from captured
    // sound as silence.
    const std::int64_t index = 1 + wrapped * kRampChannels + (channel % kRampChannels);
    return static_cast<float>(index) * kRampStep;
}

::testing::AssertionResult IsUnbrokenRamp(const std::vector<float>& played, long channel, std::int64_t minFrames)
{
    // Silence before the first sound is accepted, whatever its length. A zero after that point
    // fails the comparison below, since the ramp has no zero.
    std::size_t start = 0;
    while (start < played.size() && played[start] == 0.0f)
        ++start;
    const auto frames = static_cast<std::int64_t>(played.size() - start);
    // The test for 0 frames also guards the read of played[start] below, which would lie past the
    // end when everything was silent and minFrames is 0.
    if (frames < minFrames || frames == 0)
        return ::testing::AssertionFailure()
               << "only " << frames << " frames of ramp after " << start << " frames of silence; wanted " << minFrames;
    // Inverts RampSample. A sample of 27 * 2^-24 gives 27, less 1 is 26: channel 26 % 8 = 2, frame
    // 26 / 8 = 3. The ramp may thus begin at any frame, as it does after ClearPlayed or a reopen.
    const auto index = static_cast<std::int64_t>(played[start] / kRampStep + 0.5f) - 1;
    if (index < 0 || index % kRampChannels != channel % kRampChannels)
        return ::testing::AssertionFailure()
               << "sample " << played[start] << " at " << start << " is not the ramp of channel " << channel;
    const std::int64_t firstFrame = index / kRampChannels;
    // The comparison is exact, so a resampled, scaled or mixed signal fails as surely as a dropped
    // or repeated frame. RampSample wraps the frame itself, so a run across the end of a period
    // passes.
    for (std::size_t k = start; k < played.size(); ++k) {
        const std::int64_t frame = firstFrame + static_cast<std::int64_t>(k - start);
        if (played[k] != RampSample(frame, channel)) {
            // Only for the failure text: it tells which frame came instead, and so how far the
            // sound jumped.
            const auto found = static_cast<std::int64_t>(played[k] / kRampStep + 0.5f) - 1;
            return ::testing::AssertionFailure()
                   << "at sample " << k << " frame " << frame << " of channel " << channel << " was due, found "
                   << (played[k] == 0.0f ? std::string("silence") : "frame " + std::to_string(found / kRampChannels));
        }
    }
    return ::testing::AssertionSuccess();
}

// ---- The machine's state, shared by the machine, its class objects and their devices -------------

struct ScriptedMachine::State {
    // A device as the class lists it.
    struct Entry {
        String uid;
        String name;
        long inputs = 0;
        long outputs = 0;
        float nominalRate = 48000.0f;
        // The order matters: ChooseFormat takes the first size when the caller asks for none,
        // whereas InfoOf reports a sorted copy.
        std::vector<long> blockSizes{64, 128, 256, 512, 1024, 2048};
        std::vector<float> rates{44100.0f, 48000.0f, 96000.0f};
        // Tells names that were set, even to an empty list, from names that were not; the latter
        // come from the base class.
        bool hasNames[2] = {false, false};  // [isInput]
        std::vector<String> names[2];
        long latency[2] = {0, 0};
        ErrorCode openError = kNoError;
        ErrorCode startError = kNoError;
    };

    // The hardware behind one UID, for the machine's lifetime: its clock and what it played.
    struct Clock {
        InputSignal signal;
        // Counts the frames of every block begun, skipped ones included. It goes on across close
        // and reopen, so a new device continues the ramp where the old one stopped.
        std::int64_t frames = 0;
        std::vector<std::vector<float>> played;
        bool keepPlayed = true;
        long blocksRun = 0;
        long blocksSkipped = 0;
        long openCount = 0;
        // Held per UID and not per device: messages queued while nothing is open go out with the
        // first block of the device opened next.
        std::vector<PendingMessage> pending;
    };

    // A thread of Run.
    struct Runner {
        // Atomic because the test thread sets it while the runner's loop reads it without a lock.
        std::atomic<bool> stop{false};
        std::thread thread;
    };

    explicit State(bool defaultClass) : isDefault(defaultClass) {}

    // Find, ClockOf, SharedClockOf and NewestOpen take no lock themselves; the caller holds the
    // mutex. The pointer returned here is good only while that lock is held, because adding or
    // removing an entry may move the others.
    Entry* Find(const String& uid)
    {
        for (Entry& entry : entries)
            if (entry.uid == uid)
                return &entry;
        return nullptr;
    }
    const Entry* Find(const String& uid) const { return const_cast<State*>(this)->Find(uid); }
    // Makes the clock at first use, also for a UID that is not listed. A signal or message can
    // therefore be set before the device is added.
    Clock& ClockOf(const String& uid)
    {
        std::shared_ptr<Clock>& clock = clocks[uid];
        if (!clock)
            clock = std::make_shared<Clock>();
        return *clock;
    }
    std::shared_ptr<Clock> SharedClockOf(const String& uid)
    {
        // Called for its effect: it fills the slot, which could otherwise hold a null pointer at
        // the next line.
        ClockOf(uid);
        return clocks[uid];
    }
    ScriptedDevice* NewestOpen(const String& uid) const;

    // Edits an entry under the lock; an unknown UID is a mistake of the test.
    template <class Edit>
    void EditEntry(const String& uid, Edit edit)
    {
        std::lock_guard<std::mutex> lock(mutex);
        Entry* entry = Find(uid);
        if (entry == nullptr) {
            ADD_FAILURE() << "the scripted machine has no device " << zelcore::utility::UTF16to8(uid);
            return;
        }
        // The edit runs under a mutex that is not recursive, so it must not call anything that
        // takes the state's lock again.
        edit(*entry);
        // Any edit counts as a change of the list, even one such as FailOpen that DeviceInfo does
        // not show.
        listChanged = true;
    }

    // Runs `use` on the newest open device of `uid` with the device kept from closing meanwhile;
    // false when none is open.
    template <class Use>
    bool UseDevice(const String& uid, Use use);
    bool StepDevice(const String& uid, std::uint64_t tick, bool useTick, bool priming);

    mutable std::mutex mutex;
    std::condition_variable idle;  // signalled when a device's use ends
    // Constant, so the class creator may read it without the lock.
    const bool isDefault;
    std::vector<Entry> entries;
    // Kept apart from the entries so that a device removed and added again finds its old clock,
    // signal and played sound.
    std::map<String, std::shared_ptr<Clock>> clocks;
    // Not owning. Close takes the pointer out before the device is destroyed, so a pointer found
    // here under the lock is a live device.
    std::vector<ScriptedDevice*> open;  // open devices, oldest first
    ScriptedDeviceClass* liveClass = nullptr;
    // Set by each change of the entries and cleared by HandleDeviceListChange, so several edits
    // between two of its calls are seen as one change.
    bool listChanged = false;
    bool hasPreferred = false;
    String preferredInput;
    String preferredOutput;
    bool preferredInputIsMaster = false;
    String classSettings;
    String receivedSettings;
    std::map<String, std::unique_ptr<Runner>> runners;  // touched by the test thread only
};

namespace {

using State = ScriptedMachine::State;

// The machine whose state the next class object takes; empty between machines.
std::mutex sMachineLock;
// Weak, so that the class creator, which stays registered for the whole program, does not keep the
// state of a finished machine alive.
std::weak_ptr<State> sCurrentMachine;

std::shared_ptr<State> CurrentMachine()
{
    std::lock_guard<std::mutex> lock(sMachineLock);
    return sCurrentMachine.lock();
}

// ---- The device -------------------------------------------------------------------------------

// A device of the test class. Opening copies its entry; Step runs its blocks on the stepping
// thread. The state's lock comes after the device's locks: the state never takes a device lock
// while it holds its own.
class ScriptedDevice : public AudioDevice {
public:
    // The entry is copied and constant: the device reads it without a lock, and a later edit
    // reaches only devices created afterwards. The clock is shared instead, so played sound and
    // frame counts outlive this object.
    ScriptedDevice(std::shared_ptr<State> state, const State::Entry& entry, long ioBlockSize, float sampleRate)
        : AudioDevice(ioBlockSize, sampleRate), mState(std::move(state)), mEntry(entry)
    {
        std::lock_guard<std::mutex> lock(mState->mutex);
        mClock = mState->SharedClockOf(entry.uid);
    }

    // Close is named with its class because virtual calls in a destructor do not reach further
    // down. It must run before the members go, since it waits for threads that still use them.
    ~ScriptedDevice() override { ScriptedDevice::Close(); }

    unsigned long GetClassID() override { return kScriptedClassID; }

    std::vector<String>& GetChannelNames(bool isInput, std::vector<String>& names) override
    {
        if (!mEntry.hasNames[isInput])
            return AudioDevice::GetChannelNames(isInput, names);
        names = mEntry.names[isInput];
        return names;
    }

    // A scripted error returns before anything is changed, so a device that failed to open is not
    // listed in `open` and does not raise openCount.
    ErrorCode Open() override
    {
        if (mEntry.openError != kNoError)
            return mEntry.openError;
        mDeviceUID = mEntry.uid;
        mDeviceName = mEntry.name;
        ChooseFormat();
        SetLatency(true, mEntry.latency[true]);
        SetLatency(false, mEntry.latency[false]);
        SetChannelCounts(mEntry.inputs, mEntry.outputs);
        // The lock is taken last. SetChannelCounts takes device locks, which must come before the
        // state's, and once the device is in `open` a stepping thread can find it, so its format
        // and channels have to be ready by then.
        std::lock_guard<std::mutex> lock(mState->mutex);
        mState->open.push_back(this);
        ++mClock->openCount;
        mOpen = true;
        return kNoError;
    }

    // Stops the device, takes it off the open list and waits until nobody uses it. A repeated call
    // finds mOpen false and returns, which lets StopIOThread and the destructor both call it.
    ErrorCode Close() override
    {
        // Before the state's lock: base class code may take the device's locks, and those come
        // first in the lock order.
        AudioDevice::Stop();
        std::unique_lock<std::mutex> lock(mState->mutex);
        if (!mOpen)
            return kNoError;
        mOpen = false;
        auto& open = mState->open;
        open.erase(std::remove(open.begin(), open.end(), this), open.end());
        // A block on this very thread holds one of the uses, so waiting for them to reach 0 would
        // never end. The test is failed and the wait left out.
        if (mStepping && mStepThread == std::this_thread::get_id()) {
            ADD_FAILURE() << "device " << zelcore::utility::UTF16to8(mEntry.uid) << " closed on its own audio thread";
            return kNoError;
        }
        // The device has left `open` by now, so no new use can begin and the count can only fall.
        // The wait releases the mutex, which the users need to count down.
        mState->idle.wait(lock, [this] { return mUses == 0; });
        return kNoError;
    }

    // The test's stepping thread is this device's I/O thread: once this returns, no block runs on
    // this device any more, so no reference taken on that thread outlives it.
    void StopIOThread() override { ScriptedDevice::Close(); }

    ErrorCode Start() override
    {
        if (mEntry.startError != kNoError)
            return mEntry.startError;
        return AudioDevice::Start();
    }

    // Resizes the channels as the hardware's own change would: under both locks, so that no
    // ring goes away under a block.
    void SetChannelCounts(long inputs, long outputs)
    {
        // Called without the state's lock, by Open before it locks and by ReportChannelChange
        // through UseDevice. Rings of channels that remain are kept; added channels start with no
        // ring, which Capture passes over and Render plays as silence.
        std::lock_guard<boost::recursive_mutex> streams(mStreamLock);
        std::lock_guard<boost::recursive_mutex> device(mDeviceLock);
        mNumInputChannels = inputs;
        mNumOutputChannels = outputs;
        mInputStreams.resize(static_cast<std::size_t>(std::max(inputs, 0L)));
        mOutputStreams.resize(static_cast<std::size_t>(std::max(outputs, 0L)));
    }

    // One hardware block on the calling thread; false when it did not run or was skipped.
    bool RunBlock(std::uint64_t tick, bool priming)
    {
        AudioThreadScope audioThread;
        // Priming runs a block on a device that works but is not running yet; an ordinary block
        // needs both.
        if (!IsWorking() || (!priming && !IsRunning()))
            return false;
        const long block = mIOBlockSize;
        if (block <= 0)
            return false;
        // The clock advances before it is known whether the block can be serviced, as hardware
        // does not wait. A skipped block therefore leaves a gap in the captured ramp that
        // IsUnbrokenRamp notices.
        BlockStart start = BeginBlock(block);
        // The messages were moved out under the state's lock and are sent with neither that lock
        // nor the device lock taken here, so a receiver may call back into the device or the
        // machine.
        for (const PendingMessage& message : start.messages)
            NotifyMessage(message.what, message.type, message.value);
        if (mScratch.size() < static_cast<std::size_t>(block))
            mScratch.resize(static_cast<std::size_t>(block));

        // The audio thread never waits for the device lock. When another thread holds it, or I/O
        // is suspended, the block plays silence, its input is lost and it counts as skipped.
        bool serviced = false;
        if (!mIOSuspended && mDeviceLock.try_lock()) {
            // This order lets the callback read the input of this same block, and lets Render play
            // what the callback has just written.
            Capture(start, block);
            ServiceIOCallback(tick, priming, block);
            Render(block, start.keepPlayed);
            mDeviceLock.unlock();
            serviced = true;
        } else {
            RenderSilence(block, start.keepPlayed);
        }
        // Taken after the device lock was released; the counters belong to the clock, which the
        // test's thread reads.
        std::lock_guard<std::mutex> lock(mState->mutex);
        ++(serviced ? mClock->blocksRun : mClock->blocksSkipped);
        return serviced;
    }

    // Bookkeeping of State::UseDevice and StepDevice, under the state's lock.
    long mUses = 0;
    // While it is set StepDevice turns other threads away, so one thread at a time uses mScratch.
    // mStepThread means something only while this is set, which is why Close tests the two
    // together.
    bool mStepping = false;
    std::thread::id mStepThread;

private:
    struct BlockStart {
        std::int64_t firstFrame = 0;
        InputSignal signal;
        bool keepPlayed = true;
        std::vector<PendingMessage> messages;
    };

    // The wanted block size when listed (else the listed one nearest the rule of the MME
    // devices), the wanted rate when listed, else the nominal rate.
    void ChooseFormat()
    {
        const std::vector<long>& sizes = mEntry.blockSizes;
        // With no size asked for, the first listed one is wanted, 64 for a default entry, or 512
        // when the list is empty.
        const long wanted = mIOBlockSize > 0 ? mIOBlockSize.load() : (sizes.empty() ? 512 : sizes.front());
        mIOBlockSize = PickIOBlockSize(sizes, wanted);
        if (!sizes.empty()) {
            mMinIOBlockSize = *std::min_element(sizes.begin(), sizes.end());
            mMaxIOBlockSize = *std::max_element(sizes.begin(), sizes.end());
        }
        SetSupportedIOBlockSizes(sizes);
        const float rate = mSampleRate;
        const bool listed = std::find(mEntry.rates.begin(), mEntry.rates.end(), rate) != mEntry.rates.end();
        // Written as a negation so that NaN is refused along with 0 and negative rates. An empty
        // list accepts any positive rate; with the default list a wanted 32000 becomes the nominal
        // 48000.
        if (!(rate > 0.0f) || (!mEntry.rates.empty() && !listed))
            mSampleRate = mEntry.nominalRate;
        SetSupportedSampleRates(mEntry.rates);
    }

    BlockStart BeginBlock(long block)
    {
        // Gathers under one lock what the block needs, so the signal can be called and the
        // messages sent without it. The signal is a copy: SetInputSignal during the block takes
        // effect with the next one.
        BlockStart start;
        std::lock_guard<std::mutex> lock(mState->mutex);
        start.firstFrame = mClock->frames;
        mClock->frames += block;
        if (mClock->signal)
            start.signal = mClock->signal;
        start.keepPlayed = mClock->keepPlayed;
        // The swap leaves the queue empty, so each message goes out once, in the order it was
        // queued.
        start.messages.swap(mClock->pending);
        return start;
    }

    // Under the device lock.
    void Capture(const BlockStart& start, long block)
    {
        for (std::size_t channel = 0; channel < mInputStreams.size(); ++channel) {
            AudioDevicePhysicalStream* ring = mInputStreams[channel].get();
            if (ring == nullptr)
                continue;
            const auto c = static_cast<long>(channel);
            // The frame number comes from the UID's clock and not from the device, which keeps the
            // signal continuous over a reopen.
            for (long i = 0; i < block; ++i)
                mScratch[static_cast<std::size_t>(i)] =
                    start.signal ? start.signal(start.firstFrame + i, c) : RampSample(start.firstFrame + i, c);
            ring->Write(mScratch.data(), 1, block);
        }
    }

    // Under the device lock.
    void Render(long block, bool keepPlayed)
    {
        for (std::size_t channel = 0; channel < mOutputStreams.size(); ++channel) {
            // A channel without a stream still yields a block of zeros, so that the records of the
            // channels grow by the same length.
            AudioDevicePhysicalStream* ring = mOutputStreams[channel].get();
            if (ring != nullptr)
                ring->Read(mScratch.data(), 1, block, false, true);
            else
                std::fill(mScratch.begin(), mScratch.begin() + block, 0.0f);
            if (keepPlayed)
                KeepPlayed(channel, block);
        }
    }

    void RenderSilence(long block, bool keepPlayed)
    {
        // Runs without the device lock, so it goes by the channel count and leaves the stream
        // vectors alone, which another thread may be resizing.
        std::fill(mScratch.begin(), mScratch.begin() + block, 0.0f);
        if (keepPlayed)
            for (long channel = 0; channel < mNumOutputChannels; ++channel)
                KeepPlayed(static_cast<std::size_t>(channel), block);
    }

    void KeepPlayed(std::size_t channel, long block)
    {
        std::lock_guard<std::mutex> lock(mState->mutex);
        // A channel added later gets its record with its first block, so its sample 0 lies later
        // in time than that of the older channels.
        if (mClock->played.size() <= channel)
            mClock->played.resize(channel + 1);
        mClock->played[channel].insert(mClock->played[channel].end(), mScratch.begin(), mScratch.begin() + block);
    }

    const std::shared_ptr<State> mState;
    const State::Entry mEntry;
    std::shared_ptr<State::Clock> mClock;
    std::vector<float> mScratch;  // the stepping thread's
    bool mOpen = false;           // under the state's lock
};

// ---- The class --------------------------------------------------------------------------------

class ScriptedDeviceClass : public AudioDeviceClass {
public:
    explicit ScriptedDeviceClass(std::shared_ptr<State> state) : mState(std::move(state))
    {
        std::lock_guard<std::mutex> lock(mState->mutex);
        mState->liveClass = this;
    }

    ~ScriptedDeviceClass() override
    {
        std::lock_guard<std::mutex> lock(mState->mutex);
        // A newer class object may have put itself here already; its pointer must stay.
        if (mState->liveClass == this)
            mState->liveClass = nullptr;
    }

    unsigned long GetClassID() override { return kScriptedClassID; }
    String GetClassName() override { return u"Test Devices"; }

    // Adds to the caller's map or overwrites entries of the same UID; it does not clear what is
    // there.
    void GetDeviceInfoMap(DeviceInfoMap& devices, InputOutputType filter) override
    {
        std::lock_guard<std::mutex> lock(mState->mutex);
        for (const State::Entry& entry : mState->entries)
            if (Passes(entry, filter))
                devices[entry.uid] = InfoOf(entry);
    }

    bool GetDeviceInfo(const String& uid, DeviceInfo& info) override
    {
        std::lock_guard<std::mutex> lock(mState->mutex);
        const State::Entry* entry = mState->Find(uid);
        if (entry == nullptr)
            return false;
        info = InfoOf(*entry);
        return true;
    }

    ErrorCode GetDeviceSampleRate(const String& uid, float& rate) override
    {
        std::lock_guard<std::mutex> lock(mState->mutex);
        const State::Entry* entry = mState->Find(uid);
        // For an unknown UID `rate` keeps the caller's value.
        if (entry == nullptr)
            return kDeviceUIDInvalid;
        rate = entry->nominalRate;
        return kNoError;
    }

    std::vector<float> GetSupportedSampleRates(const String& uid) override
    {
        std::lock_guard<std::mutex> lock(mState->mutex);
        const State::Entry* entry = mState->Find(uid);
        // The standard rates stand in only for an unknown UID. A listed device whose rates were
        // set to an empty list reports that empty list.
        return entry != nullptr ? entry->rates : BuildStandardSampleRates();
    }

    // The system's default device is the first of the list with channels in that direction.
    String GetDefaultDeviceUID(bool isInput) override
    {
        std::lock_guard<std::mutex> lock(mState->mutex);
        return DefaultEntryUID(isInput);
    }
    // The UID is fetched first and the name looked up under a second lock, since a nested lock of
    // this mutex would hang. A device removed in between gives an empty name.
    String GetDefaultDeviceName(bool isInput) override { return NameOf(GetDefaultDeviceUID(isInput)); }

    String GetPreferredDeviceUID(bool isInput) override
    {
        std::lock_guard<std::mutex> lock(mState->mutex);
        // A pair that was set is returned as it is, even when one side is empty or no longer
        // listed; there is no fall back to the default device.
        if (mState->hasPreferred)
            return isInput ? mState->preferredInput : mState->preferredOutput;
        return DefaultEntryUID(isInput);
    }
    String GetPreferredDeviceName(bool isInput) override { return NameOf(GetPreferredDeviceUID(isInput)); }

    String GetIOSettings() override
    {
        std::lock_guard<std::mutex> lock(mState->mutex);
        return mState->classSettings;
    }

    ErrorCode SetIOSettings(const String& settings) override
    {
        std::lock_guard<std::mutex> lock(mState->mutex);
        mState->receivedSettings = settings;
        return kNoError;
    }

    // As the MME class does: a stacked device over the remembered pair.
    ErrorCode LoadDefaultDevice() override
    {
        // The getters and NameOf each take the state's lock, so this method may hold it only
        // around its own reads.
        const String input = GetPreferredDeviceUID(true);
        const String output = GetPreferredDeviceUID(false);
        // One direction is enough: with an output alone, the empty input UID is passed on.
        if (input.empty() && output.empty())
            return kNoDeviceAvailable;
        bool inputIsMaster = false;
        {
            std::lock_guard<std::mutex> lock(mState->mutex);
            inputIsMaster = mState->hasPreferred && mState->preferredInputIsMaster;
        }
        return SelectMultiDevice(kScriptedClassID, input, output, inputIsMaster, NameOf(input), NameOf(output));
    }

    bool HandleDeviceListChange() override
    {
        std::lock_guard<std::mutex> lock(mState->mutex);
        // Reads and clears the mark in one step under the lock, so one change is reported to one
        // call.
        return std::exchange(mState->listChanged, false);
    }

    AudioDevicePtr CreateDeviceInstance(const CreateDeviceData& data) override
    {
        State::Entry entry;
        {
            std::lock_guard<std::mutex> lock(mState->mutex);
            const State::Entry* found = mState->Find(data.mDeviceUID);
            if (found == nullptr)
                return {};
            // Copied out so the lock is free again before the device is made: its constructor
            // takes the same lock.
            entry = *found;
        }
        return AudioDevicePtr(new ScriptedDevice(mState, entry, data.mIOBlockSize, data.mSampleRate));
    }

private:
    static bool Passes(const State::Entry& entry, InputOutputType filter)
    {
        // A device with 2 inputs and 2 outputs passes kHasInput and kHasOutput but neither of the
        // two filters for a single direction. Any other filter value lets each device through,
        // also one without channels.
        switch (filter) {
        case kInputOnly:
            return entry.inputs >= 1 && entry.outputs == 0;
        case kHasInput:
            return entry.inputs >= 1;
        case kOutputOnly:
            return entry.outputs >= 1 && entry.inputs == 0;
        case kHasOutput:
            return entry.outputs >= 1;
        default:
            return true;
        }
    }

    static DeviceInfo InfoOf(const State::Entry& entry)
    {
        DeviceInfo info;
        info.mName = entry.name;
        info.mUID = entry.uid;
        info.mNumInputs = entry.inputs;
        info.mNumOutputs = entry.outputs;
        info.mNominalSampleRate = entry.nominalRate;
        info.mIOBlockSizes = entry.blockSizes;
        // Sorts the copy only; the entry keeps the test's order, whose first size ChooseFormat
        // uses.
        std::sort(info.mIOBlockSizes.begin(), info.mIOBlockSizes.end());
        info.mSampleRates = entry.rates;
        return info;
    }

    // Under the state's lock.
    String DefaultEntryUID(bool isInput) const
    {
        for (const State::Entry& entry : mState->entries)
            if ((isInput ? entry.inputs : entry.outputs) >= 1)
                return entry.uid;
        return {};
    }

    String NameOf(const String& uid) const
    {
        std::lock_guard<std::mutex> lock(mState->mutex);
        const State::Entry* entry = mState->Find(uid);
        return entry != nullptr ? entry->name : String();
    }

    const std::shared_ptr<State> mState;
};

// Registered once per program, last in the registry; each class it makes describes the machine
// current at that moment (an empty one when there is none).
class ScriptedClassCreator : public AudioDeviceClassCreatorBase {
public:
    AudioDeviceClass* Create() override
    {
        std::shared_ptr<State> state = CurrentMachine();
        // Without a machine the class gets a state of its own with no devices, and is not made the
        // default class.
        if (!state)
            state = std::make_shared<State>(false);
        auto* deviceClass = new ScriptedDeviceClass(state);
        if (state->isDefault)
            deviceClass->SetDefaultClass();
        return deviceClass;
    }
};

void RegisterScriptedClassOnce()
{
    // Static because the registry is given its address, which has to stay valid for later calls of
    // Create. The second static makes the registration happen once, however many machines are
    // made.
    static ScriptedClassCreator creator;
    static const bool registered = [] {
        AudioDeviceClassRegistry::Instance()->Register(&creator);
        return true;
    }();
    (void)registered;
}

}  // namespace

// Searches from the back: two devices with one UID can be open at once, and the one opened last is
// the one to drive.
ScriptedDevice* State::NewestOpen(const String& uid) const
{
    for (auto device = open.rbegin(); device != open.rend(); ++device)
        if ((*device)->GetDeviceUID(false) == uid)
            return *device;
    return nullptr;
}

// The count raised here holds Close back on other threads, so the device stays alive although the
// lock is free during `use`. For the same reason `use` must not close the device on this thread:
// Close would wait for a count that this call still holds.
template <class Use>
bool State::UseDevice(const String& uid, Use use)
{
    ScriptedDevice* device = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex);
        device = NewestOpen(uid);
        if (device == nullptr)
            return false;
        ++device->mUses;
    }
    use(*device);
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Once the count is down Close may return and the device may be destroyed, so nothing
        // after this block touches it.
        --device->mUses;
    }
    idle.notify_all();
    return true;
}

// Runs one block on the calling thread, which counts as the device's audio thread meanwhile. False
// means that no device is open, that another thread is stepping it, or that the block did not run
// or was skipped.
bool State::StepDevice(const String& uid, std::uint64_t tick, bool useTick, bool priming)
{
    ScriptedDevice* device = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex);
        device = NewestOpen(uid);
        if (device == nullptr || device->mStepping)
            return false;
        device->mStepping = true;
        device->mStepThread = std::this_thread::get_id();
        ++device->mUses;
    }
    // The state's lock is free here, as the block takes the device lock first and then the state's
    // for its own bookkeeping.
    const bool ran = device->RunBlock(useTick ? tick : zelcore::utility::HighPrecisionTime::GetTickCount(), priming);
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Both marks fall under one lock, so a Close that wakes sees the block as over. As in
        // UseDevice, the device may be gone right after.
        device->mStepping = false;
        --device->mUses;
    }
    idle.notify_all();
    return ran;
}

// ---- ScriptedMachine ----------------------------------------------------------------------------

#if !defined(_WIN32)
// Lets the notifications of a change of the sound hardware be delivered, so that none reaches a
// class made later in the test.
void SettleSoundMachine()
{
    EXPECT_TRUE(zelcore::threads::RunEventLoopUntil([] { return zelwin32::sim::PendingNotifications() == 0; }, 10000))
        << "the sound hardware's notifications did not settle";
}
#endif

ScriptedMachine::ScriptedMachine(bool isDefault) : mState(std::make_shared<State>(isDefault))
{
#if !defined(_WIN32)
    // The scripted devices are the only hardware: the wave devices of the simulated machine would
    // otherwise reach every test through the MME class, the default class, and its ASIO driver
    // through the ASIO class.
    zelwin32::sim::RemoveAllSoundDevices();
    zelasio::loopback::RemoveAllDrivers();
    // The removals above must be delivered before the test goes on to make a class object.
    SettleSoundMachine();
#endif
    RegisterScriptedClassOnce();
    std::lock_guard<std::mutex> lock(sMachineLock);
    // Takes the place of any earlier machine for class objects made from now on; those that exist
    // keep the state they were given.
    sCurrentMachine = mState;
}

ScriptedMachine::~ScriptedMachine()
{
    // StopRunning erases the runner it stops, so the first one is a new one each time round. The
    // threads must end here: each holds the state and would go on stepping after the test.
    while (!mState->runners.empty())
        StopRunning(mState->runners.begin()->first);
    std::lock_guard<std::mutex> lock(sMachineLock);
    // A machine made later may be the current one by now, and that one is left in place.
    if (sCurrentMachine.lock() == mState)
        sCurrentMachine.reset();
#if !defined(_WIN32)
    zelwin32::sim::UseDefaultSoundMachine();
    zelasio::loopback::UseDefaultDrivers();
    SettleSoundMachine();
#endif
}

void ScriptedMachine::AddDevice(const String& uid, long inputs, long outputs)
{
    std::lock_guard<std::mutex> lock(mState->mutex);
    if (mState->Find(uid) != nullptr) {
        ADD_FAILURE() << "the scripted machine has a device " << zelcore::utility::UTF16to8(uid) << " already";
        return;
    }
    State::Entry entry;
    entry.uid = uid;
    entry.name = uid;
    entry.inputs = inputs;
    entry.outputs = outputs;
    // The entry goes to the end of the list, and the first entry with channels in a direction is
    // the default device, so the order of the AddDevice calls decides the defaults.
    mState->entries.push_back(entry);
    mState->listChanged = true;
}

// Takes away the listing only. A device already open goes on working and can be stepped by UID,
// though Step without a UID no longer reaches it. An unknown UID is no failure here, but still
// marks the list as changed.
void ScriptedMachine::RemoveDevice(const String& uid)
{
    std::lock_guard<std::mutex> lock(mState->mutex);
    auto& entries = mState->entries;
    entries.erase(std::remove_if(entries.begin(), entries.end(), [&](const State::Entry& e) { return e.uid == uid; }),
                  entries.end());
    mState->listChanged = true;
}

void ScriptedMachine::RenameDevice(const String& uid, const String& name)
{
    mState->EditEntry(uid, [&](State::Entry& entry) { entry.name = name; });
}

void ScriptedMachine::SetChannels(const String& uid, long inputs, long outputs)
{
    mState->EditEntry(uid, [&](State::Entry& entry) {
        entry.inputs = inputs;
        entry.outputs = outputs;
    });
}

void ScriptedMachine::SetBlockSizes(const String& uid, const std::vector<long>& sizes)
{
    mState->EditEntry(uid, [&](State::Entry& entry) { entry.blockSizes = sizes; });
}

void ScriptedMachine::SetSampleRates(const String& uid, const std::vector<float>& rates)
{
    mState->EditEntry(uid, [&](State::Entry& entry) { entry.rates = rates; });
}

void ScriptedMachine::SetNominalSampleRate(const String& uid, float rate)
{
    mState->EditEntry(uid, [&](State::Entry& entry) { entry.nominalRate = rate; });
}

void ScriptedMachine::SetChannelNames(const String& uid, bool isInput, const std::vector<String>& names)
{
    mState->EditEntry(uid, [&](State::Entry& entry) {
        entry.hasNames[isInput] = true;
        entry.names[isInput] = names;
    });
}

void ScriptedMachine::SetLatency(const String& uid, bool isInput, long frames)
{
    mState->EditEntry(uid, [&](State::Entry& entry) { entry.latency[isInput] = frames; });
}

// Acts on devices created after the call, as each one opens with its own copy of the entry.
// Setting kNoError ends the failure.
void ScriptedMachine::FailOpen(const String& uid, ErrorCode code)
{
    mState->EditEntry(uid, [&](State::Entry& entry) { entry.openError = code; });
}

void ScriptedMachine::FailStart(const String& uid, ErrorCode code)
{
    mState->EditEntry(uid, [&](State::Entry& entry) { entry.startError = code; });
}

void ScriptedMachine::SetInputSignal(const String& uid, const InputSignal& signal)
{
    std::lock_guard<std::mutex> lock(mState->mutex);
    mState->ClockOf(uid).signal = signal;
}

void ScriptedMachine::SetPreferredDevices(const String& inputUID, const String& outputUID, bool inputIsMaster)
{
    std::lock_guard<std::mutex> lock(mState->mutex);
    // Stays set for the rest of the machine's life, so even two empty UIDs replace the defaults.
    mState->hasPreferred = true;
    mState->preferredInput = inputUID;
    mState->preferredOutput = outputUID;
    mState->preferredInputIsMaster = inputIsMaster;
}

void ScriptedMachine::SetClassSettings(const String& settings)
{
    std::lock_guard<std::mutex> lock(mState->mutex);
    mState->classSettings = settings;
}

String ScriptedMachine::GetReceivedSettings() const
{
    std::lock_guard<std::mutex> lock(mState->mutex);
    return mState->receivedSettings;
}

void ScriptedMachine::SendClassMessage(AudioDeviceClass::MessageType type, long value, const String& text)
{
    // The class lives from Initialize to Shutdown on the test's thread, which is this one.
    ScriptedDeviceClass* deviceClass = nullptr;
    {
        // The lock covers only the read of the pointer. Whatever the message sets off may call the
        // class's methods, which take this lock.
        std::lock_guard<std::mutex> lock(mState->mutex);
        deviceClass = mState->liveClass;
    }
    if (deviceClass == nullptr) {
        ADD_FAILURE() << "no class of the scripted machine is alive";
        return;
    }
    deviceClass->SendClassMessage(type, value, text);
}

AudioDevicePtr ScriptedMachine::GetDevice(const String& uid) const
{
    std::lock_guard<std::mutex> lock(mState->mutex);
    // A null result of NewestOpen gives an empty pointer. A pointer that is returned shares
    // ownership, so a test holding it keeps the device from being destroyed.
    return AudioDevicePtr(mState->NewestOpen(uid));
}

bool ScriptedMachine::IsOpen(const String& uid) const
{
    std::lock_guard<std::mutex> lock(mState->mutex);
    return mState->NewestOpen(uid) != nullptr;
}

long ScriptedMachine::GetOpenCount(const String& uid) const
{
    std::lock_guard<std::mutex> lock(mState->mutex);
    // Looks up with find, here and in the other getters, so that a question about an unknown UID
    // makes no clock and answers 0 or empty.
    const auto clock = mState->clocks.find(uid);
    return clock == mState->clocks.end() ? 0 : clock->second->openCount;
}

void ScriptedMachine::MarkDead(const String& uid)
{
    // Runs on the caller's thread, not on the audio thread, and returns when the device has
    // handled it.
    if (!mState->UseDevice(uid, [](ScriptedDevice& device) { device.MarkDeviceDead(); }))
        ADD_FAILURE() << "MarkDead: no open device " << zelcore::utility::UTF16to8(uid);
}

void ScriptedMachine::Notify(const String& uid, AudioDevice::MessageWhat what, AudioDevice::MessageType type,
                             long value)
{
    if (!mState->UseDevice(uid, [&](ScriptedDevice& device) { device.NotifyMessage(what, type, value); }))
        ADD_FAILURE() << "Notify: no open device " << zelcore::utility::UTF16to8(uid);
}

// Only queues the message; the next block of a device with this UID sends it before its audio.
// Until a block gets past the checks at the start of RunBlock, the message waits.
void ScriptedMachine::NotifyFromAudioThread(const String& uid, AudioDevice::MessageWhat what,
                                            AudioDevice::MessageType type, long value)
{
    std::lock_guard<std::mutex> lock(mState->mutex);
    mState->ClockOf(uid).pending.push_back(PendingMessage{what, type, value});
}

void ScriptedMachine::ReportSampleRateChange(const String& uid, float rate)
{
    const bool found = mState->UseDevice(uid, [&](ScriptedDevice& device) {
        // The change is made between the begin and process messages, so a receiver of the process
        // message already finds the new rate. The entry's nominal rate is untouched; a test that
        // wants the list to agree also calls SetNominalSampleRate.
        device.NotifyMessage(AudioDevice::kBeginMessage, AudioDevice::kSampleRateChanged, 0);
        device.SetSampleRate(rate);
        device.NotifyMessage(AudioDevice::kProcessChangeMessage, AudioDevice::kSampleRateChanged,
                             static_cast<long>(rate));
        device.NotifyMessage(AudioDevice::kEndMessage, AudioDevice::kSampleRateChanged, 1);
    });
    if (!found)
        ADD_FAILURE() << "ReportSampleRateChange: no open device " << zelcore::utility::UTF16to8(uid);
}

void ScriptedMachine::ReportChannelChange(const String& uid, long inputs, long outputs)
{
    const bool found = mState->UseDevice(uid, [&](ScriptedDevice& device) {
        device.NotifyMessage(AudioDevice::kBeginMessage, AudioDevice::kChannelConfigChanged, 0);
        // Changes the open device alone. One created later takes its counts from the entry, which
        // SetChannels edits.
        device.SetChannelCounts(inputs, outputs);
        device.NotifyMessage(AudioDevice::kProcessChangeMessage, AudioDevice::kChannelConfigChanged, 0);
        device.NotifyMessage(AudioDevice::kEndMessage, AudioDevice::kChannelConfigChanged, 1);
    });
    if (!found)
        ADD_FAILURE() << "ReportChannelChange: no open device " << zelcore::utility::UTF16to8(uid);
}

long ScriptedMachine::Step()
{
    // Copies the UIDs because StepDevice takes the lock itself and the callbacks of a block may
    // edit the entries. The devices run one after another in list order.
    std::vector<String> uids;
    {
        std::lock_guard<std::mutex> lock(mState->mutex);
        for (const State::Entry& entry : mState->entries)
            uids.push_back(entry.uid);
    }
    long ran = 0;
    for (const String& uid : uids)
        ran += mState->StepDevice(uid, 0, false, false) ? 1 : 0;
    return ran;
}

bool ScriptedMachine::Step(const String& uid)
{
    return mState->StepDevice(uid, 0, false, false);
}

// Hands the block the given tick instead of the current time, so a test can decide what the I/O
// callback is told.
bool ScriptedMachine::Step(const String& uid, std::uint64_t tick, bool priming)
{
    return mState->StepDevice(uid, tick, true, priming);
}

void ScriptedMachine::Run(const String& uid, std::chrono::microseconds period)
{
    std::unique_ptr<State::Runner>& runner = mState->runners[uid];
    // A UID has one runner at most; a second Run leaves the first going at its old period.
    if (runner)
        return;
    runner = std::make_unique<State::Runner>();
    State::Runner* self = runner.get();
    std::shared_ptr<State> state = mState;
    // The thread holds the state but not the machine. The bare runner pointer holds because
    // StopRunning joins the thread before it erases the runner.
    runner->thread = std::thread([state, self, uid, period] {
        while (!self->stop.load()) {
            // The result is ignored on purpose of continuity: while no device is open the loop
            // idles, and it picks up the next one opened under this UID.
            state->StepDevice(uid, 0, false, false);
            // The sleep comes on top of the time the block took, so blocks are at least `period`
            // apart and do not follow the sample rate.
            std::this_thread::sleep_for(period);
        }
    });
}

void ScriptedMachine::StopRunning(const String& uid)
{
    const auto found = mState->runners.find(uid);
    if (found == mState->runners.end())
        return;
    found->second->stop.store(true);
    // Waits for the block under way, so none from this runner follows the return. It must not be
    // called from that block's own callback, where the thread would join itself.
    found->second->thread.join();
    // `uid` may be a reference to the key of this very element, as it is in the destructor, so it
    // must not be used after this line.
    mState->runners.erase(found);
}

std::vector<float> ScriptedMachine::GetPlayed(const String& uid, long channel) const
{
    std::lock_guard<std::mutex> lock(mState->mutex);
    const auto clock = mState->clocks.find(uid);
    if (clock == mState->clocks.end() || channel < 0 ||
        static_cast<std::size_t>(channel) >= clock->second->played.size())
        return {};
    // A copy, taken under the lock, so a running device can go on adding to its record.
    return clock->second->played[static_cast<std::size_t>(channel)];
}

void ScriptedMachine::ClearPlayed(const String& uid)
{
    std::lock_guard<std::mutex> lock(mState->mutex);
    // The clock's frame count runs on, so the next record begins in the middle of the ramp, which
    // IsUnbrokenRamp accepts.
    mState->ClockOf(uid).played.clear();
}

// The record has no upper limit: a channel at 48000 Hz adds 192000 bytes of floats a second.
// Turning it off keeps what is there and leaves the block counters going.
void ScriptedMachine::KeepPlayed(const String& uid, bool keep)
{
    std::lock_guard<std::mutex> lock(mState->mutex);
    mState->ClockOf(uid).keepPlayed = keep;
}

std::int64_t ScriptedMachine::GetCapturedFrames(const String& uid) const
{
    std::lock_guard<std::mutex> lock(mState->mutex);
    const auto clock = mState->clocks.find(uid);
    return clock == mState->clocks.end() ? 0 : clock->second->frames;
}

long ScriptedMachine::GetBlocksRun(const String& uid) const
{
    std::lock_guard<std::mutex> lock(mState->mutex);
    const auto clock = mState->clocks.find(uid);
    return clock == mState->clocks.end() ? 0 : clock->second->blocksRun;
}

long ScriptedMachine::GetBlocksSkipped(const String& uid) const
{
    std::lock_guard<std::mutex> lock(mState->mutex);
    const auto clock = mState->clocks.find(uid);
    return clock == mState->clocks.end() ? 0 : clock->second->blocksSkipped;
}

// ---- PassThroughHost ----------------------------------------------------------------------------

struct PassThroughHost::Shared {
    AudioDeviceAccessorPtr device;
    boost::intrusive_ptr<AudioDeviceStream> input;
    boost::intrusive_ptr<AudioDeviceStream> output;
    long channels = 0;
    std::atomic<long> calls{0};
    // One buffer a channel, sized before the callback is set. `pointers` refers into them, so they
    // must not be resized afterwards.
    std::vector<std::vector<float>> buffers;  // the audio thread's
    std::vector<float*> pointers;

    void OnIO(bool process)
    {
        if (!process)
            return;
        // Counted before the frames are known, so a call that finds nothing to copy counts too.
        calls.fetch_add(1);
        const long capacity = static_cast<long>(buffers.front().size());
        // Copies what both sides and the buffers can take: 512 readable and 256 writable frames
        // give 256, and the other 256 are not read in this call.
        const long frames = std::min({input->GetReadableFrames(), output->GetWritableFrames(), capacity});
        if (frames <= 0)
            return;
        input->ReadAudio(pointers.data(), channels, frames, false);
        output->WriteAudio(pointers.data(), channels, frames);
    }
};

PassThroughHost::PassThroughHost(long channels) : mShared(std::make_shared<Shared>())
{
    Shared& shared = *mShared;
    shared.device = GetCurrentDevice();
    // With no device or no channels the host stays unconnected, which IsConnected tells; nothing
    // is thrown or reported.
    if (!shared.device || channels < 1)
        return;
    shared.channels = channels;
    ChannelMap map = ChannelMap::CreateDefaultChannelMap(channels);
    shared.input = shared.device->CreateStream(true, map, 0.0f);
    shared.output = shared.device->CreateStream(false, map, 0.0f);
    // If just one of the streams was made no callback is set, and the destructor gives that one
    // back.
    if (!IsConnected())
        return;
    // Room for the largest block a device offers, and a little more.
    shared.buffers.assign(static_cast<std::size_t>(channels), std::vector<float>(16384));
    for (std::vector<float>& buffer : shared.buffers)
        shared.pointers.push_back(buffer.data());
    // A bare pointer, because a shared one would close a ring: Shared holds the device, whose
    // callback would hold Shared. The destructor must therefore remove the callback before Shared
    // goes.
    Shared* raw = mShared.get();
    // Comes last, since the audio thread may call as soon as it is set and OnIO expects the
    // streams, buffers and pointers to be there.
    shared.device->SetIOCallback([raw](std::uint64_t, bool, bool process) { raw->OnIO(process); });
}

PassThroughHost::~PassThroughHost()
{
    Shared& shared = *mShared;
    if (!shared.device)
        return;
    // The callback goes before the streams it reads and writes. Each stream is then tested by
    // itself, as the constructor may have stopped halfway.
    shared.device->SetIOCallback(IOCallback());
    if (shared.input)
        shared.device->DestroyStream(shared.input);
    if (shared.output)
        shared.device->DestroyStream(shared.output);
}

bool PassThroughHost::IsConnected() const
{
    return mShared->input && mShared->output;
}

long PassThroughHost::GetCalls() const
{
    return mShared->calls.load();
}

}  // namespace zelaudiodevice::test
