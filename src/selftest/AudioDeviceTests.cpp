#include "zelaudiodevice/AudioDeviceTests.h"

#include <string_view>
#include <vector>

#include "AudioPrimer.h"
#include "zelaudiodevice/AudioDeviceMgr.h"
#include "zelcore/Threads.h"

namespace zelaudiodevice {

using zelcore::utility::NumberToString;
using zelcore::utility::String;
using zelunittesting::TestCase;
using zelunittesting::TestContext;
using zelunittesting::UTF16EndLine;
using zelunittesting::UTF16OStream;
using zelunittesting::UTF16StringStream;

const char* const AudioDeviceTests::kSuiteName = "AudioDeviceTests";

namespace {

constexpr long kPrimerFrames = 8192;
constexpr long kPrimerChannels = 2;
constexpr float kPrimerSampleRate = 44100.0f;
constexpr const char* kPrimerExecutorName = "zelaudiodevice::AudioDeviceTests::TestPrimer";
constexpr int kPrimerThreadPriority = 5;

/// What a device line of the listing shows after the number.
enum class DeviceLine { kName, kNameAndRate, kNameKindAndRate };

struct ListingSection {
    const char16_t* heading;
    InputOutputType filter;
    DeviceLine line;
};

constexpr ListingSection kListingSections[] = {
    {u"Only with inputs:", kInputOnly, DeviceLine::kName},
    {u"Only with outputs:", kOutputOnly, DeviceLine::kName},
    {u"Has inputs and maybe outputs:", kHasInput, DeviceLine::kNameAndRate},
    {u"Has outputs and maybe inputs:", kHasOutput, DeviceLine::kNameAndRate},
    {u"Anything:", kAnyInputOutput, DeviceLine::kNameKindAndRate},
};

/// The rate that the class reports for the device; 0 when it reports none.
double NominalRate(const unsigned long& classID, const String& uid)
{
    float rate = 0.0f;
    if (const AudioDeviceClassAccessorPtr deviceClass = GetDeviceClass(classID))
        deviceClass->GetDeviceSampleRate(uid, rate);
    return rate;
}

void WriteSection(UTF16OStream& out, const unsigned long& classID, const ListingSection& section)
{
    out << section.heading << UTF16EndLine;
    DeviceInfoMap devices;
    if (GetDeviceInfoMap(classID, devices, section.filter) == 0)
        return;
    long number = 0;
    for (const auto& [uid, info] : devices) {
        out << NumberToString(++number) << u"." << info.mName;
        if (section.line == DeviceLine::kNameAndRate)
            out << u"  (Nominal Rate:" << NumberToString(NominalRate(classID, uid)) << u")";
        else if (section.line == DeviceLine::kNameKindAndRate)
            out << u"  (" << (info.mNumInputs > 0 ? u"Has Inputs" : u"Has Outputs") << u", Nominal Rate:"
                << NumberToString(NominalRate(classID, uid)) << u")";
        out << UTF16EndLine;
    }
}

String ClassIDText(unsigned long classID)
{
    String text;
    for (int shift = 24; shift >= 0; shift -= 8)
        text.push_back(static_cast<char16_t>((classID >> shift) & 0xFFu));
    return text;
}

void WriteChannelNames(UTF16OStream& out, const AudioDeviceAccessorPtr& device, bool isInput)
{
    out << (isInput ? u"Input Channels:" : u"Output Channels:") << UTF16EndLine;
    std::vector<String> names;
    for (const String& name : device->GetChannelNames(isInput, names))
        out << u"  " << name << UTF16EndLine;
}

}  // namespace

AudioDeviceTests& AudioDeviceTests::operator=(const AudioDeviceTests& /*other*/)
{
    return *this;
}

zelunittesting::Test* AudioDeviceTests::CreateTest()
{
    auto* suite = new zelunittesting::TestSuite(kSuiteName);
    suite->AddTest(new TestCase<AudioDeviceTests>("GetDeviceList", &AudioDeviceTests::GetDeviceListTest));
    suite->AddTest(new TestCase<AudioDeviceTests>("SelectDevices", &AudioDeviceTests::SelectDevicesTest));
    suite->AddTest(
        new TestCase<AudioDeviceTests>("PopulateDeviceProperties", &AudioDeviceTests::PopulateDeviceProperties));
    suite->AddTest(new TestCase<AudioDeviceTests>("TestPrimer", &AudioDeviceTests::TestPrimerTest));
    return suite;
}

void AudioDeviceTests::GetDeviceList(UTF16StringStream& out)
{
    std::vector<unsigned long> classes;
    if (GetDeviceClassList(classes) == 0)
        return;
    for (const unsigned long& classID : classes) {
        out << u"Found following devices in class " << GetDeviceClassName(classID) << u":" << UTF16EndLine;
        for (const ListingSection& section : kListingSections)
            WriteSection(out, classID, section);
    }
}

void AudioDeviceTests::SelectDevices(UTF16StringStream& out)
{
    std::vector<unsigned long> classes;
    GetDeviceClassList(classes);
    for (const unsigned long& classID : classes) {
        String inputUID;
        String outputUID;
        DeviceInfoMap outputs;
        GetDeviceInfoMap(classID, outputs, kHasOutput);
        for (const auto& [uid, info] : outputs) {
            const ErrorCode result = SelectDevice(classID, uid, false);
            out << u"Selecting " << info.mName << (result == kNoError ? u" succeeded." : u" failed.") << UTF16EndLine;
            if (result == kNoError && info.mNumInputs == 0 && info.mNumOutputs > 0)
                outputUID = uid;
        }
        DeviceInfoMap inputs;
        GetDeviceInfoMap(classID, inputs, kInputOnly);
        for (const auto& [uid, info] : inputs) {
            if (info.mNumInputs > 0 && info.mNumOutputs == 0)
                inputUID = uid;
        }
        if (inputUID.empty() || outputUID.empty())
            continue;
        const ErrorCode result = SelectMultiDevice(classID, inputUID, outputUID, false, String(), String());
        out << u"Created multi device " << (result == kNoError ? u"successful." : u"unsuccessful.") << UTF16EndLine;
    }
}

void AudioDeviceTests::TestPrimer(UTF16StringStream& out)
{
    const zelcore::threads::ThreadedExecutorPtr executor =
        zelcore::threads::CreateAsyncThreadedExecutor(kPrimerExecutorName, 1, kPrimerThreadPriority, {}, {});
    RunPrimer(out, kPrimerFrames, kPrimerChannels, kPrimerSampleRate, executor, true);
    RunPrimer(out, kPrimerFrames, kPrimerChannels, kPrimerSampleRate, executor, false);
    executor->Shutdown();
    out << u"Primer test done" << UTF16EndLine;
}

void AudioDeviceTests::GetDeviceListTest(const TestContext& context)
{
    UTF16StringStream text;
    GetDeviceList(text);
    context.TraceOut() << text.str();
}

void AudioDeviceTests::SelectDevicesTest(const TestContext& context)
{
    UTF16StringStream text;
    SelectDevices(text);
    context.TraceOut() << text.str();
}

void AudioDeviceTests::TestPrimerTest(const TestContext& context)
{
    UTF16StringStream text;
    TestPrimer(text);
    context.TraceOut() << text.str();
}

void AudioDeviceTests::PopulateDeviceProperties(const TestContext& context)
{
    UTF16OStream& out = context.TraceOut();
    const AudioDeviceAccessorPtr device = GetCurrentDevice();
    if (!device)
        return;
    out << u"DeviceClass:" << ClassIDText(device->GetClassID()) << UTF16EndLine;
    out << u"DeviceName:" << device->GetDeviceName(false) << UTF16EndLine;
    out << u"Num Inputs/Outputs:" << NumberToString(device->GetNumChannels(true)) << u"/"
        << NumberToString(device->GetNumChannels(false)) << UTF16EndLine;
    out << u"Sample Rate:" << NumberToString(static_cast<double>(device->GetSampleRate())) << UTF16EndLine;
    out << u"I/O Blocksize:" << NumberToString(device->GetIOBlockSize()) << UTF16EndLine;
    WriteChannelNames(out, device, true);
    WriteChannelNames(out, device, false);
    out << u"Nominal Rate:" << NumberToString(NominalRate(device->GetClassID(), device->GetDeviceUID(false)))
        << UTF16EndLine;
}

}  // namespace zelaudiodevice
