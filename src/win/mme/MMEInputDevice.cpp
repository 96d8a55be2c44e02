#include "MMEInputDevice.h"

#include <algorithm>
#include <cstdint>
#include <mutex>

#include "Trace.h"
#include "kernels/SampleOps.h"
#include "zelcore/HighPrecisionTime.h"

namespace zelaudiodevice {

namespace {

// Unsigned 8-bit samples are centred on this value.
constexpr float kUInt8Offset = 128.0f;
constexpr float kUInt8Scale = 0.0078125f;  // 2^-7
constexpr std::int32_t kInt16ScaleShift = 15;
constexpr float kInt24Scale = 1.1920928955078125e-07f;  // 2^-23
constexpr std::int32_t kInt32ScaleShift = 31;

// The source of the silence written to the rings of channels that the wave did not open.
constexpr float kSilence = 0.0f;

}  // namespace

MMEInputDevice::MMEInputDevice(const MMEDeviceInfo& entry, double latency, long blockSize, float sampleRate)
    : MMEAudioDevice(entry, latency, blockSize, sampleRate)
{
    long block = 0;
    const std::uint32_t waveRate = SetUpFormat(sampleRate, block);
    const auto channels = static_cast<std::uint32_t>(std::clamp(entry.mNumInputs, 0L, kMaxChannels));
    mWave = new WaveIn(mWaveDeviceID, channels, waveRate, static_cast<std::uint32_t>(block), mLatency,
                       [this](const WAVEHDR* header) { return ProcessReadFromBuffer(header); });
    // The wave never records more than these channels, whatever the entry lists.
    SetUpConversion(channels, block);
}

// Runs on the control thread (no device is destroyed on its own audio thread).
MMEInputDevice::~MMEInputDevice()
{
    SetIOCallback(IOCallback());
    CloseWave();
    mWave.reset();
}

Wave& MMEInputDevice::GetWave() const
{
    return *mWave;
}

bool MMEInputDevice::IsRunning()
{
    return true;
}

ErrorCode MMEInputDevice::Open()
{
    SetUpChannels(std::clamp(mDeviceInfo.mNumInputs, 0L, kMaxChannels));
    MMRESULT result = mWave->Open();
    if (result == MMSYSERR_NOERROR)
        result = mWave->Stop();
    if (result != MMSYSERR_NOERROR) {
        mWave->Close();  // a failed open leaves nothing open
        return ErrorCodeFromWaveResult(result);
    }
    ReportLatency();
    SetOpen(true);
    return kNoError;
}

ErrorCode MMEInputDevice::Close()
{
    SetOpen(false);
    return mWave->Close() != MMSYSERR_NOERROR ? kDeviceFailedToCloseProperly : kNoError;
}

ErrorCode MMEInputDevice::Start()
{
    return StartWave();
}

ErrorCode MMEInputDevice::Stop()
{
    return StopWave();
}

ErrorCode MMEInputDevice::StartWave()
{
    SetState(kStateStarting);
    // The wave answers a failure only when it could queue no buffer at all: nothing would be recorded.
    if (mWave->PrepareBuffers() != MMSYSERR_NOERROR || mWave->Start() != MMSYSERR_NOERROR)
        return kDeviceFailedToStart;
    const ErrorCode code = MMEAudioDevice::Start();
    SetState(kStateRunning);
    return code;
}

ErrorCode MMEInputDevice::StopWave()
{
    if (!IsRunning())
        return kNoError;
    SetState(kStateStopping);
    MMEAudioDevice::Stop();
    ErrorCode code = kNoError;
    if (mWave->Reset() != MMSYSERR_NOERROR) {
        code = kDeviceFailedToStop;
    } else {
        mWave->UnprepareBuffers();
        if (mWave->Stop() != MMSYSERR_NOERROR)
            code = kDeviceFailedToStop;
    }
    SetState(kStateStopped);
    return code;
}

ErrorCode MMEInputDevice::CloseWave()
{
    if (mWave->HasThread())
        mWave->StopThread();
    StopWave();
    Close();
    return kNoError;
}

long MMEInputDevice::ProcessReadFromBuffer(const WAVEHDR* header)
{
    const AudioThreadScope audioThread;
    std::uint32_t channels = 0;
    std::uint32_t bytesPerSample = 0;
    std::uint32_t framesPerBuffer = 0;
    std::uint32_t bufferBytes = 0;
    int formatIndex = -1;
    mWave->GetFormatInfo(channels, bytesPerSample, framesPerBuffer, bufferBytes, formatIndex);

    if (header != nullptr && header->lpData != nullptr && channels > 0 && bytesPerSample > 0) {
        // Only what the driver recorded counts, in whole frames, and never more than the buffers
        // or the conversion buffer hold (the block size may have changed since the wave opened).
        const std::uint32_t recorded = std::min({static_cast<std::uint32_t>(header->dwBytesRecorded),
                                                 static_cast<std::uint32_t>(header->dwBufferLength), bufferBytes});
        const long frames =
            std::min(static_cast<long>(recorded / (channels * bytesPerSample)), ConversionFramesFor(channels));
        if (frames > 0) {
            float* const samples = ConvertRecorded(*header, formatIndex, frames * static_cast<long>(channels));
            if (samples != nullptr)
                WriteToInputStreams(samples, static_cast<long>(channels), frames, SnapshotRings());
        }
    }

    ServiceIOCallback(zelcore::utility::HighPrecisionTime::GetTickCount(), !IsRunning(), GetIOBlockSize());
    return 0;
}

float* MMEInputDevice::ConvertRecorded(const WAVEHDR& header, int formatIndex, long samples)
{
    using namespace kernels;
    const auto* const data = reinterpret_cast<const std::uint8_t*>(header.lpData);
    float* const buffer = mConversionBuffer.data();
    const auto count = static_cast<std::int32_t>(samples);
    switch (formatIndex) {
    case kWaveFormat8Bit:
        ConvertUInt8ToFloat32(data, buffer, count);
        SubConstFloat32InPlace(kUInt8Offset, buffer, count);
        MulConstFloat32InPlace(kUInt8Scale, buffer, count);
        return buffer;
    case kWaveFormat16Bit:
        ConvertInt16ToFloat32Scaled(reinterpret_cast<const std::int16_t*>(data), buffer, count, kInt16ScaleShift);
        return buffer;
    case kWaveFormat24Bit:
        ConvertInt24ToFloat32(data, buffer, count);
        MulConstFloat32InPlace(kInt24Scale, buffer, count);
        return buffer;
    case kWaveFormat32BitInt:
        ConvertInt32ToFloat32Scaled(reinterpret_cast<const std::int32_t*>(data), buffer, count, kInt32ScaleShift);
        return buffer;
    case kWaveFormat32BitFloat:
        return reinterpret_cast<float*>(header.lpData);  // used in place (the test tone is added there)
    default:
        return nullptr;
    }
}

// The ring vector changes only while both the stream lock and the device lock are held, so either
// one suffices to read it. When both are busy the last copy is used: its references keep its rings
// alive, so captured audio still reaches them and none is freed under this thread.
const MMEInputDevice::RingSnapshot& MMEInputDevice::SnapshotRings()
{
    const auto refresh = [this] {
        for (std::size_t k = 0; k < mRingSnapshot.size(); ++k)
            mRingSnapshot[k] = k < mInputStreams.size() ? mInputStreams[k] : PhysicalStreamPtr();
    };
    std::unique_lock<boost::recursive_mutex> deviceLock(mDeviceLock, std::try_to_lock);
    if (deviceLock.owns_lock()) {
        refresh();
        return mRingSnapshot;
    }
    std::unique_lock<boost::recursive_mutex> streamLock(mStreamLock, std::try_to_lock);
    if (streamLock.owns_lock())
        refresh();
    return mRingSnapshot;
}

void MMEInputDevice::WriteToInputStreams(float* samples, long channels, long frames, const RingSnapshot& rings)
{
    if (channels < 1)
        return;
    const long waveChannels = std::min(channels, kMaxChannels);
    long dropped = 0;
    for (long k = 0; k < waveChannels; ++k) {
        const PhysicalStreamPtr& ring = rings[static_cast<std::size_t>(k)];
        if (!ring)
            continue;
        AddTestTone(k, samples + k, channels, frames);
        dropped += ring->Write(samples + k, channels, frames);
    }
    // The device's channels that the wave did not open get silence, so that no host stream that
    // reads them stalls.
    for (long k = waveChannels; k < kMaxChannels; ++k) {
        const PhysicalStreamPtr& ring = rings[static_cast<std::size_t>(k)];
        if (ring)
            ring->Write(&kSilence, 0, frames);
    }
    // A full ring loses its oldest frames to the new ones: the host did not take them in time.
    if (dropped > 0) {
        ZEL_TRACE(kTraceDropout,
                  "Dropout in " << zelcore::utility::UTF16to8(GetDeviceName(true)) << " on input stream(s).");
        NotifyMessage(kRequestMessage, kDropout, kDropoutInputLost);
    }
}

}  // namespace zelaudiodevice
