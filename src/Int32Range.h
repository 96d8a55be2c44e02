#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>

namespace zelaudiodevice {

/// A frame count, block size or bit depth as the 32-bit figure that it is in the product, whatever
/// the width of long here: a value beyond the range becomes its nearest end.
inline std::int32_t ClampToInt32(std::int64_t value)
{
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

}  // namespace zelaudiodevice
