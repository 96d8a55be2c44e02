#pragma once

// A host's tone on the current device: a sine played on the first two outputs and the first
// input recorded, both from the device's I/O callback, which neither allocates nor locks. A host
// attaches it again after every device change.
//
//     ToneStreams tone;                                  // the streams at the device's rate
//     ASSERT_TRUE(tone.Attach());
//     ... turn the event loop until tone.RecordedFrames() is enough ...
//     ExpectCleanTone(tone.TakeRecorded(), tone.Rate(), ToneStreams::kFrequency);
//
// Main thread only, unless a member says otherwise. A program that links the library's objects,
// not the library, builds ToneStreams.cpp in.

#include <atomic>
#include <cstdint>
#include <vector>

#include "zelaudiodevice/zelaudiodevice.h"
#include "zelwin32/Win32.h"

namespace zelaudiodevice::test {

class ToneStreams {
public:
    static constexpr double kFrequency = 440.0;
    static constexpr double kAmplitude = 0.2;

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
    using StreamPtr = boost::intrusive_ptr<AudioDeviceStream>;

    void OnIO(std::uint64_t tick, bool priming, bool process);  // the device's audio thread

    const float mStreamRate;
    AudioDeviceAccessorPtr mDevice;
    StreamPtr mOutput;
    StreamPtr mInput;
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

}  // namespace zelaudiodevice::test
