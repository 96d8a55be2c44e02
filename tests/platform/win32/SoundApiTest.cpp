// The wave API as the project uses it, on the machine's first wave output and input. Runs
// unchanged on the simulated machine and, in the Windows build, under Wine with a null sink.
#include <atomic>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Win32TestSupport.h"

namespace zelwin32::test {
namespace {

// The layouts and values the library relies on, checked by both compilers.
static_assert(sizeof(WAVEFORMATEX) == 18 && offsetof(WAVEFORMATEX, cbSize) == 16);
// 18 bytes of WAVEFORMATEX, 2 for the samples union and 4 for the channel mask put SubFormat at
// 24; its 16 bytes end the structure at 40. Ordinary padding would break both sizes.
static_assert(sizeof(WAVEFORMATEXTENSIBLE) == 40 && offsetof(WAVEFORMATEXTENSIBLE, SubFormat) == 24);
// These hold for eight-byte pointers: lpData takes 8 bytes and the two lengths 4 each, so dwUser
// is at 16 and dwFlags at 24.
static_assert(sizeof(WAVEHDR) == 48 && offsetof(WAVEHDR, dwFlags) == 24 && offsetof(WAVEHDR, dwUser) == 16);
// Four bytes of ids, four of version and 32 name characters of two bytes give 72. A four-byte wide
// character would move everything after the name.
static_assert(sizeof(WAVEOUTCAPSW) == 84 && offsetof(WAVEOUTCAPSW, dwFormats) == 72);
static_assert(sizeof(WAVEINCAPSW) == 80 && offsetof(WAVEINCAPSW, wChannels) == 76);
static_assert(sizeof(MMIOINFO) == 100 && sizeof(MMRESULT) == 4);
static_assert(MMSYSERR_ALLOCATED == 4 && MMSYSERR_NODRIVER == 6 && WAVERR_BADFORMAT == 32 &&
              WAVERR_STILLPLAYING == 33 && WAVERR_UNPREPARED == 34);
// Single bits that combine: a prepared header in the queue shows 0x12.
static_assert(WHDR_DONE == 1 && WHDR_PREPARED == 2 && WHDR_INQUEUE == 0x10);
static_assert(CALLBACK_EVENT == 0x50000 && CALLBACK_THREAD == 0x20000 && CALLBACK_NULL == 0 && WAVE_FORMAT_QUERY == 1);
static_assert(MM_WOM_DONE == 0x3BD && MM_WIM_OPEN == 0x3BE && MM_WIM_DATA == 0x3C0 && MM_WIM_CLOSE == 0x3BF);
static_assert(WAVE_FORMAT_1M08 == 1 && WAVE_FORMAT_48S16 == 0x8000 && WAVE_FORMAT_96S16 == 0x80000);
static_assert(WAVE_FORMAT_PCM == 1 && WAVE_FORMAT_IEEE_FLOAT == 3 && WAVE_FORMAT_EXTENSIBLE == 0xFFFE);
static_assert(DRV_QUERYDEVICEINTERFACE == 0x80C && DRV_QUERYDEVICEINTERFACESIZE == 0x80D &&
              DRV_QUERYFUNCTIONINSTANCEID == 0x811 && DRV_QUERYFUNCTIONINSTANCEIDSIZE == 0x812 &&
              DRVM_MAPPER_PREFERRED_GET == 0x2015 && MMIO_EXIST == 0x4000);

constexpr DWORD kRate = 48000;
constexpr WORD kChannels = 2;
constexpr DWORD kBufferFrames = 2400;  // 50 ms

// A frame is 2 channels of 2 bytes, hence 4 bytes a block and 48000 * 4 = 192000 a second. These
// fours, and the one in Buffer, must change with the channel count or sample width. cbSize stays
// 0, as plain PCM carries no extra bytes.
WAVEFORMATEX Pcm16Stereo()
{
    WAVEFORMATEX format{};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = kChannels;
    format.nSamplesPerSec = kRate;
    format.wBitsPerSample = 16;
    format.nBlockAlign = 4;
    format.nAvgBytesPerSec = kRate * 4;
    return format;
}

/// One header and its buffer.
struct Buffer {
    // 2400 frames make 9600 bytes. The header points into the vector, so the vector must not be
    // resized, and a copied Buffer would have a header that points at the first one's bytes. While
    // a header is queued the Buffer must stay alive and in place.
    explicit Buffer(DWORD frames) : data(frames * 4)
    {
        header.lpData = data.data();
        header.dwBufferLength = static_cast<DWORD>(data.size());
    }
    std::vector<char> data;
    WAVEHDR header{};
};

/// Polls a header's flags until `flag` is set; false when it never was in time. The driver may
/// be writing them meanwhile.
bool WaitForFlag(WAVEHDR& header, DWORD flag)
{
    const ULONGLONG deadline = GetTickCount64() + kPatience;
    // The flags are a plain DWORD in the API's structure, so the atomic view is what forces a
    // fresh read each time round. Acquire order lets the caller also see what the driver wrote
    // before it published the flag.
    while ((std::atomic_ref<DWORD>(header.dwFlags).load(std::memory_order_acquire) & flag) == 0) {
        if (GetTickCount64() > deadline)
            return false;
        Sleep(1);
    }
    return true;
}

class WaveApiTest : public ::testing::Test {
protected:
    // A failed ASSERT here skips the test body, so a machine without sound devices fails these
    // tests and does not pass them over.
    void SetUp() override
    {
        ASSERT_GT(waveOutGetNumDevs(), 0u) << "a wave output is needed";
        ASSERT_GT(waveInGetNumDevs(), 0u) << "a wave input is needed";
    }
};

TEST_F(WaveApiTest, NumbersAndHandlesThatNameNoDeviceAreRefused)
{
    const WAVEFORMATEX format = Pcm16Stereo();
    HWAVEOUT output = nullptr;
    // Devices are numbered from 0, so the count itself is the first number that names none.
    EXPECT_EQ(waveOutOpen(&output, waveOutGetNumDevs(), &format, 0, 0, CALLBACK_NULL), MMSYSERR_BADDEVICEID);
    HWAVEIN input = nullptr;
    EXPECT_EQ(waveInOpen(&input, waveInGetNumDevs(), &format, 0, 0, CALLBACK_NULL), MMSYSERR_BADDEVICEID);
    WAVEOUTCAPSW caps{};
    EXPECT_EQ(waveOutGetDevCapsW(waveOutGetNumDevs(), &caps, sizeof caps), MMSYSERR_BADDEVICEID);
    // A number that no open returned, widened to pointer size before it is made a handle.
    EXPECT_EQ(waveOutClose(reinterpret_cast<HWAVEOUT>(static_cast<UINT_PTR>(0x1234))), MMSYSERR_INVALHANDLE);
}

TEST_F(WaveApiTest, TheFirstOutputDescribesItselfAndAnswersAFormatQuery)
{
    WAVEOUTCAPSW caps{};
    ASSERT_EQ(waveOutGetDevCapsW(0, &caps, sizeof caps), MMSYSERR_NOERROR);
    // Counted through char_traits because WCHAR need not be the same character type in both
    // builds.
    EXPECT_GT(std::char_traits<WCHAR>::length(caps.szPname), 0u);
    EXPECT_NE(caps.wChannels, 0);
    // This bit stands for 48 kHz, 16 bit, stereo: the very format asked about next, so the two
    // answers must agree.
    EXPECT_NE(caps.dwFormats & WAVE_FORMAT_48S16, 0u);

    const WAVEFORMATEX format = Pcm16Stereo();
    // A query opens nothing, so there is no handle to receive and none to close.
    EXPECT_EQ(waveOutOpen(nullptr, 0, &format, 0, 0, WAVE_FORMAT_QUERY), MMSYSERR_NOERROR);

    ULONG bytes = 0;
    // These messages take a device number in place of a handle; 0 is the first output. The size
    // comes first, in bytes, and the text follows in a second call.
    ASSERT_EQ(waveOutMessage(reinterpret_cast<HWAVEOUT>(static_cast<UINT_PTR>(0)), DRV_QUERYDEVICEINTERFACESIZE,
                             reinterpret_cast<DWORD_PTR>(&bytes), 0),
              MMSYSERR_NOERROR);
    ASSERT_GE(bytes, sizeof(WCHAR));
    // The size counts bytes and includes the terminator, so half of it is the number of characters
    // and the last one must be 0.
    std::vector<WCHAR> path(bytes / sizeof(WCHAR));
    ASSERT_EQ(waveOutMessage(reinterpret_cast<HWAVEOUT>(static_cast<UINT_PTR>(0)), DRV_QUERYDEVICEINTERFACE,
                             reinterpret_cast<DWORD_PTR>(path.data()), bytes),
              MMSYSERR_NOERROR);
    EXPECT_EQ(path.back(), 0) << "the text ends where its size says";

    // Starts as a number far above any likely device count, so an answer that was not written
    // fails the comparison below.
    DWORD preferred = 0xFFFF;
    DWORD status = 0xFFFF;
    ASSERT_EQ(waveOutMessage(reinterpret_cast<HWAVEOUT>(static_cast<UINT_PTR>(WAVE_MAPPER)), DRVM_MAPPER_PREFERRED_GET,
                             reinterpret_cast<DWORD_PTR>(&preferred), reinterpret_cast<DWORD_PTR>(&status)),
              MMSYSERR_NOERROR);
    EXPECT_LT(preferred, waveOutGetNumDevs());
}

TEST_F(WaveApiTest, AnOutputSetsItsEventAtOpenAndGivesAWrittenBufferBackDone)
{
    const Handle event = MakeEvent(true);
    const WAVEFORMATEX format = Pcm16Stereo();
    HWAVEOUT output = nullptr;
    // With CALLBACK_EVENT the callback argument carries the event's handle, so the event must stay
    // open until the output is closed.
    ASSERT_EQ(waveOutOpen(&output, 0, &format, reinterpret_cast<DWORD_PTR>(event.Get()), 0, CALLBACK_EVENT),
              MMSYSERR_NOERROR);
    EXPECT_EQ(WaitForSingleObject(event.Get(), kPatience), WAIT_OBJECT_0) << "set once at open";

    Buffer buffer(kBufferFrames);
    // A header must be prepared before it is written.
    EXPECT_EQ(waveOutWrite(output, &buffer.header, sizeof buffer.header), WAVERR_UNPREPARED);
    ASSERT_EQ(waveOutPrepareHeader(output, &buffer.header, sizeof buffer.header), MMSYSERR_NOERROR);
    EXPECT_EQ(buffer.header.dwFlags, WHDR_PREPARED);
    // The open has left the event set. Without this reset the next wait would end at once and say
    // nothing about the buffer.
    ResetEvent(event.Get());
    ASSERT_EQ(waveOutWrite(output, &buffer.header, sizeof buffer.header), MMSYSERR_NOERROR);
    EXPECT_EQ(WaitForSingleObject(event.Get(), kPatience), WAIT_OBJECT_0);
    // The event carries no word of its cause, so the header's own flag is what proves that the
    // buffer is finished.
    EXPECT_TRUE(WaitForFlag(buffer.header, WHDR_DONE));

    // Allowed now that the driver has given the buffer back, and due before the output closes.
    EXPECT_EQ(waveOutUnprepareHeader(output, &buffer.header, sizeof buffer.header), MMSYSERR_NOERROR);
    EXPECT_EQ(buffer.header.dwFlags & WHDR_PREPARED, 0u);
    EXPECT_EQ(waveOutClose(output), MMSYSERR_NOERROR);
}

TEST_F(WaveApiTest, AQueuedBufferStaysTheDriversUntilAResetGivesItBack)
{
    const WAVEFORMATEX format = Pcm16Stereo();
    HWAVEOUT output = nullptr;
    ASSERT_EQ(waveOutOpen(&output, 0, &format, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    // Paused so that the buffer cannot finish during the checks; playing, it would be over in
    // about 50 ms.
    ASSERT_EQ(waveOutPause(output), MMSYSERR_NOERROR);
    Buffer buffer(kBufferFrames);
    ASSERT_EQ(waveOutPrepareHeader(output, &buffer.header, sizeof buffer.header), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutWrite(output, &buffer.header, sizeof buffer.header), MMSYSERR_NOERROR);
    EXPECT_NE(buffer.header.dwFlags & WHDR_INQUEUE, 0u);
    EXPECT_EQ(waveOutWrite(output, &buffer.header, sizeof buffer.header), WAVERR_STILLPLAYING) << "already queued";
    EXPECT_EQ(waveOutUnprepareHeader(output, &buffer.header, sizeof buffer.header), WAVERR_STILLPLAYING);

    ASSERT_EQ(waveOutReset(output), MMSYSERR_NOERROR);
    // Reset hands back what is queued before it returns, so the flags are read without polling.
    // Both bits are masked to show that done is set and queued is cleared.
    EXPECT_EQ(buffer.header.dwFlags & (WHDR_DONE | WHDR_INQUEUE), WHDR_DONE);
    EXPECT_EQ(waveOutUnprepareHeader(output, &buffer.header, sizeof buffer.header), MMSYSERR_NOERROR);
    // Closing works because the reset emptied the queue; with a buffer still queued it would
    // answer WAVERR_STILLPLAYING.
    EXPECT_EQ(waveOutClose(output), MMSYSERR_NOERROR);
    EXPECT_EQ(waveOutPause(output), MMSYSERR_INVALHANDLE) << "closed";
}

TEST_F(WaveApiTest, AnInputPostsItsFilledBuffersToTheCallbackThread)
{
    MSG message;
    PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);  // the queue must exist before the open
    const WAVEFORMATEX format = Pcm16Stereo();
    HWAVEIN input = nullptr;
    // With CALLBACK_THREAD the callback argument is a thread id, and the driver posts to that
    // thread's queue.
    ASSERT_EQ(waveInOpen(&input, 0, &format, GetCurrentThreadId(), 0, CALLBACK_THREAD), MMSYSERR_NOERROR);
    // Takes the open message out, so that the next one read is about the buffer. Compared with
    // TRUE because GetMessageW answers 0 for WM_QUIT and -1 for an error.
    ASSERT_EQ(GetMessageW(&message, nullptr, 0, 0), TRUE);
    EXPECT_EQ(message.message, MM_WIM_OPEN);

    Buffer buffer(kBufferFrames);
    EXPECT_EQ(waveInAddBuffer(input, &buffer.header, sizeof buffer.header), WAVERR_UNPREPARED);
    ASSERT_EQ(waveInPrepareHeader(input, &buffer.header, sizeof buffer.header), MMSYSERR_NOERROR);
    // Queued before the start, so recording has somewhere to go from its first frame.
    ASSERT_EQ(waveInAddBuffer(input, &buffer.header, sizeof buffer.header), MMSYSERR_NOERROR);
    ASSERT_EQ(waveInStart(input), MMSYSERR_NOERROR);
    ASSERT_EQ(GetMessageW(&message, nullptr, 0, 0), TRUE);
    EXPECT_EQ(message.message, MM_WIM_DATA);
    // The message carries the header's address, which tells a program with several buffers which
    // one is full.
    EXPECT_EQ(message.lParam, reinterpret_cast<LPARAM>(&buffer.header));
    EXPECT_NE(buffer.header.dwFlags & WHDR_DONE, 0u);
    // A buffer filled to its end: all 9600 bytes.
    EXPECT_EQ(buffer.header.dwBytesRecorded, buffer.header.dwBufferLength);

    // No buffer is queued any more, so the reset posts no further data message and the close
    // message is the next to arrive.
    ASSERT_EQ(waveInReset(input), MMSYSERR_NOERROR);
    EXPECT_EQ(waveInUnprepareHeader(input, &buffer.header, sizeof buffer.header), MMSYSERR_NOERROR);
    ASSERT_EQ(waveInClose(input), MMSYSERR_NOERROR);
    ASSERT_EQ(GetMessageW(&message, nullptr, 0, 0), TRUE);
    EXPECT_EQ(message.message, MM_WIM_CLOSE);
}

TEST_F(WaveApiTest, TheSystemDirectoryHoldsDirectSound)
{
    char directory[MAX_PATH] = {};
    // The length leaves out the terminator. 0 means failure, and a result of MAX_PATH or more
    // would mean that the path did not fit.
    const UINT length = GetSystemDirectoryA(directory, MAX_PATH);
    ASSERT_GT(length, 0u);
    ASSERT_LT(length, static_cast<UINT>(MAX_PATH));
    // The check may write into the name it is given, so it gets a buffer of its own.
    std::string present = std::string(directory) + "\\dsound.dll";
    std::string absent = std::string(directory) + "\\no-such-library.dll";
    // With MMIO_EXIST the result is a yes or no in the form of a handle. Nothing is opened, so
    // there is nothing to close.
    EXPECT_NE(mmioOpenA(present.data(), nullptr, MMIO_EXIST), nullptr);
    EXPECT_EQ(mmioOpenA(absent.data(), nullptr, MMIO_EXIST), nullptr);
}

}  // namespace
}  // namespace zelwin32::test
