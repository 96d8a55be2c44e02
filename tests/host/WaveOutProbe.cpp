// The Wine rig's own check, below the library: plays 440 Hz at 0.2 through the wave mapper with
// plain waveOut calls, so that a failing end-to-end test can be told apart from a broken rig.
//
//     wave_out_probe SECONDS [RATE]
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <vector>

#include "StartedMarker.h"
#include "zelwin32/Win32.h"

namespace {

// Also the default for RATE, so a run with no second argument asks for 44100 * 8 = 352800 bytes
// per second of two-channel float samples.
constexpr DWORD kDefaultRate = 44100;  // the rig's sink rate: Wine plays it without converting
constexpr WORD kChannels = 2;
constexpr DWORD kBufferFrames = 4800;  // 100 ms
// Four buffers of 4800 frames queue 19200 frames, about 435 ms at 44100 Hz; a refill later than
// that leaves a gap in the tone.
constexpr int kBuffers = 4;
constexpr double kFrequency = 440.0;
constexpr double kAmplitude = 0.2;
constexpr DWORD kPollMs = 5;

}  // namespace

int main(int argc, char** argv)
{
    zelaudiohost::TellTheLauncherWeStarted();
    const double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
    const DWORD rate = argc > 2 ? static_cast<DWORD>(std::atol(argv[2])) : kDefaultRate;

    WAVEFORMATEX format{};
    format.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
    format.nChannels = kChannels;
    format.nSamplesPerSec = rate;
    format.wBitsPerSample = 32;
    format.nBlockAlign = static_cast<WORD>(kChannels * sizeof(float));
    format.nAvgBytesPerSec = rate * format.nBlockAlign;

    HWAVEOUT wave = nullptr;
    if (const MMRESULT result = waveOutOpen(&wave, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL);
        result != MMSYSERR_NOERROR) {
        std::fprintf(stderr, "waveOutOpen failed: %u\n", static_cast<unsigned>(result));
        return 1;
    }

    std::vector<std::vector<float>> memory(kBuffers, std::vector<float>(kBufferFrames * kChannels));
    std::vector<WAVEHDR> headers(kBuffers);
    // Frames to play, cut to a whole number: 3 s at 44100 Hz is 132300 frames, which is 27 full
    // buffers and a last one of 2700 frames.
    const auto total = static_cast<long long>(seconds * rate);
    long long frame = 0;
    int failures = 0;
    // Fills one buffer and queues it. The frame counter runs on across buffers, so the sine has no
    // jump where two meet. A last, shorter buffer queues just its own bytes: 2700 frames are
    // 21600.
    const auto fill = [&](int index) {
        std::vector<float>& samples = memory[static_cast<std::size_t>(index)];
        DWORD frames = 0;
        for (; frames < kBufferFrames && frame < total; ++frames, ++frame) {
            const auto value = static_cast<float>(
                kAmplitude * std::sin(2.0 * std::numbers::pi * kFrequency * static_cast<double>(frame) / rate));
            samples[frames * kChannels] = value;
            samples[frames * kChannels + 1] = value;
        }
        WAVEHDR& header = headers[static_cast<std::size_t>(index)];
        // Clears the flags of the last round too. A leftover WHDR_DONE would end the next wait
        // before the buffer had played.
        header = WAVEHDR{};
        header.lpData = reinterpret_cast<LPSTR>(samples.data());
        header.dwBufferLength = frames * format.nBlockAlign;
        failures += waveOutPrepareHeader(wave, &header, sizeof header) != MMSYSERR_NOERROR;
        failures += waveOutWrite(wave, &header, sizeof header) != MMSYSERR_NOERROR;
    };
    for (int i = 0; i < kBuffers; ++i)
        fill(i);
    // The device was opened without a callback, so the end of a buffer is found by polling its
    // flag.
    const auto waitDone = [](const WAVEHDR& header) {
        while ((header.dwFlags & WHDR_DONE) == 0)
            Sleep(kPollMs);
    };
    // Buffers finish in the order they were queued, so the oldest is the next to refill.
    for (int next = 0; failures == 0 && frame < total; next = (next + 1) % kBuffers) {
        WAVEHDR& header = headers[static_cast<std::size_t>(next)];
        waitDone(header);
        waveOutUnprepareHeader(wave, &header, sizeof header);
        fill(next);
    }
    for (WAVEHDR& header : headers) {
        // Waits for the queued tail, which waveOutReset would otherwise cut off. After a failed
        // call a header may not be queued at all, and waiting for it would not end.
        if (failures == 0)
            waitDone(header);
        waveOutUnprepareHeader(wave, &header, sizeof header);
    }
    waveOutReset(wave);
    waveOutClose(wave);
    std::printf("played %lld frames at %lu Hz, %d failed calls\n", frame, static_cast<unsigned long>(rate), failures);
    return failures == 0 ? 0 : 1;
}
