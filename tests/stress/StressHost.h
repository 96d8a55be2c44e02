#pragma once

// The host of the whole-system tests: COM on the main thread, the library initialized, a tally
// of every message heard, and a tone on the current device that is made again after every device
// change, as a host does. The tone plays on two outputs and the first input is recorded, both
// from the device's I/O callback, which neither allocates nor locks.
//
//     StressHost host;                                   // the default machine, library initialized
//     host.RestoreSettings(kMMEDeviceClassIdentifier, {});
//     host.Play(500);                                    // turns the event loop, follows changes
//     ExpectCleanTone(host.TakePlayed(), 440.0);
//
// Main thread only, unless a member says otherwise.

#include <atomic>
#include <cstdint>
#include <map>
#include <vector>

#include <boost/function.hpp>

#include "zelaudiodevice/zelaudiodevice.h"
#include "zelwin32/sim/Control.h"

namespace zelaudiodevice::stress {

namespace sim = zelwin32::sim;
using zelcore::utility::String;

inline constexpr double kToneFrequency = 440.0;
inline constexpr double kToneAmplitude = 0.2;
/// The ASIO class, which the public headers do not name.
inline constexpr unsigned long kAsioDeviceClassIdentifier = 0x6173696F;  // 'asio'

using AudioDeviceStreamPtr = boost::intrusive_ptr<AudioDeviceStream>;

/// Every message heard, counted by type and kind, with the depth of open scopes.
class MessageTally : public AudioDeviceMessageReceiver {
public:
    struct Counts {
        long begins = 0;
        long changes = 0;
        long ends = 0;
        long failedEnds = 0;  // ends whose scope did not signal success
    };

    Counts Of(MessageType type) const;
    /// Scopes begun and not yet ended, over every type.
    long OpenScopes() const { return mOpen; }
    /// Every type's begins and ends are equal, and no end came before its begin.
    bool Balanced() const { return mOpen == 0 && !mEndWithoutBegin; }
    /// A message ended after which a host makes its streams and callback again; clears the mark.
    bool TakeDeviceChange();
    /// Whether that mark is set, without clearing it.
    bool DeviceChangePending() const { return mDeviceChanged; }
    /// A group change has begun and not yet ended: the current device is a stand-in.
    bool InGroupChange() const;

protected:
    void OnAudioIOBeginMessage(bool outermost, MessageType type, long data, String text) override;
    void OnAudioIOEndMessage(bool outermost, MessageType type, long data, String text) override;
    void OnAudioIOProcessChange(MessageType type, long data, String text) override;

private:
    std::map<MessageType, Counts> mCounts;
    long mOpen = 0;
    bool mEndWithoutBegin = false;
    bool mDeviceChanged = false;
};

/// A tone played and a recording made on the current device through host streams.
class ToneStreams {
public:
    /// `streamRate` 0: the streams run at the device's rate; another rate makes them resample.
    explicit ToneStreams(float streamRate = 0.0f);
    ~ToneStreams();
    ToneStreams(const ToneStreams&) = delete;
    ToneStreams& operator=(const ToneStreams&) = delete;

    /// Streams and the callback on the current device, which is started when its class does not
    /// start it; metering is on. False, with nothing attached, when the device has no output.
    bool Attach();
    /// Removes the callback and destroys the streams.
    void Detach();
    bool Attached() const { return static_cast<bool>(mDevice); }

    /// What the callback recorded from the first input since the last call, at the streams' rate.
    std::vector<float> TakeRecorded();
    /// Frames that TakeRecorded would give now. Any thread.
    std::uint64_t RecordedFrames() const;
    /// The streams' rate on the device attached last; 0 before the first Attach.
    double Rate() const { return mRate; }
    /// Process calls of the callback so far. Any thread.
    std::uint64_t ProcessCalls() const { return mProcessCalls.load(std::memory_order_relaxed); }
    /// The thread that ran the callback last; 0 before the first call. Any thread.
    DWORD AudioThread() const { return mAudioThread.load(std::memory_order_relaxed); }
    /// Frames the recording lost because TakeRecorded was not called soon enough. Any thread.
    std::uint64_t LostFrames() const { return mLostFrames.load(std::memory_order_relaxed); }

private:
    void OnIO(std::uint64_t tick, bool priming, bool process);  // the device's audio thread

    const float mStreamRate;
    AudioDeviceAccessorPtr mDevice;
    AudioDeviceStreamPtr mOutput;
    AudioDeviceStreamPtr mInput;
    double mRate = 0.0;
    double mPhase = 0.0;                   // audio thread
    std::vector<std::vector<float>> mOut;  // sized in Attach, written by the audio thread
    std::vector<float*> mOutChannels;
    std::vector<float> mIn;
    float* mInChannel = nullptr;
    // What was recorded: a ring written by the audio thread, read by TakeRecorded.
    std::vector<float> mRecorded;
    std::atomic<std::uint64_t> mRecordedWrite{0};
    std::atomic<std::uint64_t> mRecordedRead{0};
    std::atomic<std::uint64_t> mProcessCalls{0};
    std::atomic<DWORD> mAudioThread{0};
    std::atomic<std::uint64_t> mLostFrames{0};
};

/// One host's life on the simulated machine.
class StressHost {
public:
    /// The default machine (`output`/`input` name its devices, whose endpoint GUIDs are the same
    /// in every host's life), the ASIO loopback driver as installed, COM, and the library
    /// initialized, also when COM did not start (ComInitialized tells).
    explicit StressHost(float streamRate = 0.0f);
    /// The tone detached, the library shut down, COM uninitialized.
    ~StressHost();
    StressHost(const StressHost&) = delete;
    StressHost& operator=(const StressHost&) = delete;

    /// SetIOSettings, then the tone attached to what it opened.
    ErrorCode RestoreSettings(const unsigned long& classID, const String& settings);
    /// Turns the event loop for `milliseconds`, making the tone again after every device change.
    void Play(std::uint32_t milliseconds);
    /// Turns the event loop until `done` or the deadline, following device changes; false at the deadline.
    bool PlayUntil(const boost::function<bool()>& done, std::uint32_t timeoutMs);

    /// What the default machine's output played since the last call (its first channel).
    std::vector<float> TakePlayed();
    /// The rate of what TakePlayed gave last (the output's latest open); 0 before.
    double PlayedRate() const { return mPlayedRate; }

    MessageTally& Messages() { return mTally; }
    ToneStreams& Tone() { return mTone; }
    sim::SoundDeviceId Output() const { return mOutput; }
    sim::SoundDeviceId Input() const { return mInput; }
    bool ComInitialized() const { return mComInitialized; }

private:
    void FollowDeviceChanges();

    sim::SoundDeviceId mOutput = 0;
    sim::SoundDeviceId mInput = 0;
    bool mComInitialized = false;  // set, with the library initialized, before the receiver is made
    double mPlayedRate = 0.0;
    MessageTally mTally;
    ToneStreams mTone;
};

}  // namespace zelaudiodevice::stress
