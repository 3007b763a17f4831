// The fixture of the preference, block and registry string rows. The store of one root
// key is modelled: every value it must read back, and after a failed delete the other
// value it may read back instead (the INI file's, or none). Each run starts from the same
// canonical store; afterwards every value is read back through the library with nothing
// armed.
#pragma once

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fault_sweep.h"

// Text of a value for a message: printable, and cut after 40 bytes.
inline std::string show(const std::string &text) {
    std::string out;
    for (unsigned char c : text.substr(0, 40)) {
        if (c >= 32 && c < 127) {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return text.size() > 40 ? out + "..." : out;
}

inline constexpr uint32_t kMachine = LU_HKEY_LOCAL_MACHINE;
inline constexpr uint32_t kUser = LU_HKEY_CURRENT_USER;

enum class Kind { Text, Int, Bool, Block };

struct Value {
    Kind kind;
    std::string section, key;
    std::string canonical; // what each run starts from ("" for a block: absent)
    std::string ini;       // what a read gives once the registry has no value
};

inline const std::string kAbsent = "(absent)";

class PreferenceSweep : public FaultSweep {
protected:
    void SetUp() override {
        ini_ = lu_test::scratchPath(lu_test::uniqueName("sweep") + ".ini");
        ASSERT_TRUE(lu_test::writeFile(ini_,
                                       "[S]\r\nStr=ini text\r\nInt=111\r\nShort=-7\r\nBool=0\r\n"
                                       "Fresh=fresh from ini\r\n"));
        blockA_ = "block A: " + lu_test::bytePattern(23, 5);
        blockZ_ = lu_test::bytePattern(300, 6);
        values_ = {
            {Kind::Text, "S", "Str", "registry text", "ini text"},
            {Kind::Int, "S", "Int", "1001", "111"},
            {Kind::Int, "S", "Short", "-300", "-7"},
            {Kind::Bool, "S", "Bool", "1", "0"},
            {Kind::Text, "S", "Fresh", "", "fresh from ini"},
            {Kind::Block, "B", "A", blockA_, kAbsent},
            {Kind::Block, "B", "Z", blockZ_, kAbsent},
        };
        for (uint32_t root : {kMachine, kUser}) LuDeletePreferencesEx(ini_.c_str(), root, 0);
    }
    void TearDown() override {
        for (uint32_t root : {kMachine, kUser}) {
            removeSideFile(ini_, root);
            LuDeletePreferencesEx(ini_.c_str(), root, 0);
        }
        DeleteFileA(ini_.c_str());
        FaultSweep::TearDown();
    }

    std::string directory() const { return ini_.substr(0, ini_.find_last_of("\\/") + 1); }

    // The side file of section B of an INI file's preferences, and what a rewrite leaves.
    static void removeSideFile(const std::string &ini, uint32_t root) {
        char path[LU_MAX_PATH] = "";
        uint32_t size = sizeof path;
        if (LuReadStringPreferenceEx(ini.c_str(), root, 0, 0, 0, "B", "BinaryFile", "", path,
                                     &size) == LU_OK &&
            path[0]) {
            DeleteFileA(path);
            // The copy, old side file and intent record of an interrupted rewrite.
            const std::string stem(path, std::strlen(path) - 4);
            for (const char *extension : {".tmp", ".old", ".jnl"})
                DeleteFileA((stem + extension).c_str());
        }
    }

    // The canonical store of a root key: S with four registry values (Fresh only in the
    // INI file), B with blocks A and Z.
    void reset(uint32_t root, bool scalars, bool blocks) {
        const char *ini = ini_.c_str();
        if (scalars) {
            LuDeleteSectionPreferenceEx(ini, root, 0, "S");
            bool made = LuWriteStringPreferenceEx(ini, root, 0, 0, 0, "S", "Str",
                                                  "registry text") == LU_OK &&
                        LuWriteInt32PreferenceEx(ini, root, 0, 0, 0, "S", "Int", 1001) == LU_OK &&
                        LuWriteInt16PreferenceEx(ini, root, 0, 0, 0, "S", "Short", -300) == LU_OK &&
                        LuWriteBooleanPreferenceEx(ini, root, 0, 0, 0, "S", "Bool", 1) == LU_OK;
            if (!made) ADD_FAILURE() << "the canonical scalars could not be written";
        }
        if (blocks) {
            removeSideFile(ini_, root);
            LuDeleteSectionPreferenceEx(ini, root, 0, "B");
            bool made = LuWriteBlockPreferenceEx(ini, root, 0, 0, 0, "B", "A", blockA_.data(),
                                                 static_cast<uint32_t>(blockA_.size())) == LU_OK &&
                        LuWriteBlockPreferenceEx(ini, root, 0, 0, 0, "B", "Z", blockZ_.data(),
                                                 static_cast<uint32_t>(blockZ_.size())) == LU_OK;
            if (!made) ADD_FAILURE() << "the canonical blocks could not be written";
        }
        expected_.clear();
        for (const Value &v : values_)
            expected_[v.section + "\\" + v.key] = {
                v.canonical.empty() && v.kind != Kind::Block ? v.ini : v.canonical};
    }

    std::string readBack(uint32_t root, const Value &v) {
        const char *ini = ini_.c_str();
        switch (v.kind) {
        case Kind::Text: {
            char text[512];
            uint32_t size = sizeof text;
            if (LuReadStringPreferenceEx(ini, root, 0, 0, 0, v.section.c_str(), v.key.c_str(),
                                         "(default)", text, &size) != LU_OK)
                return "(read failed)";
            return text;
        }
        case Kind::Int: {
            int32_t number = -999999;
            LuReadInt32PreferenceEx(ini, root, 0, 0, 0, v.section.c_str(), v.key.c_str(), -999999,
                                    &number);
            return std::to_string(number);
        }
        case Kind::Bool: {
            int16_t flag = 5;
            LuReadBooleanPreferenceEx(ini, root, 0, 0, 0, v.section.c_str(), v.key.c_str(), 5,
                                      &flag);
            return std::to_string(flag);
        }
        case Kind::Block: {
            std::vector<char> bytes(4096);
            uint32_t size = static_cast<uint32_t>(bytes.size());
            const LuStatus read =
                LuReadBlockPreferenceEx(ini, root, 0, 0, 0, v.section.c_str(), v.key.c_str(),
                                        nullptr, 0, bytes.data(), &size);
            if (read == LU_FAILED) return kAbsent;
            if (read != LU_OK || size > bytes.size())
                return "(read gave " + std::to_string(read) + ")";
            return std::string(bytes.data(), size);
        }
        }
        return "";
    }

    // Every value of the sections named reads back one of the values allowed for it.
    std::string verify(uint32_t root, bool scalars, bool blocks) {
        for (const Value &v : values_) {
            if (!(v.kind == Kind::Block ? blocks : scalars)) continue;
            const std::string name = v.section + "\\" + v.key;
            const std::set<std::string> &allowed = expected_[name];
            const std::string got = readBack(root, v);
            if (!allowed.count(got)) {
                std::string want;
                for (const std::string &a : allowed)
                    want += (want.empty() ? "'" : " or '") + show(a) + "'";
                return name + " reads '" + show(got) + "', expected " + want;
            }
        }
        return "";
    }

    // After the call: the value it wrote (when it says so), and what a failed delete may
    // have taken away.
    void wrote(const std::string &name, const std::string &value, bool succeeded) {
        if (succeeded) expected_[name] = {value};
    }
    void mayHaveDeleted(const std::string &section, bool succeeded) {
        for (const Value &v : values_) {
            if (v.section != section) continue;
            std::set<std::string> &allowed = expected_[v.section + "\\" + v.key];
            if (succeeded) allowed.clear();
            allowed.insert(v.ini);
        }
    }

    // One row of the store of `root`: the run starts from the canonical sections named,
    // and ends with the whole store read back.
    Row &storeRow(const std::string &family, const std::string &entry, const std::string &variant,
                  Outcome outcome, uint32_t root, bool scalars, bool blocks,
                  std::function<Result()> call, std::function<void(Result, bool)> effect) {
        Row &r = add(family, entry, variant, std::move(outcome), std::move(call));
        r.setUp = [this, root, scalars, blocks] { reset(root, scalars, blocks); };
        r.check = [this, root, scalars, blocks, effect](Result result, bool injected) {
            if (effect) effect(result, injected);
            return verify(root, scalars, blocks);
        };
        return r;
    }

    std::string ini_, blockA_, blockZ_;
    std::vector<Value> values_;
    std::map<std::string, std::set<std::string>> expected_;
};
