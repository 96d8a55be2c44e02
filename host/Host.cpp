#include "Host.h"

#include <cstdio>
#include <iterator>

#include "zelwin32/Win32.h"

namespace zelaudiohost {

using namespace zelaudiodevice;

namespace {

struct MessageTypeText {
    MessageType type;
    const char* text;
    bool changesDevice;  // the host makes its streams and callback again when it ends
};

constexpr MessageTypeText kMessageTypes[] = {
    {kGroupChange, "group change", true},
    {kDeviceListChanged, "device list changed", false},
    {kDeviceDied, "device died", true},
    {kNewDeviceSelected, "new device selected", true},
    {kDeviceSampleRateChanged, "sample rate changed", true},
    {kDeviceIOBlockSizeChanged, "block size changed", true},
    {kDeviceClockSourceChanged, "clock source changed", false},
    {kDeviceChannelConfigChanged, "channels changed", true},
    {kDeviceNameChanged, "device name changed", false},
    {kDeviceChanged, "device changed", true},
    {kDeviceClassLatencyChanged, "class latency changed", true},
    {kDeviceDropout, "dropout", false},
    {kDeviceStringMessage, "message", false},
};

const MessageTypeText& Describe(MessageType type)
{
    static constexpr MessageTypeText kUnknown{kDeviceStringMessage, "unknown message", false};
    for (const MessageTypeText& entry : kMessageTypes)
        if (entry.type == type)
            return entry;
    return kUnknown;
}

void PrintMessage(int depth, const char* what, MessageType type, long data, const String& text)
{
    std::printf("%*s[%s] %s %ld%s%s\n", 2 * depth, "", Describe(type).text, what, data, text.empty() ? "" : " ",
                Text(text).c_str());
    std::fflush(stdout);
}

}  // namespace

ComScope::ComScope() : mResult(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}

ComScope::~ComScope()
{
    if (Succeeded())
        CoUninitialize();
}

bool MessagePrinter::TakeDeviceChange()
{
    const bool changed = mDeviceChanged;
    mDeviceChanged = false;
    return changed;
}

bool MessagePrinter::TakeDeviceListChange()
{
    const bool changed = mDeviceListChanged;
    mDeviceListChanged = false;
    return changed;
}

void MessagePrinter::OnAudioIOBeginMessage(bool outermost, MessageType type, long data, String text)
{
    AudioDeviceMessageReceiver::OnAudioIOBeginMessage(outermost, type, data, text);
    PrintMessage(mDepth++, "begin", type, data, text);
}

void MessagePrinter::OnAudioIOEndMessage(bool outermost, MessageType type, long data, String text)
{
    AudioDeviceMessageReceiver::OnAudioIOEndMessage(outermost, type, data, text);
    mDepth = mDepth > 0 ? mDepth - 1 : 0;
    PrintMessage(mDepth, data != 0 ? "end, succeeded" : "end, failed", type, data, text);
    if (type == kDeviceDropout)
        ++mDropoutReports;
    if (Describe(type).changesDevice)
        mDeviceChanged = true;
    if (outermost && type == kDeviceListChanged)
        mDeviceListChanged = true;
}

void MessagePrinter::OnAudioIOProcessChange(MessageType type, long data, String text)
{
    AudioDeviceMessageReceiver::OnAudioIOProcessChange(type, data, text);
    PrintMessage(mDepth, "change", type, data, text);
}

std::string Text(const String& text)
{
    return zelcore::utility::UTF16to8(text);
}

std::string FourCC(unsigned long code)
{
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8)
        text += static_cast<char>((code >> shift) & 0xFF);
    return text;
}

int Fail(const std::string& what, ErrorCode code)
{
    std::fprintf(stderr, "zelaudiohost: %s: %s (error %d)\n", what.c_str(),
                 Text(GetDisplayStringFromErrorCode(code)).c_str(), static_cast<int>(code));
    return kExitFailure;
}

}  // namespace zelaudiohost
