// Hostile settings strings: SetIOSettings for one of the registered classes (the input's first
// byte picks it) with the rest of the input as the text. Whatever the text, the library answers,
// keeps a sane device current and writes a settings string that reads back as itself. The null
// and the stacked class remember no devices: naming them breaks the loading's contract, after
// which the library is as sane.

#include <cstddef>
#include <cstdint>

#include "FuzzHost.h"
#include "zelcore/Config.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace zelaudiodevice;
    fuzz::FuzzHost& host = fuzz::FuzzHost::Get();
    const fuzz::FuzzText input = fuzz::ReadFuzzText(data, size, host.Classes().size());
    const unsigned long classID = host.Classes()[input.choice];
    try {
        SetIOSettings(classID, input.text);
    } catch (const zelcore::config::Error&) {
        if (classID != kNullDeviceClassIdentifier && classID != kMultiDeviceClassIdentifier)
            fuzz::Fail("SetIOSettings broke a contract");
    }
    host.ExpectSane("after SetIOSettings");
    host.Restore();
    return 0;
}
