// The registry and profile reads of the platform layer: keys found again without
// regard to case, typed values and their sizes, sub-keys in name order, leaf-only
// deletion and handles of deleted keys, processes and threads writing one key at once,
// stores that cannot be written or are FIFOs, and INI text read as Windows reads it. The run's
// databases and Windows directory are its own (LUSYS_USER_REGISTRY,
// LUSYS_MACHINE_REGISTRY, LUSYS_WINDOWS_DIR); every key made lies below kBase.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <pwd.h>
#include <sqlite3.h>

#include "os/posix/files.h"
#include "os/posix/profile.h"
#include "os/posix/registry.h"

namespace {

// Root sub-key below which the fixture's tests make their keys, so that erasing this one name
// under each root removes what they left. Several calls and the rows of kFirstLayout spell the
// name out as a literal, once in upper case, so a change here has to be carried to them as well.
constexpr char kBase[] = "LuPosixRegistry";

// Deletes a key and everything below it, leaf first.
void eraseTree(HKEY parent, const std::string &name) {
    HKEY key;
    // A key that is not there ends the recursion quietly, which lets clean() run over roots where
    // a test has made nothing.
    if (os::RegOpenKeyExA(parent, name.c_str(), 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return;
    // The loop below asks for index 0 each time: the recursive call has deleted the child just
    // named, so the next one has moved to the front. Counting upwards would skip every second
    // child.
    char child[MAX_PATH];
    while (os::RegEnumKeyA(key, 0, child, sizeof child) == ERROR_SUCCESS) eraseTree(key, child);
    os::RegCloseKey(key);
    // Only a key without sub-keys can be deleted, so this has to come after the loop has emptied
    // it. The deletion goes by parent and name and needs no handle of the key itself.
    os::RegDeleteKeyA(parent, name.c_str());
}

// Collects the names in the order the enumeration gives them. Any status but success ends the
// list, so a refused or failing handle reads as an empty or shorter list, and the callers'
// comparisons with a full list show it.
std::vector<std::string> subKeys(HKEY key) {
    std::vector<std::string> names;
    char name[MAX_PATH];
    for (DWORD i = 0; os::RegEnumKeyA(key, i, name, sizeof name) == ERROR_SUCCESS; ++i)
        names.emplace_back(name);
    return names;
}

// The databases are files that outlive a test and even a run, so keys are erased before each test
// as well as after it: what an interrupted run left behind cannot change the dispositions, counts
// and listings checked here.
class Registry : public ::testing::Test {
protected:
    void SetUp() override { clean(); }
    void TearDown() override { clean(); }
    static void clean() {
        // The same name is erased below each root separately, because a key made under one root is
        // not found under another.
        for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, HKEY_CLASSES_ROOT, HKEY_USERS})
            eraseTree(root, kBase);
    }

    // Creates (or opens) kBase\path below the root.
    static HKEY make(const std::string &path, HKEY root = HKEY_CURRENT_USER,
                     DWORD *disposition = nullptr) {
        // Stays null when the create fails, so the caller gets a null handle together with the
        // recorded failure. On success the caller owns the handle and has to close it.
        HKEY key = nullptr;
        // An empty path means kBase itself. With "Keys\\Alpha" the name becomes
        // LuPosixRegistry\Keys\Alpha, and the missing keys on the way are made too.
        const std::string full = path.empty() ? kBase : std::string(kBase) + "\\" + path;
        // EXPECT and not ASSERT, since a fatal assertion returns without a value and cannot stand
        // in a function that returns a handle.
        EXPECT_EQ(os::RegCreateKeyExA(root, full.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                      &key, disposition),
                  ERROR_SUCCESS)
            << full;
        return key;
    }
    // Opens without creating, so asking does not change the store. Any refusal counts as absent,
    // not only a missing key.
    static bool exists(const std::string &path, HKEY root = HKEY_CURRENT_USER) {
        HKEY key;
        const std::string full = std::string(kBase) + "\\" + path;
        if (os::RegOpenKeyExA(root, full.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
        os::RegCloseKey(key);
        return true;
    }
};

TEST_F(Registry, KeysAreFoundAgainWithoutRegardToCaseAndKeepTheirFirstCase) {
    DWORD disposition = 0;
    // The disposition tells the two creates apart: the first makes Keys and Alpha, the second, in
    // another case, has to find the same key and report it as opened.
    HKEY first = make("Keys\\Alpha", HKEY_CURRENT_USER, &disposition);
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
    HKEY again = make("KEYS\\alpha", HKEY_CURRENT_USER, &disposition);
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
    EXPECT_NE(first, again) << "each open is a handle of its own";
    // The four bytes are the number 1 with its low byte first. The value is written through one
    // handle and its size asked for through the other, under a name in another case, which shows
    // that both handles reach one key.
    ASSERT_EQ(os::RegSetValueExA(first, "V", 0, REG_DWORD, reinterpret_cast<const BYTE *>("\1\0\0\0"), 4),
              ERROR_SUCCESS);
    DWORD size = 0;
    EXPECT_EQ(os::RegQueryValueExA(again, "v", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 4u);

    HKEY keys = make("keys");
    // The parent was opened as "KEYS" and "keys" since, and the child as "alpha", yet the listing
    // gives the spelling of the first create.
    EXPECT_EQ(subKeys(keys), std::vector<std::string>{"Alpha"});
    for (HKEY key : {first, again, keys}) EXPECT_EQ(os::RegCloseKey(key), ERROR_SUCCESS);

    // A '/' is part of a name; the trees of the roots are apart.
    HKEY slash = make("a/b");
    HKEY base = make("");
    // Had '/' separated keys, the listing would hold "a" with a "b" below it. "a/b" comes before
    // "Keys" because names are compared in upper case, 'A' before 'K'; compared as written, the
    // capital 'K' would come first.
    EXPECT_EQ(subKeys(base), (std::vector<std::string>{"a/b", "Keys"}));
    EXPECT_FALSE(exists("a"));
    EXPECT_FALSE(exists("Keys", HKEY_LOCAL_MACHINE));
    HKEY machine = make("Machine", HKEY_LOCAL_MACHINE);
    EXPECT_FALSE(exists("Machine", HKEY_CLASSES_ROOT));
    EXPECT_FALSE(exists("Machine", HKEY_USERS));
    EXPECT_FALSE(exists("Machine"));
    for (HKEY key : {slash, base, machine}) EXPECT_EQ(os::RegCloseKey(key), ERROR_SUCCESS);

    // Each root has its database where its setting says.
    struct stat status;
    // Both variables have to be set before the test program runs. By this point keys have been
    // made under both roots, so both database files must exist.
    EXPECT_EQ(::stat(std::getenv("LUSYS_USER_REGISTRY"), &status), 0);
    EXPECT_EQ(::stat(std::getenv("LUSYS_MACHINE_REGISTRY"), &status), 0);
}

TEST_F(Registry, OpenAndCreateAnswers) {
    HKEY base = make("");
    // The status expected of an open and then of a create of the same path. A path can be missing
    // for the first and fine for the second.
    struct Case {
        const char *path;
        LONG open, create;
    };
    // A single key name may have 255 characters; one more makes it a bad parameter, not a missing
    // key. The table keeps pointers into these two strings, so they have to live as long as it
    // does.
    const std::string longest(255, 'n'), tooLong(256, 'n');
    const Case cases[] = {
        {"Missing", ERROR_FILE_NOT_FOUND, ERROR_SUCCESS},
        {"Missing\\Deeper", ERROR_FILE_NOT_FOUND, ERROR_SUCCESS},
        {"\\Leading", ERROR_BAD_PATHNAME, ERROR_BAD_PATHNAME},
        {"Doubled\\\\Separator", ERROR_BAD_PATHNAME, ERROR_BAD_PATHNAME},
        {"Trailing\\", ERROR_FILE_NOT_FOUND, ERROR_SUCCESS},
        {longest.c_str(), ERROR_FILE_NOT_FOUND, ERROR_SUCCESS},
        {tooLong.c_str(), ERROR_INVALID_PARAMETER, ERROR_INVALID_PARAMETER},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        // Preset to something other than null, so the check after the open proves that a failed
        // open clears the handle instead of leaving it as it was.
        HKEY key = reinterpret_cast<HKEY>(1);
        // The open has to come before the create, which would otherwise have made the key the open
        // is meant to miss.
        EXPECT_EQ(os::RegOpenKeyExA(base, c.path, 0, KEY_READ, &key), c.open);
        EXPECT_EQ(key, nullptr);
        EXPECT_EQ(os::RegCreateKeyExA(base, c.path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                                      nullptr),
                  c.create);
        EXPECT_EQ(key != nullptr, c.create == ERROR_SUCCESS);
        if (key) {
            EXPECT_EQ(os::RegCloseKey(key), ERROR_SUCCESS);
        }
    }
    // Four creates succeed but only three names appear: "Missing\\Deeper" lies below "Missing" and
    // is no child of the base. The separator at the end of "Trailing\\" is not part of the stored
    // name.
    EXPECT_EQ(subKeys(base), (std::vector<std::string>{"Missing", longest, "Trailing"}));

    // Empty paths: the classic open hands back the key itself, the extended one a new
    // handle; the roots are taken in their sign-extended spelling too.
    HKEY same = nullptr;
    EXPECT_EQ(os::RegOpenKeyA(base, "", &same), ERROR_SUCCESS);
    EXPECT_EQ(same, base);
    EXPECT_EQ(os::RegOpenKeyExA(base, nullptr, 0, KEY_READ, &same), ERROR_SUCCESS);
    EXPECT_NE(same, base);
    EXPECT_EQ(subKeys(same).size(), 3u);
    EXPECT_EQ(os::RegCloseKey(same), ERROR_SUCCESS);
    // 0x80000001 is the value of HKEY_CURRENT_USER. Taken as a signed 32-bit number and widened to
    // a 64-bit pointer it becomes 0xFFFFFFFF80000001, and both spellings have to reach the same
    // root.
    const HKEY signExtended = reinterpret_cast<HKEY>(static_cast<std::intptr_t>(
        static_cast<std::int32_t>(0x80000001u)));
    EXPECT_EQ(os::RegOpenKeyExA(signExtended, kBase, 0, KEY_READ, &same), ERROR_SUCCESS);
    EXPECT_EQ(subKeys(same).size(), 3u);
    EXPECT_EQ(os::RegCloseKey(same), ERROR_SUCCESS);

    // Handles that are not (or no longer) open are refused, never followed.
    EXPECT_EQ(os::RegCloseKey(base), ERROR_SUCCESS);
    // Closing twice is answered with an error, and the number of a closed handle must not open
    // anything afterwards.
    EXPECT_EQ(os::RegCloseKey(base), static_cast<LONG>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(os::RegOpenKeyExA(base, "Missing", 0, KEY_READ, &same), ERROR_INVALID_HANDLE);
    int notAKey = 0;
    // The arguments are looked at before the handle: with a null name the bad handle gives
    // ERROR_INVALID_PARAMETER, and with a proper buffer the same handle gives
    // ERROR_INVALID_HANDLE.
    EXPECT_EQ(os::RegEnumKeyA(reinterpret_cast<HKEY>(&notAKey), 0, nullptr, 0),
              ERROR_INVALID_PARAMETER);
    char name[8];
    EXPECT_EQ(os::RegEnumKeyA(reinterpret_cast<HKEY>(&notAKey), 0, name, sizeof name),
              ERROR_INVALID_HANDLE);
    EXPECT_EQ(os::RegCloseKey(nullptr), ERROR_INVALID_HANDLE);
    // Root handles are constants that nobody opened, so closing one succeeds, unlike closing null.
    EXPECT_EQ(os::RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
}

TEST_F(Registry, TypedValuesAndTheirSizes) {
    HKEY key = make("Values");
    const DWORD number = 0x12345678;
    struct Case {
        const char *name;
        DWORD type;
        const void *data;
        DWORD size;
    };
    // Sizes are in bytes and count a terminator only where the data has one: "unnamed" is 7
    // letters and 8 bytes, "xyz" is given as 3. The order of the rows matters further down, where
    // the values are enumerated by index.
    const Case cases[] = {
        {"Text", REG_SZ, "abc", 4},
        {"Number", REG_DWORD, &number, 4},
        {"Empty", REG_BINARY, nullptr, 0},
        {"Unterminated", REG_SZ, "xyz", 3}, // kept as given
        {"", REG_SZ, "unnamed", 8},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(os::RegSetValueExA(key, c.name, 0, c.type, static_cast<const BYTE *>(c.data),
                                     c.size),
                  ERROR_SUCCESS);
        // Type and size start with wrong values, so the checks show that a query without a data
        // buffer fills in both.
        DWORD type = 99, size = 0;
        EXPECT_EQ(os::RegQueryValueExA(key, c.name, nullptr, &type, nullptr, &size), ERROR_SUCCESS);
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(size, c.size);
        // One byte longer than the value and filled with 0xEE. The last byte must still be 0xEE
        // after the read, which shows that nothing is written past the stated size, not even a
        // terminator for "xyz".
        std::vector<BYTE> data(c.size + 1, 0xEE);
        size = c.size;
        EXPECT_EQ(os::RegQueryValueExA(key, c.name, nullptr, &type, data.data(), &size),
                  ERROR_SUCCESS);
        EXPECT_EQ(size, c.size);
        if (c.size) {
            EXPECT_EQ(std::memcmp(data.data(), c.data, c.size), 0);
        }
        EXPECT_EQ(data[c.size], 0xEE);
        if (c.size) {
            // One byte too few gives ERROR_MORE_DATA and the full size, so a caller can allocate
            // and ask again. The empty value is left out, as 0 - 1 would wrap to a huge unsigned
            // size.
            size = c.size - 1;
            EXPECT_EQ(os::RegQueryValueExA(key, c.name, nullptr, &type, data.data(), &size),
                      ERROR_MORE_DATA);
            EXPECT_EQ(size, c.size) << "the size needed";
        }
    }
    // The unnamed value is asked for by a null name as well; names ignore case and keep
    // the one first written; a value may change its type.
    DWORD size = 0;
    EXPECT_EQ(os::RegQueryValueExA(key, nullptr, nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 8u);
    // Writes to the value "Text" under another spelling: the text gives way to a number, but no
    // sixth value comes into being.
    ASSERT_EQ(os::RegSetValueExA(key, "TEXT", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&number), 4),
              ERROR_SUCCESS);
    char name[32];
    DWORD nameSize = sizeof name, type = 0;
    BYTE data[16];
    DWORD dataSize = sizeof data;
    // Index 0 is still the value stored first, under its first spelling, though its type and data
    // have changed. The name's size is the buffer's room on the way in and the length without the
    // terminator, 4, on the way out.
    EXPECT_EQ(os::posix::RegEnumValueA(key, 0, name, &nameSize, nullptr, &type, data, &dataSize),
              ERROR_SUCCESS);
    EXPECT_STREQ(name, "Text");
    EXPECT_EQ(nameSize, 4u);
    EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
    EXPECT_EQ(dataSize, 4u);
    // The call before wrote the length of "Text" into this variable, so the room has to be set
    // again or the next name would be offered only 4 bytes.
    nameSize = sizeof name;
    // Two bytes are too few for the 8 of the unnamed value, the fifth stored and so index 4. The
    // needed size comes back along with the name, which is empty.
    dataSize = 2;
    EXPECT_EQ(os::posix::RegEnumValueA(key, 4, name, &nameSize, nullptr, &type, data, &dataSize),
              ERROR_MORE_DATA);
    EXPECT_EQ(std::string(name, nameSize), "");
    EXPECT_EQ(dataSize, 8u);
    nameSize = sizeof name;
    EXPECT_EQ(os::posix::RegEnumValueA(key, 5, name, &nameSize, nullptr, nullptr, nullptr, nullptr),
              ERROR_NO_MORE_ITEMS);

    DWORD values = 0, longestName = 0, longestData = 0;
    EXPECT_EQ(os::posix::RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                          &values, &longestName, &longestData, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(values, 5u);
    // Longest name is "Unterminated" with 12 letters, counted without a terminator. Longest data
    // is the 8 bytes of the unnamed value, since "Text" now holds only 4.
    EXPECT_EQ(longestName, 12u);
    EXPECT_EQ(longestData, 8u);

    EXPECT_EQ(os::RegDeleteValueA(key, "number"), ERROR_SUCCESS);
    // The first deletion, in lower case, has already taken the value, so the exact spelling finds
    // nothing.
    EXPECT_EQ(os::RegDeleteValueA(key, "Number"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(os::RegQueryValueExA(key, "Number", nullptr, nullptr, nullptr, &size),
              ERROR_FILE_NOT_FOUND);
    // Null data is refused only when a size is claimed: the "Empty" row above passes null with
    // size 0 and is stored.
    EXPECT_EQ(os::RegSetValueExA(key, "Bad", 0, REG_BINARY, nullptr, 1), ERROR_NOACCESS);
    // A data buffer without a size is refused, because the call could not know how much room there
    // is.
    EXPECT_EQ(os::RegQueryValueExA(key, "Text", nullptr, nullptr, data, nullptr),
              ERROR_INVALID_PARAMETER);
    EXPECT_EQ(os::RegCloseKey(key), ERROR_SUCCESS);

    // Rights are those the handle was opened with.
    HKEY reader = nullptr;
    // The same key as before, opened for reading only. Writing and deleting must be refused by the
    // rights of this handle although the account may write the store, while a query still works.
    ASSERT_EQ(os::RegOpenKeyExA(HKEY_CURRENT_USER, "LuPosixRegistry\\Values", 0, KEY_READ, &reader),
              ERROR_SUCCESS);
    EXPECT_EQ(os::RegSetValueExA(reader, "Text", 0, REG_SZ, reinterpret_cast<const BYTE *>("x"), 2),
              ERROR_ACCESS_DENIED);
    EXPECT_EQ(os::RegDeleteValueA(reader, "Text"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(os::RegQueryValueExA(reader, "Text", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(os::RegCloseKey(reader), ERROR_SUCCESS);
}

TEST_F(Registry, ClassicCallsKeepTextInTheUnnamedValueOfASubKey) {
    HKEY key = make("Classic");
    // The size given is not looked at: the text is measured.
    ASSERT_EQ(os::RegSetValueA(key, "Last Profile\\Inner", REG_SZ, "hello", 2), ERROR_SUCCESS);
    EXPECT_TRUE(exists("Classic\\Last Profile\\Inner"));
    // The classic call stores text and nothing else, so every other type is a bad parameter.
    EXPECT_EQ(os::RegSetValueA(key, "Other", REG_DWORD, "1", 1), ERROR_INVALID_PARAMETER);

    LONG size = 0;
    EXPECT_EQ(os::RegQueryValueA(key, "last profile\\inner", nullptr, &size), ERROR_SUCCESS);
    // Five letters of "hello" and the terminator, although the size passed when storing was 2.
    EXPECT_EQ(size, 6);
    char text[8] = "xxxxxxx";
    // Room for the letters but not for the terminator: the text is not handed over cut, and the
    // needed size of 6 is reported.
    size = 5;
    EXPECT_EQ(os::RegQueryValueA(key, "Last Profile\\Inner", text, &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 6);
    size = sizeof text;
    EXPECT_EQ(os::RegQueryValueA(key, "Last Profile\\Inner", text, &size), ERROR_SUCCESS);
    EXPECT_STREQ(text, "hello");
    EXPECT_EQ(size, 6);
    DWORD type = 0, stored = 0;
    // Reads the same data through the extended calls: the classic text is an ordinary REG_SZ value
    // with an empty name, stored with its terminator.
    HKEY inner = make("Classic\\Last Profile\\Inner");
    EXPECT_EQ(os::RegQueryValueExA(inner, "", nullptr, &type, nullptr, &stored), ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(stored, 6u);
    EXPECT_EQ(os::RegCloseKey(inner), ERROR_SUCCESS);

    // A key without an unnamed value reads as the empty text; a missing one is missing.
    size = sizeof text;
    // "Last Profile" exists only because it was made on the way to "Inner", and nobody has stored
    // a text in it. The size of 1 is the terminator of the empty text.
    EXPECT_EQ(os::RegQueryValueA(key, "Last Profile", text, &size), ERROR_SUCCESS);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(size, 1);
    EXPECT_EQ(os::RegQueryValueA(key, "Nothing", nullptr, &size), ERROR_FILE_NOT_FOUND);
    // A null sub-key means the key of the handle itself, and so does the empty string used to read
    // it back. The size of 0 is ignored like the 2 above.
    EXPECT_EQ(os::RegSetValueA(key, nullptr, REG_SZ, "own", 0), ERROR_SUCCESS);
    size = sizeof text;
    EXPECT_EQ(os::RegQueryValueA(key, "", text, &size), ERROR_SUCCESS);
    EXPECT_STREQ(text, "own");
    EXPECT_EQ(os::RegCloseKey(key), ERROR_SUCCESS);
}

TEST_F(Registry, SubKeysAreEnumeratedInNameOrderWithoutRegardToCase) {
    HKEY key = make("Order");
    // Made out of order, so the listing cannot pass by giving the order of creation. '_' is 0x5F,
    // after 'Z' (0x5A) but before 'a' (0x61): folding names to lower case instead of upper would
    // put "_under" first.
    for (const char *name : {"beta", "_under", "Alpha", "gamma", "ALPHA2"}) {
        HKEY child = nullptr;
        ASSERT_EQ(os::RegCreateKeyA(key, name, &child), ERROR_SUCCESS);
        EXPECT_EQ(os::RegCloseKey(child), ERROR_SUCCESS);
    }
    // Upper-case order, as Windows NT sorts: '_' comes after the letters.
    EXPECT_EQ(subKeys(key), (std::vector<std::string>{"Alpha", "ALPHA2", "beta", "gamma", "_under"}));
    char name[MAX_PATH];
    EXPECT_EQ(os::RegEnumKeyA(key, 5, name, sizeof name), ERROR_NO_MORE_ITEMS);
    // "ALPHA2", at index 1, has 6 letters and needs 7 bytes; with 6 the call has to fail instead
    // of handing back an unterminated name.
    EXPECT_EQ(os::RegEnumKeyA(key, 1, name, 6), ERROR_MORE_DATA) << "no room for the terminator";
    EXPECT_EQ(os::RegEnumKeyA(key, 1, name, 7), ERROR_SUCCESS);

    DWORD length = sizeof name;
    EXPECT_EQ(os::posix::RegEnumKeyExA(key, 4, name, &length, nullptr, nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_STREQ(name, "_under");
    // On entry the length is the size of the buffer, on return the letters without the terminator.
    EXPECT_EQ(length, 6u);
    DWORD count = 0, longest = 0;
    EXPECT_EQ(os::posix::RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &count, &longest, nullptr,
                                          nullptr, nullptr, nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(count, 5u);
    // "ALPHA2" and "_under" are the longest names, 6 letters each, again without a terminator.
    EXPECT_EQ(longest, 6u);

    HKEY reader = nullptr;
    // An empty sub-key opens the same key once more with rights of its own. KEY_QUERY_VALUE lets
    // values be read but does not include the right to list sub-keys.
    ASSERT_EQ(os::RegOpenKeyExA(key, "", 0, KEY_QUERY_VALUE, &reader), ERROR_SUCCESS);
    EXPECT_EQ(os::RegEnumKeyA(reader, 0, name, sizeof name), ERROR_ACCESS_DENIED);
    EXPECT_EQ(os::RegCloseKey(reader), ERROR_SUCCESS);
    EXPECT_EQ(os::RegCloseKey(key), ERROR_SUCCESS);
}

TEST_F(Registry, OnlyLeavesAreDeletedAndADeletedKeyFailsItsHandles) {
    HKEY leaf = make("Tree\\Branch\\Leaf");
    HKEY base = make("");
    EXPECT_EQ(os::RegDeleteKeyA(base, "Tree"), ERROR_ACCESS_DENIED) << "it has sub-keys";
    EXPECT_TRUE(exists("Tree\\Branch\\Leaf"));
    EXPECT_EQ(os::RegDeleteKeyA(base, "tree\\branch\\leaf"), ERROR_SUCCESS);
    EXPECT_EQ(os::RegDeleteKeyA(base, "Tree\\Branch\\Leaf"), ERROR_FILE_NOT_FOUND);
    // Null and empty are different here: null is a bad parameter, while empty names the key of the
    // handle, which for a root may not be deleted.
    EXPECT_EQ(os::RegDeleteKeyA(base, nullptr), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(os::RegDeleteKeyA(HKEY_CURRENT_USER, ""), ERROR_ACCESS_DENIED) << "a root stays";

    // Every call on the open handle of the deleted key fails, even after a key of the
    // same name is made again; closing it still works.
    HKEY again = make("Tree\\Branch\\Leaf");
    const DWORD one = 1;
    EXPECT_EQ(os::RegSetValueExA(leaf, "V", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&one), 4),
              ERROR_KEY_DELETED);
    DWORD size = 0;
    EXPECT_EQ(os::RegQueryValueExA(leaf, "V", nullptr, nullptr, nullptr, &size), ERROR_KEY_DELETED);
    char name[MAX_PATH];
    EXPECT_EQ(os::RegEnumKeyA(leaf, 0, name, sizeof name), ERROR_KEY_DELETED);
    HKEY below = nullptr;
    EXPECT_EQ(os::RegCreateKeyExA(leaf, "Below", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &below,
                                  nullptr),
              ERROR_KEY_DELETED);
    // The same write through the new handle succeeds, so the failures above belong to the old
    // handle and not to the path or the store.
    EXPECT_EQ(os::RegSetValueExA(again, "V", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&one), 4),
              ERROR_SUCCESS);
    EXPECT_EQ(os::RegCloseKey(leaf), ERROR_SUCCESS);

    // A key can delete itself through an empty sub-key; its values go with it.
    EXPECT_EQ(os::RegDeleteKeyA(again, ""), ERROR_SUCCESS);
    EXPECT_FALSE(exists("Tree\\Branch\\Leaf"));
    HKEY fresh = make("Tree\\Branch\\Leaf");
    // The value "V" was stored in the key just deleted. Finding it here would mean that the new
    // key of the same name had inherited the values of the old one.
    EXPECT_EQ(os::RegQueryValueExA(fresh, "V", nullptr, nullptr, nullptr, &size),
              ERROR_FILE_NOT_FOUND);
    for (HKEY key : {again, fresh, base}) EXPECT_EQ(os::RegCloseKey(key), ERROR_SUCCESS);
}

// A child made by fork that runs `body` and exits with its answer.
template <typename Body> pid_t forkChild(Body body) {
    const pid_t pid = ::fork();
    // _exit ends the child without exit handlers and without flushing stream buffers copied from
    // the parent, and keeps it from returning into the test and running the rest a second time.
    if (pid == 0) ::_exit(body());
    return pid;
}

// Waits for the child and reaps it, so it may be called only once for each pid. A failed fork, a
// failed wait and a death by signal all give -1, which no test takes for the success code 0.
int exitCodeOf(pid_t pid) {
    int status = 0;
    if (pid <= 0 || ::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Writes `count` values named after the writer into one key, each through its own
// create, as the preference calls do; the number of failed steps.
int writeValues(const std::string &writer, int count) {
    int failures = 0;
    for (int i = 0; i < count; ++i) {
        HKEY key = nullptr;
        // The key is created or opened anew in each round, so that writers meet in the create as
        // well as in the storing of values.
        if (os::RegCreateKeyExA(HKEY_CURRENT_USER, "LuPosixRegistry\\Shared", 0, nullptr, 0,
                                KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS) {
            // A failed create counts as one failure, and the value and sub-key of this round are
            // not tried without a handle.
            ++failures;
            continue;
        }
        const std::string name = writer + "-" + std::to_string(i);
        const DWORD value = static_cast<DWORD>(i);
        if (os::RegSetValueExA(key, name.c_str(), 0, REG_DWORD,
                               reinterpret_cast<const BYTE *>(&value), 4) != ERROR_SUCCESS)
            ++failures;
        // A sub-key with the same name as the value: the two do not clash, and the test can count
        // both and expect the same number.
        HKEY child = nullptr;
        if (os::RegCreateKeyA(key, name.c_str(), &child) != ERROR_SUCCESS) ++failures;
        else os::RegCloseKey(child);
        os::RegCloseKey(key);
    }
    return failures;
}

TEST_F(Registry, ProcessesAndThreadsWritingOneKeyLoseNothing) {
    constexpr int kProcesses = 3, kThreads = 2, kValues = 60;
    HKEY shared = make("Shared"); // the parent's store is open when the children start
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        children.push_back(forkChild([p] {
            // Each thread writes only its own element and the sum is taken after both have been
            // joined, so no lock is needed.
            int failures[kThreads] = {};
            std::vector<std::thread> threads;
            for (int t = 0; t < kThreads; ++t)
                threads.emplace_back([&failures, p, t] {
                    failures[t] = writeValues("p" + std::to_string(p) + "t" + std::to_string(t),
                                              kValues);
                });
            for (std::thread &thread : threads) thread.join();
            int total = 0;
            for (int f : failures) total += f;
            // An exit status keeps only its low 8 bits, so a sum such as 256 would arrive as 0 and
            // look like success. Capping at 100 keeps every failing sum apart from zero.
            return total > 100 ? 100 : total;
        }));
    }
    // The parent writes while its children do, and waits for them only afterwards, so seven
    // writers share the store at one time.
    EXPECT_EQ(writeValues("parent", kValues), 0);
    for (pid_t child : children) EXPECT_EQ(exitCodeOf(child), 0);

    DWORD subKeyCount = 0, values = 0;
    ASSERT_EQ(os::posix::RegQueryInfoKeyA(shared, nullptr, nullptr, nullptr, &subKeyCount, nullptr,
                                          nullptr, &values, nullptr, nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    // Three processes with two threads each, and the parent as a seventh writer, with 60 names
    // apiece: (3 * 2 + 1) * 60 = 420 values and as many sub-keys. The names differ between
    // writers, so a smaller count means a lost write.
    const DWORD expected = (kProcesses * kThreads + 1) * kValues;
    EXPECT_EQ(values, expected);
    EXPECT_EQ(subKeyCount, expected);
    // Samples 0, 7, 14 and so on to 56 from one writer in a child, read through the handle the
    // parent opened before the fork. The counts above prove that the values exist, this that they
    // hold what was written.
    for (int i = 0; i < kValues; i += 7) {
        DWORD value = 0, size = 4;
        const std::string name = "p2t1-" + std::to_string(i);
        EXPECT_EQ(os::RegQueryValueExA(shared, name.c_str(), nullptr, nullptr,
                                       reinterpret_cast<BYTE *>(&value), &size),
                  ERROR_SUCCESS);
        EXPECT_EQ(value, static_cast<DWORD>(i));
    }
    EXPECT_EQ(os::RegCloseKey(shared), ERROR_SUCCESS);
}

TEST_F(Registry, AStoreThatCannotBeHadRefusesWithAccessDenied) {
    // A directory that cannot be made: its place is taken by a file.
    const std::string blocker = "registry-blocker";
    std::ofstream(blocker) << "not a directory";
    // Made while the store can still be written, so the read-only case has a key to open.
    HKEY kept = make("Kept", HKEY_LOCAL_MACHINE);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(os::RegCloseKey(kept), ERROR_SUCCESS);

    struct Case {
        const char *what;
        const char *setting;
        bool readable; // keys already there can still be read
    };
    std::vector<Case> cases = {
        {"user store below a file", "LUSYS_USER_REGISTRY", false},
        {"machine store below a file", "LUSYS_MACHINE_REGISTRY", false},
    };
    if (::geteuid() != 0) // permissions bind everyone but root
        cases.push_back({"read-only machine store", "LUSYS_MACHINE_REGISTRY", true});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // In a child: a fresh process takes its settings anew.
        const pid_t child = forkChild([&] {
            // Picks the root whose store the setting names; the other root serves to show that one
            // bad store does not disturb its neighbour.
            const HKEY root = std::strcmp(c.setting, "LUSYS_USER_REGISTRY") == 0 ? HKEY_CURRENT_USER
                                                                                  : HKEY_LOCAL_MACHINE;
            const HKEY other = root == HKEY_CURRENT_USER ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
            if (c.readable) {
                const std::string store = std::getenv(c.setting);
                if (::chmod(store.c_str(), 0444) != 0) return 10;
                // The directory loses its write permission too, because SQLite makes its journal
                // and log files next to the database. Codes 10 and 11 mean that this preparation
                // failed, not the registry.
                const std::string directory = store.substr(0, store.rfind('/'));
                if (::chmod(directory.c_str(), 0555) != 0) return 11;
            } else {
                ::setenv(c.setting, (blocker + "/registry/store.db").c_str(), 1);
            }
            HKEY key = nullptr;
            if (os::RegCreateKeyExA(root, "LuPosixRegistry\\New", 0, nullptr, 0, KEY_ALL_ACCESS,
                                    nullptr, &key, nullptr) != static_cast<LONG>(ERROR_ACCESS_DENIED))
                return 1;
            if (key) return 2;
            const LONG opened = os::RegOpenKeyExA(root, "LuPosixRegistry\\Kept", 0, KEY_READ, &key);
            // A store that cannot be had at all must answer access denied even to an open, not
            // "file not found", which would claim to know that the key is missing. A read-only
            // store still opens the key.
            if (c.readable ? opened != ERROR_SUCCESS : opened != static_cast<LONG>(ERROR_ACCESS_DENIED))
                return 3;
            if (key) {
                // Reached only in the read-only case. The handle was opened with KEY_READ, so the
                // write has to be refused.
                if (os::RegSetValueExA(key, "V", 0, REG_SZ, reinterpret_cast<const BYTE *>("v"), 2) !=
                    static_cast<LONG>(ERROR_ACCESS_DENIED))
                    return 4;
                os::RegCloseKey(key);
            }
            // The other store is not touched by this one's trouble.
            if (os::RegCreateKeyExA(other, "LuPosixRegistry\\Other", 0, nullptr, 0, KEY_ALL_ACCESS,
                                    nullptr, &key, nullptr) != ERROR_SUCCESS)
                return 5;
            os::RegCloseKey(key);
            return 0;
        });
        EXPECT_EQ(exitCodeOf(child), 0);
    }
    std::remove(blocker.c_str());
}

TEST_F(Registry, MissingStoresAreMadeWithTheirDirectories) {
    const std::string fresh = "fresh-stores";
    // Clears what an interrupted run may have left, as an existing directory or database would
    // hide whether they are made.
    std::filesystem::remove_all(fresh);
    const pid_t child = forkChild([&] {
        ::setenv("LUSYS_USER_REGISTRY", (fresh + "/user/deeper/user.db").c_str(), 1);
        ::setenv("LUSYS_MACHINE_REGISTRY", (fresh + "/machine/machine.db").c_str(), 1);
        // None of the directories exists yet, and the user's store lies two levels below the fresh
        // one, so a single mkdir would not be enough.
        for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
            HKEY key = nullptr;
            if (os::RegCreateKeyExA(root, "LuPosixRegistry\\Fresh", 0, nullptr, 0, KEY_ALL_ACCESS,
                                    nullptr, &key, nullptr) != ERROR_SUCCESS)
                return 1;
            os::RegCloseKey(key);
        }
        return 0;
    });
    ASSERT_EQ(exitCodeOf(child), 0);
    // The user's keys are the user's alone; the machine's are for everyone to read.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    struct stat status;
    ASSERT_EQ(::stat((fresh + "/user/deeper/user.db").c_str(), &status), 0);
    // The process mask is taken off the expected mode. With a mask of 022 the files have 0600 and
    // 0644; with 077 the machine's file is 0600 as well.
    EXPECT_EQ(status.st_mode & 0777, 0600u & ~mask);
    ASSERT_EQ(::stat((fresh + "/machine/machine.db").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0644u & ~mask);
    EXPECT_FALSE(exists("Fresh")) << "the run's own stores were not touched";
    std::filesystem::remove_all(fresh);
}

// The exit code of a child that ends within `bound`; one that does not is killed (-2).
int exitCodeWithin(pid_t pid, std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    int status = 0;
    // With WNOHANG, waitpid gives 0 while the child is still running, so the loop goes on only as
    // long as there is something to wait for. A failed fork skips it and ends as -1.
    while (pid > 0 && ::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            // The killed child has been waited for just above, so no zombie is left. -2 sets a
            // child that hung apart from one that failed or died by itself.
            return -2;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return pid > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// SQLite reads a FIFO's data (the database, or the journal it looks for on the first
// transaction) by waiting for a writer, and a flush would open the log the same way: a
// store whose files are no files is refused.
TEST_F(Registry, AStoreWhoseFilesAreFifosIsRefusedAtOnce) {
    const std::string fresh = "fifo-stores";
    std::filesystem::remove_all(fresh);
    ASSERT_EQ(::mkdir(fresh.c_str(), 0700), 0);
    const std::string fifoStore = fresh + "/fifo.db";
    const std::string journaled = fresh + "/journaled.db";
    const std::string flushed = fresh + "/flushed.db";
    ASSERT_EQ(::mkfifo(fifoStore.c_str(), 0600), 0);

    // The status of a key made in the store, or of the flush that follows it.
    const auto inStore = [](const std::string &store, bool logAFifo) {
        // Runs in a child because a process that waits on a FIFO cannot time itself out: the
        // parent can kill it, and the changed setting goes with it.
        return forkChild([&] {
            ::setenv("LUSYS_USER_REGISTRY", store.c_str(), 1);
            HKEY key = nullptr;
            LONG status = os::RegCreateKeyExA(HKEY_CURRENT_USER, "LuPosixRegistry\\Fifo", 0,
                                              nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
            // The log is replaced only after a successful create, since the store must already be
            // in use when its "-wal" file, SQLite's name for the write-ahead log, turns into a
            // FIFO. The flush then meets it.
            if (status == ERROR_SUCCESS && logAFifo) {
                const std::string log = store + "-wal";
                ::unlink(log.c_str());
                // If the FIFO cannot be made the status is a general failure and the child exits
                // with 2, so a broken setup is not taken for the refusal the test looks for.
                status = ::mkfifo(log.c_str(), 0600) == 0 ? os::RegFlushKey(key)
                                                          : static_cast<LONG>(ERROR_GEN_FAILURE);
            }
            if (key) os::RegCloseKey(key);
            return status == ERROR_SUCCESS ? 0 : status == static_cast<LONG>(ERROR_ACCESS_DENIED) ? 1 : 2;
        });
    };
    // Makes a proper database first. Only then is a FIFO put where SQLite looks for its rollback
    // journal, so that the journal alone can be the cause of a refusal.
    ASSERT_EQ(exitCodeWithin(inStore(journaled, false), std::chrono::seconds(30)), 0);
    ASSERT_EQ(::mkfifo((journaled + "-journal").c_str(), 0600), 0);

    const struct {
        const char *what;
        const std::string &store;
        bool logAFifo;
    } cases[] = {
        {"the database", fifoStore, false},
        {"the journal", journaled, false},
        {"the log, flushed", flushed, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(exitCodeWithin(inStore(c.store, c.logAFifo), std::chrono::seconds(10)), 1)
            << "1: refused with ERROR_ACCESS_DENIED; -2: waited on the FIFO";
    }
    std::filesystem::remove_all(fresh);
}

// A key's last change, as RegQueryInfoKeyA and its parent's RegEnumKeyExA give it.
struct LastChange {
    // Both stay 0 when their call fails, and the test turns a 0 down before it compares times.
    std::uint64_t own = 0, listed = 0;
};

// Joins the two 32-bit halves of a FILETIME, the low one first in memory: halves of 300 and 0 give
// 300, halves of 0 and 1 give 4294967296. The result can be compared as one number.
std::uint64_t timeOf(const FILETIME &time) {
    std::uint32_t words[2];
    std::memcpy(words, &time, sizeof words);
    return (static_cast<std::uint64_t>(words[1]) << 32) | words[0];
}

// The listed time is taken from the parent's sub-key at index 0, so the key in question has to be
// the parent's only sub-key, or its first by name.
LastChange lastChangeOf(HKEY parent, HKEY key) {
    LastChange change;
    FILETIME time;
    if (os::posix::RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr, nullptr, &time) == ERROR_SUCCESS)
        change.own = timeOf(time);
    char name[MAX_PATH];
    DWORD size = sizeof name;
    if (os::posix::RegEnumKeyExA(parent, 0, name, &size, nullptr, nullptr, nullptr, &time) ==
        ERROR_SUCCESS)
        change.listed = timeOf(time);
    return change;
}

TEST_F(Registry, StoringOrDeletingAValueIsAChangeOfItsKey) {
    HKEY parent = make("Changed");
    HKEY key = make("Changed\\Key");
    const DWORD one = 1;
    const auto setValue = [&] {
        return os::RegSetValueExA(key, "V", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&one), 4);
    };
    const auto deleteValue = [&] { return os::RegDeleteValueA(key, "V"); };
    // The order matters, as all three act on one value: the first makes it, the second stores the
    // same data again, which still has to count as a change, and the third needs it to be there.
    const struct {
        const char *what;
        std::function<LONG()> change;
    } cases[] = {{"a new value", setValue}, {"a value stored again", setValue},
                 {"a value deleted", deleteValue}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const LastChange before = lastChangeOf(parent, key);
        ASSERT_NE(before.own, 0u);
        EXPECT_EQ(before.listed, before.own);
        // Lets the clock move on between the two readings; without the pause a change might carry
        // the same time as the one before it.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_EQ(c.change(), ERROR_SUCCESS);
        const LastChange after = lastChangeOf(parent, key);
        EXPECT_GT(after.own, before.own);
        EXPECT_EQ(after.listed, after.own);
    }
    for (HKEY open : {key, parent}) EXPECT_EQ(os::RegCloseKey(open), ERROR_SUCCESS);
}

// A database written before keys kept their paths and values their times: its tables
// as they were made then, and a few keys and values.
constexpr char kFirstLayout[] =
    "CREATE TABLE keys(id INTEGER PRIMARY KEY AUTOINCREMENT, parent INTEGER NOT NULL,"
    " name BLOB NOT NULL, folded BLOB NOT NULL, written INTEGER NOT NULL DEFAULT 0,"
    " UNIQUE(parent, folded));"
    "CREATE TABLE vals(key INTEGER NOT NULL, name BLOB NOT NULL, folded BLOB NOT NULL,"
    " type INTEGER NOT NULL, data BLOB, UNIQUE(key, folded));"
    "PRAGMA user_version = 1;"
    "INSERT INTO keys VALUES(1, 0, CAST('HKEY_CURRENT_USER' AS BLOB),"
    " CAST('HKEY_CURRENT_USER' AS BLOB), 100);"
    "INSERT INTO keys VALUES(2, 1, CAST('LuPosixRegistry' AS BLOB),"
    " CAST('LUPOSIXREGISTRY' AS BLOB), 200);"
    "INSERT INTO keys VALUES(3, 2, CAST('Old Key' AS BLOB), CAST('OLD KEY' AS BLOB), 300);"
    "INSERT INTO keys VALUES(4, 3, CAST('b' AS BLOB), CAST('B' AS BLOB), 400);"
    "INSERT INTO keys VALUES(5, 3, CAST('A' AS BLOB), CAST('A' AS BLOB), 500);"
    "INSERT INTO vals VALUES(3, CAST('Count' AS BLOB), CAST('COUNT' AS BLOB), 4, x'2A000000');"
    "INSERT INTO vals VALUES(3, CAST('' AS BLOB), CAST('' AS BLOB), 1, CAST('text' AS BLOB) || x'00');";

// What a process of the current code reads from the database; 0 when everything is as
// the first layout's rows say.
int readFirstLayout(const std::string &store) {
    ::setenv("LUSYS_USER_REGISTRY", store.c_str(), 1);
    HKEY key = nullptr;
    // Both names are spelled in another case than in the rows, so they can only be found by their
    // folded form. Each return code below stands for one failed step.
    if (os::RegOpenKeyExA(HKEY_CURRENT_USER, "luposixregistry\\OLD KEY", 0, KEY_ALL_ACCESS,
                          &key) != ERROR_SUCCESS)
        return 1;
    DWORD value = 0, size = sizeof value, type = 0;
    // The stored bytes are 2A 00 00 00 with the low byte first, which is 0x2A, or 42.
    if (os::RegQueryValueExA(key, "count", nullptr, &type, reinterpret_cast<BYTE *>(&value),
                             &size) != ERROR_SUCCESS ||
        type != REG_DWORD || value != 42)
        return 2;
    char text[8];
    LONG textSize = sizeof text;
    if (os::RegQueryValueA(key, nullptr, text, &textSize) != ERROR_SUCCESS ||
        std::string(text) != "text")
        return 3;
    // Row 4, "b", was inserted before row 5, "A", so a listing by id would give the wrong order.
    if (subKeys(key) != std::vector<std::string>{"A", "b"}) return 4;
    FILETIME time;
    // 300 is the time in the row of "Old Key". It has to hold in the second run too, when "New"
    // has already been made: that key lies below "b" and is no change of "Old Key".
    if (os::posix::RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr, nullptr, &time) != ERROR_SUCCESS ||
        timeOf(time) != 300)
        return 5;
    // Keys are found at any depth, and made below the old ones.
    HKEY deeper = nullptr;
    // The second run finds "New" already there, and the create then opens it, so both runs can
    // share this step.
    if (os::RegCreateKeyExA(HKEY_CURRENT_USER, "LuPosixRegistry\\Old Key\\B\\New", 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &deeper, nullptr) != ERROR_SUCCESS)
        return 6;
    os::RegCloseKey(deeper);
    // Looks for the new key along another way, relative to the handle of "Old Key" and in another
    // case.
    if (os::RegOpenKeyExA(key, "b\\new", 0, KEY_READ, &deeper) != ERROR_SUCCESS) return 7;
    os::RegCloseKey(deeper);
    os::RegCloseKey(key);
    return 0;
}

TEST(RegistryLayout, ADatabaseOfTheFirstLayoutOpensAndReadsTheSame) {
    const std::string store = std::filesystem::absolute("first-layout.db");
    // SQLite's log and shared-memory files belong to one database. If those of an earlier run were
    // left, they would be taken for part of the new file of the same name.
    for (const char *suffix : {"", "-wal", "-shm"}) std::remove((store + suffix).c_str());
    sqlite3 *database = nullptr;
    ASSERT_EQ(sqlite3_open(store.c_str(), &database), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(database, kFirstLayout, nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(database);
    // Closed before the forks below, because an SQLite connection must not be carried into a child
    // process.
    sqlite3_close(database);

    // Once, and again once it is brought up to date; each in a process of its own.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        EXPECT_EQ(exitCodeOf(forkChild([&] { return readFirstLayout(store); })), 0);
    }
    for (const char *suffix : {"", "-wal", "-shm"}) std::remove((store + suffix).c_str());
}

// Reads value `name` of kBase\Batch in a process of its own, forked before any batch, at
// each request: '1' when it is there, '0' when not, 'w' to store it as it stands.
class Reader {
public:
    Reader() {
        // Without pipes no child is started and pid_ stays -1, which exitCodeOf accepts without
        // waiting.
        if (::pipe(requests_) != 0 || ::pipe(answers_) != 0) return;
        pid_ = forkChild([this] {
            // The parent's ends, so that its closing is the child's end of requests.
            ::close(requests_[1]);
            ::close(answers_[0]);
            // Room for the request letter, a name of up to 62 characters and the terminator added
            // after the read.
            char request[64];
            for (;;) {
                // Requests carry no length or end mark. One read takes one request because ask()
                // sends the next only after the answer has come. A result of 0 means that the
                // parent has closed its end, and ends the child.
                const ssize_t got = ::read(requests_[0], request, sizeof request - 1);
                if (got <= 0) return 0;
                request[got] = '\0';
                const bool write = request[0] == 'w';
                const char *name = request + 1;
                // Stands when the key cannot be opened, so a child without access to the store
                // answers '0' even to a write; 'x' means that the key opened but the store refused
                // the value.
                char answer = '0';
                HKEY key = nullptr;
                if (os::RegCreateKeyExA(HKEY_CURRENT_USER, "LuPosixRegistry\\Batch", 0, nullptr,
                                        0, KEY_ALL_ACCESS, nullptr, &key, nullptr) == ERROR_SUCCESS) {
                    const DWORD one = 1;
                    if (write)
                        answer = os::RegSetValueExA(key, name, 0, REG_DWORD,
                                                    reinterpret_cast<const BYTE *>(&one),
                                                    4) == ERROR_SUCCESS ? 'w' : 'x';
                    else
                        answer = os::RegQueryValueExA(key, name, nullptr, nullptr, nullptr,
                                                      nullptr) == ERROR_SUCCESS ? '1' : '0';
                    os::RegCloseKey(key);
                }
                if (::write(answers_[1], &answer, 1) != 1) return 1;
            }
        });
    }
    // Closing the request end first is what makes the child's read return and the child exit.
    // Waiting for it before that would never end, as the child would still be waiting for a
    // request.
    ~Reader() {
        ::close(requests_[1]);
        exitCodeOf(pid_);
        for (int fd : {requests_[0], answers_[0], answers_[1]}) ::close(fd);
    }
    // Sends one letter followed by the name and blocks until the single answer byte arrives, so
    // question and answer stay in step. '?' means that the pipe failed, not the registry.
    char ask(char what, const std::string &name) {
        const std::string request = what + name;
        char answer = '?';
        if (::write(requests_[1], request.data(), request.size()) !=
                static_cast<ssize_t>(request.size()) ||
            ::read(answers_[0], &answer, 1) != 1)
            return '?';
        return answer;
    }
    bool sees(const std::string &name) { return ask('r', name) == '1'; }

private:
    int requests_[2] = {-1, -1}, answers_[2] = {-1, -1};
    pid_t pid_ = -1;
};

TEST_F(Registry, ABatchIsSeenByOtherProcessesWholeOnceItEnds) {
    HKEY key = make("Batch");
    // Gives "Branch" a sub-key, so that deleting it inside the batch is bound to fail.
    HKEY branch = make("Batch\\Branch\\Leaf");
    os::RegCloseKey(branch);
    // Has to be made before the first BeginRegistryBatch, so that the child does not inherit a
    // batch in progress.
    Reader other;
    const DWORD one = 1;
    const auto store = [&](const char *name) {
        return os::RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE *>(&one), 4);
    };

    os::BeginRegistryBatch();
    ASSERT_EQ(store("First"), ERROR_SUCCESS);
    // Batches nest. The end of this inner one must not commit anything, which the two checks after
    // it ask of another process.
    os::BeginRegistryBatch();
    ASSERT_EQ(store("Inner"), ERROR_SUCCESS);
    os::EndRegistryBatch();
    EXPECT_FALSE(other.sees("First")) << "nothing is seen before the outermost end";
    EXPECT_FALSE(other.sees("Inner"));
    DWORD size = 0;
    EXPECT_EQ(os::RegQueryValueExA(key, "Inner", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS)
        << "the batch sees its own changes";
    // A flush commits what the batch holds so far, and the batch goes on.
    ASSERT_EQ(os::RegFlushKey(key), ERROR_SUCCESS);
    EXPECT_TRUE(other.sees("First"));
    ASSERT_EQ(store("AfterFlush"), ERROR_SUCCESS);
    // Failing calls undo only themselves.
    EXPECT_EQ(os::RegDeleteKeyA(key, "Branch"), ERROR_ACCESS_DENIED);
    // The address of a local variable stands in for a handle that was never opened: a second kind
    // of failing call inside the batch.
    EXPECT_EQ(os::RegSetValueExA(reinterpret_cast<HKEY>(&size), "V", 0, REG_DWORD,
                                 reinterpret_cast<const BYTE *>(&one), 4),
              ERROR_INVALID_HANDLE);
    // The flush has committed only what came before it. This later change is still held back until
    // the batch ends.
    EXPECT_FALSE(other.sees("AfterFlush"));
    // The outermost end reports the result of the commit. It has to be success although two calls
    // within the batch failed.
    EXPECT_EQ(os::EndRegistryBatch(), ERROR_SUCCESS) << "a failed call loses no other change";
    for (const char *name : {"First", "Inner", "AfterFlush"}) EXPECT_TRUE(other.sees(name)) << name;
    EXPECT_TRUE(exists("Batch\\Branch\\Leaf")) << "the failed delete took nothing";

    // A batch that has read, when another process writes before its own first change,
    // loses neither change.
    os::BeginRegistryBatch();
    EXPECT_EQ(os::RegQueryValueExA(key, "First", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
    // Another process commits after this batch has read and before it has written, so what the
    // batch has seen is out of date when its own first change comes. That change has to succeed
    // all the same.
    EXPECT_EQ(other.ask('w', "ByOther"), 'w');
    EXPECT_EQ(store("ByBatch"), ERROR_SUCCESS);
    os::EndRegistryBatch();
    for (const char *name : {"ByOther", "ByBatch"}) EXPECT_TRUE(other.sees(name)) << name;

    // A key the batch found and then deleted fails its handle within the batch too.
    os::BeginRegistryBatch();
    HKEY gone = nullptr;
    ASSERT_EQ(os::RegCreateKeyExA(key, "Gone", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &gone,
                                  nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(os::RegDeleteKeyA(key, "Gone"), ERROR_SUCCESS);
    // The key was made and deleted within one batch and never committed, so the answer has to come
    // from the batch's own state.
    EXPECT_EQ(os::RegQueryValueExA(gone, "V", nullptr, nullptr, nullptr, &size), ERROR_KEY_DELETED);
    os::EndRegistryBatch();
    EXPECT_EQ(os::RegCloseKey(gone), ERROR_SUCCESS);
    EXPECT_EQ(os::RegCloseKey(key), ERROR_SUCCESS);
}

// A batch whose commit fails (here: the store's files may not grow, as on a full disk)
// says so at its end instead of leaving its calls' answers standing; nothing of it is kept.
TEST_F(Registry, ABatchWhoseCommitFailsSaysSo) {
    HKEY key = make("Unkept");
    os::RegCloseKey(key);
    const pid_t child = forkChild([] {
        HKEY unkept = nullptr;
        // Opened before the file limit is set, so that opening the store does not run into it.
        if (os::RegOpenKeyExA(HKEY_CURRENT_USER, "LuPosixRegistry\\Unkept", 0, KEY_ALL_ACCESS,
                              &unkept) != ERROR_SUCCESS)
            return 10;
        const std::string text(256 * 1024, 'x');
        os::BeginRegistryBatch();
        if (os::RegSetValueExA(unkept, "Big", 0, REG_SZ, reinterpret_cast<const BYTE *>(text.c_str()),
                               static_cast<DWORD>(text.size() + 1)) != ERROR_SUCCESS)
            return 11;
        ::signal(SIGXFSZ, SIG_IGN);
        // A file may now grow to 1 byte at most. With SIGXFSZ ignored just above, a write past
        // that fails with an error instead of killing the child. The limit comes after the value
        // is stored, so that the commit is what meets it.
        const rlimit tiny = {1, 1};
        if (::setrlimit(RLIMIT_FSIZE, &tiny) != 0) return 12;
        return os::EndRegistryBatch() == ERROR_REGISTRY_IO_FAILED ? 0 : 13;
    });
    EXPECT_EQ(exitCodeOf(child), 0);
    key = make("Unkept");
    DWORD size = 0;
    // Asked in the parent, which has no such limit and reads what the store really kept: the key
    // from before the batch is there, the value is not.
    EXPECT_EQ(os::RegQueryValueExA(key, "Big", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
    os::RegCloseKey(key);
}

// ---- profile reads --------------------------------------------------------------

constexpr char kIni[] =
    "\xEF\xBB\xBF"
    "Stray=before any section\n"
    "[General]\r\n"
    "  Name  =   Some Value   \r\n"
    "Quoted=\"  inner spaces  \"\n"
    "Single='single'\n"
    "Unpaired=\"open\n"
    "Mixed=\"a'\n"
    "; Comment=hidden\n"
    "Empty=\n"
    "NoEquals\n"
    "[Unclosed\n"
    "Number=  -42abc\n"
    "Hex=0x1F\n"
    "Plus=+7\n"
    "Word=twelve\n"
    "Long=abcdefghij\n"
    "name=second Name\n"
    "  [ Other Section ]  trailing text\n"
    "Key=other\n"
    "[general]\n"
    "Late=in a second General\n";

// One lookup and its expected outcome. The count is the returned length without the terminator,
// after any cut to the capacity.
struct Lookup {
    const char *section, *key, *fallback;
    DWORD capacity;
    const char *text;
    DWORD count;
};

TEST(Profile, ValuesAsWindowsReadsThem) {
    // "Stray" is found under the empty section name, which also shows that the byte order mark
    // before it is skipped. "Name" gives the first of two entries, not "second Name". A matching
    // pair of quotes is taken off and the blanks inside kept, while unmatched quotes stay.
    const Lookup cases[] = {
        {"General", "Name", "d", 64, "Some Value", 10},
        {" general ", " NAME ", "d", 64, "Some Value", 10}, // names trimmed, case ignored
        {"General", "Quoted", "d", 64, "  inner spaces  ", 16},
        {"General", "Single", "d", 64, "single", 6},
        {"General", "Unpaired", "d", 64, "\"open", 5},
        {"General", "Mixed", "d", 64, "\"a'", 3},
        {"General", "Comment", "d", 64, "d", 1},
        {"General", "; Comment", "d", 64, "d", 1},
        {"General", "Empty", "d", 64, "", 0},
        {"General", "NoEquals", "d", 64, "d", 1},  // a line without '=' is no entry
        {"Unclosed", "Number", "d", 64, "d", 1}, // nor is one without ']' a section
        {"General", "Number", "d", 64, "-42abc", 6},
        {"General", "Late", "d", 64, "d", 1}, // only the first section of a name counts
        {"Other Section", "key", "d", 64, "other", 5},
        {"", "Stray", "d", 64, "before any section", 18},
        {"Missing", "Name", "fallback  ", 64, "fallback", 8}, // trailing blanks dropped
        {"General", "Missing", "  lead", 64, "  lead", 6},
        {"General", "Missing", nullptr, 64, "", 0},
        {"General", "Long", "d", 5, "abcd", 4}, // cut to the capacity less one
        {"General", "Long", "d", 11, "abcdefghij", 10},
        {"General", "Long", "d", 1, "", 0},
        {"Missing", "Long", "0123456789", 4, "012", 3},
        {"Missing", nullptr, "dflt ", 64, "dflt", 4}, // no keys to list: the default
        {"Missing", nullptr, "dflt", 3, "df", 2},
    };
    for (const Lookup &c : cases) {
        SCOPED_TRACE(std::string(c.section) + " / " + (c.key ? c.key : "(null)"));
        // Larger than the largest capacity used, 64, so the byte just past the capacity lies
        // inside the buffer and can be checked for the fill character.
        char buffer[80];
        std::memset(buffer, 'x', sizeof buffer);
        EXPECT_EQ(os::posix::profileLookup(kIni, sizeof kIni - 1, c.section, c.key, c.fallback,
                                           buffer, c.capacity),
                  c.count);
        EXPECT_STREQ(buffer, c.text);
        EXPECT_EQ(buffer[c.capacity], 'x') << "nothing past the capacity";
    }
    char untouched = 'x';
    // With a capacity of 0 there is no room even for a terminator, so nothing at all may be
    // written.
    EXPECT_EQ(os::posix::profileLookup(kIni, sizeof kIni - 1, "General", "Name", "d", &untouched, 0), 0u);
    EXPECT_EQ(untouched, 'x');
}

TEST(Profile, NamesAreListedForANullSectionOrKey) {
    struct Listing {
        const char *section;
        DWORD capacity;
        std::string list; // with every terminator
        DWORD count;
    };
    // Names follow one another, each with its terminator, and one more ends the list; the count
    // leaves that last one out: 8 + 14 + 8 = 30 of 31 bytes. In a short buffer the count is the
    // capacity less two: 10 of 12, 8 of 10.
    const Listing cases[] = {
        {nullptr, 64, std::string("General\0Other Section\0general\0\0", 31), 30},
        {"Other Section", 64, std::string("Key\0\0", 5), 4},
        {nullptr, 12, std::string("General\0Ot\0\0", 12), 10}, // the last name cut
        {nullptr, 10, std::string("General\0\0\0", 10), 8},
    };
    for (const Listing &c : cases) {
        SCOPED_TRACE(c.section ? c.section : "(null)");
        char buffer[80];
        std::memset(buffer, 'x', sizeof buffer);
        EXPECT_EQ(os::posix::profileLookup(kIni, sizeof kIni - 1, c.section, nullptr, "d", buffer,
                                           c.capacity),
                  c.count);
        // Compared by length, because the list has zeros inside and a comparison of C strings
        // would stop after the first name.
        EXPECT_EQ(std::string(buffer, c.list.size()), c.list);
        EXPECT_EQ(buffer[c.capacity], 'x');
    }
    char buffer[128];
    // The 12 entries of the first General section, each with its terminator:
    // 5+7+7+9+6+6+7+4+5+5+5+5 = 71. Both spellings of "Name" are listed, the comment and
    // "NoEquals" are not, and "Late" belongs to the second section.
    EXPECT_EQ(os::posix::profileLookup(kIni, sizeof kIni - 1, "General", nullptr, "d", buffer,
                                       sizeof buffer),
              71u);
    EXPECT_STREQ(buffer, "Name");
    EXPECT_STREQ(buffer + 5, "Quoted");
}

TEST(Profile, IntegersAsWindowsReadsThem) {
    struct Case {
        const char *key;
        INT fallback;
        UINT value;
    };
    // Reading stops at the first character that is no digit, so "-42abc" gives -42, and 0x1F is
    // read as hexadecimal, 31. Text without a number gives 0, not the fallback, which is kept for
    // empty and missing entries. Negative results wrap into the unsigned type: -3 becomes
    // 4294967293.
    const Case cases[] = {
        {"Number", 5, static_cast<UINT>(-42)}, {"Hex", 5, 31}, {"Plus", 5, 7}, {"Word", 5, 0},
        {"Empty", 5, 5}, {"Missing", -3, static_cast<UINT>(-3)}, {"Quoted", 5, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(os::posix::profileInteger(kIni, sizeof kIni - 1, "General", c.key, c.fallback),
                  c.value);
    }
    // Null text of length 0 stands for a file without content and gives the fallback.
    EXPECT_EQ(os::posix::profileInteger(nullptr, 0, "General", "Number", 9), 9u);
}

TEST(Profile, FilesAreReadByEitherSeparatorAndBareNamesFromTheWindowsDirectory) {
    // The variable has to be set, as a string cannot be made from a null pointer. The directories
    // may be left from an earlier run, so the results of the two mkdir calls are not looked at.
    const std::string windows = std::getenv("LUSYS_WINDOWS_DIR");
    ::mkdir(windows.c_str(), 0755);
    ::mkdir("profiles", 0755);
    std::ofstream("profiles/app.ini") << "[S]\nK=in the working directory\nN=12\n";
    std::ofstream(windows + "/bare.ini") << "[S]\nK=in the Windows directory\n";

    char buffer[64];
    // Both texts have 24 letters, so the count alone does not tell which file was read; the
    // comparison of the text does.
    EXPECT_EQ(os::GetPrivateProfileStringA("S", "K", "d", buffer, sizeof buffer, "profiles\\app.ini"),
              24u);
    EXPECT_STREQ(buffer, "in the working directory");
    EXPECT_EQ(os::GetPrivateProfileIntA("S", "N", 0, "profiles/app.ini"), 12u);
    EXPECT_EQ(os::GetPrivateProfileStringA("s", "k", "d", buffer, sizeof buffer, "bare.ini"), 24u);
    EXPECT_STREQ(buffer, "in the Windows directory");
    EXPECT_EQ(os::GetPrivateProfileStringA("S", "K", "d", buffer, sizeof buffer, "app.ini"), 1u)
        << "a bare name is not looked for in the working directory";
    EXPECT_EQ(os::GetPrivateProfileStringA("S", "K", "missing", buffer, sizeof buffer,
                                           "profiles\\none.ini"),
              7u);
    EXPECT_STREQ(buffer, "missing");
    EXPECT_EQ(os::GetPrivateProfileIntA("S", "N", 77, "./profiles"), 77u) << "a directory";
}

// A FIFO is no INI file, and its open would wait for a writer: it reads as a missing
// file, at once, as a device does.
TEST(Profile, AFifoOrADeviceReadsAsAMissingFile) {
    const std::string fifo = "profile-fifo.ini";
    ::unlink(fifo.c_str());
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The leading "./" is needed: a bare name would be looked for in the Windows directory and be
    // missing for that reason alone.
    for (const std::string &name : {"./" + fifo, std::string("/dev/null")}) {
        SCOPED_TRACE(name);
        // An open that waits on the FIFO would hang the whole run, so the reads are made in a
        // child that can be killed after ten seconds.
        const pid_t child = forkChild([&] {
            char buffer[16];
            if (os::GetPrivateProfileStringA("S", "K", "d", buffer, sizeof buffer, name.c_str()) != 1 ||
                std::strcmp(buffer, "d") != 0)
                return 1;
            return os::GetPrivateProfileIntA("S", "N", 77, name.c_str()) == 77u ? 0 : 2;
        });
        EXPECT_EQ(exitCodeWithin(child, std::chrono::seconds(10)), 0) << "-2: waited on the FIFO";
    }
    ::unlink(fifo.c_str());
}

TEST(UserName, TheAccountOfTheProcess) {
    const passwd *account = ::getpwuid(::geteuid());
    // An account without an entry in the password database goes by its numeric id, so the test
    // also works where the user id has no name.
    const std::string expected = account ? account->pw_name : std::to_string(::geteuid());
    char name[256];
    DWORD size = sizeof name;
    ASSERT_TRUE(os::GetUserNameA(name, &size));
    EXPECT_EQ(name, expected);
    EXPECT_EQ(size, expected.size() + 1);
    // Room for the name but not for its terminator. The call has to fail and report the same size,
    // one more than the name's length, that it reported on success.
    size = static_cast<DWORD>(expected.size());
    EXPECT_FALSE(os::GetUserNameA(name, &size));
    EXPECT_EQ(os::GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(size, expected.size() + 1) << "the size needed";
}

} // namespace
