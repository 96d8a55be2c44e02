// The sound hardware of the simulated machine.
#include "Machine.h"
#include "zelwin32/sim/Control.h"

namespace zelwin32::sim {

void CountOpenSound(OpenCounts&) {}

}  // namespace zelwin32::sim
