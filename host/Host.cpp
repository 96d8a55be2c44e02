/*
 * Supports the host's commands with COM set-up, message printing, text conversion, error reports
 * and the opening of the default devices. The library's begin, change and end messages arrive at
 * the printer, which indents them by nesting and records device changes in flags. A command runs
 * the event loop, then takes those flags to decide whether to attach its streams again. The flags
 * and the depth have no lock, so they rely on everything staying on the main thread.
 */
#include "Host.h"

#include <cstdio>
#include <iterator>

#include "zelcore/Threads.h"
#include "zelwin32/Win32.h"

namespace zelaudiohost {

using namespace zelaudiodevice;

namespace {

struct MessageTypeText {
    MessageType type;
    const char* text;
    bool changesDevice;  // the host makes its streams and callback again when it ends
};

constexpr char32_t kFirstSupplementaryCodePoint = 0x10000;
constexpr char16_t kHighSurrogateFirst = 0xD800;
constexpr char16_t kLowSurrogateFirst = 0xDC00;
constexpr int kSurrogateBits = 10;
constexpr char32_t kSurrogateMask = 0x3FF;

// Searched by type, so the order is free. A device list change is false here because the printer
// keeps a separate flag for it.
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
    // Static because a reference to it is returned; its false flag means that a type missing from
    // the table never makes the host rebuild its streams.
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
    // CoInitializeEx also succeeds with S_FALSE when COM was already initialised on this thread,
    // and that too must be balanced; a failure must not be.
    if (Succeeded())
        CoUninitialize();
}

bool MessagePrinter::TakeDeviceChange()
{
    // Reading clears the flag, so several changes between two calls lead to one rebuild.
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
    // The depth grows after printing, so whatever is nested stands one step further in than this
    // line.
    PrintMessage(mDepth++, "begin", type, data, text);
}

void MessagePrinter::OnAudioIOEndMessage(bool outermost, MessageType type, long data, String text)
{
    AudioDeviceMessageReceiver::OnAudioIOEndMessage(outermost, type, data, text);
    // Lowered before printing, so that the end lines up with its begin; an end without a begin
    // stays at depth 0.
    mDepth = mDepth > 0 ? mDepth - 1 : 0;
    PrintMessage(mDepth, data != 0 ? "end, succeeded" : "end, failed", type, data, text);
    if (type == kDeviceDropout)
        ++mDropoutReports;
    // Set at any nesting depth and also when the message ended in failure, unlike the list flag,
    // which waits for the outermost end.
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

std::string Text(const std::wstring& text)
{
    String units;
    units.reserve(text.size());
    for (const wchar_t wide : text) {
        const auto unit = static_cast<char32_t>(wide);
        if constexpr (sizeof(wchar_t) > sizeof(char16_t)) {
            if (unit >= kFirstSupplementaryCodePoint) {
                // U+1F600 gives the offset 0xF600: its upper bits 0x3D make 0xD83D and its lower
                // ten bits 0x200 make 0xDE00.
                const char32_t offset = unit - kFirstSupplementaryCodePoint;
                units.push_back(static_cast<char16_t>(kHighSurrogateFirst + (offset >> kSurrogateBits)));
                units.push_back(static_cast<char16_t>(kLowSurrogateFirst + (offset & kSurrogateMask)));
                continue;
            }
        }
        units.push_back(static_cast<char16_t>(unit));
    }
    return Text(units);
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
    // Returning the exit code lets a caller end with this call, or ignore the value and carry on.
    std::fprintf(stderr, "zelaudiohost: %s: %s (error %d)\n", what.c_str(),
                 Text(GetDisplayStringFromErrorCode(code)).c_str(), static_cast<int>(code));
    return kExitFailure;
}

int FailCom(const ComScope& com)
{
    std::fprintf(stderr, "zelaudiohost: COM did not start (0x%08lX)\n", static_cast<unsigned long>(com.Result()));
    return kExitFailure;
}

void PrintLines(const std::string& text)
{
    std::string lines;
    lines.reserve(text.size());
    // Only a '\r' directly before '\n' is dropped: "a\r\nb\rc" becomes "a\nb\rc".
    for (std::size_t i = 0; i < text.size(); ++i)
        if (text[i] != '\r' || i + 1 >= text.size() || text[i + 1] != '\n')
            lines += text[i];
    std::fputs(lines.c_str(), stdout);
    std::fflush(stdout);
}

ErrorCode OpenDefaultDevices()
{
    const ErrorCode result = LoadDefaultDevice();
    // Runs after a failure too, so pending messages are delivered before the caller acts on the
    // result.
    zelcore::threads::ProcessPendingEvents();
    return result;
}

}  // namespace zelaudiohost
