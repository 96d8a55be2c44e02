// zelaudiohost list: every class and its devices, with UIDs, channels and rates.
#include <cstdio>
#include <vector>

#include "Host.h"
#include "zelcore/Threads.h"

namespace zelaudiohost {

using namespace zelaudiodevice;

namespace {

std::string Rates(const std::vector<float>& rates)
{
    std::string text;
    for (float rate : rates)
        text += (text.empty() ? "" : " ") + std::to_string(static_cast<long>(rate));
    return text.empty() ? "-" : text;
}

void PrintClass(unsigned long classID)
{
    const AudioDeviceClassAccessorPtr deviceClass = GetDeviceClass(classID);
    const bool isDefault = deviceClass && deviceClass->IsDefaultClass();
    std::printf("class '%s' %s%s\n", FourCC(classID).c_str(), Text(GetDeviceClassName(classID)).c_str(),
                isDefault ? " (default)" : "");
    DeviceInfoMap devices;
    GetDeviceInfoMap(classID, devices, kAnyInputOutput);
    if (devices.empty())
        std::printf("  no devices\n");
    for (const auto& [uid, info] : devices) {
        std::printf("  %s\n", Text(info.mName).c_str());
        std::printf("    uid       %s\n", Text(uid).c_str());
        std::printf("    channels  %ld in, %ld out\n", info.mNumInputs, info.mNumOutputs);
        std::printf("    rate      %ld Hz (of %s)\n", static_cast<long>(info.mNominalSampleRate),
                    Rates(info.mSampleRates).c_str());
    }
    // Only a class that lists devices knows its default ones.
    if (deviceClass && !devices.empty())
        std::printf("  default input %s, default output %s\n", Text(deviceClass->GetDefaultDeviceName(true)).c_str(),
                    Text(deviceClass->GetDefaultDeviceName(false)).c_str());
}

}  // namespace

int RunList()
{
    ComScope com;
    if (!com.Succeeded()) {
        std::fprintf(stderr, "zelaudiohost: COM did not start (0x%08lX)\n", static_cast<unsigned long>(com.Result()));
        return kExitFailure;
    }
    LibraryScope library;
    MessagePrinter printer;
    // Classes may look for their devices on other threads: let what they posted arrive.
    zelcore::threads::ProcessPendingEvents();

    std::vector<unsigned long> classes;
    GetDeviceClassList(classes);
    for (unsigned long classID : classes)
        PrintClass(classID);
    std::fflush(stdout);
    return kExitSuccess;
}

}  // namespace zelaudiohost
