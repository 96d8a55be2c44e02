// The loader: makes one listed driver current through COM and holds its one reference.
#include <atomic>
#include <string>

#include "zelasio/AsioHost.h"

namespace {

// Names of this many bytes or more are also known by their cut form: the first
// kCutNameKept characters followed by "...".
constexpr std::size_t kCutNameFrom = 32;
constexpr std::size_t kCutNameKept = 28;

/// Load numbers are unique in the process, so that a holder of an old loader's driver never takes
/// a later load, by this loader or another, for its own.
std::atomic<std::uint64_t> gLastLoad{0};

bool NamesDriver(const std::string& listed, const char* name)
{
    if (listed == name)
        return true;
    return listed.size() >= kCutNameFrom && listed.substr(0, kCutNameKept) + "..." == name;
}

}  // namespace

struct AsioDrivers::State {
    std::atomic<IAsioDriver*> driver{nullptr};
    std::atomic<std::uint64_t> load{0};
    bool comInitialized = false;  // the constructor's CoInitialize succeeded; constructing thread only
};

AsioDrivers::AsioDrivers() : mState(new State)
{
    if (mEntries.empty())
        return;
    const HRESULT result = CoInitialize(nullptr);
    mState->comInitialized = result == S_OK || result == S_FALSE;
}

AsioDrivers::~AsioDrivers()
{
    RemoveCurrentDriver();
    if (mState->comInitialized)
        CoUninitialize();
    delete mState;
}

bool AsioDrivers::LoadDriver(const char* name)
{
    RemoveCurrentDriver();
    if (name == nullptr)
        return false;
    for (const Entry& entry : mEntries) {
        if (!NamesDriver(entry.name, name))
            continue;
        if (!entry.hasClsid)
            return false;
        // The driver's class id is also the interface asked for: a driver answers to nothing else.
        void* made = nullptr;
        const HRESULT result = CoCreateInstance(entry.clsid, nullptr, CLSCTX_INPROC_SERVER, entry.clsid, &made);
        if (FAILED(result) || made == nullptr)
            return false;
        mState->driver.store(static_cast<IAsioDriver*>(made));
        mState->load.store(gLastLoad.fetch_add(1) + 1);
        return true;
    }
    return false;
}

void AsioDrivers::RemoveCurrentDriver()
{
    mState->load.store(0);
    IAsioDriver* const driver = mState->driver.exchange(nullptr);
    // The one reference: some drivers shut down at any Release.
    if (driver != nullptr)
        driver->Release();
}

IAsioDriver* AsioDrivers::GetCurrentDriver() const
{
    return mState->driver.load();
}

std::uint64_t AsioDrivers::GetCurrentLoad() const
{
    return mState->load.load();
}
