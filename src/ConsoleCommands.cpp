/*
 * Lets someone at a debug console pick audio devices and resamplers, switch the test tone and
 * change the sample rate by typing text. A command that takes arguments first passes them through
 * ReadArguments, which either yields the exact number of tokens or prints the usage line and ends
 * the command. Tokens then become numbers through ReadNumber or ReadWholeNumber, and device
 * numbers become a class and UID through FindDevice. The commands keep no state of their own; they
 * act through the library's functions and the resampler registry. RegisterCommands must run before
 * the console registry knows them.
 */
#include "ConsoleCommands.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "AudioDevice.h"
#include "Resampler/AudioDeviceResamplerRegistry.h"
#include "Settings.h"
#include "zelaudiodevice/AudioDeviceMgr.h"

namespace zelaudiodevice::ConsoleCommands {
namespace {

using zelcore::utility::AsciiToUTF16;
using zelcore::utility::String;

// The fixed ASCII texts of one command. RegisterCommands hands name and help to the registry,
// while usage is what ReadArguments prints when the argument count is wrong.
struct CommandText {
    const char* name;
    const char* help;
    const char* usage;
};

constexpr CommandText kSelectDeviceText{"zelaudiodevice.SelectDevice",
                                        "zelaudiodevice.SelectDevice - Selects an audio device (1-N)",
                                        "zelaudiodevice.SelectDevice index"};
constexpr CommandText kSelectMultiDeviceText{
    "zelaudiodevice.SelectMultiDevice",
    "zelaudiodevice.SelectMultiDevice index index bool - Creates an aggregated device for input and output",
    "zelaudiodevice.SelectMultiDevice index index input_is_master"};
// The usage text is empty because this command ignores its arguments and so never reaches
// ReadArguments.
constexpr CommandText kGetResamplerListText{"zelaudiodevice.GetResamplerList",
                                            "zelaudiodevice.GetResamplerList - output available resampler", ""};
constexpr CommandText kSetResamplerText{"zelaudiodevice.SetResampler",
                                        "zelaudiodevice.SetResampler - Selects a resampler (1-N)",
                                        "zelaudiodevice.SetResampler index"};
constexpr CommandText kEnableDisableTestToneText{
    "zelaudiodevice.EnableDisableTestTone",
    "zelaudiodevice.EnableDisableTestTone - Enabled/Disables test-tone generation",
    "zelaudiodevice.EnableDisableTestTone 0-disable/1-enable"};
constexpr CommandText kSetSampleRateText{"IO.Audio.SetSampleRate",
                                         "IO.Audio.SetSampleRate - Specifies new device sample rate",
                                         "IO.Audio.SetSampleRate <sample rate>"};

constexpr const char* kArgumentDelimiter = " ";
constexpr const char* kSuccessLine = "Success.";
constexpr const char* kFailureLine = "Failed.";

// A UTF-16 pair splits a code point above 0xFFFF: after 0x10000 is subtracted, the high surrogate
// carries the upper ten bits and the low surrogate the lower ten.
constexpr char32_t kHighSurrogateFirst = 0xD800;
constexpr char32_t kHighSurrogateLast = 0xDBFF;
constexpr char32_t kLowSurrogateFirst = 0xDC00;
constexpr char32_t kLowSurrogateLast = 0xDFFF;
constexpr char32_t kFirstSupplementaryCodePoint = 0x10000;

// The console stream is wide: UTF-16 units as they are where wchar_t has 16 bits, code points
// where it has 32.
std::wstring ToWide(const String& text)
{
    std::wstring wide;
    wide.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char32_t unit = text[i];
        // Decided at compile time: where wchar_t has 16 bits this branch is dropped and pairs pass
        // through as two units.
        if constexpr (sizeof(wchar_t) >= sizeof(char32_t)) {
            // The test of i + 1 comes before the reads of text[i + 1], so a high surrogate at the
            // very end is not paired with anything. An unpaired surrogate falls through and is
            // copied unchanged.
            const bool pairStarts = unit >= kHighSurrogateFirst && unit <= kHighSurrogateLast && i + 1 < text.size() &&
                                    text[i + 1] >= kLowSurrogateFirst && text[i + 1] <= kLowSurrogateLast;
            if (pairStarts) {
                // The increment consumes the low half, so the loop does not emit it a second time.
                // For 0xD83D 0xDE00 the sum below is 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
                const char32_t low = text[++i];
                const char32_t codePoint =
                    kFirstSupplementaryCodePoint + ((unit - kHighSurrogateFirst) << 10) + (low - kLowSurrogateFirst);
                wide.push_back(static_cast<wchar_t>(codePoint));
                continue;
            }
        }
        wide.push_back(static_cast<wchar_t>(unit));
    }
    return wide;
}

void WriteLine(std::wostream& output, const String& line)
{
    output << ToWide(line) << L"\r\n" << std::flush;
}

// For the constant texts, which must be ASCII; the work is done by the String overload.
void WriteLine(std::wostream& output, const char* line)
{
    WriteLine(output, AsciiToUTF16(line));
}

// The tokens before the first empty one: two blanks in a row end the arguments.
long CountArguments(const String& arguments)
{
    if (arguments.empty())
        return 0;
    const String delimiter = AsciiToUTF16(kArgumentDelimiter);
    StringTokenizer tokens(arguments, delimiter);
    long count = 0;
    // Taking a token advances the tokenizer, so the count uses up this one and ReadArguments has
    // to build another to fetch the values. With "1 2  3" the third token is empty and the result
    // is 2.
    while (tokens.HasMoreTokens() && !tokens.NextToken().empty())
        ++count;
    return count;
}

// Exactly `count` argument tokens; otherwise the usage line is written and there are none.
std::optional<std::vector<String>> ReadArguments(const String& arguments, long count, const CommandText& text,
                                                 std::wostream& output)
{
    // Once the count matches, the first `count` tokens are known to exist and to be non-empty, so
    // the loop below takes them without asking HasMoreTokens. Tokens after a double blank are not
    // counted and not returned.
    if (arguments.empty() || CountArguments(arguments) != count) {
        WriteLine(output, text.usage);
        return std::nullopt;
    }
    const String delimiter = AsciiToUTF16(kArgumentDelimiter);
    StringTokenizer tokens(arguments, delimiter);
    std::vector<String> values;
    for (long i = 0; i < count; ++i)
        values.push_back(tokens.NextToken());
    return values;
}

// A number at the start of the token; none when there is no number or it is not finite.
std::optional<double> ReadNumber(const String& token)
{
    double value = 0.0;
    // Trailing text is ignored, so "48000Hz" reads as 48000. The finite test matters to
    // ReadWholeNumber: a NaN would pass both of its range comparisons and reach the cast to int.
    if (!zelcore::utility::StringToNumber(token, value, zelcore::utility::kNumberIgnoreTrailing) ||
        !std::isfinite(value))
        return std::nullopt;
    return value;
}

// A number truncated toward zero; none when it is no number or lies beyond the 32-bit range, so
// that such text matches nothing.
std::optional<int> ReadWholeNumber(const String& token)
{
    const std::optional<double> value = ReadNumber(token);
    if (!value)
        return std::nullopt;
    // Truncation comes before the range test, so 2147483647.9 is accepted as 2147483647 while
    // 2147483648 is refused. A double holds both limits exactly, and converting a value outside
    // them to int would be undefined behaviour.
    const double whole = std::trunc(*value);
    if (whole < static_cast<double>(std::numeric_limits<std::int32_t>::min()) ||
        whole > static_cast<double>(std::numeric_limits<std::int32_t>::max()))
        return std::nullopt;
    return static_cast<int>(whole);
}

// Device number `index`, counted from 1 over the classes in order and each class's devices in
// UID order.
bool FindDeviceByIndex(int index, unsigned long& classID, String& uid, String& name)
{
    std::vector<unsigned long> classes;
    GetDeviceClassList(classes);
    // The count runs on across classes and is not reset for each one. With two devices in the
    // first class and three in the second, index 4 is the second device of the second class.
    long number = 0;
    for (const unsigned long deviceClass : classes) {
        DeviceInfoMap devices;
        GetDeviceInfoMap(deviceClass, devices, kAnyInputOutput);
        for (const auto& [deviceUID, info] : devices) {
            // The first number compared is 1, so zero and negative indexes match nothing. The
            // output parameters are written only on a match and keep their old values otherwise.
            if (++number == index) {
                classID = deviceClass;
                uid = deviceUID;
                name = info.mName;
                return true;
            }
        }
    }
    return false;
}

struct FoundDevice {
    unsigned long classID = 0;
    String uid;
    String name;
};

// Turns a typed device number into the class, UID and name that the selecting commands need. Text
// that is no number and a number beyond the last device both give no result, so callers cannot
// tell the two apart.
std::optional<FoundDevice> FindDevice(const String& token)
{
    const std::optional<int> index = ReadWholeNumber(token);
    FoundDevice device;
    if (!index || !FindDeviceByIndex(*index, device.classID, device.uid, device.name))
        return std::nullopt;
    return device;
}

// Each instantiation is a plain function with the same signature, which lets RegisterCommands keep
// the creators of different command classes in one table. The new object is handed over as a raw
// pointer.
template <class CommandClass>
zelcore::console::Command* CreateCommand(const String& name, const String& help)
{
    return new CommandClass(name, help);
}

}  // namespace

void SelectDevice::Execute(const String& arguments, std::wostream& output)
{
    const auto values = ReadArguments(arguments, 1, kSelectDeviceText, output);
    if (!values)
        return;
    // Preset to a failure, so that a device number that matches nothing still ends in the failure
    // line.
    ErrorCode result = kDeviceFailedToOpen;
    if (const std::optional<FoundDevice> device = FindDevice((*values)[0])) {
        result = zelaudiodevice::SelectDevice(device->classID, device->uid, false);
        // Written after the attempt and whatever its outcome; the line that follows tells whether
        // the selection worked.
        WriteLine(output, AsciiToUTF16("Selecting ") + device->name);
    }
    WriteLine(output, result == kNoError ? kSuccessLine : kFailureLine);
}

void SelectMultiDevice::Execute(const String& arguments, std::wostream& output)
{
    const auto values = ReadArguments(arguments, 3, kSelectMultiDeviceText, output);
    if (!values)
        return;
    // Stays a failure unless both devices are found and the third argument is a number; in that
    // case nothing is selected.
    ErrorCode result = kDeviceFailedToOpen;
    const std::optional<FoundDevice> input = FindDevice((*values)[0]);
    const std::optional<FoundDevice> outputDevice = FindDevice((*values)[1]);
    const std::optional<int> inputIsMaster = ReadWholeNumber((*values)[2]);
    if (input && outputDevice && inputIsMaster) {
        // The console takes the input device first, but the class passed on is the output
        // device's; the input contributes only its UID. Any whole number other than 0 makes the
        // input the master, while "0.5" truncates to 0 and does not.
        result = zelaudiodevice::SelectMultiDevice(outputDevice->classID, input->uid, outputDevice->uid,
                                                   *inputIsMaster != 0, String(), String());
    }
    WriteLine(output, result == kNoError ? kSuccessLine : kFailureLine);
}

void GetResamplerList::Execute(const String& /*arguments*/, std::wostream& output)
{
    const AudioDeviceResamplerRegistry* const registry = AudioDeviceResamplerRegistry::GetInstance();
    // SetResampler walks the same registry range and also counts from 1, so the numbers printed
    // here are the ones it accepts. Both loops must keep the same order and start.
    long number = 0;
    for (auto creator = registry->Begin(); creator != registry->End(); ++creator)
        WriteLine(output,
                  zelcore::utility::NumberToString(++number) + AsciiToUTF16(". ") + (*creator)->GetDisplayName());
}

void SetResampler::Execute(const String& arguments, std::wostream& output)
{
    const auto values = ReadArguments(arguments, 1, kSetResamplerText, output);
    if (!values)
        return;
    const std::optional<int> index = ReadWholeNumber((*values)[0]);
    // Text that is no number ends the command without a line of output, as does an index that the
    // loop below does not reach; the selected resampler then stays as it was.
    if (!index)
        return;
    AudioDeviceResamplerRegistry* const registry = AudioDeviceResamplerRegistry::GetInstance();
    long number = 0;
    for (auto creator = registry->Begin(); creator != registry->End(); ++creator) {
        if (++number == *index) {
            // The registry stores the resampler's ID, not its position; the number serves only to
            // find the entry.
            registry->SetSelectedResamplerID((*creator)->GetID());
            WriteLine(output, AsciiToUTF16("Now use ") + (*creator)->GetDisplayName());
            return;
        }
    }
}

void EnableDisableTestTone::Execute(const String& arguments, std::wostream& output)
{
    const auto values = ReadArguments(arguments, 1, kEnableDisableTestToneText, output);
    if (!values)
        return;
    // Any whole number other than 0 switches the tone on, so "2" and "-1" act like "1". Text that
    // is no number leaves the setting alone, and no result line is written in any of these cases.
    if (const std::optional<int> enable = ReadWholeNumber((*values)[0]))
        AudioDevice::SetTestToneEnabled(*enable != 0);
}

void SetSampleRate::Execute(const String& arguments, std::wostream& output)
{
    const auto values = ReadArguments(arguments, 1, kSetSampleRateText, output);
    if (!values)
        return;
    // Remains the result when the text is no number or the value does not fit a float.
    ErrorCode result = kParameterOutOfRange;
    const std::optional<double> rate = ReadNumber((*values)[0]);
    // ReadNumber is used rather than ReadWholeNumber, so a fractional rate keeps its fraction. The
    // magnitude is tested before the cast because converting a double beyond the float range is
    // undefined; whether the rate suits the device is left to SetSampleRate.
    if (rate && std::fabs(*rate) <= static_cast<double>(std::numeric_limits<float>::max()))
        result = zelaudiodevice::SetSampleRate(static_cast<float>(*rate));
    // The rate is taken by the reopening at the group change's end: a reopening that failed is
    // a failed command, not a success.
    if (result == kNoError)
        result = zelaudiodevice::GetErrorOccuredDuringLastGroupChange();
    WriteLine(output, result == kNoError ? kSuccessLine : kFailureLine);
}

void RegisterCommands()
{
    struct Registration {
        // A reference suffices because the texts are constants at namespace scope and outlive the
        // table.
        const CommandText& text;
        zelcore::console::CommandCreator creator;
    };
    // The rows are registered from top to bottom, so their order here is the registration order.
    const Registration registrations[] = {
        {kSelectDeviceText, &CreateCommand<SelectDevice>},
        {kSelectMultiDeviceText, &CreateCommand<SelectMultiDevice>},
        {kGetResamplerListText, &CreateCommand<GetResamplerList>},
        {kSetResamplerText, &CreateCommand<SetResampler>},
        {kEnableDisableTestToneText, &CreateCommand<EnableDisableTestTone>},
        {kSetSampleRateText, &CreateCommand<SetSampleRate>},
    };
    zelcore::console::CommandRegistry& registry = zelcore::console::CommandRegistry::Get();
    for (const Registration& registration : registrations) {
        registry.RegisterCommand(AsciiToUTF16(registration.text.name), AsciiToUTF16(registration.text.help),
                                 registration.creator);
    }
}

}  // namespace zelaudiodevice::ConsoleCommands
