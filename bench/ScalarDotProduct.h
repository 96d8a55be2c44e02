#pragma once

#include <cstdint>

namespace zelaudiodevice::bench {

/// The library's dot product, from the same source, compiled without vector code: what the
/// vector code is measured against.
double ScalarOrderedDotProduct(const double* a, const double* b, std::int32_t length);

}  // namespace zelaudiodevice::bench
