// Block preferences: side files named by CRC, their records in the registry (read back
// with the platform's own calls), rewrites through a compaction that survives a failure
// at any step, default blocks, lost side files, over-long input, and bad input at every
// call: null arguments, long paths and names, block sizes and capacities.
//
// Where the registry modes differ:
// | | full mode (nt, win95) | text-only mode (win31) |
// |---|---|---|
// | records below | the caller's root key, REG_DWORD values | HKEY_CLASSES_ROOT, decimal text in sub-keys |
// | spaces in section and key | kept | underscores |
// | side-file name text | root key in hex, INI name, section (HKEY_CURRENT_USER: + user) | INI name, section |
#include <gtest/gtest.h>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <cctype>
#include <string>
#include <vector>

#include "bad_input.h"
#include "lu_test.h"

namespace bad = lu_test::bad_input;

namespace {

// Each path the raw registry helpers look at starts here, followed by INI file name, section,
// side-file name and key, joined with backslashes. The text is 29 characters long, which counts
// towards the path limit tested further down.
constexpr char kBase[] = "Software\\Morva\\IniFileMapping";
// Kept as plain 32-bit numbers because the root takes part in a name as well: hex() prints it into
// the text that is hashed, while rootOf() turns the same number into a registry handle.
constexpr std::uint32_t kMachine = LU_HKEY_LOCAL_MACHINE;
constexpr std::uint32_t kUser = LU_HKEY_CURRENT_USER;

bool fullMode() { return !lu_test::isWin32s(); }

// Gives a section or key name as the registry holds it. In text-only mode "Main Sect" becomes
// "Main_Sect"; in full mode the name comes back unchanged, so callers can apply it in both modes
// without asking.
std::string mapped(std::string name) {
    if (!fullMode())
        for (char &c : name) if (c == ' ') c = '_';
    return name;
}

// Lower case, without prefix or leading zeros, so a CRC of 0x00ab12cd becomes "ab12cd". A 32-bit
// value takes at most 8 digits, which makes the longest side-file name 8 + 4 = 12 characters with
// its extension.
std::string hex(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%x", static_cast<unsigned>(value));
    return text;
}

// The length comes from the string object, so a null character inside the text is hashed too,
// which lockPath() depends on. The string's own terminator is not counted.
std::uint32_t crcOf(const std::string &text) {
    return Lu_Crc32(0, static_cast<std::int32_t>(text.size()), text.data());
}

// When the path has no separator, find_last_of gives npos, and npos + 1 wraps to 0: this function
// then returns the whole path and directoryOf() an empty string.
std::string fileNameOf(const std::string &path) { return path.substr(path.find_last_of("\\/:") + 1); }
std::string directoryOf(const std::string &path) { return path.substr(0, path.find_last_of("\\/:") + 1); }

// The files that stand beside a side file while a rewrite runs: the copy, the old side
// file and the intent record.
std::vector<std::string> companionsOf(const std::string &side) {
    // Cuts a four-character extension, so "ab12.bin" leads to "ab12.tmp", "ab12.old" and
    // "ab12.jnl". The path must therefore end in a dot and three letters; the ".lck" path that one
    // test registers fits as well.
    const std::string stem = side.substr(0, side.size() - 4);
    return {stem + ".tmp", stem + ".old", stem + ".jnl"};
}

bool anyCompanionLeft(const std::string &side) {
    for (const std::string &path : companionsOf(side))
        if (lu_test::fileExists(path)) return true;
    return false;
}

std::string bytes(char fill, std::size_t count) { return std::string(count, fill); }

// ---- the registry as the platform shows it ----------------------------------------

HKEY rootOf(std::uint32_t root) {
    // In text-only mode the root asked for is ignored, because records for either root stand below
    // HKEY_CLASSES_ROOT.
    return fullMode() ? reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(root)) : HKEY_CLASSES_ROOT;
}

bool rawKeyExists(std::uint32_t root, const std::string &path) {
    HKEY key = nullptr;
    // Text-only mode has to use the older call without access rights or options. A path that opens
    // counts as existing even if it holds no values.
    LONG status = fullMode() ? RegOpenKeyExA(rootOf(root), path.c_str(), 0, KEY_READ, &key)
                             : RegOpenKeyA(HKEY_CLASSES_ROOT, path.c_str(), &key);
    if (status != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

// A value as stored: full mode with its type, text-only mode as the sub-key's text.
std::optional<std::string> rawText(std::uint32_t root, const std::string &path,
                                   const std::string &name, DWORD type) {
    char data[1024];
    if (!fullMode()) {
        // Here a named value is a sub-key of that name whose unnamed value is the text. The type
        // asked for plays no part, so a number comes back as the decimal text that was stored.
        LONG size = sizeof data;
        std::string subKey = path + "\\" + mapped(name);
        if (RegQueryValueA(HKEY_CLASSES_ROOT, subKey.c_str(), data, &size) != ERROR_SUCCESS)
            return std::nullopt;
        return std::string(data);
    }
    HKEY key = nullptr;
    if (RegOpenKeyExA(rootOf(root), path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return std::nullopt;
    // The type is compared after the query, so a value stored under the right name with the wrong
    // type reads as missing and the test that expected it fails.
    DWORD storedType = 0, size = sizeof data;
    LONG status = RegQueryValueExA(key, name.c_str(), nullptr, &storedType,
                                   reinterpret_cast<BYTE *>(data), &size);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS || storedType != type) return std::nullopt;
    // Read as signed, so a stored 0xFFFFFFFF comes back as "-1", the same text that text-only mode
    // would hold. Tests can then compare an unset offset with -1 in both modes.
    if (type == REG_DWORD) return std::to_string(*reinterpret_cast<std::int32_t *>(data));
    // For text the platform counts the terminating null in the size, so one byte is dropped; a
    // size of 0 would wrap without the test and gives an empty string instead.
    return std::string(data, size ? size - 1 : 0);
}

// Both modes pass through text, so one comparison serves both. A missing value stays distinct from
// a stored 0: the first is nullopt, the second holds 0.
std::optional<std::int32_t> rawInt(std::uint32_t root, const std::string &path,
                                   const std::string &name) {
    auto text = rawText(root, path, name, REG_DWORD);
    if (!text) return std::nullopt;
    return std::atoi(text->c_str());
}

// ---- fixture ----------------------------------------------------------------------

class BlockPrefs : public ::testing::Test {
protected:
    // The clean-up also runs before the test, since registry records outlast the process and could
    // be left by a run that broke off. At that point sideFiles_ is still empty, so only records
    // are removed.
    void SetUp() override {
        ini_ = lu_test::scratchPath(lu_test::uniqueName("blk") + ".ini");
        iniName_ = fileNameOf(ini_);
        cleanUp();
    }
    void TearDown() override { cleanUp(); }

    // Results are ignored, because most often one of the roots has nothing to delete. Files go
    // only if their path was put into sideFiles_, so a test that makes one without calling
    // sidePath() must register or delete it itself.
    void cleanUp() {
        for (std::uint32_t root : {kMachine, kUser}) LuDeletePreferencesEx(ini_.c_str(), root, 0);
        for (const std::string &path : sideFiles_) {
            DeleteFileA(path.c_str());
            for (const std::string &companion : companionsOf(path)) DeleteFileA(companion.c_str());
        }
    }

    // The side file a section gets, by the naming rule.
    std::string sidePath(const std::string &section, std::uint32_t root = kMachine,
                         const std::string &user = "") {
        // The section goes in as the caller spells it, with its case and its spaces, unlike in the
        // lock name. The root comes first and the user last; the order matters, as another order
        // gives another CRC.
        std::string text = fullMode() ? hex(root) + iniName_ + section + user : iniName_ + section;
        std::string path = directoryOf(ini_) + hex(crcOf(text)) + ".bin";
        // Asking for the name also registers the file for cleanUp(). Repeated calls add the same
        // path again, which only means a second delete that finds nothing.
        sideFiles_.push_back(path);
        return path;
    }
    // The section's lock file: named for the section as the registry tells names apart,
    // without regard to case (and with spaces as underscores in text-only mode).
    std::string lockPath(const std::string &section, std::uint32_t root = kMachine) {
        // Each name is closed with a null character, which marks where one ends and the next
        // begins: without it "ab" + "c" and "a" + "bc" would give the same text and share a lock.
        // Only the section has its spaces mapped, not the INI name.
        auto folded = [](std::string name, bool map) {
            for (char &c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            return (map ? mapped(name) : name) + std::string(1, '\0');
        };
        const std::string text =
            (fullMode() ? hex(root) : "") + folded(iniName_, false) + folded(section, true);
        // The lock stands in the directory of the INI file, like the side file, but its CRC is
        // taken over a different text, so the two names are not related.
        return directoryOf(ini_) + hex(crcOf(text)) + ".lck";
    }
    // Only the file name of the INI file goes into the path, not its directory. Two INI files of
    // the same name in different directories therefore share a registry section, which several
    // tests use.
    std::string sectionKey(const std::string &section) {
        return std::string(kBase) + "\\" + iniName_ + "\\" + mapped(section);
    }
    // A record is a key of its own below the side file's name, holding "Offset" and "BlkSize". For
    // key "A" the path ends in "\\S\\ab12.bin\\A" if the side file is "ab12.bin".
    std::string recordKey(const std::string &section, const std::string &side, const std::string &key) {
        return sectionKey(section) + "\\" + mapped(fileNameOf(side)) + "\\" + mapped(key);
    }

    // Block and length come from the string, so blocks may hold null characters, and an empty
    // string writes a block of size 0.
    LuStatus write(const std::string &section, const std::string &key, const std::string &block,
                   std::uint32_t root = kMachine) {
        return LuWriteBlockPreferenceEx(ini_.c_str(), root, 0, 0, 0, section.c_str(), key.c_str(),
                                        block.data(), static_cast<std::uint32_t>(block.size()));
    }
    // What one read left behind: data is the whole destination up to the capacity, with '~' in the
    // bytes that were not written, and size is the size word after the call, whatever the status.
    struct Read {
        LuStatus status;
        std::string data;
        std::uint32_t size;
    };
    Read read(const std::string &section, const std::string &key, std::uint32_t capacity,
              const std::string *fallback = nullptr, std::uint32_t root = kMachine) {
        // Sixteen extra bytes follow the capacity told to the call. They are filled with '~' and
        // checked afterwards, so a copy that runs past the capacity shows in any test that reads
        // through here.
        std::vector<char> buffer(capacity + 16, '~');
        std::uint32_t size = capacity;
        LuStatus status = LuReadBlockPreferenceEx(
            ini_.c_str(), root, 0, 0, 0, section.c_str(), key.c_str(),
            fallback ? fallback->data() : nullptr,
            fallback ? static_cast<std::uint32_t>(fallback->size()) : 0, buffer.data(), &size);
        EXPECT_EQ(std::string(16, '~'), std::string(buffer.data() + capacity, 16)) << "overrun";
        return {status, std::string(buffer.data(), capacity), size};
    }
    // The whole block of a key, or nullopt when it reads as missing.
    std::optional<std::string> block(const std::string &section, const std::string &key) {
        // No default is passed, so nothing is stored in place of a missing block. A block longer
        // than 256 bytes would come back as too small and so as nullopt too; tests with large
        // blocks call read() with a capacity of their own.
        Read r = read(section, key, 256);
        if (r.status != LU_OK) return std::nullopt;
        return r.data.substr(0, r.size);
    }

    std::string ini_;
    std::string iniName_;
    std::vector<std::string> sideFiles_;
};

// ---- layout -----------------------------------------------------------------------

TEST_F(BlockPrefs, FirstWriteNamesTheSideFileByCrcAndRecordsOffsetAndSize) {
    // Both names hold a space, so the record path differs between the modes while the text behind
    // the side-file name keeps the space in both.
    const std::string section = "Main Sect", key = "Win Pos", data = "0123456789";
    // The form without a root must land where kMachine does, as the lookups below use that root.
    // The numbers 7, 8 and 9 differ from the zeros the read passes, which shows that they do not
    // help to select the block.
    ASSERT_EQ(LU_OK, LuWriteBlockPreference(ini_.c_str(), 7, 8, 9, section.c_str(), key.c_str(),
                                            data.data(), 10));
    const std::string side = sidePath(section);
    EXPECT_EQ(data, lu_test::readFile(side));
    EXPECT_EQ(side, rawText(kMachine, sectionKey(section), "BinaryFile", REG_SZ).value_or("none"));
    EXPECT_EQ(0, rawInt(kMachine, recordKey(section, side, key), "Offset").value_or(-9));
    EXPECT_EQ(10, rawInt(kMachine, recordKey(section, side, key), "BlkSize").value_or(-9));

    char out[10] = {};
    // The size word goes in as the capacity and comes out as the size of the block; here both are
    // 10, the smallest capacity that takes it whole.
    std::uint32_t size = sizeof out;
    EXPECT_EQ(LU_OK, LuReadBlockPreference(ini_.c_str(), 0, 0, 0, section.c_str(), key.c_str(),
                                           nullptr, 0, out, &size));
    EXPECT_EQ(10u, size);
    EXPECT_EQ(data, std::string(out, 10));
    EXPECT_EQ(10u, LuGetBlockSizePreference(ini_.c_str(), 0, 0, 0, section.c_str(), key.c_str()));
}

TEST_F(BlockPrefs, RewriteCompactsTheOtherBlocksToTheFront) {
    // A fills bytes 0 to 9 and B bytes 10 to 29. B is made of two halves in different case, so a
    // copy that starts at the wrong place or repeats a part would show.
    const std::string a10 = bytes('a', 10), b20 = "bbbbbbbbbbBBBBBBBBBB", a5 = bytes('A', 5);
    ASSERT_EQ(LU_OK, write("S", "A", a10));
    ASSERT_EQ(LU_OK, write("S", "B", b20));
    const std::string side = sidePath("S");
    EXPECT_EQ(0, rawInt(kMachine, recordKey("S", side, "A"), "Offset"));
    EXPECT_EQ(10, rawInt(kMachine, recordKey("S", side, "B"), "Offset"));

    // The rewritten key goes last: B moves from 10 to 0, and the new A follows at 20 with 5 bytes.
    // The side file shrinks from 30 bytes to 25, so the old A leaves no gap.
    ASSERT_EQ(LU_OK, write("S", "A", a5));
    EXPECT_EQ(0, rawInt(kMachine, recordKey("S", side, "B"), "Offset"));
    EXPECT_EQ(20, rawInt(kMachine, recordKey("S", side, "A"), "Offset"));
    EXPECT_EQ(5, rawInt(kMachine, recordKey("S", side, "A"), "BlkSize"));
    EXPECT_EQ(b20 + a5, lu_test::readFile(side));
    // A finished write takes its working files and its lock away again. A lock left behind would
    // stand beside the side file for good.
    EXPECT_FALSE(anyCompanionLeft(side));
    EXPECT_FALSE(lu_test::fileExists(lockPath("S")));

    // A key of another case is the same registry key: rewritten, not appended beside it.
    ASSERT_EQ(LU_OK, write("S", "b", "xy"));
    // The same move the other way round: A goes from 20 to 0 and the new B follows at 5, 7 bytes
    // in total. Had "b" been taken for a new key, the file would still begin with the old B.
    EXPECT_EQ(a5 + "xy", lu_test::readFile(side));
    EXPECT_EQ("xy", block("S", "B"));
}

// A write holds its section from its first look at the records to its last change; the
// size query waits for it as a read does, and answers 0 when the write does not end.
TEST_F(BlockPrefs, TheSizeQueryDoesNotLookWhileAWriteHoldsTheSection) {
    ASSERT_EQ(LU_OK, write("S", "K", "0123456789"));
    const std::string lock = lockPath("S");
    // Registered so that cleanUp() deletes the lock file even when an assertion ends the test
    // early.
    sideFiles_.push_back(lock);
    // Every spelling that reaches the same registry key takes the same lock: the section
    // and the INI file name in another case.
    std::string upperIni = ini_;
    // Only the file name is changed. The directory says where the lock file stands and is not part
    // of the hashed text, so it must keep its spelling.
    for (std::size_t i = directoryOf(ini_).size(); i < upperIni.size(); ++i)
        upperIni[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(upperIni[i])));
    struct Spelling { std::string ini, section; };
    for (const Spelling &spelling : {Spelling{ini_, "S"}, Spelling{ini_, "s"}, Spelling{upperIni, "s"}}) {
        LuFileHandle held = LU_INVALID_FILE;
        // Opening the lock file here plays the part of a write that does not end. The handle must
        // be closed within the same round, or the next spelling could not open the file.
        ASSERT_EQ(1, LuFileOpen(lock.c_str(), "e", nullptr, &held));
        EXPECT_EQ(0u, LuGetBlockSizePreferenceEx(spelling.ini.c_str(), kMachine, 0, 0, 0,
                                                 spelling.section.c_str(), "K"))
            << spelling.ini << " [" << spelling.section << "]";
        LuFileClose(held);
        // The same query now gives 10, which proves that the 0 above came from the lock and not
        // from a spelling that finds no record.
        EXPECT_EQ(10u, LuGetBlockSizePreferenceEx(spelling.ini.c_str(), kMachine, 0, 0, 0,
                                                  spelling.section.c_str(), "K"))
            << spelling.ini << " [" << spelling.section << "]";
    }
}

// A key with a backslash would be stored as a record below another record, and the empty
// key on the records' own key: neither names one record, so neither is taken.
TEST_F(BlockPrefs, KeysThatNameNoSingleRecordAreRefusedAndChangeNothing) {
    ASSERT_EQ(LU_OK, write("S", "A", "aaaa"));
    const std::string side = sidePath("S");
    for (const char *key : {"", "q\\b", "\\", "k\\", "\\A"}) {
        EXPECT_EQ(LU_FAILED, write("S", key, "xyz")) << key;
        const std::string fallback = "dflt";
        // A default is passed on purpose: for a key that is merely missing, this read would store
        // it and return LU_OK. LU_FAILED shows that the key itself was refused.
        EXPECT_EQ(LU_FAILED, read("S", key, 8, &fallback).status) << key;
        EXPECT_EQ(0u, LuGetBlockSizePreferenceEx(ini_.c_str(), kMachine, 0, 0, 0, "S", key)) << key;
    }
    EXPECT_EQ("aaaa", lu_test::readFile(side));
    // Creating a path in the registry creates the keys on the way, so a record for "q\\b" would
    // have left a key "q" behind, and "k\\" a key "k".
    EXPECT_FALSE(rawKeyExists(kMachine, recordKey("S", side, "q")));
    EXPECT_FALSE(rawKeyExists(kMachine, recordKey("S", side, "k")));
    // Where an empty key would have put its offset: on the key that holds the records, one level
    // above a proper record.
    EXPECT_FALSE(rawInt(kMachine, sectionKey("S") + "\\" + mapped(fileNameOf(side)), "Offset"));
    EXPECT_EQ("aaaa", block("S", "A"));
}

TEST_F(BlockPrefs, ReadIntoASmallerCapacityGivesThePrefixAndTheWholeSize) {
    const std::string b20 = "0123456789abcdefghij";
    // Puts B at offset 10 rather than 0, so a read that ignored the offset would deliver x's.
    ASSERT_EQ(LU_OK, write("S", "A", "xxxxxxxxxx"));
    ASSERT_EQ(LU_OK, write("S", "B", b20));
    struct Case { std::uint32_t capacity; LuStatus status; std::string data; };
    for (const Case &c : {Case{8, LU_BUFFER_TOO_SMALL, b20.substr(0, 8)}, Case{20, LU_OK, b20},
                          Case{64, LU_OK, b20},
                          // No room at all: the size is still told, and the block kept.
                          Case{0, LU_BUFFER_TOO_SMALL, ""}}) {
        // The default is there to tempt the call: a block that does not fit is still present, so
        // the default must be neither delivered nor stored. The read after the loop confirms the
        // second part.
        const std::string fallback = "DEFAULT";
        Read r = read("S", "B", c.capacity, &fallback);
        EXPECT_EQ(c.status, r.status) << c.capacity;
        EXPECT_EQ(20u, r.size) << c.capacity;
        // Compares only the part that the call should have filled. With a capacity of 64 the first
        // 20 bytes count, with 8 the first 8, with 0 none.
        EXPECT_EQ(c.data, r.data.substr(0, std::min<std::size_t>(c.capacity, 20))) << c.capacity;
    }
    EXPECT_EQ(b20, block("S", "B"));
}

// ---- default blocks ---------------------------------------------------------------

TEST_F(BlockPrefs, AMissingBlockIsReplacedByTheDefaultWhichIsStored) {
    // Without a default there is nothing to deliver, so the read fails.
    EXPECT_EQ(LU_FAILED, read("S", "Never", 16).status);

    const std::string fallback = "dflt";
    Read r = read("S", "Key", 16, &fallback);
    EXPECT_EQ(LU_OK, r.status);
    EXPECT_EQ(16u, r.size) << "the size word keeps what the caller put in";
    EXPECT_EQ(fallback, r.data.substr(0, 4));
    // The block is stored with the default's own 4 bytes, not with the 16 the caller had room for,
    // although the size word of that read still says 16.
    EXPECT_EQ(4u, LuGetBlockSizePreferenceEx(ini_.c_str(), kMachine, 0, 0, 0, "S", "Key"));
    EXPECT_EQ(fallback, block("S", "Key"));

    // A block of size 0 reads as missing and gives way to the default.
    ASSERT_EQ(LU_OK, write("S", "Empty", ""));
    EXPECT_EQ(LU_FAILED, read("S", "Empty", 16).status);
    EXPECT_EQ(LU_OK, read("S", "Empty", 16, &fallback).status);
    EXPECT_EQ(fallback, block("S", "Empty"));
}

TEST_F(BlockPrefs, ADefaultLargerThanTheCapacityIsCutForTheCallerButStoredWhole) {
    const std::string fallback = "123456";
    // With 3 bytes of room the caller gets "123" and the size word says 6, as for a stored block
    // that is too large. The second read, with more room, finds "123456", so the cut did not reach
    // the side file.
    Read r = read("S", "Key", 3, &fallback);
    EXPECT_EQ(LU_BUFFER_TOO_SMALL, r.status);
    EXPECT_EQ(6u, r.size);
    EXPECT_EQ("123", r.data.substr(0, 3));
    EXPECT_EQ(fallback, block("S", "Key"));
}

// ---- side-file states -------------------------------------------------------------

TEST_F(BlockPrefs, ALostSideFileClearsTheSectionAndStartsAfresh) {
    ASSERT_EQ(LU_OK, write("S", "A", "aaaa"));
    ASSERT_EQ(LU_OK, write("S", "B", "bbbbbbbb"));
    // A plain text value in the same section; its disappearance later shows that the whole section
    // is cleared and not just the block records.
    ASSERT_EQ(LU_OK, LuWriteStringPreferenceEx(ini_.c_str(), kMachine, 0, 0, 0, "S", "Name", "x"));
    const std::string side = sidePath("S");
    ASSERT_TRUE(DeleteFileA(side.c_str()));

    EXPECT_EQ(LU_FAILED, read("S", "A", 16).status) << "records found, bytes gone";
    // The write finds records but no side file and starts over at offset 0. Had the old records
    // been kept, C would have been placed after their 4 + 8 = 12 bytes.
    ASSERT_EQ(LU_OK, write("S", "C", "cc"));
    EXPECT_EQ("cc", lu_test::readFile(side));
    EXPECT_EQ(0, rawInt(kMachine, recordKey("S", side, "C"), "Offset"));
    EXPECT_FALSE(rawText(kMachine, sectionKey("S"), "Name", REG_SZ)) << "section cleared";
    EXPECT_FALSE(rawKeyExists(kMachine, recordKey("S", side, "B")));
    // The path is the same as before, since it depends on the root, the INI name and the section
    // alone. It is recorded anew because the clearing removed it with the rest.
    EXPECT_EQ(side, rawText(kMachine, sectionKey("S"), "BinaryFile", REG_SZ));
}

TEST_F(BlockPrefs, ASideFileThatCannotBeMadeRecordsNothingAndClearsNothing) {
    // The directory is never made, so no file can be created in it. The file name stays iniName_,
    // so sectionKey() still finds the section.
    const std::string nowhere = directoryOf(ini_) + "no such directory\\" + iniName_;
    ASSERT_EQ(LU_OK, LuWriteStringPreferenceEx(nowhere.c_str(), kMachine, 0, 0, 0, "S", "Name", "x"));
    // Made twice because the second attempt would trip over anything the first had recorded, such
    // as a "BinaryFile" value naming a file that does not exist.
    for (int attempt = 0; attempt < 2; ++attempt)
        EXPECT_EQ(LU_FAILED, LuWriteBlockPreferenceEx(nowhere.c_str(), kMachine, 0, 0, 0, "S", "K", "ab", 2));
    // Not even the section's lock file can be made there: nothing is looked at.
    EXPECT_EQ("", rawText(kMachine, sectionKey("S"), "BinaryFile", REG_SZ).value_or(""));
    EXPECT_EQ("x", rawText(kMachine, sectionKey("S"), "Name", REG_SZ).value_or("none"));
}

TEST_F(BlockPrefs, ADeletedSectionStartsANewSideFile) {
    ASSERT_EQ(LU_OK, write("S", "A", "aaaa"));
    const std::string side = sidePath("S");
    ASSERT_EQ(LU_OK, LuDeleteSectionPreferenceEx(ini_.c_str(), kMachine, 0, "S"));
    EXPECT_FALSE(rawKeyExists(kMachine, sectionKey("S")));
    EXPECT_EQ(0u, LuGetBlockSizePreferenceEx(ini_.c_str(), kMachine, 0, 0, 0, "S", "A"));

    ASSERT_EQ(LU_OK, write("S", "B", "bb"));
    // Just "bb": the four bytes of the deleted section are not carried over, as no record
    // describes them any more.
    EXPECT_EQ("bb", lu_test::readFile(side));
    EXPECT_EQ(0, rawInt(kMachine, recordKey("S", side, "B"), "Offset"));
}

TEST_F(BlockPrefs, CompactionPassesOverRecordsThatDescribeNoBlock) {
    ASSERT_EQ(LU_OK, write("S", "A", "aaaa"));
    ASSERT_EQ(LU_OK, write("S", "B", "bbbb"));
    const std::string side = sidePath("S");
    EXPECT_EQ(LU_FAILED, read("S", "Absent", 16).status);        // leaves "Offset" -1
    // Asking for the size of an unknown key leaves a record as well, with "BlkSize" 0 and no
    // "Offset". Together with the -1 left by the read above, this gives both kinds of record that
    // describe no block.
    EXPECT_EQ(0u, LuGetBlockSizePreferenceEx(ini_.c_str(), kMachine, 0, 0, 0, "S", "Sized"));
    EXPECT_EQ(-1, rawInt(kMachine, recordKey("S", side, "Absent"), "Offset"));
    EXPECT_EQ(0, rawInt(kMachine, recordKey("S", side, "Sized"), "BlkSize"));
    EXPECT_FALSE(rawInt(kMachine, recordKey("S", side, "Sized"), "Offset"));

    ASSERT_EQ(LU_OK, write("S", "A", "AA"));
    // B moves from 4 to 0 and the new A follows at 4. The two empty records add no bytes, and the
    // -1 checked below is neither moved nor turned into a real offset.
    EXPECT_EQ("bbbbAA", lu_test::readFile(side));
    EXPECT_EQ("AA", block("S", "A"));
    EXPECT_EQ("bbbb", block("S", "B"));
    EXPECT_EQ(-1, rawInt(kMachine, recordKey("S", side, "Absent"), "Offset"));
}

TEST_F(BlockPrefs, ACompactionKeepsEveryBlockAtItsRecordedSizeWhenTheSideFileEndsEarly) {
    ASSERT_EQ(LU_OK, write("S", "A", bytes('a', 10)));
    ASSERT_EQ(LU_OK, write("S", "B", bytes('b', 20)));
    const std::string side = sidePath("S");
    // Of 10 + 20 = 30 bytes 25 are kept, so the last 5 bytes of B are gone while its record still
    // says 20.
    ASSERT_TRUE(lu_test::writeFile(side, lu_test::readFile(side).substr(0, 25)));

    ASSERT_EQ(LU_OK, write("S", "A", "NEWA"));
    // The missing tail is filled with zeros, which keeps B at 20 bytes and places the new A at 20.
    // Copying just the 15 bytes that exist would leave the new block at 15 and make B's record
    // reach into it.
    EXPECT_EQ(bytes('b', 15) + std::string(5, '\0') + "NEWA", lu_test::readFile(side));
    EXPECT_EQ("NEWA", block("S", "A"));
    EXPECT_EQ(bytes('b', 15) + std::string(5, '\0'), block("S", "B"));
}

// Blocks that lie back to back are copied as one run, through a buffer of bounded size:
// runs longer than it, and runs that the key's old block breaks, arrive whole and in order.
TEST_F(BlockPrefs, ACompactionCopiesRunsLongerThanItsBufferWhole) {
    // K lies at 70000 between A and B, so two runs are copied: A alone, and B with C, 3 + 140001
    // bytes. Afterwards B starts at 70000, C at 70003 and K at 210004.
    const std::string a = lu_test::bytePattern(70000, 1), b = "bbb",
                      c = lu_test::bytePattern(140001, 2);
    ASSERT_EQ(LU_OK, write("S", "A", a));
    ASSERT_EQ(LU_OK, write("S", "K", "old"));
    ASSERT_EQ(LU_OK, write("S", "B", b));
    ASSERT_EQ(LU_OK, write("S", "C", c));

    ASSERT_EQ(LU_OK, write("S", "K", "new"));
    // Compared inside EXPECT_TRUE so that a failure prints the short message instead of more than
    // 200000 bytes.
    EXPECT_TRUE(lu_test::readFile(sidePath("S")) == a + b + c + "new") << "side file differs";
    // Reads with a capacity of exactly the block's size, because block() stops at 256 bytes.
    const Read back = read("S", "C", static_cast<std::uint32_t>(c.size()));
    EXPECT_EQ(LU_OK, back.status);
    EXPECT_TRUE(back.data == c) << "C differs";
}

TEST_F(BlockPrefs, AnIniPathWithoutDirectoryPutsTheSideFileBelowTheWindowsDirectory) {
    char windows[MAX_PATH];
    ASSERT_GT(GetWindowsDirectoryA(windows, MAX_PATH), 0u);
    const std::string directory =
        std::string(windows) + lu_test::kPathSeparator + "ludat" + lu_test::kPathSeparator;
    RemoveDirectoryA(directory.c_str()); // only when empty: the first write makes it
    // The path is now the file name alone. It reaches the same registry section as ini_, so
    // cleanUp() still removes the records.
    const std::string bare = iniName_;
    ASSERT_EQ(LU_OK, LuWriteBlockPreferenceEx(bare.c_str(), kMachine, 0, 0, 0, "S", "K", "xyz", 3));
    std::string text = fullMode() ? hex(kMachine) + bare + "S" : bare + "S";
    const std::string side = directory + hex(crcOf(text)) + ".bin";
    EXPECT_EQ("xyz", lu_test::readFile(side));
    EXPECT_EQ(side, rawText(kMachine, sectionKey("S"), "BinaryFile", REG_SZ));
    // sidePath() builds its path from the directory of ini_, so this file is not registered and
    // has to be deleted here. The directory goes only if it is empty, so files of others in it
    // remain.
    DeleteFileA(side.c_str());
    RemoveDirectoryA(directory.c_str());
}

// ---- HKEY_CURRENT_USER ------------------------------------------------------------

// The user name as the platform gives it; Wine takes it from WINEUSERNAME.
class UserName {
public:
    // Sets the name for the life of the object. A length of 0 means the variable was not set;
    // saved_ then stays empty, and the destructor removes the variable by passing null.
    explicit UserName(const std::string &name) {
        char old[512];
        DWORD length = GetEnvironmentVariableA("WINEUSERNAME", old, sizeof old);
        if (length > 0 && length < sizeof old) saved_ = old;
        SetEnvironmentVariableA("WINEUSERNAME", name.c_str());
    }
    ~UserName() { SetEnvironmentVariableA("WINEUSERNAME", saved_ ? saved_->c_str() : nullptr); }
    // Asks the platform rather than the variable, so a caller can tell whether the change took
    // effect. A failed call gives an empty name.
    static std::string current() {
        char name[512];
        DWORD size = sizeof name;
        return GetUserNameA(name, &size) ? name : "";
    }

private:
    std::optional<std::string> saved_;
};

TEST_F(BlockPrefs, UnderTheCurrentUserEachUserGetsASideFileOfHisOwn) {
    if (!fullMode()) {
        // Text-only mode keeps everything below one root: no root key, no user in the name.
        ASSERT_EQ(LU_OK, write("S", "K", "u", kUser));
        EXPECT_EQ("u", lu_test::readFile(sidePath("S")));
        return;
    }
    std::vector<std::string> seen;
    // The long names share their first 24 characters. A name cut at that length would give both
    // users the same side file, which the comparison with the files already seen would catch.
    const std::string twentyFour = "abcdefghijklmnopqrstuvwx", forty = twentyFour + "0123456789ABCDEF";
    std::vector<std::string> names{"alice", "bob", twentyFour, forty};
    {
        // Natively the name is the account's and cannot be set: that user's alone.
        UserName probe(names.front());
        // The probe ends with this block, so the old name is back before the loop sets its own. If
        // the setting had no effect, the list shrinks to the current account's name, with which
        // the loop still works.
        if (UserName::current() != names.front()) names = {UserName::current()};
    }
    ASSERT_FALSE(names.front().empty());
    for (const std::string &name : names) {
        UserName user(name);
        if (UserName::current() != name) GTEST_SKIP() << "the user name cannot be set here";
        ASSERT_EQ(LU_OK, write("S", "K", name, kUser)) << name;
        const std::string side = sidePath("S", kUser, name);
        EXPECT_EQ(name, lu_test::readFile(side)) << name;
        EXPECT_EQ(side, rawText(kUser, sectionKey("S"), "BinaryFile", REG_SZ)) << name;
        for (const std::string &other : seen) EXPECT_NE(other, side);
        seen.push_back(side);
        // Each user has a registry of his own: here, one after the other.
        ASSERT_EQ(LU_OK, LuDeleteSectionPreferenceEx(ini_.c_str(), kUser, 0, "S"));
    }
    // Another root gives another file even for the same INI file and section.
    EXPECT_NE(sidePath("S", kMachine), seen.front());

    // Without the user's name the side-file name cannot be formed, so the write must fail before
    // it records anything. The loop has deleted the section, so a record found below would be new.
    lu_test::ScopedFault fault("GetUserNameA", 1);
    EXPECT_EQ(LU_FAILED, write("S", "K", "x", kUser));
    EXPECT_FALSE(rawKeyExists(kUser, recordKey("S", seen.front(), "K")));
}

// ---- failures ---------------------------------------------------------------------

class BlockCompaction : public BlockPrefs {
protected:
    // The lengths all differ, so a mixed-up record shows at once. Written in order, A is at 0, B
    // at 10 and C at 30; after B is rewritten, C is at 10 and the 7 new bytes are at 40, 47 in
    // total.
    const std::string a_ = bytes('a', 10), b_ = bytes('b', 20), c_ = bytes('c', 30), new_ = "NEWBLK!";

    // The first time round the INI file has no key yet, which the delete reports.
    void clearSection() {
        LuDeleteSectionPreferenceEx(ini_.c_str(), kMachine, 0, "S");
        ASSERT_FALSE(rawKeyExists(kMachine, sectionKey("S")));
    }
    void writeThree() {
        clearSection();
        ASSERT_EQ(LU_OK, write("S", "A", a_));
        ASSERT_EQ(LU_OK, write("S", "B", b_));
        ASSERT_EQ(LU_OK, write("S", "C", c_));
    }
    // Every block still reads back its own bytes; B, being rewritten, its new bytes when
    // the write worked and its old ones when it failed.
    void expectConsistent(LuStatus result, const std::string &context) {
        // A and C are expected whatever the result, since the rewrite moves or copies them but
        // must not change them.
        EXPECT_EQ(a_, block("S", "A")) << context;
        EXPECT_EQ(c_, block("S", "C")) << context;
        auto b = block("S", "B");
        if (result == LU_OK) {
            EXPECT_EQ(new_, b) << context;
            // The exact layout is asserted after a success only. After a failure the check is what
            // the keys read back, since records and file have to agree with each other.
            EXPECT_EQ(a_ + c_ + new_, lu_test::readFile(side_)) << context;
        } else {
            EXPECT_EQ(b_, b) << context << ": B reads " << b.value_or("nothing");
        }
    }
    // Not set by the fixture: each test assigns it from sidePath() before expectConsistent()
    // compares the file, which also registers the file for deletion.
    std::string side_;
};

TEST_F(BlockCompaction, AFailureAtAnyStepLeavesEveryRecordReadingItsOwnBytes) {
    side_ = sidePath("S");
    for (const char *calls : {"OpenFile,_l*,MoveFileA,CreateNewFile",
                              "Reg*", "HeapAlloc,GlobalAlloc"}) {
        writeThree();
        // Taken once the three blocks stand, so what is compared after each run is what the
        // rewrite itself still holds.
        const lu_test::Live before = lu_test::live();
        // Shared by the two functions below: the first stores the outcome of the rewrite, the
        // second judges it.
        LuStatus result = LU_OK;
        std::uint32_t failures = lu_test::sweepFaults(
            calls, [&] { result = write("S", "B", new_); },
            [&](std::uint32_t nth, bool injected) {
                const std::string context = std::string(calls) + " #" + std::to_string(nth);
                EXPECT_EQ(before, lu_test::live()) << context << ": " << lu_test::live().describe();
                // A run in which no fault struck is an ordinary rewrite and has to succeed. With a
                // fault either result is allowed, as long as the blocks match it.
                if (!injected) {
                    EXPECT_EQ(LU_OK, result) << context;
                }
                expectConsistent(result, context);
                // The next run starts from the same three blocks.
                writeThree();
            });
        // Guards against a sweep that proves nothing because its patterns match no call. The
        // memory group is left out, as the number of allocations is not something the test
        // demands.
        if (calls[0] != 'H') {
            EXPECT_GT(failures, 5u) << calls;
        }
    }
}

TEST_F(BlockCompaction, AFailedOffsetUpdatePutsTheOldSideFileAndOffsetsBack) {
    side_ = sidePath("S");
    // The rewrite's record updates are its first registry writes: C (offset 30 to 10),
    // then B's size and its offset (10 to 40); A stays at 0 and is not written.
    for (std::uint32_t nth : {1u, 2u, 3u}) {
        writeThree();
        const std::string before = lu_test::readFile(side_);
        lu_test::ScopedFault fault("RegSetValue*", nth);
        EXPECT_EQ(LU_FAILED, write("S", "B", new_)) << nth;
        // Disarmed before the checks, because they read the registry and the file through calls of
        // their own and must see the real state.
        LuFault_Disarm();
        EXPECT_EQ(before, lu_test::readFile(side_)) << nth;
        // C is the first record changed, so for the second and third failure it already said 10
        // and had to be set back to 30.
        EXPECT_EQ(30, rawInt(kMachine, recordKey("S", side_, "C"), "Offset")) << nth;
        EXPECT_EQ(b_, block("S", "B")) << nth;
        expectConsistent(LU_FAILED, "set #" + std::to_string(nth));
    }
}

// The copy takes the side file's place by two renames; either refused, the old side
// file is back in place and nothing is left beside it.
TEST_F(BlockCompaction, ARefusedRenamePutsTheOldSideFileBackAndLeavesNothingBeside) {
    side_ = sidePath("S");
    // MoveFileA does not replace an existing file, so the old side file has to be moved aside
    // before the copy can take its name. When the second call fails, the side file's name is
    // vacant and the old file must be renamed back.
    for (std::uint32_t nth : {1u, 2u}) {
        writeThree();
        const std::string before = lu_test::readFile(side_);
        {
            lu_test::ScopedFault fault("MoveFileA", nth);
            EXPECT_EQ(LU_FAILED, write("S", "B", new_)) << nth;
        }
        EXPECT_EQ(before, lu_test::readFile(side_)) << nth;
        EXPECT_FALSE(anyCompanionLeft(side_)) << nth;
        expectConsistent(LU_FAILED, "rename #" + std::to_string(nth) + " refused");
    }
    // A write without a fault follows, to show that a refused one leaves nothing that hinders the
    // next.
    ASSERT_EQ(LU_OK, write("S", "B", new_));
    EXPECT_EQ(a_ + c_ + new_, lu_test::readFile(side_));
    expectConsistent(LU_OK, "second attempt");
}

// A failure that passes is no proof that anything is missing: a side file whose test
// fails is not taken for lost (which clears the section), and a read that cannot reach a
// block delivers the default without storing it over the block.
TEST_F(BlockCompaction, PassingFailuresNeverCostAStoredBlock) {
    side_ = sidePath("S");
    for (std::uint32_t nth = 1; nth <= 3; ++nth) {
        writeThree();
        {
            lu_test::ScopedFault fault("_stat", nth);
            // The result is not looked at, because the write may succeed or fail depending on
            // which test fails. LU_FAILED is passed below only to say that B has its old bytes and
            // that the layout, which may now include D, is not compared.
            write("S", "D", "dd");
        }
        expectConsistent(LU_FAILED, "existence test #" + std::to_string(nth) + " failed");
    }
    const std::string fallback = "DEFAULT";
    for (const char *call : {"_lread", "RegQueryValue*"}) {
        {
            lu_test::ScopedFault fault(call, 1);
            Read r = read("S", "B", 64, &fallback);
            // Both outcomes count as LU_OK here: the stored block, if the call got over the
            // failure, or the default in its place. The check after the fault is gone then shows
            // that B was not overwritten by "DEFAULT".
            EXPECT_EQ(LU_OK, r.status) << call;
            EXPECT_TRUE(r.data.substr(0, b_.size()) == b_ || r.data.substr(0, fallback.size()) == fallback) << call;
        }
        expectConsistent(LU_FAILED, call);
    }
}

TEST_F(BlockCompaction, RewritingTheOnlyBlockSurvivesFailuresToo) {
    side_ = sidePath("S");
    // Builds the section from nothing for each run, with a single block that is both the old
    // content and the one to be replaced, so the compaction has no other block to copy.
    auto reset = [&] {
        clearSection();
        ASSERT_EQ(LU_OK, write("S", "Only", a_));
    };
    reset();
    LuStatus result = LU_OK;
    lu_test::sweepFaults(
        "OpenFile,_l*,MoveFileA,Reg*", [&] { result = write("S", "Only", new_); },
        [&](std::uint32_t nth, bool) {
            auto only = block("S", "Only");
            if (result == LU_OK) {
                EXPECT_EQ(new_, only) << nth;
                EXPECT_EQ(new_, lu_test::readFile(side_)) << nth;
            } else {
                // After a failure the key may read as missing or give its old bytes. New or mixed
                // bytes together with a failed status would be wrong.
                EXPECT_TRUE(!only || *only == a_) << nth;
            }
            reset();
        });
}

// ---- bad input --------------------------------------------------------------------

TEST_F(BlockPrefs, OverLongNamesAndPathsAreRefusedBeforeAnythingIsWritten) {
    // Software\Morva\IniFileMapping \ INI name \ section \ side-file name \ key: the
    // longest side-file name is 12 characters, the whole path 259 at most.
    const std::size_t room = 259 - (std::strlen(kBase) + 1 + iniName_.size() + 1 + 1 + 1 + 12 + 1);
    // With an INI name of 13 characters the fixed parts take 29 + 1 + 13 + 1 + 1 + 1 + 12 + 1 =
    // 59, which leaves 200 for the key. Twelve characters are counted for the side-file name even
    // when its CRC prints shorter, so the limit does not vary with the section.
    const std::string longest = bytes('k', room);
    ASSERT_EQ(LU_OK, write("S", longest, "fits"));
    EXPECT_EQ("fits", block("S", longest));
    // Records and side file of the accepted key are removed, so that the checks at the end can
    // take anything they find as the work of a refused call.
    ASSERT_EQ(LU_OK, LuDeleteSectionPreferenceEx(ini_.c_str(), kMachine, 0, "S"));
    DeleteFileA(sidePath("S").c_str());

    // A directory so deep that no side-file name fits beside the INI file.
    const std::string deep = directoryOf(ini_) + bytes('d', 251 - directoryOf(ini_).size()) + "\\x.ini";
    // In the last case the directory has 251 characters and the INI path 257, which still fits;
    // with its separator and a 12-character side-file name it comes to 264, above 259. This needs
    // the scratch directory itself to be no longer than 251.
    struct Case { std::string ini, section, key; };
    // Each case breaks one limit and is otherwise ordinary. The first is a single character longer
    // than the key that was just accepted, so it marks the exact border.
    for (const Case &c : {Case{ini_, "S", longest + "k"}, Case{ini_, bytes('s', 240), "K"},
                          Case{directoryOf(ini_) + bytes('n', 260), "S", "K"},
                          Case{deep, "S", "K"}}) {
        EXPECT_EQ(LU_FAILED, LuWriteBlockPreferenceEx(c.ini.c_str(), kMachine, 0, 0, 0,
                                                      c.section.c_str(), c.key.c_str(), "x", 1));
        char out[4];
        std::uint32_t size = sizeof out;
        // The read brings a default, so a refusal that came too late would show as a stored block
        // in the checks below.
        EXPECT_EQ(LU_FAILED, LuReadBlockPreferenceEx(c.ini.c_str(), kMachine, 0, 0, 0,
                                                     c.section.c_str(), c.key.c_str(), "dflt", 4,
                                                     out, &size));
        EXPECT_EQ(0u, LuGetBlockSizePreferenceEx(c.ini.c_str(), kMachine, 0, 0, 0,
                                                 c.section.c_str(), c.key.c_str()));
    }
    EXPECT_FALSE(rawKeyExists(kMachine, sectionKey("S")));
    EXPECT_FALSE(rawKeyExists(kMachine, sectionKey(bytes('s', 240))));
    EXPECT_FALSE(rawKeyExists(kMachine, std::string(kBase) + "\\x.ini"));
    EXPECT_FALSE(lu_test::fileExists(sidePath("S")));
}

TEST_F(BlockPrefs, NothingIsLeftHeldAfterAnyCall) {
    // The calls in between go through a first write, an append, a rewrite, a read that is too
    // small, a stored default and a size query, so each of these paths has to release what it
    // takes.
    const lu_test::Live before = lu_test::live();
    const std::string fallback = "dd";
    ASSERT_EQ(LU_OK, write("S", "A", "aaa"));
    ASSERT_EQ(LU_OK, write("S", "B", "bbb"));
    ASSERT_EQ(LU_OK, write("S", "A", "AAAA"));
    read("S", "A", 2);
    read("S", "Missing", 8, &fallback);
    LuGetBlockSizePreferenceEx(ini_.c_str(), kMachine, 0, 0, 0, "S", "B");
    EXPECT_EQ(before, lu_test::live()) << lu_test::live().describe();
}

// The files of the working directory whose names end so.
std::vector<std::string> filesEndingIn(const std::string &suffix) {
    // Returns bare names without the directory, so they have to go through scratchPath() again
    // before they are used as paths. No match gives an empty list and not an error.
    std::vector<std::string> names;
    WIN32_FIND_DATAA entry;
    HANDLE find = FindFirstFileA(lu_test::scratchPath("*" + suffix).c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE) return names;
    // The first entry arrives with the opening call, so it is taken before the next one is asked
    // for.
    do names.push_back(entry.cFileName);
    while (FindNextFileA(find, &entry));
    FindClose(find);
    return names;
}

class BlockPrefsBadInput : public ::testing::Test {
protected:
    void SetUp() override {
        // Listed before the first write, because this fixture does not work out side-file names:
        // TearDown() deletes the ".bin" files that were not in the list and leaves the others
        // alone.
        sideFilesBefore_ = filesEndingIn(".bin");
        // The same block is kept below both roots, one for each form of the calls tested here, so
        // a refused call has something it could damage.
        ASSERT_EQ(LuWriteBlockPreferenceEx(ini_.c_str(), kUser, 0, 0, 0, "Keep", "Block", "abcd", 4), LU_OK);
        ASSERT_EQ(LuWriteBlockPreference(ini_.c_str(), 0, 0, 0, "Keep", "Block", "abcd", 4), LU_OK);
    }
    // Takes the kept blocks' records and side files away.
    void TearDown() override {
        LuDeletePreferencesEx(ini_.c_str(), kUser, 0);
        LuDeletePreferences(ini_.c_str(), 0);
        for (const std::string &name : filesEndingIn(".bin"))
            if (std::find(sideFilesBefore_.begin(), sideFilesBefore_.end(), name) == sideFilesBefore_.end())
                DeleteFileA(lu_test::scratchPath(name).c_str());
    }
    const std::string ini_ = lu_test::scratchPath(bad::tag() + "-blocks.ini");
    std::vector<std::string> sideFilesBefore_;
};

TEST_F(BlockPrefsBadInput, FailsAndChangesNothing) {
    const char *ini = bad::guardedText(ini_);
    const char *section = bad::guardedText("Keep");
    const char *key = bad::guardedText("Block");
    const char *block = bad::guardedText("wxyz");
    char *four = bad::guardedBytes(4, 'x');
    // One size word serves all the rows, and a read may change it. Rows whose outcome depends on
    // the capacity therefore set it again just before their call.
    std::uint32_t *size = bad::guardedRecord(std::uint32_t{4});

    using Write = std::function<LuStatus(const char *, const char *, const char *, const void *, std::uint32_t)>;
    using Read = std::function<LuStatus(const char *, const char *, const char *, const void *, std::uint32_t, void *, std::uint32_t *)>;
    using Size = std::function<std::uint32_t(const char *, const char *, const char *)>;
    // Puts the plain and the Ex calls behind the same three signatures, so that the rows below are
    // written once. The Ex form is given kUser, so it meets the kept block that the plain form
    // does not touch.
    const struct {
        const char *write, *read, *size;
        Write doWrite;
        Read doRead;
        Size doSize;
    } forms[] = {
        {ENTRY_POINT(LuWriteBlockPreference), ENTRY_POINT(LuReadBlockPreference), ENTRY_POINT(LuGetBlockSizePreference),
         [](auto i, auto s, auto k, auto b, auto n) { return LuWriteBlockPreference(i, 0, 0, 0, s, k, b, n); },
         [](auto i, auto s, auto k, auto d, auto dn, auto o, auto on) { return LuReadBlockPreference(i, 0, 0, 0, s, k, d, dn, o, on); },
         [](auto i, auto s, auto k) { return LuGetBlockSizePreference(i, 0, 0, 0, s, k); }},
        {ENTRY_POINT(LuWriteBlockPreferenceEx), ENTRY_POINT(LuReadBlockPreferenceEx), ENTRY_POINT(LuGetBlockSizePreferenceEx),
         [](auto i, auto s, auto k, auto b, auto n) { return LuWriteBlockPreferenceEx(i, kUser, 0, 0, 0, s, k, b, n); },
         [](auto i, auto s, auto k, auto d, auto dn, auto o, auto on) { return LuReadBlockPreferenceEx(i, kUser, 0, 0, 0, s, k, d, dn, o, on); },
         [](auto i, auto s, auto k) { return LuGetBlockSizePreferenceEx(i, kUser, 0, 0, 0, s, k); }},
    };
    // The loop only collects rows; the calls are made by the run at the end. The functions
    // therefore capture by value, since the loop's variables are gone by then.
    std::vector<bad::Row> rows;
    const auto failed = bad::is(LU_FAILED);
    for (const auto &f : forms) {
        const Write write = f.doWrite;
        const Read read = f.doRead;
        const Size measure = f.doSize;
        // Reads name a default block: a refused read must not write it either.
        const auto refusedRead = [=](const char *i, const char *s, const char *k) {
            *size = 4;
            return read(i, s, k, block, 4, four, size);
        };
        // One argument is null at a time and the others are valid, so a refusal can only be due to
        // that one. The size queries return a size and no status, so their refusal is 0.
        rows.push_back({f.write, "null INI file path", [=] { return write(nullptr, section, key, block, 4); }, failed});
        rows.push_back({f.write, "null section", [=] { return write(ini, nullptr, key, block, 4); }, failed});
        rows.push_back({f.write, "null key", [=] { return write(ini, section, nullptr, block, 4); }, failed});
        rows.push_back({f.write, "null block", [=] { return write(ini, section, key, nullptr, 4); }, failed});
        rows.push_back({f.read, "null INI file path", [=] { return refusedRead(nullptr, section, key); }, failed});
        rows.push_back({f.read, "null section", [=] { return refusedRead(ini, nullptr, key); }, failed});
        rows.push_back({f.read, "null key", [=] { return refusedRead(ini, section, nullptr); }, failed});
        rows.push_back({f.read, "null destination", [=] { return read(ini, section, key, block, 4, nullptr, size); }, failed});
        rows.push_back({f.read, "null size", [=] { return read(ini, section, key, block, 4, four, nullptr); }, failed});
        rows.push_back({f.size, "null INI file path", [=] { return measure(nullptr, section, key); }, bad::is(0u)});
        rows.push_back({f.size, "null section", [=] { return measure(ini, nullptr, key); }, bad::is(0u)});
        rows.push_back({f.size, "null key", [=] { return measure(ini, section, nullptr); }, bad::is(0u)});

        // Path, section and key are made too long in turn. The functions keep just the pointers,
        // so the texts behind them must last until the rows have run.
        for (std::size_t length : bad::kLongLengths) {
            const std::string of = " of " + bad::byteCount(length);
            const char *path = bad::longDirectoryPath(length);
            const char *name = bad::longName(length);
            rows.push_back({f.write, "INI file path" + of, [=] { return write(path, section, key, block, 4); }, failed});
            rows.push_back({f.write, "section" + of, [=] { return write(ini, name, key, block, 4); }, failed});
            rows.push_back({f.write, "key" + of, [=] { return write(ini, section, name, block, 4); }, failed});
            rows.push_back({f.read, "INI file path" + of, [=] { return refusedRead(path, section, key); }, failed});
            rows.push_back({f.read, "section" + of, [=] { return refusedRead(ini, name, key); }, failed});
            rows.push_back({f.read, "key" + of, [=] { return refusedRead(ini, section, name); }, failed});
            rows.push_back({f.size, "INI file path" + of, [=] { return measure(path, section, key); }, bad::is(0u)});
            rows.push_back({f.size, "section" + of, [=] { return measure(ini, name, key); }, bad::is(0u)});
            rows.push_back({f.size, "key" + of, [=] { return measure(ini, section, name); }, bad::is(0u)});
        }

        // Block sizes no file write can take; the kept block stays as it was.
        for (std::uint32_t n : {0xFFFFFFFFu, 0x80000000u})
            rows.push_back({f.write, "block size " + bad::hex(n),
                            [=] { return write(ini, section, key, block, n); }, failed});
        // Capacities against the kept block "abcd".
        const auto sizeNeeded = [=] { EXPECT_EQ(*size, 4u); };
        // No default is passed in these rows, so the answer can come only from the kept block. The
        // destination stays a real pointer although the capacity is 0, as a null one is refused
        // whatever the capacity.
        rows.push_back({f.read, "capacity 0", [=] {
                            *size = 0;
                            return read(ini, section, key, nullptr, 0, four, size);
                        }, bad::is(LU_BUFFER_TOO_SMALL), sizeNeeded});
        // The destination is as small as the capacity says, so a copy of the whole 4-byte block
        // would leave it.
        char *three = bad::guardedBytes(3);
        rows.push_back({f.read, "capacity 3 for a destination of 3", [=] {
                            *size = 3;
                            return read(ini, section, key, nullptr, 0, three, size);
                        }, bad::is(LU_BUFFER_TOO_SMALL), sizeNeeded});
        // The destination holds only 4 bytes, so the call must copy the size of the block and
        // never fill or touch the claimed capacity. Taken as signed, 0xFFFFFFFF is -1 and would
        // seem smaller than 4, which would wrongly give LU_BUFFER_TOO_SMALL.
        for (std::uint32_t capacity : {0xFFFFFFFFu, 0x7FFFFFFFu, 0x80000000u})
            rows.push_back({f.read, "capacity " + bad::hex(capacity) + " for a destination the block fills",
                            [=] {
                                *size = capacity;
                                return read(ini, section, key, nullptr, 0, four, size);
                            }, bad::is(LU_OK), [=] {
                                EXPECT_EQ(*size, 4u);
                                EXPECT_EQ(std::memcmp(four, "abcd", 4), 0);
                            }});
    }
    bad::run(rows, bad::Watched::SharedStoresToo);
}

} // namespace
