// System information and the machine's loadable libraries: GetSystemMetrics, GetVersionExW,
// GetDesktopWindow, GetSystemDirectoryA, LoadLibraryA, GetProcAddress and FreeLibrary.
#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

#include "Com.h"
#include "Machine.h"
#include "zelwin32/sim/Control.h"

namespace zelwin32::sim {

namespace {

// The version the machine reports: Windows 7 with Core Audio, Windows XP without.
constexpr DWORD kVistaAndLaterMajor = 6;
constexpr DWORD kVistaAndLaterMinor = 1;
constexpr DWORD kVistaAndLaterBuild = 7601;
constexpr DWORD kXpMajor = 5;
constexpr DWORD kXpMinor = 1;
constexpr DWORD kXpBuild = 2600;
constexpr char16_t kServicePack[] = u"Service Pack 1";

struct SystemDirectoryState {
    std::mutex lock;
    std::string path = kSystemDirectory;  // guarded by lock
};

SystemDirectoryState& SystemDirectoryHeld()
{
    static SystemDirectoryState* state = new SystemDirectoryState;
    return *state;
}

struct LoadedModule {
    ModuleDescription description;
    std::size_t loads = 0;  // LoadLibraryA calls not yet matched by FreeLibrary
};

struct ModuleTable {
    std::mutex lock;
    std::vector<std::unique_ptr<LoadedModule>> modules;  // guarded by lock; a module's address is its handle
};

ModuleTable& Modules()
{
    static ModuleTable* table = new ModuleTable;
    return *table;
}

std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return text;
}

/// The library's file name, when `path` names one in the system directory or names none.
std::optional<std::string> FileNameInSystemDirectory(const std::string& path)
{
    std::string name = Lower(path);
    const std::size_t slash = name.find_last_of("\\/");
    if (slash != std::string::npos) {
        if (name.substr(0, slash) != Lower(CurrentSystemDirectory()))
            return std::nullopt;
        name = name.substr(slash + 1);
    }
    // Windows adds the extension to a name without one.
    if (name.find('.') == std::string::npos)
        name += ".dll";
    return name;
}

/// The module a handle names, loaded now. Module lock held.
LoadedModule* FindLoadedLocked(HMODULE module)
{
    for (const std::unique_ptr<LoadedModule>& loaded : Modules().modules)
        if (reinterpret_cast<HMODULE>(loaded.get()) == module && loaded->loads > 0)
            return loaded.get();
    return nullptr;
}

}  // namespace

std::string CurrentSystemDirectory()
{
    SystemDirectoryState& state = SystemDirectoryHeld();
    std::lock_guard guard(state.lock);
    return state.path;
}

void SetSystemDirectory(const std::string& path)
{
    SystemDirectoryState& state = SystemDirectoryHeld();
    std::lock_guard guard(state.lock);
    state.path = path.empty() ? std::string(kSystemDirectory) : path;
}

void RegisterModule(ModuleDescription module)
{
    ModuleTable& table = Modules();
    std::lock_guard guard(table.lock);
    auto loaded = std::make_unique<LoadedModule>();
    loaded->description = std::move(module);
    table.modules.push_back(std::move(loaded));
}

void CountOpenModules(OpenCounts& counts)
{
    ModuleTable& table = Modules();
    std::lock_guard guard(table.lock);
    counts.modules = 0;
    for (const std::unique_ptr<LoadedModule>& loaded : table.modules)
        counts.modules += loaded->loads;
}

}  // namespace zelwin32::sim

using namespace zelwin32::sim;

int WINAPI GetSystemMetrics(int index)
{
    // The machine has no screen: every other metric is 0, as Windows answers an unknown index.
    static CallSite& call = CallSite::Named("GetSystemMetrics");
    call.Count();
    if (index == SM_REMOTESESSION)
        return SoundSnapshot().remoteSession ? 1 : 0;
    return 0;
}

BOOL WINAPI GetVersionExW(LPOSVERSIONINFOW info)
{
    static CallSite& call = CallSite::Named("GetVersionExW");
    if (call.Fails())
        return FALSE;
    if (info == nullptr) {
        SetError(ERROR_NOACCESS);
        return FALSE;
    }
    if (info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOW)) {
        SetError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    const bool coreAudio = SoundSnapshot().coreAudioPresent;
    info->dwMajorVersion = coreAudio ? kVistaAndLaterMajor : kXpMajor;
    info->dwMinorVersion = coreAudio ? kVistaAndLaterMinor : kXpMinor;
    info->dwBuildNumber = coreAudio ? kVistaAndLaterBuild : kXpBuild;
    info->dwPlatformId = VER_PLATFORM_WIN32_NT;
    std::fill(std::begin(info->szCSDVersion), std::end(info->szCSDVersion), u'\0');
    std::copy(std::begin(kServicePack), std::end(kServicePack), info->szCSDVersion);
    return TRUE;
}

HWND WINAPI GetDesktopWindow()
{
    // Below the range of the machine's windows, so that it never names one of them.
    constexpr std::uintptr_t kDesktopWindow = 0x10010;
    static CallSite& call = CallSite::Named("GetDesktopWindow");
    call.Count();
    return reinterpret_cast<HWND>(kDesktopWindow);
}

UINT WINAPI GetSystemDirectoryA(LPSTR buffer, UINT size)
{
    static CallSite& call = CallSite::Named("GetSystemDirectoryA");
    if (call.Fails())
        return 0;
    const std::string directory = CurrentSystemDirectory();
    const auto length = static_cast<UINT>(directory.size());
    // Too small a buffer: the size needed, terminator included, and nothing copied.
    if (buffer == nullptr || size <= length)
        return length + 1;
    std::memcpy(buffer, directory.c_str(), length + 1);
    return length;
}

HMODULE WINAPI LoadLibraryA(LPCSTR fileName)
{
    static CallSite& call = CallSite::Named("LoadLibraryA");
    if (call.Fails())
        return nullptr;
    if (fileName == nullptr) {
        SetError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const std::optional<std::string> name = FileNameInSystemDirectory(fileName);
    ModuleTable& table = Modules();
    std::unique_lock lock(table.lock);
    for (const std::unique_ptr<LoadedModule>& loaded : table.modules) {
        if (!name.has_value() || loaded->description.fileName != *name)
            continue;
        // Whether it is installed is asked of the hardware, without the module lock.
        const std::function<bool()> installed = loaded->description.installed;
        lock.unlock();
        const bool present = !installed || installed();
        lock.lock();
        if (!present)
            break;
        ++loaded->loads;
        return reinterpret_cast<HMODULE>(loaded.get());
    }
    SetError(ERROR_MOD_NOT_FOUND);
    return nullptr;
}

FARPROC WINAPI GetProcAddress(HMODULE module, LPCSTR procName)
{
    static CallSite& call = CallSite::Named("GetProcAddress");
    if (call.Fails())
        return nullptr;
    ModuleTable& table = Modules();
    std::lock_guard guard(table.lock);
    const LoadedModule* loaded = FindLoadedLocked(module);
    if (loaded == nullptr) {
        SetError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    // Exports are known by name only; a value below 0x10000 is an ordinal.
    constexpr ULONG_PTR kOrdinalLimit = 0x10000;
    if (reinterpret_cast<ULONG_PTR>(procName) >= kOrdinalLimit)
        for (const auto& [name, address] : loaded->description.exports)
            if (name == procName)
                return address;
    SetError(ERROR_PROC_NOT_FOUND);
    return nullptr;
}

BOOL WINAPI FreeLibrary(HMODULE module)
{
    static CallSite& call = CallSite::Named("FreeLibrary");
    if (call.Fails())
        return FALSE;
    ModuleTable& table = Modules();
    std::lock_guard guard(table.lock);
    LoadedModule* loaded = FindLoadedLocked(module);
    if (loaded == nullptr) {
        SetError(ERROR_MOD_NOT_FOUND);
        return FALSE;
    }
    --loaded->loads;
    return TRUE;
}
