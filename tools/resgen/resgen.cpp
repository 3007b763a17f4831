// resgen: turns a module's resource script (.rc) into a C source whose data land in
// the module's "lusys_resources" section, in the layout of os/posix/resource_layout.h.
// The native build reads the same scripts as the Windows build, so the resources of a
// module are the same facts on both platforms.
//
//   resgen INPUT.rc OUTPUT.c
//
// The scripts are read in the subset this project writes: a VERSIONINFO (fixed
// statements, "StringFileInfo" tables of VALUE texts, the "VarFileInfo" translations)
// and STRINGTABLEs; // and /* */ comments; #include lines (the constants of winver.h
// are known). Anything else stops the build with the line it was found on.
#include "os/posix/resource_layout.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace layout = os::posix::resource_layout;

namespace {

// ------------------------------------------------------------------ the script

struct Token {
    enum Kind { Word, Number, Text, Punct, End } kind;
    std::string text;
    std::uint64_t number;
    int line;
};

struct Failure {
    int line;
    std::string message;
};

// Constants of winver.h that version scripts name.
const std::map<std::string, std::uint32_t> &knownConstants() {
    static const std::map<std::string, std::uint32_t> constants = {
        {"VS_FFI_SIGNATURE", VS_FFI_SIGNATURE}, {"VS_FFI_STRUCVERSION", VS_FFI_STRUCVERSION},
        {"VS_FFI_FILEFLAGSMASK", VS_FFI_FILEFLAGSMASK},
        {"VS_FF_DEBUG", 0x1}, {"VS_FF_PRERELEASE", 0x2}, {"VS_FF_PATCHED", 0x4},
        {"VS_FF_PRIVATEBUILD", 0x8}, {"VS_FF_INFOINFERRED", 0x10}, {"VS_FF_SPECIALBUILD", 0x20},
        {"VOS_UNKNOWN", 0x0}, {"VOS_DOS", 0x10000}, {"VOS_OS216", 0x20000}, {"VOS_OS232", 0x30000},
        {"VOS_NT", 0x40000}, {"VOS__BASE", 0x0}, {"VOS__WINDOWS16", 0x1}, {"VOS__PM16", 0x2},
        {"VOS__PM32", 0x3}, {"VOS__WINDOWS32", 0x4}, {"VOS_DOS_WINDOWS16", 0x10001},
        {"VOS_DOS_WINDOWS32", 0x10004}, {"VOS_NT_WINDOWS32", 0x40004},
        {"VFT_UNKNOWN", 0x0}, {"VFT_APP", 0x1}, {"VFT_DLL", 0x2}, {"VFT_DRV", 0x3},
        {"VFT_FONT", 0x4}, {"VFT_VXD", 0x5}, {"VFT_STATIC_LIB", 0x7}, {"VFT2_UNKNOWN", 0x0},
    };
    return constants;
}

class Lexer {
public:
    explicit Lexer(const std::string &source) : source_(source) {}

    std::vector<Token> tokens() {
        std::vector<Token> out;
        for (;;) {
            skipSpaceAndComments();
            if (at_ >= source_.size()) break;
            out.push_back(next());
        }
        out.push_back({Token::End, "", 0, line_});
        return out;
    }

private:
    char peek(size_t ahead = 0) const {
        return at_ + ahead < source_.size() ? source_[at_ + ahead] : '\0';
    }
    bool atLineStart() const {
        for (size_t i = at_; i > 0; --i) {
            const char c = source_[i - 1];
            if (c == '\n') return true;
            if (c != ' ' && c != '\t' && c != '\r') return false;
        }
        return true;
    }
    void skipSpaceAndComments() {
        while (at_ < source_.size()) {
            const char c = peek();
            if (c == '\n') {
                ++line_;
                ++at_;
            } else if (c == ' ' || c == '\t' || c == '\r') {
                ++at_;
            } else if (c == '/' && peek(1) == '/') {
                while (at_ < source_.size() && peek() != '\n') ++at_;
            } else if (c == '/' && peek(1) == '*') {
                at_ += 2;
                while (at_ < source_.size() && !(peek() == '*' && peek(1) == '/')) {
                    if (peek() == '\n') ++line_;
                    ++at_;
                }
                if (at_ >= source_.size()) throw Failure{line_, "unterminated comment"};
                at_ += 2;
            } else if (c == '#' && atLineStart()) {
                const size_t end = source_.find('\n', at_);
                const std::string directive = source_.substr(at_, end == std::string::npos ? end : end - at_);
                if (directive.compare(0, 8, "#include") != 0)
                    throw Failure{line_, "unsupported directive: " + directive};
                at_ = end == std::string::npos ? source_.size() : end;
            } else {
                return;
            }
        }
    }
    Token next() {
        const char c = peek();
        if (c == '"') return text();
        if (c >= '0' && c <= '9') return number();
        if (c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
            const size_t start = at_;
            while (peek() == '_' || (peek() >= 'A' && peek() <= 'Z') || (peek() >= 'a' && peek() <= 'z') ||
                   (peek() >= '0' && peek() <= '9'))
                ++at_;
            return {Token::Word, source_.substr(start, at_ - start), 0, line_};
        }
        if (c == ',' || c == '|' || c == '{' || c == '}') {
            ++at_;
            return {Token::Punct, std::string(1, c), 0, line_};
        }
        throw Failure{line_, std::string("unexpected character '") + c + "'"};
    }
    Token number() {
        const size_t start = at_;
        std::uint64_t value = 0;
        bool hex = peek() == '0' && (peek(1) == 'x' || peek(1) == 'X');
        if (hex) at_ += 2;
        bool digits = false;
        for (;; ++at_) {
            const char c = peek();
            int digit;
            if (c >= '0' && c <= '9') digit = c - '0';
            else if (hex && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
            else if (hex && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
            else break;
            value = value * (hex ? 16 : 10) + static_cast<unsigned>(digit);
            if (value > 0xFFFFFFFFu) throw Failure{line_, "number out of range"};
            digits = true;
        }
        while (peek() == 'L' || peek() == 'l' || peek() == 'U' || peek() == 'u') ++at_;
        if (!digits) throw Failure{line_, "malformed number"};
        return {Token::Number, source_.substr(start, at_ - start), value, line_};
    }
    // A quoted text: "" stands for one quote; backslash escapes as in C.
    Token text() {
        const int line = line_;
        ++at_;
        std::string value;
        for (;;) {
            if (at_ >= source_.size() || peek() == '\n') throw Failure{line, "unterminated text"};
            const char c = source_[at_++];
            if (c == '"') {
                if (peek() != '"') break;
                ++at_;
                value += '"';
            } else if (c == '\\') {
                value += escape(line);
            } else {
                value += c;
            }
        }
        return {Token::Text, value, 0, line};
    }
    char escape(int line) {
        const char c = at_ < source_.size() ? source_[at_++] : '\0';
        switch (c) {
        case 'n': return '\n';
        case 't': return '\t';
        case 'r': return '\r';
        case 'a': return '\a';
        case '\\': return '\\';
        case '"': return '"';
        case 'x': {
            unsigned value = 0;
            int digits = 0;
            for (; digits < 2 && std::isxdigit(static_cast<unsigned char>(peek())); ++digits, ++at_)
                value = value * 16 + static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(peek()))
                                                               ? peek() - '0'
                                                               : (peek() | 0x20) - 'a' + 10);
            if (digits == 0) throw Failure{line, "malformed \\x escape"};
            return static_cast<char>(value);
        }
        default:
            if (c >= '0' && c <= '7') {
                unsigned value = static_cast<unsigned>(c - '0');
                for (int digits = 1; digits < 3 && peek() >= '0' && peek() <= '7'; ++digits, ++at_)
                    value = value * 8 + static_cast<unsigned>(peek() - '0');
                if (value > 0xFF) throw Failure{line, "octal escape out of range"};
                return static_cast<char>(value);
            }
            throw Failure{line, std::string("unknown escape \\") + c};
        }
    }

    const std::string &source_;
    size_t at_ = 0;
    int line_ = 1;
};

struct Resources {
    bool hasVersion = false;
    VS_FIXEDFILEINFO fixed{};
    std::vector<std::uint32_t> translations;                  // language | code page << 16
    std::vector<std::pair<std::uint32_t, std::pair<std::string, std::string>>> values;
    std::map<std::uint32_t, std::string> strings;
};

class Parser {
public:
    explicit Parser(std::vector<Token> tokens) : tokens_(std::move(tokens)) {}

    Resources parse() {
        while (peek().kind != Token::End) {
            if (isWord("STRINGTABLE")) {
                ++at_;
                stringTable();
            } else if ((peek().kind == Token::Word || peek().kind == Token::Number) &&
                       tokens_[at_ + 1].kind == Token::Word && tokens_[at_ + 1].text == "VERSIONINFO") {
                if (out_.hasVersion) fail("a second VERSIONINFO");
                at_ += 2;
                versionInfo();
            } else {
                fail("expected VERSIONINFO or STRINGTABLE");
            }
        }
        return out_;
    }

private:
    const Token &peek() const { return tokens_[at_]; }
    [[noreturn]] void fail(const std::string &message) const {
        throw Failure{peek().line, message + (peek().kind == Token::End ? " at the end" : " at '" + peek().text + "'")};
    }
    bool isWord(const char *word) const { return peek().kind == Token::Word && peek().text == word; }
    bool isPunct(char c) const { return peek().kind == Token::Punct && peek().text[0] == c; }
    bool isBegin() const { return isWord("BEGIN") || isPunct('{'); }
    bool isEnd() const { return isWord("END") || isPunct('}'); }
    void expectBegin() {
        if (!isBegin()) fail("expected BEGIN");
        ++at_;
    }
    void expectEnd() {
        if (!isEnd()) fail("expected END");
        ++at_;
    }
    void expectComma() {
        if (!isPunct(',')) fail("expected ','");
        ++at_;
    }
    std::string text() {
        if (peek().kind != Token::Text) fail("expected a quoted text");
        return tokens_[at_++].text;
    }
    // A number or a known constant, joined by '|'.
    std::uint32_t value() {
        std::uint32_t result = 0;
        for (;;) {
            if (peek().kind == Token::Number) {
                result |= static_cast<std::uint32_t>(peek().number);
            } else if (peek().kind == Token::Word && knownConstants().count(peek().text) != 0) {
                result |= knownConstants().at(peek().text);
            } else {
                fail("expected a number");
            }
            ++at_;
            if (!isPunct('|')) return result;
            ++at_;
        }
    }
    std::uint32_t word16() {
        const std::uint32_t v = value();
        if (v > 0xFFFF) fail("a 16-bit number is out of range");
        return v;
    }
    // Up to four 16-bit parts, missing parts 0: the MS and LS words.
    void versionNumber(DWORD &ms, DWORD &ls) {
        std::uint32_t parts[4] = {0, 0, 0, 0};
        for (int i = 0; i < 4; ++i) {
            parts[i] = word16();
            if (!isPunct(',')) break;
            ++at_;
        }
        ms = parts[0] << 16 | parts[1];
        ls = parts[2] << 16 | parts[3];
    }

    void versionInfo() {
        out_.hasVersion = true;
        out_.fixed.dwSignature = VS_FFI_SIGNATURE;
        out_.fixed.dwStrucVersion = VS_FFI_STRUCVERSION;
        while (!isBegin()) {
            if (peek().kind != Token::Word) fail("expected a fixed statement");
            const std::string statement = tokens_[at_++].text;
            if (statement == "FILEVERSION") versionNumber(out_.fixed.dwFileVersionMS, out_.fixed.dwFileVersionLS);
            else if (statement == "PRODUCTVERSION")
                versionNumber(out_.fixed.dwProductVersionMS, out_.fixed.dwProductVersionLS);
            else if (statement == "FILEFLAGSMASK") out_.fixed.dwFileFlagsMask = value();
            else if (statement == "FILEFLAGS") out_.fixed.dwFileFlags = value();
            else if (statement == "FILEOS") out_.fixed.dwFileOS = value();
            else if (statement == "FILETYPE") out_.fixed.dwFileType = value();
            else if (statement == "FILESUBTYPE") out_.fixed.dwFileSubtype = value();
            else {
                --at_;
                fail("unknown fixed statement");
            }
        }
        expectBegin();
        while (!isEnd()) {
            if (!isWord("BLOCK")) fail("expected BLOCK");
            ++at_;
            const std::string name = text();
            if (name == "StringFileInfo") stringFileInfo();
            else if (name == "VarFileInfo") varFileInfo();
            else fail("unknown block \"" + name + "\"");
        }
        expectEnd();
    }
    void stringFileInfo() {
        expectBegin();
        while (!isEnd()) {
            if (!isWord("BLOCK")) fail("expected BLOCK");
            ++at_;
            const std::string name = text();
            std::uint32_t table = 0;
            if (name.size() != 8 || name.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
                fail("a string table is named by 8 hex digits, not \"" + name + "\"");
            table = static_cast<std::uint32_t>(std::stoul(name, nullptr, 16));
            expectBegin();
            while (!isEnd()) {
                if (!isWord("VALUE")) fail("expected VALUE");
                ++at_;
                std::string key = text();
                expectComma();
                std::string value = text();
                if (key.find('\0') != std::string::npos || value.find('\0') != std::string::npos)
                    fail("a version text holds a zero character");
                out_.values.push_back({table, {std::move(key), std::move(value)}});
            }
            expectEnd();
        }
        expectEnd();
    }
    void varFileInfo() {
        expectBegin();
        while (!isEnd()) {
            if (!isWord("VALUE")) fail("expected VALUE");
            ++at_;
            if (text() != "Translation") fail("only the Translation value is known");
            do {
                expectComma();
                const std::uint32_t language = word16();
                expectComma();
                const std::uint32_t codePage = word16();
                out_.translations.push_back(language | codePage << 16);
            } while (isPunct(','));
        }
        expectEnd();
    }
    void stringTable() {
        static const char *const memoryFlags[] = {"DISCARDABLE", "MOVEABLE", "FIXED", "PURE",
                                                  "IMPURE", "PRELOAD", "LOADONCALL"};
        for (bool flag = true; flag;) {
            flag = false;
            for (const char *f : memoryFlags)
                if (isWord(f)) {
                    ++at_;
                    flag = true;
                }
        }
        expectBegin();
        while (!isEnd()) {
            const std::uint32_t id = word16();
            if (isPunct(',')) ++at_;
            std::string value = text();
            if (value.find('\0') != std::string::npos) fail("a string holds a zero character");
            if (!out_.strings.emplace(id, std::move(value)).second) {
                --at_;
                fail("string " + std::to_string(id) + " is defined twice");
            }
        }
        expectEnd();
    }

    std::vector<Token> tokens_;
    size_t at_ = 0;
    Resources out_;
};

// ------------------------------------------------------------------ the layout

class Bytes {
public:
    size_t size() const { return bytes_.size(); }
    void align() {
        while (bytes_.size() % 4 != 0) bytes_.push_back(0);
    }
    void put(const void *data, size_t size) {
        const auto *p = static_cast<const unsigned char *>(data);
        bytes_.insert(bytes_.end(), p, p + size);
    }
    template <typename Record> void put(const Record &record) { put(&record, sizeof record); }
    template <typename Record> void patch(size_t at, const Record &record) {
        std::memcpy(bytes_.data() + at, &record, sizeof record);
    }
    // A zero-terminated text; its offset.
    std::uint32_t putText(const std::string &text) {
        const auto at = static_cast<std::uint32_t>(bytes_.size());
        put(text.data(), text.size());
        bytes_.push_back(0);
        return at;
    }
    const std::vector<unsigned char> &data() const { return bytes_; }

private:
    std::vector<unsigned char> bytes_;
};

std::uint32_t size32(size_t size) { return static_cast<std::uint32_t>(size); }

Bytes versionBlock(const Resources &r) {
    Bytes block;
    layout::VersionHeader header{};
    std::memcpy(header.magic, layout::kVersionMagic, sizeof header.magic);
    header.fixed = r.fixed;
    block.put(header);
    header.translationCount = size32(r.translations.size());
    header.translationOffset = size32(block.size());
    for (std::uint32_t t : r.translations) block.put(t);
    header.valueCount = size32(r.values.size());
    header.valueOffset = size32(block.size());
    const size_t records = block.size();
    std::vector<layout::VersionValue> values(r.values.size());
    for (const auto &v : values) block.put(v);
    for (size_t i = 0; i < r.values.size(); ++i) {
        values[i].table = r.values[i].first;
        values[i].nameOffset = block.putText(r.values[i].second.first);
        values[i].textOffset = block.putText(r.values[i].second.second);
        values[i].textLength = size32(r.values[i].second.second.size());
    }
    block.align();
    for (size_t i = 0; i < values.size(); ++i) block.patch(records + i * sizeof values[i], values[i]);
    header.size = size32(block.size());
    block.patch(0, header);
    return block;
}

Bytes section(const Resources &r) {
    Bytes out;
    layout::SectionHeader header{};
    std::memcpy(header.magic, layout::kSectionMagic, sizeof header.magic);
    header.layoutVersion = layout::kLayoutVersion;
    out.put(header);
    if (r.hasVersion) {
        const Bytes block = versionBlock(r);
        header.versionOffset = size32(out.size());
        header.versionSize = size32(block.size());
        out.put(block.data().data(), block.size());
    }
    if (!r.strings.empty()) {
        header.stringsOffset = size32(out.size());
        header.stringCount = size32(r.strings.size());
        std::vector<layout::StringEntry> entries;
        for (const auto &s : r.strings) entries.push_back({s.first, 0, size32(s.second.size())});
        for (const auto &e : entries) out.put(e);
        size_t i = 0;
        for (const auto &s : r.strings) entries[i++].textOffset = out.putText(s.second);
        out.align();
        for (i = 0; i < entries.size(); ++i)
            out.patch(header.stringsOffset + i * sizeof(layout::StringEntry), entries[i]);
    }
    header.size = size32(out.size());
    out.patch(0, header);
    return out;
}

std::string source(const Bytes &bytes, const std::string &input) {
    std::ostringstream out;
    out << "/* Resources of a module, made by resgen from " << input << ": do not edit. */\n"
        << "#if defined(__has_attribute)\n#if __has_attribute(retain)\n"
        << "#define LUSYS_RESOURCES_RETAIN __attribute__((retain))\n#endif\n#endif\n"
        << "#ifndef LUSYS_RESOURCES_RETAIN\n#define LUSYS_RESOURCES_RETAIN\n#endif\n\n"
        << "__attribute__((used, aligned(8), section(\"" << layout::kSectionName << "\"))) LUSYS_RESOURCES_RETAIN\n"
        << "static const unsigned char lusys_resource_data[" << bytes.size() << "] = {";
    char hex[8];
    for (size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(hex, sizeof hex, "0x%02x,", bytes.data()[i]);
        out << (i % 16 == 0 ? "\n    " : " ") << hex;
    }
    out << "\n};\n";
    return out.str();
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: resgen INPUT.rc OUTPUT.c\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "resgen: cannot read %s\n", argv[1]);
        return 1;
    }
    std::stringstream script;
    script << in.rdbuf();
    const std::string text = script.str();
    Resources resources;
    try {
        resources = Parser(Lexer(text).tokens()).parse();
    } catch (const Failure &failure) {
        std::fprintf(stderr, "%s:%d: %s\n", argv[1], failure.line, failure.message.c_str());
        return 1;
    }
    if (!resources.hasVersion && resources.strings.empty()) {
        std::fprintf(stderr, "%s: no resources\n", argv[1]);
        return 1;
    }
    const std::string output = source(section(resources), argv[1]);
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out << output;
    out.close();
    if (!out) {
        std::fprintf(stderr, "resgen: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
