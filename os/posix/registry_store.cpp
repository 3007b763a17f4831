// The primitives of a registry transaction, each a prepared statement or two of the
// connection the transaction runs on (the statements in registry_database.h).
#include "registry_database.h"

namespace os::posix::registry {
namespace {

// The answer of a look-up that found no row of its key: the key is gone, unless the
// look-up failed.
LONG keyGone(const Query &lookup) {
    const LONG status = lookup.status();
    return status != ERROR_SUCCESS ? status : static_cast<LONG>(ERROR_KEY_DELETED);
}

} // namespace

// Each name goes in behind its own '\', so a path built from nothing starts with one: Software,
// then Demo, gives \SOFTWARE\DEMO. find() needs that form, as it joins the path straight onto that
// of the key it starts from.
void appendFolded(std::string &path, Name name) {
    path += '\\';
    foldName(path, name);
}

// Key 0 stands for the root of the transaction's tree, whose row id findRoots() stored.
// AUTOINCREMENT ids start at 1, so 0 cannot clash with a stored key.
KeyId Transaction::resolve(KeyId key) const {
    return key ? key : database_.roots[static_cast<int>(hive_)];
}

// Touching a row that is gone changes nothing and still answers ERROR_SUCCESS, so this does not
// tell whether the key exists.
LONG Transaction::touch(KeyId key) {
    return Query(database_, Touch).bind(1, resolve(key)).bind(2, static_cast<std::int64_t>(now())).run();
}

LONG Transaction::check(KeyId key) {
    if (!key) return ERROR_SUCCESS;
    Query exists(database_, KeyExists);
    exists.bind(1, key);
    if (exists.step()) return ERROR_SUCCESS;
    return keyGone(exists);
}

// ERROR_SUCCESS with found at 0 means that the start is there but nothing lies at the path;
// ERROR_KEY_DELETED means that the start itself is gone.
LONG Transaction::find(KeyId from, const std::string &path, KeyId &found) {
    found = 0;
    if (path.empty()) {
        found = from;
        return check(from);
    }
    if (!from) {
        // A root is always there, and its path is its name.
        const std::string whole = rootName(hive_) + path;
        Query lookup(database_, LookupBelowRoot);
        lookup.bind(1, whole);
        if (lookup.step()) found = lookup.integer(0);
        see(found);
        return lookup.status();
    }
    Query lookup(database_, Lookup);
    lookup.bind(1, from).bind(2, path);
    if (!lookup.step()) return keyGone(lookup);
    // The left join gives a row whenever the start exists, with a null id when no key has the
    // joined path.
    if (!lookup.null(0)) found = lookup.integer(0);
    see(found);
    return ERROR_SUCCESS;
}

// A parent that is gone looks the same here as a missing child: found is 0 and the status
// ERROR_SUCCESS.
LONG Transaction::child(KeyId parent, Name name, KeyId &found) {
    Query child(database_, Child);
    child.bind(1, resolve(parent)).bindFolded(2, name);
    found = child.step() ? child.integer(0) : 0;
    return child.status();
}

// A name the parent already has, in whatever ASCII case, breaks UNIQUE(parent, folded) and comes
// back as ERROR_REGISTRY_IO_FAILED, so look for the child first.
LONG Transaction::addChild(KeyId parent, Name name, KeyId &made) {
    const std::int64_t written = static_cast<std::int64_t>(now());
    // The parent's row gives the path: a parent that is gone makes nothing.
    LONG status = Query(database_, AddChild)
                      .bind(1, resolve(parent))
                      .bind(2, name)
                      .bindFolded(3, name)
                      .bind(4, written)
                      .run();
    if (status != ERROR_SUCCESS) return status;
    // The count is that of the latest completed change, so it has to be read before touch() runs
    // its own update.
    if (sqlite3_changes(database_.connection) == 0) return ERROR_KEY_DELETED;
    made = sqlite3_last_insert_rowid(database_.connection);
    see(made);
    return touch(parent);
}

LONG Transaction::hasChildren(KeyId key, bool &any) {
    Query children(database_, HasChildren);
    children.bind(1, resolve(key));
    any = children.step();
    return children.status();
}

// Past the last sub-key, found is false with ERROR_SUCCESS, and name and written keep what they
// held.
LONG Transaction::childAt(KeyId parent, DWORD index, bool &found, std::string &name,
                          std::uint64_t &written) {
    Query child(database_, ChildAt);
    child.bind(1, resolve(parent)).bind(2, static_cast<std::int64_t>(index));
    found = child.step();
    if (found) {
        name = child.bytes(0);
        written = static_cast<std::uint64_t>(child.integer(1));
    }
    return child.status();
}

// Outside a batch nothing is remembered, since another process may delete the key between two
// calls. Passing 0, as find() does on a miss, forgets the earlier key.
void Transaction::see(KeyId key) {
    if (database_.pending) database_.seen = key;
}

// Sub-keys are not looked for: removing a key that has some would leave their rows without a
// parent, so ask hasChildren() first.
LONG Transaction::removeKey(KeyId key) {
    database_.seen = 0;
    const std::int64_t written = static_cast<std::int64_t>(now());
    // This must come before the key's row goes, because the statement reads the parent's id from
    // that row.
    LONG status = Query(database_, TouchParent).bind(1, key).bind(2, written).run();
    if (status == ERROR_SUCCESS) status = Query(database_, RemoveValues).bind(1, key).run();
    if (status == ERROR_SUCCESS) status = Query(database_, RemoveKey).bind(1, key).run();
    return status;
}

LONG Transaction::value(KeyId key, Name name, bool &found, DWORD &type, std::string &data) {
    found = false;
    // The remembered key needs no proof that it exists, so a missing row can only mean a missing
    // value. A root passed as 0 takes the general look-up below.
    if (key && database_.pending && key == database_.seen) {
        Query value(database_, ValueOfSeenKey);
        value.bind(1, key).bindFolded(2, name);
        found = value.step();
        if (found) {
            type = static_cast<DWORD>(value.integer(0));
            data = value.bytes(1);
        }
        return value.status();
    }
    // One row while the key is there, its columns null when the value is not.
    Query value(database_, Value);
    value.bind(1, resolve(key)).bindFolded(2, name);
    if (!value.step()) return keyGone(value);
    // The type column is NOT NULL in the table, so a null here comes from the join and means there
    // is no such value.
    found = !value.null(0);
    if (found) {
        type = static_cast<DWORD>(value.integer(0));
        data = value.bytes(1);
    }
    return ERROR_SUCCESS;
}

// Storing over an existing value keeps its row, and with it its place in the enumeration and the
// case of its name. The key's row is not touched, as its last change is worked out from its
// values' times too.
LONG Transaction::putValue(KeyId key, Name name, DWORD type, const BYTE *data, DWORD size) {
    const LONG status = Query(database_, PutValue)
                            .bind(1, resolve(key))
                            .bind(2, name)
                            .bindFolded(3, name)
                            .bind(4, static_cast<std::int64_t>(type))
                            .bind(5, data, size)
                            .bind(6, static_cast<std::int64_t>(now()))
                            .run();
    if (status != ERROR_SUCCESS) return status;
    // The key's row gives the value its key: none is stored below a key that is gone.
    if (sqlite3_changes(database_.connection) == 0) return ERROR_KEY_DELETED;
    return ERROR_SUCCESS;
}

LONG Transaction::removeValue(KeyId key, Name name, bool &found) {
    const LONG status =
        Query(database_, RemoveValue).bind(1, resolve(key)).bindFolded(2, name).run();
    // A failed statement leaves the count of an earlier change in place, so the status is tested
    // first.
    found = status == ERROR_SUCCESS && sqlite3_changes(database_.connection) > 0;
    // The value's time goes with its row, so the key takes a new one. With a key written at 100
    // and its value at 200, a removal at 300 would otherwise set the key's last change back to
    // 100.
    return found ? touch(key) : status;
}

LONG Transaction::valueAt(KeyId key, DWORD index, bool &found, std::string &name, DWORD &type,
                          std::string &data) {
    Query value(database_, ValueAt);
    value.bind(1, resolve(key)).bind(2, static_cast<std::int64_t>(index));
    found = value.step();
    if (found) {
        name = value.bytes(0);
        type = static_cast<DWORD>(value.integer(1));
        data = value.bytes(2);
    }
    return value.status();
}

// The lengths are in bytes, without terminators. For a key that is gone the counts come out as 0
// with ERROR_SUCCESS, and counts.written stays as the caller set it, since the last query finds no
// row.
LONG Transaction::counts(KeyId key, KeyCounts &counts) {
    const KeyId id = resolve(key);
    Query keys(database_, KeyInfo);
    keys.bind(1, id);
    if (keys.step()) {
        counts.subKeys = static_cast<DWORD>(keys.integer(0));
        counts.longestSubKey = static_cast<DWORD>(keys.integer(1));
    }
    if (keys.status() != ERROR_SUCCESS) return keys.status();
    Query values(database_, ValueInfo);
    values.bind(1, id);
    if (values.step()) {
        counts.values = static_cast<DWORD>(values.integer(0));
        counts.longestValueName = static_cast<DWORD>(values.integer(1));
        counts.longestValueData = static_cast<DWORD>(values.integer(2));
    }
    if (values.status() != ERROR_SUCCESS) return values.status();
    Query written(database_, Written);
    written.bind(1, id);
    if (written.step()) counts.written = static_cast<std::uint64_t>(written.integer(0));
    return written.status();
}

} // namespace os::posix::registry
