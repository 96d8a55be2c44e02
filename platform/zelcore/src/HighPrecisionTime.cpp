#include "zelcore/HighPrecisionTime.h"

#include <limits>

#include "zelwin32/Win32.h"

namespace zelcore::utility {
namespace {

constexpr std::uint64_t kNanosPerSecond = 1'000'000'000;

// The frequency is fixed at boot, so it is asked once.
std::uint64_t Frequency() noexcept
{
    static const std::uint64_t frequency = [] {
        LARGE_INTEGER value{};
        if (!QueryPerformanceFrequency(&value) || value.QuadPart <= 0)
            return kNanosPerSecond;
        return static_cast<std::uint64_t>(value.QuadPart);
    }();
    return frequency;
}

}  // namespace

std::uint64_t HighPrecisionTime::GetTickCount() noexcept
{
    LARGE_INTEGER value{};
    QueryPerformanceCounter(&value);
    return static_cast<std::uint64_t>(value.QuadPart);
}

std::uint64_t HighPrecisionTime::GetFrequency() noexcept
{
    return Frequency();
}

std::uint64_t HighPrecisionTime::ConvertToNanos(std::uint64_t ticks) noexcept
{
    // Whole seconds and the remainder are scaled apart, so that ticks * 10^9 never has to fit
    // in 64 bits; the result saturates only past about 584 years.
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    const std::uint64_t frequency = Frequency();
    const std::uint64_t seconds = ticks / frequency;
    const std::uint64_t remainder = ticks % frequency;
    if (seconds > kMax / kNanosPerSecond)
        return kMax;
    std::uint64_t fraction;
    if (remainder <= kMax / kNanosPerSecond)
        fraction = remainder * kNanosPerSecond / frequency;
    else  // only for clocks faster than about 18 GHz
        fraction = static_cast<std::uint64_t>(static_cast<long double>(remainder) * kNanosPerSecond / frequency);
    const std::uint64_t whole = seconds * kNanosPerSecond;
    return fraction > kMax - whole ? kMax : whole + fraction;
}

}  // namespace zelcore::utility
