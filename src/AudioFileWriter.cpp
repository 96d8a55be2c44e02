/*
 * Records float audio to a WAVE file through a ring buffer, so that the caller of PutAudio does
 * not wait for the disk. PutAudio interleaves samples into the ring and advances the write index;
 * RunWriter, on the executor's thread, moves whole blocks to the file and advances the read index.
 * The header goes out first with zero sizes, because the length is known only at the end.
 * Destruction runs Finish, whose order matters: stop the thread, write what is left in the ring,
 * fill in the sizes, trace any loss. Once mHalt is set, WriteBlock leaves the ring alone and
 * further audio is dropped when it fills.
 */
#include "zelaudiodevice/AudioFileWriter.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>

#include <boost/bind/bind.hpp>

#include "AudioFileWriterImpl.h"
#include "Contract.h"
#include "Trace.h"

namespace zelaudiodevice {
namespace {

constexpr std::uint16_t kFormatIeeeFloat = 3;
constexpr std::uint16_t kFormatExtensible = 0xFFFE;
constexpr std::uint16_t kBitsPerSample = 32;
// Six channels are written as 5.1: front left, front right, front centre, low frequency, back
// left and back right.
constexpr long kSurroundChannels = 6;
constexpr std::uint32_t kSurroundChannelMask = 0x3F;
constexpr std::uint16_t kExtensibleExtraSize = 22;
// {00000003-0000-0010-8000-00AA00389B71}, as it is stored.
constexpr std::uint8_t kIeeeFloatSubFormat[16] = {0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                                  0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

constexpr std::uint64_t kRiffChunkHeaderBytes = 8;
constexpr std::int64_t kSizeFieldBytes = 4;
constexpr std::int64_t kRiffSizePosition = 4;

constexpr char kExecutorName[] = "zelaudiodevice::AudioFileWriter::Impl";
constexpr int kWriterThreadCount = 1;
constexpr int kWriterThreadPriority = 3;
// The writer looks at the ring this often when no producer wakes it.
constexpr std::chrono::milliseconds kWriterWakePeriod{50};

void AppendU16(std::vector<std::uint8_t>& bytes, std::uint16_t value)
{
    bytes.push_back(static_cast<std::uint8_t>(value & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(value >> 8));
}

void AppendU32(std::vector<std::uint8_t>& bytes, std::uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        bytes.push_back(static_cast<std::uint8_t>((value >> shift) & 0xFF));
}

void AppendTag(std::vector<std::uint8_t>& bytes, const char (&tag)[5])
{
    bytes.insert(bytes.end(), tag, tag + 4);
}

// Ring frames for a channel count: 2 MiB of whole blocks, and never fewer than two blocks, so
// that the producer can fill one block while the writer writes the other.
std::uint32_t RingFramesFor(long numChannels)
{
    using Impl = AudioFileWriter::Impl;
    const std::uint32_t frameBytes = static_cast<std::uint32_t>(numChannels) * Impl::kBytesPerSample;
    // Two channels make 8-byte frames: 2097152 / 8 / 65536 gives 4 blocks, or 262144 frames. Six
    // channels make 24-byte frames, for which the division gives 1, so the minimum of 2 applies
    // and the ring takes 3 MiB.
    const std::uint32_t blocks = std::max<std::uint32_t>(Impl::kRingBytes / frameBytes / Impl::kBlockFrames, 2);
    return blocks * Impl::kBlockFrames;
}

// Drops the fraction, so 44100.5 becomes 44100. The rate must already be known to lie below 2^32,
// since converting a larger float is undefined.
std::uint32_t IntegerRate(float sampleRate)
{
    return static_cast<std::uint32_t>(sampleRate);
}

// The channel count of a format that the writer supports; checked before the ring is sized.
long SupportedChannels(long numChannels, float sampleRate)
{
    ZEL_CONTRACT(AudioFileWriter::Impl::IsSupportedFormat(numChannels, sampleRate));
    return numChannels;
}

}  // namespace

// mExtraSize is the one switch between the two formats: it decides the tag here, the chunk size in
// GetChunkSize and the length that AppendTo writes, which therefore agree. Stereo at 48000 Hz
// gives a blockAlign of 8 and 384000 bytes per second; IsSupportedFormat keeps both from
// overflowing their fields.
WaveFormatBlock::WaveFormatBlock(std::uint16_t channels, std::uint32_t sampleRate)
    : mChannels(channels), mSampleRate(sampleRate), mBits(kBitsPerSample),
      mExtraSize(channels == kSurroundChannels ? kExtensibleExtraSize : 0)
{
    const bool extensible = mExtraSize != 0;
    const std::uint16_t blockAlign = static_cast<std::uint16_t>(mChannels * (mBits / 8));
    mFormat.formatTag = extensible ? kFormatExtensible : kFormatIeeeFloat;
    mFormat.channels = mChannels;
    mFormat.samplesPerSec = mSampleRate;
    mFormat.avgBytesPerSec = mSampleRate * blockAlign;
    mFormat.blockAlign = blockAlign;
    mFormat.bitsPerSample = mBits;
    mFormat.cbSize = mExtraSize;
    if (extensible) {
        mFormat.validBitsPerSample = 0;
        mFormat.channelMask = kSurroundChannelMask;
        std::memcpy(mFormat.subFormat, kIeeeFloatSubFormat, sizeof(kIeeeFloatSubFormat));
    }
}

void WaveFormatBlock::AppendTo(std::vector<std::uint8_t>& bytes) const
{
    AppendU16(bytes, mFormat.formatTag);
    AppendU16(bytes, mFormat.channels);
    AppendU32(bytes, mFormat.samplesPerSec);
    AppendU32(bytes, mFormat.avgBytesPerSec);
    AppendU16(bytes, mFormat.blockAlign);
    AppendU16(bytes, mFormat.bitsPerSample);
    AppendU16(bytes, mFormat.cbSize);
    if (mExtraSize == 0)
        return;
    AppendU16(bytes, mFormat.validBitsPerSample);
    AppendU32(bytes, mFormat.channelMask);
    bytes.insert(bytes.end(), std::begin(mFormat.subFormat), std::end(mFormat.subFormat));
}

// Tests the rate before IntegerRate converts it, and multiplies in 64 bits so that an oversized
// product is seen rather than wrapped. The 16-bit blockAlign allows at most 16383 channels, as
// 16384 * 4 is 65536.
bool AudioFileWriter::Impl::IsSupportedFormat(long numChannels, float sampleRate)
{
    constexpr std::uint64_t kLargestBlockAlign = 0xFFFF;
    constexpr std::uint64_t kLargestByteRate = 0xFFFFFFFF;
    constexpr float kRateBound = 4294967296.0f;  // the first rate that a 32-bit field cannot hold
    // Also false for a rate that is not a number.
    if (numChannels < 1 || !(sampleRate >= 1.0f && sampleRate < kRateBound))
        return false;
    const std::uint64_t frameBytes = std::uint64_t(numChannels) * kBytesPerSample;
    return frameBytes <= kLargestBlockAlign && frameBytes * IntegerRate(sampleRate) <= kLargestByteRate;
}

// Members are initialised in the order of their declaration, so mRingFrames is ready when mRing is
// sized, while mChannels is not; hence the parameter is used there. RunWriter is posted last, once
// the fields it reads without a lock are set.
AudioFileWriter::Impl::Impl(long numChannels, float sampleRate, const zelcore::utility::String& path,
                            std::uint64_t largestRiffSize)
    : mFile(path), mRingFrames(RingFramesFor(SupportedChannels(numChannels, sampleRate))),
      mRing(new float[std::size_t{mRingFrames} * static_cast<std::size_t>(numChannels)]),
      mChannels(static_cast<std::int32_t>(numChannels)), mSampleRate(sampleRate)
{
    OpenFile();
    mExecutor =
        zelcore::threads::CreateAsyncThreadedExecutor(kExecutorName, kWriterThreadCount, kWriterThreadPriority, {}, {});
    WriteHeader();
    // The RIFF size counts the header but for the RIFF chunk's own tag and size.
    const std::uint64_t riffOverhead =
        static_cast<std::uint64_t>(mDataSizePosition + kSizeFieldBytes) - kRiffChunkHeaderBytes;
    const std::uint64_t bound = std::min(largestRiffSize, kLargestRiffSize);
    // For stereo the header has 46 bytes and the overhead is 38, which leaves (4294967295 - 38) /
    // 8 = 536870907 whole frames. A bound no larger than the overhead gives 0 frames instead of a
    // wrapped difference.
    const std::uint64_t largestData = bound > riffOverhead ? bound - riffOverhead : 0;
    mLargestDataFrames = static_cast<std::uint32_t>(largestData / FrameBytes());
    // Without a writer thread everything buffered is still written when the file is finished.
    if (mExecutor)
        mExecutor->Post(boost::bind(&Impl::RunWriter, this), 0);
}

AudioFileWriter::Impl::~Impl()
{
    Finish();
}

// Both indexes stay below mRingFrames, and equal ones mean an empty ring. With 262144 ring frames,
// write 336 and read 262000 give 480.
std::uint32_t AudioFileWriter::Impl::Buffered(std::uint32_t write, std::uint32_t read) const
{
    return write >= read ? write - read : write + mRingFrames - read;
}

// One subtraction is enough, because the callers add at most one ring length to an index inside
// the ring.
std::uint32_t AudioFileWriter::Impl::Wrap(std::uint32_t frame) const
{
    return frame >= mRingFrames ? frame - mRingFrames : frame;
}

std::uint32_t AudioFileWriter::Impl::FrameBytes() const
{
    return static_cast<std::uint32_t>(mChannels) * kBytesPerSample;
}

void AudioFileWriter::Impl::OpenFile()
{
    if (mFile.Exists())
        mFile.Delete();
    mFile.Create();
    mByteStream = std::make_unique<zelcore::filesupport::OPlatformByteStream>(mFile);
}

void AudioFileWriter::Impl::WriteHeader()
{
    mFormatBlock = std::make_unique<WaveFormatBlock>(static_cast<std::uint16_t>(mChannels), IntegerRate(mSampleRate));
    std::vector<std::uint8_t> header;
    AppendTag(header, "RIFF");
    AppendU32(header, 0);
    AppendTag(header, "WAVE");
    AppendTag(header, "fmt ");
    AppendU32(header, mFormatBlock->GetChunkSize());
    mFormatBlock->AppendTo(header);
    AppendTag(header, "data");
    mDataSizePosition = static_cast<std::int64_t>(header.size());
    AppendU32(header, 0);
    const auto bytes = static_cast<std::int64_t>(header.size());
    // A file that did not take its header takes no frames either.
    if (mByteStream->Write(header.data(), bytes) != bytes)
        mHalt = Halt::kShortWrite;
}

long AudioFileWriter::Impl::PutAudio(const float* const* channelData, long numFrames)
{
    if (channelData == nullptr || numFrames < 1)
        return 0;
    // Only the producer stores the write index, so a relaxed load is enough. The acquire load of
    // the read index makes sure that the writer has finished with the frames about to be
    // overwritten.
    const std::uint32_t write = mWriteIndex.load(std::memory_order_relaxed);
    const std::uint32_t read = mReadIndex.load(std::memory_order_acquire);
    // One frame stays free, so that a full ring is not taken for an empty one.
    const std::uint32_t room = mRingFrames - 1 - Buffered(write, read);
    const auto accepted = static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t(numFrames), room));
    if (accepted < std::uint64_t(numFrames))
        mOverrunFrames.fetch_add(std::uint64_t(numFrames) - accepted, std::memory_order_relaxed);

    // The copy is split where the ring ends. At write 262000 in a ring of 262144, 480 frames go in
    // as 144 and then 336 from the start, and the new index is 336.
    const std::uint32_t untilEnd = std::min(accepted, mRingFrames - write);
    CopyIn(channelData, 0, write, untilEnd);
    CopyIn(channelData, untilEnd, 0, accepted - untilEnd);
    const std::uint32_t newWrite = Wrap(write + accepted);
    // Published after the samples are in place: the release pairs with the acquire in WriteBlock,
    // which must not see the index before the data.
    mWriteIndex.store(newWrite, std::memory_order_release);

    // Notified without the mutex, so that the producer does not wait for a disk write made under
    // it. A wake-up can therefore be missed; kWriterWakePeriod limits the wait that follows.
    if (Buffered(newWrite, read) >= kBlockFrames)
        mCondition.notify_one();
    return static_cast<long>(accepted);
}

void AudioFileWriter::Impl::CopyIn(const float* const* channelData, std::uint32_t from, std::uint32_t ringFrame,
                                   std::uint32_t count)
{
    const auto channels = static_cast<std::size_t>(mChannels);
    float* frame = mRing.get() + std::size_t{ringFrame} * channels;
    for (std::uint32_t i = from; i < from + count; ++i, frame += channels) {
        for (std::size_t c = 0; c < channels; ++c)
            frame[c] = channelData[c][i];
    }
}

void AudioFileWriter::Impl::RunWriter()
{
    while (!mStop.load()) {
        boost::unique_lock<boost::mutex> lock(mMutex);
        // Finish sets the flag under the mutex, so its wake-up cannot slip past this test.
        if (!mStop.load())
            mCondition.wait_for(lock, kWriterWakePeriod);
        // Runs with the mutex held, also after a timeout or a spurious wake-up, as WriteBlock
        // checks for itself whether a block is ready. At most one block is written in a pass.
        WriteBlock();
    }
}

void AudioFileWriter::Impl::WriteBlock()
{
    if (mHalt != Halt::kNone)
        return;
    const std::uint32_t read = mReadIndex.load(std::memory_order_relaxed);
    const std::uint32_t write = mWriteIndex.load(std::memory_order_acquire);
    if (Buffered(write, read) < kBlockFrames)
        return;
    // The rest up to the limit is written when the file is finished.
    if (std::uint64_t{mFramesWritten} + kBlockFrames > mLargestDataFrames) {
        // The read index stays put, so these frames remain in the ring for WriteRest.
        mHalt = Halt::kSizeLimit;
        return;
    }
    const std::uint32_t reached = WriteFrames(read, kBlockFrames);
    // The whole block is consumed even after a short write. If 65000 of its frames reach the file,
    // 536 are counted as lost here, and WriteRest does not count them again.
    mUnwrittenFrames += kBlockFrames - reached;
    mReadIndex.store(Wrap(read + kBlockFrames), std::memory_order_release);
}

std::uint32_t AudioFileWriter::Impl::WriteFrames(std::uint32_t ringFrame, std::uint32_t count)
{
    const std::uint32_t untilEnd = std::min(count, mRingFrames - ringFrame);
    std::uint32_t reached = WritePiece(ringFrame, untilEnd);
    // The second piece follows only a complete first one; otherwise the file would skip frames in
    // between.
    if (reached == untilEnd && count > untilEnd)
        reached += WritePiece(0, count - untilEnd);
    mFramesWritten += reached;
    return reached;
}

std::uint32_t AudioFileWriter::Impl::WritePiece(std::uint32_t ringFrame, std::uint32_t count)
{
    if (count == 0)
        return 0;
    const std::int64_t bytes = std::int64_t{count} * FrameBytes();
    const std::int64_t written =
        mByteStream->Write(mRing.get() + std::size_t{ringFrame} * static_cast<std::size_t>(mChannels), bytes);
    if (written == bytes)
        return count;
    // A full disk: the data ends on the last whole frame that reached it.
    mHalt = Halt::kShortWrite;
    // With 8-byte frames, 1003 bytes count as 125 frames. A negative result counts as none.
    return static_cast<std::uint32_t>(std::max<std::int64_t>(written, 0) / FrameBytes());
}

void AudioFileWriter::Impl::Finish()
{
    // mFramesWritten, mHalt and the read index pass from the writer thread to this one, so that
    // thread has to stop before WriteRest touches them.
    StopWriter();
    WriteRest();
    CompleteHeader();
    TraceLoss();
}

void AudioFileWriter::Impl::StopWriter()
{
    {
        std::lock_guard<boost::mutex> lock(mMutex);
        mStop.store(true);
    }
    mCondition.notify_one();
    if (mExecutor)
        mExecutor->Shutdown();
}

void AudioFileWriter::Impl::WriteRest()
{
    const std::uint32_t read = mReadIndex.load(std::memory_order_relaxed);
    const std::uint32_t write = mWriteIndex.load(std::memory_order_acquire);
    const std::uint32_t buffered = Buffered(write, read);
    std::uint32_t reached = 0;
    // After a short write nothing more is appended, and all that is still buffered counts as
    // unwritten.
    if (mHalt != Halt::kShortWrite) {
        // Cannot wrap, as WriteBlock halts before it would pass the limit.
        const std::uint32_t room = mLargestDataFrames - mFramesWritten;
        if (buffered > room)
            mHalt = Halt::kSizeLimit;
        reached = WriteFrames(read, std::min(buffered, room));
    }
    mUnwrittenFrames += buffered - reached;
}

void AudioFileWriter::Impl::CompleteHeader()
{
    // With no frame both sizes stay 0.
    if (mFramesWritten == 0)
        return;
    // Below the bound by construction: the largest data frames keep the RIFF size in 32 bits.
    const std::uint32_t dataBytes = mFramesWritten * FrameBytes();
    // 48000 stereo frames give 384000 data bytes and a RIFF size of 384000 + 42 - 4 = 384038.
    const std::uint32_t riffSize = dataBytes + static_cast<std::uint32_t>(mDataSizePosition - kRiffSizePosition);
    std::vector<std::uint8_t> field;
    AppendU32(field, dataBytes);
    if (mByteStream->Seek(mDataSizePosition))
        mByteStream->Write(field.data(), kSizeFieldBytes);
    field.clear();
    AppendU32(field, riffSize);
    if (mByteStream->Seek(kRiffSizePosition))
        mByteStream->Write(field.data(), kSizeFieldBytes);
}

void AudioFileWriter::Impl::TraceLoss() const
{
    const std::uint64_t overrun = mOverrunFrames.load(std::memory_order_relaxed);
    const std::uint64_t lost = overrun + mUnwrittenFrames;
    if (lost == 0)
        return;
    const char* reason = mHalt == Halt::kSizeLimit    ? "the file reached its size limit"
                         : mHalt == Halt::kShortWrite ? "the disk took no more"
                                                      : "the writer fell behind";
    ZEL_TRACE(kTraceLibrary, "AudioFileWriter lost " << lost << " frames of \""
                                                     << zelcore::utility::UTF16to8(mFile.GetPath()) << "\" (" << overrun
                                                     << " dropped when the ring was full; " << reason << "); it holds "
                                                     << mFramesWritten << " frames");
}

AudioFileWriter::AudioFileWriter(long numChannels, float sampleRate, const zelcore::utility::String& path)
{
    // On either early return mImpl stays empty, and PutAudio then discards its audio without an
    // error.
    if (!Impl::IsSupportedFormat(numChannels, sampleRate))
        return;
    if (!zelcore::filesupport::File(path).Parent().Exists())
        return;
    mImpl = std::make_unique<Impl>(numChannels, sampleRate, path);
}

AudioFileWriter::~AudioFileWriter() = default;

// The number of accepted frames is not passed on to the caller; losses show up in the trace that
// Finish writes.
void AudioFileWriter::PutAudio(float** channelData, long /*ignored*/, long numFrames)
{
    if (mImpl)
        mImpl->PutAudio(channelData, numFrames);
}

}  // namespace zelaudiodevice
