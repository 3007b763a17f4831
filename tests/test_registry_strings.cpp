// Registry strings below "Software\Morva": the layout the platform's own calls see,
// sizes and the too-small answer, missing keys and values, tree deletes, the 260-byte
// limit, text stored without its terminator by another program, the mode asked once,
// injected registry failures, and bad input: null arguments, long names, capacities.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "bad_input.h"
#include "lu_test.h"
#include "registry_view.h"

namespace bad = lu_test::bad_input;

namespace {

// Where the two registry modes differ in what these tests see. Full mode runs as nt
// and win95, text-only mode as win31.
struct ModeRow {
    bool full;                 // values typed, below the caller's root key
    LuStatus missingKey;       // read below a sub-path that does not exist
    bool rootsApart;           // HKEY_CURRENT_USER and HKEY_LOCAL_MACHINE are different places
    LuStatus longValueName;    // write with a value name of 300 characters
    std::size_t longestValueName; // the platform's own limit: of a value name, or of the
                                  // sub-key that holds the value in text-only mode
};
//                                    full  missing key  roots apart  long value name  longest
constexpr ModeRow kFullMode{          true, 15,          true,        LU_OK,           16383};
// The 300-character name of the tests lies between the two limits: over 255, so it is refused
// here, and under 16383, so full mode stores it.
constexpr ModeRow kTextOnlyMode{     false, 1,           false,       LU_FAILED,       255};
const ModeRow &mode() { return lu_test::isWin32s() ? kTextOnlyMode : kFullMode; }

// Goes through uintptr_t because HKEY is a pointer type and may be wider than the 32-bit number
// the library takes.
HKEY rootOf(uint32_t root) { return reinterpret_cast<HKEY>(static_cast<uintptr_t>(root)); }

// Where the mode keeps keys: the caller's root, or HKEY_CLASSES_ROOT in text-only mode.
HKEY storeRoot(uint32_t root) { return mode().full ? rootOf(root) : HKEY_CLASSES_ROOT; }

using lu_test::eraseTree;
using lu_test::keyExists;
using lu_test::Stored;

// A value as the platform's own calls find it where the mode stores it: full mode a
// typed value of the key, text-only mode the unnamed value of the sub-key named by the
// mapped name.
Stored storedValue(uint32_t root, const std::string &keyPath, const std::string &name) {
    return lu_test::storedIn(storeRoot(root), keyPath, name);
}

// The length text.size() + 1 takes the terminator into the comparison, so "abc" must be stored as
// four bytes.
void expectText(const Stored &stored, const std::string &text) {
    EXPECT_TRUE(stored.found);
    EXPECT_EQ(stored.type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(stored.bytes, std::string(text.c_str(), text.size() + 1));
}

// The library puts this prefix before each sub-path itself. Tests therefore pass it a path without
// the prefix, and add the prefix only for the platform's own calls.
const std::string kMaker = "Software\\Morva";

// Gives each test its own key. sub_ is the path handed to the library, and key_ is the same place
// as the platform's calls name it.
class RegistryStrings : public ::testing::Test {
protected:
    void SetUp() override {
        sub_ = lu_test::uniqueName("LuRegStr");
        key_ = kMaker + "\\" + sub_;
        // First use of the memory family and the mode: keep them out of the counts.
        freeBufferPtr(allocBufferPtr(16));
        // The answer does not matter. The call makes the library settle its mode now, which the
        // test that counts version queries relies on.
        LuGetRegistryStringSize(LU_HKEY_CURRENT_USER, sub_.c_str(), "none");
    }
    // Erases below all three roots, because the mode decides whether a write lands under the
    // caller's root or under HKEY_CLASSES_ROOT. It does not go through LuDeleteRegistry, which is
    // itself under test.
    void TearDown() override {
        for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, HKEY_CLASSES_ROOT})
            eraseTree(root, key_);
    }
    // Hands the library the given capacity and passes status and size back through the references.
    // A failed read returns an empty string, so callers must look at the status to tell it from
    // empty text.
    std::string readString(uint32_t root, const std::string &sub, const char *name,
                           uint32_t capacity, LuStatus &status, uint32_t &size) {
        // One byte more than the library is told about, which also keeps the vector from being
        // empty at capacity 0.
        std::vector<char> buffer(capacity + 1, 'x');
        size = capacity;
        status = LuReadRegistryString(root, sub.c_str(), name, buffer.data(), &size);
        // The buffer is read as text only after LU_OK. After a failure it may hold nothing but 'x'
        // and no terminator to stop at.
        return status == LU_OK ? std::string(buffer.data()) : std::string();
    }

    std::string sub_, key_;
};

constexpr uint32_t kUser = LU_HKEY_CURRENT_USER;
constexpr uint32_t kMachine = LU_HKEY_LOCAL_MACHINE;

// Sizes count the terminator: "abc" needs 4, a capacity of 4 just fits, and a capacity of 3 is
// refused with the needed 4 put in size so that the caller can retry.
TEST_F(RegistryStrings, WriteMeasureReadAndTheStoredLayout) {
    ASSERT_EQ(LuWriteRegistryString(kUser, sub_.c_str(), "Last Profile", "abc"), LU_OK);
    EXPECT_EQ(LuGetRegistryStringSize(kUser, sub_.c_str(), "Last Profile"), 4u);

    LuStatus status;
    uint32_t size;
    EXPECT_EQ(readString(kUser, sub_, "Last Profile", 4, status, size), "abc");
    EXPECT_EQ(status, LU_OK);
    EXPECT_EQ(size, 4u);
    readString(kUser, sub_, "Last Profile", 3, status, size);
    EXPECT_EQ(status, LU_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, 4u);

    expectText(storedValue(kUser, key_, "Last Profile"), "abc");
    // The layouts differ by mode. Full mode leaves HKEY_CLASSES_ROOT alone, while text-only mode
    // makes a sub-key from the value name, with the space of "Last Profile" turned into an
    // underscore.
    if (mode().full) {
        EXPECT_FALSE(keyExists(HKEY_CLASSES_ROOT, key_));
    } else {
        // A sub-key per value, and nothing below the root the caller named.
        EXPECT_TRUE(keyExists(HKEY_CLASSES_ROOT, key_ + "\\Last_Profile"));
        EXPECT_FALSE(keyExists(HKEY_CURRENT_USER, key_));
    }
}

// A leading backslash is optional: both forms must reach the same key, for writes and for reads.
TEST_F(RegistryStrings, SubPathsWithAndWithoutALeadingBackslashAndSeveralLevels) {
    ASSERT_EQ(LuWriteRegistryString(kUser, sub_.c_str(), "One", "1"), LU_OK);
    ASSERT_EQ(LuWriteRegistryString(kUser, ("\\" + sub_).c_str(), "Two", "2"), LU_OK);
    expectText(storedValue(kUser, key_, "One"), "1");
    expectText(storedValue(kUser, key_, "Two"), "2");

    // One write makes the missing levels, A as well as B.
    ASSERT_EQ(LuWriteRegistryString(kUser, (sub_ + "\\A\\B").c_str(), "Deep", "d"), LU_OK);
    expectText(storedValue(kUser, key_ + "\\A\\B", "Deep"), "d");
    LuStatus status;
    uint32_t size;
    EXPECT_EQ(readString(kUser, "\\" + sub_ + "\\A\\B", "Deep", 8, status, size), "d");
}

TEST_F(RegistryStrings, RootKeysAreApartInFullModeOnly) {
    ASSERT_EQ(LuWriteRegistryString(kUser, sub_.c_str(), "Where", "user"), LU_OK);
    LuStatus status;
    uint32_t size;
    // Reads through one root what was written through the other. In text-only mode both lead to
    // the same store, so the text is found.
    const std::string fromMachine = readString(kMachine, sub_, "Where", 16, status, size);
    if (mode().rootsApart) {
        EXPECT_EQ(status, LU_KEY_NOT_FOUND);
        // A read that fails must not have created the key it looked for.
        EXPECT_FALSE(keyExists(HKEY_LOCAL_MACHINE, key_));
    } else {
        EXPECT_EQ(status, LU_OK);
        EXPECT_EQ(fromMachine, "user");
    }
}

// Two kinds of absence: a missing key has a status that depends on the mode, while a missing value
// in a key that exists is LU_FAILED in both. The size is 0 either way.
TEST_F(RegistryStrings, MissingKeysAndValues) {
    LuStatus status;
    uint32_t size;
    readString(kUser, sub_ + "\\Nowhere", "Name", 16, status, size);
    EXPECT_EQ(status, mode().missingKey);
    EXPECT_EQ(LuGetRegistryStringSize(kUser, (sub_ + "\\Nowhere").c_str(), "Name"), 0u);

    // Makes the key exist, so that the next read can only fail for want of the value.
    ASSERT_EQ(LuWriteRegistryString(kUser, sub_.c_str(), "Present", "p"), LU_OK);
    readString(kUser, sub_, "Absent", 16, status, size);
    EXPECT_EQ(status, LU_FAILED);
    EXPECT_EQ(LuGetRegistryStringSize(kUser, sub_.c_str(), "Absent"), 0u);
}

TEST_F(RegistryStrings, AValueOfAnotherTypeIsNoString) {
    if (!mode().full) GTEST_SKIP() << "text-only mode stores no types";
    HKEY key;
    // Has to be an assertion that ends the test, because the handle is not set when the key cannot
    // be made.
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, key_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // Written with the platform's call, since the library's own write stores strings. The key is
    // there and the value is there, yet the read must answer LU_FAILED because of the type.
    const DWORD number = 7;
    RegSetValueExA(key, "Number", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&number), 4);
    RegCloseKey(key);
    LuStatus status;
    uint32_t size;
    readString(kUser, sub_, "Number", 16, status, size);
    EXPECT_EQ(status, LU_FAILED);
}

TEST_F(RegistryStrings, TextStoredWithoutTerminatorIsDeliveredTerminated) {
    // Another program's value: "abc" without its terminator, where the mode looks for it.
    HKEY key;
    // Full mode looks for a value "Raw" in the key, text-only mode for the unnamed value of a
    // sub-key "Raw".
    const std::string where = mode().full ? key_ : key_ + "\\Raw";
    ASSERT_EQ(RegCreateKeyExA(storeRoot(kUser), where.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // A length of 3 leaves the terminator out, and a null name addresses the unnamed value of the
    // key.
    RegSetValueExA(key, mode().full ? "Raw" : nullptr, 0, REG_SZ,
                   reinterpret_cast<const BYTE *>("abc"), 3);
    RegCloseKey(key);

    // Three bytes are stored, but the size includes the terminator that the read will add.
    EXPECT_EQ(LuGetRegistryStringSize(kUser, sub_.c_str(), "Raw"), 4u);
    // Filled with 'x' so that the fourth byte shows whether a terminator was written. The
    // comparison below covers four bytes for that reason.
    std::vector<char> buffer(8, 'x');
    uint32_t size = 4;
    EXPECT_EQ(LuReadRegistryString(kUser, sub_.c_str(), "Raw", buffer.data(), &size), LU_OK);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(std::string(buffer.data(), 4), std::string("abc", 4));
    // Three bytes would hold what is stored but not the added terminator, so the answer is still
    // too small, with 4 needed.
    size = 3;
    EXPECT_EQ(LuReadRegistryString(kUser, sub_.c_str(), "Raw", buffer.data(), &size),
              LU_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, 4u);
}

TEST_F(RegistryStrings, DeleteRemovesTheKeyAndEverythingBelowIt) {
    // Deleting a key that does not exist counts as success, here and again at the end of the test.
    EXPECT_EQ(LuDeleteRegistry(kUser, (sub_ + "\\Nowhere").c_str()), LU_OK);

    const std::string tree = sub_ + "\\Tree";
    // Several levels and a side branch, each with a value of its own, so the delete has to work
    // down through keys that are not empty.
    for (const std::string level : {"", "\\L1", "\\L1\\L2", "\\L1\\L2\\L3", "\\L1\\Side"})
        ASSERT_EQ(LuWriteRegistryString(kUser, (tree + level).c_str(), "V", "v"), LU_OK);
    // Lies next to the tree under the same parent and must survive its removal.
    ASSERT_EQ(LuWriteRegistryString(kUser, (sub_ + "\\Sibling").c_str(), "V", "s"), LU_OK);

    EXPECT_EQ(LuDeleteRegistry(kUser, ("\\" + tree).c_str()), LU_OK);
    EXPECT_FALSE(keyExists(storeRoot(kUser), key_ + "\\Tree"));
    expectText(storedValue(kUser, key_ + "\\Sibling", "V"), "s");
    EXPECT_EQ(LuDeleteRegistry(kUser, tree.c_str()), LU_OK); // gone already: nothing to do
}

TEST_F(RegistryStrings, KeyPathsPastTheirBufferAreRefusedBeforeAnythingIsWritten) {
    // "Software\Morva\" and the sub-path: 259 characters fit with the terminator.
    const std::size_t room = 259 - (kMaker.size() + 1) - (sub_.size() + 1);
    const std::string fits = sub_ + "\\" + std::string(room, 'f');
    // One character over the limit. The other fill letter keeps this path apart from the one that
    // fits.
    const std::string tooLong = sub_ + "\\" + std::string(room + 1, 'g');
    ASSERT_EQ(kMaker.size() + 1 + fits.size(), 259u);

    EXPECT_EQ(LuWriteRegistryString(kUser, fits.c_str(), "V", "fits"), LU_OK);
    expectText(storedValue(kUser, kMaker + "\\" + fits, "V"), "fits");

    EXPECT_EQ(LuWriteRegistryString(kUser, tooLong.c_str(), "V", "no"), LU_FAILED);
    EXPECT_FALSE(keyExists(storeRoot(kUser), kMaker + "\\" + tooLong));
    LuStatus status;
    uint32_t size;
    // In full mode a key that is merely missing has a status of its own, so LU_FAILED shows that
    // the path was refused and not looked up.
    readString(kUser, tooLong, "V", 16, status, size);
    EXPECT_EQ(status, LU_FAILED);
    EXPECT_EQ(LuGetRegistryStringSize(kUser, tooLong.c_str(), "V"), 0u);

    // Value names pass unchanged in full mode; text-only mode maps them into 260 bytes.
    const std::string longName(300, 'n');
    EXPECT_EQ(LuWriteRegistryString(kUser, (sub_ + "\\Names").c_str(), longName.c_str(), "x"),
              mode().longValueName);
    // Where the name is refused, the key must be absent too: the name has to be checked before the
    // key is made.
    if (mode().longValueName != LU_OK) {
        EXPECT_FALSE(keyExists(storeRoot(kUser), key_ + "\\Names"));
    }
}

TEST_F(RegistryStrings, ThePlatformIsAskedOnceForTheMode) {
    // SetUp made the first call; a hundred more ask nothing.
    LuFault_Arm("GetVersionExA", 0, 0);
    // The fault hook serves as a counter here. A query on any of these calls would show up in the
    // count, whether or not the value exists.
    for (int i = 0; i < 100; ++i) LuGetRegistryStringSize(kUser, sub_.c_str(), "V");
    const uint32_t asked = LuFault_Calls();
    LuFault_Disarm();
    EXPECT_EQ(asked, 0u);
}

// Sweeps injected failures over a write, a read, a measurement and a tree delete in turn. After
// each run the library must hold no more than before, and the outcome must match whether a failure
// struck.
TEST_F(RegistryStrings, InjectedRegistryFailuresFailCleanlyAndKeepTheStoredValue) {
    ASSERT_EQ(LuWriteRegistryString(kUser, sub_.c_str(), "V", "old"), LU_OK);
    const lu_test::Live before = lu_test::live();
    const auto expectNothingLeft = [&](std::uint32_t nth) {
        EXPECT_EQ(lu_test::live(), before) << "run " << nth << ": " << lu_test::live().describe();
    };

    // Shared by the two lambdas of a sweep: the first stores the outcome of the call, the second
    // judges it after the run.
    LuStatus status = LU_OK;
    auto injected = lu_test::sweepFaults(
        "Reg*", [&] { status = LuWriteRegistryString(kUser, sub_.c_str(), "V", "new"); },
        [&](std::uint32_t nth, bool failed) {
            expectNothingLeft(nth);
            // A write either happens whole or not at all: after a failure the old text is still
            // there, and only a run without one leaves the new text.
            if (failed) {
                EXPECT_NE(status, LU_OK) << "run " << nth;
                expectText(storedValue(kUser, key_, "V"), "old");
            } else {
                EXPECT_EQ(status, LU_OK);
                expectText(storedValue(kUser, key_, "V"), "new");
            }
            // Puts the old text back, so that each run starts alike and the read sweep below,
            // which expects "old", does not find "new" from the successful write.
            LuWriteRegistryString(kUser, sub_.c_str(), "V", "old");
        });
    // Asks for two failures at least, so that the sweep gets beyond the first registry call of a
    // write.
    EXPECT_GE(injected, 2u);

    std::string text;
    uint32_t size = 0;
    lu_test::sweepFaults(
        "Reg*", [&] { text = readString(kUser, sub_, "V", 16, status, size); },
        [&](std::uint32_t nth, bool failed) {
            expectNothingLeft(nth);
            // The text is compared only after a successful run, since readString returns an empty
            // string for a failed one.
            if (failed) {
                EXPECT_NE(status, LU_OK) << "run " << nth;
            } else {
                EXPECT_EQ(text, "old");
            }
        });
    // Measuring has no status, so 0 is its only sign of failure. A good run gives 4 for "old" with
    // its terminator.
    uint32_t measured = 0;
    lu_test::sweepFaults(
        "Reg*", [&] { measured = LuGetRegistryStringSize(kUser, sub_.c_str(), "V"); },
        [&](std::uint32_t nth, bool failed) {
            expectNothingLeft(nth);
            EXPECT_EQ(measured, failed ? 0u : 4u) << "run " << nth;
        });

    const std::string tree = sub_ + "\\Tree";
    const auto buildTree = [&] {
        for (const std::string level : {"", "\\A", "\\A\\B", "\\C"})
            LuWriteRegistryString(kUser, (tree + level).c_str(), "V", "v");
    };
    buildTree();
    // Taken again because the tree has been built since the first snapshot.
    const lu_test::Live withTree = lu_test::live();
    lu_test::sweepFaults(
        "Reg*", [&] { status = LuDeleteRegistry(kUser, tree.c_str()); },
        [&](std::uint32_t nth, bool failed) {
            EXPECT_EQ(lu_test::live(), withTree) << "run " << nth;
            // Checks both directions: a failure must be reported, and a run without one must not
            // report any.
            EXPECT_EQ(status != LU_OK, failed) << "run " << nth;
            // Only a clean run has to have removed the whole tree. A failed one may have deleted
            // part of it, so the tree is built again after every run.
            if (!failed) {
                EXPECT_FALSE(keyExists(storeRoot(kUser), key_ + "\\Tree"));
            }
            buildTree();
        });
    expectText(storedValue(kUser, key_, "V"), "old");
}

// ---- bad input

class RegistryStringsBadInput : public ::testing::Test {
protected:
    // Stores the one value that the read rows aim at. Should this fail, the assertion keeps the
    // test body from running.
    void SetUp() override {
        ASSERT_EQ(LuWriteRegistryString(kUser, (sub_ + "\\Keep").c_str(), "Value", "kept"), LU_OK);
    }
    // Removes everything below the tag, and with it any key that a row left behind.
    void TearDown() override { LuDeleteRegistry(kUser, sub_.c_str()); }
    const std::string sub_ = bad::tag();
};

TEST_F(RegistryStringsBadInput, FailsAndChangesNothing) {
    // "Keep" holds the stored text and must stay as it is. "Names" is a key that rows may create,
    // and a row that succeeds in doing so deletes it again.
    const char *keep = bad::guardedText(sub_ + "\\Keep");
    const char *names = bad::guardedText(sub_ + "\\Names");
    const char *value = bad::guardedText("Value");
    // Exactly the room that "kept" and its terminator take, so a longer write would leave the
    // buffer.
    char *five = bad::guardedBytes(5, 'x');
    // Shared by all the read rows. A read may write the needed size into it, so rows whose answer
    // depends on the capacity set it again inside the call.
    uint32_t *size = bad::guardedRecord(uint32_t{5});
    const char *write = ENTRY_POINT(LuWriteRegistryString);
    const char *read = ENTRY_POINT(LuReadRegistryString);
    const char *measure = ENTRY_POINT(LuGetRegistryStringSize);
    const char *remove = ENTRY_POINT(LuDeleteRegistry);
    const auto accepted = [](std::size_t length) { return length <= mode().longestValueName; };

    std::vector<bad::Row> rows = {
        {write, "null sub-path", [=] { return LuWriteRegistryString(kUser, nullptr, value, "x"); }, bad::is(LU_FAILED)},
        {write, "null text", [=] { return LuWriteRegistryString(kUser, names, value, nullptr); }, bad::is(LU_FAILED)},
        // A null value name is the key's own value.
        {write, "null value name", [=] {
             // Cleans up within the row, so that the rows after it start without the key.
             const LuStatus status = LuWriteRegistryString(kUser, names, nullptr, "x");
             EXPECT_EQ(LuDeleteRegistry(kUser, names), LU_OK);
             return status;
         }, bad::is(LU_OK)},
        {read, "null sub-path", [=] { return LuReadRegistryString(kUser, nullptr, value, five, size); }, bad::is(LU_FAILED)},
        {read, "null destination", [=] { return LuReadRegistryString(kUser, keep, value, nullptr, size); },
         bad::is(LU_FAILED)},
        {read, "null size", [=] { return LuReadRegistryString(kUser, keep, value, five, nullptr); }, bad::is(LU_FAILED)},
        {measure, "null sub-path", [=] { return LuGetRegistryStringSize(kUser, nullptr, value); }, bad::is(0u)},
        {remove, "null sub-path", [] { return LuDeleteRegistry(kUser, nullptr); }, bad::is(LU_FAILED)},
    };
    // Empty, the sub-path would name the maker's key itself, with every preference below it.
    for (const char *empty : {"", "\\"}) {
        const char *path = bad::guardedText(empty);
        rows.push_back({remove, std::string("sub-path \"") + empty + "\"", [=] { return LuDeleteRegistry(kUser, path); },
                        bad::is(LU_FAILED)});
    }

    for (std::size_t length : bad::kLongLengths) {
        const std::string of = " of " + bad::byteCount(length);
        const char *name = bad::longName(length);
        rows.push_back({write, "sub-path" + of, [=] { return LuWriteRegistryString(kUser, name, value, "x"); },
                        bad::is(LU_FAILED)});
        // The long path must give LU_FAILED even in full mode, where a missing key has another
        // status: it is refused before any lookup.
        rows.push_back({read, "sub-path" + of, [=] {
                            *size = 5;
                            return LuReadRegistryString(kUser, name, value, five, size);
                        }, bad::is(LU_FAILED)});
        rows.push_back({measure, "sub-path" + of, [=] { return LuGetRegistryStringSize(kUser, name, value); }, bad::is(0u)});
        // Nothing of that name exists, so nothing is deleted either way.
        rows.push_back({remove, "sub-path" + of, [=] { return LuDeleteRegistry(kUser, name); },
                        bad::isOneOf(LU_OK, LU_FAILED)});
        // The expected answer depends on the mode: a name of up to 16383 characters is stored in
        // full mode, but in text-only mode one over 255 is refused. A stored one is removed at
        // once.
        rows.push_back({write, "value name" + of, [=] {
                            const LuStatus status = LuWriteRegistryString(kUser, names, name, "x");
                            if (status == LU_OK) {
                                EXPECT_EQ(LuDeleteRegistry(kUser, names), LU_OK);
                            }
                            return status;
                        }, bad::is(accepted(length) ? LU_OK : LU_FAILED)});
        // The key exists here, so the answer is LU_FAILED either way, be the name too long or just
        // not present.
        rows.push_back({read, "value name" + of, [=] {
                            *size = 5;
                            return LuReadRegistryString(kUser, keep, name, five, size);
                        }, bad::is(LU_FAILED)});
        rows.push_back({measure, "value name" + of, [=] { return LuGetRegistryStringSize(kUser, keep, name); }, bad::is(0u)});
    }

    // Either side of the platform's own limit: refused before the key is made.
    const std::size_t limit = mode().longestValueName;
    // Gives 16383 and 16384 in full mode, 255 and 256 in text-only mode. The first of each pair
    // must be stored and the second refused.
    for (std::size_t length : {limit, limit + 1}) {
        const char *name = bad::longName(length);
        rows.push_back({write, "value name of " + bad::byteCount(length) + ", the limit being " + bad::byteCount(limit), [=] {
                            const LuStatus status = LuWriteRegistryString(kUser, names, name, "x");
                            if (status == LU_OK) {
                                // Shows that the longest name can also be found again: "x" and its
                                // terminator measure 2.
                                EXPECT_EQ(LuGetRegistryStringSize(kUser, names, name), 2u);
                                EXPECT_EQ(LuDeleteRegistry(kUser, names), LU_OK);
                            }
                            return status;
                        }, bad::is(length <= limit ? LU_OK : LU_FAILED)});
    }

    // Capacities against the stored "kept" (5 bytes with its terminator).
    const auto sizeNeeded = [=] { EXPECT_EQ(*size, 5u); };
    // Even with no room at all the read must put the needed 5 into size, which sizeNeeded checks
    // after the call.
    rows.push_back({read, "capacity 0", [=] {
                        *size = 0;
                        return LuReadRegistryString(kUser, keep, value, five, size);
                    }, bad::is(LU_BUFFER_TOO_SMALL), sizeNeeded});
    // Here the capacity tells the truth, so any byte written past the third would be outside the
    // destination.
    char *three = bad::guardedBytes(3);
    rows.push_back({read, "capacity 3 for a destination of 3", [=] {
                        *size = 3;
                        return LuReadRegistryString(kUser, keep, value, three, size);
                    }, bad::is(LU_BUFFER_TOO_SMALL), sizeNeeded});
    // The capacity is unsigned: 0xFFFFFFFF would be -1 as a signed number, and adding 1 to it
    // would wrap to 0. The destination has only five bytes, so the read must write what the text
    // needs and not fill the claimed capacity.
    for (uint32_t capacity : {0xFFFFFFFFu, 0x7FFFFFFFu, 0x80000000u})
        rows.push_back({read, "capacity " + bad::hex(capacity) + " for a destination the text fills", [=] {
                            *size = capacity;
                            return LuReadRegistryString(kUser, keep, value, five, size);
                        }, bad::is(LU_OK), [=] {
                            // On success size changes from the claimed capacity to the bytes
                            // delivered, terminator included.
                            EXPECT_EQ(*size, 5u);
                            EXPECT_EQ(std::memcmp(five, "kept", 5), 0);
                        }});
    // The calls are made only now. The lambdas hold copies of the pointers, so they see the shared
    // size and buffers as they stand at that moment.
    bad::run(rows, bad::Watched::SharedStoresToo);
}

} // namespace
