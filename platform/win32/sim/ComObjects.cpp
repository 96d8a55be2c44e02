// COM and the objects that the machine hands out through it.
#include "Machine.h"
#include "zelwin32/sim/Control.h"

namespace zelwin32::sim {

void CountOpenCom(OpenCounts&) {}

}  // namespace zelwin32::sim
