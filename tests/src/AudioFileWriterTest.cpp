#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "AudioFileWriterImpl.h"
#include "support/TraceAndWait.h"
#include "zelaudiodevice/AudioFileWriter.h"
#include "zelcore/Debug.h"

#if defined(ZEL_TEST_WITH_SNDFILE)
#include <sndfile.h>
#endif

#if !defined(_WIN32)
#include <csignal>
#include <sys/resource.h>
#endif

namespace zelaudiodevice {
namespace {

namespace fs = std::filesystem;
using test::TraceCapture;

// What the writer traces, for TraceCapture.
constexpr char kLibraryTrace[] = "zelaudiodevice:6";
using Impl = AudioFileWriter::Impl;

constexpr std::uint32_t kBlock = Impl::kBlockFrames;
constexpr std::size_t kPlainHeaderBytes = 46;
constexpr std::size_t kSurroundHeaderBytes = 68;

// --- Signals ------------------------------------------------------------------------------------

// A multiple of 2^-15 inside (-1, 1), different for each channel: a plain signal that every
// reader gives back exactly, whatever it converts through.
float ToneSample(std::uint32_t frame, int channel)
{
    const auto step =
        static_cast<std::int64_t>((std::uint64_t{frame} * 7919 + std::uint64_t(channel) * 104729) % 65535);
    return static_cast<float>(step - 32767) / 32768.0f;
}

// A sample that names its frame and its channel, exact in a float for frames below 2^24: a frame
// that is torn, repeated, lost or out of place shows as a wrong value.
constexpr std::uint32_t kCountingFrames = 1u << 24;
float CountingSample(std::uint32_t frame, int channel)
{
    return static_cast<float>((frame + std::uint32_t(channel) * 1000003u) % kCountingFrames);
}

using SampleFunction = float (*)(std::uint32_t, int);

// The de-interleaved channel buffers of one PutAudio call: `frames` frames from `first` on.
class ChannelBuffers {
public:
    ChannelBuffers(int channels, std::uint32_t first, std::uint32_t frames, SampleFunction sample)
        : mData(static_cast<std::size_t>(channels), std::vector<float>(frames))
    {
        for (int c = 0; c < channels; ++c) {
            for (std::uint32_t i = 0; i < frames; ++i)
                mData[std::size_t(c)][i] = sample(first + i, c);
            mPointers.push_back(mData[std::size_t(c)].data());
        }
    }
    float** Get() { return mPointers.data(); }

private:
    std::vector<std::vector<float>> mData;
    std::vector<float*> mPointers;
};

// --- Files --------------------------------------------------------------------------------------

zelcore::utility::String ToZel(const fs::path& path)
{
    const std::u16string text = path.u16string();
    return zelcore::utility::String(text.begin(), text.end());
}

// A folder of its own under the temporary folder, its name holding non-ASCII characters;
// removed with everything in it at the end.
class TempFolder {
public:
    TempFolder()
    {
        std::random_device random;
        fs::path name(u8"zel-wave-Grüße-Ωμέγα-");
        name += std::to_string(random());
        mPath = fs::temp_directory_path() / name;
        fs::create_directories(mPath);
    }
    ~TempFolder()
    {
        std::error_code ignored;
        fs::remove_all(mPath, ignored);
    }
    fs::path operator/(const char8_t* name) const { return mPath / fs::path(name); }
    const fs::path& Path() const { return mPath; }

private:
    fs::path mPath;
};

std::vector<std::uint8_t> ReadBytes(const fs::path& path)
{
    std::error_code missing;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(fs::file_size(path, missing)));
    if (missing)
        return {};
    std::ifstream in(path, std::ios::binary);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

void WriteBytes(const fs::path& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Little-endian bytes built in the order they are appended.
class Bytes {
public:
    Bytes& Tag(const char* tag)
    {
        mBytes.insert(mBytes.end(), tag, tag + 4);
        return *this;
    }
    Bytes& U16(std::uint32_t value) { return Put(value, 2); }
    Bytes& U32(std::uint64_t value) { return Put(value, 4); }
    Bytes& Raw(std::initializer_list<std::uint8_t> bytes)
    {
        mBytes.insert(mBytes.end(), bytes);
        return *this;
    }
    const std::vector<std::uint8_t>& Get() const { return mBytes; }

private:
    Bytes& Put(std::uint64_t value, int size)
    {
        for (int i = 0; i < size; ++i)
            mBytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
        return *this;
    }
    std::vector<std::uint8_t> mBytes;
};

// The header that a file of `channels` channels at `rate` with `dataBytes` of samples must have.
std::vector<std::uint8_t> ExpectedHeader(int channels, std::uint32_t rate, std::uint64_t dataBytes)
{
    const bool surround = channels == 6;
    const std::size_t headerBytes = surround ? kSurroundHeaderBytes : kPlainHeaderBytes;
    Bytes bytes;
    bytes.Tag("RIFF").U32(dataBytes == 0 ? 0 : dataBytes + headerBytes - 8).Tag("WAVE");
    bytes.Tag("fmt ").U32(surround ? 40 : 18).U16(surround ? 0xFFFE : 3).U16(std::uint32_t(channels)).U32(rate);
    bytes.U32(std::uint64_t(channels) * rate * 4).U16(std::uint32_t(channels) * 4).U16(32).U16(surround ? 22 : 0);
    if (surround) {
        bytes.U16(0).U32(0x3F);
        bytes.Raw({0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71});
    }
    bytes.Tag("data").U32(dataBytes);
    return bytes.Get();
}

std::uint32_t ReadU32(const std::vector<std::uint8_t>& bytes, std::size_t at)
{
    return std::uint32_t{bytes[at]} | std::uint32_t{bytes[at + 1]} << 8 | std::uint32_t{bytes[at + 2]} << 16 |
           std::uint32_t{bytes[at + 3]} << 24;
}

// A finished file as this writer lays it out: the header of its channel count, then samples.
struct WaveFile {
    explicit WaveFile(const fs::path& path, int fileChannels) : bytes(ReadBytes(path)), channels(fileChannels)
    {
        dataOffset = channels == 6 ? kSurroundHeaderBytes : kPlainHeaderBytes;
    }
    bool HasHeader() const { return bytes.size() >= dataOffset; }
    std::uint32_t RiffSize() const { return ReadU32(bytes, 4); }
    std::uint32_t DataSize() const { return ReadU32(bytes, dataOffset - 4); }
    std::uint64_t FramesOnDisk() const { return (bytes.size() - dataOffset) / (std::size_t(channels) * 4); }
    float Sample(std::uint64_t frame, int channel) const
    {
        float value;
        std::memcpy(&value, &bytes[dataOffset + (frame * std::size_t(channels) + std::size_t(channel)) * 4], 4);
        return value;
    }

    std::vector<std::uint8_t> bytes;
    int channels;
    std::size_t dataOffset;
};

// Checks that the file's size fields describe `frames` whole frames and that the file holds
// exactly those, frame i being `expected(i)`; reports the first wrong sample only.
template <class FrameNumber>
void ExpectFrames(const WaveFile& file, std::uint64_t frames, const FrameNumber& expected, SampleFunction sample)
{
    ASSERT_TRUE(file.HasHeader());
    const std::uint64_t frameBytes = std::uint64_t(file.channels) * 4;
    EXPECT_EQ(file.DataSize(), frames * frameBytes);
    EXPECT_EQ(file.RiffSize(), frames == 0 ? 0 : file.bytes.size() - 8);
    ASSERT_EQ(file.bytes.size(), file.dataOffset + frames * frameBytes);
    for (std::uint64_t i = 0; i < frames; ++i) {
        for (int c = 0; c < file.channels; ++c) {
            const float want = sample(expected(i), c);
            if (file.Sample(i, c) != want) {
                ADD_FAILURE() << "frame " << i << " channel " << c << ": " << file.Sample(i, c) << " instead of "
                              << want;
                return;
            }
        }
    }
}

void ExpectFrames(const WaveFile& file, std::uint64_t frames, SampleFunction sample)
{
    ExpectFrames(
        file, frames, [](std::uint64_t i) { return static_cast<std::uint32_t>(i); }, sample);
}

// --- Trace --------------------------------------------------------------------------------------

// The loss reported in a trace text, if any.
std::optional<std::uint64_t> TracedLoss(const std::string& text)
{
    std::smatch match;
    if (!std::regex_search(text, match, std::regex("AudioFileWriter lost ([0-9]+) frames")))
        return std::nullopt;
    return std::stoull(match[1].str());
}

// Each call's accepted prefix, in order: the frame numbers that the file must hold.
class AcceptedFrames {
public:
    void Add(std::uint32_t first, std::uint32_t accepted)
    {
        for (std::uint32_t i = 0; i < accepted; ++i)
            mFrames.push_back(first + i);
    }
    std::uint64_t Count() const { return mFrames.size(); }
    std::uint32_t operator()(std::uint64_t i) const { return mFrames[i]; }

private:
    std::vector<std::uint32_t> mFrames;
};

// --- Layout -------------------------------------------------------------------------------------

struct LayoutCase {
    int channels;
    float rate;
    std::uint32_t writtenRate;
    std::uint32_t frames;
    std::uint32_t framesPerCall;
};

TEST(AudioFileWriter, WritesTheHeaderAndTheSamplesOfEveryLayout)
{
    const LayoutCase cases[] = {
        {2, 44100.0f, 44100, 100000, 100000},  // the sizes must not depend on which thread wrote what
        {1, 48000.0f, 48000, 0, 0},            // no audio: both sizes stay 0
        {6, 44100.7f, 44100, 70000, 4099},     // the extensible 5.1 format, its rate truncated
        {3, 96000.0f, 96000, 100003, 1000},    // a channel count whose ring is sized otherwise
        {4, 22050.0f, 22050, 131071, 131071},  // one call that fills the ring to the last frame
    };
    for (const LayoutCase& layout : cases) {
        SCOPED_TRACE(testing::Message() << layout.channels << " channels, " << layout.frames << " frames");
        TempFolder folder;
        const fs::path path = folder / u8"take-ü.wav";
        {
            AudioFileWriter writer(layout.channels, layout.rate, ToZel(path));
            for (std::uint32_t first = 0; first < layout.frames; first += layout.framesPerCall) {
                const std::uint32_t count = std::min(layout.framesPerCall, layout.frames - first);
                ChannelBuffers buffers(layout.channels, first, count, ToneSample);
                writer.PutAudio(buffers.Get(), 0, long(count));
            }
        }
        const WaveFile file(path, layout.channels);
        const std::uint64_t dataBytes = std::uint64_t{layout.frames} * std::uint64_t(layout.channels) * 4;
        const std::vector<std::uint8_t> header = ExpectedHeader(layout.channels, layout.writtenRate, dataBytes);
        ASSERT_GE(file.bytes.size(), header.size());
        EXPECT_EQ(std::vector<std::uint8_t>(file.bytes.begin(), file.bytes.begin() + std::ptrdiff_t(header.size())),
                  header);
        ExpectFrames(file, layout.frames, ToneSample);
    }
}

TEST(AudioFileWriter, ReplacesAnExistingFile)
{
    TempFolder folder;
    const fs::path path = folder / u8"old.wav";
    WriteBytes(path, std::vector<std::uint8_t>(1 << 20, 0x5A));
    {
        AudioFileWriter writer(2, 48000.0f, ToZel(path));
        ChannelBuffers buffers(2, 0, 10, ToneSample);
        writer.PutAudio(buffers.Get(), 0, 10);
    }
    ExpectFrames(WaveFile(path, 2), 10, ToneSample);
}

TEST(AudioFileWriter, APathInAMissingFolderMakesNoFile)
{
    TempFolder folder;
    const fs::path missing = folder / u8"nicht-da";
    {
        AudioFileWriter writer(2, 44100.0f, ToZel(missing / u8"take.wav"));
        ChannelBuffers buffers(2, 0, 1000, ToneSample);
        writer.PutAudio(buffers.Get(), 0, 1000);
    }
    EXPECT_FALSE(fs::exists(missing));
    EXPECT_TRUE(fs::is_empty(folder.Path()));
}

TEST(AudioFileWriter, AFormatTheHeaderCannotHoldLeavesTheDiskAlone)
{
    struct Case {
        long channels;
        float rate;
    };
    const Case cases[] = {
        {0, 44100.0f},
        {-2, 44100.0f},
        {2, 0.0f},
        {2, -48000.0f},
        {2, std::numeric_limits<float>::quiet_NaN()},
        {2, std::numeric_limits<float>::infinity()},
        {2, 0.5f},          // written as 0 Hz
        {16384, 48000.0f},  // a frame of 64 KiB does not fit the block-align field
        {8, 2.0e8f},        // nor 6.4 GB a second the byte-rate field
    };
    const std::vector<std::uint8_t> kept = {'k', 'e', 'e', 'p'};
    std::vector<float> samples(16, 0.25f);
    std::vector<float*> channels(16384, samples.data());
    for (const Case& format : cases) {
        SCOPED_TRACE(testing::Message() << format.channels << " channels at " << format.rate);
        TempFolder folder;
        const fs::path existing = folder / u8"existing.wav";
        const fs::path fresh = folder / u8"fresh.wav";
        WriteBytes(existing, kept);
        {
            AudioFileWriter overwriting(format.channels, format.rate, ToZel(existing));
            AudioFileWriter creating(format.channels, format.rate, ToZel(fresh));
            overwriting.PutAudio(channels.data(), 0, 16);
            creating.PutAudio(channels.data(), 0, 16);
        }
        EXPECT_EQ(ReadBytes(existing), kept);
        EXPECT_FALSE(fs::exists(fresh));
    }
}

// --- Losses -------------------------------------------------------------------------------------

TEST(AudioFileWriter, ACallLargerThanTheRingKeepsTheFramesThatFit)
{
    // A mono ring holds 524288 frames, one of which stays free.
    constexpr std::uint32_t kRingCapacity = 524287;
    constexpr std::uint32_t kFrames = 600000;
    TempFolder folder;
    const fs::path path = folder / u8"large-call.wav";
    TraceCapture trace(kLibraryTrace);
    {
        AudioFileWriter writer(1, 48000.0f, ToZel(path));
        ChannelBuffers buffers(1, 0, kFrames, CountingSample);
        writer.PutAudio(buffers.Get(), 0, kFrames);
    }
    EXPECT_EQ(TracedLoss(trace.Stop()), kFrames - kRingCapacity);
    ExpectFrames(WaveFile(path, 1), kRingCapacity, CountingSample);
}

TEST(AudioFileWriter, AProducerFarAheadOfTheWriterLosesWholeFramesAndKeepsTheOrder)
{
    // Six channels: a ring of two blocks that 2.4 MB calls overrun at the second call already,
    // since the writer takes one block per wake-up.
    constexpr int kChannels = 6;
    constexpr std::uint32_t kFramesPerCall = 100000;
    constexpr std::uint32_t kCalls = 60;
    TempFolder folder;
    const fs::path path = folder / u8"overrun.wav";
    AcceptedFrames accepted;
    std::uint64_t shortCalls = 0;
    TraceCapture trace(kLibraryTrace);
    {
        auto writer = std::make_unique<Impl>(kChannels, 48000.0f, ToZel(path));
        for (std::uint32_t call = 0; call < kCalls; ++call) {
            const std::uint32_t first = call * kFramesPerCall;
            ChannelBuffers buffers(kChannels, first, kFramesPerCall, CountingSample);
            const long taken = writer->PutAudio(buffers.Get(), kFramesPerCall);
            ASSERT_GE(taken, 0);
            ASSERT_LE(taken, long{kFramesPerCall});
            accepted.Add(first, static_cast<std::uint32_t>(taken));
            shortCalls += taken < long{kFramesPerCall} ? 1 : 0;
        }
    }
    EXPECT_GT(shortCalls, 0u) << "the producer never ran ahead of the writer";
    EXPECT_EQ(TracedLoss(trace.Stop()), std::uint64_t{kCalls} * kFramesPerCall - accepted.Count());
    ExpectFrames(WaveFile(path, kChannels), accepted.Count(), accepted, CountingSample);
}

TEST(AudioFileWriter, FramesPastTheSizeLimitAreDroppedAndTheSizesStayTrue)
{
    struct Case {
        int channels;
        std::uint32_t framesThatFit;  // the limit lies half a frame past these
    };
    const Case cases[] = {
        {2, 3 * kBlock + 1000},  // three blocks, then a tail written when the file is finished
        {3, 1000},               // not even one block: all of it is the tail
        {6, kBlock},             // exactly one block
    };
    constexpr std::uint32_t kFramesPerCall = 50000;
    constexpr std::uint32_t kCalls = 10;
    for (const Case& limit : cases) {
        SCOPED_TRACE(testing::Message() << limit.channels << " channels, " << limit.framesThatFit << " frames");
        const std::uint64_t frameBytes = std::uint64_t(limit.channels) * 4;
        const std::uint64_t headerBytes = limit.channels == 6 ? kSurroundHeaderBytes : kPlainHeaderBytes;
        const std::uint64_t largestRiffSize = headerBytes - 8 + limit.framesThatFit * frameBytes + frameBytes / 2;
        TempFolder folder;
        const fs::path path = folder / u8"limit.wav";
        AcceptedFrames accepted;
        TraceCapture trace(kLibraryTrace);
        {
            Impl writer(limit.channels, 44100.0f, ToZel(path), largestRiffSize);
            for (std::uint32_t call = 0; call < kCalls; ++call) {
                ChannelBuffers buffers(limit.channels, call * kFramesPerCall, kFramesPerCall, CountingSample);
                accepted.Add(call * kFramesPerCall,
                             static_cast<std::uint32_t>(writer.PutAudio(buffers.Get(), kFramesPerCall)));
            }
        }
        ASSERT_GE(accepted.Count(), limit.framesThatFit);
        const WaveFile file(path, limit.channels);
        ExpectFrames(file, limit.framesThatFit, accepted, CountingSample);
        EXPECT_LE(file.RiffSize(), largestRiffSize);
        EXPECT_EQ(TracedLoss(trace.Stop()), std::uint64_t{kCalls} * kFramesPerCall - limit.framesThatFit);
    }
}

#if !defined(_WIN32)
// Lets the files of this process grow to `bytes` only, as a full disk would: a write that passes
// the limit comes back short.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &mSaved);
        mSavedHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = mSaved;
        limited.rlim_cur = bytes;
        mActive = setrlimit(RLIMIT_FSIZE, &limited) == 0;
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &mSaved);
        std::signal(SIGXFSZ, mSavedHandler);
    }
    bool IsActive() const { return mActive; }

private:
    rlimit mSaved{};
    void (*mSavedHandler)(int) = nullptr;
    bool mActive = false;
};

TEST(AudioFileWriter, AShortWriteEndsTheDataOnTheLastWholeFrameOnTheDisk)
{
    struct Case {
        std::uint32_t framesThatFit;  // the disk takes half a frame more
        std::uint32_t frames;
    };
    const Case cases[] = {
        {kBlock + 777, 2 * kBlock - 5},  // a block write falls short
        {kBlock + 777, kBlock + 1000},   // the write of the tail at the end falls short
        {0, 1000},                       // nothing but the header fits
    };
    constexpr int kChannels = 3;
    constexpr std::uint64_t kFrameBytes = kChannels * 4;
    for (const Case& disk : cases) {
        SCOPED_TRACE(testing::Message() << disk.framesThatFit << " of " << disk.frames << " frames fit");
        TempFolder folder;
        const fs::path path = folder / u8"full-disk.wav";
        {
            const FileSizeLimit limit(kPlainHeaderBytes + disk.framesThatFit * kFrameBytes + kFrameBytes / 2);
            ASSERT_TRUE(limit.IsActive());
            AudioFileWriter writer(kChannels, 48000.0f, ToZel(path));
            ChannelBuffers buffers(kChannels, 0, disk.frames, CountingSample);
            writer.PutAudio(buffers.Get(), 0, long(disk.frames));
        }
        const WaveFile file(path, kChannels);
        EXPECT_EQ(file.DataSize(), disk.framesThatFit * kFrameBytes);
        EXPECT_EQ(file.RiffSize(), disk.framesThatFit == 0 ? 0 : file.DataSize() + kPlainHeaderBytes - 8);
        EXPECT_EQ(file.FramesOnDisk(), disk.framesThatFit);
        const std::uint64_t wholeFrames = std::min<std::uint64_t>(file.FramesOnDisk(), disk.framesThatFit);
        for (std::uint64_t i = 0; i < wholeFrames; ++i) {
            if (file.Sample(i, kChannels - 1) != CountingSample(std::uint32_t(i), kChannels - 1)) {
                ADD_FAILURE() << "frame " << i << " is wrong";
                break;
            }
        }
    }
}
#endif

// --- Outside readers ----------------------------------------------------------------------------

struct ReaderCase {
    int channels;
    int rate;
    std::uint32_t frames;
};
// More than a block each, so that the writer thread and the end of the file both write; below
// the ring's size, so that nothing is dropped whatever the writer's pace.
constexpr ReaderCase kReaderCases[] = {
    {1, 8000, 300001},
    {2, 44100, 200003},
    {3, 48000, 120007},
    {6, 96000, 131000},
};
constexpr std::uint32_t kReaderFramesPerCall = 4133;

void WriteReaderFile(const fs::path& path, const ReaderCase& format)
{
    AudioFileWriter writer(format.channels, float(format.rate), ToZel(path));
    for (std::uint32_t first = 0; first < format.frames; first += kReaderFramesPerCall) {
        const std::uint32_t count = std::min(kReaderFramesPerCall, format.frames - first);
        ChannelBuffers buffers(format.channels, first, count, ToneSample);
        writer.PutAudio(buffers.Get(), 0, long(count));
    }
}

#if defined(ZEL_TEST_WITH_SNDFILE)
TEST(AudioFileWriter, LibsndfileReadsTheFilesBackSampleForSample)
{
    TempFolder folder;
    for (const ReaderCase& format : kReaderCases) {
        SCOPED_TRACE(testing::Message() << format.channels << " channels");
        const fs::path path = folder / u8"für-libsndfile.wav";
        WriteReaderFile(path, format);

        SF_INFO info{};
        const std::unique_ptr<SNDFILE, int (*)(SNDFILE*)> sound(sf_open(path.c_str(), SFM_READ, &info), sf_close);
        ASSERT_NE(sound, nullptr) << sf_strerror(nullptr);
        EXPECT_EQ(info.channels, format.channels);
        EXPECT_EQ(info.samplerate, format.rate);
        EXPECT_EQ(info.format & SF_FORMAT_SUBMASK, SF_FORMAT_FLOAT);
        EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK, format.channels == 6 ? SF_FORMAT_WAVEX : SF_FORMAT_WAV);
        ASSERT_EQ(info.frames, sf_count_t{format.frames});
        std::vector<float> samples(std::size_t{format.frames} * std::size_t(format.channels));
        ASSERT_EQ(sf_readf_float(sound.get(), samples.data(), info.frames), info.frames);
        std::size_t wrong = 0;
        for (std::uint32_t i = 0; i < format.frames; ++i) {
            for (int c = 0; c < format.channels; ++c)
                wrong += samples[std::size_t{i} * std::size_t(format.channels) + std::size_t(c)] != ToneSample(i, c);
        }
        EXPECT_EQ(wrong, 0u);
    }
}
#endif

#if defined(_WIN32)
// The files for a reader on the other side of Wine: each WAVE file beside the raw samples it
// must give back, interleaved 32-bit little-endian floats. The folder comes from the test's
// environment; a script that runs after this program reads the files back and compares.
TEST(AudioFileWriter, WritesFilesForAReaderOutsideWindows)
{
    const char* exportFolder = std::getenv("ZEL_FILE_WRITER_EXPORT");
    if (exportFolder == nullptr || *exportFolder == '\0')
        GTEST_SKIP() << "ZEL_FILE_WRITER_EXPORT names no folder; the read-back check sets it";
    const fs::path folder = fs::path(exportFolder) / fs::path(u8"Wellenförmig-波形");
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    ASSERT_TRUE(fs::create_directories(folder));
    for (const ReaderCase& format : kReaderCases) {
        const std::string name = "ch" + std::to_string(format.channels) + "-" + std::to_string(format.rate);
        WriteReaderFile(folder / (name + ".wav"), format);
        Bytes raw;
        for (std::uint32_t i = 0; i < format.frames; ++i) {
            for (int c = 0; c < format.channels; ++c) {
                std::uint32_t bits;
                const float sample = ToneSample(i, c);
                std::memcpy(&bits, &sample, 4);
                raw.U32(bits);
            }
        }
        WriteBytes(folder / (name + ".f32"), raw.Get());
        EXPECT_EQ(fs::file_size(folder / (name + ".wav")),
                  (format.channels == 6 ? kSurroundHeaderBytes : kPlainHeaderBytes) + raw.Get().size());
    }
}
#endif

}  // namespace
}  // namespace zelaudiodevice
