// The ASIO calls on the current driver of the installed loader. Names that a driver writes are
// terminated here, within the room the caller gave, before the caller reads them: a driver need
// not write a terminator.
#include <algorithm>
#include <atomic>
#include <cstring>

#include "zelasio/AsioHost.h"

namespace {

std::atomic<AsioDrivers*> gDrivers{nullptr};

IAsioDriver* CurrentDriver()
{
    AsioDrivers* const drivers = gDrivers.load();
    return drivers == nullptr ? nullptr : drivers->GetCurrentDriver();
}

/// One operation of the current driver, or ASE_NotPresent without one.
template <class... Params, class... Args>
ASIOError CallDriver(ASIOError (IAsioDriver::*operation)(Params...), Args... args)
{
    IAsioDriver* const driver = CurrentDriver();
    return driver == nullptr ? ASE_NotPresent : (driver->*operation)(args...);
}

/// Blanks a name field before a driver writes it, so that a short name written without its
/// terminator still ends right after it.
template <std::size_t N>
void Blank(char (&name)[N])
{
    std::memset(name, 0, N);
}

/// Ends a name field that a driver wrote, whatever it wrote.
template <std::size_t N>
void Terminate(char (&name)[N])
{
    name[N - 1] = '\0';
}

}  // namespace

void SetAsioDrivers(AsioDrivers* drivers)
{
    gDrivers.store(drivers);
}

AsioDrivers* GetAsioDrivers()
{
    return gDrivers.load();
}

ASIOError ASIOInit(ASIODriverInfo* info)
{
    IAsioDriver* const driver = CurrentDriver();
    if (driver == nullptr)
        return ASE_NotPresent;
    if (info == nullptr)
        return ASE_InvalidParameter;
    // The driver writes into buffers of its own size, copied out once terminated.
    if (driver->init(info->sysRef) != ASIOTrue) {
        char message[kAsioErrorMessageBytes];
        Blank(message);
        driver->getErrorMessage(message);
        Terminate(message);
        std::memcpy(info->errorMessage, message, sizeof message);
        return ASE_NotPresent;
    }
    char name[kAsioNameBytes];
    Blank(name);
    driver->getDriverName(name);
    Terminate(name);
    std::memcpy(info->name, name, sizeof name);
    info->driverVersion = driver->getDriverVersion();
    return ASE_OK;
}

ASIOError ASIOExit()
{
    if (AsioDrivers* const drivers = gDrivers.load())
        drivers->RemoveCurrentDriver();
    return ASE_OK;
}

ASIOError ASIOStart()
{
    return CallDriver(&IAsioDriver::start);
}

ASIOError ASIOStop()
{
    return CallDriver(&IAsioDriver::stop);
}

ASIOError ASIOGetChannels(std::int32_t* numInputChannels, std::int32_t* numOutputChannels)
{
    return CallDriver(&IAsioDriver::getChannels, numInputChannels, numOutputChannels);
}

ASIOError ASIOGetLatencies(std::int32_t* inputLatency, std::int32_t* outputLatency)
{
    return CallDriver(&IAsioDriver::getLatencies, inputLatency, outputLatency);
}

ASIOError ASIOGetBufferSize(std::int32_t* minSize, std::int32_t* maxSize, std::int32_t* preferredSize,
                            std::int32_t* granularity)
{
    return CallDriver(&IAsioDriver::getBufferSize, minSize, maxSize, preferredSize, granularity);
}

ASIOError ASIOCanSampleRate(ASIOSampleRate rate)
{
    return CallDriver(&IAsioDriver::canSampleRate, rate);
}

ASIOError ASIOGetSampleRate(ASIOSampleRate* rate)
{
    return CallDriver(&IAsioDriver::getSampleRate, rate);
}

ASIOError ASIOSetSampleRate(ASIOSampleRate rate)
{
    return CallDriver(&IAsioDriver::setSampleRate, rate);
}

ASIOError ASIOGetClockSources(ASIOClockSource* clocks, std::int32_t* numSources)
{
    IAsioDriver* const driver = CurrentDriver();
    if (driver == nullptr)
        return ASE_NotPresent;
    // The room going in bounds the records that are the caller's to end; the count coming out
    // is the class's to check.
    const std::int32_t room = clocks == nullptr || numSources == nullptr ? 0 : std::max(*numSources, 0);
    for (std::int32_t i = 0; i < room; ++i)
        Blank(clocks[i].name);
    const ASIOError result = driver->getClockSources(clocks, numSources);
    for (std::int32_t i = 0; i < room; ++i)
        Terminate(clocks[i].name);
    return result;
}

ASIOError ASIOSetClockSource(std::int32_t reference)
{
    return CallDriver(&IAsioDriver::setClockSource, reference);
}

ASIOError ASIOGetSamplePosition(ASIOSamples* position, ASIOTimeStamp* timeStamp)
{
    return CallDriver(&IAsioDriver::getSamplePosition, position, timeStamp);
}

ASIOError ASIOGetChannelInfo(ASIOChannelInfo* info)
{
    IAsioDriver* const driver = CurrentDriver();
    if (driver == nullptr)
        return ASE_NotPresent;
    if (info == nullptr)
        return ASE_InvalidParameter;
    Blank(info->name);
    const ASIOError result = driver->getChannelInfo(info);
    Terminate(info->name);
    return result;
}

ASIOError ASIOCreateBuffers(ASIOBufferInfo* bufferInfos, std::int32_t numChannels, std::int32_t bufferSize,
                            ASIOCallbacks* callbacks)
{
    return CallDriver(&IAsioDriver::createBuffers, bufferInfos, numChannels, bufferSize, callbacks);
}

ASIOError ASIODisposeBuffers()
{
    return CallDriver(&IAsioDriver::disposeBuffers);
}

ASIOError ASIOControlPanel()
{
    return CallDriver(&IAsioDriver::controlPanel);
}

ASIOError ASIOFuture(std::int32_t selector, void* opt)
{
    return CallDriver(&IAsioDriver::future, selector, opt);
}

ASIOError ASIOOutputReady()
{
    return CallDriver(&IAsioDriver::outputReady);
}
