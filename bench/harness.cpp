/*
 * Times competing batches, reduces each to a median and prints the results as one table.
 * compareRows puts our side first and the peers after it, measure runs them in rotating order, and
 * addRow keeps one row per peer. Rows and notes gather in file-level vectors until printTable, so
 * the benchmarks have to run before it.
 */
#include "harness.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace bench {

std::uint64_t sink = 0;

namespace {

struct Row {
    std::string what;
    double ours, peer; // nanoseconds per operation
    Goal goal;
};

std::vector<Row> rows;
std::vector<std::string> notes;

// Takes a copy because sorting reorders it. An even count averages the middle two, so 1, 2, 4, 10
// gives 3. The list must not be empty, so measure needs at least one round.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Nanoseconds per operation of one batch.
double timeBatch(const Side &side) {
    // Optional set-up, kept outside the timed span.
    if (side.prepare) side.prepare();
    const auto start = std::chrono::steady_clock::now();
    const std::size_t operations = side.batch();
    const std::chrono::duration<double, std::nano> spent = std::chrono::steady_clock::now() - start;
    // A batch that reports no operations counts as one, which avoids a division by zero.
    return spent.count() / static_cast<double>(operations ? operations : 1);
}

std::string goalText(const Goal &goal) {
    // A limit of 0 or less means there is nothing to meet, so only the note or a dash is shown; a
    // limit of 1.0 reads "<= 1.00".
    if (goal.limit <= 0) return goal.note.empty() ? "-" : goal.note;
    char text[32];
    std::snprintf(text, sizeof text, "<= %.2f", goal.limit);
    return goal.note.empty() ? text : std::string(text) + " " + goal.note;
}

} // namespace

std::vector<double> measure(int rounds, const std::vector<Side> &sides) {
    const std::size_t n = sides.size();
    // A first pass whose times are thrown away, so one-time costs such as cold caches stay out of
    // the medians.
    for (const Side &side : sides) timeBatch(side);
    std::vector<std::vector<double>> times(n);
    for (int round = 0; round < rounds; ++round)
        for (std::size_t turn = 0; turn < n; ++turn) {
            // Rotates the starting side: three sides run as 0, 1, 2, then 1, 2, 0, then 2, 0, 1,
            // so none always goes first.
            const std::size_t which = (static_cast<std::size_t>(round) + turn) % n;
            times[which].push_back(timeBatch(sides[which]));
        }
    std::vector<double> medians;
    for (const auto &side : times) medians.push_back(median(side));
    return medians;
}

double compareRows(const std::string &what, int rounds, const Side &ours,
                   const std::vector<Peer> &peers) {
    std::vector<Side> sides{ours};
    for (const Peer &peer : peers) sides.push_back(peer.side);
    const std::vector<double> medians = measure(rounds, sides);
    // Our median is at index 0, so peer i is found at i + 1.
    for (std::size_t i = 0; i < peers.size(); ++i)
        addRow(what + ": vs " + peers[i].name, medians[0], medians[i + 1], peers[i].goal);
    return medians[0];
}

void addRow(const std::string &what, double ours, double peer, const Goal &goal) {
    rows.push_back({what, ours, peer, goal});
    // Progress goes to stderr, which keeps stdout for the tables.
    std::fprintf(stderr, "  measured: %s\n", what.c_str());
}

void addNote(const std::string &note) { notes.push_back(note); }

std::string timeText(double nanoseconds) {
    char text[32];
    if (nanoseconds < 1e3)
        std::snprintf(text, sizeof text, "%.1f ns", nanoseconds);
    else if (nanoseconds < 1e6)
        std::snprintf(text, sizeof text, "%.2f us", nanoseconds / 1e3);
    else
        std::snprintf(text, sizeof text, "%.2f ms", nanoseconds / 1e6);
    return text;
}

void printTable(const std::string &title) {
    std::printf("\n%s\n\n", title.c_str());
    for (const std::string &note : notes) std::printf("%s\n", note.c_str());
    if (!notes.empty()) std::printf("\n");
    // The heading of the first column is 20 characters long, so the column is never narrower than
    // that.
    std::size_t width = 20;
    for (const Row &row : rows) width = std::max(width, row.what.size());
    const int w = static_cast<int>(width);
    std::printf("| %-*s | %10s | %10s | %6s | %-20s | %-4s |\n", w, "What (ours: vs peer)", "ours",
                "peer", "ratio", "goal", "met");
    // Each rule is two characters wider than its column, for the spaces beside the text.
    std::printf("|%s|%s|%s|%s|%s|%s|\n", std::string(width + 2, '-').c_str(),
                std::string(12, '-').c_str(), std::string(12, '-').c_str(),
                std::string(8, '-').c_str(), std::string(22, '-').c_str(),
                std::string(6, '-').c_str());
    for (const Row &row : rows) {
        // Below 1 our side is faster: 50 ns against 100 ns gives 0.50. The goal is checked on the
        // unrounded ratio, so 1.004 prints as 1.00 yet misses a limit of 1.0.
        const double ratio = row.ours / row.peer;
        const char *met = row.goal.limit <= 0 ? "-" : (ratio <= row.goal.limit ? "yes" : "NO");
        std::printf("| %-*s | %10s | %10s | %6.2f | %-20s | %-4s |\n", w, row.what.c_str(),
                    timeText(row.ours).c_str(), timeText(row.peer).c_str(), ratio,
                    goalText(row.goal).c_str(), met);
    }
    std::fflush(stdout);
}

} // namespace bench
