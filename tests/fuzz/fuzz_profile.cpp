// The INI reader of the POSIX layer: its pure lookup over the bytes of a file (given an
// exact heap copy of them without a terminator, so that a read past the end is caught),
// and the profile calls over the same bytes written to a file, which must answer the
// same. The text is either raw bytes, or a well-formed file of unique sections and keys
// whose every entry is known. Every answer must follow the documented cut and count
// rules at every buffer size from 0 to past the whole text, each buffer exactly as
// large as its size so that a byte past it is caught:
//  - one value (section and key given): the count of characters copied, at most size-1,
//    the text a prefix of the whole value, terminated;
//  - a list (section or key null): names each terminated, the list ending in a second
//    terminator; cut, the count is size-2 and both last bytes are terminators; a
//    section without keys gives the default, as a value;
//  - a missing file, section or key gives the default (null: the empty text) without
//    its trailing blanks.
// In the well-formed files, names match without regard to case and the value found is
// the one written. The integer lookup reads the value's leading number (a sign, then
// decimal digits, or hexadecimal ones after "0x"), or the default for a value that is
// missing or empty.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "os/posix/profile.h"

namespace {

std::string iniPath;

struct Query {
    bool hasSection, hasKey, hasDefault;
    std::string section, key, fallback;
};

// Where an answer comes from: the lookup over bytes in memory, or the profile call on
// a file.
struct Source {
    const char *path;     // the file, or null for the bytes below
    const char *text;     // exactly `length` bytes, no terminator; null: no file
    size_t length;
};

// One call into a buffer of exactly `size` bytes; the count and the buffer as it was left.
struct Answer {
    DWORD count;
    std::string buffer;
};

Answer ask(const Query &q, DWORD size, const Source &from) {
    std::unique_ptr<char[]> out(new char[size]);
    std::memset(out.get(), 0x5A, size);
    const char *section = q.hasSection ? q.section.c_str() : nullptr;
    const char *key = q.hasKey ? q.key.c_str() : nullptr;
    const char *fallback = q.hasDefault ? q.fallback.c_str() : nullptr;
    const DWORD count = from.path
        ? os::posix::GetPrivateProfileStringA(section, key, fallback, out.get(), size, from.path)
        : os::posix::profileLookup(from.text, from.length, section, key, fallback, out.get(), size);
    return {count, std::string(out.get(), size)};
}

UINT askInteger(const Query &q, INT fallback, const Source &from) {
    const char *section = q.hasSection ? q.section.c_str() : nullptr;
    const char *key = q.hasKey ? q.key.c_str() : nullptr;
    return from.path ? os::posix::GetPrivateProfileIntA(section, key, fallback, from.path)
                     : os::posix::profileInteger(from.text, from.length, section, key, fallback);
}

// An exact heap copy of the text, without a terminator.
struct Text {
    explicit Text(const std::string &bytes) : copy(new char[bytes.size()]) {
        std::memcpy(copy.get(), bytes.data(), bytes.size());
        source = {nullptr, copy.get(), bytes.size()};
    }
    std::unique_ptr<char[]> copy;
    Source source;
};

std::string describe(const Query &q) {
    return "[" + (q.hasSection ? q.section : "(null)") + "] \"" + (q.hasKey ? q.key : "(null)") +
           "\" default \"" + (q.hasDefault ? q.fallback : "(null)") + "\"";
}

// The cut and count rules at every size, against the whole answer.
// `edgesOnly`: sizes 0 to 2 and about the whole answer's, not every one between.
std::string withoutTrailingBlanks(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.pop_back();
    return s;
}

// Whether an answer is a list of names: always for the sections; for the keys of a
// section, unless it has none, when the answer is the default, as a value. (A list is
// never empty and ends in a terminator, which no default holds.)
bool isList(const Query &q, const std::string &whole) {
    if (!q.hasSection) return true;
    if (q.hasKey) return false;
    return whole != withoutTrailingBlanks(q.hasDefault ? q.fallback : "");
}

void checkCuts(const Query &q, const Source &from, const std::string &whole, bool edgesOnly = false) {
    const bool list = isList(q, whole);
    const DWORD length = static_cast<DWORD>(whole.size());
    const DWORD largest = length + 3;
    const DWORD skipFrom = edgesOnly ? 3 : 64;
    for (DWORD size = 0; size <= largest; ++size) {
        if (size > skipFrom && size + 2 < length) size = length - 2;   // the edges matter most
        const Answer a = ask(q, size, from);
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

// The whole answer: one call with room to spare, checked for its own terminators.
std::string wholeAnswer(const Query &q, const Source &from, size_t room) {
    const DWORD size = static_cast<DWORD>(room + 16);
    const Answer a = ask(q, size, from);
    FUZZ_CHECK(a.count + 2 < size, "%s: %u bytes of room did not hold the answer (%u)",
               describe(q).c_str(), size, a.count);
    FUZZ_CHECK(a.buffer[a.count] == '\0', "%s: the whole answer is not terminated", describe(q).c_str());
    if (isList(q, a.buffer.substr(0, a.count)) && a.count > 0)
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

// The whole answer from the bytes, cut at every size; the file gives the same, cut at
// the edges. `room`: more than any answer can need.
std::string answer(const Query &q, const Text &text, size_t room) {
    const std::string whole = wholeAnswer(q, text.source, room);
    checkCuts(q, text.source, whole);
    const Source file{iniPath.c_str(), nullptr, 0};
    const std::string fromFile = wholeAnswer(q, file, room);
    FUZZ_CHECK(fromFile == whole, "%s: the file answers %zu bytes, its text %zu", describe(q).c_str(),
               fromFile.size(), whole.size());
    checkCuts(q, file, fromFile, true);
    return whole;
}


// The integer lookup against the value the string lookup finds, from bytes and file.
void checkInteger(const Query &q, const Text &text, INT fallback) {
    if (!q.hasSection || !q.hasKey) return;
    Query plain = q;
    plain.hasDefault = true;
    plain.fallback = "";
    const std::string value = wholeAnswer(plain, text.source, text.source.length + 16);
    const UINT fromText = askInteger(q, fallback, text.source);
    const UINT fromFile = askInteger(q, fallback, Source{iniPath.c_str(), nullptr, 0});
    FUZZ_CHECK(fromText == fromFile, "%s: the integer lookup gives %u from the text, %u from the file",
               describe(q).c_str(), fromText, fromFile);
    if (value.size() > 60) return;   // read through a short buffer of its own
    const UINT expected = value.empty() ? static_cast<UINT>(fallback) : fuzz::leadingNumber(value);
    FUZZ_CHECK(fromText == expected, "%s: the integer lookup read \"%s\" as %u, not %u",
               describe(q).c_str(), value.c_str(), fromText, expected);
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
    const Text text(contents);
    const size_t room = contents.size() + 64;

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
        const std::string whole = answer(q, text, room);
        FUZZ_CHECK(whole == expected, "%s gave \"%s\", the file says \"%s\"", describe(q).c_str(),
                   whole.c_str(), expected.c_str());
        checkInteger(q, text, static_cast<INT>(in.u16()) - 1000);
    }

    // The lists of sections and of a section's keys.
    Query sectionsList{false, false, true, "", "", "unused"};
    std::string allSections;
    for (const Section &s : sections) allSections += s.name + '\0';
    const std::string listed = answer(sectionsList, text, room);
    FUZZ_CHECK(listed == allSections, "the sections came as another list (%zu bytes for %zu)",
               listed.size(), allSections.size());
    if (!sections.empty()) {
        const Section &s = sections[in.below(static_cast<uint32_t>(sections.size()))];
        Query keysList{true, false, true, varyCase(in, s.name), "", "unused"};
        std::string expected;
        for (const Entry &e : s.entries) expected += e.key + '\0';
        if (expected.empty()) expected = keysList.fallback;   // no keys: the default
        const std::string whole = answer(keysList, text, room);
        FUZZ_CHECK(whole == expected, "the keys of [%s] came as another list (%zu bytes for %zu)",
                   s.name.c_str(), whole.size(), expected.size());
    }
}

// Any bytes as a file: every answer keeps the rules, whatever the parse makes of it.
void rawCase(fuzz::Input &in) {
    const std::string contents = in.bytes(2048);
    writeFile(contents);
    const Text text(contents);
    for (int n = 0; n < 4 && !in.empty(); ++n) {
        const uint8_t form = in.u8();
        Query q{form % 4 != 0, form % 3 != 0, form % 8 != 0, in.text(10, "ab[]= ;\t\r\n#\"'"),
                in.text(10, "ab[]= ;\t\r\n#\"'"), in.text(10, "ab \t")};
        answer(q, text, contents.size() * 2 + 64);
        checkInteger(q, text, static_cast<INT>(in.u32()));
    }
}

// No file: the default, cut like a value, from the lookup without text and from a file
// that is not there.
void missingFileCase(fuzz::Input &in) {
    Query q{true, true, in.u8() % 8 != 0, "s", "k", in.text(30, "ab \t")};
    const std::string expected = withoutTrailingBlanks(q.hasDefault ? q.fallback : "");
    const Source nothing{nullptr, nullptr, 0};
    const std::string whole = wholeAnswer(q, nothing, q.fallback.size() + 8);
    FUZZ_CHECK(whole == expected, "no text gave \"%s\" for the default \"%s\"", whole.c_str(),
               q.fallback.c_str());
    checkCuts(q, nothing, whole);
    const std::string missing = iniPath + ".none";
    const Source file{missing.c_str(), nullptr, 0};
    FUZZ_CHECK(wholeAnswer(q, file, q.fallback.size() + 8) == expected,
               "a missing file did not give the default");
    checkCuts(q, file, whole, true);
    FUZZ_CHECK(askInteger(q, 42, file) == 42 && askInteger(q, -3, nothing) == static_cast<UINT>(-3),
               "the integer lookup of no file is not the default");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::privateSettings();
    iniPath = fuzz::scratchPath("fuzz_profile.ini");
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
