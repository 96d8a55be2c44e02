// What only the simulated machine shows of its registry and COM class table: open key counts,
// planted faults, the rights Windows checks where Wine does not, and classes served by a test.
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "ComTestSupport.h"
#include "zelwin32/sim/Control.h"

namespace zelwin32::test {
namespace {

// Tests the simulated registry and class table through the normal Windows calls, using the sim
// functions to count open keys, plant failures and register a class. The registry tests work below
// one key in HKEY_LOCAL_MACHINE, which TearDown deletes together with its subkeys. The COM test at
// the end stands outside the fixture and undoes its own registration.
constexpr char kTestKey[] = "SOFTWARE\\zelwin32-sim-registry-test";

class RegistrySimTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        // Faults go first: one still planted on RegDeleteTreeA would make the cleanup below fail
        // and leave the key for the next test.
        sim::ClearFaults();
        RegDeleteTreeA(HKEY_LOCAL_MACHINE, kTestKey);
    }
};

TEST_F(RegistrySimTest, OpenKeysAreCountedUntilClosedAndPredefinedKeysNever)
{
    // Later counts are compared with this one, so keys already open elsewhere do not matter.
    const std::size_t before = sim::CountOpen().registryKeys;
    HKEY made = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kTestKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &made, nullptr),
              ERROR_SUCCESS);
    HKEY again = nullptr;
    // An empty subkey name opens the same key again, under a handle of its own that needs its own
    // close.
    ASSERT_EQ(RegOpenKeyExA(made, "", 0, KEY_READ, &again), ERROR_SUCCESS);
    EXPECT_NE(again, made);
    HKEY root = nullptr;
    // Without a subkey name, a predefined key is answered with itself. It is not counted, so the
    // total below rises by 2 and not 3, and `root` needs no close.
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, nullptr, 0, KEY_READ, &root), ERROR_SUCCESS);
    EXPECT_EQ(sim::CountOpen().registryKeys, before + 2);

    // A handle to a deleted key is still open until closed.
    ASSERT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, kTestKey), ERROR_SUCCESS);
    EXPECT_EQ(sim::CountOpen().registryKeys, before + 2);
    EXPECT_EQ(RegCloseKey(made), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(again), ERROR_SUCCESS);
    EXPECT_EQ(sim::CountOpen().registryKeys, before);
}

TEST_F(RegistrySimTest, APlantedFaultIsTheAnswerAndChangesNothing)
{
    constexpr LSTATUS kPlanted = ERROR_GEN_FAILURE;
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kTestKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const BYTE text[] = "text";
    ASSERT_EQ(RegSetValueExA(key, "Kept", 0, REG_SZ, text, sizeof text), ERROR_SUCCESS);
    HKEY sub = nullptr;
    // Values and subkeys have separate names, so "Kept" can be both at once.
    ASSERT_EQ(RegCreateKeyExA(key, "Kept", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr), ERROR_SUCCESS);
    RegCloseKey(sub);
    const std::size_t open = sim::CountOpen().registryKeys;

    struct Case {
        const char* function;
        std::function<LSTATUS()> call;
    };
    HKEY made = nullptr;
    char name[16];
    DWORD length = sizeof name;
    DWORD size = sizeof name;
    // Had one of these calls gone through, it would show afterwards: the value would turn into a
    // REG_DWORD, the subkey would be gone, "New" would exist, or the key would be closed.
    const Case cases[] = {
        {"RegOpenKeyExA", [&] { return RegOpenKeyExA(key, "Kept", 0, KEY_READ, &made); }},
        {"RegCreateKeyExA",
         [&] { return RegCreateKeyExA(key, "New", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &made, nullptr); }},
        {"RegEnumKeyExA", [&] { return RegEnumKeyExA(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr); }},
        {"RegQueryValueExA",
         [&] { return RegQueryValueExA(key, "Kept", nullptr, nullptr, reinterpret_cast<BYTE*>(name), &size); }},
        {"RegSetValueExA", [&] { return RegSetValueExA(key, "Kept", 0, REG_DWORD, text, 4); }},
        {"RegDeleteKeyA", [&] { return RegDeleteKeyA(key, "Kept"); }},
        {"RegDeleteTreeA", [&] { return RegDeleteTreeA(key, nullptr); }},
        {"RegCloseKey", [&] { return RegCloseKey(key); }},
    };
    for (const Case& c : cases) {
        // Each fault answers a single call. The queries after the loop succeed with nothing
        // cleared in between.
        sim::FailCall(c.function, 1, kPlanted);
        EXPECT_EQ(c.call(), kPlanted) << c.function;
        EXPECT_EQ(sim::CountOpen().registryKeys, open) << c.function;
    }
    // Everything is as it was: the key is open, its value and subkey unchanged, nothing new made.
    DWORD type = REG_NONE;
    // The size is the buffer's capacity going in and the data's length coming out, so it is set
    // again before each use.
    size = sizeof name;
    ASSERT_EQ(RegQueryValueExA(key, "Kept", nullptr, &type, reinterpret_cast<BYTE*>(name), &size), ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    // The value was stored with `sizeof text`, 5 bytes, so its terminator comes back with it.
    EXPECT_STREQ(name, "text");
    length = sizeof name;
    ASSERT_EQ(RegEnumKeyExA(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_STREQ(name, "Kept");
    length = sizeof name;
    // Nothing at index 1 means the refused RegCreateKeyExA left no "New" beside "Kept".
    EXPECT_EQ(RegEnumKeyExA(key, 1, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
}

TEST_F(RegistrySimTest, MakingASubkeyNeedsTheRightToMakeSubkeys)
{
    HKEY made = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kTestKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &made, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(made);
    HKEY reader = nullptr;
    // KEY_READ does not include KEY_CREATE_SUB_KEY, the right that the next call needs.
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kTestKey, 0, KEY_READ, &reader), ERROR_SUCCESS);
    EXPECT_EQ(RegCreateKeyExA(reader, "New\\Deeper", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &made, nullptr),
              ERROR_ACCESS_DENIED);
    // The path had two levels; the refusal must not leave the first one behind.
    EXPECT_EQ(RegOpenKeyExA(reader, "New", 0, KEY_READ, &made), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteTreeA(reader, nullptr), ERROR_ACCESS_DENIED);
    RegCloseKey(reader);
}

TEST_F(RegistrySimTest, EachRootIsAStoreOfItsOwn)
{
    HKEY made = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kTestKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &made, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(made);
    // The key exists under HKEY_LOCAL_MACHINE alone, so finding the same path under another root
    // would mean the two share their contents.
    for (HKEY other : {HKEY_CURRENT_USER, HKEY_CLASSES_ROOT, HKEY_USERS})
        EXPECT_EQ(RegOpenKeyExA(other, kTestKey, 0, KEY_READ, &made), ERROR_FILE_NOT_FOUND);
}

/// An object that ends at its last Release, as a COM object does.
class TestObject final : public IUnknown {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++mRefs; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        // Kept in a local, because mRefs no longer exists after `delete this`.
        const ULONG left = --mRefs;
        if (left == 0)
            delete this;
        return left;
    }

private:
    // Private, so the object cannot live on the stack or be deleted from outside; Release is the
    // only way to end it.
    ~TestObject() = default;
    // The first reference belongs to whoever created the object, so one Release without any AddRef
    // destroys it.
    ULONG mRefs = 1;
};

TEST(ComClassForTest, IsServedUntilUnregistered)
{
    constexpr CLSID kClass = {0x5E1F0C7A, 0x4B2D, 0x4E11, {0x9A, 0x31, 0x6C, 0x0D, 0x77, 0x12, 0xA4, 0x3B}};
    constexpr IID kInterface = {0x0AB1C2D3, 0x1111, 0x2222, {0x33, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x66}};
    IID asked{};
    sim::RegisterComClassForTest(kClass, [&](REFIID iid, void** made) {
        // Records the interface asked for, to show that CoCreateInstance hands the caller's IID
        // through unchanged.
        asked = iid;
        *made = static_cast<IUnknown*>(new TestObject);
        return S_OK;
    });
    const ComScope com(COINIT_APARTMENTTHREADED);
    void* made = nullptr;
    ASSERT_EQ(CoCreateInstance(kClass, nullptr, CLSCTX_INPROC_SERVER, kInterface, &made), S_OK);
    ASSERT_NE(made, nullptr);
    EXPECT_TRUE(asked == kInterface);
    // Reaching 0 shows that the caller held the only reference and nothing else kept one.
    EXPECT_EQ(static_cast<IUnknown*>(made)->Release(), 0u);

    sim::UnregisterComClassForTest(kClass);
    EXPECT_EQ(CoCreateInstance(kClass, nullptr, CLSCTX_INPROC_SERVER, kInterface, &made), REGDB_E_CLASSNOTREG);
    // `made` still held the address of the destroyed object, so null here shows that the failed
    // call cleared it.
    EXPECT_EQ(made, nullptr);
}

}  // namespace
}  // namespace zelwin32::test
