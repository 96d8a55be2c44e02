// The sound hardware's own state: devices, open wave handles and the clock's engine. Internal to
// the sound files of the machine's library (Sound.cpp serves the control interface and runs the
// clock, SoundWave.cpp serves the wave API).
//
// One lock, the sound lock, guards all of it. It is never held while the machine lock is taken,
// nor the other way round, so that the rest of the machine may read the sound model from anywhere.
// Nothing calls out of the machine while it is held, except a test's capture function.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "Machine.h"
#include "Sound.h"

namespace zelwin32::sim {

/// A sample format the machine understands, taken apart.
struct SampleFormat {
    WORD channels = 0;
    WORD bytes = 0;  // per sample
    bool isFloat = false;
    DWORD rate = 0;
    DWORD BlockAlign() const { return static_cast<DWORD>(channels) * bytes; }
};

/// Reads a wave format; nullopt when it is malformed or of a kind no device plays.
std::optional<SampleFormat> ParseWaveFormat(const WAVEFORMATEX& format);
bool DeviceAccepts(const std::vector<SoundFormatRange>& ranges, const SampleFormat& format);
/// One sample of the format at `data`, as float in [-1, 1].
float DecodeSample(const unsigned char* data, const SampleFormat& format);
/// Writes one float sample in the format at `data`, clipped.
void EncodeSample(float value, unsigned char* data, const SampleFormat& format);

/// How a handle tells its owner that a buffer is done.
enum class CallbackKind { None, Event, Thread };

/// One open handle of a wave device.
struct WaveHandle {
    std::uintptr_t value = 0;
    SoundDeviceId device = 0;
    SoundDirection direction = SoundDirection::Output;
    SampleFormat format;
    WAVEFORMATEXTENSIBLE openedFormat{};  // as given to the open, zero beyond its size
    CallbackKind callback = CallbackKind::None;
    std::shared_ptr<EventObject> event;  // CALLBACK_EVENT
    DWORD thread = 0;                    // CALLBACK_THREAD
    bool dead = false;                   // its device was unplugged or removed
    bool paused = false;                 // output: waveOutPause
    bool playing = false;                // output: written to and not reset since
    bool started = false;                // input: waveInStart
    std::deque<WAVEHDR*> queue;          // the headers the driver owns, oldest first
    DWORD headBytes = 0;                 // bytes already played or recorded of the oldest
    std::uint64_t framesDue = 0;         // frames of its rate the clock had reached when last run
    std::uint64_t framesSinceOpen = 0;   // input: the time of a source function
    // Input of a loopback: the frame of the output's sound heard next, counted since the output
    // began (fraction kept), and what to hear when that frame has not been played yet. A
    // position the output no longer holds is moved to the sound of the current step.
    double loopbackPosition = -1;
    std::vector<float> lastHeard;
};

/// Where an input's sound comes from.
struct CaptureSource {
    enum class Kind { Silence, Function, Samples, Loopback } kind = Kind::Silence;
    std::function<float(double seconds, unsigned channel)> function;
    std::deque<float> samples;  // interleaved
    WORD channels = 0;          // of `samples`
    SoundDeviceId output = 0;   // of the loopback
};

/// One device, present or not.
struct SoundDevice {
    SoundDeviceView view;  // waveNumber and preferred are filled in by the snapshot
    std::vector<SoundFormatRange> formats;
    std::vector<std::shared_ptr<WaveHandle>> handles;
    bool hiddenBySession = false;  // plugged in, but not seen while a remote session lasts

    // Output: what reached the speaker since it was last taken, and what a loopback hears.
    DWORD playedRate = 0;
    std::vector<std::deque<float>> played;  // one lane per channel, all of one length
    std::deque<float> loopback;             // interleaved, `loopbackChannels` per frame
    std::uint64_t loopbackStart = 0;        // the number of its first frame, counted since the output began
    WORD loopbackChannels = 0;
    DWORD loopbackRate = 0;
    bool playedThisStep = false;
    std::uint64_t LoopbackEnd() const
    {
        return loopbackStart + (loopbackChannels == 0 ? 0 : loopback.size() / loopbackChannels);
    }

    // Input.
    CaptureSource source;

    std::uint64_t framesSinceTake = 0;
    std::uint64_t underrunFrames = 0;
    std::uint64_t overrunFrames = 0;
    std::uint64_t lateWrites = 0;
};

/// Something to hand to a handle's owner, from the machine's own thread.
struct Delivery {
    CallbackKind kind = CallbackKind::None;
    std::shared_ptr<EventObject> event;
    DWORD thread = 0;
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
};

struct SoundModel {
    static SoundModel& Get();

    std::mutex lock;
    std::condition_variable changed;  // any change of the devices' state, for the waits of a test
    std::condition_variable engineWake;

    std::vector<std::unique_ptr<SoundDevice>> devices;  // in the order added
    SoundDeviceId nextId = 1;
    SoundDeviceId preferred[2] = {0, 0};  // by direction
    SoundDeviceId remoteDevice = 0;
    SoundDeviceId preferredBeforeRemote[2] = {0, 0};  // by direction, given back when the session ends
    bool remoteSession = false;
    bool directSoundInstalled = true;
    bool coreAudioPresent = true;

    std::unordered_map<std::uintptr_t, std::shared_ptr<WaveHandle>> handles;
    std::uintptr_t nextHandle = 0x5A000000;

    std::deque<Delivery> deliveries;
    bool stepped = false;
    // The sound clock, since the machine began. Every handle counts its frames from it, so that
    // handles of one rate always run the same frames in a step.
    std::uint64_t clockNanoseconds = 0;

    // Lock held for all of these.
    SoundDevice* Find(SoundDeviceId id);
    /// The present device of the direction with the number, or the preferred one for WAVE_MAPPER.
    SoundDevice* FindByNumber(SoundDirection direction, UINT number);
    UINT CountPresent(SoundDirection direction) const;
    SoundDeviceView ViewOf(const SoundDevice& device) const;
    std::shared_ptr<WaveHandle> FindHandle(std::uintptr_t value, SoundDirection direction);
    /// Queues the callback of one event of a handle (open, done, close).
    void Deliver(const WaveHandle& handle, UINT message, LPARAM header);
    /// Marks a header the handle owns as done, takes it off the queue and queues its callback.
    void GiveBack(WaveHandle& handle, WAVEHDR* header, DWORD bytesRecorded);
};

constexpr std::uint64_t kNanosecondsPerSecond = 1'000'000'000;

/// The frames of a rate that the clock has reached at `nanoseconds`.
inline std::uint64_t FramesAt(std::uint64_t nanoseconds, DWORD rate)
{
    return nanoseconds / kNanosecondsPerSecond * rate +
           nanoseconds % kNanosecondsPerSecond * rate / kNanosecondsPerSecond;
}

inline std::size_t DirectionIndex(SoundDirection direction)
{
    return direction == SoundDirection::Output ? 0 : 1;
}

/// Header flags shared with the owner's threads: see SoundApi.h.
inline DWORD LoadFlags(WAVEHDR& header)
{
    return std::atomic_ref<DWORD>(header.dwFlags).load(std::memory_order_acquire);
}
inline void StoreFlags(WAVEHDR& header, DWORD flags)
{
    std::atomic_ref<DWORD>(header.dwFlags).store(flags, std::memory_order_release);
}

}  // namespace zelwin32::sim
