// Built with the compiler's vectorisers turned off (see CMakeLists.txt); everything else as the
// library builds it.

#include "ScalarDotProduct.h"

#include "kernels/OrderedDotProduct.h"

namespace zelaudiodevice::bench {

double ScalarOrderedDotProduct(const double* a, const double* b, std::int32_t length)
{
    return kernels::OrderedDotProduct(a, b, length);
}

}  // namespace zelaudiodevice::bench
