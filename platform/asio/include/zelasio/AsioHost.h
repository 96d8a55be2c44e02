// The host side of the ASIO interface: the list of installed drivers (the registry), the loader
// that makes one of them current through COM, and the calls on the current driver.
//
// Threads. The list and the loader belong to the thread that made them, which must be a
// single-threaded COM apartment or become one (the loader initializes COM there when it finds a
// driver). The ASIO calls act on whichever driver is current and may be made from any thread,
// also from inside the driver's callbacks; loading and removing a driver must not overlap a call
// on it, so a caller stops the driver (ASIOStop) before it removes it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zelasio/AsioInterface.h"
#include "zelwin32/Win32.h"

namespace zelasio {

/// Where the installed drivers are listed: one subkey of HKEY_LOCAL_MACHINE per driver, holding
/// the text values "CLSID" (a GUID in braces) and, usually, "Description".
inline constexpr char kAsioDriversKey[] = "SOFTWARE\\ASIO";

}  // namespace zelasio

/// The installed drivers, read from the registry once, when the list is made, in the order the
/// registry enumerates their keys. A key without a readable CLSID is still listed.
class AsioDriverList {
public:
    AsioDriverList();
    virtual ~AsioDriverList();
    AsioDriverList(const AsioDriverList&) = delete;
    AsioDriverList& operator=(const AsioDriverList&) = delete;

    std::int32_t GetDriverCount() const;
    /// Copies the driver's name (its key's name) into `name`, cut to `size` - 1 bytes and always
    /// terminated; 0 on success, -1 for an index outside the list or no room.
    std::int32_t GetDriverName(std::int32_t index, char* name, std::int32_t size) const;
    /// The driver's class id; 0 on success, -1 for an index outside the list or a key whose CLSID
    /// could not be read or parsed.
    std::int32_t GetDriverClsid(std::int32_t index, CLSID* clsid) const;

protected:
    struct Entry {
        std::string name;  // the registry key's name
        CLSID clsid{};
        bool hasClsid = false;
    };
    std::vector<Entry> mEntries;
};

/// The loader: holds at most one driver, created in-process with its CLSID as the interface id,
/// with exactly one reference, which RemoveCurrentDriver releases.
class AsioDrivers : public AsioDriverList {
public:
    /// Reads the list; initializes COM (single-threaded) on this thread when it lists a driver.
    AsioDrivers();
    /// Removes the current driver, and uninitializes COM when the constructor initialized it.
    ~AsioDrivers() override;

    /// Removes the current driver, then creates the driver listed under `name` (the full name,
    /// or its first 28 characters followed by "..." for names of 32 bytes or more) and makes it
    /// current. False when no listed driver has that name or it could not be created; no driver
    /// is current then.
    bool LoadDriver(const char* name);
    /// Releases the current driver, if any. The caller has stopped it.
    void RemoveCurrentDriver();
    /// The driver current now; null when none.
    IAsioDriver* GetCurrentDriver() const;
    /// A number that names one load: it changes at every successful LoadDriver and is 0 while no
    /// driver is current. A holder of a driver compares it with the one it loaded under before it
    /// acts on the current driver. Any thread.
    std::uint64_t GetCurrentLoad() const;

private:
    struct State;
    State* mState;
};

/// The loader that the ASIO calls use; null until one is installed. Main thread.
void SetAsioDrivers(AsioDrivers* drivers);
AsioDrivers* GetAsioDrivers();

// The calls on the current driver. Each answers ASE_NotPresent (-1000) when no driver is current.

/// Calls the driver's init with `info->sysRef`; on success (the driver answers exactly ASIOTrue)
/// fills `info->name` and `info->driverVersion` and answers ASE_OK; otherwise fills
/// `info->errorMessage` from the driver and answers ASE_NotPresent. `info->asioVersion` is left
/// as given.
ASIOError ASIOInit(ASIODriverInfo* info);
/// Releases the current driver through the installed loader (RemoveCurrentDriver); ASE_OK.
ASIOError ASIOExit();
ASIOError ASIOStart();
ASIOError ASIOStop();
ASIOError ASIOGetChannels(std::int32_t* numInputChannels, std::int32_t* numOutputChannels);
ASIOError ASIOGetLatencies(std::int32_t* inputLatency, std::int32_t* outputLatency);
ASIOError ASIOGetBufferSize(std::int32_t* minSize, std::int32_t* maxSize, std::int32_t* preferredSize,
                            std::int32_t* granularity);
ASIOError ASIOCanSampleRate(ASIOSampleRate rate);
ASIOError ASIOGetSampleRate(ASIOSampleRate* rate);
ASIOError ASIOSetSampleRate(ASIOSampleRate rate);
ASIOError ASIOGetClockSources(ASIOClockSource* clocks, std::int32_t* numSources);
ASIOError ASIOSetClockSource(std::int32_t reference);
ASIOError ASIOGetSamplePosition(ASIOSamples* position, ASIOTimeStamp* timeStamp);
ASIOError ASIOGetChannelInfo(ASIOChannelInfo* info);
ASIOError ASIOCreateBuffers(ASIOBufferInfo* bufferInfos, std::int32_t numChannels, std::int32_t bufferSize,
                            ASIOCallbacks* callbacks);
ASIOError ASIODisposeBuffers();
ASIOError ASIOControlPanel();
ASIOError ASIOFuture(std::int32_t selector, void* opt);
ASIOError ASIOOutputReady();
