// Boolean, integer and string preferences: the stored forms the platform's own calls
// see, INI fallback and migration, the whole INI value migrating when the caller's
// buffer cuts it, string sizes, section and file deletes, the 260-byte limit, injected
// registry failures, natively an INI file that is a FIFO, and bad input at every call:
// null arguments, long paths and names, capacities.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "bad_input.h"
#include "fifo.h"
#include "lu_test.h"
#include "registry_view.h"

namespace bad = lu_test::bad_input;

namespace {

// Where the two registry modes differ in what these tests see. Full mode runs as nt
// and win95, text-only mode as win31.
struct ModeRow {
    bool full;                  // typed values below the caller's root key
    bool rootsApart;            // HKEY_CURRENT_USER and HKEY_LOCAL_MACHINE are different places
    LuStatus deleteWithoutKey;  // delete for an INI file that has no key in the registry
    bool typesChecked;          // a text where an integer is read counts as missing
    LuStatus longKeyName;       // write with a key name of 300 characters
    std::size_t longestKeyName; // the platform's own limit: of a value name, or of the
                                // sub-key that holds the value in text-only mode
};
//                                  full   roots apart  delete, no key  types  long key name  longest
constexpr ModeRow kFullMode{        true,  true,        15,             true,  LU_OK,         16383};
constexpr ModeRow kTextOnlyMode{    false, false,       1,              false, LU_FAILED,     255};
const ModeRow &mode() { return lu_test::isWin32s() ? kTextOnlyMode : kFullMode; }

constexpr uint32_t kMachine = LU_HKEY_LOCAL_MACHINE;
constexpr uint32_t kUser = LU_HKEY_CURRENT_USER;
const std::string kMapping = "Software\\Morva\\IniFileMapping";

HKEY rootOf(uint32_t root) { return reinterpret_cast<HKEY>(static_cast<uintptr_t>(root)); }
HKEY storeRoot(uint32_t root) { return mode().full ? rootOf(root) : HKEY_CLASSES_ROOT; }

std::string mapped(const std::string &name) {
    return mode().full ? name : lu_test::textOnlyName(name);
}

using lu_test::eraseTree;
using lu_test::keyExists;
using lu_test::Stored;

// A preference as the platform's own calls find it: full mode a typed value of the
// section key, text-only mode the unnamed value of the sub-key named by the mapped key.
Stored storedAt(uint32_t root, const std::string &sectionPath, const std::string &name) {
    return lu_test::storedIn(storeRoot(root), sectionPath, name);
}

std::string asText(const std::string &text) { return std::string(text.c_str(), text.size() + 1); }

// The stored form of a text, and of an integer: REG_DWORD in full mode, decimal text in
// text-only mode.
void expectText(const Stored &stored, const std::string &text) {
    EXPECT_TRUE(stored.found);
    EXPECT_EQ(stored.type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(stored.bytes, asText(text));
}

void expectInt(const Stored &stored, int32_t value) {
    EXPECT_TRUE(stored.found);
    if (mode().full) {
        EXPECT_EQ(stored.type, static_cast<DWORD>(REG_DWORD));
        ASSERT_EQ(stored.bytes.size(), 4u);
        int32_t got;
        memcpy(&got, stored.bytes.data(), 4);
        EXPECT_EQ(got, value);
    } else {
        EXPECT_EQ(stored.bytes, asText(std::to_string(value)));
    }
}

class Preferences : public ::testing::Test {
protected:
    void SetUp() override {
        iniName_ = lu_test::uniqueName("lupref") + ".ini";
        ini_ = lu_test::scratchPath(iniName_);
        DeleteFileA(ini_.c_str());
        // First use of the memory family and the mode: keep them out of the counts.
        freeBufferPtr(allocBufferPtr(16));
        LuGetStringSizePreference(ini_.c_str(), 0, 0, 0, "S", "K");
    }
    void TearDown() override {
        for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, HKEY_CLASSES_ROOT})
            eraseTree(root, kMapping + "\\" + iniName_);
        DeleteFileA(ini_.c_str());
    }

    void writeIni(const std::string &contents) { ASSERT_TRUE(lu_test::writeFile(ini_, contents)); }
    std::string iniKey() const { return kMapping + "\\" + iniName_; }
    std::string sectionKey(const std::string &section) const {
        return iniKey() + "\\" + mapped(section);
    }
    Stored stored(const std::string &section, const std::string &key, uint32_t root = kMachine) {
        return storedAt(root, sectionKey(section), key);
    }

    // A string read with a capacity; the text delivered when the result is 0.
    std::string readString(const char *section, const char *key, const char *defaultValue,
                           uint32_t capacity, LuStatus &status, uint32_t &size,
                           uint32_t root = kMachine) {
        std::vector<char> buffer(capacity + 1, 'x');
        size = capacity;
        status = LuReadStringPreferenceEx(ini_.c_str(), root, 0, 0, 0, section, key,
                                          defaultValue, buffer.data(), &size);
        return status == LU_OK ? std::string(buffer.data()) : std::string();
    }
    int32_t readInt32(const char *section, const char *key, int32_t defaultValue) {
        int32_t value = 0x5a5a5a5a;
        EXPECT_EQ(LuReadInt32Preference(ini_.c_str(), 0, 0, 0, section, key, defaultValue, &value),
                  LU_OK);
        return value;
    }
    int16_t readBoolean(const char *section, const char *key, int16_t defaultValue) {
        int16_t value = 0x5a5a;
        EXPECT_EQ(LuReadBooleanPreference(ini_.c_str(), 0, 0, 0, section, key, defaultValue, &value),
                  LU_OK);
        return value;
    }

    std::string iniName_, ini_;
};

TEST_F(Preferences, WritesStoreTheirFormsBelowLocalMachine) {
    const char *ini = ini_.c_str();
    ASSERT_EQ(LuWriteBooleanPreference(ini, 0, 0, 0, "My Section", "True", 1), LU_OK);
    ASSERT_EQ(LuWriteBooleanPreference(ini, 0, 0, 0, "My Section", "Two", 2), LU_OK);
    ASSERT_EQ(LuWriteBooleanPreference(ini, 0, 0, 0, "My Section", "False", 0), LU_OK);
    ASSERT_EQ(LuWriteInt16Preference(ini, 0, 0, 0, "My Section", "Minus One", -1), LU_OK);
    ASSERT_EQ(LuWriteInt32Preference(ini, 0, 0, 0, "My Section", "Lowest", INT32_MIN), LU_OK);
    ASSERT_EQ(LuWriteStringPreference(ini, 0, 0, 0, "My Section", "Last Profile", "hello world"),
              LU_OK);

    expectText(stored("My Section", "True"), "1");
    expectText(stored("My Section", "Two"), "0"); // only exactly 1 is true
    expectText(stored("My Section", "False"), "0");
    expectInt(stored("My Section", "Minus One"), -1);
    expectInt(stored("My Section", "Lowest"), INT32_MIN); // "-2147483648" as text
    expectText(stored("My Section", "Last Profile"), "hello world");
    if (mode().rootsApart) {
        EXPECT_FALSE(keyExists(HKEY_CURRENT_USER, iniKey()));
    }

    EXPECT_EQ(readBoolean("My Section", "True", 0), 1);
    EXPECT_EQ(readBoolean("My Section", "Two", 1), 0);
    int32_t value = 0;
    EXPECT_EQ(LuReadInt16Preference(ini, 0, 0, 0, "My Section", "Minus One", 5, &value), LU_OK);
    EXPECT_EQ(value, -1);
    EXPECT_EQ(readInt32("My Section", "Lowest", 0), INT32_MIN);
    LuStatus status;
    uint32_t size;
    EXPECT_EQ(readString("My Section", "Last Profile", "", 64, status, size), "hello world");
    EXPECT_EQ(size, 12u);
    EXPECT_EQ(LuGetStringSizePreference(ini, 0, 0, 0, "My Section", "Last Profile"), 12u);
}

TEST_F(Preferences, ExFormsUseTheCallersRoot) {
    ASSERT_EQ(LuWriteInt32PreferenceEx(ini_.c_str(), kUser, 0, 0, 0, "S", "K", 41), LU_OK);
    expectInt(stored("S", "K", kUser), 41);
    // The plain form reads below HKEY_LOCAL_MACHINE: a place of its own in full mode only.
    EXPECT_EQ(readInt32("S", "K", -3), mode().rootsApart ? -3 : 41);
}

TEST_F(Preferences, BooleanReadsFallBackToTheIniFileAndMigrate) {
    writeIni("[S]\r\nTwo=2\r\nOne=1\r\n");
    // Neither registry nor INI file: the default, and it is stored.
    EXPECT_EQ(readBoolean("S", "Absent True", 1), 1);
    expectText(stored("S", "Absent True"), "1");
    EXPECT_EQ(readBoolean("S", "Absent False", 0), 0);
    expectText(stored("S", "Absent False"), "0");

    // 2 is delivered as read, and migrates as false.
    EXPECT_EQ(readBoolean("S", "Two", 0), 2);
    expectText(stored("S", "Two"), "0");
    EXPECT_EQ(readBoolean("S", "Two", 0), 0);

    // A text too long for a Boolean is replaced by what the INI file says.
    ASSERT_EQ(LuWriteStringPreference(ini_.c_str(), 0, 0, 0, "S", "One", "10"), LU_OK);
    EXPECT_EQ(readBoolean("S", "One", 0), 1);
    expectText(stored("S", "One"), "1");

    // Once migrated, the registry answers whatever the INI file says now.
    writeIni("[S]\r\nAbsent True=0\r\nTwo=1\r\n");
    EXPECT_EQ(readBoolean("S", "Absent True", 0), 1);
    EXPECT_EQ(readBoolean("S", "Two", 1), 0);
}

TEST_F(Preferences, IntegerReadsFallBackToTheIniFileAndMigrate) {
    writeIni("[S]\r\nLetters=12abc\r\nWide=70000\r\nText=5\r\n");
    EXPECT_EQ(readInt32("S", "Letters", 0), 12);
    expectInt(stored("S", "Letters"), 12);

    // Not cut to 16 bits, delivered or migrated.
    int32_t value = 0;
    EXPECT_EQ(LuReadInt16Preference(ini_.c_str(), 0, 0, 0, "S", "Wide", 0, &value), LU_OK);
    EXPECT_EQ(value, 70000);
    expectInt(stored("S", "Wide"), 70000);
    EXPECT_EQ(LuReadInt16Preference(ini_.c_str(), 0, 0, 0, "S", "Absent", -2, &value), LU_OK);
    EXPECT_EQ(value, -2);
    expectInt(stored("S", "Absent"), -2);

    EXPECT_EQ(readInt32("S", "Missing", INT32_MIN), INT32_MIN);
    expectInt(stored("S", "Missing"), INT32_MIN);
    writeIni("[S]\r\nLetters=99\r\nMissing=7\r\n");
    EXPECT_EQ(readInt32("S", "Letters", 0), 12);
    EXPECT_EQ(readInt32("S", "Missing", 0), INT32_MIN);

    // A text where an integer belongs: missing in full mode (the INI value replaces it),
    // the number itself in text-only mode, which keeps every value as text.
    writeIni("[S]\r\nText=5\r\n");
    ASSERT_EQ(LuWriteStringPreference(ini_.c_str(), 0, 0, 0, "S", "Text", "77"), LU_OK);
    EXPECT_EQ(readInt32("S", "Text", 0), mode().typesChecked ? 5 : 77);
    expectInt(stored("S", "Text"), mode().typesChecked ? 5 : 77);
}

TEST_F(Preferences, StringReadsMigrateTheWholeIniValueEvenWhenTheBufferCutsIt) {
    const std::string longValue(1000, 'L');
    writeIni("[S]\r\nEight=abcdefgh\r\nLong=" + longValue + "\r\nOther=hello\r\n");
    LuStatus status;
    uint32_t size;

    EXPECT_EQ(LuGetStringSizePreference(ini_.c_str(), 0, 0, 0, "S", "Eight"), 0u);
    EXPECT_EQ(readString("S", "Eight", "", 5, status, size), "abcd");
    EXPECT_EQ(status, LU_OK);
    EXPECT_EQ(size, 5u);
    expectText(stored("S", "Eight"), "abcdefgh");
    EXPECT_EQ(LuGetStringSizePreference(ini_.c_str(), 0, 0, 0, "S", "Eight"), 9u);
    // From the registry now: too small is said so, and the whole value fits 9 bytes.
    readString("S", "Eight", "", 5, status, size);
    EXPECT_EQ(status, LU_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, 9u);
    EXPECT_EQ(readString("S", "Eight", "", 9, status, size), "abcdefgh");
    EXPECT_EQ(size, 9u);

    // Longer than any first guess of the whole value's size.
    EXPECT_EQ(readString("S", "Long", "", 16, status, size), longValue.substr(0, 15));
    EXPECT_EQ(size, 16u);
    expectText(stored("S", "Long"), longValue);

    // A default migrates like an INI value.
    EXPECT_EQ(readString("S", "Absent", "dflt", 64, status, size), "dflt");
    EXPECT_EQ(size, 5u);
    expectText(stored("S", "Absent"), "dflt");

    // Capacity 0: nothing fits; the size needed is told, and the value migrates.
    char none = 'x';
    size = 0;
    EXPECT_EQ(LuReadStringPreference(ini_.c_str(), 0, 0, 0, "S", "Other", "", &none, &size),
              LU_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, 6u);
    EXPECT_EQ(none, 'x');
    expectText(stored("S", "Other"), "hello");
}

#ifndef _WIN32
// Natively an INI file that is a FIFO is no file: a read answers the default at once,
// as for a missing file, instead of waiting for a writer.
TEST_F(Preferences, AnIniFileThatIsAFifoGivesTheDefaultAtOnce) {
    const lu_test::Fifo fifo(ini_);
    ASSERT_TRUE(fifo.made());
    LuStatus status = LU_FAILED;
    uint32_t size = 0;
    std::string text;
    EXPECT_TRUE(lu_test::returnsWithin(std::chrono::seconds(5), fifo, [&] {
        text = readString("S", "K", "dflt", 64, status, size);
    })) << "waited on the FIFO";
    EXPECT_EQ(status, LU_OK);
    EXPECT_EQ(text, "dflt");
}
#endif

TEST_F(Preferences, AStringReadOfAnIntegerFallsBackWithTheCallersCapacity) {
    writeIni("[S]\r\nK=a longer text\r\n");
    ASSERT_EQ(LuWriteInt32Preference(ini_.c_str(), 0, 0, 0, "S", "K", 42), LU_OK);
    LuStatus status;
    uint32_t size;
    const std::string text = readString("S", "K", "", 64, status, size);
    EXPECT_EQ(status, LU_OK);
    // Full mode: the 4-byte integer is no string; text-only mode: its text is one.
    EXPECT_EQ(text, mode().typesChecked ? "a longer text" : "42");
    expectText(stored("S", "K"), text);
}

TEST_F(Preferences, ReservedArgumentsAreNotInterpreted) {
    writeIni("[S]\r\nB=1\r\nI=-9\r\nT=text\r\n");
    const char *ini = ini_.c_str();
    int16_t flag = 0;
    int32_t number = 0;
    char text[16];
    uint32_t size = sizeof text;
    EXPECT_EQ(LuReadBooleanPreferenceEx(ini, kMachine, 0xDEADBEEF, 0xFFFFFFFF, 0xFFFF, "S", "B", 0,
                                        &flag), LU_OK);
    EXPECT_EQ(LuReadInt32PreferenceEx(ini, kMachine, 0xFFFFFFFF, 1, 0x8000, "S", "I", 0, &number),
              LU_OK);
    EXPECT_EQ(LuReadStringPreferenceEx(ini, kMachine, 7, 0xDEADBEEF, 0xFFFF, "S", "T", "", text,
                                       &size), LU_OK);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(number, -9);
    EXPECT_STREQ(text, "text");
    expectText(stored("S", "B"), "1");
    expectInt(stored("S", "I"), -9);
    expectText(stored("S", "T"), "text");
    EXPECT_EQ(LuWriteBooleanPreference(ini, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, "S", "W", 1), LU_OK);
    expectText(stored("S", "W"), "1");
}

TEST_F(Preferences, DeletesRemoveRegistryKeysAndLeaveTheIniFile) {
    const std::string iniText = "[A]\r\nK=ini a\r\n[B]\r\nK=ini b\r\n[My Section]\r\nK=ini m\r\n";
    writeIni(iniText);
    const char *ini = ini_.c_str();
    // Nothing of this INI file in the registry yet; another one's key keeps the mapping
    // key itself there.
    const std::string other = lu_test::scratchPath(lu_test::uniqueName("lupref_other") + ".ini");
    ASSERT_EQ(LuWriteInt32Preference(other.c_str(), 0, 0, 0, "A", "K", 1), LU_OK);
    EXPECT_EQ(LuDeleteSectionPreference(ini, 0, "A"), mode().deleteWithoutKey);
    EXPECT_EQ(LuDeletePreferences(ini, 0), LU_OK);
    EXPECT_EQ(LuDeletePreferences(other.c_str(), 0), LU_OK);

    ASSERT_EQ(LuWriteStringPreference(ini, 0, 0, 0, "A", "K", "reg a"), LU_OK);
    ASSERT_EQ(LuWriteStringPreference(ini, 0, 0, 0, "My Section", "K", "reg m"), LU_OK);
    // Records below a section (as block preferences keep them) go with it.
    ASSERT_EQ(LuWriteInt32Preference(ini, 0, 0, 0, "A\\side.bin\\Block", "Offset", 0), LU_OK);
    EXPECT_EQ(LuDeleteSectionPreference(ini, 0, "B"), LU_OK); // not in the registry

    EXPECT_EQ(LuDeleteSectionPreference(ini, 0, "A"), LU_OK);
    EXPECT_FALSE(keyExists(storeRoot(kMachine), sectionKey("A")));
    EXPECT_TRUE(keyExists(storeRoot(kMachine), sectionKey("My Section")));
    LuStatus status;
    uint32_t size;
    EXPECT_EQ(readString("A", "K", "", 32, status, size), "ini a"); // read from the INI again

    EXPECT_EQ(LuDeleteSectionPreference(ini, 0, "My Section"), LU_OK);
    EXPECT_FALSE(keyExists(storeRoot(kMachine), sectionKey("My Section")));

    EXPECT_EQ(LuDeletePreferences(ini, 0), LU_OK);
    EXPECT_FALSE(keyExists(storeRoot(kMachine), iniKey()));
    EXPECT_EQ(lu_test::readFile(ini_), iniText);

    ASSERT_EQ(LuWriteStringPreferenceEx(ini, kUser, 0, 0, 0, "A", "K", "user"), LU_OK);
    EXPECT_EQ(LuDeletePreferencesEx(ini, kUser, 0), LU_OK);
    EXPECT_FALSE(keyExists(storeRoot(kUser), iniKey()));
}

TEST_F(Preferences, AnEmptyNameDeletesNothing) {
    // Empty, the INI file name would stand for every INI file's preferences, the section
    // for every section of the file.
    const char *ini = ini_.c_str();
    ASSERT_EQ(LuWriteStringPreference(ini, 0, 0, 0, "A", "K", "kept"), LU_OK);
    const std::string directory = ini_.substr(0, ini_.find_last_of("\\/") + 1);
    EXPECT_EQ(LuDeletePreferences(directory.c_str(), 0), LU_FAILED);
    EXPECT_EQ(LuDeleteSectionPreference(ini, 0, ""), LU_FAILED);
    expectText(stored("A", "K"), "kept");
}

TEST_F(Preferences, NamesPastTheirBufferAreRefusedBeforeAnythingIsWritten) {
    // "Software\Morva\IniFileMapping\", the INI file name, "\" and the section: 259
    // characters fit with the terminator.
    const std::size_t room = 259 - (kMapping.size() + 1) - (iniName_.size() + 1);
    const std::string fits(room, 's');
    const std::string tooLong(room + 1, 't');
    const char *ini = ini_.c_str();
    EXPECT_EQ(LuWriteInt32Preference(ini, 0, 0, 0, fits.c_str(), "K", 1), LU_OK);
    expectInt(stored(fits, "K"), 1);
    ASSERT_EQ(LuDeletePreferences(ini, 0), LU_OK);

    for (auto write : {+[](const char *i, const char *s) {
                           return LuWriteInt32Preference(i, 0, 0, 0, s, "K", 1);
                       },
                       +[](const char *i, const char *s) {
                           return LuWriteStringPreference(i, 0, 0, 0, s, "K", "x");
                       },
                       +[](const char *i, const char *s) {
                           return LuWriteBooleanPreference(i, 0, 0, 0, s, "K", 1);
                       }}) {
        EXPECT_EQ(write(ini, tooLong.c_str()), LU_FAILED);
        EXPECT_FALSE(keyExists(storeRoot(kMachine), iniKey()));
    }
    // Reads of such a section still deliver the default, and store nothing.
    EXPECT_EQ(readInt32(tooLong.c_str(), "K", 6), 6);
    EXPECT_FALSE(keyExists(storeRoot(kMachine), iniKey()));

    // Key names pass unchanged in full mode; text-only mode maps them into 260 bytes.
    const std::string longKey(300, 'k');
    EXPECT_EQ(LuWriteInt32Preference(ini, 0, 0, 0, "S", longKey.c_str(), 1), mode().longKeyName);
    if (mode().longKeyName != LU_OK) {
        EXPECT_FALSE(keyExists(storeRoot(kMachine), iniKey()));
    }
}

TEST_F(Preferences, InjectedRegistryFailuresFailCleanlyAndNeverLoseAStoredValue) {
    writeIni("[S]\r\nK=ini\r\nB=1\r\nN=42\r\nCut=abcdefgh\r\n");
    const char *ini = ini_.c_str();
    ASSERT_EQ(LuWriteStringPreference(ini, 0, 0, 0, "S", "K", "old"), LU_OK);
    const lu_test::Live before = lu_test::live();
    const auto expectNothingLeft = [&](std::uint32_t nth) {
        EXPECT_EQ(lu_test::live(), before) << "run " << nth << ": " << lu_test::live().describe();
    };
    LuStatus status = LU_OK;

    // A failed write leaves the old value.
    EXPECT_GE(lu_test::sweepFaults(
                  "Reg*", [&] { status = LuWriteStringPreference(ini, 0, 0, 0, "S", "K", "new"); },
                  [&](std::uint32_t nth, bool failed) {
                      expectNothingLeft(nth);
                      EXPECT_EQ(status != LU_OK, failed) << "run " << nth;
                      expectText(stored("S", "K"), failed ? "old" : "new");
                      LuWriteStringPreference(ini, 0, 0, 0, "S", "K", "old");
                  }),
              2u);

    // A read that cannot reach the stored value falls back, and does not overwrite it.
    ASSERT_EQ(LuWriteBooleanPreference(ini, 0, 0, 0, "S", "B", 0), LU_OK);
    ASSERT_EQ(LuWriteInt32Preference(ini, 0, 0, 0, "S", "N", 7), LU_OK);
    const lu_test::Live withValues = lu_test::live();
    struct StoredRead {
        const char *key;
        std::string (*read)(const char *ini); // what the read delivers, as text
        const char *stored, *fromIni;
        bool isInt;
    };
    const StoredRead reads[] = {
        {"K",
         [](const char *i) {
             char text[32];
             uint32_t size = sizeof text;
             LuReadStringPreference(i, 0, 0, 0, "S", "K", "", text, &size);
             return std::string(text);
         },
         "old", "ini", false},
        {"B",
         [](const char *i) {
             int16_t flag = 5;
             LuReadBooleanPreference(i, 0, 0, 0, "S", "B", 0, &flag);
             return std::to_string(flag);
         },
         "0", "1", false},
        {"N",
         [](const char *i) {
             int32_t number = 5;
             LuReadInt32Preference(i, 0, 0, 0, "S", "N", 0, &number);
             return std::to_string(number);
         },
         "7", "42", true},
    };
    for (const StoredRead &row : reads) {
        std::string delivered;
        lu_test::sweepFaults(
            "Reg*", [&] { delivered = row.read(ini); },
            [&](std::uint32_t nth, bool failed) {
                EXPECT_EQ(lu_test::live(), withValues) << row.key << " run " << nth;
                EXPECT_EQ(delivered, failed ? row.fromIni : row.stored) << row.key << " run " << nth;
                if (row.isInt) {
                    expectInt(stored("S", row.key), std::stoi(row.stored));
                } else {
                    expectText(stored("S", row.key), row.stored);
                }
            });
    }

    // A migration that fails stores nothing; the read still succeeds.
    ASSERT_EQ(LuDeleteSectionPreference(ini, 0, "S"), LU_OK);
    std::string text;
    uint32_t size = 0;
    int32_t number = 0;
    lu_test::sweepFaults(
        "Reg*",
        [&] { status = LuReadInt32Preference(ini, 0, 0, 0, "S", "N", 0, &number); },
        [&](std::uint32_t nth, bool) {
            expectNothingLeft(nth);
            EXPECT_EQ(status, LU_OK) << "run " << nth;
            EXPECT_EQ(number, 42) << "run " << nth;
            const Stored migrated = stored("S", "N");
            if (migrated.found) expectInt(migrated, 42);
            LuDeleteSectionPreference(ini, 0, "S");
        });

    // Whatever memory or registry call fails, a cut read never stores the cut text.
    lu_test::sweepFaults(
        "Heap*,Global*,Reg*", [&] { text = readString("S", "Cut", "", 5, status, size); },
        [&](std::uint32_t nth, bool) {
            expectNothingLeft(nth);
            EXPECT_EQ(status, LU_OK) << "run " << nth;
            EXPECT_EQ(text, "abcd") << "run " << nth;
            const Stored migrated = stored("S", "Cut");
            if (migrated.found) expectText(migrated, "abcdefgh");
            LuDeleteSectionPreference(ini, 0, "S");
        });

    // A failed delete says so; one that succeeds leaves nothing.
    const auto build = [&] {
        LuWriteStringPreference(ini, 0, 0, 0, "S", "K", "old");
        LuWriteInt32Preference(ini, 0, 0, 0, "S\\side.bin\\Block", "Offset", 0);
    };
    build();
    lu_test::sweepFaults(
        "Reg*", [&] { status = LuDeleteSectionPreference(ini, 0, "S"); },
        [&](std::uint32_t nth, bool failed) {
            expectNothingLeft(nth);
            EXPECT_EQ(status != LU_OK, failed) << "run " << nth;
            if (!failed) {
                EXPECT_FALSE(keyExists(storeRoot(kMachine), sectionKey("S")));
            }
            build();
        });
}

// ---- bad input

// The preference calls with the names under test: the result (status or size) and
// whether a read delivered its default.
struct Outcome {
    uint32_t result;
    bool deliveredDefault;
};
enum class Kind { Write, Read, Size, Delete };

struct PreferenceCall {
    const char *name;
    Kind kind;
    bool takesSection, takesKey;
    std::function<Outcome(const char *ini, const char *section, const char *key)> call;
};

std::vector<PreferenceCall> preferenceCalls() {
    auto status = [](LuStatus s) { return Outcome{static_cast<uint32_t>(s), false}; };
    return {
        {ENTRY_POINT(LuWriteBooleanPreference), Kind::Write, true, true, [=](auto i, auto s, auto k) { return status(LuWriteBooleanPreference(i, 0, 0, 0, s, k, 1)); }},
        {ENTRY_POINT(LuWriteBooleanPreferenceEx), Kind::Write, true, true, [=](auto i, auto s, auto k) { return status(LuWriteBooleanPreferenceEx(i, kUser, 0, 0, 0, s, k, 1)); }},
        {ENTRY_POINT(LuWriteInt16Preference), Kind::Write, true, true, [=](auto i, auto s, auto k) { return status(LuWriteInt16Preference(i, 0, 0, 0, s, k, -1)); }},
        {ENTRY_POINT(LuWriteInt16PreferenceEx), Kind::Write, true, true, [=](auto i, auto s, auto k) { return status(LuWriteInt16PreferenceEx(i, kUser, 0, 0, 0, s, k, -1)); }},
        {ENTRY_POINT(LuWriteInt32Preference), Kind::Write, true, true, [=](auto i, auto s, auto k) { return status(LuWriteInt32Preference(i, 0, 0, 0, s, k, 7)); }},
        {ENTRY_POINT(LuWriteInt32PreferenceEx), Kind::Write, true, true, [=](auto i, auto s, auto k) { return status(LuWriteInt32PreferenceEx(i, kUser, 0, 0, 0, s, k, 7)); }},
        {ENTRY_POINT(LuWriteStringPreference), Kind::Write, true, true, [=](auto i, auto s, auto k) { return status(LuWriteStringPreference(i, 0, 0, 0, s, k, "v")); }},
        {ENTRY_POINT(LuWriteStringPreferenceEx), Kind::Write, true, true, [=](auto i, auto s, auto k) { return status(LuWriteStringPreferenceEx(i, kUser, 0, 0, 0, s, k, "v")); }},
        {ENTRY_POINT(LuReadBooleanPreference), Kind::Read, true, true, [](auto i, auto s, auto k) {
             int16_t *r = bad::guardedRecord(int16_t{0});
             const LuStatus got = LuReadBooleanPreference(i, 0, 0, 0, s, k, 3, r);
             return Outcome{static_cast<uint32_t>(got), *r == 3}; }},
        {ENTRY_POINT(LuReadBooleanPreferenceEx), Kind::Read, true, true, [](auto i, auto s, auto k) {
             int16_t *r = bad::guardedRecord(int16_t{0});
             const LuStatus got = LuReadBooleanPreferenceEx(i, kUser, 0, 0, 0, s, k, 3, r);
             return Outcome{static_cast<uint32_t>(got), *r == 3}; }},
        {ENTRY_POINT(LuReadInt16Preference), Kind::Read, true, true, [](auto i, auto s, auto k) {
             int32_t *r = bad::guardedRecord(int32_t{0});
             const LuStatus got = LuReadInt16Preference(i, 0, 0, 0, s, k, -3, r);
             return Outcome{static_cast<uint32_t>(got), *r == -3}; }},
        {ENTRY_POINT(LuReadInt16PreferenceEx), Kind::Read, true, true, [](auto i, auto s, auto k) {
             int32_t *r = bad::guardedRecord(int32_t{0});
             const LuStatus got = LuReadInt16PreferenceEx(i, kUser, 0, 0, 0, s, k, -3, r);
             return Outcome{static_cast<uint32_t>(got), *r == -3}; }},
        {ENTRY_POINT(LuReadInt32Preference), Kind::Read, true, true, [](auto i, auto s, auto k) {
             int32_t *r = bad::guardedRecord(int32_t{0});
             const LuStatus got = LuReadInt32Preference(i, 0, 0, 0, s, k, INT32_MIN, r);
             return Outcome{static_cast<uint32_t>(got), *r == INT32_MIN}; }},
        {ENTRY_POINT(LuReadInt32PreferenceEx), Kind::Read, true, true, [](auto i, auto s, auto k) {
             int32_t *r = bad::guardedRecord(int32_t{0});
             const LuStatus got = LuReadInt32PreferenceEx(i, kUser, 0, 0, 0, s, k, INT32_MIN, r);
             return Outcome{static_cast<uint32_t>(got), *r == INT32_MIN}; }},
        {ENTRY_POINT(LuReadStringPreference), Kind::Read, true, true, [](auto i, auto s, auto k) {
             char *text = bad::guardedBytes(4, 'x');
             uint32_t *size = bad::guardedRecord(uint32_t{4});
             const LuStatus got = LuReadStringPreference(i, 0, 0, 0, s, k, "def", text, size);
             return Outcome{static_cast<uint32_t>(got), *size == 4 && std::memcmp(text, "def", 4) == 0}; }},
        {ENTRY_POINT(LuReadStringPreferenceEx), Kind::Read, true, true, [](auto i, auto s, auto k) {
             char *text = bad::guardedBytes(4, 'x');
             uint32_t *size = bad::guardedRecord(uint32_t{4});
             const LuStatus got = LuReadStringPreferenceEx(i, kUser, 0, 0, 0, s, k, "def", text, size);
             return Outcome{static_cast<uint32_t>(got), *size == 4 && std::memcmp(text, "def", 4) == 0}; }},
        {ENTRY_POINT(LuGetStringSizePreference), Kind::Size, true, true, [](auto i, auto s, auto k) { return Outcome{LuGetStringSizePreference(i, 0, 0, 0, s, k), false}; }},
        {ENTRY_POINT(LuGetStringSizePreferenceEx), Kind::Size, true, true, [](auto i, auto s, auto k) { return Outcome{LuGetStringSizePreferenceEx(i, kUser, 0, 0, 0, s, k), false}; }},
        {ENTRY_POINT(LuDeleteSectionPreference), Kind::Delete, true, false, [=](auto i, auto s, auto) { return status(LuDeleteSectionPreference(i, 0, s)); }},
        {ENTRY_POINT(LuDeleteSectionPreferenceEx), Kind::Delete, true, false, [=](auto i, auto s, auto) { return status(LuDeleteSectionPreferenceEx(i, kUser, 0, s)); }},
        {ENTRY_POINT(LuDeletePreferences), Kind::Delete, false, false, [=](auto i, auto, auto) { return status(LuDeletePreferences(i, 0)); }},
        {ENTRY_POINT(LuDeletePreferencesEx), Kind::Delete, false, false, [=](auto i, auto, auto) { return status(LuDeletePreferencesEx(i, kUser, 0)); }},
    };
}

// A null INI file path or section: refused outright, with 1 or size 0.
bool refusedOutright(Kind kind, const Outcome &o) {
    return kind == Kind::Size ? o.result == 0 : o.result == LU_FAILED;
}

// A name that does not fit: writes refuse it; reads cannot fail and deliver the
// default without migrating it; sizes are 0; a delete finds nothing to delete.
bool refusedName(Kind kind, const Outcome &o) {
    switch (kind) {
    case Kind::Write: return o.result != LU_OK;
    case Kind::Read: return o.result == LU_OK && o.deliveredDefault;
    case Kind::Size: return o.result == 0;
    case Kind::Delete:
        return o.result == LU_OK || o.result == LU_FAILED || o.result == LU_KEY_NOT_FOUND;
    }
    return false;
}

class PreferencesBadInput : public ::testing::Test {
protected:
    void SetUp() override {
        bad::makeDecoyFiles();
        ASSERT_TRUE(lu_test::writeFile(ini_, bad::cutShortEntries()));
        ASSERT_EQ(LuWriteStringPreferenceEx(ini_.c_str(), kUser, 0, 0, 0, "Keep", "Value", "kept"), LU_OK);
        ASSERT_EQ(LuWriteStringPreference(ini_.c_str(), 0, 0, 0, "Keep", "Value", "kept"), LU_OK);
    }
    void TearDown() override {
        LuDeletePreferencesEx(ini_.c_str(), kUser, 0);
        LuDeletePreferences(ini_.c_str(), 0);
        DeleteFileA(ini_.c_str());
    }
    // Whether a long INI path fits 260 bytes, and "Software\Morva\IniFileMapping", its
    // file name and the section "Keep" make a key path that does too.
    static bool iniNameFits(std::size_t length) {
        const std::size_t name = length - lu_test::scratchPath("").size();
        return length < 260 && kMapping.size() + 1 + name + 1 + 4 + 1 <= 260;
    }
    static void forgetFile(const char *path) {
        LuDeletePreferencesEx(path, kUser, 0);
        LuDeletePreferences(path, 0);
    }
    // Removes what a call stored under the section of the accepted names.
    void forget(const char *section) const {
        LuDeleteSectionPreferenceEx(ini_.c_str(), kUser, 0, section);
        LuDeleteSectionPreference(ini_.c_str(), 0, section);
    }
    const std::string ini_ = lu_test::scratchPath(bad::tag() + ".ini");
};

TEST_F(PreferencesBadInput, FailsAndChangesNothing) {
    const char *ini = bad::guardedText(ini_);
    const char *section = bad::guardedText("Keep");
    const char *key = bad::guardedText("Value");
    const char *keys = bad::guardedText("Keys");
    const char *otherIni = bad::guardedText(lu_test::scratchPath(bad::tag() + "-other.ini"));
    const auto keyAccepted = [](std::size_t length) { return length <= mode().longestKeyName; };
    const auto forgetKeys = [this, keys] { forget(keys); };

    std::vector<bad::Row> rows;
    for (const PreferenceCall &call : preferenceCalls()) {
        const auto c = call.call;
        const Kind kind = call.kind;
        const auto outright = [kind](const Outcome &o) { return refusedOutright(kind, o); };
        const auto refused = [kind](const Outcome &o) { return refusedName(kind, o); };
        rows.push_back({call.name, "null INI file path", [=] { return outright(c(nullptr, section, key)); }, bad::is(true)});
        if (call.takesSection && kind != Kind::Delete)
            rows.push_back({call.name, "null section", [=] { return outright(c(ini, nullptr, key)); }, bad::is(true)});
        if (call.takesSection && kind == Kind::Delete)
            // No section: the whole INI file's key, here one that holds nothing.
            rows.push_back({call.name, "null section", [=] { return refused(c(otherIni, nullptr, nullptr)); }, bad::is(true)});
        if (call.takesKey)
            // A null key is passed on to the platform: the section key's own value.
            rows.push_back({call.name, "null key", [=] {
                                c(ini, keys, nullptr);
                                forgetKeys();
                            }, bad::anything()});

        const bool stores = kind == Kind::Write || kind == Kind::Read;
        for (std::size_t length : bad::kLongLengths) {
            const std::string of = " of " + bad::byteCount(length);
            // The longest path may still leave its file name room in the key path.
            const char *path = bad::longPath(length);
            const bool pathStores = stores && iniNameFits(length);
            rows.push_back({call.name, "INI file path" + of, [=] {
                                const Outcome o = c(path, section, key);
                                if (pathStores) forgetFile(path);
                                return kind == Kind::Write && pathStores ? o.result == LU_OK : refused(o);
                            }, bad::is(true)});
            const char *name = bad::longName(length);
            if (call.takesSection)
                rows.push_back({call.name, "section" + of, [=] { return refused(c(ini, name, key)); }, bad::is(true)});
            if (call.takesKey) {
                // What the registry takes, writes store and reads migrate.
                const bool keyStores = stores && keyAccepted(length);
                rows.push_back({call.name, "key" + of, [=] {
                                    const Outcome o = c(ini, keys, name);
                                    if (keyStores) forgetKeys();
                                    return kind == Kind::Write && keyStores ? o.result == LU_OK : refused(o);
                                }, bad::is(true)});
            }
        }
    }

    // Null results and destinations; the string calls' other pointers.
    char *five = bad::guardedBytes(5, 'x');
    uint32_t *size = bad::guardedRecord(uint32_t{5});
    const char *readBoolean = ENTRY_POINT(LuReadBooleanPreference);
    const char *readBooleanEx = ENTRY_POINT(LuReadBooleanPreferenceEx);
    const char *readInt16 = ENTRY_POINT(LuReadInt16Preference);
    const char *readInt16Ex = ENTRY_POINT(LuReadInt16PreferenceEx);
    const char *readInt32 = ENTRY_POINT(LuReadInt32Preference);
    const char *readInt32Ex = ENTRY_POINT(LuReadInt32PreferenceEx);
    const char *writeString = ENTRY_POINT(LuWriteStringPreference);
    const char *writeStringEx = ENTRY_POINT(LuWriteStringPreferenceEx);
    const char *readString = ENTRY_POINT(LuReadStringPreference);
    const char *readStringEx = ENTRY_POINT(LuReadStringPreferenceEx);
    const auto failed = bad::is(LU_FAILED);
    rows.push_back({readBoolean, "null result", [=] { return LuReadBooleanPreference(ini, 0, 0, 0, section, key, 1, nullptr); }, failed});
    rows.push_back({readBooleanEx, "null result", [=] { return LuReadBooleanPreferenceEx(ini, kUser, 0, 0, 0, section, key, 1, nullptr); }, failed});
    rows.push_back({readInt16, "null result", [=] { return LuReadInt16Preference(ini, 0, 0, 0, section, key, 1, nullptr); }, failed});
    rows.push_back({readInt16Ex, "null result", [=] { return LuReadInt16PreferenceEx(ini, kUser, 0, 0, 0, section, key, 1, nullptr); }, failed});
    rows.push_back({readInt32, "null result", [=] { return LuReadInt32Preference(ini, 0, 0, 0, section, key, 1, nullptr); }, failed});
    rows.push_back({readInt32Ex, "null result", [=] { return LuReadInt32PreferenceEx(ini, kUser, 0, 0, 0, section, key, 1, nullptr); }, failed});
    rows.push_back({writeString, "null value", [=] { return LuWriteStringPreference(ini, 0, 0, 0, keys, key, nullptr); }, failed});
    rows.push_back({writeStringEx, "null value", [=] { return LuWriteStringPreferenceEx(ini, kUser, 0, 0, 0, keys, key, nullptr); }, failed});
    rows.push_back({readString, "null destination", [=] { return LuReadStringPreference(ini, 0, 0, 0, section, key, "", nullptr, size); }, failed});
    rows.push_back({readStringEx, "null destination", [=] { return LuReadStringPreferenceEx(ini, kUser, 0, 0, 0, section, key, "", nullptr, size); }, failed});
    rows.push_back({readString, "null size", [=] { return LuReadStringPreference(ini, 0, 0, 0, section, key, "", five, nullptr); }, failed});
    rows.push_back({readStringEx, "null size", [=] { return LuReadStringPreferenceEx(ini, kUser, 0, 0, 0, section, key, "", five, nullptr); }, failed});
    // A null default is the platform's business: here, the empty text.
    rows.push_back({readStringEx, "null default", [=] {
                        *size = 5;
                        const LuStatus status = LuReadStringPreferenceEx(ini, kUser, 0, 0, 0, keys, key, nullptr, five, size);
                        forgetKeys();
                        return status;
                    }, bad::is(LU_OK)});

    // Capacities of the string reads against the stored "kept" (5 bytes).
    using StringRead = std::function<LuStatus(char *, uint32_t *)>;
    const struct {
        const char *name;
        StringRead read;
    } reads[] = {
        {readString, [=](char *d, uint32_t *s) { return LuReadStringPreference(ini, 0, 0, 0, section, key, "", d, s); }},
        {readStringEx, [=](char *d, uint32_t *s) { return LuReadStringPreferenceEx(ini, kUser, 0, 0, 0, section, key, "", d, s); }},
    };
    const auto sizeNeeded = [=] { EXPECT_EQ(*size, 5u); };
    char *three = bad::guardedBytes(3);
    for (const auto &r : reads) {
        const StringRead read = r.read;
        rows.push_back({r.name, "capacity 0", [=] {
                            *size = 0;
                            return read(five, size);
                        }, bad::is(LU_BUFFER_TOO_SMALL), sizeNeeded});
        rows.push_back({r.name, "capacity 3 for a destination of 3", [=] {
                            *size = 3;
                            return read(three, size);
                        }, bad::is(LU_BUFFER_TOO_SMALL), sizeNeeded});
        for (uint32_t capacity : {0xFFFFFFFFu, 0x7FFFFFFFu, 0x80000000u})
            rows.push_back({r.name, "capacity " + bad::hex(capacity) + " for a destination the text fills", [=] {
                                *size = capacity;
                                return read(five, size);
                            }, bad::is(LU_OK), [=] {
                                EXPECT_EQ(*size, 5u);
                                EXPECT_EQ(std::memcmp(five, "kept", 5), 0);
                            }});
    }
    bad::run(rows, bad::Watched::SharedStoresToo);
}

} // namespace
