// Fault rows of the scalar and string preferences of both root keys, and of the
// registry strings.
#include <gtest/gtest.h>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdint>
#include <string>

#include "preference_store.h"

namespace {

// Sweeps the scalar and string preference calls under both root keys, then the plain registry
// string calls. In the first test storeRow rewrites the canonical store before a run; after the
// call the row's effect either updates the expected values or inspects what a read delivered, and
// then the whole store is compared. The second test keeps its own small key tree and reads it back
// itself. Rows are only queued at first, and sweepAll at the end of each test runs them.
TEST_F(PreferenceSweep, ScalarAndStringPreferences) {
    const char *ini = ini_.c_str();
    // A failed write leaves the expected values alone, so the store must then still read back its
    // canonical value.
    const Outcome write{{LU_OK}, {LU_FAILED, LU_ACCESS_DENIED}};
    const Outcome read{{LU_OK}, {}, true}; // reads fall back and cannot fail
    // These carry results from a row's call to its effect. Being static, they can be used by
    // lambdas that capture nothing.
    static char text[512];
    static uint32_t size;
    static int32_t number;
    static int16_t flag;

    for (uint32_t root : {kMachine, kUser}) {
        // The calls without Ex take no root key. Their rows are reset and verified under kMachine,
        // so the test also requires that they work on that key.
        const bool plain = root == kMachine;
        auto name = [plain](const char *entry) { return std::string(entry) + (plain ? "" : "Ex"); };
        const std::string variant = plain ? "" : "HKEY_CURRENT_USER";

        // The two flags choose the sections that are reset and verified: here the scalars, not the
        // blocks. If the call reports LU_OK, S\Str must read "new text", otherwise still "registry
        // text".
        storeRow(
            "preferences", name("LuWriteStringPreference"), variant, write, root, true, false,
            [ini, root, plain] {
                return Result{
                    plain ? LuWriteStringPreference(ini, 0, 0, 0, "S", "Str", "new text")
                          : LuWriteStringPreferenceEx(ini, root, 0, 0, 0, "S", "Str", "new text")};
            },
            [this](Result r, bool) { wrote("S\\Str", "new text", r == LU_OK); });
        storeRow(
            "preferences", name("LuWriteInt32Preference"), variant, write, root, true, false,
            [ini, root, plain] {
                // The lowest 32-bit value is written as a subtraction because 2147483648 on its
                // own does not fit in an int.
                return Result{
                    plain ? LuWriteInt32Preference(ini, 0, 0, 0, "S", "Int", -2147483647 - 1)
                          : LuWriteInt32PreferenceEx(ini, root, 0, 0, 0, "S", "Int",
                                                     -2147483647 - 1)};
            },
            [this](Result r, bool) { wrote("S\\Int", "-2147483648", r == LU_OK); });
        // 32767 is the top of the 16-bit range. The store check reads Short back as a 32-bit
        // number, so the stored value must also be readable at that width.
        storeRow(
            "preferences", name("LuWriteInt16Preference"), variant, write, root, true, false,
            [ini, root, plain] {
                return Result{
                    plain ? LuWriteInt16Preference(ini, 0, 0, 0, "S", "Short", 32767)
                          : LuWriteInt16PreferenceEx(ini, root, 0, 0, 0, "S", "Short", 32767)};
            },
            [this](Result r, bool) { wrote("S\\Short", "32767", r == LU_OK); });
        storeRow(
            "preferences", name("LuWriteBooleanPreference"), variant, write, root, true, false,
            [ini, root, plain] {
                return Result{plain
                                  ? LuWriteBooleanPreference(ini, 0, 0, 0, "S", "Bool", 0)
                                  : LuWriteBooleanPreferenceEx(ini, root, 0, 0, 0, "S", "Bool", 0)};
            },
            [this](Result r, bool) { wrote("S\\Bool", "0", r == LU_OK); });

        // Reads deliver the stored value, or after a failure the INI file's; the store
        // keeps its value either way.
        storeRow(
            "preferences", name("LuReadStringPreference"), variant, read, root, true, false,
            [ini, root, plain] {
                // The call gets size by address, so the full capacity is set again for each run.
                size = sizeof text;
                return Result{
                    plain ? LuReadStringPreference(ini, 0, 0, 0, "S", "Str", "d", text, &size)
                          : LuReadStringPreferenceEx(ini, root, 0, 0, 0, "S", "Str", "d", text,
                                                     &size)};
            },
            [](Result, bool injected) {
                // The INI text is accepted only when a fault was injected, and the default "d" is
                // not accepted at all.
                const std::string got = text;
                if (got != "registry text" && !(injected && got == "ini text"))
                    ADD_FAILURE() << "string read delivered " << got;
            });
        storeRow(
            "preferences", name("LuReadStringPreference"), variant + " migrating from the INI file",
            read, root, true, false,
            [ini, root, plain] {
                // Fresh starts without a registry value, so the text has to come from the INI
                // file. The store check gives the same answer whether or not the read copied it
                // into the registry.
                size = sizeof text;
                return Result{
                    plain ? LuReadStringPreference(ini, 0, 0, 0, "S", "Fresh", "d", text, &size)
                          : LuReadStringPreferenceEx(ini, root, 0, 0, 0, "S", "Fresh", "d", text,
                                                     &size)};
            },
            [](Result, bool) {
                // A fault makes no difference here: even then the INI text must arrive.
                if (std::string(text) != "fresh from ini")
                    ADD_FAILURE() << "migrating read delivered " << text;
            });
        storeRow(
            "preferences", name("LuReadInt32Preference"), variant, read, root, true, false,
            [ini, root, plain] {
                // 0 is neither the stored 1001, the INI file's 111 nor the default 5, so a call
                // that delivers nothing is noticed.
                number = 0;
                return Result{
                    plain ? LuReadInt32Preference(ini, 0, 0, 0, "S", "Int", 5, &number)
                          : LuReadInt32PreferenceEx(ini, root, 0, 0, 0, "S", "Int", 5, &number)};
            },
            [](Result, bool injected) {
                if (number != 1001 && !(injected && number == 111))
                    ADD_FAILURE() << "int read delivered " << number;
            });
        storeRow(
            "preferences", name("LuReadInt16Preference"), variant, read, root, true, false,
            [ini, root, plain] {
                // The target is 32 bits wide, so -300 must arrive with its sign extended; the bare
                // 16 bits would read as 65236.
                number = 0;
                return Result{
                    plain ? LuReadInt16Preference(ini, 0, 0, 0, "S", "Short", 5, &number)
                          : LuReadInt16PreferenceEx(ini, root, 0, 0, 0, "S", "Short", 5, &number)};
            },
            [](Result, bool injected) {
                if (number != -300 && !(injected && number == -7))
                    ADD_FAILURE() << "int16 read delivered " << number;
            });
        storeRow(
            "preferences", name("LuReadBooleanPreference"), variant, read, root, true, false,
            [ini, root, plain] {
                // 9 differs from both valid flags and from the default 5, so an untouched target
                // fails the check.
                flag = 9;
                return Result{
                    plain ? LuReadBooleanPreference(ini, 0, 0, 0, "S", "Bool", 5, &flag)
                          : LuReadBooleanPreferenceEx(ini, root, 0, 0, 0, "S", "Bool", 5, &flag)};
            },
            [](Result, bool injected) {
                if (flag != 1 && !(injected && flag == 0))
                    ADD_FAILURE() << "Boolean read delivered " << flag;
            });
        // "registry text" has 13 characters and the size counts the terminator, which makes 14.
        // The INI text would give 9, which is not accepted. With no effect given, storeRow only
        // verifies the store.
        storeRow(
            "preferences", name("LuGetStringSizePreference"), variant, {{14}, {0}}, root, true,
            false,
            [ini, root, plain] {
                return Result{plain ? LuGetStringSizePreference(ini, 0, 0, 0, "S", "Str")
                                    : LuGetStringSizePreferenceEx(ini, root, 0, 0, 0, "S", "Str")};
            },
            nullptr);

        // A failed delete may have removed some values: each reads back as it was or
        // as the INI file has it; a good one removes them all.
        storeRow(
            "preferences", name("LuDeleteSectionPreference"), variant,
            {{LU_OK}, {LU_FAILED, LU_KEY_NOT_FOUND}}, root, true, true,
            [ini, root, plain] {
                // The blocks are reset and verified as well, which shows that deleting S leaves
                // section B alone. After success S\Str must read "ini text"; after a failure
                // "registry text" is allowed too.
                return Result{plain ? LuDeleteSectionPreference(ini, 0, "S")
                                    : LuDeleteSectionPreferenceEx(ini, root, 0, "S")};
            },
            [this](Result r, bool) { mayHaveDeleted("S", r == LU_OK); });
        storeRow(
            "preferences", name("LuDeletePreferences"), variant,
            {{LU_OK}, {LU_FAILED, LU_KEY_NOT_FOUND}}, root, true, true,
            [ini, root, plain] {
                return Result{plain ? LuDeletePreferences(ini, 0)
                                    : LuDeletePreferencesEx(ini, root, 0)};
            },
            [this](Result r, bool) {
                // Both sections are affected here. The INI value of a block is kAbsent, so after a
                // good delete blocks A and Z must be gone.
                mayHaveDeleted("S", r == LU_OK);
                mayHaveDeleted("B", r == LU_OK);
            });
    }
    sweepAll();
}

TEST_F(PreferenceSweep, RegistryStrings) {
    // A unique name keeps these keys apart from those of other runs.
    const std::string sub = "lusys-sweep\\" + lu_test::uniqueName("strings");
    static char text[64];
    static uint32_t size;
    // The tree is deleted first, so whatever the previous run left, each run starts with exactly
    // these three strings.
    auto build = [sub] {
        LuDeleteRegistry(kUser, sub.c_str());
        LuWriteRegistryString(kUser, sub.c_str(), "Name", "old");
        LuWriteRegistryString(kUser, (sub + "\\a").c_str(), "Name", "a");
        LuWriteRegistryString(kUser, (sub + "\\a\\b").c_str(), "Name", "b");
    };
    // Any status but LU_OK counts as absent, so a string that cannot be read looks the same as one
    // that is gone.
    auto readString = [](const std::string &path) -> std::string {
        char value[64];
        uint32_t capacity = sizeof value;
        const LuStatus status = LuReadRegistryString(kUser, path.c_str(), "Name", value, &capacity);
        return status == LU_OK ? std::string(value) : kAbsent;
    };
    // A failed write keeps the old string, a good one the new.
    Row *r = &add(
        "registry strings", "LuWriteRegistryString", "", {{LU_OK}, {LU_FAILED, LU_ACCESS_DENIED}},
        [sub] { return Result{LuWriteRegistryString(kUser, sub.c_str(), "Name", "new")}; });
    r->setUp = build;
    // The reported status decides which string must be stored, so a write that claims failure but
    // changed the value is caught, and so is the reverse.
    r->check = [sub, readString](Result result, bool) -> std::string {
        const std::string got = readString(sub);
        return got == (result == LU_OK ? "new" : "old") ? "" : "reads " + got;
    };
    r = &add("registry strings", "LuReadRegistryString", "",
             {{LU_OK}, {LU_FAILED, LU_KEY_NOT_FOUND}}, [sub] {
                 size = sizeof text;
                 return Result{LuReadRegistryString(kUser, sub.c_str(), "Name", text, &size)};
             });
    r->setUp = build;
    r->check = [sub, readString](Result result, bool) -> std::string {
        // The text is compared only after LU_OK, because the static buffer may still hold an
        // earlier run's string. Size 4 is the three letters of "old" and the terminator.
        if (result == LU_OK && (std::string(text) != "old" || size != 4))
            return "delivered " + std::string(text);
        return readString(sub) == "old" ? "" : "the stored string changed";
    };
    r = &add("registry strings", "LuGetRegistryStringSize", "", {{4}, {0}},
             [sub] { return Result{LuGetRegistryStringSize(kUser, sub.c_str(), "Name")}; });
    r->setUp = build;
    // A failed tree delete may have taken some levels; a good one takes all.
    r = &add("registry strings", "LuDeleteRegistry", "three levels",
             {{LU_OK}, {LU_FAILED, LU_KEY_NOT_FOUND}},
             [sub] { return Result{LuDeleteRegistry(kUser, sub.c_str())}; });
    r->setUp = build;
    // After a failure each level may hold its own string or be absent, but gaps may only grow
    // upwards. With b gone and the top and a present the check passes; with the top gone and a
    // still there it fails.
    r->check = [sub, readString](Result result, bool) -> std::string {
        const std::string top = readString(sub), a = readString(sub + "\\a"),
                          b = readString(sub + "\\a\\b");
        if (result == LU_OK)
            return top == kAbsent && a == kAbsent && b == kAbsent ? "" : "a level survived";
        if ((top != "old" && top != kAbsent) || (a != "a" && a != kAbsent) ||
            (b != "b" && b != kAbsent))
            return "a string changed";
        // Levels go from the bottom up: a level never outlives the one below it.
        if ((top == kAbsent && a != kAbsent) || (a == kAbsent && b != kAbsent))
            return "levels deleted top first";
        return "";
    };
    // The rows of this test have no tear-down, so the tree that the last run leaves is removed
    // here.
    r->finish = [sub] { LuDeleteRegistry(kUser, sub.c_str()); };
    sweepAll();
}

} // namespace
