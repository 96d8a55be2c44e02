// The wave API of the simulated machine, the sample formats it understands, and the multimedia
// file check. Output and input differ in their names and a few rules only, so each call exists
// once, for a direction.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <sys/stat.h>
#include <type_traits>

#include "Calls.h"
#include "Com.h"
#include "SoundModel.h"

namespace zelwin32::sim {

namespace {

// The subformats of WAVE_FORMAT_EXTENSIBLE: {0000000X-0000-0010-8000-00AA00389B71}.
constexpr GUID kSubtypePcm = {0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
constexpr GUID kSubtypeFloat = {0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
constexpr WORD kExtensibleExtraBytes = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);

// What the capabilities tell of the driver.
constexpr WORD kManufacturerMicrosoft = 1;
constexpr WORD kProductWdmAudio = 100;
constexpr MMVERSION kDriverVersion = 0x0A00;
constexpr char16_t kMapperName[] = u"Microsoft Sound Mapper";

constexpr float kFullScale8 = 128.0f;
constexpr float kFullScale16 = 32768.0f;
constexpr float kFullScale24 = 8388608.0f;
constexpr double kFullScale32 = 2147483648.0;

std::int32_t ReadInteger(const unsigned char* data, WORD bytes)
{
    // Little-endian, sign-extended from its top byte.
    std::uint32_t value = 0;
    for (WORD i = 0; i < bytes; ++i)
        value |= static_cast<std::uint32_t>(data[i]) << (8 * i);
    const unsigned shift = 32 - 8 * bytes;
    return static_cast<std::int32_t>(value << shift) >> shift;
}

void WriteInteger(std::int64_t value, unsigned char* data, WORD bytes)
{
    const auto bits = static_cast<std::uint32_t>(value);
    for (WORD i = 0; i < bytes; ++i)
        data[i] = static_cast<unsigned char>(bits >> (8 * i));
}

std::int64_t Quantize(float value, double fullScale)
{
    const double scaled = std::nearbyint(static_cast<double>(value) * fullScale);
    return static_cast<std::int64_t>(std::clamp(scaled, -fullScale, fullScale - 1.0));
}

template <class Handle>
std::uintptr_t ValueOf(Handle handle)
{
    return reinterpret_cast<std::uintptr_t>(handle);
}

/// The live handle a call names: its error when there is none or its device is gone.
struct Named {
    std::shared_ptr<WaveHandle> handle;
    MMRESULT error = MMSYSERR_NOERROR;
};

/// Sound lock held.
Named NameHandle(SoundModel& model, std::uintptr_t value, SoundDirection direction)
{
    Named named;
    named.handle = model.FindHandle(value, direction);
    if (named.handle == nullptr)
        named.error = MMSYSERR_INVALHANDLE;
    else if (named.handle->dead)
        named.error = MMSYSERR_NODRIVER;
    return named;
}

bool IsWholeHeader(const WAVEHDR* header, UINT size)
{
    return header != nullptr && size >= sizeof(WAVEHDR);
}

void FillCapsName(WCHAR (&field)[MAXPNAMELEN], const std::u16string& name)
{
    const std::size_t units = std::min<std::size_t>(name.size(), MAXPNAMELEN - 1);
    std::copy_n(name.begin(), units, field);
    field[units] = 0;
}

/// The caps of a device number, WAVE_MAPPER or an open handle. Sound lock held.
template <class Caps>
MMRESULT FillCaps(SoundModel& model, SoundDirection direction, UINT_PTR id, Caps& caps)
{
    const SoundDevice* device = nullptr;
    bool mapper = false;
    if (const auto handle = model.FindHandle(id, direction)) {
        if (handle->dead)
            return MMSYSERR_NODRIVER;
        device = model.Find(handle->device);
    } else if (id == WAVE_MAPPER || id == static_cast<UINT_PTR>(-1)) {
        mapper = true;
        device = model.FindByNumber(direction, WAVE_MAPPER);
        if (device == nullptr)
            return MMSYSERR_NODRIVER;
    } else if (id <= WAVE_MAPPER) {
        device = model.FindByNumber(direction, static_cast<UINT>(id));
    }
    if (device == nullptr)
        return MMSYSERR_BADDEVICEID;
    caps = Caps{};
    caps.wMid = kManufacturerMicrosoft;
    caps.wPid = kProductWdmAudio;
    caps.vDriverVersion = kDriverVersion;
    FillCapsName(caps.szPname, mapper ? std::u16string(kMapperName) : device->view.capsName);
    caps.dwFormats = device->view.capsFormats;
    caps.wChannels = device->view.capsChannels;
    return MMSYSERR_NOERROR;
}

template <class Caps>
MMRESULT GetCaps(CallSite& call, SoundDirection direction, UINT_PTR id, Caps* out, UINT size)
{
    if (const auto fault = call.TakeFault())
        return *fault;
    if (out == nullptr || size == 0)
        return MMSYSERR_INVALPARAM;
    SoundModel& model = SoundModel::Get();
    Caps caps{};
    {
        std::lock_guard guard(model.lock);
        const MMRESULT result = FillCaps(model, direction, id, caps);
        if (result != MMSYSERR_NOERROR)
            return result;
    }
    if constexpr (std::is_same_v<Caps, WAVEOUTCAPSW>)
        caps.dwSupport = WAVECAPS_VOLUME | WAVECAPS_LRVOLUME | WAVECAPS_SAMPLEACCURATE;
    std::memcpy(out, &caps, std::min<std::size_t>(size, sizeof caps));
    return MMSYSERR_NOERROR;
}

UINT CountDevices(CallSite& call, SoundDirection direction)
{
    call.Count();
    SoundModel& model = SoundModel::Get();
    std::lock_guard guard(model.lock);
    return model.CountPresent(direction);
}

MMRESULT Open(CallSite& call, SoundDirection direction, std::uintptr_t* out, UINT id, const WAVEFORMATEX* format,
              DWORD_PTR callback, DWORD flags)
{
    if (const auto fault = call.TakeFault())
        return *fault;
    if (format == nullptr)
        return MMSYSERR_INVALPARAM;
    const DWORD kind = flags & CALLBACK_TYPEMASK;
    const bool query = (flags & WAVE_FORMAT_QUERY) != 0;
    // The window and function callbacks are not among what this machine serves.
    if (kind != CALLBACK_NULL && kind != CALLBACK_EVENT && kind != CALLBACK_THREAD)
        return MMSYSERR_NOTSUPPORTED;
    const std::optional<SampleFormat> parsed = ParseWaveFormat(*format);
    std::shared_ptr<EventObject> event;
    if (kind == CALLBACK_EVENT && !query) {
        // Found first: the sound lock is never held while the machine lock is taken.
        Machine& machine = Machine::Get();
        Lock machineLock(machine.lock);
        event = FindObject<EventObject>(reinterpret_cast<HANDLE>(callback), KernelObject::Kind::Event);
    }

    SoundModel& model = SoundModel::Get();
    std::lock_guard guard(model.lock);
    if (id == WAVE_MAPPER && model.CountPresent(direction) == 0)
        return MMSYSERR_NODRIVER;
    SoundDevice* device = model.FindByNumber(direction, id);
    if (device == nullptr)
        return MMSYSERR_BADDEVICEID;
    if (!parsed || !DeviceAccepts(device->formats, *parsed))
        return WAVERR_BADFORMAT;
    if (query)
        return MMSYSERR_NOERROR;
    if (out == nullptr)
        return MMSYSERR_INVALPARAM;
    if (device->view.heldExclusively)
        return MMSYSERR_ALLOCATED;

    auto handle = std::make_shared<WaveHandle>();
    if (kind == CALLBACK_EVENT) {
        if (event == nullptr)
            return MMSYSERR_INVALPARAM;
        handle->event = std::move(event);
        handle->callback = CallbackKind::Event;
    } else if (kind == CALLBACK_THREAD) {
        handle->thread = static_cast<DWORD>(callback);
        handle->callback = CallbackKind::Thread;
    }
    handle->value = model.nextHandle;
    model.nextHandle += 0x10;
    handle->device = device->view.id;
    handle->direction = direction;
    handle->format = *parsed;
    handle->framesDue = FramesAt(model.clockNanoseconds, parsed->rate);
    std::memcpy(&handle->openedFormat, format,
                format->wFormatTag == WAVE_FORMAT_EXTENSIBLE ? sizeof(WAVEFORMATEXTENSIBLE) : sizeof(WAVEFORMATEX));
    if (format->wFormatTag != WAVE_FORMAT_EXTENSIBLE)
        handle->openedFormat.Format.cbSize = 0;
    model.handles.emplace(handle->value, handle);
    device->handles.push_back(handle);
    model.Deliver(*handle, direction == SoundDirection::Output ? MM_WOM_OPEN : MM_WIM_OPEN, 0);
    model.changed.notify_all();
    model.engineWake.notify_all();  // the clock has something to run
    *out = handle->value;
    return MMSYSERR_NOERROR;
}

MMRESULT Close(CallSite& call, SoundDirection direction, std::uintptr_t value)
{
    if (const auto fault = call.TakeFault())
        return *fault;
    SoundModel& model = SoundModel::Get();
    std::lock_guard guard(model.lock);
    const std::shared_ptr<WaveHandle> handle = model.FindHandle(value, direction);
    if (handle == nullptr)
        return MMSYSERR_INVALHANDLE;
    // A live device keeps its buffers until they are given back; a dead one never gives them back.
    if (!handle->dead && !handle->queue.empty())
        return WAVERR_STILLPLAYING;
    if (!handle->dead)
        model.Deliver(*handle, direction == SoundDirection::Output ? MM_WOM_CLOSE : MM_WIM_CLOSE, 0);
    model.handles.erase(value);
    if (SoundDevice* device = model.Find(handle->device))
        std::erase(device->handles, handle);
    model.changed.notify_all();
    return MMSYSERR_NOERROR;
}

MMRESULT Prepare(CallSite& call, SoundDirection direction, std::uintptr_t value, WAVEHDR* header, UINT size)
{
    if (const auto fault = call.TakeFault())
        return *fault;
    SoundModel& model = SoundModel::Get();
    std::lock_guard guard(model.lock);
    const Named named = NameHandle(model, value, direction);
    if (named.error != MMSYSERR_NOERROR)
        return named.error;
    if (!IsWholeHeader(header, size) || header->lpData == nullptr)
        return MMSYSERR_INVALPARAM;
    const DWORD flags = LoadFlags(*header);
    if ((flags & WHDR_INQUEUE) != 0)
        return WAVERR_STILLPLAYING;
    StoreFlags(*header, flags | WHDR_PREPARED);
    return MMSYSERR_NOERROR;
}

MMRESULT Unprepare(CallSite& call, SoundDirection direction, std::uintptr_t value, WAVEHDR* header, UINT size)
{
    if (const auto fault = call.TakeFault())
        return *fault;
    SoundModel& model = SoundModel::Get();
    std::lock_guard guard(model.lock);
    const Named named = NameHandle(model, value, direction);
    if (named.error != MMSYSERR_NOERROR)
        return named.error;
    if (!IsWholeHeader(header, size))
        return MMSYSERR_INVALPARAM;
    const DWORD flags = LoadFlags(*header);
    if ((flags & WHDR_INQUEUE) != 0)
        return WAVERR_STILLPLAYING;
    StoreFlags(*header, flags & ~WHDR_PREPARED);
    return MMSYSERR_NOERROR;
}

/// waveOutWrite and waveInAddBuffer: the header becomes the driver's.
MMRESULT Queue(CallSite& call, SoundDirection direction, std::uintptr_t value, WAVEHDR* header, UINT size)
{
    if (const auto fault = call.TakeFault())
        return *fault;
    SoundModel& model = SoundModel::Get();
    std::lock_guard guard(model.lock);
    const Named named = NameHandle(model, value, direction);
    if (named.error != MMSYSERR_NOERROR)
        return named.error;
    if (!IsWholeHeader(header, size))
        return MMSYSERR_INVALPARAM;
    const DWORD flags = LoadFlags(*header);
    if ((flags & WHDR_PREPARED) == 0)
        return WAVERR_UNPREPARED;
    if ((flags & WHDR_INQUEUE) != 0)
        return WAVERR_STILLPLAYING;
    WaveHandle& handle = *named.handle;
    if (direction == SoundDirection::Input)
        std::atomic_ref<DWORD>(header->dwBytesRecorded).store(0, std::memory_order_relaxed);
    StoreFlags(*header, (flags & ~WHDR_DONE) | WHDR_INQUEUE);
    handle.queue.push_back(header);
    if (direction == SoundDirection::Output && !handle.paused)
        handle.playing = true;
    model.changed.notify_all();
    return MMSYSERR_NOERROR;
}

/// Gives back every queued buffer at once; an input's come back with what they hold.
void ReturnAll(SoundModel& model, WaveHandle& handle)
{
    while (!handle.queue.empty()) {
        WAVEHDR* header = handle.queue.front();
        model.GiveBack(handle, header, handle.direction == SoundDirection::Input ? handle.headBytes : 0);
    }
    handle.headBytes = 0;
}

/// The transport calls: pause, restart, reset, start, stop.
template <class Change>
MMRESULT Transport(CallSite& call, SoundDirection direction, std::uintptr_t value, Change&& change)
{
    if (const auto fault = call.TakeFault())
        return *fault;
    SoundModel& model = SoundModel::Get();
    std::lock_guard guard(model.lock);
    const Named named = NameHandle(model, value, direction);
    if (named.error != MMSYSERR_NOERROR)
        return named.error;
    change(model, *named.handle);
    model.changed.notify_all();
    return MMSYSERR_NOERROR;
}

/// Copies a text with its terminator into a caller's buffer of `bytes` bytes.
MMRESULT AnswerText(const std::u16string& text, DWORD_PTR buffer, DWORD_PTR bytes)
{
    const std::size_t needed = (text.size() + 1) * sizeof(char16_t);
    if (buffer == 0 || bytes < needed)
        return MMSYSERR_INVALPARAM;
    std::memcpy(reinterpret_cast<void*>(buffer), text.c_str(), needed);
    return MMSYSERR_NOERROR;
}

MMRESULT AnswerSize(const std::u16string& text, DWORD_PTR size)
{
    if (size == 0)
        return MMSYSERR_INVALPARAM;
    *reinterpret_cast<ULONG*>(size) = static_cast<ULONG>((text.size() + 1) * sizeof(char16_t));
    return MMSYSERR_NOERROR;
}

MMRESULT Message(CallSite& call, SoundDirection direction, std::uintptr_t target, UINT message, DWORD_PTR first,
                 DWORD_PTR second)
{
    if (const auto fault = call.TakeFault())
        return *fault;
    SoundModel& model = SoundModel::Get();
    std::lock_guard guard(model.lock);
    const bool mapper = target == WAVE_MAPPER || target == static_cast<std::uintptr_t>(-1);
    if (mapper) {
        if (message != DRVM_MAPPER_PREFERRED_GET)
            return MMSYSERR_NOTSUPPORTED;
        const SoundDevice* preferred = model.FindByNumber(direction, WAVE_MAPPER);
        if (preferred == nullptr)
            return MMSYSERR_NODRIVER;
        if (first == 0 || second == 0)
            return MMSYSERR_INVALPARAM;
        *reinterpret_cast<DWORD*>(first) = model.ViewOf(*preferred).waveNumber;
        *reinterpret_cast<DWORD*>(second) = 0;
        return MMSYSERR_NOERROR;
    }
    const SoundDevice* device = nullptr;
    if (const auto handle = model.FindHandle(target, direction)) {
        if (handle->dead)
            return MMSYSERR_NODRIVER;
        device = model.Find(handle->device);
    } else if (target < WAVE_MAPPER) {
        device = model.FindByNumber(direction, static_cast<UINT>(target));
    }
    if (device == nullptr)
        return MMSYSERR_BADDEVICEID;
    switch (message) {
    case DRV_QUERYDEVICEINTERFACESIZE:
        return AnswerSize(device->view.interfacePath, first);
    case DRV_QUERYDEVICEINTERFACE:
        return AnswerText(device->view.interfacePath, first, second);
    case DRV_QUERYFUNCTIONINSTANCEIDSIZE:
    case DRV_QUERYFUNCTIONINSTANCEID:
        // Endpoints, and so their ids, came with Core Audio.
        if (!model.coreAudioPresent)
            return MMSYSERR_NOTSUPPORTED;
        return message == DRV_QUERYFUNCTIONINSTANCEIDSIZE ? AnswerSize(device->view.functionInstanceId, first)
                                                          : AnswerText(device->view.functionInstanceId, first, second);
    default:
        return MMSYSERR_NOTSUPPORTED;
    }
}

bool EqualsIgnoringCase(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

std::optional<SampleFormat> ParseWaveFormat(const WAVEFORMATEX& format)
{
    SampleFormat parsed;
    parsed.channels = format.nChannels;
    parsed.rate = format.nSamplesPerSec;
    const WORD bits = format.wBitsPerSample;
    switch (format.wFormatTag) {
    case WAVE_FORMAT_PCM:
        break;
    case WAVE_FORMAT_IEEE_FLOAT:
        parsed.isFloat = true;
        break;
    case WAVE_FORMAT_EXTENSIBLE: {
        if (format.cbSize < kExtensibleExtraBytes)
            return std::nullopt;
        const auto& extensible = reinterpret_cast<const WAVEFORMATEXTENSIBLE&>(format);
        const WORD valid = extensible.Samples.wValidBitsPerSample;
        if (valid == 0 || valid > bits)
            return std::nullopt;
        if (extensible.SubFormat == kSubtypeFloat)
            parsed.isFloat = true;
        else if (extensible.SubFormat != kSubtypePcm)
            return std::nullopt;
        break;
    }
    default:
        return std::nullopt;
    }
    if (parsed.isFloat ? bits != 32 : (bits % 8 != 0 || bits < 8 || bits > 32))
        return std::nullopt;
    parsed.bytes = static_cast<WORD>(bits / 8);
    if (parsed.channels == 0 || parsed.rate == 0 || format.nBlockAlign != parsed.BlockAlign() ||
        format.nAvgBytesPerSec != parsed.BlockAlign() * parsed.rate)
        return std::nullopt;
    return parsed;
}

bool DeviceAccepts(const std::vector<SoundFormatRange>& ranges, const SampleFormat& format)
{
    return std::any_of(ranges.begin(), ranges.end(), [&](const SoundFormatRange& range) {
        const bool width = format.isFloat
                               ? range.isFloat
                               : !range.isFloat && format.bytes >= range.minBytes && format.bytes <= range.maxBytes;
        return width && format.channels >= range.minChannels && format.channels <= range.maxChannels &&
               format.rate >= range.minRate && format.rate <= range.maxRate;
    });
}

float DecodeSample(const unsigned char* data, const SampleFormat& format)
{
    if (format.isFloat) {
        float value = 0;
        std::memcpy(&value, data, sizeof value);
        return value;
    }
    switch (format.bytes) {
    case 1:
        return (static_cast<float>(data[0]) - kFullScale8) / kFullScale8;  // 8-bit samples are unsigned
    case 2:
        return static_cast<float>(ReadInteger(data, 2)) / kFullScale16;
    case 3:
        return static_cast<float>(ReadInteger(data, 3)) / kFullScale24;
    default:
        return static_cast<float>(ReadInteger(data, 4) / kFullScale32);
    }
}

void EncodeSample(float value, unsigned char* data, const SampleFormat& format)
{
    if (format.isFloat) {
        std::memcpy(data, &value, sizeof value);
        return;
    }
    switch (format.bytes) {
    case 1:
        data[0] = static_cast<unsigned char>(Quantize(value, kFullScale8) + static_cast<std::int64_t>(kFullScale8));
        break;
    case 2:
        WriteInteger(Quantize(value, kFullScale16), data, 2);
        break;
    case 3:
        WriteInteger(Quantize(value, kFullScale24), data, 3);
        break;
    default:
        WriteInteger(Quantize(value, kFullScale32), data, 4);
        break;
    }
}

}  // namespace zelwin32::sim

using namespace zelwin32::sim;

namespace {

constexpr SoundDirection kOut = SoundDirection::Output;
constexpr SoundDirection kIn = SoundDirection::Input;

/// waveOutOpen and waveInOpen: Open, handing the handle out as the direction's own type.
template <class Handle>
MMRESULT OpenAs(CallSite& call, SoundDirection direction, Handle* handle, UINT id, const WAVEFORMATEX* format,
                DWORD_PTR callback, DWORD flags)
{
    std::uintptr_t value = 0;
    const MMRESULT result = Open(call, direction, handle != nullptr ? &value : nullptr, id, format, callback, flags);
    if (result == MMSYSERR_NOERROR && handle != nullptr && (flags & WAVE_FORMAT_QUERY) == 0)
        *handle = reinterpret_cast<Handle>(value);
    return result;
}

}  // namespace

UINT WINAPI waveOutGetNumDevs()
{
    static CallSite& call = CallSite::Named("waveOutGetNumDevs");
    return CountDevices(call, kOut);
}

MMRESULT WINAPI waveOutGetDevCapsW(UINT_PTR uDeviceID, LPWAVEOUTCAPSW pwoc, UINT cbwoc)
{
    static CallSite& call = CallSite::Named("waveOutGetDevCapsW");
    return GetCaps(call, kOut, uDeviceID, pwoc, cbwoc);
}

MMRESULT WINAPI waveOutOpen(LPHWAVEOUT phwo, UINT uDeviceID, LPCWAVEFORMATEX pwfx, DWORD_PTR dwCallback, DWORD_PTR,
                            DWORD fdwOpen)
{
    static CallSite& call = CallSite::Named("waveOutOpen");
    return OpenAs(call, kOut, phwo, uDeviceID, pwfx, dwCallback, fdwOpen);
}

MMRESULT WINAPI waveOutClose(HWAVEOUT hwo)
{
    static CallSite& call = CallSite::Named("waveOutClose");
    return Close(call, kOut, ValueOf(hwo));
}

MMRESULT WINAPI waveOutPrepareHeader(HWAVEOUT hwo, LPWAVEHDR pwh, UINT cbwh)
{
    static CallSite& call = CallSite::Named("waveOutPrepareHeader");
    return Prepare(call, kOut, ValueOf(hwo), pwh, cbwh);
}

MMRESULT WINAPI waveOutUnprepareHeader(HWAVEOUT hwo, LPWAVEHDR pwh, UINT cbwh)
{
    static CallSite& call = CallSite::Named("waveOutUnprepareHeader");
    return Unprepare(call, kOut, ValueOf(hwo), pwh, cbwh);
}

MMRESULT WINAPI waveOutWrite(HWAVEOUT hwo, LPWAVEHDR pwh, UINT cbwh)
{
    static CallSite& call = CallSite::Named("waveOutWrite");
    return Queue(call, kOut, ValueOf(hwo), pwh, cbwh);
}

MMRESULT WINAPI waveOutPause(HWAVEOUT hwo)
{
    static CallSite& call = CallSite::Named("waveOutPause");
    return Transport(call, kOut, ValueOf(hwo), [](SoundModel&, WaveHandle& handle) { handle.paused = true; });
}

MMRESULT WINAPI waveOutRestart(HWAVEOUT hwo)
{
    static CallSite& call = CallSite::Named("waveOutRestart");
    return Transport(call, kOut, ValueOf(hwo), [](SoundModel&, WaveHandle& handle) {
        handle.paused = false;
        handle.playing = !handle.queue.empty() || handle.playing;
    });
}

MMRESULT WINAPI waveOutReset(HWAVEOUT hwo)
{
    static CallSite& call = CallSite::Named("waveOutReset");
    return Transport(call, kOut, ValueOf(hwo), [](SoundModel& model, WaveHandle& handle) {
        ReturnAll(model, handle);
        handle.playing = false;
    });
}

MMRESULT WINAPI waveOutMessage(HWAVEOUT hwo, UINT uMsg, DWORD_PTR dw1, DWORD_PTR dw2)
{
    static CallSite& call = CallSite::Named("waveOutMessage");
    return Message(call, kOut, ValueOf(hwo), uMsg, dw1, dw2);
}

UINT WINAPI waveInGetNumDevs()
{
    static CallSite& call = CallSite::Named("waveInGetNumDevs");
    return CountDevices(call, kIn);
}

MMRESULT WINAPI waveInGetDevCapsW(UINT_PTR uDeviceID, LPWAVEINCAPSW pwic, UINT cbwic)
{
    static CallSite& call = CallSite::Named("waveInGetDevCapsW");
    return GetCaps(call, kIn, uDeviceID, pwic, cbwic);
}

MMRESULT WINAPI waveInOpen(LPHWAVEIN phwi, UINT uDeviceID, LPCWAVEFORMATEX pwfx, DWORD_PTR dwCallback, DWORD_PTR,
                           DWORD fdwOpen)
{
    static CallSite& call = CallSite::Named("waveInOpen");
    return OpenAs(call, kIn, phwi, uDeviceID, pwfx, dwCallback, fdwOpen);
}

MMRESULT WINAPI waveInClose(HWAVEIN hwi)
{
    static CallSite& call = CallSite::Named("waveInClose");
    return Close(call, kIn, ValueOf(hwi));
}

MMRESULT WINAPI waveInPrepareHeader(HWAVEIN hwi, LPWAVEHDR pwh, UINT cbwh)
{
    static CallSite& call = CallSite::Named("waveInPrepareHeader");
    return Prepare(call, kIn, ValueOf(hwi), pwh, cbwh);
}

MMRESULT WINAPI waveInUnprepareHeader(HWAVEIN hwi, LPWAVEHDR pwh, UINT cbwh)
{
    static CallSite& call = CallSite::Named("waveInUnprepareHeader");
    return Unprepare(call, kIn, ValueOf(hwi), pwh, cbwh);
}

MMRESULT WINAPI waveInAddBuffer(HWAVEIN hwi, LPWAVEHDR pwh, UINT cbwh)
{
    static CallSite& call = CallSite::Named("waveInAddBuffer");
    return Queue(call, kIn, ValueOf(hwi), pwh, cbwh);
}

MMRESULT WINAPI waveInStart(HWAVEIN hwi)
{
    static CallSite& call = CallSite::Named("waveInStart");
    return Transport(call, kIn, ValueOf(hwi), [](SoundModel&, WaveHandle& handle) {
        if (!handle.started)
            handle.loopbackPosition = -1;  // a loopback starts at the output's present
        handle.started = true;
    });
}

MMRESULT WINAPI waveInStop(HWAVEIN hwi)
{
    static CallSite& call = CallSite::Named("waveInStop");
    return Transport(call, kIn, ValueOf(hwi), [](SoundModel& model, WaveHandle& handle) {
        handle.started = false;
        // The buffer being filled comes back with what it holds; empty ones stay queued.
        if (!handle.queue.empty() && handle.headBytes > 0)
            model.GiveBack(handle, handle.queue.front(), handle.headBytes);
    });
}

MMRESULT WINAPI waveInReset(HWAVEIN hwi)
{
    static CallSite& call = CallSite::Named("waveInReset");
    return Transport(call, kIn, ValueOf(hwi), [](SoundModel& model, WaveHandle& handle) {
        handle.started = false;
        ReturnAll(model, handle);
    });
}

MMRESULT WINAPI waveInMessage(HWAVEIN hwi, UINT uMsg, DWORD_PTR dw1, DWORD_PTR dw2)
{
    static CallSite& call = CallSite::Named("waveInMessage");
    return Message(call, kIn, ValueOf(hwi), uMsg, dw1, dw2);
}

HMMIO WINAPI mmioOpenA(LPSTR pszFileName, LPMMIOINFO, DWORD fdwOpen)
{
    static CallSite& call = CallSite::Named("mmioOpenA");
    if (call.Fails() || pszFileName == nullptr || (fdwOpen & MMIO_EXIST) == 0)
        return nullptr;
    // The answer of an existence check is TRUE as a handle.
    HMMIO const exists = reinterpret_cast<HMMIO>(static_cast<UINT_PTR>(TRUE));
    const std::string path = pszFileName;
    if (EqualsIgnoringCase(path, CurrentSystemDirectory() + "\\dsound.dll")) {
        SoundModel& model = SoundModel::Get();
        std::lock_guard guard(model.lock);
        return model.directSoundInstalled ? exists : nullptr;
    }
    struct stat status {};
    return stat(path.c_str(), &status) == 0 ? exists : nullptr;
}
