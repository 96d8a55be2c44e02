#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>

#include <boost/intrusive_ptr.hpp>
#include <boost/thread/mutex.hpp>

#include "SineGeneratorStream.h"
#include "zelaudiodevice/AudioDeviceStream.h"
#include "zelcore/Threads.h"
#include "zelunittesting/UnitTesting.h"

namespace zelaudiodevice {

/// Plays the tone through the current device as a host would: streams on the device, an I/O
/// callback that moves the tone (or the device's input) to the output, and a refill loop on an
/// executor that keeps the tone's stream topped up. Three threads meet here: the test thread owns
/// the primer, the device's audio thread calls OnDeviceIO, and the executor's thread runs
/// PrimeLoop. The stream references are guarded by the mutex; the tone's stream is a
/// single-producer single-consumer ring between the refill loop and the callback.
class AudioPrimer {
public:
    AudioPrimer(long frames, long channels, float sampleRate, zelcore::threads::ThreadedExecutorPtr executor,
                bool passInputThrough);
    /// Clears the streams and waits until every posted refill loop has returned (or was dropped).
    ~AudioPrimer();
    AudioPrimer(const AudioPrimer&) = delete;
    AudioPrimer& operator=(const AudioPrimer&) = delete;

    /// Test thread; wakes the refill loop.
    void SetStreams(const boost::intrusive_ptr<AudioDeviceStream>& input,
                    const boost::intrusive_ptr<AudioDeviceStream>& output);
    /// Test thread, before the refill loop is posted: empties the output stream and writes the
    /// tone's first block.
    void Start();
    /// Posts PrimeLoop(true) to the executor; false when the executor refused it.
    bool PostPrimeLoop();
    /// The device's I/O callback. Audio thread.
    void OnDeviceIO(std::uint64_t tick, bool priming, bool process);
    /// The refill loop: tops up the tone until the output stream is cleared. Executor thread.
    void PrimeLoop(bool wait);

private:
    struct LoopTicket;

    std::int32_t mFrames;
    std::int32_t mChannels;
    float mSampleRate;
    long mBufferFrames;
    ChannelBlock mChannelBlock;
    float** mChannelTable = nullptr;
    boost::intrusive_ptr<AudioDeviceStream> mInput;   // guarded by mMutex
    boost::intrusive_ptr<AudioDeviceStream> mOutput;  // guarded by mMutex
    zelcore::threads::ThreadedExecutorPtr mExecutor;
    boost::mutex mMutex;
    std::condition_variable_any mCondition;  // paces the refill loop
    bool mPassInputThrough;
    std::unique_ptr<SineGeneratorStream> mTone;
    long mPostedLoops = 0;  // guarded by mMutex: posted loops whose work has not been let go
    std::condition_variable_any mLoopsGone;
};

/// One run of the primer on the current device: about 4 s of the tone (or of the device's input,
/// with `passInputThrough`), a quarter second with no callback, then the streams torn down. The
/// text stream is not written. Test thread, which is the host's main thread.
void RunPrimer(zelunittesting::UTF16OStream& out, long frames, long channels, float sampleRate,
               const zelcore::threads::ThreadedExecutorPtr& executor, bool passInputThrough);

}  // namespace zelaudiodevice
