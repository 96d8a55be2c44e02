#pragma once

// What the host's commands share: COM and the library for the life of a command, a receiver
// that prints every message, and the texts of errors. Everything here belongs to the main
// thread, which runs the event loop.

#include <functional>
#include <string>
#include <vector>

#include "zelaudiodevice/zelaudiodevice.h"

namespace zelaudiohost {

using zelcore::utility::String;

/// The process's exit codes.
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;

/// The classes that `--class` names, by their four-character codes.
struct ClassName {
    const char* name;
    unsigned long classID;
};
inline constexpr ClassName kClassNames[] = {
    {"mme", 0x6D6D6520},   // 'mme '
    {"asio", 0x6173696F},  // 'asio'
};

/// COM on the main thread, from construction to destruction: the device classes need it.
class ComScope {
public:
    ComScope();
    ~ComScope();
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;

    bool Succeeded() const { return mResult >= 0; }
    long Result() const { return mResult; }

private:
    long mResult;
};

/// The library, from Initialize to Shutdown.
class LibraryScope {
public:
    LibraryScope() { zelaudiodevice::Initialize(); }
    ~LibraryScope() { zelaudiodevice::Shutdown(); }
    LibraryScope(const LibraryScope&) = delete;
    LibraryScope& operator=(const LibraryScope&) = delete;
};

/// Prints every message that the library sends, counts the dropout reports, and notes when the
/// device changed so that the host makes its streams and callback again. Construct it after the
/// library's Initialize and destroy it before Shutdown.
class MessagePrinter : public zelaudiodevice::AudioDeviceMessageReceiver {
public:
    MessagePrinter() = default;

    /// True once after every change that ended since the last question.
    bool TakeDeviceChange();
    bool ChangePending() const { return mDeviceChanged || mDeviceListChanged; }
    /// True once after the device list changed since the last question.
    bool TakeDeviceListChange();
    long DropoutReports() const { return mDropoutReports; }

protected:
    void OnAudioIOBeginMessage(bool outermost, zelaudiodevice::MessageType type, long data, String text) override;
    void OnAudioIOEndMessage(bool outermost, zelaudiodevice::MessageType type, long data, String text) override;
    void OnAudioIOProcessChange(zelaudiodevice::MessageType type, long data, String text) override;

private:
    int mDepth = 0;
    bool mDeviceChanged = false;
    bool mDeviceListChanged = false;
    long mDropoutReports = 0;
};

/// UTF-8 for the console.
std::string Text(const String& text);
/// UTF-8 of a wide stream's text: UTF-16 units where wchar_t has 16 bits, code points where it has 32.
std::string Text(const std::wstring& text);
/// A four-character code as text, e.g. "mme ".
std::string FourCC(unsigned long code);
/// Prints "zelaudiohost: <what>: <the library's text> (error N)" and answers kExitFailure.
int Fail(const std::string& what, zelaudiodevice::ErrorCode code);
/// Prints that COM did not start and answers kExitFailure.
int FailCom(const ComScope& com);
/// Prints `text` as it is, with every "\r\n" turned into "\n" (standard output adds the line
/// ends of the platform), and flushes.
void PrintLines(const std::string& text);

/// Lets the default class open its remembered or default devices, and delivers what that posted.
zelaudiodevice::ErrorCode OpenDefaultDevices();

struct ToneOptions {
    std::string className;
    unsigned long classID = 0;
    double seconds = 5.0;
    double rate = 0.0;  // the stream's rate; 0: the device's
    std::string recordPath;
    std::string settingsPath;
};

/// Gives the console its next line, without the line end; false once the input has ended.
/// Called on a thread of the console's own, never on the main thread.
using LineReader = std::function<bool(std::string& line)>;

int RunList();
int RunTone(const ToneOptions& options);
/// Runs the library's console commands, one a line from `readLine`, on the default pair, and
/// answers kExitSuccess when the input has ended.
int RunConsole(const LineReader& readLine);
/// Runs the library's self-test suite, or only the named cases; kExitFailure for a name that
/// no case has, or when a case failed.
int RunSelftest(const std::vector<std::string>& names);

}  // namespace zelaudiohost
