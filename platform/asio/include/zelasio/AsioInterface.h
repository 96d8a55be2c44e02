// The binary interface between a host and a 64-bit ASIO driver: the records that cross it and
// the driver's virtual slots, declared from their published layouts so that drivers that others
// built load here. Every size and offset that a driver relies on is pinned below.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zelwin32/Win32.h"

using ASIOError = std::int32_t;
using ASIOBool = std::int32_t;
using ASIOSampleRate = double;
using ASIOSampleType = std::int32_t;

enum : ASIOError {
    ASE_OK = 0,
    ASE_SUCCESS = 0x3F4847A0,  // what future() answers for a selector it handled
    ASE_NotPresent = -1000,
    ASE_HWMalfunction = -999,
    ASE_InvalidParameter = -998,
    ASE_InvalidMode = -997,
    ASE_SPNotAdvancing = -996,
    ASE_NoClock = -995,
    ASE_NoMemory = -994,
};

enum : ASIOBool { ASIOFalse = 0, ASIOTrue = 1 };

/// The sample types of a channel (ASIOChannelInfo::type).
enum : ASIOSampleType {
    ASIOSTInt16MSB = 0,
    ASIOSTInt24MSB = 1,
    ASIOSTInt32MSB = 2,
    ASIOSTFloat32MSB = 3,
    ASIOSTFloat64MSB = 4,
    ASIOSTInt32MSB16 = 8,
    ASIOSTInt32MSB18 = 9,
    ASIOSTInt32MSB20 = 10,
    ASIOSTInt32MSB24 = 11,
    ASIOSTInt16LSB = 16,
    ASIOSTInt24LSB = 17,
    ASIOSTInt32LSB = 18,
    ASIOSTFloat32LSB = 19,
    ASIOSTFloat64LSB = 20,
    ASIOSTInt32LSB16 = 24,
    ASIOSTInt32LSB18 = 25,
    ASIOSTInt32LSB20 = 26,
    ASIOSTInt32LSB24 = 27,
};

/// The selectors of the host's message callback (asioMessage).
enum : std::int32_t {
    kAsioSelectorSupported = 1,
    kAsioEngineVersion = 2,
    kAsioResetRequest = 3,
    kAsioBufferSizeChange = 4,
    kAsioResyncRequest = 5,
    kAsioLatenciesChanged = 6,
    kAsioSupportsTimeInfo = 7,
    kAsioSupportsTimeCode = 8,
    kAsioMMCCommand = 9,
    kAsioSupportsInputMonitor = 10,
};

/// ASIOTimeInfo::flags.
enum : std::uint32_t {
    kSystemTimeValid = 1,
    kSamplePositionValid = 2,
    kSampleRateValid = 4,
};

inline constexpr std::size_t kAsioNameBytes = 32;  // driver, channel and clock-source names
inline constexpr std::size_t kAsioErrorMessageBytes = 124;

#pragma pack(push, 4)

/// A 64-bit count in two halves: samples, or a time stamp in nanoseconds.
struct ASIOSamples {
    std::uint32_t hi;
    std::uint32_t lo;
};
using ASIOTimeStamp = ASIOSamples;

struct ASIOBufferInfo {
    ASIOBool isInput;
    std::int32_t channelNum;
    void* buffers[2];  // the two halves, filled in by createBuffers
};

struct ASIOChannelInfo {
    std::int32_t channel;  // in: the channel asked about
    ASIOBool isInput;      // in
    ASIOBool isActive;
    std::int32_t channelGroup;
    ASIOSampleType type;
    char name[kAsioNameBytes];
};

struct ASIOClockSource {
    std::int32_t index;
    std::int32_t associatedChannel;
    std::int32_t associatedGroup;
    ASIOBool isCurrentSource;
    char name[kAsioNameBytes];
};

struct ASIOTimeInfo {
    double speed;
    ASIOTimeStamp systemTime;
    ASIOSamples samplePosition;
    ASIOSampleRate sampleRate;
    std::uint32_t flags;
    char reserved[12];
};

struct ASIOTimeCode {
    double speed;
    ASIOSamples timeCodeSamples;
    std::uint32_t flags;
    char future[64];
};

struct ASIOTime {
    std::int32_t reserved[4];
    ASIOTimeInfo timeInfo;
    ASIOTimeCode timeCode;
};

/// The host's callbacks. The driver keeps the pointer to this record until disposeBuffers.
struct ASIOCallbacks {
    void (*bufferSwitch)(std::int32_t doubleBufferIndex, ASIOBool directProcess);
    void (*sampleRateDidChange)(ASIOSampleRate rate);
    std::int32_t (*asioMessage)(std::int32_t selector, std::int32_t value, void* message, double* opt);
    ASIOTime* (*bufferSwitchTimeInfo)(ASIOTime* params, std::int32_t doubleBufferIndex, ASIOBool directProcess);
};

/// What ASIOInit reports about the driver; never handed to the driver itself.
struct ASIODriverInfo {
    std::int32_t asioVersion;                   // in: the host's version
    std::int32_t driverVersion;                 // out
    char name[kAsioNameBytes];                  // out
    char errorMessage[kAsioErrorMessageBytes];  // out, when init failed
    void* sysRef;                               // in: a window handle
};

#pragma pack(pop)

static_assert(sizeof(ASIOSamples) == 8);
static_assert(sizeof(ASIOBufferInfo) == 24 && offsetof(ASIOBufferInfo, channelNum) == 4 &&
              offsetof(ASIOBufferInfo, buffers) == 8);
static_assert(sizeof(ASIOChannelInfo) == 52 && offsetof(ASIOChannelInfo, type) == 16 &&
              offsetof(ASIOChannelInfo, name) == 20);
static_assert(sizeof(ASIOClockSource) == 48 && offsetof(ASIOClockSource, isCurrentSource) == 12 &&
              offsetof(ASIOClockSource, name) == 16);
static_assert(sizeof(ASIOTimeInfo) == 48 && offsetof(ASIOTimeInfo, systemTime) == 8 &&
              offsetof(ASIOTimeInfo, samplePosition) == 16 && offsetof(ASIOTimeInfo, sampleRate) == 24 &&
              offsetof(ASIOTimeInfo, flags) == 32);
static_assert(sizeof(ASIOTimeCode) == 84 && offsetof(ASIOTimeCode, timeCodeSamples) == 8 &&
              offsetof(ASIOTimeCode, flags) == 16);
static_assert(sizeof(ASIOTime) == 148 && offsetof(ASIOTime, timeInfo) == 16 && offsetof(ASIOTime, timeCode) == 64);
static_assert(sizeof(ASIOCallbacks) == 32 && offsetof(ASIOCallbacks, bufferSwitchTimeInfo) == 24);
static_assert(sizeof(ASIODriverInfo) == 172 && offsetof(ASIODriverInfo, name) == 8 &&
              offsetof(ASIODriverInfo, errorMessage) == 40 && offsetof(ASIODriverInfo, sysRef) == 164);

/// A driver as a COM object: IUnknown's three slots, then these, in this order (slots 3 to 23).
/// There is no virtual destructor and no exit slot: the one Release ends the driver. Hold exactly
/// one reference and never call QueryInterface on it.
#pragma GCC diagnostic push
// The toolchain's IUnknown has a public destructor that is not virtual: a driver ends by its
// Release, never by delete through this interface.
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class IAsioDriver : public IUnknown {
public:
    virtual ASIOBool init(void* sysHandle) = 0;  // exactly ASIOTrue on success
    virtual void getDriverName(char* name) = 0;  // kAsioNameBytes
    virtual std::int32_t getDriverVersion() = 0;
    virtual void getErrorMessage(char* text) = 0;  // kAsioErrorMessageBytes
    virtual ASIOError start() = 0;
    virtual ASIOError stop() = 0;
    virtual ASIOError getChannels(std::int32_t* numInputChannels, std::int32_t* numOutputChannels) = 0;
    virtual ASIOError getLatencies(std::int32_t* inputLatency, std::int32_t* outputLatency) = 0;
    virtual ASIOError getBufferSize(std::int32_t* minSize, std::int32_t* maxSize, std::int32_t* preferredSize,
                                    std::int32_t* granularity) = 0;
    virtual ASIOError canSampleRate(ASIOSampleRate rate) = 0;
    virtual ASIOError getSampleRate(ASIOSampleRate* rate) = 0;
    virtual ASIOError setSampleRate(ASIOSampleRate rate) = 0;
    /// `numSources`: the room in `clocks` going in, the number of sources coming out.
    virtual ASIOError getClockSources(ASIOClockSource* clocks, std::int32_t* numSources) = 0;
    virtual ASIOError setClockSource(std::int32_t reference) = 0;
    virtual ASIOError getSamplePosition(ASIOSamples* position, ASIOTimeStamp* timeStamp) = 0;
    virtual ASIOError getChannelInfo(ASIOChannelInfo* info) = 0;
    virtual ASIOError createBuffers(ASIOBufferInfo* bufferInfos, std::int32_t numChannels, std::int32_t bufferSize,
                                    ASIOCallbacks* callbacks) = 0;
    virtual ASIOError disposeBuffers() = 0;
    virtual ASIOError controlPanel() = 0;
    virtual ASIOError future(std::int32_t selector, void* opt) = 0;
    virtual ASIOError outputReady() = 0;

protected:
    IAsioDriver() = default;
    IAsioDriver(const IAsioDriver&) = default;
    IAsioDriver& operator=(const IAsioDriver&) = default;
    ~IAsioDriver() = default;
};
#pragma GCC diagnostic pop
