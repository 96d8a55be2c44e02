#pragma once

// What the host's commands share: COM and the library for the life of a command, a receiver
// that prints every message, and the texts of errors. Everything here belongs to the main
// thread, which runs the event loop.

#include <string>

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
/// A four-character code as text, e.g. "mme ".
std::string FourCC(unsigned long code);
/// Prints "zelaudiohost: <what>: <the library's text> (error N)" and answers kExitFailure.
int Fail(const std::string& what, zelaudiodevice::ErrorCode code);

struct ToneOptions {
    std::string className;
    unsigned long classID = 0;
    double seconds = 5.0;
    double rate = 0.0;  // the stream's rate; 0: the device's
    std::string recordPath;
    std::string settingsPath;
};

int RunList();
int RunTone(const ToneOptions& options);

}  // namespace zelaudiohost
