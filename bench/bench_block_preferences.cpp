/*
 * Times 256-byte blocks stored under string keys, the library's preference calls on an ini file
 * against a HandBlockStore. benchWriteRead adds new keys and reads each back; benchRewrite
 * replaces one key in a section that already holds 1, 10 or 100 blocks. Both wrap the work in a
 * Side and a Peer and leave timing and table rows to compareRows. The rewrite medians are also
 * kept in rewriteCosts, so benchBlockPreferences has to run before printBlockRewriteCosts, which
 * otherwise prints nothing.
 */
#include "benchmarks.h"

#include "hand_block_store.h"
#include "lusys.h"
#include "peers.h"

#include <cstdio>
#include <memory>
#include <vector>

namespace bench {
namespace {

// benchBlockPreferences gives byte i the value i, so at 256 bytes each byte value occurs exactly
// once.
constexpr std::uint32_t kBlockBytes = 256;

struct RewriteCost {
    int blocks;
    double nanoseconds;
};
// Filled by benchRewrite in the order its sections are measured; a section that could not be
// filled adds no entry.
std::vector<RewriteCost> rewriteCosts;

std::string keyName(int k) { return "Key" + std::to_string(k); }

// Deletes the section and its side file, which the section's deletion leaves behind.
void dropSection(const std::string &ini, const std::string &section) {
    char sidePath[LU_MAX_PATH] = "";
    std::uint32_t size = sizeof sidePath;
    // The path has to be read before the section is deleted, because the entry that names the side
    // file lies in that section. When no name comes back, the test of the first character skips
    // the removal.
    if (LuReadStringPreference(ini.c_str(), 0, 0, 0, section.c_str(), "BinaryFile", "", sidePath,
                               &size) == LU_OK &&
        sidePath[0])
        std::remove(sidePath);
    LuDeleteSectionPreference(ini.c_str(), 0, section.c_str());
}

// One new key written and read back, through the library and through the store by hand;
// each answers what it read, for the sink.
std::uint32_t writeReadOurs(const std::string &ini, const std::string &section, int k,
                            const unsigned char *bytes) {
    const std::string key = keyName(k);
    unsigned char back[kBlockBytes];
    std::uint32_t size = sizeof back;
    const LuStatus wrote = LuWriteBlockPreference(ini.c_str(), 0, 0, 0, section.c_str(),
                                                  key.c_str(), bytes, kBlockBytes);
    const LuStatus read = LuReadBlockPreference(ini.c_str(), 0, 0, 0, section.c_str(), key.c_str(),
                                                bytes, kBlockBytes, back, &size);
    // k also indexes the block, so it must stay below kBlockBytes. With the pattern of
    // benchBlockPreferences, a good read of key 3 adds 3 + 256 to the two statuses.
    return static_cast<std::uint32_t>(wrote + read) + back[k] + size;
}

std::uint32_t writeReadByHand(HandBlockStore &store, int k, const unsigned char *bytes) {
    const std::string key = keyName(k);
    unsigned char back[kBlockBytes];
    std::uint32_t size = sizeof back;
    const bool wrote = store.write(key.c_str(), bytes, kBlockBytes);
    const bool read = store.read(key.c_str(), back, &size);
    // Two successes count as 2, so a good round for key 3 answers 2 + 3 + 256 = 261.
    return static_cast<std::uint32_t>(wrote + read) + back[k] + size;
}

// Writes of new keys, each read back, into a section emptied before every batch.
void benchWriteRead(const std::string &ini, const std::vector<unsigned char> &block,
                    const peers::BlockStoreGoals &goals) {
    constexpr int kKeys = 16;
    const std::string section = "BlocksWriteRead";
    // The lambdas copy this raw pointer, not the bytes, so the block must stay alive and unresized
    // until compareRows returns.
    const unsigned char *bytes = block.data();
    // The second lambda is the side's prepare step, which timeBatch runs before it starts the
    // clock. Without it the second batch would find its 16 keys already there and measure rewrites
    // instead of new keys.
    const Side ours{[=] {
                        for (int k = 0; k < kKeys; ++k) use(writeReadOurs(ini, section, k, bytes));
                        return static_cast<std::size_t>(kKeys);
                    },
                    [=] { dropSection(ini, section); }};
    // Shared because the sides are copied while a HandBlockStore cannot be; batch and prepare step
    // must also work on the same store.
    auto store = std::make_shared<HandBlockStore>(peers::workPath("lusys_bench_hand_wr"));
    const Peer hand{"hand-written store",
                    {[=] {
                         for (int k = 0; k < kKeys; ++k) use(writeReadByHand(*store, k, bytes));
                         return static_cast<std::size_t>(kKeys);
                     },
                     [=] { store->clear(); }},
                    goals.writeRead};
    compareRows("block write + read, 256 B, new key", 11, ours, {hand});
    // The last batch leaves its keys behind, as prepare runs only before a batch. The store by
    // hand clears itself when its last owner goes.
    dropSection(ini, section);
}

// A rewrite of one key among `blocks` in the section: every other block is copied.
void benchRewrite(const std::string &ini, const std::vector<unsigned char> &block, int blocks,
                  const peers::BlockStoreGoals &goals) {
    constexpr int kRewrites = 3;
    const std::string section = "Blocks" + std::to_string(blocks);
    auto store =
        std::make_shared<HandBlockStore>(peers::workPath(("lusys_bench_hand_" + section).c_str()));
    // Keys left by an earlier run would turn the filling below into rewrites. The store by hand
    // needs no such step, since its constructor clears its files.
    dropSection(ini, section);
    bool ok = true;
    // Both stores get the same keys and bytes. The loop stops at the first failure, and the
    // section is then not measured at all.
    for (int k = 0; k < blocks && ok; ++k)
        ok = LuWriteBlockPreference(ini.c_str(), 0, 0, 0, section.c_str(), keyName(k).c_str(),
                                    block.data(), kBlockBytes) == LU_OK &&
             store->write(keyName(k).c_str(), block.data(), kBlockBytes);
    if (!ok) {
        std::fprintf(stderr, "cannot fill the section of %d blocks\n", blocks);
        return;
    }
    const unsigned char *bytes = block.data();
    // No prepare step is needed: rewriting Key0 leaves the number of blocks as it was, so each
    // batch meets a section of the same size. A failed write ends the program, since its time
    // would stand for work not done.
    const Side ours{[=] {
        for (int i = 0; i < kRewrites; ++i)
            if (LuWriteBlockPreference(ini.c_str(), 0, 0, 0, section.c_str(), "Key0", bytes,
                                       kBlockBytes) != LU_OK)
                std::abort();
        return static_cast<std::size_t>(kRewrites);
    }};
    const Peer hand{"hand-written store",
                    {[=] {
                        for (int i = 0; i < kRewrites; ++i)
                            if (!store->write("Key0", bytes, kBlockBytes)) std::abort();
                        return static_cast<std::size_t>(kRewrites);
                    }},
                    goals.rewrite};
    // compareRows answers the median of our side, in nanoseconds for one rewrite, as the batch
    // reports kRewrites operations.
    const double oursTime = compareRows("block rewrite, 256 B, 1 of " + std::to_string(blocks) +
                                            (blocks == 1 ? " block" : " blocks"),
                                        9, ours, {hand});
    rewriteCosts.push_back({blocks, oursTime});
    dropSection(ini, section);
}

} // namespace

void benchBlockPreferences() {
    const std::string ini = peers::workPath("lusys_bench_blocks.ini");
    std::vector<unsigned char> block(kBlockBytes);
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<unsigned char>(i);
    const peers::BlockStoreGoals goals = peers::handBlockStoreGoals();
    addNote("Block rows, the hand-written store: a side file of blocks and an index file of\n"
            "records, both opened for every call. A new key's block is appended and synced\n"
            "(fsync, FlushFileBuffers), as the library's is, and its record appended. A rewrite\n"
            "copies every other block into a fresh file, syncs it, renames it over the side\n"
            "file, then rewrites the index and syncs it: the durability of the library's\n"
            "rewrite (which syncs its copy and an intent record and flushes the registry).\n"
            "It takes no lock between processes.");
    benchWriteRead(ini, block, goals);
    for (int blocks : {1, 10, 100}) benchRewrite(ini, block, blocks, goals);
    std::remove(ini.c_str());
}

// How a rewrite of one block grows with the blocks of its section.
void printBlockRewriteCosts() {
    if (rewriteCosts.empty()) return;
    std::printf("\nBlock preference rewrite (256-byte blocks): cost by blocks in the section\n\n");
    std::printf("| %-8s | %12s | %14s |\n", "blocks", "rewrite", "per block");
    std::printf("|----------|--------------|----------------|\n");
    // The last column divides by the blocks in the section, not by those rewritten: 5 ms for a
    // rewrite among 100 blocks prints as 5.00 ms and 50.00 us. A cost that grows in step with the
    // section shows as a steady last column.
    for (const RewriteCost &cost : rewriteCosts)
        std::printf("| %-8d | %12s | %14s |\n", cost.blocks, timeText(cost.nanoseconds).c_str(),
                    timeText(cost.nanoseconds / cost.blocks).c_str());
    std::fflush(stdout);
}

} // namespace bench
