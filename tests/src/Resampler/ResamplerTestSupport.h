#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <numbers>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "Resampler/AudioDeviceResamplerBase.h"

namespace zelaudiodevice::test {

/// A sine tone of `amplitude` at `frequency` Hz, sampled at `rate`, from frame 0.
inline std::vector<float> MakeTone(double frequency, double rate, double amplitude, std::size_t frames)
{
    std::vector<float> tone(frames);
    for (std::size_t n = 0; n < frames; ++n)
        tone[n] = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * frequency * n / rate));
    return tone;
}

/// The sine that fits `count` frames from `begin` best, in the least-squares sense, at a known
/// frequency, and what is left when it is taken off.
struct ToneFit {
    double amplitude = 0.0;
    /// The tone is amplitude x sin(omega x (n - delay)), n counted from frame 0 of the signal.
    double delayFrames = 0.0;
    /// The RMS of the residual relative to the RMS of the fitted tone, in dB.
    double residualDb = 0.0;
};

inline ToneFit FitTone(const std::vector<float>& signal, std::size_t begin, std::size_t count, double frequency,
                       double rate)
{
    const double omega = 2.0 * std::numbers::pi * frequency / rate;
    double ss = 0.0, sc = 0.0, cc = 0.0, xs = 0.0, xc = 0.0;
    for (std::size_t n = begin; n < begin + count; ++n) {
        const double s = std::sin(omega * n);
        const double c = std::cos(omega * n);
        ss += s * s;
        sc += s * c;
        cc += c * c;
        xs += signal[n] * s;
        xc += signal[n] * c;
    }
    const double determinant = ss * cc - sc * sc;
    const double a = (xs * cc - xc * sc) / determinant;  // weight of the sine
    const double b = (xc * ss - xs * sc) / determinant;  // weight of the cosine

    double residualEnergy = 0.0;
    for (std::size_t n = begin; n < begin + count; ++n) {
        const double error = signal[n] - (a * std::sin(omega * n) + b * std::cos(omega * n));
        residualEnergy += error * error;
    }
    ToneFit fit;
    fit.amplitude = std::hypot(a, b);
    // a sin(wn) + b cos(wn) = A sin(wn + phi), phi = atan2(b, a) = -omega x delay.
    fit.delayFrames = -std::atan2(b, a) / omega;
    const double toneRms = fit.amplitude / std::sqrt(2.0);
    fit.residualDb = 20.0 * std::log10(std::sqrt(residualEnergy / count) / toneRms);
    return fit;
}

/// Runs `input` through `resampler` in calls of the given sizes, taken in turn until the input
/// ends, and gathers what the calls produce from the resampler's own output buffer.
inline std::vector<float> Convert(AudioDeviceResamplerBase& resampler, const std::vector<float>& input,
                                  const std::vector<long>& callSizes)
{
    std::vector<float> output;
    std::size_t done = 0;
    for (std::size_t call = 0; done < input.size(); ++call) {
        const long frames = std::min<long>(callSizes[call % callSizes.size()], static_cast<long>(input.size() - done));
        const long produced = resampler.Process(input.data() + done, resampler.GetOutputBuffer(), frames);
        EXPECT_LE(produced, resampler.GetMaxOutputFrames(frames));
        EXPECT_LE(produced, resampler.GetOutputCapacity());
        output.insert(output.end(), resampler.GetOutputBuffer(), resampler.GetOutputBuffer() + produced);
        done += static_cast<std::size_t>(frames);
    }
    return output;
}

/// Call sizes from 1 to `largest`, the same for the same seed.
inline std::vector<long> RandomCallSizes(unsigned seed, long largest)
{
    std::mt19937 random(seed);
    std::uniform_int_distribution<long> size(1, largest);
    std::vector<long> sizes(101);
    for (long& s : sizes)
        s = size(random);
    return sizes;
}

inline bool SameBits(const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

}  // namespace zelaudiodevice::test
