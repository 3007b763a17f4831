// The store behind the registry calls: trees of keys and values in SQLite databases,
// read and changed in transactions. The calls in registry.cpp walk paths, check handles
// and sizes; everything they read or change goes through a Transaction here.
#pragma once

#include "registry.h"

#include <cstdint>
#include <string>
#include <type_traits>

namespace os::posix::registry {

// The trees of the predefined roots.
enum class Hive : int { ClassesRoot, CurrentUser, LocalMachine, Users, Count };

// A key of a tree: 0 stands for the tree's root.
using KeyId = std::int64_t;

// The longest key name and value name the calls take, in bytes.
constexpr std::size_t kLongestKeyName = 255;
constexpr std::size_t kLongestValueName = 16383;

// A name as the calls give it: bytes and their count.
struct Name {
    const char *text;
    std::size_t length;
};

// Appends a name as names are compared: ASCII letters in upper case.
inline void foldName(std::string &to, Name name) {
    const std::size_t start = to.size();
    to.append(name.text, name.length);
    for (std::size_t i = start; i < to.size(); ++i)
        if (to[i] >= 'a' && to[i] <= 'z') to[i] = static_cast<char>(to[i] - 'a' + 'A');
}

struct KeyCounts {
    DWORD subKeys = 0;
    DWORD longestSubKey = 0;
    DWORD values = 0;
    DWORD longestValueName = 0;
    DWORD longestValueData = 0;
    std::uint64_t written = 0; // last change, as a Windows file time
};

// The primitives of one transaction. Each answers ERROR_SUCCESS or the Windows code of
// the store's failure; a failure ends the transaction without a change.
class Transaction {
public:
    struct Database;
    Transaction(Database &database, Hive hive) : database_(database), hive_(hive) {}

    // ERROR_SUCCESS when the key is there, ERROR_KEY_DELETED when it is not.
    LONG check(KeyId key);
    // The key at a path below `from` (appendFolded's form; empty for `from` itself), or
    // 0; ERROR_KEY_DELETED when `from` is gone.
    LONG find(KeyId from, const std::string &path, KeyId &found);
    // The sub-key of that name, or 0.
    LONG child(KeyId parent, Name name, KeyId &found);
    LONG addChild(KeyId parent, Name name, KeyId &made);
    LONG hasChildren(KeyId key, bool &any);
    // The sub-key at an index in name order; an empty answer when there is none.
    LONG childAt(KeyId parent, DWORD index, bool &found, std::string &name,
                 std::uint64_t &written);
    // A key without sub-keys (never a root), with its values.
    LONG removeKey(KeyId key);
    // These two answer ERROR_KEY_DELETED for a key that is gone, as check would.
    LONG value(KeyId key, Name name, bool &found, DWORD &type, std::string &data);
    LONG putValue(KeyId key, Name name, DWORD type, const BYTE *data, DWORD size);
    LONG removeValue(KeyId key, Name name, bool &found);
    // The value at an index in the order values were first written.
    LONG valueAt(KeyId key, DWORD index, bool &found, std::string &name, DWORD &type,
                 std::string &data);
    LONG counts(KeyId key, KeyCounts &counts);

private:
    KeyId resolve(KeyId key) const;
    LONG touch(KeyId key);
    // Notes a key found or made in a batch's transaction.
    void see(KeyId key);

    Database &database_;
    Hive hive_;
};

// Appends a name to a path in the form find takes: '\' and the name as it is compared.
void appendFolded(std::string &path, Name name);

// What a call does with the store: reads or changes it with one statement (which is a
// transaction by itself), or with several.
enum class Work { ReadOnce, Read, WriteOnce, Write };

// Runs `body` (LONG body(Transaction &)) as one transaction of the hive's database,
// committed when it answers ERROR_SUCCESS and undone otherwise; a Write takes the
// database's write lock from the start. Inside a batch, the body joins the batch's
// transaction instead, and a failing one undoes only its own changes.
// ERROR_ACCESS_DENIED when the store cannot be opened.
LONG transact(Hive hive, Work work, LONG (*body)(Transaction &, void *), void *context);

template <typename Body> LONG transact(Hive hive, Work work, Body &&body) {
    using Callable = std::remove_reference_t<Body>;
    return transact(
        hive, work,
        [](Transaction &transaction, void *context) -> LONG {
            return (*static_cast<Callable *>(context))(transaction);
        },
        &body);
}

// Makes every change of the hive's database so far durable (fsync of the database and
// its log); a batch's pending changes are committed first.
LONG flush(Hive hive);

// A batch of this thread (nested pairs count as one): the calls between the outermost
// begin and end share one transaction of each database they use, which holds that
// database's lock for the thread and is committed at the end (the machine's earlier,
// when a call on the user's database follows it: locks go user first). The outermost end answers
// whether every change the batch's calls made was kept.
void beginBatch();
LONG endBatch();

} // namespace os::posix::registry
