// The loopback ASIO driver as part of the machine: its class in the machine's COM table, its
// objects among the machine's COM objects, and the default driver installed from the start.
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

namespace {

/// Every program on the machine finds one looped-back ASIO driver, as on the machine's first day.
const bool gDefaultDriversInstalled = [] {
    UseDefaultDrivers();
    return true;
}();

}  // namespace

}  // namespace zelasio::loopback::detail
