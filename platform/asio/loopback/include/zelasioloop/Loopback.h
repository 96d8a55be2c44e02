// The loopback ASIO driver: what its outputs play in one buffer switch comes back on its inputs
// in the next (input channel k hears output channel k; inputs without an output hear silence).
// It runs its own clock thread, in real time or only when a test steps it, and can be given any
// sample type, block size, channel count and rate, failures of any call, and the misbehaviour of
// drivers seen in the field.
//
// On Windows it is the COM server zelasioloopback.dll (DllRegisterServer installs it as
// kLoopbackName); on the simulated machine the same driver is part of the machine, installed from
// the start. The functions here act on the drivers of this process and may be called from any
// thread; each takes the name under which the driver was installed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zelasio/AsioInterface.h"
#include "zelasioloop/Export.h"
#include "zelwin32/Win32.h"

namespace zelasio::loopback {

inline constexpr char kLoopbackName[] = "zelaudiodevice Loopback";
// {6A1F3C52-9E47-4B8D-A2C1-5F0E7D3B9C84}
inline constexpr CLSID kLoopbackClsid = {0x6A1F3C52, 0x9E47, 0x4B8D, {0xA2, 0xC1, 0x5F, 0x0E, 0x7D, 0x3B, 0x9C, 0x84}};

/// The bytes of one sample of `type` in the driver's buffers: 2 and 3 for the 16- and 24-bit
/// types, 8 for the 64-bit floats, 4 for every other type (the 32-bit containers and any unknown).
inline constexpr std::int32_t SampleBytes(ASIOSampleType type)
{
    switch (type) {
    case ASIOSTInt16LSB:
    case ASIOSTInt16MSB:
        return 2;
    case ASIOSTInt24LSB:
    case ASIOSTInt24MSB:
        return 3;
    case ASIOSTFloat64LSB:
    case ASIOSTFloat64MSB:
        return 8;
    default:
        return 4;
    }
}

/// The driver's calls that a test can make fail (each answers ASE_HWMalfunction, init answers
/// ASIOFalse, and kCreate makes the class refuse to create the driver). On the simulated machine
/// each call but kCreate is also a call of the machine that FailCall and FailCallAt can fail
/// once, named "IAsioDriver::" and the slot ("IAsioDriver::createBuffers").
enum Operation : std::uint32_t {
    kCreate = 1u << 0,
    kInit = 1u << 1,
    kStart = 1u << 2,
    kStop = 1u << 3,
    kGetChannels = 1u << 4,
    kGetLatencies = 1u << 5,
    kGetBufferSize = 1u << 6,
    kCanSampleRate = 1u << 7,
    kGetSampleRate = 1u << 8,
    kSetSampleRate = 1u << 9,
    kGetClockSources = 1u << 10,
    kGetSamplePosition = 1u << 11,
    kGetChannelInfo = 1u << 12,
    kCreateBuffers = 1u << 13,
    kDisposeBuffers = 1u << 14,
    kOutputReady = 1u << 15,
    kControlPanel = 1u << 16,
};

/// What a driver does; a new one takes the configuration of its name as it is at creation, and
/// Configure changes it for the drivers alive too (what it answers from then on).
struct Config {
    std::int32_t inputs = 2;
    std::int32_t outputs = 2;
    ASIOSampleType sampleType = ASIOSTFloat32LSB;
    std::int32_t minBlockSize = 32;
    std::int32_t maxBlockSize = 4096;
    std::int32_t preferredBlockSize = 256;
    std::int32_t granularity = -1;  // powers of two
    double sampleRate = 48000.0;
    std::vector<double> acceptedRates = {44100.0, 48000.0, 88200.0, 96000.0};  // canSampleRate, setSampleRate
    std::int32_t inputLatency = 256;                                           // frames
    std::int32_t outputLatency = 512;
    std::int32_t clockSources = 1;   // "Internal" and then "External 1", "External 2", ...
    bool steppedClock = false;       // switches run only when Step asks for them
    bool firstSwitchInStart = true;  // the first switch runs inside start(), on the caller's thread
    bool useTimeInfo = true;         // asks kAsioSupportsTimeInfo and uses bufferSwitchTimeInfo when told 1
    std::uint32_t failing = 0;       // Operation bits: every call of those fails
    // Misbehaviour seen in drivers.
    std::int32_t reportedClockSources = -1;  // >= 0: the count answered, whatever the room (only the room is written)
    bool unterminatedNames = false;          // driver, channel and clock names fill all 32 bytes, no terminator
    std::int32_t switchIndex = -1;           // >= 0: the buffer index passed to every switch
    bool outputReadySupported = true;        // false: outputReady answers ASE_NotPresent
    std::int32_t resetReportsInStart = 0;    // kAsioLatenciesChanged reports made inside start(), before it returns
};

/// A reset that the driver's clock thread reports at its next switch: it takes the new rate and
/// preferred block size first (0 keeps the old), then calls the host `repeat` times with
/// `selector` (kAsioResetRequest or kAsioLatenciesChanged), or its sampleRateDidChange when
/// `selector` is 0, and goes on switching.
struct Reset {
    std::int32_t selector = kAsioResetRequest;
    double sampleRate = 0.0;
    std::int32_t preferredBlockSize = 0;
    std::int32_t repeat = 1;
};

/// What the drivers of one name have seen and done.
struct Stats {
    std::int32_t liveDrivers = 0;  // created and not yet released
    std::int32_t initialized = 0;  // live drivers whose init succeeded
    bool buffersCreated = false;
    bool running = false;
    std::int32_t bufferSize = 0;             // of the buffers created last
    std::int32_t createdChannels = 0;        // buffer-info records of the last createBuffers
    std::uint64_t switches = 0;              // buffer switches made since the driver was created
    std::uint64_t switchesWhileStopped = 0;  // must stay 0: a switch after stop() returned
    std::uint64_t callsAfterRelease = 0;     // must stay 0
    bool hostSupportsTimeInfo = false;       // what the host answered to kAsioSupportsTimeInfo
    std::int32_t hostEngineVersion = 0;      // what the host answered to kAsioEngineVersion
    std::uint64_t outputReadyCalls = 0;
    std::uint64_t controlPanelCalls = 0;
    double sampleRate = 0.0;  // what the driver runs at now
};

/// Installs a driver of this kind under `name` with class id `clsid`: its key under
/// HKEY_LOCAL_MACHINE\SOFTWARE\ASIO (CLSID, Description) and its COM class; its configuration
/// starts as Config{}. False when the registry refused.
ZELASIOLOOP_API bool Install(const std::string& name, const CLSID& clsid);
/// Removes the key and the class; drivers alive keep working until released.
ZELASIOLOOP_API bool Uninstall(const std::string& name);
/// Removes every key under SOFTWARE\ASIO (also those of other drivers) and every class installed here.
ZELASIOLOOP_API void RemoveAllDrivers();
/// The machine's default: RemoveAllDrivers, then Install(kLoopbackName, kLoopbackClsid).
ZELASIOLOOP_API void UseDefaultDrivers();

ZELASIOLOOP_API void Configure(const std::string& name, const Config& config);
ZELASIOLOOP_API Config GetConfig(const std::string& name);
ZELASIOLOOP_API Stats GetStats(const std::string& name);

/// With a stepped clock: makes the running driver switch `switches` times on its clock thread
/// and waits for them; false when it is not running or at the time-out (milliseconds).
ZELASIOLOOP_API bool Step(const std::string& name, std::int32_t switches, DWORD timeoutMs);
/// Waits until the running driver has made `switches` switches more than now; false at the time-out.
ZELASIOLOOP_API bool WaitForSwitches(const std::string& name, std::uint64_t switches, DWORD timeoutMs);
ZELASIOLOOP_API void ScheduleReset(const std::string& name, const Reset& reset);

/// Raw bytes in the driver's sample type that input `channel` delivers in every switch from now
/// on, repeated to fill the half, in place of what its output played; empty bytes restore the loop.
ZELASIOLOOP_API void SupplyInput(const std::string& name, std::int32_t channel, const std::vector<std::uint8_t>& bytes);
/// The raw bytes of output `channel`'s half at the last switch (block size × sample width).
ZELASIOLOOP_API std::vector<std::uint8_t> LastOutput(const std::string& name, std::int32_t channel);

}  // namespace zelasio::loopback
