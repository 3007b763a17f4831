// Registry names through the public calls: registry strings and string preferences
// written under random roots, sub-paths, INI file paths, sections and value names
// (separators, spaces, drive colons, stray bytes, lengths about every limit). In the
// registry mode of the process (full mode natively and as Windows 95, text-only mode
// as Win32s):
//  - no call crashes;
//  - a write that succeeds reads back the same text, with its size, through the read
//    and the size query; a capacity one byte short gives 13 and the size needed; in
//    text-only mode the names with spaces as underscores, and any root, find it too;
//  - a name or composed path past the limits (a key path of 260 bytes or more, a value
//    name over 16383 bytes in full mode or 255 in text-only mode) is refused and leaves
//    nothing a read could find;
//  - plain names (letters, digits, space, '_', '.', '-', single backslashes between
//    levels) within the limits are written, and a delete removes them;
//  - a write that meets a failing platform call (the test build's fault hooks) either
//    succeeds as above or leaves a read finding what it found before the write (but for
//    an unnamed value in text-only mode: the classic calls answer it for every key that
//    exists, and a failed write may have made the key);
//  - no call leaves a registry key or memory block held.
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_support.h"

namespace {

constexpr size_t kMakerPathLength = 14;          // "Software\Morva"
constexpr size_t kPreferencePathLength = 29;     // "Software\Morva\IniFileMapping"
constexpr size_t kPathLimit = LU_MAX_PATH;       // composed paths, terminator included

bool textOnly = false;

const char kPlain[] = "abcxyzABCXYZ0189 _.-";

std::string dropZeros(std::string s) {
    for (char &c : s)
        if (c == '\0') c = 'z';
    return s;
}

std::string name(fuzz::Input &in) {
    static const char *const kOdd[] = {"", "\\", "\\\\", "\\x", "x\\", ".", "..", " ", "a:b",
                                       "/x/y", "c:\\dir\\", "x\\\\y", "  ", "_", "IniFileMapping"};
    static const size_t kLengths[] = {15, 200, 226, 227, 228, 243, 244, 245, 254, 255, 256,
                                      259, 260, 300, 16383, 16384, 70000};
    switch (in.u8() % 8) {
    case 0: case 1: case 2: return in.text(24, kPlain);
    case 3: return in.text(24, "ab \\_:/.");
    case 4: return dropZeros(in.bytes(32));
    case 5: {
        std::string s(kLengths[in.below(sizeof kLengths / sizeof *kLengths)], 'n');
        if (in.flag()) s[s.size() / 2] = ' ';
        return s;
    }
    case 6: {
        std::string s = in.text(12, kPlain);
        for (int levels = in.u8() % 4; levels > 0; --levels) s += "\\" + in.text(12, kPlain);
        return s;
    }
    default: return kOdd[in.below(sizeof kOdd / sizeof *kOdd)];
    }
}

uint32_t root(fuzz::Input &in) {
    switch (in.u8() % 8) {
    case 0: case 1: return LU_HKEY_CURRENT_USER;
    case 2: case 3: return LU_HKEY_LOCAL_MACHINE;
    case 4: return LU_HKEY_CLASSES_ROOT;
    case 5: return 0x80000003u + in.u8() % 4;   // the other predefined roots
    case 6: return in.u8() % 2;
    default: return in.u32();
    }
}

bool plainRoot(uint32_t r) {
    return textOnly || r == LU_HKEY_CURRENT_USER || r == LU_HKEY_LOCAL_MACHINE ||
           r == LU_HKEY_CLASSES_ROOT;
}

bool plainChars(const std::string &s) {
    for (char c : s)
        if (!std::strchr(kPlain, c) || c == '\0') return false;
    return true;
}

// Levels joined by single backslashes, each a non-empty plain name.
bool plainPath(const std::string &s) {
    if (s.empty()) return false;
    size_t start = 0;
    for (;;) {
        const size_t end = s.find('\\', start);
        const std::string level = s.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (level.empty() || !plainChars(level)) return false;
        if (end == std::string::npos) return true;
        start = end + 1;
    }
}

std::string mapped(std::string s) {
    for (char &c : s)
        if (c == ' ') c = '_';
    return s;
}

bool valueNameFits(const char *valueName) {
    return !valueName || std::strlen(valueName) <= (textOnly ? 255u : 16383u);
}

std::string valueText(fuzz::Input &in) {
    if (in.u8() % 16 == 0) return std::string(4000 + in.u16() % 4000, 'v');
    return dropZeros(in.bytes(200));
}

// A write that meets one failing platform call, now and then: it may fail, and then
// leaves a read of plain names finding what it found before. That need not be nothing:
// in text-only mode a value is the unnamed value of a sub-key, and any key of that name
// answers with the empty text. The section key [x\y], made by an earlier write that then
// failed at its value (no clean-up follows a failed write of odd names), answers the
// key "y" of the section [x].
lu_test::FailingCall pickFault(fuzz::Input &in) {
    static const char *const kCalls[] = {"Reg*", "RegCreateKey*", "RegOpenKey*", "RegSetValue*",
                                         "HeapAlloc", "GlobalAlloc"};
    if (in.u8() % 4 != 0) return {};
    return {kCalls[in.u8() % (sizeof kCalls / sizeof *kCalls)], 1 + in.u8() % 3u};
}

template <typename Call>
LuStatus underFault(const lu_test::FailingCall &fault, bool &failed, Call call) {
    LuStatus status = LU_FAILED;
    const bool injected = fault.run([&] { status = call(); });
    failed = injected && status != LU_OK;
    if (fault.armed() && std::getenv("FUZZ_TRACE"))
        std::fprintf(stderr, "write with call %u of %s failing: %s, status %d\n", fault.nth, fault.calls,
                     injected ? "failed one" : "none failed", status);
    return status;
}

// Reads a registry string back and checks it is exactly `text`.
void expectRegistryString(uint32_t r, const std::string &subPath, const char *valueName,
                          const std::string &text, const char *how) {
    const uint32_t needed = static_cast<uint32_t>(text.size() + 1);
    std::string out(needed + 8, '\xEE');
    uint32_t size = needed;
    LuStatus read = LuReadRegistryString(r, subPath.c_str(), valueName, &out[0], &size);
    FUZZ_CHECK(read == LU_OK && size == needed && std::memcmp(out.data(), text.c_str(), needed) == 0,
               "%s: registry string \"%s\" \\ \"%s\" read back as %d, size %u of %u", how,
               subPath.c_str(), valueName ? valueName : "(null)", read, size, needed);
    FUZZ_CHECK(out[needed] == '\xEE', "%s: the read wrote past the capacity", how);
    size = needed - 1;
    read = LuReadRegistryString(r, subPath.c_str(), valueName, &out[0], &size);
    FUZZ_CHECK(read == LU_BUFFER_TOO_SMALL && size == needed,
               "%s: a capacity of %u gave %d and size %u", how, needed - 1, read, size);
    const uint32_t measured = LuGetRegistryStringSize(r, subPath.c_str(), valueName);
    FUZZ_CHECK(measured == needed, "%s: the size query gave %u for %u", how, measured, needed);
}

void expectNoRegistryString(uint32_t r, const std::string &subPath, const char *valueName,
                            const char *how) {
    char out[16];
    uint32_t size = sizeof out;
    const LuStatus read = LuReadRegistryString(r, subPath.c_str(), valueName, out, &size);
    FUZZ_CHECK(read != LU_OK && read != LU_BUFFER_TOO_SMALL, "%s: \"%s\" \\ \"%s\" still reads (%d)",
               how, subPath.c_str(), valueName ? valueName : "(null)", read);
    FUZZ_CHECK(LuGetRegistryStringSize(r, subPath.c_str(), valueName) == 0,
               "%s: the size query still measures \"%s\"", how, subPath.c_str());
}

// What a read of a registry string finds now: found, and then the text.
struct Found {
    bool found;
    std::string text;
};

Found registryStringNow(uint32_t r, const std::string &subPath, const char *valueName) {
    uint32_t size = LuGetRegistryStringSize(r, subPath.c_str(), valueName);
    if (size == 0) return {false, ""};
    std::string out(size, '\0');
    if (LuReadRegistryString(r, subPath.c_str(), valueName, &out[0], &size) != LU_OK || size == 0)
        return {false, ""};
    out.resize(size - 1);
    return {true, out};
}

void expectRegistryStringAsBefore(uint32_t r, const std::string &subPath, const char *valueName,
                                  const Found &before, const char *how) {
    if (before.found)
        expectRegistryString(r, subPath, valueName, before.text, how);
    else
        expectNoRegistryString(r, subPath, valueName, how);
}

// The first non-empty level of a sub-path, for the clean-up (the registry may take
// empty levels for none).
std::string firstLevel(const std::string &subPath) {
    const size_t start = subPath.find_first_not_of('\\');
    if (start == std::string::npos) return "";
    return subPath.substr(start, subPath.find('\\', start) - start);
}

void registryStringCase(fuzz::Input &in) {
    const uint32_t r = root(in);
    const std::string subPath = name(in);
    const bool hasValueName = in.u8() % 8 != 0;
    const std::string valueNameText = name(in);
    const char *valueName = hasValueName ? valueNameText.c_str() : nullptr;
    const std::string text = valueText(in);

    const size_t pathLength = kMakerPathLength + (subPath[0] == '\\' ? 0 : 1) + subPath.size();
    const bool tooLong = pathLength >= kPathLimit || !valueNameFits(valueName);
    const std::string bare = !subPath.empty() && subPath[0] == '\\' ? subPath.substr(1) : subPath;
    const bool plain = !tooLong && plainRoot(r) && plainPath(bare) &&
                       (!valueName || plainChars(valueNameText));

    // In text-only mode an unnamed value is the key's own, which every key that exists
    // answers with the empty text: a failed write may have made the key.
    const bool ownValue = textOnly && (!valueName || !*valueName);
    const bool checkedAfterFailure = plain && !ownValue;
    const Found before = checkedAfterFailure ? registryStringNow(r, subPath, valueName) : Found{};

    const lu_test::FailingCall fault = pickFault(in);
    bool failedByFault = false;
    const LuStatus wrote = underFault(fault, failedByFault, [&] {
        return LuWriteRegistryString(r, subPath.c_str(), valueName, text.c_str());
    });
    if (tooLong) {
        FUZZ_CHECK(wrote == LU_FAILED, "an over-long registry string (path %zu, value name %zu) gave %d",
                   pathLength, valueName ? valueNameText.size() : 0, wrote);
        expectNoRegistryString(r, subPath, valueName, "after an over-long write");
        return;
    }
    if (failedByFault) {
        if (checkedAfterFailure)
            expectRegistryStringAsBefore(r, subPath, valueName, before, "after a write that failed");
    } else if (plain) {
        FUZZ_CHECK(wrote == LU_OK, "registry string \"%s\" \\ \"%s\" below %08x was refused (%d)",
                   subPath.c_str(), valueName ? valueName : "(null)", r, wrote);
    }
    if (wrote != LU_OK) {
        const std::string first = firstLevel(subPath);
        if (!first.empty()) LuDeleteRegistry(r, first.c_str());
        return;
    }

    expectRegistryString(r, subPath, valueName, text, "after the write");
    if (textOnly) {
        // One store below HKEY_CLASSES_ROOT, value names with spaces as underscores.
        const std::string other = mapped(valueNameText);
        expectRegistryString(LU_HKEY_CURRENT_USER, subPath, valueName ? other.c_str() : nullptr, text,
                             "text-only mode, mapped value name, another root");
    }

    const LuStatus deleted = LuDeleteRegistry(r, subPath.c_str());
    if (plain) {
        FUZZ_CHECK(deleted == LU_OK, "deleting \"%s\" gave %d", subPath.c_str(), deleted);
        expectNoRegistryString(r, subPath, valueName, "after the delete");
    }
    const std::string first = firstLevel(subPath);
    if (!first.empty()) LuDeleteRegistry(r, first.c_str());
}

std::string iniPath(fuzz::Input &in) {
    static const char *const kDirs[] = {"", "", "dir\\", "c:", "c:\\a b\\", "\\", "sub/", ":"};
    return kDirs[in.below(sizeof kDirs / sizeof *kDirs)] + name(in);
}

void preferenceCase(fuzz::Input &in) {
    const uint32_t r = root(in);
    const std::string ini = iniPath(in);
    const std::string section = name(in);
    const bool hasKey = in.u8() % 8 != 0;
    const std::string keyText = name(in);
    const char *key = hasKey ? keyText.c_str() : nullptr;
    const std::string text = valueText(in);

    std::string stripped(ini.size() + 1, '\0');
    const uint32_t strippedLength = LuFileStripPath(ini.c_str(), &stripped[0]);
    stripped.resize(strippedLength);
    const size_t pathLength = kPreferencePathLength + 1 + stripped.size() + 1 + section.size();
    const bool tooLong = ini.size() >= kPathLimit || pathLength >= kPathLimit || !valueNameFits(key);
    const bool plain = !tooLong && plainRoot(r) && !stripped.empty() && plainChars(stripped) &&
                       plainPath(section) && (!key || plainChars(keyText));

    const bool ownValue = textOnly && (!key || !*key);
    const bool checkedAfterFailure = plain && !ownValue;
    // The size query is the one look that never migrates from the INI file.
    const auto measured = [&] {
        return LuGetStringSizePreferenceEx(ini.c_str(), r, 0, 0, 0, section.c_str(), key);
    };
    const uint32_t sizeBefore = checkedAfterFailure ? measured() : 0;

    const lu_test::FailingCall fault = pickFault(in);
    bool failedByFault = false;
    const LuStatus wrote = underFault(fault, failedByFault, [&] {
        return LuWriteStringPreferenceEx(ini.c_str(), r, 0, 0, 0, section.c_str(), key, text.c_str());
    });
    const uint32_t needed = static_cast<uint32_t>(text.size() + 1);
    if (tooLong) {
        FUZZ_CHECK(wrote == LU_FAILED, "an over-long preference (INI %zu, path %zu) gave %d",
                   ini.size(), pathLength, wrote);
        FUZZ_CHECK(LuGetStringSizePreferenceEx(ini.c_str(), r, 0, 0, 0, section.c_str(), key) == 0,
                   "an over-long preference left something to measure");
        // A read gets the default and stores nothing (with a null key too: the INI file,
        // which is not there, lists no keys).
        char out[8];
        uint32_t size = sizeof out;
        const LuStatus read = LuReadStringPreferenceEx(ini.c_str(), r, 0, 0, 0, section.c_str(), key,
                                                       "dflt", out, &size);
        FUZZ_CHECK(read == LU_OK && size == 5 && std::strcmp(out, "dflt") == 0,
                   "an over-long preference read (INI \"%.40s\" of %zu, section of %zu, key %s of %zu) "
                   "gave %d, size %u, \"%.7s\"", ini.c_str(), ini.size(), section.size(),
                   key ? "text" : "null", keyText.size(), read, size, out);
        FUZZ_CHECK(LuGetStringSizePreferenceEx(ini.c_str(), r, 0, 0, 0, section.c_str(), key) == 0,
                   "an over-long preference read migrated something");
        return;
    }
    if (failedByFault) {
        if (checkedAfterFailure) {
            const uint32_t sizeAfter = measured();
            FUZZ_CHECK(sizeAfter == sizeBefore,
                       "a preference write that failed left a value of size %u (%u before)", sizeAfter,
                       sizeBefore);
        }
    } else if (plain) {
        FUZZ_CHECK(wrote == LU_OK, "preference \"%s\" [%s] \"%s\" below %08x was refused (%d)",
                   ini.c_str(), section.c_str(), key ? key : "(null)", r, wrote);
    }
    if (wrote != LU_OK) {
        if (plain) LuDeletePreferencesEx(ini.c_str(), r, 0);
        return;
    }

    auto expectValue = [&](uint32_t where, const std::string &s, const char *k, const char *how) {
        std::string out(needed + 8, '\xEE');
        uint32_t size = needed;
        LuStatus read = LuReadStringPreferenceEx(ini.c_str(), where, 0, 0, 0, s.c_str(), k, "dflt",
                                                 &out[0], &size);
        FUZZ_CHECK(read == LU_OK && size == needed && std::memcmp(out.data(), text.c_str(), needed) == 0,
                   "%s: preference read back as %d, size %u of %u", how, read, size, needed);
        FUZZ_CHECK(out[needed] == '\xEE', "%s: the read wrote past the capacity", how);
        size = needed - 1;
        read = LuReadStringPreferenceEx(ini.c_str(), where, 0, 0, 0, s.c_str(), k, "dflt", &out[0], &size);
        FUZZ_CHECK(read == LU_BUFFER_TOO_SMALL && size == needed,
                   "%s: a capacity of %u gave %d and size %u", how, needed - 1, read, size);
        const uint32_t measured = LuGetStringSizePreferenceEx(ini.c_str(), where, 0, 0, 0, s.c_str(), k);
        FUZZ_CHECK(measured == needed, "%s: the size query gave %u for %u", how, measured, needed);
    };
    expectValue(r, section, key, "after the write");
    if (textOnly) {
        const std::string mappedKey = mapped(keyText);
        expectValue(LU_HKEY_CURRENT_USER, mapped(section), key ? mappedKey.c_str() : nullptr,
                    "text-only mode, mapped names, another root");
    }

    const LuStatus deleted = LuDeleteSectionPreferenceEx(ini.c_str(), r, 0, section.c_str());
    if (plain) {
        FUZZ_CHECK(deleted == LU_OK, "deleting section [%s] gave %d", section.c_str(), deleted);
        FUZZ_CHECK(LuGetStringSizePreferenceEx(ini.c_str(), r, 0, 0, 0, section.c_str(), key) == 0,
                   "the section delete left the value");
    }
    const LuStatus all = LuDeletePreferencesEx(ini.c_str(), r, 0);
    if (plain) FUZZ_CHECK(all == LU_OK, "deleting the preferences of \"%s\" gave %d", ini.c_str(), all);
}

// Deletes of random names: any status, never a crash.
void deleteCase(fuzz::Input &in) {
    const uint32_t r = root(in);
    const std::string a = name(in);
    const std::string b = name(in);
    const LuStatus results[] = {
        LuDeleteRegistry(r, a.c_str()),
        LuDeleteSectionPreferenceEx(a.c_str(), r, 0, in.flag() ? b.c_str() : nullptr),
        LuDeletePreferencesEx(b.c_str(), r, 0),
    };
    for (LuStatus s : results)
        FUZZ_CHECK(s == LU_OK || s == LU_FAILED || s == LU_KEY_NOT_FOUND || s == LU_ACCESS_DENIED,
                   "a delete gave the status %d", s);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::privateSettings();
    textOnly = fuzz::textOnlyRegistry();
    std::fprintf(stderr, "fuzz: registry in %s mode\n", textOnly ? "text-only" : "full");
    // The memory family's lasting state (the heap, or the pools' table) is made before
    // any count of what a call holds.
    freeBufferPtr(allocBufferPtr(1));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Input in(data, size);
    for (int n = 0; n < 4 && !in.empty(); ++n) {
        const fuzz::Live before = fuzz::Live::now();
        switch (in.u8() % 5) {
        case 0: case 1: registryStringCase(in); break;
        case 2: case 3: preferenceCase(in); break;
        default: deleteCase(in); break;
        }
        fuzz::expectNothingHeld(before, "a registry call");
    }
    return 0;
}
