// Fault rows of the block preferences of both root keys: writes through a compaction,
// appended and first blocks, reads with and without a default, sizes and deletes.
#include <gtest/gtest.h>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "preference_store.h"

namespace {

// Adds the same set of rows once for the machine key and once for the user key, then sweeps them
// together. A row pairs a call with a check of what the call left behind, and some rows replace
// the setup or check that storeRow gave them.
TEST_F(PreferenceSweep, BlockPreferences) {
    const char *ini = ini_.c_str();
    // The read rows fill out and size in their call and examine them in their check. Being static,
    // both are reached without a capture and outlive the loop pass that made the lambdas.
    static std::vector<char> out;
    static uint32_t size;
    // These strings stand outside the loop because the lambdas hold them by reference or pointer
    // and run only in sweepAll, after both passes have ended.
    const std::string rewritten = "A rewritten: " + lu_test::bytePattern(50, 8);
    const std::string added = "N, a new key: " + lu_test::bytePattern(40, 9);
    const std::string fallback = "default block";

    for (uint32_t root : {kMachine, kUser}) {
        // The plain functions take no root key and serve the machine key; the Ex functions take
        // the root as an argument. This flag picks both the call and, through name, the row's
        // label.
        const bool plain = root == kMachine;
        auto name = [plain](const char *entry) { return std::string(entry) + (plain ? "" : "Ex"); };
        const std::string variant = plain ? "" : "HKEY_CURRENT_USER, ";
        // Returns a closure that writes the given bytes under key in section B. It keeps only the
        // pointers, so the string and the key text must live until the sweep is over.
        auto writeBlock = [ini, root, plain](const char *key, const std::string *bytes) {
            return [ini, root, plain, key, bytes] {
                const auto n = static_cast<uint32_t>(bytes->size());
                return Result{
                    plain
                        ? LuWriteBlockPreference(ini, 0, 0, 0, "B", key, bytes->data(), n)
                        : LuWriteBlockPreferenceEx(ini, root, 0, 0, 0, "B", key, bytes->data(), n)};
            };
        };
        // Steps whose result a write does not need (a retried open, deleting leftovers)
        // may fail without failing it: the store tells whether it wrote.
        const Outcome write{{LU_OK}, {LU_FAILED}, true};

        storeRow("block preferences", name("LuWriteBlockPreference"),
                 variant + "rewrite through a compaction", write, root, false, true,
                 writeBlock("A", &rewritten),
                 [this, &rewritten](Result r, bool) { wrote("B\\A", rewritten, r == LU_OK); });
        Row &fresh = storeRow("block preferences", name("LuWriteBlockPreference"),
                              variant + "a new key appended", write, root, false, true,
                              writeBlock("N", &added), nullptr);
        // The check made by storeRow is copied into the capture before the assignment replaces it,
        // so the new check runs it first and adds its own findings to the same text.
        fresh.check = [this, root, ini, &added, check = fresh.check](Result r, bool injected) {
            std::string problem = check(r, injected);
            std::vector<char> bytes(256);
            // Goes in as the capacity, 256, and comes back as the number of bytes read, which then
            // sets the length of the compared string.
            uint32_t got = static_cast<uint32_t>(bytes.size());
            // No default is passed, so a missing N cannot be taken for a block that was read.
            const LuStatus read = LuReadBlockPreferenceEx(ini, root, 0, 0, 0, "B", "N", nullptr, 0,
                                                          bytes.data(), &got);
            if (r == LU_OK && (read != LU_OK || std::string(bytes.data(), got) != added))
                problem += " N does not read back";
            // After a failed write N may be absent or hold the new bytes in full; a readable N
            // with any other content is a problem.
            if (r != LU_OK && read == LU_OK && std::string(bytes.data(), got) != added)
                problem += " N reads other bytes";
            return problem;
        };
        // The first block of a section chooses the side file.
        Row &first = storeRow("block preferences", name("LuWriteBlockPreference"),
                              variant + "the first block of a section", write, root, false, true,
                              writeBlock("A", &rewritten), nullptr);
        // Replaces the row's setup: after the reset it removes the side file and section B, so
        // that the write meets no earlier block. The expectations for A and Z are changed last, to
        // agree with the emptied section.
        first.setUp = [this, root] {
            reset(root, false, true);
            removeSideFile(ini_, root);
            LuDeleteSectionPreferenceEx(ini_.c_str(), root, 0, "B");
            expected_["B\\A"] = {kAbsent};
            expected_["B\\Z"] = {kAbsent};
        };
        // The result is passed to wrote before the inherited check runs, because the setup had
        // just marked A as absent.
        first.check = [this, root, &rewritten, check = first.check](Result r, bool injected) {
            wrote("B\\A", rewritten, r == LU_OK);
            return check(r, injected);
        };

        // A read delivers the stored block, or the default after a failure; the stored
        // block stays whatever happened.
        storeRow(
            "block preferences", name("LuReadBlockPreference"),
            variant + "stored block, with a default", {{LU_OK}, {LU_FAILED}, true}, root, false,
            true,
            [ini, root, plain, &fallback] {
                // Buffer and size are set afresh for every run, since the read overwrites size
                // with the length it delivered.
                out.assign(512, '\0');
                size = static_cast<uint32_t>(out.size());
                const auto n = static_cast<uint32_t>(fallback.size());
                return Result{plain
                                  ? LuReadBlockPreference(ini, 0, 0, 0, "B", "Z", fallback.data(),
                                                          n, out.data(), &size)
                                  : LuReadBlockPreferenceEx(ini, root, 0, 0, 0, "B", "Z",
                                                            fallback.data(), n, out.data(), &size)};
            },
            [this, &fallback](Result r, bool injected) {
                if (r != LU_OK) return;
                // Z is 300 bytes long, so a size of 300 selects the stored block. For any other
                // size only the first 13 bytes are taken, the length of "default block", and these
                // can match nothing but the default.
                const std::string got(out.data(), size == 300 ? 300 : fallback.size());
                // The default counts as a good answer only when a failure was injected; an
                // undisturbed read has to deliver Z itself.
                if (got != blockZ_ && !(injected && got == fallback))
                    ADD_FAILURE() << "block read delivered '" << show(got) << "'";
            });
        // The section's lock is taken with the sharing retry, which outlasts one failure.
        storeRow(
            "block preferences", name("LuReadBlockPreference"),
            variant + "stored block, no default", {{LU_OK}, {LU_FAILED}, true}, root, false, true,
            [ini, root, plain] {
                out.assign(512, '\0');
                size = static_cast<uint32_t>(out.size());
                return Result{plain ? LuReadBlockPreference(ini, 0, 0, 0, "B", "A", nullptr, 0,
                                                            out.data(), &size)
                                    : LuReadBlockPreferenceEx(ini, root, 0, 0, 0, "B", "A", nullptr,
                                                              0, out.data(), &size)};
            },
            [this](Result r, bool) {
                // Without a default, success can only mean the stored block, so A must match in
                // length and content whether or not a failure was injected.
                if (r == LU_OK && std::string(out.data(), size) != blockA_)
                    ADD_FAILURE() << "block A differs";
            });
        // The size is the function's result itself and not a status, so the row expects 300, the
        // length of Z, and accepts 0 as the failure.
        storeRow(
            "block preferences", name("LuGetBlockSizePreference"),
            // It takes the section's lock as a read does, whose open retries past a failure.
            variant.empty() ? "" : "HKEY_CURRENT_USER", {{300}, {0}, true}, root, false, true,
            [ini, root, plain] {
                return Result{plain ? LuGetBlockSizePreference(ini, 0, 0, 0, "B", "Z")
                                    : LuGetBlockSizePreferenceEx(ini, root, 0, 0, 0, "B", "Z")};
            },
            nullptr);
        // A failed delete may report either of two codes. Unlike the other rows of this loop, the
        // outcome does not carry the third member true, which admits success in spite of an
        // injected failure.
        storeRow(
            "block preferences", "LuDeleteSectionPreference" + std::string(plain ? "" : "Ex"),
            variant + "a section of blocks", {{LU_OK}, {LU_FAILED, LU_KEY_NOT_FOUND}}, root, false,
            true, [ini, root] { return Result{LuDeleteSectionPreferenceEx(ini, root, 0, "B")}; },
            [this](Result r, bool) { mayHaveDeleted("B", r == LU_OK); });
    }
    // The rows of both root keys run here, while the strings they refer to are still in scope.
    sweepAll();
}

// An INI name without a directory puts the side file and the section's lock below the
// Windows directory, in a directory that the first block makes. When the Windows
// directory cannot be had or that directory not made, they stand in the working
// directory instead: the write succeeds all the same.
TEST_F(PreferenceSweep, ABlockOfAnIniNameWithoutDirectory) {
    // A unique name keeps this test away from the blocks of other INI files, and static storage
    // lets the lambdas use both strings without capturing them.
    static const std::string bare = lu_test::uniqueName("sweepbare") + ".ini";
    static const std::string bytes = "W: " + lu_test::bytePattern(40, 10);
    // Removes the side file and every preference of the bare name. It runs as the setup, so that
    // each write is a first one, and again at the end.
    auto clear = [] {
        removeSideFile(bare, kMachine);
        LuDeletePreferencesEx(bare.c_str(), kMachine, 0);
    };
    Row &r = add("block preferences", "LuWriteBlockPreferenceEx",
                 "the first block of an INI name without directory", {{LU_OK}, {LU_FAILED}, true},
                 [] {
                     return Result{LuWriteBlockPreferenceEx(bare.c_str(), kMachine, 0, 0, 0, "B",
                                                            "W", bytes.data(),
                                                            static_cast<uint32_t>(bytes.size()))};
                 });
    r.setUp = clear;
    // The stored state has to agree with the result: after success W reads back byte for byte, and
    // after a failure the read must fail too. This is stricter than the check of N above, which
    // lets a failed write leave the full block.
    r.check = [](Result result, bool) -> std::string {
        std::vector<char> out(256);
        uint32_t size = static_cast<uint32_t>(out.size());
        const LuStatus read = LuReadBlockPreferenceEx(bare.c_str(), kMachine, 0, 0, 0, "B", "W",
                                                      nullptr, 0, out.data(), &size);
        if (result == LU_OK)
            return read == LU_OK && std::string(out.data(), size) == bytes ? ""
                                                                            : "W does not read back";
        return read == LU_FAILED ? "" : "a failed first write left a block";
    };
    // The blocks are cleared first because RemoveDirectoryA removes only an empty directory. If
    // ludat still holds something else, it stays.
    r.finish = [clear] {
        clear();
        char windows[MAX_PATH];
        // GetWindowsDirectoryA returns 0 on failure and the needed size when the buffer is too
        // small, so the path is used only when the length lies between the two limits.
        const UINT length = GetWindowsDirectoryA(windows, MAX_PATH);
        if (length > 0 && length < MAX_PATH)
            RemoveDirectoryA((std::string(windows) + lu_test::kPathSeparator + "ludat").c_str());
    };
    sweepAll();
}

} // namespace
