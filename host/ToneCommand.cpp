// zelaudiohost tone: plays 440 Hz at amplitude 0.2 on the first two output channels of the
// class's remembered or default pair, and with --record writes what the input hears to a file.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <numbers>
#include <sstream>
#include <vector>

#include <boost/bind/bind.hpp>

#include "Host.h"
#include "zelcore/Threads.h"

namespace zelaudiohost {

using namespace zelaudiodevice;
using Stream = boost::intrusive_ptr<AudioDeviceStream>;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double kToneFrequency = 440.0;
constexpr double kToneAmplitude = 0.2;
constexpr long kToneChannels = 2;    // the first two output channels
constexpr long kRecordChannels = 2;  // the first two input channels, or fewer
constexpr auto kLevelInterval = std::chrono::milliseconds(1000);
constexpr std::uint32_t kLastReportsMs = 500;
// Silence in the level display: below this a meter shows "-inf".
constexpr float kQuietestLevel = 1e-6f;
// What a meter answers once the signal has clipped.
constexpr float kClippedPeak = 5.0f;

std::string Decibels(float peak)
{
    if (peak < kQuietestLevel)
        return "  -inf";
    if (peak >= kClippedPeak)
        return "  clip";
    char text[16];
    std::snprintf(text, sizeof text, "%6.1f", 20.0 * std::log10(peak));
    return text;
}

// The peaks of a stream's channels since the last question, as "-14.0 -14.0".
std::string Levels(const Stream& stream)
{
    if (!stream)
        return "";
    const long count = stream->GetNumChannels();
    std::vector<float> peaks(static_cast<std::size_t>(count), 0.0f);
    std::vector<long> channels(static_cast<std::size_t>(count));
    for (long i = 0; i < count; ++i)
        channels[static_cast<std::size_t>(i)] = i;
    stream->GetPeakLevels(peaks.data(), nullptr, count, channels.data());
    std::string text;
    for (float peak : peaks)
        text += " " + Decibels(peak);
    return text;
}

bool ReadTextFile(const std::string& path, std::string& text)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return false;
    std::ostringstream content;
    content << file.rdbuf();
    text = content.str();
    return true;
}

bool WriteTextFile(const std::string& path, const std::string& text)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
    return static_cast<bool>(file);
}

// Plays the tone through the current device and records its input, and makes its streams and
// callback again for each new device. Main thread, except OnIO.
class TonePlayer {
public:
    explicit TonePlayer(const ToneOptions& options) : mOptions(options) {}
    ~TonePlayer() { Detach(); }
    TonePlayer(const TonePlayer&) = delete;
    TonePlayer& operator=(const TonePlayer&) = delete;

    /// Streams and callback on the current device, which then runs. False, with the reason in
    /// `problem`, when the device cannot play the tone.
    bool Attach(std::string& problem);
    /// Removes the callback and the streams; the device is left as it is.
    void Detach();
    /// Stops the device and finishes the recording.
    void Finish();

    void ShowLevels(double seconds);
    double PeakLoad() const { return mPeakLoad; }
    double Rate() const { return mRate; }

private:
    bool MakeOutput(float clientRate, std::string& problem);
    bool MakeInput(float clientRate, std::string& problem);
    bool Start(std::string& problem);
    void OnIO(std::uint64_t tick, bool priming, bool process);  // the device's audio thread
    void Play();                                                // the device's audio thread
    void Record();                                              // the device's audio thread

    ToneOptions mOptions;
    AudioDeviceAccessorPtr mDevice;
    Stream mOutput;
    Stream mInput;
    double mRate = 0.0;  // the streams' rate, fixed by the first device
    boost::intrusive_ptr<AudioFileWriter> mWriter;
    long mWriterChannels = 0;
    double mPeakLoad = 0.0;

    // Owned by the audio thread while the callback is installed, by the main thread otherwise.
    double mPhase = 0.0;  // of the next frame, kept across devices so that the tone stays continuous
    std::vector<std::vector<float>> mOutputBuffers;
    std::vector<float*> mOutputChannels;
    std::vector<std::vector<float>> mInputBuffers;
    std::vector<float*> mInputChannels;
};

bool TonePlayer::Attach(std::string& problem)
{
    mDevice = GetCurrentDevice();
    if (!mDevice) {
        problem = "no current device";
        return false;
    }
    const float deviceRate = mDevice->GetSampleRate();
    if (mRate <= 0.0)
        mRate = mOptions.rate > 0.0 ? mOptions.rate : deviceRate;
    // A stream at the device's own rate follows it without converting.
    const float clientRate = static_cast<float>(mRate) == deviceRate ? 0.0f : static_cast<float>(mRate);
    if (!MakeOutput(clientRate, problem))
        return false;
    if (!mOptions.recordPath.empty() && !MakeInput(clientRate, problem))
        return false;
    mDevice->SetIOCallback(boost::bind(&TonePlayer::OnIO, this, boost::placeholders::_1, boost::placeholders::_2,
                                       boost::placeholders::_3));
    if (!Start(problem))
        return false;

    std::printf("playing %g Hz at %g on %s (%s), %ld channels, device at %g Hz, stream at %g Hz\n", kToneFrequency,
                kToneAmplitude, Text(mDevice->GetDeviceName(false)).c_str(), Text(mDevice->GetDeviceUID(false)).c_str(),
                mOutput->GetNumChannels(), deviceRate, mRate);
    if (mInput)
        std::printf("recording %s (%s), %ld channels, to %s\n", Text(mDevice->GetDeviceName(true)).c_str(),
                    Text(mDevice->GetDeviceUID(true)).c_str(), mInput->GetNumChannels(), mOptions.recordPath.c_str());
    std::fflush(stdout);
    return true;
}

bool TonePlayer::MakeOutput(float clientRate, std::string& problem)
{
    const long channels = std::min(kToneChannels, mDevice->GetNumChannels(false));
    if (channels < 1) {
        problem = "the device has no output channels";
        return false;
    }
    mOutput = mDevice->CreateStream(false, ChannelMap::CreateDefaultChannelMap(channels), clientRate);
    if (!mOutput) {
        problem = "the device gave no output stream";
        return false;
    }
    mOutput->EnableMetering(true);
    const auto frames = static_cast<std::size_t>(std::max(mOutput->GetBufferSize(), 1L));
    mOutputBuffers.assign(static_cast<std::size_t>(channels), std::vector<float>(frames));
    mOutputChannels.clear();
    for (std::vector<float>& buffer : mOutputBuffers)
        mOutputChannels.push_back(buffer.data());
    return true;
}

bool TonePlayer::MakeInput(float clientRate, std::string& problem)
{
    // The file keeps the channels and rate of the first device; a later one with fewer channels
    // leaves the others silent, and one with more is recorded only as far as the file goes.
    const long channels =
        std::min({kRecordChannels, mDevice->GetNumChannels(true), mWriter ? mWriterChannels : kRecordChannels});
    if (channels < 1) {
        problem = "the device has no input channels to record";
        return false;
    }
    mInput = mDevice->CreateStream(true, ChannelMap::CreateDefaultChannelMap(channels), clientRate);
    if (!mInput) {
        problem = "the device gave no input stream";
        return false;
    }
    mInput->EnableMetering(true);
    if (!mWriter) {
        mWriterChannels = channels;
        mWriter =
            new AudioFileWriter(channels, static_cast<float>(mRate), zelcore::utility::UTF8to16(mOptions.recordPath));
    }
    const auto frames = static_cast<std::size_t>(std::max(mInput->GetBufferSize(), 1L));
    mInputBuffers.assign(static_cast<std::size_t>(mWriterChannels), std::vector<float>(frames, 0.0f));
    mInputChannels.clear();
    for (std::vector<float>& buffer : mInputBuffers)
        mInputChannels.push_back(buffer.data());
    return true;
}

bool TonePlayer::Start(std::string& problem)
{
    // An output that starts by itself is left to do so; it may not say that it runs until its
    // first buffers are out.
    const auto started = [&problem](ErrorCode result, const char* what) {
        if (result == kNoError || result == kDeviceFailedToStartIsAlreadyRunning)
            return true;
        problem = std::string(what) + " did not start: " + Text(GetDisplayStringFromErrorCode(result)) + " (error " +
                  std::to_string(static_cast<int>(result)) + ")";
        return false;
    };
    if (!mDevice->IsOutputAutoStart() && !mDevice->IsRunning() && !started(mDevice->StartOutput(), "the output"))
        return false;
    return !mInput || started(mDevice->StartInput(), "the input");
}

void TonePlayer::Detach()
{
    if (!mDevice)
        return;
    // Once SetIOCallback has returned, no callback runs: the streams and buffers are ours again.
    mDevice->SetIOCallback(IOCallback());
    if (mOutput)
        mDevice->DestroyStream(mOutput);
    if (mInput)
        mDevice->DestroyStream(mInput);
    mOutput.reset();
    mInput.reset();
    mDevice.reset();
}

void TonePlayer::Finish()
{
    if (mDevice) {
        mPeakLoad = std::max(mPeakLoad, mDevice->GetPeakLoad());
        mDevice->Stop();
    }
    Detach();
    // Destroying the writer completes the file.
    mWriter.reset();
}

void TonePlayer::ShowLevels(double seconds)
{
    if (!mDevice)
        return;
    mPeakLoad = std::max(mPeakLoad, mDevice->GetPeakLoad());
    // Peaks in dB of full scale since the last line.
    std::printf("%6.1f s  out%s%s%s  dBFS\n", seconds, Levels(mOutput).c_str(), mInput ? "  in" : "",
                Levels(mInput).c_str());
    std::fflush(stdout);
}

void TonePlayer::OnIO(std::uint64_t /*tick*/, bool /*priming*/, bool process)
{
    if (!process)
        return;
    Play();
    if (mInput)
        Record();
}

void TonePlayer::Play()
{
    // Keeping the ring full, and never writing more than fits, means that no frame is dropped, so
    // the phase stays continuous. The stream counts what fits in our frames, at our rate.
    const long writable = std::max(mOutput->GetWritableFrames(), 0L);
    const auto frames = std::min<std::size_t>(static_cast<std::size_t>(writable), mOutputBuffers.front().size());
    const double step = 2.0 * std::numbers::pi * kToneFrequency / mRate;
    std::vector<float>& first = mOutputBuffers.front();
    for (std::size_t i = 0; i < frames; ++i) {
        first[i] = static_cast<float>(kToneAmplitude * std::sin(mPhase));
        mPhase = std::fmod(mPhase + step, 2.0 * std::numbers::pi);
    }
    for (std::size_t channel = 1; channel < mOutputBuffers.size(); ++channel)
        std::copy_n(first.begin(), frames, mOutputBuffers[channel].begin());
    mOutput->WriteAudio(mOutputChannels.data(), static_cast<long>(mOutputChannels.size()), static_cast<long>(frames));
}

void TonePlayer::Record()
{
    // The device calls when the output wants more, which may be as seldom as once per output
    // buffer, and the input's ring then holds about as much; so all of it is taken each time, a
    // buffer at a time. Reading a buffer only would leave the rest behind, to grow with the
    // capture's jitter until the ring overflows and loses frames.
    const long channels = mInput->GetNumChannels();
    const auto buffer = static_cast<long>(mInputBuffers.front().size());
    for (long left = mInput->GetReadableFrames(); left > 0;) {
        const long read = mInput->ReadAudio(mInputChannels.data(), channels, std::min(left, buffer), false);
        if (read <= 0)
            return;
        mWriter->PutAudio(mInputChannels.data(), mWriterChannels, read);
        left -= read;
    }
}

ErrorCode OpenDevices(const ToneOptions& options)
{
    std::string stored;
    if (!options.settingsPath.empty() && ReadTextFile(options.settingsPath, stored))
        std::printf("settings read from %s\n", options.settingsPath.c_str());
    const ErrorCode result = SetIOSettings(options.classID, zelcore::utility::UTF8to16(stored));
    zelcore::threads::ProcessPendingEvents();
    return result;
}

// Asks the class for its remembered devices when the output is still not working once the device
// list has changed (perhaps because the device came back): a host's own safety net, should the
// library not have reopened it by then.
void ReopenWhenTheOutputIsBack(MessagePrinter& printer)
{
    if (!printer.TakeDeviceListChange() || (!IsNullAudioDevice(false) && IsAudioDeviceWorking(false)))
        return;
    std::printf("the output is not working: opening the remembered devices again\n");
    if (const ErrorCode result = LoadDefaultDevice(); result != kNoError)
        std::printf("they did not open: %s (error %d)\n", Text(GetDisplayStringFromErrorCode(result)).c_str(),
                    static_cast<int>(result));
    zelcore::threads::ProcessPendingEvents();
}

// Runs the event loop for `seconds`, shows the levels, and follows every device change.
void Play(TonePlayer& player, MessagePrinter& printer, double seconds)
{
    const Clock::time_point start = Clock::now();
    const Clock::time_point end =
        start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    Clock::time_point nextLevels = start + kLevelInterval;
    while (Clock::now() < end) {
        const Clock::time_point until = std::min(nextLevels, end);
        zelcore::threads::RunEventLoopUntil([&] { return Clock::now() >= until || printer.ChangePending(); },
                                            static_cast<std::uint32_t>(kLevelInterval.count()));
        ReopenWhenTheOutputIsBack(printer);
        if (printer.TakeDeviceChange()) {
            std::string problem;
            player.Detach();
            if (!player.Attach(problem))
                std::printf("waiting for a device: %s\n", problem.c_str());
        }
        if (Clock::now() >= nextLevels) {
            player.ShowLevels(std::chrono::duration<double>(Clock::now() - start).count());
            nextLevels += kLevelInterval;
        }
    }
}

}  // namespace

int RunTone(const ToneOptions& options)
{
    ComScope com;
    if (!com.Succeeded())
        return FailCom(com);
    LibraryScope library;
    MessagePrinter printer;

    float minRate = 0.0f, maxRate = 0.0f;
    GetSupportedSampleRateRange(minRate, maxRate);
    if (options.rate != 0.0 && (options.rate < minRate || options.rate > maxRate))
        return Fail("--rate " + std::to_string(static_cast<long>(options.rate)) + " is outside " +
                        std::to_string(static_cast<long>(minRate)) + "-" + std::to_string(static_cast<long>(maxRate)) +
                        " Hz",
                    kParameterOutOfRange);
    if (const ErrorCode result = OpenDevices(options); result != kNoError)
        return Fail("the " + options.className + " devices did not open", result);
    printer.TakeDeviceChange();

    TonePlayer player(options);
    std::string problem;
    if (!player.Attach(problem)) {
        std::fprintf(stderr, "zelaudiohost: cannot play: %s\n", problem.c_str());
        return kExitFailure;
    }

    Play(player, printer, options.seconds);
    player.Finish();
    // A dropout is reported once its window has passed: hear the last ones before the summary.
    zelcore::threads::RunEventLoopFor(kLastReportsMs);

    if (!options.settingsPath.empty()) {
        if (!WriteTextFile(options.settingsPath, Text(GetIOSettings()))) {
            std::fprintf(stderr, "zelaudiohost: cannot store the settings in %s\n", options.settingsPath.c_str());
            return kExitFailure;
        }
        std::printf("settings stored in %s\n", options.settingsPath.c_str());
    }
    if (!options.recordPath.empty())
        std::printf("recorded to %s\n", options.recordPath.c_str());
    std::printf("dropouts: %ld, peak load: %.1f %%\n", printer.DropoutReports(), 100.0 * player.PeakLoad());
    std::fflush(stdout);
    return kExitSuccess;
}

}  // namespace zelaudiohost
