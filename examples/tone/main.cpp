// tone [SECONDS [RECORDING.wav]]: a small host of zelaudiodevice. It opens the default input and
// output as one stacked device, plays 440 Hz at 0.2 on the first two output channels while the
// event loop turns, and with a file name also records the first two input channels there. After
// every device change it makes its streams and callback again on the new device.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

// The library's headers come before any Windows header: windows.h makes GetClassName a macro.
#include "zelaudiodevice/zelaudiodevice.h"
#include "zelcore/Threads.h"
#include "zelwin32/Win32.h"  // windows.h and COM; natively, the simulated machine

using namespace zelaudiodevice;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double kFrequency = 440.0;
constexpr double kAmplitude = 0.2;
constexpr long kChannels = 2;  // played and recorded, or fewer when the device has fewer
constexpr std::uint32_t kLoopSliceMs = 100;
// A dropout is reported once its window has passed: the loop turns this long after the tone.
constexpr std::uint32_t kLastReportsMs = 500;

// Hears the library's messages on the main thread. A change of the device ends with one of the
// messages that `TakeDeviceChange` looks for; dropouts are counted.
class Messages : public AudioDeviceMessageReceiver {
public:
    bool TakeDeviceChange() { return std::exchange(mDeviceChanged, false); }
    bool DeviceChanged() const { return mDeviceChanged; }
    long Dropouts() const { return mDropouts; }

protected:
    void OnAudioIOEndMessage(bool outermost, MessageType type, long data, zelcore::utility::String text) override
    {
        AudioDeviceMessageReceiver::OnAudioIOEndMessage(outermost, type, data, text);
        switch (type) {
        case kGroupChange:
        case kDeviceDied:
        case kNewDeviceSelected:
        case kDeviceSampleRateChanged:
        case kDeviceIOBlockSizeChanged:
        case kDeviceChannelConfigChanged:
        case kDeviceChanged:
        case kDeviceClassLatencyChanged:
            mDeviceChanged = true;
            break;
        case kDeviceDropout:
            ++mDropouts;
            break;
        default:
            break;
        }
    }

private:
    bool mDeviceChanged = false;
    long mDropouts = 0;
};

// A stream's buffers: one per channel, and the pointers that the stream's calls take.
struct Buffers {
    void Make(long channels, long frames)
    {
        data.assign(static_cast<std::size_t>(channels), std::vector<float>(static_cast<std::size_t>(frames)));
        pointers.clear();
        for (std::vector<float>& channel : data)
            pointers.push_back(channel.data());
    }
    long Frames() const { return data.empty() ? 0 : static_cast<long>(data.front().size()); }

    std::vector<std::vector<float>> data;
    std::vector<float*> pointers;
};

// Plays the tone on the current device and records its input. Main thread, except OnIO, which
// runs on the device's audio thread while the callback is installed.
class Tone {
public:
    explicit Tone(const std::string& recordingPath) : mRecordingPath(recordingPath) {}
    ~Tone() { Detach(); }

    // What Attach needs of a device, for the message when it fails.
    const char* Needs() const { return mRecordingPath.empty() ? "play the tone" : "play and record the tone"; }

    // Streams and the callback on the current device, which then runs.
    bool Attach()
    {
        mDevice = GetCurrentDevice();
        // The streams keep the first device's rate; on another device they convert.
        if (mRate == 0.0f)
            mRate = mDevice->GetSampleRate();
        const float streamRate = mRate == mDevice->GetSampleRate() ? 0.0f : mRate;
        const long outputs = std::min(kChannels, mDevice->GetNumChannels(false));
        if (outputs < 1)
            return false;
        mOutput = mDevice->CreateStream(false, ChannelMap::CreateDefaultChannelMap(outputs), streamRate);
        const long inputs = std::min(kChannels, mDevice->GetNumChannels(true));
        if (!mRecordingPath.empty() && inputs > 0) {
            mInput = mDevice->CreateStream(true, ChannelMap::CreateDefaultChannelMap(inputs), streamRate);
            // Always two channels in the file: those that a device lacks stay silent.
            if (!mRecording)
                mRecording = new AudioFileWriter(kChannels, mRate, zelcore::utility::UTF8to16(mRecordingPath));
        }
        if (!mOutput || (!mRecordingPath.empty() && !mInput))
            return false;
        mPlayed.Make(outputs, std::max(mOutput->GetBufferSize(), 1L));
        if (mInput)
            mRecorded.Make(kChannels, std::max(mInput->GetBufferSize(), 1L));

        std::printf("playing on %s at %g Hz\n", zelcore::utility::UTF16to8(mDevice->GetDeviceName(false)).c_str(),
                    mDevice->GetSampleRate());
        std::fflush(stdout);
        mDevice->SetIOCallback([this](std::uint64_t, bool, bool process) { OnIO(process); });
        const auto started = [](ErrorCode result) {
            return result == kNoError || result == kDeviceFailedToStartIsAlreadyRunning;
        };
        if (!mDevice->IsOutputAutoStart() && !mDevice->IsRunning() && !started(mDevice->StartOutput()))
            return false;
        return !mInput || started(mDevice->StartInput());
    }

    // Removes the callback and the streams; once SetIOCallback has returned, no call runs.
    void Detach()
    {
        if (!mDevice)
            return;
        mDevice->SetIOCallback(IOCallback());
        mDevice->DestroyAllStreams();
        mOutput.reset();
        mInput.reset();
        mDevice.reset();
    }

    // Stops the device and completes the recording.
    void Finish()
    {
        if (mDevice)
            mDevice->Stop();
        Detach();
        mRecording.reset();
    }

private:
    // Audio thread: fills what the output stream has room for, and takes all that the input holds
    // (a stacked device may call with less than a block of input, or with more).
    void OnIO(bool process)
    {
        if (!process)
            return;
        const long frames = std::min(std::max(mOutput->GetWritableFrames(), 0L), mPlayed.Frames());
        const double step = 2.0 * std::numbers::pi * kFrequency / mRate;
        for (long i = 0; i < frames; ++i) {
            const auto sample = static_cast<float>(kAmplitude * std::sin(mPhase));
            for (std::vector<float>& channel : mPlayed.data)
                channel[static_cast<std::size_t>(i)] = sample;
            mPhase = std::fmod(mPhase + step, 2.0 * std::numbers::pi);
        }
        mOutput->WriteAudio(mPlayed.pointers.data(), static_cast<long>(mPlayed.pointers.size()), frames);

        if (!mInput)
            return;
        const long channels = mInput->GetNumChannels();
        for (long left = mInput->GetReadableFrames(); left > 0;) {
            const long read =
                mInput->ReadAudio(mRecorded.pointers.data(), channels, std::min(left, mRecorded.Frames()), false);
            if (read <= 0)
                break;
            mRecording->PutAudio(mRecorded.pointers.data(), kChannels, read);
            left -= read;
        }
    }

    std::string mRecordingPath;
    AudioDeviceAccessorPtr mDevice;
    boost::intrusive_ptr<AudioDeviceStream> mOutput;
    boost::intrusive_ptr<AudioDeviceStream> mInput;
    boost::intrusive_ptr<AudioFileWriter> mRecording;
    float mRate = 0.0f;
    // The audio thread's while the callback is installed.
    double mPhase = 0.0;  // kept across devices, so that the tone goes on where it was
    Buffers mPlayed;
    Buffers mRecorded;
};

int Fail(const char* what, ErrorCode code)
{
    std::fprintf(stderr, "tone: %s: %s (error %d)\n", what,
                 zelcore::utility::UTF16to8(GetDisplayStringFromErrorCode(code)).c_str(), static_cast<int>(code));
    return EXIT_FAILURE;
}

// Turns the event loop for `seconds`, and follows every device change.
void Play(Tone& tone, Messages& messages, double seconds)
{
    const Clock::time_point end =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    while (Clock::now() < end) {
        zelcore::threads::RunEventLoopUntil([&] { return Clock::now() >= end || messages.DeviceChanged(); },
                                            kLoopSliceMs);
        if (messages.TakeDeviceChange()) {
            tone.Detach();
            if (!tone.Attach())
                std::printf("the new device cannot %s; waiting for another\n", tone.Needs());
        }
    }
}

}  // namespace

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
    const std::string recordingPath = argc > 2 ? argv[2] : "";
    std::printf("tone: 440 Hz for %g s\n", seconds);
    std::fflush(stdout);

    // COM on the main thread, which runs the event loop, for the library's whole life.
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
        std::fprintf(stderr, "tone: COM did not start\n");
        return EXIT_FAILURE;
    }
    Initialize();
    int status = EXIT_FAILURE;
    {
        Messages messages;
        // Empty settings: the MME class opens its default input and output as one stacked device.
        if (const ErrorCode result = SetIOSettings(kMMEDeviceClassIdentifier, {}); result != kNoError) {
            status = Fail("the default devices did not open", result);
        } else {
            messages.TakeDeviceChange();
            Tone tone(recordingPath);
            if (tone.Attach()) {
                Play(tone, messages, seconds);
                status = EXIT_SUCCESS;
            } else {
                std::fprintf(stderr, "tone: the device cannot %s\n", tone.Needs());
            }
            tone.Finish();
            zelcore::threads::RunEventLoopFor(kLastReportsMs);
            std::printf("dropouts: %ld\n", messages.Dropouts());
        }
    }
    Shutdown();
    CoUninitialize();
    return status;
}
