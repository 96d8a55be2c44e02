// The wave wrappers on the simulated machine: format negotiation, buffers, the callback threads,
// and what happens to queued buffers on start, stop, reset and close.
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "AudioDeviceError.h"
#include "support/TraceAndWait.h"
#include "win/mme/Wave.h"
#include "zelcore/Config.h"
#include "zelcore/Debug.h"
#include "zelwin32/sim/Control.h"

namespace zelaudiodevice {
namespace {

namespace sim = zelwin32::sim;
using sim::SoundDirection;
using sim::SoundFormatRange;

// At 48000 Hz a buffer of this size lasts 21.33 ms, so the latency below needs ceil(9.375) = 10
// buffers; at 44100 Hz it needs 9. Several expected counts rest on this pair of values.
constexpr std::uint32_t kFrames = 1024;
constexpr double kLatencyMs = 200.0;
constexpr DWORD kDeadlineMs = test::kWaitMs;

using test::WaitUntil;

// A wrapper that remembers every format it was asked to open.
template <class Base>
class Recording : public Base {
public:
    using Base::Base;
    MMRESULT OpenDevice(const WAVEFORMATEXTENSIBLE& format) override
    {
        // Noted before the base class tries it, so a refused format is recorded as well as the
        // accepted one. The negotiation in Open reaches this override through the virtual call,
        // once for each try.
        tried.push_back(format);
        return Base::OpenDevice(format);
    }
    // True while some header of the block is still prepared.
    bool AnyHeaderPrepared() const
    {
        // With no buffers the loop does not run and the answer is false without a look at the
        // headers. The members need this-> because the base class depends on the template
        // parameter.
        for (int i = 0; i < this->mNumBuffers; ++i)
            if (this->Headers()[i].dwFlags & WHDR_PREPARED)
                return true;
        return false;
    }
    // In the order of the tries. Nothing here empties it, so a second Open on the same wrapper
    // would append to the first one's tries.
    std::vector<WAVEFORMATEXTENSIBLE> tried;
};
using RecordingWaveOut = Recording<WaveOut>;
using RecordingWaveIn = Recording<WaveIn>;

// What the read function was handed: the recorded bytes of each buffer, in order.
class CaptureLog {
public:
    // The function keeps a pointer to this log, so the log must outlive the wave that calls it.
    // The tests declare the log before the wave, which destroys the wave first.
    WaveIn::ReadFunction Function()
    {
        return [this](const WAVEHDR* header) {
            // The wave's read thread appends here while the test thread polls the count.
            std::lock_guard<std::mutex> lock(mMutex);
            mRecorded.push_back(header->dwBytesRecorded);
            return 0L;
        };
    }
    // Answers a copy made under the lock, so that a test can compare it while the read thread goes
    // on appending.
    std::vector<DWORD> Recorded()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mRecorded;
    }
    std::size_t Count() { return Recorded().size(); }

private:
    std::mutex mMutex;
    std::vector<DWORD> mRecorded;
};

// An output whose render thread refills every idle buffer, as a device does.
class Player {
public:
    // The render function reaches the wave through mWave, which is not set until the constructor
    // has finished. mRendering keeps the function away from it until StartRendering.
    Player(UINT number, std::uint32_t channels, std::uint32_t rate = 48000)
        : mWave(new RecordingWaveOut(
              number, channels, rate, kFrames, kLatencyMs,
              [this] {
                  if (mRendering)
                      mWave->WriteBuffersIfOpen();
              },
              [] {},
              [](WAVEHDR* header, bool&) {
                  // Fills the whole buffer with silence, so every idle buffer is accepted and the
                  // queue can fill up completely.
                  std::memset(header->lpData, 0, header->dwBufferLength);
                  return 1L;
              },
              [](long, bool, long) {}))
    {
    }
    ~Player()
    {
        // The thread goes first because its render function uses the wave and its buffers.
        // Unpreparing may be refused while buffers are still queued; Close then resets the output
        // and takes them back.
        mWave->StopThread();
        mWave->UnprepareBuffers();
        mWave->Close();
    }
    RecordingWaveOut& operator*() const { return *mWave; }
    RecordingWaveOut* operator->() const { return mWave.get(); }
    // Starts the render thread on the opened, prepared and paused output.
    void StartRendering()
    {
        // Set before the thread exists. The other way round, a first wake could find the flag
        // still false and write nothing.
        mRendering = true;
        // A failed ASSERT leaves just this method, not the test that called it. It also needs a
        // function that returns void, which a constructor is not.
        ASSERT_TRUE(mWave->StartRenderThread(THREAD_PRIORITY_ABOVE_NORMAL));
    }

private:
    // Declared before mWave, so it is initialised before the wave is made and outlives it on
    // destruction; the render function reads it from another thread.
    std::atomic<bool> mRendering{false};
    boost::intrusive_ptr<RecordingWaveOut> mWave;
};

// The simulated machine is shared by the whole process. Faults, devices and clock mode are
// therefore set at the start of a test and put back at its end, or one test would see what another
// left behind.
class WaveTest : public testing::Test {
protected:
    void SetUp() override
    {
        sim::ClearFaults();
        sim::RemoveAllSoundDevices();
        // With the stepped clock, sound moves on when a test advances it by a number of frames.
        // That is what makes exact byte counts and queue lengths possible below.
        sim::SetSoundClockStepped(true);
    }
    void TearDown() override
    {
        sim::ClearFaults();
        sim::RemoveAllSoundDevices();
        sim::SetSoundClockStepped(false);
        // Put back here as well, so that a test which leaves early after switching it off does not
        // pass the setting on.
        sim::SetCoreAudioPresent(true);
    }

    // Adds a device and answers its id.
    static sim::SoundDeviceId Add(SoundDirection direction, std::vector<SoundFormatRange> formats = {
                                                                SoundFormatRange{}, SoundFormatRange{4, 4, true}})
    {
        // Without a list of formats the device takes a default range and 4-byte float as well. An
        // empty list makes a device that refuses every format.
        sim::SoundDeviceDescription description;
        description.direction = direction;
        description.formats = std::move(formats);
        return sim::AddSoundDevice(description);
    }
    // The simulation's id and the number that the wave functions take are different things. The
    // device is dereferenced unchecked, so the id must belong to one that has not been removed.
    static UINT Number(sim::SoundDeviceId device) { return sim::GetSoundDevice(device)->waveNumber; }
    static sim::SoundDeviceState State(sim::SoundDeviceId device) { return sim::GetSoundDeviceState(device); }

    // An input that records into `log`, opened, with its buffers queued and started.
    static boost::intrusive_ptr<RecordingWaveIn> StartRecording(sim::SoundDeviceId device, CaptureLog& log)
    {
        // Open comes first because it makes the handle and the read thread, and the buffers are
        // queued before the start so that the first frames have somewhere to go. The checks are
        // EXPECT because ASSERT cannot be used in a function that returns a value.
        boost::intrusive_ptr<RecordingWaveIn> wave(
            new RecordingWaveIn(Number(device), 2, 48000, kFrames, kLatencyMs, log.Function()));
        EXPECT_EQ(wave->Open(), MMSYSERR_NOERROR);
        EXPECT_EQ(wave->PrepareBuffers(), MMSYSERR_NOERROR);
        EXPECT_EQ(wave->Start(), MMSYSERR_NOERROR);
        return wave;
    }
    static void StopRecording(WaveIn& wave)
    {
        // Reset gets the queued buffers back from the driver, which refuses to unprepare a header
        // that it still holds. The thread ends last, so it is there for whatever the earlier steps
        // hand back.
        wave.Reset();
        wave.UnprepareBuffers();
        wave.Stop();
        wave.Close();
        EXPECT_TRUE(wave.StopThread());
    }
};

// One expected try of the negotiation; bytes is the size of one sample, so 3 stands for 24 bits.
struct Tried {
    std::uint32_t bytes;
    std::uint32_t channels;
    WORD tag;
};

TEST_F(WaveTest, FormatNegotiationStepsDownTheWidthsThenTheChannels)
{
    // The fields are the smallest and largest sample size in bytes, whether the samples are float,
    // and the smallest and largest channel count.
    const SoundFormatRange only16BitStereo{2, 2, false, 2, 2};
    const SoundFormatRange only8BitMono{1, 1, false, 1, 1};
    const SoundFormatRange stereoAnyWidth{1, 4, false, 1, 2};
    const SoundFormatRange stereoFloat{4, 4, true, 1, 2};
    const WORD ext = WAVE_FORMAT_EXTENSIBLE;
    const WORD pcm = WAVE_FORMAT_PCM;
    // For each channel count an output tries 4, 3, 2 and 1 bytes, while an input begins at 3.
    // Sizes of 3 and 4 go out as extensible, smaller ones as plain PCM. Six channels on a stereo
    // device are refused at all four widths; the count then falls to 2 and the widths begin again
    // at 4, so the fifth try succeeds. When everything is refused, Open returns the bad format
    // result.
    const struct Case {
        const char* what;
        SoundDirection direction;
        std::uint32_t channels;
        std::vector<SoundFormatRange> formats;
        std::vector<Tried> tried;
        MMRESULT result;
        int formatIndex;
    } cases[] = {
        {"output, 16-bit stereo only",
         SoundDirection::Output,
         2,
         {only16BitStereo},
         {{4, 2, ext}, {3, 2, ext}, {2, 2, pcm}},
         MMSYSERR_NOERROR,
         kWaveFormat16Bit},
        {"output, 6 channels on a stereo device",
         SoundDirection::Output,
         6,
         {stereoAnyWidth, stereoFloat},
         {{4, 6, ext}, {3, 6, ext}, {2, 6, pcm}, {1, 6, pcm}, {4, 2, ext}},
         MMSYSERR_NOERROR,
         kWaveFormat32BitFloat},
        {"output, down to 8-bit mono",
         SoundDirection::Output,
         2,
         {only8BitMono},
         {{4, 2, ext}, {3, 2, ext}, {2, 2, pcm}, {1, 2, pcm}, {4, 1, ext}, {3, 1, ext}, {2, 1, pcm}, {1, 1, pcm}},
         MMSYSERR_NOERROR,
         kWaveFormat8Bit},
        {"input, refusing everything",
         SoundDirection::Input,
         2,
         {},
         {{3, 2, ext}, {2, 2, pcm}, {1, 2, pcm}, {3, 1, ext}, {2, 1, pcm}, {1, 1, pcm}},
         WAVERR_BADFORMAT,
         -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case has a machine that holds just its own device.
        sim::RemoveAllSoundDevices();
        const UINT number = Number(Add(c.direction, c.formats));
        CaptureLog log;
        boost::intrusive_ptr<Wave> wave;
        // Points into the wrapper, because the base pointer below does not show the list. It stays
        // valid as long as wave holds its reference.
        const std::vector<WAVEFORMATEXTENSIBLE>* tried = nullptr;
        if (c.direction == SoundDirection::Output) {
            auto* out = new RecordingWaveOut(
                number, c.channels, 44100, kFrames, kLatencyMs, [] {}, [] {}, [](WAVEHDR*, bool&) { return 0L; },
                [](long, bool, long) {});
            wave = out;
            tried = &out->tried;
        } else {
            auto* in = new RecordingWaveIn(number, c.channels, 44100, kFrames, kLatencyMs, log.Function());
            wave = in;
            tried = &in->tried;
        }
        const MMRESULT result = wave->Open();
        EXPECT_EQ(result, c.result);
        // Fatal, because the loop below uses one index for both lists.
        ASSERT_EQ(tried->size(), c.tried.size());
        for (std::size_t i = 0; i < c.tried.size(); ++i) {
            const WAVEFORMATEX& f = (*tried)[i].Format;
            EXPECT_EQ(f.wBitsPerSample, 8 * c.tried[i].bytes) << "try " << i;
            EXPECT_EQ(f.nChannels, c.tried[i].channels) << "try " << i;
            EXPECT_EQ(f.wFormatTag, c.tried[i].tag) << "try " << i;
            EXPECT_EQ(f.nSamplesPerSec, 44100u);
            // The size of the extension has to agree with the tag: 22 bytes follow an extensible
            // header, none a plain one.
            EXPECT_EQ(f.cbSize, c.tried[i].tag == ext ? 22 : 0);
        }
        std::uint32_t channels = 0, bytes = 0, frames = 0, bufferBytes = 0;
        // No case expects -2, so an index that was left unwritten cannot pass for a good one.
        int index = -2;
        wave->GetFormatInfo(channels, bytes, frames, bufferBytes, index);
        if (result == MMSYSERR_NOERROR) {
            EXPECT_EQ(index, c.formatIndex);
            // Negotiation ends at the first format the device accepts, so the last try is the one
            // in use.
            EXPECT_EQ(channels, c.tried.back().channels);
            EXPECT_EQ(bytes, c.tried.back().bytes);
            EXPECT_EQ(bufferBytes, kFrames * channels * bytes);
            // The count follows the negotiated format and not the requested one. The wrapper must
            // agree with the free function for the same values.
            EXPECT_EQ(wave->GetNumBuffers(), GetNumWaveBuffers(44100, channels, bytes, kFrames, kLatencyMs));
        } else {
            EXPECT_EQ(ErrorCodeFromWaveResult(result), kMMEDeviceBadWaveFormat);
            EXPECT_EQ(wave->GetNumBuffers(), 0);
        }
        wave->Close();
        wave->StopThread();
    }
}

TEST_F(WaveTest, SixteenBitStereoAt44100HzHoldsNineBuffersOf4096Bytes)
{
    const UINT number = Number(Add(SoundDirection::Output, {SoundFormatRange{2, 2, false, 2, 2}}));
    Player player(number, 2, 44100);
    zelcore::debug::SetTraceCategories("zelaudiodevice:6");
    // Captures just what Open writes, so the text searched below cannot come from another step.
    testing::internal::CaptureStderr();
    const MMRESULT opened = player->Open();
    const std::string trace = testing::internal::GetCapturedStderr();
    // Switched off before the result is checked; a failed ASSERT would otherwise leave tracing on
    // for the tests that follow.
    zelcore::debug::SetTraceCategories("");
    ASSERT_EQ(opened, MMSYSERR_NOERROR);
    // A buffer is 1024 frames * 2 channels * 2 bytes = 4096 bytes. Nine of them hold 36864 bytes,
    // or 9216 frames, which last 208.98 ms at 44100 Hz: a little more than the 200 ms asked for.
    EXPECT_NE(trace.find("IO Buffer Size: 1024, Num Buffers: 9, Buffer Size in Bytes: 4096, Total Buffer Size "
                         "(buffer size * number of buffers): 36864, Total Latency: 208.98 ms, Latency per buffer: "
                         "23.22 ms."),
              std::string::npos)
        << trace;
    EXPECT_EQ(player->GetNumBuffers(), 9);
    std::uint32_t channels = 0, bytes = 0, frames = 0, bufferBytes = 0;
    int index = -1;
    player->GetFormatInfo(channels, bytes, frames, bufferBytes, index);
    EXPECT_EQ(bufferBytes, 4096u);
    EXPECT_EQ(frames, kFrames);
}

TEST_F(WaveTest, AbsurdLatencyMakesTheOpenFailWithoutAGiantBlock)
{
    const UINT number = Number(Add(SoundDirection::Output));
    Player player(number, 2);
    // The first three latencies give no count at all. 1e7 ms divided by 21.33 ms gives 468750
    // buffers, a valid count, but at 8192 bytes each, for 4-byte stereo, the block would need 3.84
    // GB.
    const struct {
        double latency;
        MMRESULT result;
    } cases[] = {
        {std::numeric_limits<double>::infinity(), MMSYSERR_NOMEM},
        {std::numeric_limits<double>::quiet_NaN(), MMSYSERR_NOMEM},
        {1e300, MMSYSERR_NOMEM},
        {1e7, MMSYSERR_NOMEM},  // a count that fits, but a block of gigabytes
        {kLatencyMs, MMSYSERR_NOERROR},
    };
    for (const auto& c : cases) {
        // The same wrapper goes through all the rows, so the last one also shows that failed opens
        // leave it able to open normally.
        player->SetLatency(c.latency);
        EXPECT_EQ(player->Open(), c.result) << c.latency;
        if (c.result != MMSYSERR_NOERROR) {
            EXPECT_EQ(player->GetNumBuffers(), 0) << c.latency;
            EXPECT_EQ(ErrorCodeFromWaveResult(c.result), kMMEDeviceGenericError);
        } else {
            EXPECT_EQ(player->GetNumBuffers(), 10);
        }
    }
}

TEST_F(WaveTest, RateRangeComesFromTheCapsFlagsOfTheDevicesChannelCount)
{
    // The range runs from the lowest to the highest rate among the flags that fit the channel
    // count; gaps between them do not show. In the second row 11025 and 96000 Hz are the ends. In
    // the third the stereo flag for 96000 Hz is passed over, which leaves 22050 Hz as both ends.
    const struct {
        WORD capsChannels;
        DWORD capsFormats;
        std::uint32_t min, max;
    } cases[] = {
        {2, WAVE_FORMAT_4S16 | WAVE_FORMAT_48S16, 44100, 48000},
        {2, WAVE_FORMAT_1S08 | WAVE_FORMAT_96S16 | WAVE_FORMAT_1M16, 11025, 96000},
        {1, WAVE_FORMAT_2M08 | WAVE_FORMAT_96S16, 22050, 22050},  // a mono device reads the mono flags
        {2, 0, 7, 8},                                             // no flag: unchanged
    };
    for (const auto& c : cases) {
        sim::RemoveAllSoundDevices();
        sim::SoundDeviceDescription description;
        description.direction = SoundDirection::Input;
        description.capsChannels = c.capsChannels;
        description.capsFormats = c.capsFormats;
        const UINT number = Number(sim::AddSoundDevice(description));
        // 7 and 8 are no rates that a flag stands for, so they show whether the function wrote
        // anything.
        std::uint32_t min = 7, max = 8;
        EXPECT_EQ(GetWaveDeviceSampleRateRange(number, true, min, max), MMSYSERR_NOERROR);
        EXPECT_EQ(min, c.min) << c.capsFormats;
        EXPECT_EQ(max, c.max) << c.capsFormats;
    }

    // A device that is not there leaves the range alone.
    std::uint32_t min = 7, max = 8;
    // One input exists at this point, so number 5 is out of range.
    EXPECT_NE(GetWaveDeviceSampleRateRange(5, true, min, max), MMSYSERR_NOERROR);
    EXPECT_EQ(min, 7u);
    EXPECT_EQ(max, 8u);

    // The wrapper takes the range at construction.
    sim::RemoveAllSoundDevices();
    sim::SoundDeviceDescription description;
    description.direction = SoundDirection::Input;
    description.capsFormats = WAVE_FORMAT_4S16 | WAVE_FORMAT_48S16;
    CaptureLog log;
    const WaveInPtr wave(
        new WaveIn(Number(sim::AddSoundDevice(description)), 2, 48000, kFrames, kLatencyMs, log.Function()));
    float minRate = 0, maxRate = 0;
    // The wave has not been opened, so the range cannot depend on a handle or a negotiated format.
    // It comes out as float, unlike the free function's integers.
    wave->GetSampleRateRange(minRate, maxRate);
    EXPECT_EQ(minRate, 44100.0f);
    EXPECT_EQ(maxRate, 48000.0f);
}

TEST_F(WaveTest, EmptyFunctionsAreContractFailures)
{
    const UINT number = Number(Add(SoundDirection::Output));
    const WaveOut::RenderFunction render = [] {};
    const WaveOut::BeginWriteFunction begin = [] {};
    const WaveOut::ProcessWriteFunction process = [](WAVEHDR*, bool&) { return 0L; };
    const WaveOut::EndWriteFunction end = [](long, bool, long) {};
    // Each line leaves out one function and supplies the others. The error has to come while the
    // wave is being made; otherwise the empty function would first be called later, on the wave's
    // own thread.
    EXPECT_THROW(WaveInPtr(new WaveIn(number, 2, 48000, kFrames, kLatencyMs, WaveIn::ReadFunction())),
                 zelcore::config::Error);
    EXPECT_THROW(WaveOutPtr(new WaveOut(number, 2, 48000, kFrames, kLatencyMs, {}, begin, process, end)),
                 zelcore::config::Error);
    EXPECT_THROW(WaveOutPtr(new WaveOut(number, 2, 48000, kFrames, kLatencyMs, render, {}, process, end)),
                 zelcore::config::Error);
    EXPECT_THROW(WaveOutPtr(new WaveOut(number, 2, 48000, kFrames, kLatencyMs, render, begin, {}, end)),
                 zelcore::config::Error);
    EXPECT_THROW(WaveOutPtr(new WaveOut(number, 2, 48000, kFrames, kLatencyMs, render, begin, process, {})),
                 zelcore::config::Error);
}

TEST_F(WaveTest, InputWithoutFramesOpensNothing)
{
    const sim::SoundDeviceId device = Add(SoundDirection::Input);
    CaptureLog log;
    // Zero frames make Open answer success with no handle and no thread behind it. A caller
    // therefore cannot take the result alone as proof of an open device, and Close has to accept
    // this state too.
    const WaveInPtr wave(new WaveIn(Number(device), 2, 48000, 0, kLatencyMs, log.Function()));
    EXPECT_EQ(wave->Open(), MMSYSERR_NOERROR);
    EXPECT_EQ(State(device).openHandles, 0u);
    EXPECT_FALSE(wave->HasThread());
    EXPECT_EQ(wave->Close(), MMSYSERR_NOERROR);
}

TEST_F(WaveTest, StartPassesTheDriversFailureOn)
{
    const sim::SoundDeviceId output = Add(SoundDirection::Output);
    Player player(Number(output), 2);
    ASSERT_EQ(player->Open(), MMSYSERR_NOERROR);
    // The fault hits the first matching call from here on and is then used up, so the second Start
    // reaches the driver and succeeds. A failed start leaves the output usable.
    sim::FailCall("waveOutRestart", 1, MMSYSERR_ERROR);
    EXPECT_EQ(player->Start(), MMSYSERR_ERROR);
    EXPECT_EQ(player->Start(), MMSYSERR_NOERROR);

    const sim::SoundDeviceId input = Add(SoundDirection::Input);
    CaptureLog log;
    const WaveInPtr wave(new WaveIn(Number(input), 2, 48000, kFrames, kLatencyMs, log.Function()));
    ASSERT_EQ(wave->Open(), MMSYSERR_NOERROR);
    ASSERT_EQ(wave->PrepareBuffers(), MMSYSERR_NOERROR);
    sim::FailCall("waveInStart", 1, MMSYSERR_NODRIVER);
    EXPECT_EQ(wave->Start(), MMSYSERR_NODRIVER);
    EXPECT_FALSE(State(input).started);
    // The buffers are queued although the start failed, so the full stopping sequence is still
    // needed.
    StopRecording(*wave);
}

TEST_F(WaveTest, CaptureBuffersThatCannotBeQueuedAtAllAreAFailure)
{
    const sim::SoundDeviceId input = Add(SoundDirection::Input);
    CaptureLog log;
    const WaveInPtr wave(new WaveIn(Number(input), 2, 48000, kFrames, kLatencyMs, log.Function()));
    ASSERT_EQ(wave->Open(), MMSYSERR_NOERROR);
    // With more than two buffers, a failure at the second one leaves others that were not tried,
    // which gives the last row its meaning.
    ASSERT_GT(wave->GetNumBuffers(), 2);

    // Preparing stops at the first refusal and fails only if nothing was queued before it. When
    // the second buffer is refused, one is in the queue and the result is success, though about
    // ten were wanted.
    const struct {
        const char* function;
        int nth;
        MMRESULT result;
        std::size_t queued;
    } cases[] = {
        {"waveInAddBuffer", 1, MMSYSERR_NOMEM, 0},
        {"waveInPrepareHeader", 1, MMSYSERR_NOMEM, 0},
        {"waveInAddBuffer", 2, MMSYSERR_NOERROR, 1},  // recording works with what was queued
    };
    for (const auto& c : cases) {
        sim::FailCall(c.function, c.nth, MMSYSERR_NOMEM);
        EXPECT_EQ(wave->PrepareBuffers(), c.result) << c.function << " " << c.nth;
        EXPECT_EQ(State(input).queued, c.queued) << c.function << " " << c.nth;
        // Takes back what the row queued and unprepares it, so the next row starts with an empty
        // queue on the same open handle.
        wave->Reset();
        wave->UnprepareBuffers();
        sim::ClearFaults();
    }
    StopRecording(*wave);
}

TEST_F(WaveTest, ReadThreadIsReadyWhenOpenReturnsAndRecordsAgainAfterAReopen)
{
    const sim::SoundDeviceId input = Add(SoundDirection::Input);
    CaptureLog log;
    const auto wave = StartRecording(input, log);
    ASSERT_TRUE(wave->HasThread());
    // Posting to a thread that has no message queue yet fails. Open must therefore wait until the
    // thread has made its queue, or the driver's first messages could be lost.
    EXPECT_NE(PostThreadMessageW(wave->GetThreadID(), WM_NULL, 0, 0), FALSE) << "the thread has its queue";

    sim::AdvanceSoundFrames(input, kFrames);
    ASSERT_TRUE(WaitUntil([&] { return log.Count() == 1; }));
    // 1024 frames * 2 channels * 3 bytes = 6144 bytes.
    EXPECT_EQ(log.Recorded()[0], kFrames * 2 * 3);  // 24-bit stereo

    // A buffer that the driver refuses once is queued again with the next one that returns: the
    // thread records on...
    const std::size_t threadsBefore = sim::CountOpen().threads;
    const DWORD firstThread = wave->GetThreadID();
    const auto buffers = static_cast<std::size_t>(wave->GetNumBuffers());
    ASSERT_GE(buffers, 2u);
    // Advances by one buffer and waits until that buffer is in the log, so the thread deals with
    // one return at a time and the faults below meet a known order of calls.
    const auto recordBuffer = [&] {
        const std::size_t before = log.Count();
        sim::AdvanceSoundFrames(input, kFrames);
        return WaitUntil([&] { return log.Count() == before + 1; });
    };
    sim::FailCall("waveInAddBuffer", 1, MMSYSERR_NODRIVER);
    // One round more than there are buffers, so recording goes past the place in the ring where
    // the refused buffer was left out.
    for (std::size_t i = 0; i <= buffers; ++i)
        ASSERT_TRUE(recordBuffer()) << "buffer " << i;
    EXPECT_EQ(sim::CountOpen().threads, threadsBefore);
    // The thread hands a buffer over before it queues it again.
    EXPECT_TRUE(WaitUntil([&] { return State(input).queued == buffers; }))
        << "the refused buffer is back in the queue: " << State(input).queued << " of " << buffers;

    // ...and ends only when the driver takes none back (each return offers every buffer left out).
    for (std::size_t nth = 1; nth <= buffers * buffers; ++nth)
        sim::FailCall("waveInAddBuffer", static_cast<int>(nth), MMSYSERR_NODRIVER);
    // The first return offers one buffer, the second two, and so on. Ten buffers make 1 + 2 + ...
    // + 10 = 55 refused calls, well within the 100 faults armed above. After the last return the
    // driver holds nothing, so no further message could come and the thread ends.
    for (std::size_t i = 0; i < buffers; ++i)
        ASSERT_TRUE(recordBuffer()) << "buffer " << i;
    // The earlier count was taken while the read thread was running, so one less means that this
    // thread has gone.
    ASSERT_TRUE(WaitUntil([&] { return sim::CountOpen().threads == threadsBefore - 1; }));
    // Not every armed fault was used up; the rest would hit the buffers that the reopened wave
    // queues.
    sim::ClearFaults();

    // ...and a reopen gets a new one that records.
    ASSERT_EQ(wave->Open(), MMSYSERR_NOERROR);
    // The wave was not closed in between: Open itself has to notice that the old thread has ended
    // and start another.
    EXPECT_NE(wave->GetThreadID(), firstThread);
    ASSERT_EQ(wave->PrepareBuffers(), MMSYSERR_NOERROR);
    ASSERT_EQ(wave->Start(), MMSYSERR_NOERROR);
    EXPECT_TRUE(recordBuffer());

    const std::size_t terminated = sim::CallCount("TerminateThread");
    StopRecording(*wave);
    EXPECT_EQ(sim::CallCount("TerminateThread"), terminated) << "an ordinary stop ends the thread by itself";
}

TEST_F(WaveTest, AMessageThatCouldNotBeTakenDoesNotEndTheReadThread)
{
    const sim::SoundDeviceId input = Add(SoundDirection::Input);
    CaptureLog log;
    const auto wave = StartRecording(input, log);
    ASSERT_TRUE(wave->HasThread());
    // The thread waits in its take now: the fault fails the take after the first buffer.
    sim::FailCall("GetMessageW");
    sim::AdvanceSoundFrames(input, kFrames);
    ASSERT_TRUE(WaitUntil([&] { return log.Count() == 1; }));
    // GetMessageW answers 0 for a quit message and -1 for an error. A loop that took both as the
    // end would lose the thread here, and this second buffer would not reach the log.
    sim::AdvanceSoundFrames(input, kFrames);
    EXPECT_TRUE(WaitUntil([&] { return log.Count() == 2; })) << "the thread still records";
    StopRecording(*wave);
}

TEST_F(WaveTest, ResetHandsOverOnlyRecordedBytesAndQueuesNothingAgain)
{
    const sim::SoundDeviceId input = Add(SoundDirection::Input);
    CaptureLog log;
    const auto wave = StartRecording(input, log);
    ASSERT_EQ(State(input).queued, static_cast<std::size_t>(wave->GetNumBuffers()));

    sim::AdvanceSoundFrames(input, kFrames / 4);
    // A quarter of a buffer is 256 frames * 2 channels * 3 bytes = 1536 bytes. The log is read
    // straight afterwards with no wait, so Reset must not return before the handover is done.
    EXPECT_EQ(wave->Reset(), MMSYSERR_NOERROR);
    // The reset's partly filled buffer is handed over with its bytes, the empty ones not at all,
    // and none goes back to the driver.
    EXPECT_EQ(log.Recorded(), std::vector<DWORD>{kFrames / 4 * 2 * 3});
    EXPECT_EQ(State(input).queued, 0u);
    // Succeeds because the driver holds no buffer any more. Had the thread queued one again during
    // the reset, its header could not be unprepared.
    EXPECT_EQ(wave->UnprepareBuffers(), MMSYSERR_NOERROR);
    EXPECT_EQ(wave->Stop(), MMSYSERR_NOERROR);

    // Started again, it records again.
    ASSERT_EQ(wave->PrepareBuffers(), MMSYSERR_NOERROR);
    ASSERT_EQ(wave->Start(), MMSYSERR_NOERROR);
    sim::AdvanceSoundFrames(input, kFrames);
    // The partly filled buffer from before the reset is the first entry, this full one the second.
    EXPECT_TRUE(WaitUntil([&] { return log.Count() == 2; }));
    StopRecording(*wave);
    EXPECT_EQ(State(input).openHandles, 0u);
}

TEST_F(WaveTest, StopHandsOverThePartlyFilledBufferAndLeavesItOutOfTheQueue)
{
    const sim::SoundDeviceId input = Add(SoundDirection::Input);
    CaptureLog log;
    const auto wave = StartRecording(input, log);
    const auto buffers = static_cast<std::size_t>(wave->GetNumBuffers());
    sim::AdvanceSoundFrames(input, kFrames / 2);
    // Unlike Reset, Stop returns just the buffer being filled and leaves the others queued. The
    // read thread does the handover here, which is why the next line waits.
    EXPECT_EQ(wave->Stop(), MMSYSERR_NOERROR);
    ASSERT_TRUE(WaitUntil([&] { return log.Count() == 1; }));
    // 512 frames * 2 channels * 3 bytes = 3072 bytes.
    EXPECT_EQ(log.Recorded()[0], kFrames / 2 * 2 * 3);
    EXPECT_FALSE(State(input).started);
    // While the input is stopped the returned buffer is not queued again, so the queue is one
    // short until the buffers are prepared anew.
    EXPECT_EQ(State(input).queued, buffers - 1);
    StopRecording(*wave);
}

TEST_F(WaveTest, ClosingARecordingInputTakesItsBuffersBackFirst)
{
    const sim::SoundDeviceId input = Add(SoundDirection::Input);
    CaptureLog log;
    const auto wave = StartRecording(input, log);
    // Fills one buffer and half of the next, so the driver still holds a partly filled buffer when
    // Close is called.
    sim::AdvanceSoundFrames(input, kFrames + kFrames / 2);
    ASSERT_TRUE(WaitUntil([&] { return log.Count() == 1; }));

    // There was no Reset before, so Close must do it itself. The 3072 bytes of the half buffer are
    // handed over during the close and come after the full one in the log.
    EXPECT_EQ(wave->Close(), MMSYSERR_NOERROR);
    EXPECT_EQ(State(input).openHandles, 0u);
    EXPECT_EQ(State(input).queued, 0u);
    EXPECT_FALSE(wave->AnyHeaderPrepared()) << "no header of a closed wave stays prepared";
    EXPECT_EQ(log.Recorded(), (std::vector<DWORD>{kFrames * 2 * 3, kFrames / 2 * 2 * 3}));
    EXPECT_TRUE(wave->StopThread());
    EXPECT_EQ(State(input).lateWrites, 0u);
}

TEST_F(WaveTest, AWritePassAfterAllWereQueuedOnlyTakesBackTheDoneOnesAndTheNextWritesThem)
{
    const sim::SoundDeviceId output = Add(SoundDirection::Output);
    // The arguments of the end function, one entry for each write pass. The defaulted comparison
    // lets whole lists be compared at once.
    struct Pass {
        long lastResult;
        bool wroteAny;
        long doneCount;
        bool operator==(const Pass&) const = default;
    };
    std::mutex mutex;
    std::vector<Pass> passes;
    // The render function needs the wave that is still being constructed. This pointer is filled
    // in right after, before StartRenderThread gives anything a reason to call the function.
    WaveOut* self = nullptr;
    const WaveOutPtr wave(new WaveOut(
        Number(output), 2, 48000, kFrames, kLatencyMs, [&self] { self->WriteBuffersIfOpen(); }, [] {},
        [](WAVEHDR*, bool&) { return 1L; },
        [&](long lastResult, bool wroteAny, long doneCount) {
            std::lock_guard<std::mutex> lock(mutex);
            passes.push_back({lastResult, wroteAny, doneCount});
        }));
    self = wave.get();
    const auto Passes = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        return passes;
    };
    ASSERT_EQ(wave->Open(), MMSYSERR_NOERROR);
    ASSERT_EQ(wave->PrepareBuffers(), MMSYSERR_NOERROR);
    // Pauses the output before anything is written, so no buffer can finish while the first pass
    // fills the queue.
    ASSERT_EQ(wave->Stop(), MMSYSERR_NOERROR);
    ASSERT_TRUE(wave->StartRenderThread(THREAD_PRIORITY_ABOVE_NORMAL));
    ASSERT_TRUE(sim::WaitForQueuedSound(output, static_cast<std::size_t>(wave->GetNumBuffers()), kDeadlineMs));
    // The end function runs after the last write, so a full queue does not yet mean that the pass
    // is in the list.
    ASSERT_TRUE(WaitUntil([&] { return !Passes().empty(); }));
    EXPECT_EQ(Passes(), (std::vector<Pass>{{1, true, 0}}));

    ASSERT_EQ(wave->Start(), MMSYSERR_NOERROR);
    // Plays exactly one buffer, so one header comes back done. The pass that this wakes writes
    // nothing, since the pass before it had queued everything; another pass then writes the
    // header.
    sim::AdvanceSoundFrames(output, kFrames);
    // Waits for three or more but compares with exactly three, so an additional pass seen by then
    // would fail the check.
    ASSERT_TRUE(WaitUntil([&] { return Passes().size() >= 3; }));
    // The done header counts in both passes: its done flag stays until it is written again.
    EXPECT_EQ(Passes(), (std::vector<Pass>{{1, true, 0}, {0, false, 1}, {1, true, 1}}));

    // The thread ends before the reset. If it were still running, it could write the returned
    // buffers again, and the queue would not be empty afterwards.
    EXPECT_TRUE(wave->StopThread());
    EXPECT_EQ(wave->Reset(), MMSYSERR_NOERROR);
    EXPECT_EQ(State(output).queued, 0u);
    EXPECT_EQ(wave->UnprepareBuffers(), MMSYSERR_NOERROR);
    EXPECT_EQ(wave->Close(), MMSYSERR_NOERROR);
}

TEST_F(WaveTest, ClosingAPausedOutputWithQueuedBuffersResetsFirst)
{
    const sim::SoundDeviceId output = Add(SoundDirection::Output);
    Player player(Number(output), 2);
    ASSERT_EQ(player->Open(), MMSYSERR_NOERROR);
    ASSERT_EQ(player->PrepareBuffers(), MMSYSERR_NOERROR);
    ASSERT_EQ(player->Stop(), MMSYSERR_NOERROR);
    player.StartRendering();
    const auto buffers = static_cast<std::size_t>(player->GetNumBuffers());
    ASSERT_TRUE(sim::WaitForQueuedSound(output, buffers, kDeadlineMs));
    // With the render thread gone, nothing but the paused driver holds the buffers, and being
    // paused it will not finish them.
    EXPECT_TRUE(player->StopThread());

    player->UnprepareBuffers();  // refused for queued buffers
    ASSERT_TRUE(player->AnyHeaderPrepared());
    // Unpreparing has just been refused, so Close has to reset the output, unprepare the returned
    // headers and then close. Closing without the reset would be answered as still playing.
    EXPECT_EQ(player->Close(), MMSYSERR_NOERROR);
    EXPECT_EQ(State(output).openHandles, 0u);
    EXPECT_EQ(State(output).lateWrites, 0u);
    EXPECT_FALSE(player->AnyHeaderPrepared()) << "no header of a closed wave stays prepared";
}

TEST_F(WaveTest, AnOutputThatCannotBeClosedKeepsItsBuffersForTheDriver)
{
    const sim::SoundDeviceId output = Add(SoundDirection::Output);
    Player player(Number(output), 2);
    ASSERT_EQ(player->Open(), MMSYSERR_NOERROR);
    ASSERT_EQ(player->PrepareBuffers(), MMSYSERR_NOERROR);
    ASSERT_EQ(player->Stop(), MMSYSERR_NOERROR);
    player.StartRendering();
    ASSERT_TRUE(sim::WaitForQueuedSound(output, static_cast<std::size_t>(player->GetNumBuffers()), kDeadlineMs));
    EXPECT_TRUE(player->StopThread());

    // The reset inside Close fails, so the buffers stay queued and every attempt to close the
    // handle is refused as still playing.
    sim::FailCall("waveOutReset", 1, MMSYSERR_ERROR);
    const std::size_t closes = sim::CallCount("waveOutClose");
    EXPECT_EQ(player->Close(), WAVERR_STILLPLAYING);
    EXPECT_EQ(sim::CallCount("waveOutClose"), closes + 6) << "one close and five retries";
    // The driver may still read this memory, so the wrapper gives up the block instead of freeing
    // it. Freeing it would pull the samples away from under a device that has them queued.
    EXPECT_EQ(player->GetNumBuffers(), 0) << "the driver's buffers are not the wrapper's any more";
    EXPECT_GT(State(output).queued, 0u);

    // The handle is forgotten: closing again does nothing, and the next open starts afresh.
    EXPECT_EQ(player->Close(), MMSYSERR_NOERROR);
    EXPECT_EQ(sim::CallCount("waveOutClose"), closes + 6);
    ASSERT_EQ(player->Open(), MMSYSERR_NOERROR);
    // The new open has a block of its own with the usual ten buffers, apart from the one left with
    // the driver.
    EXPECT_EQ(player->GetNumBuffers(), 10);
}

TEST_F(WaveTest, CloseRetriesWhileTheDriverIsStillPlaying)
{
    const sim::SoundDeviceId output = Add(SoundDirection::Output);
    Player player(Number(output), 2);
    ASSERT_EQ(player->Open(), MMSYSERR_NOERROR);
    // The five faults use up the first try and four of the five retries; the sixth call gets
    // through. One more refusal would go past the limit that the test above shows.
    for (int nth = 1; nth <= 5; ++nth)
        sim::FailCall("waveOutClose", nth, WAVERR_STILLPLAYING);
    const std::size_t closes = sim::CallCount("waveOutClose");
    EXPECT_EQ(player->Close(), MMSYSERR_NOERROR);
    EXPECT_EQ(sim::CallCount("waveOutClose"), closes + 6);
    EXPECT_EQ(State(output).openHandles, 0u);
}

TEST_F(WaveTest, StopThreadTerminatesAThreadThatDoesNotEnd)
{
    const UINT number = Number(Add(SoundDirection::Output));
    // Never signalled, and never closed: the stuck thread waits on it for the rest of the process.
    const HANDLE never = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::atomic<bool> stuck{false};
    const WaveOutPtr wave(new WaveOut(
        number, 2, 48000, kFrames, kLatencyMs,
        [&stuck, never] {
            // Set before the wait, so the test can tell that the thread is inside the render
            // function. Stopping it earlier might find a thread that still ends by itself.
            stuck = true;
            WaitForSingleObject(never, INFINITE);
        },
        [] {}, [](WAVEHDR*, bool&) { return 0L; }, [](long, bool, long) {}));
    ASSERT_TRUE(wave->StartRenderThread(THREAD_PRIORITY_ABOVE_NORMAL));
    // Wakes the render thread by hand. The wave was not opened, so no driver would signal the
    // event.
    SetEvent(wave->GetEvent());
    ASSERT_TRUE(WaitUntil([&] { return stuck.load(); }));

    const std::size_t terminated = sim::CallCount("TerminateThread");
    // False reports that the thread had to be terminated. Windows runs none of a terminated
    // thread's cleanup and releases no lock it holds, so this is the last resort after waiting for
    // it.
    EXPECT_FALSE(wave->StopThread());
    EXPECT_EQ(sim::CallCount("TerminateThread"), terminated + 1);
    // The wrapper lets go of the thread even after ending it by force, so a second stop has
    // nothing to do and succeeds.
    EXPECT_FALSE(wave->HasThread());
    EXPECT_TRUE(wave->StopThread()) << "nothing left to stop";
}

TEST_F(WaveTest, ThreadFailuresAreThrownAsTheirErrorCodes)
{
    const UINT number = Number(Add(SoundDirection::Input));
    // A read thread that cannot be made reports the same code as an output's thread. A thread that
    // cannot signal that it is ready counts as not created, because Open would otherwise wait for
    // a signal that does not come.
    const struct {
        const char* function;
        ErrorCode code;
    } cases[] = {{"CreateThread", kCreateOutputDeviceThreadFailed},
                 {"SetThreadPriority", kSetDeviceThreadPriorityFailed},
                 {"SetEvent", kCreateOutputDeviceThreadFailed}};  // the thread's "ready"
    for (const auto& c : cases) {
        CaptureLog log;
        const WaveInPtr wave(new WaveIn(number, 2, 48000, kFrames, kLatencyMs, log.Function()));
        sim::FailCall(c.function);
        try {
            wave->Open();
            // Reached when Open returns normally, so a swallowed failure does not pass unnoticed.
            ADD_FAILURE() << c.function << ": nothing thrown";
        } catch (const AudioDeviceError& error) {
            EXPECT_EQ(error.GetErrorCode(), c.code) << c.function;
        }
        // Whatever the failed start left behind, stopping must still work, and a thread that did
        // begin has to end without being terminated by force.
        EXPECT_TRUE(wave->StopThread()) << c.function;
        wave->Close();
    }
}

TEST_F(WaveTest, AWaveWhoseEventsCouldNotBeMadeStartsNoThread)
{
    const UINT number = Number(Add(SoundDirection::Input));
    for (const int nth : {1, 2}) {  // the wake event, then the ready event
        CaptureLog log;
        // Counts the events created from here on, and the constructor makes both. It does not
        // throw when one fails; the error surfaces in Open, where the thread would be started.
        sim::FailCall("CreateEventW", nth);
        const WaveInPtr wave(new WaveIn(number, 2, 48000, kFrames, kLatencyMs, log.Function()));
        // Cleared once the wave exists, so what Open throws comes from the event that was not made
        // and not from a new fault.
        sim::ClearFaults();
        try {
            wave->Open();
            ADD_FAILURE() << nth << ": nothing thrown";
        } catch (const AudioDeviceError& error) {
            EXPECT_EQ(error.GetErrorCode(), kCreateOutputDeviceThreadFailed) << nth;
        }
        EXPECT_TRUE(wave->StopThread()) << nth;
        wave->Close();
    }
}

// "{abc-...}" as the library writes GUIDs: no braces, upper case.
zelcore::utility::String GuidText(std::u16string braced)
{
    // Drops the first and last character without looking at them, so the text must hold at least
    // two.
    zelcore::utility::String text(braced.begin() + 1, braced.end() - 1);
    for (char16_t& c : text)
        if (c >= u'a' && c <= u'z')
            c = static_cast<char16_t>(c - u'a' + u'A');
    return text;
}

TEST_F(WaveTest, DeviceQueriesOnAMachineWithoutDevicesFindNothing)
{
    EXPECT_EQ(GetNumWaveDevices(false), 0u);
    EXPECT_EQ(GetNumWaveDevices(true), 0u);
    // 0 is the number the first device would have, so these calls ask for something that could
    // exist but does not.
    EXPECT_FALSE(TestOpenWaveOut(0));
    EXPECT_FALSE(TestOpenWaveIn(0));
    zelcore::utility::String text = u"unchanged";
    EXPECT_FALSE(GetWaveDeviceInterfaceName(0, false, text));
    EXPECT_FALSE(GetWaveDeviceGUID(0, true, text));
    std::uint32_t min = 7, max = 8;
    EXPECT_NE(GetWaveDeviceSampleRateRange(0, false, min, max), MMSYSERR_NOERROR);
    EXPECT_EQ(min, 7u);
    EXPECT_EQ(max, 8u);
}

TEST_F(WaveTest, DeviceQueriesAnswerWhatTheMachineHolds)
{
    const sim::SoundDeviceId first = Add(SoundDirection::Output);
    sim::SoundDeviceDescription held;
    // The direction is left at its default, and the two outputs counted below rely on that being
    // output.
    held.heldExclusively = true;
    held.directSoundGuid = u"{0123abcd-4567-89ab-cdef-0123456789ab}";
    const sim::SoundDeviceId second = sim::AddSoundDevice(held);
    // Takes nothing but 3-byte samples, so the test open further down, which asks for 16-bit
    // stereo, has to fail.
    const sim::SoundDeviceId input = Add(SoundDirection::Input, {SoundFormatRange{3, 3, false, 1, 2}});

    EXPECT_EQ(GetNumWaveDevices(false), 2u);
    EXPECT_EQ(GetNumWaveDevices(true), 1u);

    // No device here has the number 99, so it shows whether the call wrote its result.
    unsigned long preferred = 99;
    EXPECT_EQ(GetPreferredWaveDeviceID(false, preferred), MMSYSERR_NOERROR);
    // Until another one is chosen, the first output added is the preferred one.
    EXPECT_EQ(preferred, Number(first));
    ASSERT_TRUE(sim::SetPreferredSoundDevice(second));
    EXPECT_EQ(GetPreferredWaveDeviceID(false, preferred), MMSYSERR_NOERROR);
    EXPECT_EQ(preferred, Number(second));
    sim::FailCall("waveOutMessage", 1, MMSYSERR_ERROR);
    preferred = 99;
    EXPECT_EQ(GetPreferredWaveDeviceID(false, preferred), MMSYSERR_ERROR);
    EXPECT_EQ(preferred, 99u) << "written only on success";

    EXPECT_TRUE(TestOpenWaveOut(Number(first)));
    EXPECT_FALSE(TestOpenWaveOut(Number(second))) << "held by another program";
    EXPECT_FALSE(TestOpenWaveIn(Number(input))) << "no 16-bit stereo";
    EXPECT_EQ(State(first).openHandles, 0u) << "a test open closes at once";

    zelcore::utility::String path;
    EXPECT_TRUE(GetWaveDeviceInterfaceName(Number(first), false, path));
    EXPECT_EQ(path, zelcore::utility::String(sim::GetSoundDevice(first)->interfacePath.c_str()));
    EXPECT_TRUE(GetWaveDeviceInterfaceName(Number(input), true, path));
    EXPECT_EQ(path, zelcore::utility::String(sim::GetSoundDevice(input)->interfacePath.c_str()));
    // There are two outputs, so number 7 is out of range.
    EXPECT_FALSE(GetWaveDeviceInterfaceName(7, false, path));

    zelcore::utility::String guid;
    EXPECT_TRUE(GetWaveDeviceGUID(Number(first), false, guid));
    EXPECT_EQ(guid, GuidText(sim::GetSoundDevice(first)->endpointGuid));
    sim::SetCoreAudioPresent(false);  // then DirectSound names the device
    EXPECT_TRUE(GetWaveDeviceGUID(Number(second), false, guid));
    sim::SetCoreAudioPresent(true);
    // GuidText strips braces, so they are put around the answer first. Both sides are then raised
    // to upper case, which keeps a difference in letter case from counting.
    EXPECT_EQ(GuidText(u"{" + std::u16string(guid.begin(), guid.end()) + u"}"), GuidText(*held.directSoundGuid));

    WAVEOUTCAPSW caps;
    // A fill pattern that no real answer would match throughout, so fields the call did not write
    // stand out.
    std::memset(&caps, 0xAB, sizeof caps);
    EXPECT_EQ(WaveOut::GetDeviceCaps(Number(first), caps), MMSYSERR_NOERROR);
    EXPECT_EQ(caps.wChannels, 2);
    EXPECT_EQ(caps.dwFormats, sim::kAllStandardWaveFormats);
    WAVEINCAPSW inCaps;
    std::memset(&inCaps, 0xAB, sizeof inCaps);
    // Kept from before the failing call, so that the comparison covers every byte of the structure
    // and not just a few fields.
    const WAVEINCAPSW untouched = inCaps;
    EXPECT_NE(WaveIn::GetDeviceCaps(5, inCaps), MMSYSERR_NOERROR);
    EXPECT_EQ(std::memcmp(&inCaps, &untouched, sizeof inCaps), 0) << "copied out only on success";
}

}  // namespace
}  // namespace zelaudiodevice
