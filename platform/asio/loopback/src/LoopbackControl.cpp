// The loopback driver's installed names and its control functions.
#include <chrono>
#include <cstdio>
#include <new>

#include "LoopbackDriver.h"

namespace zelasio::loopback {

namespace {

using detail::Hardware;
using detail::LoopbackDriver;
using detail::RegistryKey;
using Lock = std::unique_lock<std::mutex>;

constexpr char kAsioKey[] = "SOFTWARE\\ASIO";

struct NameTable {
    std::mutex lock;
    std::vector<std::shared_ptr<Hardware>> installed;  // guarded by lock
};

NameTable& Names()
{
    // Never destroyed: clock threads may still run at exit.
    static NameTable* table = new NameTable;
    return *table;
}

std::shared_ptr<Hardware> FindHardware(const std::string& name)
{
    NameTable& table = Names();
    std::lock_guard guard(table.lock);
    for (const std::shared_ptr<Hardware>& hardware : table.installed)
        if (hardware->name == name)
            return hardware;
    return nullptr;
}

bool SetText(HKEY key, const char* value, const std::string& text)
{
    return RegSetValueExA(key, value, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                          static_cast<DWORD>(text.size() + 1)) == ERROR_SUCCESS;
}

bool DeleteDriverKey(const std::string& name)
{
    RegistryKey asio;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kAsioKey, 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, asio.Receive()) !=
        ERROR_SUCCESS)
        return false;
    return RegDeleteTreeA(asio.Get(), name.c_str()) == ERROR_SUCCESS;
}

bool WriteDriverKey(const std::string& name, const CLSID& clsid)
{
    RegistryKey key;
    const std::string path = std::string(kAsioKey) + "\\" + name;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_WRITE | KEY_WOW64_64KEY, nullptr, key.Receive(), nullptr) != ERROR_SUCCESS)
        return false;
    if (SetText(key.Get(), "CLSID", detail::ClsidText(clsid)) && SetText(key.Get(), "Description", name))
        return true;
    DeleteDriverKey(name);
    return false;
}

/// The running driver of the name that was made last; null when none runs. Lock held.
LoopbackDriver* RunningDriver(Hardware& hardware)
{
    for (auto driver = hardware.drivers.rbegin(); driver != hardware.drivers.rend(); ++driver)
        if ((*driver)->Running())
            return *driver;
    return nullptr;
}

/// Waits until the driver `id` has made `target` switches; false when it stops or goes first,
/// or at the time-out.
bool WaitForSwitchCount(Hardware& hardware, Lock& lock, std::uint64_t id, std::uint64_t target, DWORD timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        LoopbackDriver* driver = nullptr;
        for (LoopbackDriver* alive : hardware.drivers)
            if (alive->Id() == id)
                driver = alive;
        if (driver == nullptr)
            return false;
        if (driver->Switches() >= target)
            return true;
        if (!driver->Running())
            return false;
        if (hardware.changed.wait_until(lock, deadline) == std::cv_status::timeout && driver->Switches() < target) {
            // One last look: the driver may have been released meanwhile.
            for (LoopbackDriver* alive : hardware.drivers)
                if (alive->Id() == id)
                    return alive->Switches() >= target;
            return false;
        }
    }
}

}  // namespace

namespace detail {

std::string ClsidText(const CLSID& clsid)
{
    char text[40];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned>(clsid.Data1), static_cast<unsigned>(clsid.Data2),
                  static_cast<unsigned>(clsid.Data3), clsid.Data4[0], clsid.Data4[1], clsid.Data4[2], clsid.Data4[3],
                  clsid.Data4[4], clsid.Data4[5], clsid.Data4[6], clsid.Data4[7]);
    return text;
}

std::shared_ptr<Hardware> FindHardwareOfClass(const CLSID& clsid)
{
    NameTable& table = Names();
    std::lock_guard guard(table.lock);
    for (const std::shared_ptr<Hardware>& hardware : table.installed)
        if (hardware->clsid == clsid)
            return hardware;
    if (clsid != kLoopbackClsid)
        return nullptr;
    // The default driver in a process that did not install it itself (its registration was
    // made by another process).
    table.installed.push_back(std::make_shared<Hardware>(kLoopbackName, kLoopbackClsid));
    return table.installed.back();
}

HRESULT CreateDriver(const CLSID& clsid, REFIID iid, void** object)
{
    if (object == nullptr)
        return E_POINTER;
    *object = nullptr;
    const std::shared_ptr<Hardware> hardware = FindHardwareOfClass(clsid);
    if (hardware == nullptr)
        return CLASS_E_CLASSNOTAVAILABLE;
    {
        std::lock_guard guard(hardware->lock);
        if ((hardware->config.failing & kCreate) != 0)
            return E_FAIL;
    }
    auto* driver = new (std::nothrow) LoopbackDriver(hardware, clsid);
    if (driver == nullptr)
        return E_OUTOFMEMORY;
    const HRESULT result = driver->QueryInterface(iid, object);
    driver->Release();
    return result;
}

}  // namespace detail

bool Install(const std::string& name, const CLSID& clsid)
{
    // The name is one key under SOFTWARE\ASIO, never a path.
    if (name.empty() || name.find('\\') != std::string::npos)
        return false;
    if (!WriteDriverKey(name, clsid))
        return false;
    if (!detail::RegisterDriverClass(name, clsid)) {
        DeleteDriverKey(name);
        return false;
    }
    NameTable& table = Names();
    std::lock_guard guard(table.lock);
    for (auto hardware = table.installed.begin(); hardware != table.installed.end();) {
        if ((*hardware)->name == name && (*hardware)->clsid == clsid) {
            std::lock_guard hardwareGuard((*hardware)->lock);
            (*hardware)->config = Config{};
            return true;
        }
        // One name per class and one class per name: the new installation replaces the old.
        if ((*hardware)->name == name || (*hardware)->clsid == clsid)
            hardware = table.installed.erase(hardware);
        else
            ++hardware;
    }
    table.installed.push_back(std::make_shared<Hardware>(name, clsid));
    return true;
}

bool Uninstall(const std::string& name)
{
    const bool removed = DeleteDriverKey(name);
    const std::shared_ptr<Hardware> hardware = FindHardware(name);
    if (hardware == nullptr)
        return removed;
    detail::UnregisterDriverClass(hardware->clsid);
    NameTable& table = Names();
    std::lock_guard guard(table.lock);
    std::erase(table.installed, hardware);
    return true;
}

void RemoveAllDrivers()
{
    RegistryKey asio;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kAsioKey, 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, asio.Receive()) ==
        ERROR_SUCCESS) {
        std::vector<std::string> names;
        for (DWORD index = 0;; ++index) {
            char name[256];
            DWORD length = sizeof name;
            if (RegEnumKeyExA(asio.Get(), index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
                break;
            names.emplace_back(name, length);
        }
        for (const std::string& name : names)
            RegDeleteTreeA(asio.Get(), name.c_str());
    }
    std::vector<std::shared_ptr<Hardware>> installed;
    {
        NameTable& table = Names();
        std::lock_guard guard(table.lock);
        installed.swap(table.installed);
    }
    for (const std::shared_ptr<Hardware>& hardware : installed)
        detail::UnregisterDriverClass(hardware->clsid);
}

void UseDefaultDrivers()
{
    RemoveAllDrivers();
    Install(kLoopbackName, kLoopbackClsid);
}

void Configure(const std::string& name, const Config& config)
{
    const std::shared_ptr<Hardware> hardware = FindHardware(name);
    if (hardware == nullptr)
        return;
    std::lock_guard guard(hardware->lock);
    hardware->config = config;
    for (LoopbackDriver* driver : hardware->drivers)
        driver->Wake();
}

Config GetConfig(const std::string& name)
{
    const std::shared_ptr<Hardware> hardware = FindHardware(name);
    if (hardware == nullptr)
        return Config{};
    std::lock_guard guard(hardware->lock);
    return hardware->config;
}

Stats GetStats(const std::string& name)
{
    Stats stats;
    const std::shared_ptr<Hardware> hardware = FindHardware(name);
    if (hardware == nullptr)
        return stats;
    std::lock_guard guard(hardware->lock);
    stats = hardware->lastReleased;
    if (!hardware->drivers.empty())
        hardware->drivers.back()->FillStats(stats);
    stats.liveDrivers = static_cast<std::int32_t>(hardware->drivers.size());
    stats.initialized = 0;
    for (const LoopbackDriver* driver : hardware->drivers) {
        stats.initialized += driver->Initialized() ? 1 : 0;
        stats.buffersCreated = stats.buffersCreated || driver->BuffersCreated();
        stats.running = stats.running || driver->Running();
    }
    stats.switchesWhileStopped = hardware->switchesWhileStopped;
    stats.callsAfterRelease = 0;
    stats.outputReadyCalls = hardware->outputReadyCalls;
    stats.controlPanelCalls = hardware->controlPanelCalls;
    stats.sampleRate = hardware->config.sampleRate;
    return stats;
}

bool Step(const std::string& name, std::int32_t switches, DWORD timeoutMs)
{
    const std::shared_ptr<Hardware> hardware = FindHardware(name);
    if (hardware == nullptr)
        return false;
    Lock lock(hardware->lock);
    LoopbackDriver* driver = RunningDriver(*hardware);
    if (driver == nullptr || !hardware->config.steppedClock)
        return false;
    if (switches <= 0)
        return true;
    const std::uint64_t target = driver->Switches() + static_cast<std::uint64_t>(switches);
    driver->Wake(switches);
    return WaitForSwitchCount(*hardware, lock, driver->Id(), target, timeoutMs);
}

bool WaitForSwitches(const std::string& name, std::uint64_t switches, DWORD timeoutMs)
{
    const std::shared_ptr<Hardware> hardware = FindHardware(name);
    if (hardware == nullptr)
        return false;
    Lock lock(hardware->lock);
    LoopbackDriver* driver = RunningDriver(*hardware);
    if (driver == nullptr)
        return false;
    return WaitForSwitchCount(*hardware, lock, driver->Id(), driver->Switches() + switches, timeoutMs);
}

void ScheduleReset(const std::string& name, const Reset& reset)
{
    const std::shared_ptr<Hardware> hardware = FindHardware(name);
    if (hardware == nullptr)
        return;
    std::lock_guard guard(hardware->lock);
    hardware->resets.push_back(reset);
}

void SupplyInput(const std::string& name, std::int32_t channel, const std::vector<std::uint8_t>& bytes)
{
    const std::shared_ptr<Hardware> hardware = FindHardware(name);
    if (hardware == nullptr)
        return;
    std::lock_guard guard(hardware->lock);
    if (bytes.empty())
        hardware->supplied.erase(channel);
    else
        hardware->supplied[channel] = bytes;
}

std::vector<std::uint8_t> LastOutput(const std::string& name, std::int32_t channel)
{
    const std::shared_ptr<Hardware> hardware = FindHardware(name);
    if (hardware == nullptr)
        return {};
    std::lock_guard guard(hardware->lock);
    const auto played = hardware->played.find(channel);
    return played == hardware->played.end() ? std::vector<std::uint8_t>() : played->second;
}

}  // namespace zelasio::loopback
