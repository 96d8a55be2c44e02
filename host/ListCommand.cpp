// zelaudiohost list: every class and its devices, with UIDs, channels and rates. The devices are
// numbered across the classes as the console's zelaudiodevice.SelectDevice counts them.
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

void PrintClass(unsigned long classID, long& number)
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
        std::printf("  %ld. %s\n", ++number, Text(info.mName).c_str());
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
    if (!com.Succeeded())
        return FailCom(com);
    LibraryScope library;
    MessagePrinter printer;
    // Classes may look for their devices on other threads: let what they posted arrive.
    zelcore::threads::ProcessPendingEvents();

    std::vector<unsigned long> classes;
    GetDeviceClassList(classes);
    long number = 0;
    for (unsigned long classID : classes)
        PrintClass(classID, number);
    std::fflush(stdout);
    return kExitSuccess;
}

}  // namespace zelaudiohost
