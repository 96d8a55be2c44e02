#pragma once

#include <cstdint>

#include "Resampler/AudioDeviceResamplerBase.h"

namespace zelaudiodevice {

/// Interpolates linearly between neighbouring input samples: the output at input position p lies
/// between the samples at p - 1 and p, so the output trails the input by one frame. The stream
/// position is kept across calls, so a step that passes the end of one call's input lands in the
/// next call's: the output does not depend on how the input is split into calls.
class AudioDeviceLinearResampler : public AudioDeviceResamplerBase {
public:
    AudioDeviceLinearResampler(unsigned long maxInputFrames, float inputRate, float outputRate);

    /// 1 frame.
    long GetLatency() override;
    /// Back to the start of a stream preceded by silence. Any thread.
    void Reset() override;
    /// Nothing to prepare.
    void Prime() override;
    /// Producer thread.
    long Process(const float* in, float* out, long inFrames) override;

private:
    double mPosition = 0.0;        // input position of the next output, counted from the stream's start
    double mStep;                  // input frames per output frame: the ratio
    std::int64_t mIndex = 0;       // input frames taken by the calls so far
    double mPreviousSample = 0.0;  // the last input frame of the previous call
};

}  // namespace zelaudiodevice
