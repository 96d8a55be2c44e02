// The simulated sound hardware's own side: describing devices, the stepped clock, what was played
// and captured, and the awkward behaviour that only the simulation can show on demand.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Win32TestSupport.h"
#include "zelwin32/sim/Control.h"

namespace zelwin32::test {
namespace {

using sim::SoundDeviceDescription;
using sim::SoundDeviceId;
using sim::SoundDirection;
using sim::SoundFormatRange;

// The formats, durations and expected frame counts below are worked out from this rate, so
// changing it means reworking the 480 that follows and the sample counts that rest on it.
constexpr DWORD kRate = 48000;
// 48000 frames a second for a hundredth of a second. Buffer sizes are this number times the bytes
// in a frame: times 4 is 10 ms of 16-bit stereo (1920 bytes), times 2 is 10 ms of 16-bit mono or
// 8-bit stereo.
constexpr DWORD kFramesPer10Ms = 480;

// Block align and byte rate are derived from the other fields so that the format agrees with
// itself: 2 channels of 16 bits give 4 bytes a frame and 192000 bytes a second. cbSize stays 0,
// which says that no extension follows.
WAVEFORMATEX PlainFormat(WORD tag, WORD channels, WORD bits, DWORD rate = kRate)
{
    WAVEFORMATEX format{};
    format.wFormatTag = tag;
    format.nChannels = channels;
    format.nSamplesPerSec = rate;
    format.wBitsPerSample = bits;
    format.nBlockAlign = static_cast<WORD>(channels * bits / 8);
    format.nAvgBytesPerSec = format.nBlockAlign * rate;
    return format;
}

// Starts from the plain format with the extensible tag, then fills in what follows it. Callers
// pass the address of the Format member, so the whole structure has to stay alive for as long as
// the open call reads it.
WAVEFORMATEXTENSIBLE Extensible(WORD channels, WORD bits, bool isFloat)
{
    WAVEFORMATEXTENSIBLE format{};
    format.Format = PlainFormat(WAVE_FORMAT_EXTENSIBLE, channels, bits);
    // The number of bytes that follow the WAVEFORMATEX part; a reader relies on it to know that
    // the valid bits, the channel mask and the subformat are there.
    format.Format.cbSize = 22;
    format.Samples.wValidBitsPerSample = bits;
    // Sets one speaker bit for each channel from the lowest up: 1 channel gives 1, 2 channels give
    // 3.
    format.dwChannelMask = (1u << channels) - 1;
    // The first field carries the same number as the plain format tag, 1 for integer PCM and 3 for
    // float; the rest is the same for both.
    format.SubFormat = {isFloat ? 3u : 1u, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
    return format;
}

/// A header and its buffer.
struct Buffer {
    // The header points into the vector's own storage, so resizing the vector would leave lpData
    // dangling, and a copied Buffer would still point at the samples of the original. The bytes
    // start at zero, which is silence for 16-bit and float samples but not for unsigned 8-bit
    // ones.
    explicit Buffer(DWORD bytes) : data(bytes)
    {
        header.lpData = data.data();
        header.dwBufferLength = bytes;
    }
    std::vector<char> data;
    WAVEHDR header{};
};

/// The wave calls of one direction.
struct OutputCalls {
    using Handle = HWAVEOUT;
    // These are compile-time constants under the same names in both structs, so OpenWave can be
    // written once and pick its direction by a template argument.
    static constexpr auto Open = &waveOutOpen;
    static constexpr auto Close = &waveOutClose;
    static constexpr auto Reset = &waveOutReset;
    static constexpr auto Prepare = &waveOutPrepareHeader;
    static constexpr auto Unprepare = &waveOutUnprepareHeader;
    static constexpr auto Queue = &waveOutWrite;
};
// Queue stands for different actions in the two directions: a written output buffer plays without
// further calls unless the device is paused, while an added input buffer waits until waveInStart
// is called.
struct InputCalls {
    using Handle = HWAVEIN;
    static constexpr auto Open = &waveInOpen;
    static constexpr auto Close = &waveInClose;
    static constexpr auto Reset = &waveInReset;
    static constexpr auto Prepare = &waveInPrepareHeader;
    static constexpr auto Unprepare = &waveInUnprepareHeader;
    static constexpr auto Queue = &waveInAddBuffer;
};

/// An open wave device of one direction, closed (after a reset) at the end.
template <class Calls>
struct OpenWave {
    // Never asserts, because some tests open a device in order to see it refused; the caller must
    // check result before using the handle. The format is taken by reference and its address
    // handed on, since a copy as WAVEFORMATEX would cut off the extension of an extensible format.
    explicit OpenWave(const WAVEFORMATEX& format, UINT number = 0, DWORD_PTR callback = 0, DWORD flags = CALLBACK_NULL)
    {
        result = Calls::Open(&handle, number, &format, callback, 0, flags);
    }
    ~OpenWave()
    {
        // A refused open leaves the handle null, and a test that closes the device itself sets it
        // to null, so neither case leads to a second close.
        if (handle != nullptr) {
            // The order matters: the reset takes the buffers back from the driver, since
            // unpreparing or closing while one is queued answers WAVERR_STILLPLAYING. The results
            // of the reset and the unprepare are not checked, because on an unplugged device the
            // reset fails although the close still succeeds.
            Calls::Reset(handle);
            for (Buffer* buffer : prepared)
                Calls::Unprepare(handle, &buffer->header, sizeof(WAVEHDR));
            EXPECT_EQ(Calls::Close(handle), MMSYSERR_NOERROR);
        }
    }
    /// Prepares the buffer and hands it to the device: written to an output, added to an input.
    MMRESULT Queue(Buffer& buffer)
    {
        // A buffer is remembered for the destructor as soon as it is prepared, even if queueing
        // then fails. If preparing fails, the queue call is still made and its answer is what the
        // test sees.
        if (Calls::Prepare(handle, &buffer.header, sizeof(WAVEHDR)) == MMSYSERR_NOERROR)
            prepared.push_back(&buffer);
        return Calls::Queue(handle, &buffer.header, sizeof(WAVEHDR));
    }
    /// A buffer that lives as long as the handle, so that it outlives the driver's use of it.
    Buffer& Make(DWORD bytes) { return buffers.emplace_back(bytes); }
    // A deque does not move its elements when more are added at the end, so the references from
    // Make, the pointers in prepared and the header addresses held by the driver stay valid. A
    // vector would break all three when it grew.
    std::deque<Buffer> buffers;  // destroyed after the destructor has given every buffer back
    typename Calls::Handle handle = nullptr;
    // Starts as an error, and the constructor overwrites it with the answer of the open call.
    MMRESULT result = MMSYSERR_ERROR;
    std::vector<Buffer*> prepared;
};
using Output = OpenWave<OutputCalls>;
using Input = OpenWave<InputCalls>;

// Copies no more than the smaller of the two sizes, compared in bytes. Too few samples leave the
// rest of the buffer as it was, and surplus samples are dropped.
void Fill16(Buffer& buffer, const std::vector<std::int16_t>& samples)
{
    std::memcpy(buffer.data.data(), samples.data(), std::min(buffer.data.size(), samples.size() * 2));
}

// The index counts samples, not frames: in stereo, frame f of channel c is at f * 2 + c. There is
// no range check, so the caller must stay within the buffer.
std::int16_t Sample16(const Buffer& buffer, std::size_t index)
{
    std::int16_t value = 0;
    std::memcpy(&value, buffer.data.data() + index * 2, 2);
    return value;
}

/// The default machine on a stepped clock; everything closed and no fault left at the end.
class SoundSimTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Yields both ids at once: the output as the return value, the input through the pointer.
        output = sim::UseDefaultSoundMachine(&input);
        // From here on time moves only when a test advances it, which is what lets the tests
        // expect exact frame counts.
        sim::SetSoundClockStepped(true);
    }
    void TearDown() override
    {
        // A planted failure that was never reached would otherwise hit a call in a later test.
        sim::ClearFaults();
        // The OpenWave objects of a test are locals of its body and are gone by now, so a count
        // above zero means a handle that nobody closed.
        EXPECT_EQ(sim::CountOpen().waves, 0u);
        // Undoes devices that were added, renamed, held or unplugged, so that the next test does
        // not inherit them.
        sim::UseDefaultSoundMachine();
    }
    // Without a second argument the device takes the default range and 32-bit float as well. An
    // empty list makes a device that refuses every format. Devices get their wave numbers in the
    // order they are added.
    static SoundDeviceId AddOutput(const std::u16string& name, std::vector<SoundFormatRange> formats = {
                                                                   SoundFormatRange{}, SoundFormatRange{4, 4, true}})
    {
        SoundDeviceDescription description;
        description.name = name;
        description.formats = std::move(formats);
        return sim::AddSoundDevice(description);
    }
    SoundDeviceId output = 0;
    SoundDeviceId input = 0;
};

TEST_F(SoundSimTest, ADeviceOpensOnlyTheFormatsItWasDescribedWith)
{
    sim::RemoveAllSoundDevices();
    // The range reads as 2 to 2 bytes a sample, not float, 2 to 2 channels. This device becomes
    // number 0 and the next one number 1, the numbers used in the loop.
    AddOutput(u"Only 16-bit stereo", {SoundFormatRange{2, 2, false, 2, 2}});
    AddOutput(u"Refuses everything", {});
    // These are named locals because the table below keeps pointers to them.
    const WAVEFORMATEXTENSIBLE float32 = Extensible(2, 32, true);
    const WAVEFORMATEXTENSIBLE pcm24 = Extensible(2, 24, false);
    const WAVEFORMATEX pcm16 = PlainFormat(WAVE_FORMAT_PCM, 2, 16);
    const WAVEFORMATEX mono16 = PlainFormat(WAVE_FORMAT_PCM, 1, 16);
    const WAVEFORMATEX pcm8 = PlainFormat(WAVE_FORMAT_PCM, 2, 8);
    struct Case {
        const char* what;
        const WAVEFORMATEX* format;
        MMRESULT onlyStereo16;
    };
    const Case cases[] = {
        {"32-bit float stereo", &float32.Format, WAVERR_BADFORMAT},
        {"24-bit stereo", &pcm24.Format, WAVERR_BADFORMAT},
        {"16-bit stereo", &pcm16, MMSYSERR_NOERROR},
        {"16-bit mono", &mono16, WAVERR_BADFORMAT},
        {"8-bit stereo", &pcm8, WAVERR_BADFORMAT},
    };
    for (const Case& test : cases) {
        // With WAVE_FORMAT_QUERY the call checks the format without opening anything, so no handle
        // needs to be passed.
        EXPECT_EQ(waveOutOpen(nullptr, 0, test.format, 0, 0, WAVE_FORMAT_QUERY), test.onlyStereo16) << test.what;
        EXPECT_EQ(waveOutOpen(nullptr, 1, test.format, 0, 0, WAVE_FORMAT_QUERY), WAVERR_BADFORMAT) << test.what;
    }
    WAVEFORMATEX inconsistent = PlainFormat(WAVE_FORMAT_PCM, 2, 16);
    // The right value would be 2 * 16 / 8 = 4. Tag, channels and bits still match what device 0
    // accepts, so the refusal can come only from the field that contradicts them.
    inconsistent.nBlockAlign = 2;
    EXPECT_EQ(waveOutOpen(nullptr, 0, &inconsistent, 0, 0, WAVE_FORMAT_QUERY), WAVERR_BADFORMAT);
    EXPECT_EQ(sim::CountOpen().waves, 0u) << "a query opens nothing";
}

TEST_F(SoundSimTest, ADeviceHeldByAnotherProgramRefusesOpensButAnswersQueries)
{
    ASSERT_TRUE(sim::SetSoundDeviceHeld(output, true));
    const WAVEFORMATEX format = PlainFormat(WAVE_FORMAT_PCM, 2, 16);
    EXPECT_EQ(waveOutOpen(nullptr, 0, &format, 0, 0, WAVE_FORMAT_QUERY), MMSYSERR_NOERROR);
    // The open is refused although the query for the same format just succeeded, so a successful
    // query does not promise that an open will work. The handle stays null and the destructor does
    // nothing.
    const Output held(format);
    EXPECT_EQ(held.result, MMSYSERR_ALLOCATED);
}

TEST_F(SoundSimTest, UnpluggingRenumbersTheOthersAndKillsTheHandlesOfTheDevice)
{
    sim::RemoveAllSoundDevices();
    const SoundDeviceId first = AddOutput(u"First");
    const SoundDeviceId second = AddOutput(u"Second, with a name that is longer than the caps allow");
    const SoundDeviceId third = AddOutput(u"Third");
    // Turns a failed call into an empty string, so a missing device fails the comparison instead
    // of passing on leftover text.
    const auto capsName = [](UINT number) {
        WAVEOUTCAPSW caps{};
        return waveOutGetDevCapsW(number, &caps, sizeof caps) == MMSYSERR_NOERROR ? std::u16string(caps.szPname)
                                                                                  : std::u16string();
    };
    // The name field holds 32 units including the terminating zero.
    EXPECT_EQ(capsName(1), u"Second, with a name that is lon") << "cut to 31 units";

    const WAVEFORMATEX format = PlainFormat(WAVE_FORMAT_PCM, 2, 16);
    // Number 1 is the second device, the one about to be unplugged.
    Output open(format, 1);
    ASSERT_EQ(open.result, MMSYSERR_NOERROR);
    Buffer& buffer = open.Make(kFramesPer10Ms * 4);
    ASSERT_EQ(open.Queue(buffer), MMSYSERR_NOERROR);
    ASSERT_TRUE(sim::UnplugSoundDevice(second));
    EXPECT_EQ(waveOutGetNumDevs(), 2u);
    EXPECT_EQ(capsName(1), u"Third");
    EXPECT_EQ(waveOutPause(open.handle), MMSYSERR_NODRIVER);
    EXPECT_EQ(waveOutReset(open.handle), MMSYSERR_NODRIVER);
    // Twice the length of the 10 ms buffer, so a live device would have finished it by now.
    sim::AdvanceSoundClock(20.0);
    EXPECT_EQ(buffer.header.dwFlags & WHDR_DONE, 0u) << "a dead device gives nothing back";
    // The id keeps naming the same device while its wave number drops from 2 to 1, so a number
    // must not be kept across a change of devices.
    EXPECT_EQ(sim::GetSoundDevice(third)->waveNumber, 1u);

    ASSERT_TRUE(sim::PlugSoundDevice(second));
    EXPECT_EQ(waveOutGetNumDevs(), 3u);
    EXPECT_EQ(sim::GetSoundDevice(second)->waveNumber, 1u) << "numbered in the order added";
    EXPECT_EQ(sim::GetSoundDevice(third)->waveNumber, 2u);
    EXPECT_EQ(waveOutPause(open.handle), MMSYSERR_NODRIVER) << "an old handle stays dead";
    EXPECT_EQ(sim::GetSoundDevice(first)->waveNumber, 0u);
    // A live handle with a queued buffer would answer WAVERR_STILLPLAYING here. On a dead device
    // the close has to work, as no reset can bring the buffer back.
    EXPECT_EQ(waveOutClose(open.handle), MMSYSERR_NOERROR) << "even with its buffer still the driver's";
    // Keeps the destructor from closing the same handle again.
    open.handle = nullptr;
}

TEST_F(SoundSimTest, TheSteppedClockGivesBuffersBackOnTheMachinesThreadWhenTheirTimeHasCome)
{
    MSG message;
    // Makes the system create this thread's message queue before the device opens. Without a queue
    // the open message could not be posted and the check for it below would fail.
    PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);
    const WAVEFORMATEX format = PlainFormat(WAVE_FORMAT_PCM, 1, 16);
    Output open(format, 0, GetCurrentThreadId(), CALLBACK_THREAD);
    ASSERT_EQ(open.result, MMSYSERR_NOERROR);
    Buffer& first = open.Make(kFramesPer10Ms * 2);
    Buffer& second = open.Make(kFramesPer10Ms * 2);
    ASSERT_EQ(open.Queue(first), MMSYSERR_NOERROR);
    // The second buffer comes from another thread while this one waits for the device to hold two.
    // The clock is not advanced until both are queued and the writer has finished, so the outcome
    // does not depend on how the threads are scheduled.
    const Handle writer = StartThread([&] { return open.Queue(second); });
    EXPECT_TRUE(sim::WaitForQueuedSound(output, 2, kPatience));
    EXPECT_EQ(FinishThread(writer), MMSYSERR_NOERROR);

    // Each buffer holds 960 bytes, which is 480 mono frames or 10 ms. After 9 ms the first is
    // still playing, and one more millisecond finishes it exactly.
    sim::AdvanceSoundClock(9.0);
    EXPECT_EQ(first.header.dwFlags & WHDR_DONE, 0u) << "not yet played";
    sim::AdvanceSoundClock(1.0);
    EXPECT_NE(first.header.dwFlags & WHDR_DONE, 0u);
    EXPECT_EQ(second.header.dwFlags & WHDR_DONE, 0u);
    // The open and the first buffer have been posted by the time the step returns. Messages of
    // handles of earlier tests may still come in, and are passed over.
    const auto next = [&]() -> UINT {
        // Wave messages carry the device handle in wParam and, for a finished buffer, the header's
        // address in lParam. The message is left in the outer variable so that the caller can look
        // at lParam afterwards.
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
            if (message.wParam == reinterpret_cast<WPARAM>(open.handle))
                return message.message;
        return WM_NULL;
    };
    EXPECT_EQ(next(), MM_WOM_OPEN);
    EXPECT_EQ(next(), MM_WOM_DONE);
    EXPECT_EQ(message.lParam, reinterpret_cast<LPARAM>(&first.header));
    EXPECT_EQ(next(), WM_NULL) << "the second buffer is still playing";

    // Steps by frames of this device instead of by milliseconds: 480 frames are exactly the second
    // buffer.
    sim::AdvanceSoundFrames(output, kFramesPer10Ms);
    EXPECT_NE(second.header.dwFlags & WHDR_DONE, 0u);
    EXPECT_EQ(sim::GetSoundDeviceState(output).queued, 0u);
    EXPECT_EQ(next(), MM_WOM_DONE);
}

TEST_F(SoundSimTest, TheFreeRunningClockPlaysInRealTime)
{
    // Only this test gives up exact counts: it can ask for at least 10 ms of sound, since real
    // time goes on between the wait and the reading. SetUp puts the stepped clock back for the
    // next test.
    sim::SetSoundClockStepped(false);
    Output open(PlainFormat(WAVE_FORMAT_PCM, 2, 16));
    ASSERT_EQ(open.result, MMSYSERR_NOERROR);
    Buffer& buffer = open.Make(kFramesPer10Ms * 4);
    ASSERT_EQ(open.Queue(buffer), MMSYSERR_NOERROR);
    EXPECT_TRUE(sim::WaitForSoundFrames(output, kFramesPer10Ms, kPatience));
    EXPECT_GE(sim::TakePlayedSound(output).Frames(), kFramesPer10Ms);
}

TEST_F(SoundSimTest, AMessageToAThreadWithoutAQueueIsLost)
{
    const Handle asked = MakeEvent(true);
    DWORD threadId = 0;
    // The thread makes no message call until the event is set, so it has no queue while the device
    // opens, plays and closes. Its exit code is the answer of PeekMessage, nonzero if any message
    // was found.
    const Handle thread = StartThread(
        [&] {
            WaitForSingleObject(asked.Get(), kPatience);
            MSG message;
            return static_cast<DWORD>(PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE));
        },
        0, &threadId);
    const WAVEFORMATEX format = PlainFormat(WAVE_FORMAT_PCM, 1, 16);
    {
        // The inner block closes the device before the event is set, so the close message is sent
        // to a thread that still has no queue.
        Output open(format, 0, threadId, CALLBACK_THREAD);
        ASSERT_EQ(open.result, MMSYSERR_NOERROR);
        Buffer& buffer = open.Make(kFramesPer10Ms * 2);
        ASSERT_EQ(open.Queue(buffer), MMSYSERR_NOERROR);
        sim::AdvanceSoundClock(10.0);
        // The lost message does not hold the buffer back; the done flag is set all the same.
        EXPECT_NE(buffer.header.dwFlags & WHDR_DONE, 0u);
    }
    SetEvent(asked.Get());
    EXPECT_EQ(FinishThread(thread), static_cast<DWORD>(FALSE)) << "the open, done and close messages are gone";
}

TEST_F(SoundSimTest, TheSpeakerHearsTheBuffersInOrderWithTheGapOfAnUnderrun)
{
    const Handle event = MakeEvent(false);
    const WAVEFORMATEX format = PlainFormat(WAVE_FORMAT_PCM, 2, 16);
    Output open(format, 0, reinterpret_cast<DWORD_PTR>(event.Get()), CALLBACK_EVENT);
    ASSERT_EQ(open.result, MMSYSERR_NOERROR);
    // This wait also uses up the signal of the open. Otherwise the check after the first buffer
    // could be met by the old signal.
    EXPECT_EQ(WaitForSingleObject(event.Get(), kPatience), WAIT_OBJECT_0) << "set at open";

    Buffer& first = open.Make(kFramesPer10Ms * 4);
    Buffer& second = open.Make(kFramesPer10Ms * 4);
    // 480 frames of two interleaved channels make 960 samples, or 1920 bytes, exactly one buffer.
    // Even positions are the left channel, odd ones the right.
    std::vector<std::int16_t> samples(kFramesPer10Ms * 2);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<std::int16_t>(i % 2 == 0 ? 16384 : -8192);
    Fill16(first, samples);
    Fill16(second, std::vector<std::int16_t>(kFramesPer10Ms * 2, -32768));

    ASSERT_EQ(open.Queue(first), MMSYSERR_NOERROR);
    sim::AdvanceSoundClock(10.0);
    // The timeout is zero, so the event must already be set when the clock step returns.
    EXPECT_EQ(WaitForSingleObject(event.Get(), 0), WAIT_OBJECT_0) << "set for the finished buffer";
    sim::AdvanceSoundClock(5.0);  // nothing queued: the speaker is silent
    ASSERT_EQ(open.Queue(second), MMSYSERR_NOERROR);
    sim::AdvanceSoundClock(10.0);

    const sim::PlayedSound played = sim::TakePlayedSound(output);
    ASSERT_EQ(played.channels.size(), 2u);
    // 10 ms of the first buffer, 5 ms of silence and 10 ms of the second make 25 ms, or 1200
    // frames. The silence is part of the recording, not skipped.
    ASSERT_EQ(played.Frames(), kFramesPer10Ms * 5 / 2);
    EXPECT_EQ(played.rate, kRate);
    // 16-bit samples are divided by 32768: 16384 gives 0.5, -8192 gives -0.25 and -32768 gives -1.
    EXPECT_FLOAT_EQ(played.channels[0][0], 0.5f);
    EXPECT_FLOAT_EQ(played.channels[1][kFramesPer10Ms - 1], -0.25f);
    // The gap covers frames 480 to 719, and the second buffer starts at frame 720. Both ends of
    // the gap are checked, so a shift by one frame would show.
    EXPECT_FLOAT_EQ(played.channels[0][kFramesPer10Ms], 0.0f) << "the underrun";
    EXPECT_FLOAT_EQ(played.channels[1][kFramesPer10Ms * 3 / 2 - 1], 0.0f);
    EXPECT_FLOAT_EQ(played.channels[0][kFramesPer10Ms * 3 / 2], -1.0f);
    EXPECT_EQ(sim::GetSoundDeviceState(output).underrunFrames, kFramesPer10Ms / 2);
}

TEST_F(SoundSimTest, EverySampleFormatReachesTheSpeakerAsFloat)
{
    struct Case {
        const char* what;
        WAVEFORMATEXTENSIBLE format;
        std::vector<unsigned char> bytes;  // one mono sample
        float expected;
    };
    // Fills only the leading WAVEFORMATEX part, so plain and extensible formats fit in the same
    // table.
    const auto plain = [](WORD tag, WORD bits) {
        WAVEFORMATEXTENSIBLE format{};
        format.Format = PlainFormat(tag, 1, bits);
        return format;
    };
    // Samples are little-endian. The 8-bit one is centred on 128: (64 - 128) / 128 = -0.5. The
    // others are signed and divided by half their range: 0xC000 is -16384, and -16384 / 32768 =
    // -0.5; 0x200000 / 0x800000 = 0.25; 0x40000000 / 0x80000000 = 0.5.
    const Case cases[] = {
        {"8-bit unsigned", plain(WAVE_FORMAT_PCM, 8), {0x40}, -0.5f},
        {"16-bit", plain(WAVE_FORMAT_PCM, 16), {0x00, 0xC0}, -0.5f},
        {"24-bit", Extensible(1, 24, false), {0x00, 0x00, 0x20}, 0.25f},
        {"32-bit integer", Extensible(1, 32, false), {0x00, 0x00, 0x00, 0x40}, 0.5f},
        {"32-bit float", plain(WAVE_FORMAT_IEEE_FLOAT, 32), {0x00, 0x00, 0x40, 0x3F}, 0.75f},
    };
    for (const Case& test : cases) {
        Output open(test.format.Format);
        ASSERT_EQ(open.result, MMSYSERR_NOERROR) << test.what;
        Buffer& buffer = open.Make(static_cast<DWORD>(test.bytes.size() * kFramesPer10Ms));
        // Repeats the one sample through the whole buffer, so that the last frame can be checked
        // and a wrong sample size would show as drift.
        for (std::size_t frame = 0; frame < kFramesPer10Ms; ++frame)
            std::memcpy(buffer.data.data() + frame * test.bytes.size(), test.bytes.data(), test.bytes.size());
        // Throws away what earlier cases played. Taking the sound empties the record, so the count
        // below covers this case alone.
        sim::TakePlayedSound(output);
        ASSERT_EQ(open.Queue(buffer), MMSYSERR_NOERROR);
        sim::AdvanceSoundClock(10.0);
        const sim::PlayedSound played = sim::TakePlayedSound(output);
        ASSERT_EQ(played.Frames(), kFramesPer10Ms) << test.what;
        EXPECT_FLOAT_EQ(played.channels[0][kFramesPer10Ms - 1], test.expected) << test.what;
    }
}

TEST_F(SoundSimTest, TheDefaultInputRecordsWhatTheDefaultOutputPlays)
{
    Output speaker(PlainFormat(WAVE_FORMAT_IEEE_FLOAT, 2, 32));
    ASSERT_EQ(speaker.result, MMSYSERR_NOERROR);
    Input microphone(PlainFormat(WAVE_FORMAT_PCM, 2, 16));
    ASSERT_EQ(microphone.result, MMSYSERR_NOERROR);

    // A float stereo frame is 8 bytes and a 16-bit stereo frame 4, so both buffers last 10 ms and
    // one step finishes them together.
    Buffer& played = speaker.Make(kFramesPer10Ms * 8);
    const std::vector<float> level(kFramesPer10Ms * 2, 0.5f);
    std::memcpy(played.data.data(), level.data(), played.data.size());
    Buffer& recorded = microphone.Make(kFramesPer10Ms * 4);
    ASSERT_EQ(microphone.Queue(recorded), MMSYSERR_NOERROR);
    ASSERT_EQ(waveInStart(microphone.handle), MMSYSERR_NOERROR);
    ASSERT_EQ(speaker.Queue(played), MMSYSERR_NOERROR);
    sim::AdvanceSoundClock(10.0);

    ASSERT_NE(recorded.header.dwFlags & WHDR_DONE, 0u);
    EXPECT_EQ(recorded.header.dwBytesRecorded, recorded.header.dwBufferLength);
    // 0.5 * 32768 = 16384. The first and last samples are checked, so the recording has to cover
    // the buffer from end to end, without silence at the start.
    EXPECT_EQ(Sample16(recorded, 0), 16384);
    EXPECT_EQ(Sample16(recorded, kFramesPer10Ms * 2 - 1), 16384);
}

// A loopback input hears the output continuously, whatever the two rates, in steps that do not
// divide into frames evenly, and also when it starts after the output.
TEST_F(SoundSimTest, ALoopbackHearsTheOutputWithoutAGapAtAnyRate)
{
    constexpr double kFrequency = 440.0;
    constexpr double kAmplitude = 0.5;
    // 12 buffers of 10 ms give 120 ms of tone. The input stops listening at 7.3 + 20 * 3.7 = 81.3
    // ms, so the output never runs dry during the recording.
    constexpr int kBuffers = 12;
    for (const DWORD inputRate : {48000u, 44100u, 32000u}) {
        SCOPED_TRACE(inputRate);
        Output speaker(PlainFormat(WAVE_FORMAT_IEEE_FLOAT, 1, 32));
        ASSERT_EQ(speaker.result, MMSYSERR_NOERROR);
        for (int buffer = 0; buffer < kBuffers; ++buffer) {
            std::vector<float> tone(kFramesPer10Ms);
            // The phase counts frames from the start of the whole tone, not of the buffer, so the
            // sine runs on smoothly from one buffer into the next and the source itself has no
            // jump.
            for (DWORD frame = 0; frame < kFramesPer10Ms; ++frame)
                tone[frame] = static_cast<float>(
                    kAmplitude * std::sin(2.0 * M_PI * kFrequency * (buffer * kFramesPer10Ms + frame) / kRate));
            Buffer& played = speaker.Make(kFramesPer10Ms * 4);
            std::memcpy(played.data.data(), tone.data(), played.data.size());
            ASSERT_EQ(speaker.Queue(played), MMSYSERR_NOERROR);
        }
        // 7.3 ms is 350.4 frames at 48000, so the input starts partway through a frame.
        sim::AdvanceSoundClock(7.3);  // the output has played a while before the input starts

        Input microphone(PlainFormat(WAVE_FORMAT_IEEE_FLOAT, 1, 32, inputRate));
        ASSERT_EQ(microphone.result, MMSYSERR_NOERROR);
        // 10 ms at the input's rate: 480, 441 or 320 frames, each of them a whole number.
        const DWORD inputFrames = inputRate / 100;
        for (int buffer = 0; buffer < kBuffers - 2; ++buffer)
            ASSERT_EQ(microphone.Queue(microphone.Make(inputFrames * 4)), MMSYSERR_NOERROR);
        ASSERT_EQ(waveInStart(microphone.handle), MMSYSERR_NOERROR);
        // 74 ms altogether, less than the 100 ms of queued input buffers, so the input does not
        // run out of room. One step is 163.17 frames at 44100, and the fraction must be carried
        // over or the recording would slip.
        for (int step = 0; step < 20; ++step)
            sim::AdvanceSoundClock(3.7);

        std::vector<float> heard;
        // The deque keeps the order in which the buffers were queued, so joining them gives the
        // sound in time order. Only the bytes reported as recorded are used, as later buffers may
        // be partly filled or empty.
        for (const Buffer& buffer : microphone.buffers) {
            const auto* samples = reinterpret_cast<const float*>(buffer.data.data());
            heard.insert(heard.end(), samples, samples + buffer.header.dwBytesRecorded / 4);
        }
        // At least 50 ms must have been heard, or the slope checks would rest on too little sound.
        ASSERT_GT(heard.size(), inputFrames * 5);
        // A gap, a repeated frame or a jump shows as a step well beyond the tone's own slope.
        const double slope = kAmplitude * 2.0 * M_PI * kFrequency / inputRate;
        double steepest = 0;
        for (std::size_t i = 1; i < heard.size(); ++i)
            steepest = std::max(steepest, static_cast<double>(std::fabs(heard[i] - heard[i - 1])));
        EXPECT_LT(steepest, slope * 1.05);
        // Guards the check above, which pure silence would also pass with a steepest step of 0.
        EXPECT_GT(steepest, slope * 0.9) << "the tone was heard";
    }
}

TEST_F(SoundSimTest, AnInputRecordsItsSourceFunctionInTheOpenedFormat)
{
    // Opposite values in the two channels, so swapped or mixed channels would show.
    ASSERT_TRUE(sim::SetCaptureFunction(input, [](double, unsigned channel) { return channel == 0 ? 0.5f : -0.5f; }));
    Input microphone(PlainFormat(WAVE_FORMAT_PCM, 2, 8));
    ASSERT_EQ(microphone.result, MMSYSERR_NOERROR);
    Buffer& buffer = microphone.Make(kFramesPer10Ms * 2);
    ASSERT_EQ(microphone.Queue(buffer), MMSYSERR_NOERROR);
    ASSERT_EQ(waveInStart(microphone.handle), MMSYSERR_NOERROR);
    sim::AdvanceSoundClock(10.0);
    ASSERT_NE(buffer.header.dwFlags & WHDR_DONE, 0u);
    // Zero is stored as 128: 0.5 * 128 + 128 = 192 (0xC0), and -0.5 * 128 + 128 = 64 (0x40).
    EXPECT_EQ(static_cast<unsigned char>(buffer.data[0]), 0xC0) << "8-bit samples are unsigned";
    EXPECT_EQ(static_cast<unsigned char>(buffer.data[1]), 0x40);
    // The only buffer was filled by the first step, so the 480 frames of this one have nowhere to
    // go and are counted as lost.
    sim::AdvanceSoundClock(10.0);
    EXPECT_EQ(sim::GetSoundDeviceState(input).overrunFrames, kFramesPer10Ms) << "no buffer queued";
}

TEST_F(SoundSimTest, AResetGivesEveryBufferBackWithWhatItHolds)
{
    ASSERT_TRUE(sim::SupplyCaptureSamples(input, std::vector<float>(kFramesPer10Ms, 0.25f), 1));
    Input microphone(PlainFormat(WAVE_FORMAT_PCM, 1, 16));
    ASSERT_EQ(microphone.result, MMSYSERR_NOERROR);
    Buffer& first = microphone.Make(kFramesPer10Ms * 2);
    Buffer& second = microphone.Make(kFramesPer10Ms * 2);
    ASSERT_EQ(microphone.Queue(first), MMSYSERR_NOERROR);
    ASSERT_EQ(microphone.Queue(second), MMSYSERR_NOERROR);
    ASSERT_EQ(waveInStart(microphone.handle), MMSYSERR_NOERROR);
    // 100 of the 480 frames that the first buffer can hold, so it is partly filled when the reset
    // comes.
    sim::AdvanceSoundFrames(input, 100);
    EXPECT_EQ(first.header.dwFlags & WHDR_DONE, 0u);

    ASSERT_EQ(waveInReset(microphone.handle), MMSYSERR_NOERROR);
    // Masking both flags and comparing with one checks two things: the buffer is marked done and
    // is no longer marked as queued.
    EXPECT_EQ(first.header.dwFlags & (WHDR_DONE | WHDR_INQUEUE), WHDR_DONE);
    // 100 mono frames of 2 bytes. Sample 99 is the last one written, at 0.25 * 32768 = 8192.
    EXPECT_EQ(first.header.dwBytesRecorded, 200u);
    EXPECT_EQ(Sample16(first, 99), 8192);
    EXPECT_EQ(second.header.dwFlags & (WHDR_DONE | WHDR_INQUEUE), WHDR_DONE);
    // The untouched buffer comes back too, with a count of zero, so the receiver must read
    // dwBytesRecorded and not assume a full buffer.
    EXPECT_EQ(second.header.dwBytesRecorded, 0u);
    EXPECT_EQ(sim::GetSoundDeviceState(input).queued, 0u);
}

TEST_F(SoundSimTest, AStopGivesBackOnlyTheBufferBeingFilled)
{
    Input microphone(PlainFormat(WAVE_FORMAT_PCM, 1, 16));
    ASSERT_EQ(microphone.result, MMSYSERR_NOERROR);
    Buffer& first = microphone.Make(kFramesPer10Ms * 2);
    Buffer& second = microphone.Make(kFramesPer10Ms * 2);
    ASSERT_EQ(microphone.Queue(first), MMSYSERR_NOERROR);
    ASSERT_EQ(microphone.Queue(second), MMSYSERR_NOERROR);
    ASSERT_EQ(waveInStart(microphone.handle), MMSYSERR_NOERROR);
    sim::AdvanceSoundFrames(input, 50);
    // Unlike a reset, a stop leaves the untouched second buffer with the driver. The destructor's
    // reset takes it back before the close.
    ASSERT_EQ(waveInStop(microphone.handle), MMSYSERR_NOERROR);
    EXPECT_NE(first.header.dwFlags & WHDR_DONE, 0u);
    // 50 mono frames of 2 bytes.
    EXPECT_EQ(first.header.dwBytesRecorded, 100u);
    EXPECT_EQ(second.header.dwFlags & WHDR_DONE, 0u);
    EXPECT_EQ(sim::GetSoundDeviceState(input).queued, 1u);
    sim::AdvanceSoundClock(20.0);
    EXPECT_EQ(second.header.dwFlags & WHDR_DONE, 0u) << "stopped";
}

TEST_F(SoundSimTest, AHandleWithBuffersQueuedCannotBeClosed)
{
    const WAVEFORMATEX format = PlainFormat(WAVE_FORMAT_PCM, 2, 16);
    Output open(format);
    ASSERT_EQ(open.result, MMSYSERR_NOERROR);
    // Pausing before anything is queued keeps the buffer from starting, so its full 10 ms are
    // still to come after the restart.
    ASSERT_EQ(waveOutPause(open.handle), MMSYSERR_NOERROR);
    Buffer& buffer = open.Make(kFramesPer10Ms * 4);
    ASSERT_EQ(open.Queue(buffer), MMSYSERR_NOERROR);
    EXPECT_TRUE(sim::GetSoundDeviceState(output).paused);
    sim::AdvanceSoundClock(20.0);
    EXPECT_EQ(buffer.header.dwFlags & WHDR_DONE, 0u) << "a paused device holds its queue";

    // The refused close leaves the handle open and usable, as the count and the later restart
    // show.
    EXPECT_EQ(waveOutClose(open.handle), WAVERR_STILLPLAYING);
    EXPECT_EQ(sim::CountOpen().waves, 1u);
    // The header cannot be unprepared either while the driver holds it, which is why OpenWave
    // resets first.
    EXPECT_EQ(waveOutUnprepareHeader(open.handle, &buffer.header, sizeof buffer.header), WAVERR_STILLPLAYING);
    ASSERT_EQ(waveOutRestart(open.handle), MMSYSERR_NOERROR);
    sim::AdvanceSoundClock(10.0);
    EXPECT_NE(buffer.header.dwFlags & WHDR_DONE, 0u);
}

TEST_F(SoundSimTest, APlantedFailureIsTheAnswerOfThatCallOnly)
{
    const WAVEFORMATEX format = PlainFormat(WAVE_FORMAT_PCM, 2, 16);
    // The number says which call from now on fails: the first waveOutOpen succeeds and the second
    // gets the planted answer.
    sim::FailCall("waveOutOpen", 2, MMSYSERR_ALLOCATED);
    {
        // The block closes this device before the next open, so the refusal that follows is the
        // planted one and not a device in use.
        const Output once(format);
        EXPECT_EQ(once.result, MMSYSERR_NOERROR);
    }
    {
        const Output twice(format);
        EXPECT_EQ(twice.result, MMSYSERR_ALLOCATED);
        EXPECT_EQ(sim::CountOpen().waves, 0u);
    }
    Input microphone(format);
    ASSERT_EQ(microphone.result, MMSYSERR_NOERROR);
    sim::FailCall("waveInStart", 1, MMSYSERR_NOMEM);
    EXPECT_EQ(waveInStart(microphone.handle), MMSYSERR_NOMEM);
    // The planted answer replaces the call instead of following it: the device was not started.
    // The fault is then used up, and the same call goes through.
    EXPECT_FALSE(sim::GetSoundDeviceState(input).started);
    EXPECT_EQ(waveInStart(microphone.handle), MMSYSERR_NOERROR);
}

TEST_F(SoundSimTest, DriverQueriesAnswerFromTheDescription)
{
    const auto view = sim::GetSoundDevice(output);
    ASSERT_TRUE(view.has_value());
    EXPECT_EQ(view->directSoundGuid, view->endpointGuid);
    ULONG bytes = 0;
    // These driver queries take a device number in place of an open handle, so number 0 is cast to
    // one.
    const auto device0 = reinterpret_cast<HWAVEOUT>(static_cast<UINT_PTR>(0));
    ASSERT_EQ(waveOutMessage(device0, DRV_QUERYFUNCTIONINSTANCEIDSIZE, reinterpret_cast<DWORD_PTR>(&bytes), 0),
              MMSYSERR_NOERROR);
    // The size is given in bytes, and a UTF-16 unit takes two.
    std::vector<char16_t> id(bytes / 2);
    ASSERT_EQ(waveOutMessage(device0, DRV_QUERYFUNCTIONINSTANCEID, reinterpret_cast<DWORD_PTR>(id.data()), bytes),
              MMSYSERR_NOERROR);
    EXPECT_EQ(std::u16string(id.data()), view->functionInstanceId);
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(view->functionInstanceId.rfind(u"{0.0.0.00000000}.{", 0), 0u);
    // One unit less than the size that was reported.
    EXPECT_EQ(waveOutMessage(device0, DRV_QUERYFUNCTIONINSTANCEID, reinterpret_cast<DWORD_PTR>(id.data()), bytes - 2),
              MMSYSERR_INVALPARAM)
        << "too small";

    sim::SetCoreAudioPresent(false);
    EXPECT_NE(waveOutMessage(device0, DRV_QUERYFUNCTIONINSTANCEIDSIZE, reinterpret_cast<DWORD_PTR>(&bytes), 0),
              MMSYSERR_NOERROR);
    char directory[MAX_PATH] = {};
    ASSERT_GT(GetSystemDirectoryA(directory, MAX_PATH), 0u);
    // mmioOpenA takes a pointer to writable characters, so the path is built in a string of its
    // own. With MMIO_EXIST the call only tells whether the file is there, so there is nothing to
    // close.
    std::string dsound = std::string(directory) + "\\DSOUND.DLL";  // letter case does not count
    EXPECT_NE(mmioOpenA(dsound.data(), nullptr, MMIO_EXIST), nullptr);
    sim::SetDirectSoundInstalled(false);
    EXPECT_EQ(mmioOpenA(dsound.data(), nullptr, MMIO_EXIST), nullptr);
}

TEST_F(SoundSimTest, ControlChangesShowInTheCapsAndTheMapper)
{
    const SoundDeviceId second = AddOutput(u"Second");
    ASSERT_TRUE(sim::RenameSoundDevice(output, u"Renamed speakers"));
    WAVEOUTCAPSW caps{};
    ASSERT_EQ(waveOutGetDevCapsW(0, &caps, sizeof caps), MMSYSERR_NOERROR);
    EXPECT_EQ(std::u16string(caps.szPname), u"Renamed speakers");

    ASSERT_TRUE(sim::SetSoundEngineFormat(output, 44100, 6));
    const auto view = sim::GetSoundDevice(output);
    EXPECT_EQ(view->engineRate, 44100u);
    EXPECT_EQ(view->engineChannels, 6);

    ASSERT_TRUE(sim::SetPreferredSoundDevice(second));
    // Not the number of any device here, so a call that succeeds without writing a number cannot
    // pass for the right answer.
    DWORD number = 0xFFFF;
    DWORD status = 0;
    ASSERT_EQ(waveOutMessage(reinterpret_cast<HWAVEOUT>(static_cast<UINT_PTR>(WAVE_MAPPER)), DRVM_MAPPER_PREFERRED_GET,
                             reinterpret_cast<DWORD_PTR>(&number), reinterpret_cast<DWORD_PTR>(&status)),
              MMSYSERR_NOERROR);
    // The added device comes after the default output, which has number 0.
    EXPECT_EQ(number, 1u);
    ASSERT_TRUE(sim::UnplugSoundDevice(second));
    EXPECT_EQ(sim::GetSoundMachine().preferredOutput, output) << "the preference falls to a present device";
    // An id that belongs to no device is answered with false.
    EXPECT_FALSE(sim::RenameSoundDevice(12345, u"nobody"));
}

TEST_F(SoundSimTest, ARemoteSessionSeesOnlyItsOwnOutputUntilItEnds)
{
    // Answers 0xFFFF if the call fails, as its result is not checked here.
    const auto preferred = [] {
        DWORD number = 0xFFFF;
        DWORD status = 0;
        waveOutMessage(reinterpret_cast<HWAVEOUT>(static_cast<UINT_PTR>(WAVE_MAPPER)), DRVM_MAPPER_PREFERRED_GET,
                       reinterpret_cast<DWORD_PTR>(&number), reinterpret_cast<DWORD_PTR>(&status));
        return number;
    };
    const SoundDeviceId second = AddOutput(u"Second");
    ASSERT_TRUE(sim::SetPreferredSoundDevice(second));
    // Opened on number 0, the default output, although the second device is preferred; it is there
    // to show what the session does to a handle that is already open.
    Output local(PlainFormat(WAVE_FORMAT_PCM, 2, 16));
    ASSERT_EQ(local.result, MMSYSERR_NOERROR);

    sim::EnterRemoteSession();
    const sim::SoundMachineView machine = sim::GetSoundMachine();
    EXPECT_TRUE(machine.remoteSession);
    EXPECT_EQ(waveOutGetNumDevs(), 1u);
    EXPECT_EQ(waveInGetNumDevs(), 0u);
    EXPECT_EQ(waveOutPause(local.handle), MMSYSERR_NODRIVER) << "as if unplugged";
    // Looked up while the session lasts; the id in this view is used afterwards to show that the
    // device no longer exists.
    const auto remote = sim::GetSoundDevice(machine.preferredOutput);
    ASSERT_TRUE(remote.has_value());
    EXPECT_TRUE(remote->remoteDesktop);
    EXPECT_EQ(remote->waveNumber, 0u);
    EXPECT_EQ(remote->interfacePath.rfind(u"\\\\?\\Root#RDPDR#", 0), 0u);
    EXPECT_EQ(preferred(), 0u);
    // A local device can be unplugged while the session hides it, and the change still counts when
    // the local devices come back.
    ASSERT_TRUE(sim::UnplugSoundDevice(output)) << "stays away after the session";

    sim::LeaveRemoteSession();
    EXPECT_FALSE(sim::GetSoundMachine().remoteSession);
    EXPECT_FALSE(sim::GetSoundDevice(remote->id).has_value()) << "the remote device is gone";
    // The output unplugged during the session stays away, so the second device is the only one
    // left and moves from number 1 to number 0.
    EXPECT_EQ(waveOutGetNumDevs(), 1u);
    EXPECT_EQ(waveInGetNumDevs(), 1u);
    // The choice made before the session comes back with it.
    EXPECT_EQ(sim::GetSoundMachine().preferredOutput, second);
    EXPECT_FALSE(sim::GetSoundDevice(output)->present);
    EXPECT_EQ(preferred(), 0u);
}

TEST_F(SoundSimTest, ANamelessMachineAnswersThatItHasNoDriver)
{
    sim::RemoveAllSoundDevices();
    EXPECT_EQ(waveOutGetNumDevs(), 0u);
    EXPECT_EQ(waveInGetNumDevs(), 0u);
    const WAVEFORMATEX format = PlainFormat(WAVE_FORMAT_PCM, 2, 16);
    HWAVEOUT handle = nullptr;
    // With no device at all, the two ways of asking fail differently: the mapper finds no driver,
    // while an explicit number is out of range.
    EXPECT_EQ(waveOutOpen(&handle, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL), MMSYSERR_NODRIVER);
    EXPECT_EQ(waveOutOpen(&handle, 0, &format, 0, 0, CALLBACK_NULL), MMSYSERR_BADDEVICEID);
}

}  // namespace
}  // namespace zelwin32::test
