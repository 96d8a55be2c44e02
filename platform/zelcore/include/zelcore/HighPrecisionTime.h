#pragma once

#include <cstdint>

#include "zelcore/Export.h"

namespace zelcore::utility {

/// The machine's monotonic high-resolution clock.
class ZELCORE_API HighPrecisionTime {
public:
    static std::uint64_t GetTickCount() noexcept;
    static std::uint64_t GetFrequency() noexcept;  // ticks per second
    static std::uint64_t ConvertToNanos(std::uint64_t ticks) noexcept;
};

}  // namespace zelcore::utility
