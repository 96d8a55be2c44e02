/*
 * Turns a broken precondition into a thrown error, first giving a developer the chance to stop in
 * the debugger.
 */
#include "Contract.h"

#include "zelcore/Config.h"
#include "zelcore/Debug.h"

namespace zelaudiodevice {

void ContractFailure(const char* expression, const char* file, int line)
{
    // The debugger is looked for only after the dialog has asked for a break; with none attached,
    // control goes straight on to the error.
    if (zelcore::debug::BreakAfterContractDialog(expression, file, line) && zelcore::debug::IsDebuggerAttached())
        zelcore::debug::BreakIntoDebugger();
    zelcore::config::ThrowError(
        0, "$$$/zelcore/utility/Error/Contract/InputContractViolation=An input contract violation has occurred!");
}

}  // namespace zelaudiodevice
