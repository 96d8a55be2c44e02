// The loopback ASIO driver as part of the machine: its class in the machine's COM table, its
// objects among the machine's COM objects, and the default driver installed from the start.
#include <array>
#include <atomic>
#include <bit>
#include <string>

#include "Calls.h"
#include "Com.h"
#include "LoopbackDriver.h"

namespace zelasio::loopback::detail {

bool RegisterDriverClass(const std::string&, const CLSID& clsid)
{
    zelwin32::sim::RegisterComClass(clsid,
                                    [clsid](REFIID iid, void** object) { return CreateDriver(clsid, iid, object); });
    return true;
}

void UnregisterDriverClass(const CLSID& clsid)
{
    zelwin32::sim::UnregisterComClass(clsid);
}

void DriverObjectMade()
{
    zelwin32::sim::LiveComObjects().fetch_add(1);
}

void DriverObjectDestroyed()
{
    zelwin32::sim::LiveComObjects().fetch_sub(1);
}

bool PlantedFaultFires(Operation operation, const char* call)
{
    // One site per slot, found at its first call: later calls, on the audio thread too, allocate nothing.
    static std::array<std::atomic<zelwin32::sim::CallSite*>, 32> sites{};
    std::atomic<zelwin32::sim::CallSite*>& slot = sites[std::countr_zero(static_cast<std::uint32_t>(operation)) % 32];
    zelwin32::sim::CallSite* site = slot.load(std::memory_order_acquire);
    if (site == nullptr) {
        site = &zelwin32::sim::CallSite::Named(std::string("IAsioDriver::") + call);
        slot.store(site, std::memory_order_release);
    }
    // The driver answers its own error codes; the thread's last error stays as it was.
    return site->TakeFault().has_value();
}

namespace {

/// Every program on the machine finds one looped-back ASIO driver, as on the machine's first day.
const bool gDefaultDriversInstalled = [] {
    UseDefaultDrivers();
    return true;
}();

}  // namespace

}  // namespace zelasio::loopback::detail
