// The INI reader of the POSIX layer, through its profile calls on a file made from the
// input: either raw bytes, or a well-formed file of unique sections and keys whose
// every entry is known. Every call's result and text must follow the documented cut
// and count rules at every buffer size from 0 to past the whole text, each buffer
// exactly as large as its size so that a byte past it is caught:
//  - one value (section and key given): the count of characters copied, at most size-1,
//    the text a prefix of the whole value, terminated;
//  - a list (section or key null): names each terminated, the list ending in a second
//    terminator; cut, the count is size-2 and both last bytes are terminators;
//  - a missing file, section or key gives the default (null: the empty text) without
//    its trailing blanks.
// In the well-formed files, names match without regard to case and the value found is
// the one written; the integer call reads plain decimal values and the default.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "fuzz_support.h"
#include "os/posix/registry.h"

namespace {

std::string iniPath;

struct Query {
    bool hasSection, hasKey, hasDefault;
    std::string section, key, fallback;
};

// One call into a buffer of exactly `size` bytes; the text up to the count and the
// buffer as it was left.
struct Answer {
    DWORD count;
    std::string buffer;
};

Answer ask(const Query &q, DWORD size, const char *file) {
    std::unique_ptr<char[]> out(new char[size]);
    std::memset(out.get(), 0x5A, size);
    const DWORD count = os::GetPrivateProfileStringA(
        q.hasSection ? q.section.c_str() : nullptr, q.hasKey ? q.key.c_str() : nullptr,
        q.hasDefault ? q.fallback.c_str() : nullptr, out.get(), size, file);
    return {count, std::string(out.get(), size)};
}

std::string describe(const Query &q) {
    return "[" + (q.hasSection ? q.section : "(null)") + "] \"" + (q.hasKey ? q.key : "(null)") +
           "\" default \"" + (q.hasDefault ? q.fallback : "(null)") + "\"";
}

// The cut and count rules at every size, against the whole answer.
void checkCuts(const Query &q, const char *file, const std::string &whole) {
    const bool list = !q.hasSection || !q.hasKey;
    const DWORD length = static_cast<DWORD>(whole.size());
    const DWORD largest = length + 3;
    for (DWORD size = 0; size <= largest; ++size) {
        if (size > 64 && size + 8 < length) size = length - 8;   // the edges matter most
        const Answer a = ask(q, size, file);
        if (size == 0) {
            FUZZ_CHECK(a.count == 0, "%s: size 0 counted %u", describe(q).c_str(), a.count);
            continue;
        }
        FUZZ_CHECK(a.count < size, "%s: size %u counted %u", describe(q).c_str(), size, a.count);
        FUZZ_CHECK(a.buffer[a.count] == '\0', "%s: size %u, count %u: no terminator there",
                   describe(q).c_str(), size, a.count);
        // A list needs one byte more than its count for the final terminator, as a value does.
        const bool fits = length < size;
        if (fits) {
            FUZZ_CHECK(a.count == length && a.buffer.compare(0, length, whole) == 0,
                       "%s: size %u of a %u-byte answer gave count %u or other text",
                       describe(q).c_str(), size, length, a.count);
            continue;
        }
        if (!list) {
            FUZZ_CHECK(a.count == size - 1 && a.buffer.compare(0, size - 1, whole, 0, size - 1) == 0,
                       "%s: size %u cut a %u-byte value to count %u or other text",
                       describe(q).c_str(), size, length, a.count);
            continue;
        }
        if (size < 2) continue;
        FUZZ_CHECK(a.count == size - 2 && a.buffer[size - 2] == '\0' && a.buffer[size - 1] == '\0' &&
                       a.buffer.compare(0, size - 2, whole, 0, size - 2) == 0,
                   "%s: size %u cut a %u-byte list to count %u", describe(q).c_str(), size, length,
                   a.count);
    }
}

std::string withoutTrailingBlanks(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.pop_back();
    return s;
}

// The whole answer: one call with room to spare, checked for its own terminators.
std::string wholeAnswer(const Query &q, const char *file, size_t room) {
    const DWORD size = static_cast<DWORD>(room + 16);
    const Answer a = ask(q, size, file);
    FUZZ_CHECK(a.count + 2 < size, "%s: %u bytes of room did not hold the answer (%u)",
               describe(q).c_str(), size, a.count);
    FUZZ_CHECK(a.buffer[a.count] == '\0', "%s: the whole answer is not terminated", describe(q).c_str());
    const bool list = !q.hasSection || !q.hasKey;
    if (list && a.count > 0)
        FUZZ_CHECK(a.buffer[a.count - 1] == '\0', "%s: a list not ending in two terminators",
                   describe(q).c_str());
    return a.buffer.substr(0, a.count);
}

void writeFile(const std::string &contents) {
    FILE *f = std::fopen(iniPath.c_str(), "wb");
    FUZZ_CHECK(f != nullptr, "the INI file cannot be made");
    std::fwrite(contents.data(), 1, contents.size(), f);
    std::fclose(f);
}

// Names of a well-formed file: letters and digits that vary in case between the file
// and the query.
const char kNameLetters[] = "abcdeXYZ019_";
const char kValueLetters[] = "abcXYZ019_.,-+/";

std::string varyCase(fuzz::Input &in, std::string s) {
    for (char &c : s)
        if (std::isalpha(static_cast<unsigned char>(c)) && in.flag())
            c = static_cast<char>(std::isupper(static_cast<unsigned char>(c)) ? std::tolower(c) : std::toupper(c));
    return s;
}

bool sameName(const std::string &a, const std::string &b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

struct Entry {
    std::string key, value;
};
struct Section {
    std::string name;
    std::vector<Entry> entries;
};

bool knownAlready(const std::vector<std::string> &names, const std::string &name) {
    for (const std::string &n : names)
        if (sameName(n, name)) return true;
    return false;
}

void wellFormedCase(fuzz::Input &in) {
    std::vector<Section> sections;
    std::vector<std::string> sectionNames;
    std::string contents;
    const int sectionCount = in.u8() % 5;
    for (int s = 0; s < sectionCount; ++s) {
        Section section;
        section.name = "s" + in.text(8, kNameLetters);
        if (knownAlready(sectionNames, section.name)) continue;
        sectionNames.push_back(section.name);
        contents += "[" + section.name + "]\n";
        std::vector<std::string> keys;
        const int keyCount = in.u8() % 6;
        for (int k = 0; k < keyCount; ++k) {
            Entry e{"k" + in.text(8, kNameLetters), in.text(40, kValueLetters)};
            if (knownAlready(keys, e.key)) continue;
            keys.push_back(e.key);
            contents += e.key + "=" + e.value + (in.flag() ? "\r\n" : "\n");
            section.entries.push_back(e);
        }
        sections.push_back(section);
    }
    writeFile(contents);

    for (int n = 0; n < 6 && !in.empty(); ++n) {
        Query q{true, true, in.u8() % 8 != 0, "", "", in.text(12, "ab c\t")};
        const std::string expectedDefault = withoutTrailingBlanks(q.hasDefault ? q.fallback : "");
        const Section *section = nullptr;
        const Entry *entry = nullptr;
        if (!sections.empty() && in.u8() % 4 != 0) {
            section = &sections[in.below(static_cast<uint32_t>(sections.size()))];
            q.section = varyCase(in, section->name);
            if (!section->entries.empty() && in.u8() % 4 != 0) {
                entry = &section->entries[in.below(static_cast<uint32_t>(section->entries.size()))];
                q.key = varyCase(in, entry->key);
            } else {
                q.key = "missing" + in.text(4, kNameLetters);
            }
        } else {
            q.section = "missing" + in.text(4, kNameLetters);
            q.key = "k" + in.text(4, kNameLetters);
        }
        const std::string expected = entry ? entry->value : expectedDefault;
        const std::string whole = wholeAnswer(q, iniPath.c_str(), contents.size() + q.fallback.size());
        FUZZ_CHECK(whole == expected, "%s gave \"%s\", the file says \"%s\"", describe(q).c_str(),
                   whole.c_str(), expected.c_str());
        checkCuts(q, iniPath.c_str(), whole);

        // Integers: plain decimal values read as their number; a missing entry, the default.
        const INT fallback = static_cast<INT>(in.u16() % 1000);
        const UINT number = os::GetPrivateProfileIntA(q.section.c_str(), q.key.c_str(), fallback, iniPath.c_str());
        bool decimal = entry && !expected.empty() && expected.size() <= 9;
        for (char c : expected) decimal = decimal && std::isdigit(static_cast<unsigned char>(c));
        if (!entry)
            FUZZ_CHECK(number == static_cast<UINT>(fallback), "%s: the integer call gave %u for a missing entry",
                       describe(q).c_str(), number);
        else if (decimal)
            FUZZ_CHECK(number == static_cast<UINT>(std::stoul(expected)),
                       "%s: the integer call read \"%s\" as %u", describe(q).c_str(), expected.c_str(), number);
    }

    // The lists of sections and of a section's keys, cut at every size.
    Query sectionsList{false, false, true, "", "", "unused"};
    std::string allSections;
    for (const Section &s : sections) allSections += s.name + '\0';
    const std::string listed = wholeAnswer(sectionsList, iniPath.c_str(), contents.size() + 8);
    FUZZ_CHECK(listed == allSections, "the sections came as another list (%zu bytes for %zu)",
               listed.size(), allSections.size());
    checkCuts(sectionsList, iniPath.c_str(), listed);
    if (!sections.empty()) {
        const Section &s = sections[in.below(static_cast<uint32_t>(sections.size()))];
        Query keysList{true, false, true, varyCase(in, s.name), "", "unused"};
        std::string expected;
        for (const Entry &e : s.entries) expected += e.key + '\0';
        if (!expected.empty()) {
            const std::string whole = wholeAnswer(keysList, iniPath.c_str(), contents.size() + 8);
            FUZZ_CHECK(whole == expected, "the keys of [%s] came as another list (%zu bytes for %zu)",
                       s.name.c_str(), whole.size(), expected.size());
            checkCuts(keysList, iniPath.c_str(), whole);
        }
    }
}

// Any bytes as a file: every answer keeps the rules, whatever the parse makes of it.
void rawCase(fuzz::Input &in) {
    const std::string contents = in.bytes(2048);
    writeFile(contents);
    for (int n = 0; n < 4 && !in.empty(); ++n) {
        const uint8_t form = in.u8();
        Query q{form % 4 != 0, form % 3 != 0, form % 8 != 0, in.text(10, "ab[]= ;\t\r\n#\"'"),
                in.text(10, "ab[]= ;\t\r\n#\"'"), in.text(10, "ab \t")};
        const std::string whole = wholeAnswer(q, iniPath.c_str(), contents.size() * 2 + 32);
        checkCuts(q, iniPath.c_str(), whole);
        os::GetPrivateProfileIntA(q.hasSection ? q.section.c_str() : nullptr,
                                  q.hasKey ? q.key.c_str() : nullptr, 7, iniPath.c_str());
    }
}

// A file that is not there: the default, cut like a value.
void missingFileCase(fuzz::Input &in) {
    Query q{true, true, in.u8() % 8 != 0, "s", "k", in.text(30, "ab \t")};
    const std::string expected = withoutTrailingBlanks(q.hasDefault ? q.fallback : "");
    const std::string missing = iniPath + ".none";
    const std::string whole = wholeAnswer(q, missing.c_str(), q.fallback.size() + 8);
    FUZZ_CHECK(whole == expected, "a missing file gave \"%s\" for the default \"%s\"", whole.c_str(),
               q.fallback.c_str());
    checkCuts(q, missing.c_str(), whole);
    FUZZ_CHECK(os::GetPrivateProfileIntA("s", "k", 42, missing.c_str()) == 42,
               "the integer call of a missing file is not the default");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::privateSettings();
    char here[4096];
    FUZZ_CHECK(getcwd(here, sizeof here) != nullptr, "no working directory");
    iniPath = std::string(here) + "/fuzz_profile.ini";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Input in(data, size);
    switch (in.u8() % 5) {
    case 0: case 1: wellFormedCase(in); break;
    case 2: case 3: rawCase(in); break;
    default: missingFileCase(in); break;
    }
    return 0;
}
