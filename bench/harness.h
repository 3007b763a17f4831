// The benchmark harness: the sink that keeps every result, rounds of batches in which
// the sides take turns, and the table of medians and ratios against the goals.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace bench {

// Every batch adds what it computed here, and the program prints the sum at its end:
// the compiler cannot drop work whose result is printed.
extern std::uint64_t sink;
inline void use(std::uint64_t value) { sink += value; }
inline void use(const void *pointer) { sink += reinterpret_cast<std::uintptr_t>(pointer); }

// One side of a comparison: a batch that answers the number of operations it made, and
// where given, a preparation run before every batch and left out of its time.
struct Side {
    std::function<std::size_t()> batch;
    std::function<void()> prepare = {};
};

// One untimed warm-up batch of every side, then `rounds` rounds of one batch each; round
// r starts with side r mod n, so that no side always runs first (or right after
// another). Answers each side's median nanoseconds per operation.
std::vector<double> measure(int rounds, const std::vector<Side> &sides);

// The goal of a row: the ratio ours / peer at most `limit`. A limit of 0 sets none; the
// note then says what the row shows.
struct Goal {
    double limit = 0;
    std::string note = "";
};

// A peer of our call: its name in the row ("vs NAME"), its side, and the goal of the
// ratio ours / peer.
struct Peer {
    std::string name;
    Side side;
    Goal goal;
};

// Measures ours against every peer in the same rounds and adds a row per peer:
// "<what>: vs <peer name>". Answers ours' median.
double compareRows(const std::string &what, int rounds, const Side &ours,
                   const std::vector<Peer> &peers);

void addRow(const std::string &what, double ours, double peer, const Goal &goal);
// A line printed under the table's title: what a reader must know to weigh its rows.
void addNote(const std::string &note);
void printTable(const std::string &title);

std::string timeText(double nanoseconds);

} // namespace bench
