#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <vector>

#include <boost/thread/mutex.hpp>

#include "zelaudiodevice/AudioFileWriter.h"
#include "zelcore/FileSupport.h"
#include "zelcore/Threads.h"

namespace zelaudiodevice {

/// The contents of a WAVE file's "fmt " chunk for 32-bit float samples: the plain IEEE-float
/// format, or for 6 channels the extensible format with the 5.1 channel mask. All values are
/// written little-endian.
class WaveFormatBlock {
public:
    WaveFormatBlock(std::uint16_t channels, std::uint32_t sampleRate);

    /// The chunk's size field: the format's bytes without the chunk header.
    std::uint32_t GetChunkSize() const { return std::uint32_t{mExtraSize} + kBaseFormatBytes; }
    /// Appends the chunk's contents (GetChunkSize bytes) to `bytes`.
    void AppendTo(std::vector<std::uint8_t>& bytes) const;

private:
    // The bytes of the format up to and including cbSize.
    static constexpr std::uint32_t kBaseFormatBytes = 18;

    // An image of WAVEFORMATEXTENSIBLE.
    struct ExtensibleFormat {
        std::uint16_t formatTag = 0;
        std::uint16_t channels = 0;
        std::uint32_t samplesPerSec = 0;
        std::uint32_t avgBytesPerSec = 0;
        std::uint16_t blockAlign = 0;
        std::uint16_t bitsPerSample = 0;
        std::uint16_t cbSize = 0;
        std::uint16_t validBitsPerSample = 0;
        std::uint32_t channelMask = 0;
        std::uint8_t subFormat[16] = {};
    };

    std::uint16_t mChannels;
    std::uint32_t mSampleRate;
    std::uint16_t mBits;
    ExtensibleFormat mFormat;
    std::uint16_t mExtraSize;
};

/// The file and its writer thread. Constructed and destroyed by the owner of the AudioFileWriter;
/// PutAudio is called on the producer thread, the writer procedure runs on the executor's thread.
/// The two share the ring and its two indexes, single producer and single consumer; the mutex
/// and condition only pace the writer. Internal to the library: hidden, although the class it is
/// nested in is exported.
class ZELAUDIODEVICE_NO_EXPORT AudioFileWriter::Impl {
public:
    /// Frames the writer thread moves to the file at a time.
    static constexpr std::uint32_t kBlockFrames = 65536;
    /// The ring's size for 1, 2 and 4 channels; other counts get at least two blocks.
    static constexpr std::uint32_t kRingBytes = 0x200000;
    static constexpr std::uint32_t kBytesPerSample = 4;
    /// The largest value of the file's 32-bit size fields.
    static constexpr std::uint64_t kLargestRiffSize = 0xFFFFFFFF;

    /// Whether a file can describe this format: at least one channel, a rate of at least 1 Hz,
    /// and a frame size and byte rate that fit the header's fields.
    static bool IsSupportedFormat(long numChannels, float sampleRate);

    /// Starts the file at `path` and the writer thread. The format must be supported.
    /// `largestRiffSize` bounds the RIFF size field, and with it the data; only tests make it
    /// smaller than the format allows.
    Impl(long numChannels, float sampleRate, const zelcore::utility::String& path,
         std::uint64_t largestRiffSize = kLargestRiffSize);
    /// Finishes the file.
    ~Impl();
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    /// Copies the first frames of the call that fit into the ring and drops the rest. Answers
    /// how many frames it accepted. Producer thread; never blocks.
    long PutAudio(const float* const* channelData, long numFrames);

private:
    // Why the writer stopped writing before the end.
    enum class Halt { kNone, kSizeLimit, kShortWrite };

    std::uint32_t Buffered(std::uint32_t write, std::uint32_t read) const;
    std::uint32_t Wrap(std::uint32_t frame) const;
    std::uint32_t FrameBytes() const;
    void CopyIn(const float* const* channelData, std::uint32_t from, std::uint32_t ringFrame, std::uint32_t count);

    void OpenFile();
    void WriteHeader();
    void RunWriter();
    void WriteBlock();
    std::uint32_t WriteFrames(std::uint32_t ringFrame, std::uint32_t count);
    std::uint32_t WritePiece(std::uint32_t ringFrame, std::uint32_t count);

    void Finish();
    void StopWriter();
    void WriteRest();
    void CompleteHeader();
    void TraceLoss() const;

    zelcore::threads::ThreadedExecutorPtr mExecutor;
    zelcore::filesupport::File mFile;
    std::unique_ptr<zelcore::filesupport::OPlatformByteStream> mByteStream;
    std::atomic<std::uint32_t> mWriteIndex{0};  // next ring frame to fill; producer
    std::atomic<std::uint32_t> mReadIndex{0};   // next ring frame for the file; writer thread
    // Frames in the file; the writer thread's, then Finish's after that thread has ended.
    std::uint32_t mFramesWritten = 0;
    std::int64_t mDataSizePosition = 0;
    std::uint32_t mRingFrames;
    std::unique_ptr<float[]> mRing;  // interleaved frames, channel 0 first
    std::int32_t mChannels;
    float mSampleRate;
    // The most frames that keep both size fields within their bound.
    std::uint32_t mLargestDataFrames = 0;
    std::unique_ptr<WaveFormatBlock> mFormatBlock;
    // Frames that PutAudio dropped because the ring was full; producer.
    std::atomic<std::uint64_t> mOverrunFrames{0};
    // Accepted frames that never reached the file, and why; writer thread, then Finish.
    std::uint64_t mUnwrittenFrames = 0;
    Halt mHalt = Halt::kNone;
    std::atomic<bool> mStop{false};  // set by Finish, under the mutex
    boost::mutex mMutex;
    // Boost's condition variable needs Boost.Thread's compiled library, which the cross build
    // does not have; the standard one waits on a Boost mutex as well.
    std::condition_variable_any mCondition;
};

}  // namespace zelaudiodevice
