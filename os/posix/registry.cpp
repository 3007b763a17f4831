// The registry calls over the store of registry_store.cpp.
//
// A key handle is a small record of its tree, its key and the rights it was opened
// with, known by its address among the live handles; a handle that is not live is
// refused with ERROR_INVALID_HANDLE rather than followed. The predefined roots are not
// records: their values stand for the trees themselves.
#include "registry.h"
#include "handle_table.h"
#include "registry_store.h"

#include <cstring>
#include <new>
#include <string>

// Implements the Windows registry calls as checked layers over transactions of the store. A call
// typically turns its handle into a KeyRef with resolve, tests rights, path and arguments, and
// does its work in a body that transact runs on that key's tree; what was found is copied to the
// caller once the transaction has succeeded. Bodies making one store call ask for ReadOnce or
// WriteOnce, those that may make several for Read or Write. Records of this type are shared
// through liveHandles: adopt puts them in, resolve copies from them, and retire takes them out and
// deletes them.
struct HKEY__ {
    os::posix::registry::Hive hive;
    os::posix::registry::KeyId key;
    // Already reduced to key rights by grantedOf, so a call can test a single KEY_ bit without
    // thinking of generic rights.
    REGSAM access;
    HKEY__ *previous;
    HKEY__ *next;
};

namespace os::posix {
namespace {

using registry::Hive;
using registry::KeyCounts;
using registry::KeyId;
using registry::Name;
using registry::Transaction;
using registry::Work;
using registry::kLongestKeyName;
using registry::kLongestValueName;
using registry::transact;

// Generic and maximum rights, which a registry handle turns into key rights.
constexpr REGSAM kMaximumAllowed = 0x02000000;
constexpr REGSAM kGenericAll = 0x10000000;
constexpr REGSAM kGenericExecute = 0x20000000;
constexpr REGSAM kGenericWrite = 0x40000000;
constexpr REGSAM kGenericRead = 0x80000000;

// A key as a call sees it.
struct KeyRef {
    Hive hive;
    KeyId key;
    REGSAM access;
    bool predefined;
};

// Holds each record between adopt and retire. A handle from a caller is looked up here before
// anything behind it is read.
HandleTable<HKEY__> liveHandles;

bool predefinedRoot(HKEY key, Hive &hive) {
    // With 64-bit pointers 0xFFFFFFFF80000001 has every bit from 31 up set, so it is masked to
    // 0x80000001 and taken for CurrentUser. A value that was not sign-extended matches as it is.
    // hive is written only when the answer is true.
    std::uintptr_t value = reinterpret_cast<std::uintptr_t>(key);
    // The roots as the Windows headers spell them, sign-extended to the pointer width.
    if (sizeof value > 4 && (value >> 31) == (~std::uintptr_t(0) >> 31))
        value &= 0xFFFFFFFFu;
    switch (value) {
    case 0x80000000u: hive = Hive::ClassesRoot; return true;
    case 0x80000001u: hive = Hive::CurrentUser; return true;
    case 0x80000002u: hive = Hive::LocalMachine; return true;
    case 0x80000003u: hive = Hive::Users; return true;
    default: return false;
    }
}

// Copies the fields out instead of handing on the pointer, so the rest of the call does not depend
// on the record staying alive while another thread may close the handle.
bool resolve(HKEY key, KeyRef &ref) {
    Hive hive;
    if (predefinedRoot(key, hive)) {
        // Key 0 is the root of its tree. That is why walk may rightly answer 0 for an empty path,
        // and why RegDeleteKeyA refuses a target of 0.
        ref = {hive, 0, KEY_ALL_ACCESS, true};
        return true;
    }
    return liveHandles.visit(key, [&ref](const HKEY__ &live) {
        ref = {live.hive, live.key, live.access, false};
    });
}

HKEY adopt(Hive hive, KeyId key, REGSAM access) {
    // The nothrow form answers null, which openKey turns into ERROR_NOT_ENOUGH_MEMORY instead of
    // letting an exception out to the caller.
    HKEY__ *handle = new (std::nothrow) HKEY__{hive, key, access, nullptr, nullptr};
    if (!handle) return nullptr;
    liveHandles.add(handle);
    return handle;
}

LONG retire(HKEY key) {
    Hive hive;
    // Closing a predefined root succeeds and frees nothing, as there is no record behind it.
    if (predefinedRoot(key, hive)) return ERROR_SUCCESS;
    // The record leaves the table before it is deleted, so a later look-up of the same handle does
    // not reach freed memory.
    HKEY__ *live = liveHandles.take(key);
    if (!live) return ERROR_INVALID_HANDLE;
    delete live;
    return ERROR_SUCCESS;
}

// Reduces a request to key rights once, when the handle is made. kGenericRead | KEY_SET_VALUE
// gives KEY_READ plus KEY_SET_VALUE; bits outside KEY_ALL_ACCESS that are not generic or maximum
// rights are dropped. A request of 0 is granted nothing, so the handle opens but fails the rights
// tests of later calls.
REGSAM grantedOf(REGSAM wanted) {
    if (wanted & (kMaximumAllowed | kGenericAll)) return KEY_ALL_ACCESS;
    REGSAM granted = wanted & KEY_ALL_ACCESS;
    if (wanted & kGenericRead) granted |= KEY_READ;
    if (wanted & kGenericWrite) granted |= KEY_WRITE;
    if (wanted & kGenericExecute) granted |= KEY_EXECUTE;
    return granted;
}

// A sub-key path: names between '\', none empty and none over 255 bytes; one '\' at the
// end is taken as none. A null path is the empty one, the key itself.
class KeyPath {
public:
    // Keeps the caller's pointer, not a copy, so the string has to stay in place while the KeyPath
    // is used.
    explicit KeyPath(const char *path) : path_(path ? path : "") {}

    // Has to pass before walk, which takes the names as they come. "a\b" and "a\b\" pass; two '\'
    // in a row give a name of length 0 and ERROR_BAD_PATHNAME.
    LONG check() const {
        if (path_[0] == '\\') return ERROR_BAD_PATHNAME;
        const char *cursor = path_;
        Name part;
        while (next(cursor, part)) {
            if (part.length == 0) return ERROR_BAD_PATHNAME;
            if (part.length > kLongestKeyName) return ERROR_INVALID_PARAMETER;
        }
        return ERROR_SUCCESS;
    }
    // Once check has passed, only such a path means the key itself, since a lone '\' is refused
    // there.
    bool empty() const { return path_[0] == '\0'; }

    // The key at the end of the path below `from`, found by one look-up; made along the
    // way when `create`. ERROR_KEY_DELETED when `from` is gone.
    LONG walk(Transaction &transaction, KeyId from, bool create, KeyId &found,
              bool &created) const {
        // The whole path is folded into one string first, so the store is asked once however deep
        // the path goes.
        std::string folded;
        folded.reserve(std::strlen(path_) + 1);
        const char *cursor = path_;
        Name part;
        while (next(cursor, part)) registry::appendFolded(folded, part);
        const LONG status = transaction.find(from, folded, found);
        // A found key of 0 means missing, except for an empty path, which from a root rightly
        // leads to key 0. Without the test of folded, opening a root by an empty path would be
        // reported as a missing key.
        if (status != ERROR_SUCCESS || found || folded.empty()) return status;
        // openKey relies on this very code to decide that a create needs its second, writing
        // transaction.
        if (!create) return ERROR_FILE_NOT_FOUND;
        return make(transaction, from, found, created);
    }

private:
    // Makes the keys of the path that are missing, from the first of them on.
    LONG make(Transaction &transaction, KeyId from, KeyId &found, bool &created) const {
        // Goes down one name at a time: for "a\b\c" with only "a" present, child finds "a", then
        // "b" and "c" are added. walk comes here only when the full path was not found, so on
        // success created tells that the last key is new.
        KeyId current = from;
        const char *cursor = path_;
        Name part;
        while (next(cursor, part)) {
            KeyId child = 0;
            LONG status = transaction.child(current, part, child);
            if (status != ERROR_SUCCESS) return status;
            if (!child) {
                status = transaction.addChild(current, part, child);
                if (status != ERROR_SUCCESS) return status;
                created = true;
            }
            current = child;
        }
        found = current;
        return ERROR_SUCCESS;
    }

    // The next name, leaving the cursor after its '\'; false at the end.
    static bool next(const char *&cursor, Name &part) {
        // Stopping at the terminator is what lets one trailing '\' count as none: "a\b\" yields
        // "a", then "b", and the cursor then stands at the end.
        if (*cursor == '\0') return false;
        const char *end = std::strchr(cursor, '\\');
        if (!end) end = cursor + std::strlen(cursor);
        part = {cursor, static_cast<std::size_t>(end - cursor)};
        cursor = *end ? end + 1 : end;
        return true;
    }

    const char *path_;
};

// A value name; null is the unnamed value.
Name valueName(const char *name) {
    // Null and "" both give length 0, so they name the same value.
    if (!name) return {"", 0};
    return {name, std::strlen(name)};
}

// Runs `body` as one transaction of the key's tree, once the key the handle stands for
// is found to be there still (the look-ups of walk, value and putValue tell that
// themselves).
template <typename Body> LONG onKey(const KeyRef &ref, Work work, Body &&body) {
    return transact(ref.hive, work, [&](Transaction &transaction) {
        // The check shares the transaction with body, so both see the same state of the tree; a
        // check made beforehand could be out of date by the time body runs.
        const LONG status = transaction.check(ref.key);
        return status != ERROR_SUCCESS ? status : body(transaction);
    });
}

LONG openKey(HKEY root, LPCSTR subKey, bool create, REGSAM access, PHKEY result,
             LPDWORD disposition) {
    if (!result) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    KeyRef ref;
    if (!resolve(root, ref)) return ERROR_INVALID_HANDLE;
    const KeyPath path(subKey);
    LONG status = path.check();
    if (status != ERROR_SUCCESS) return status;

    KeyId found = 0;
    bool created = false;
    // Most creates find their key: they take the write lock only when it is missing.
    status = transact(ref.hive, Work::ReadOnce, [&](Transaction &transaction) {
        return path.walk(transaction, ref.key, false, found, created);
    });
    // Any other failure is final. Another caller may have made the key after the first
    // transaction, so the path is walked again in full; if the key is there by then, created stays
    // false and the caller is told it was opened.
    if (create && status == ERROR_FILE_NOT_FOUND) {
        status = transact(ref.hive, Work::Write, [&](Transaction &transaction) {
            // Reset at the start so that the answer tells only of this run of the body.
            created = false;
            return path.walk(transaction, ref.key, true, found, created);
        });
    }
    if (status != ERROR_SUCCESS) return status;
    // The rights come from this request alone; those of the root handle are not inherited.
    const HKEY handle = adopt(ref.hive, found, grantedOf(access));
    if (!handle) return ERROR_NOT_ENOUGH_MEMORY;
    *result = handle;
    if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    return ERROR_SUCCESS;
}

// The classic calls hand back the key itself for an empty path.
LONG sameKey(HKEY root, PHKEY result) {
    // No record is made: the result is root itself with the rights it already had. For an opened
    // key this means that closing the result closes root as well.
    if (!result) return ERROR_INVALID_PARAMETER;
    KeyRef ref;
    if (!resolve(root, ref)) {
        *result = nullptr;
        return ERROR_INVALID_HANDLE;
    }
    *result = root;
    return ERROR_SUCCESS;
}

// Hands out stored bytes the Windows way: with a buffer, the size in is its capacity
// (ERROR_MORE_DATA and the size needed when they do not fit); without, only the size.
LONG deliver(const std::string &bytes, LPBYTE data, LPDWORD size) {
    // A caller must refuse data without size beforehand, because *size is read unchecked once data
    // is given. With 10 bytes stored and a capacity of 4, nothing is copied, *size becomes 10 and
    // the answer is ERROR_MORE_DATA.
    const DWORD needed = static_cast<DWORD>(bytes.size());
    if (data) {
        if (*size < needed) {
            *size = needed;
            return ERROR_MORE_DATA;
        }
        std::memcpy(data, bytes.data(), needed);
    }
    if (size) *size = needed;
    return ERROR_SUCCESS;
}

void putFileTime(PFILETIME where, std::uint64_t time) {
    if (!where) return;
    // FILETIME holds the low 32 bits first and the high ones after: 0x100000002 is stored as 2,
    // then 1.
    const DWORD words[2] = {static_cast<DWORD>(time), static_cast<DWORD>(time >> 32)};
    std::memcpy(static_cast<void *>(where), words, sizeof words);
}

// REG_MULTI_SZ is not counted as text, so RegQueryValueA hands it out just as stored.
bool isText(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ; }

} // namespace

// The reserved word, class, options and security attributes are left unnamed and have no effect;
// RegQueryInfoKeyA accordingly reports an empty class.
LONG RegCreateKeyExA(HKEY root, LPCSTR subKey, DWORD, LPSTR, DWORD, REGSAM access,
                     LPSECURITY_ATTRIBUTES, PHKEY result, LPDWORD disposition) {
    return openKey(root, subKey, true, access, result, disposition);
}

LONG RegOpenKeyExA(HKEY root, LPCSTR subKey, DWORD, REGSAM access, PHKEY result) {
    return openKey(root, subKey, false, access, result, nullptr);
}

LONG RegCreateKeyA(HKEY root, LPCSTR subKey, PHKEY result) {
    Hive hive;
    // Only a predefined root is handed back as it is. For an opened key an empty path goes through
    // openKey and gives a second handle to the same key, to be closed on its own; RegOpenKeyA
    // differs in this.
    if ((!subKey || !*subKey) && predefinedRoot(root, hive))
        return sameKey(root, result);
    return openKey(root, subKey, true, KEY_ALL_ACCESS, result, nullptr);
}

LONG RegOpenKeyA(HKEY root, LPCSTR subKey, PHKEY result) {
    // Opened keys and predefined roots alike come back themselves here, with the rights they have
    // rather than KEY_ALL_ACCESS.
    if (!subKey || !*subKey) return sameKey(root, result);
    return openKey(root, subKey, false, KEY_ALL_ACCESS, result, nullptr);
}

LONG RegCloseKey(HKEY key) { return retire(key); }

LONG RegSetValueExA(HKEY key, LPCSTR name, DWORD, DWORD type, const BYTE *data, DWORD size) {
    KeyRef ref;
    if (!resolve(key, ref)) return ERROR_INVALID_HANDLE;
    if (!(ref.access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
    const Name value = valueName(name);
    if (value.length > kLongestValueName) return ERROR_INVALID_PARAMETER;
    // Null data is accepted only together with size 0.
    if (!data && size) return ERROR_NOACCESS;
    return transact(ref.hive, Work::WriteOnce, [&](Transaction &transaction) {
        return transaction.putValue(ref.key, value, type, data, size);
    });
}

LONG RegQueryValueExA(HKEY key, LPCSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data,
                      LPDWORD size) {
    // deliver relies on size being there whenever data is.
    if (reserved || (data && !size)) return ERROR_INVALID_PARAMETER;
    KeyRef ref;
    if (!resolve(key, ref)) return ERROR_INVALID_HANDLE;
    if (!(ref.access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
    bool found = false;
    DWORD storedType = REG_NONE;
    std::string bytes;
    const LONG status = transact(ref.hive, Work::ReadOnce, [&](Transaction &transaction) {
        return transaction.value(ref.key, valueName(name), found, storedType, bytes);
    });
    if (status != ERROR_SUCCESS) return status;
    // A missing value is told by found while status is still success, so both have to be tested.
    if (!found) return ERROR_FILE_NOT_FOUND;
    // Written before deliver, so the caller learns the type even when the answer is
    // ERROR_MORE_DATA.
    if (type) *type = storedType;
    return deliver(bytes, data, size);
}

LONG RegSetValueA(HKEY key, LPCSTR subKey, DWORD type, LPCSTR data, DWORD) {
    if (type != REG_SZ || !data) return ERROR_INVALID_PARAMETER;
    KeyRef ref;
    if (!resolve(key, ref)) return ERROR_INVALID_HANDLE;
    const KeyPath path(subKey);
    LONG status = path.check();
    if (status != ERROR_SUCCESS) return status;
    // The rights of a handle concern the key it stands for, so they are tested only when the value
    // belongs to that key and not to one below it.
    if (path.empty() && !(ref.access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
    // The size is measured, as on Windows NT: the text and its terminator.
    const std::size_t length = std::strlen(data) + 1;
    // Keeps the length within what the signed size of RegQueryValueA can report, and makes the
    // cast to DWORD below exact.
    if (length > 0x7FFFFFFFu) return ERROR_NOT_ENOUGH_MEMORY;
    // Making the missing keys and storing the value belong to one transaction, so there is no
    // separate step after which the key exists without its text.
    return transact(ref.hive, Work::Write, [&](Transaction &transaction) {
        KeyId target = 0;
        bool created = false;
        const LONG status = path.walk(transaction, ref.key, true, target, created);
        if (status != ERROR_SUCCESS) return status;
        return transaction.putValue(target, valueName(nullptr), REG_SZ,
                                    reinterpret_cast<const BYTE *>(data),
                                    static_cast<DWORD>(length));
    });
}

LONG RegQueryValueA(HKEY key, LPCSTR subKey, LPSTR data, PLONG size) {
    if (data && !size) return ERROR_INVALID_PARAMETER;
    KeyRef ref;
    if (!resolve(key, ref)) return ERROR_INVALID_HANDLE;
    const KeyPath path(subKey);
    LONG status = path.check();
    if (status != ERROR_SUCCESS) return status;
    if (path.empty() && !(ref.access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
    bool found = false;
    DWORD storedType = REG_NONE;
    std::string text;
    status = transact(ref.hive, Work::Read, [&](Transaction &transaction) {
        KeyId target = 0;
        bool created = false;
        const LONG status = path.walk(transaction, ref.key, false, target, created);
        if (status != ERROR_SUCCESS) return status;
        return transaction.value(target, valueName(nullptr), found, storedType, text);
    });
    if (status != ERROR_SUCCESS) return status;
    // A key without an unnamed value reads as the empty text; text is always handed out
    // terminated, data of any other type as it is.
    if (!found || isText(storedType)) {
        // "abc" stored without a terminator comes out as 4 bytes, and a missing value as a single
        // NUL. A text that already ends in NUL is not given a second one.
        if (text.empty() || text.back() != '\0') text.push_back('\0');
    }
    // The size is signed in this call. Zero or a negative number counts as no capacity; a plain
    // cast would turn -1 into a huge one.
    DWORD capacity = size && *size > 0 ? static_cast<DWORD>(*size) : 0;
    status = deliver(text, reinterpret_cast<LPBYTE>(data), size ? &capacity : nullptr);
    // Done on ERROR_MORE_DATA too, when capacity holds the size that is needed.
    if (size) *size = static_cast<LONG>(capacity);
    return status;
}

LONG RegDeleteValueA(HKEY key, LPCSTR name) {
    KeyRef ref;
    if (!resolve(key, ref)) return ERROR_INVALID_HANDLE;
    if (!(ref.access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
    bool found = false;
    const LONG status = onKey(ref, Work::Write, [&](Transaction &transaction) {
        return transaction.removeValue(ref.key, valueName(name), found);
    });
    if (status != ERROR_SUCCESS) return status;
    // Removing a value that is not there is an error for the caller, although the transaction
    // itself succeeded.
    return found ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
}

LONG RegFlushKey(HKEY key) {
    KeyRef ref;
    if (!resolve(key, ref)) return ERROR_INVALID_HANDLE;
    // Acts on the whole tree, whichever of its keys the handle stands for, and asks for no
    // particular right.
    return flush(ref.hive);
}

void BeginRegistryBatch() { registry::beginBatch(); }
LONG EndRegistryBatch() { return registry::endBatch(); }

namespace {

// The sub-key at an index: its name and last change.
LONG subKeyAt(HKEY key, DWORD index, std::string &name, std::uint64_t &written) {
    KeyRef ref;
    if (!resolve(key, ref)) return ERROR_INVALID_HANDLE;
    if (!(ref.access & KEY_ENUMERATE_SUB_KEYS)) return ERROR_ACCESS_DENIED;
    bool found = false;
    const LONG status = onKey(ref, Work::Read, [&](Transaction &transaction) {
        return transaction.childAt(ref.key, index, found, name, written);
    });
    if (status != ERROR_SUCCESS) return status;
    // This is how an enumeration ends: a caller counts the index up from 0 until it gets
    // ERROR_NO_MORE_ITEMS.
    return found ? ERROR_SUCCESS : ERROR_NO_MORE_ITEMS;
}

} // namespace

LONG RegEnumKeyA(HKEY key, DWORD index, LPSTR name, DWORD size) {
    if (!name) return ERROR_INVALID_PARAMETER;
    std::string found;
    std::uint64_t written = 0;
    const LONG status = subKeyAt(key, index, found, written);
    if (status != ERROR_SUCCESS) return status;
    // size counts the terminator: "abc" needs 4, and with 3 nothing is written.
    if (found.size() >= size) return ERROR_MORE_DATA;
    std::memcpy(name, found.c_str(), found.size() + 1);
    return ERROR_SUCCESS;
}

LONG RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD nameSize, LPDWORD reserved,
                   LPSTR className, LPDWORD classSize, PFILETIME lastWrite) {
    if (!name || !nameSize || reserved || (className && !classSize))
        return ERROR_INVALID_PARAMETER;
    std::string found;
    std::uint64_t written = 0;
    const LONG status = subKeyAt(key, index, found, written);
    if (status != ERROR_SUCCESS) return status;
    // Both capacities are tested before anything is written, so a refused call leaves the name and
    // the sizes as they were. *nameSize comes in counting the terminator and goes out without it:
    // for "abc" at least 4 in, 3 out.
    if (found.size() >= *nameSize || (className && *classSize < 1)) return ERROR_MORE_DATA;
    std::memcpy(name, found.c_str(), found.size() + 1);
    *nameSize = static_cast<DWORD>(found.size());
    if (className) className[0] = '\0';
    if (classSize) *classSize = 0;
    putFileTime(lastWrite, written);
    return ERROR_SUCCESS;
}

LONG RegDeleteKeyA(HKEY key, LPCSTR subKey) {
    // Null is refused, while "" is let through and means the key itself.
    if (!subKey) return ERROR_INVALID_PARAMETER;
    KeyRef ref;
    if (!resolve(key, ref)) return ERROR_INVALID_HANDLE;
    const KeyPath path(subKey);
    const LONG status = path.check();
    if (status != ERROR_SUCCESS) return status;
    // The test for sub-keys and the removal share one transaction, so that no sub-key is added
    // between them.
    return transact(ref.hive, Work::Write, [&](Transaction &transaction) {
        KeyId target = 0;
        bool created = false;
        bool children = false;
        LONG status = path.walk(transaction, ref.key, false, target, created);
        if (status != ERROR_SUCCESS) return status;
        // A root stays, and so does a key with sub-keys, as on Windows NT.
        if (!target) return static_cast<LONG>(ERROR_ACCESS_DENIED);
        status = transaction.hasChildren(target, children);
        if (status != ERROR_SUCCESS) return status;
        // The return type of the lambda is deduced and has to be the same at each return; the cast
        // makes this one a LONG like status.
        if (children) return static_cast<LONG>(ERROR_ACCESS_DENIED);
        // Handles to the removed key stay in liveHandles until they are closed; later calls on
        // them learn from the store that the key is gone.
        return transaction.removeKey(target);
    });
}

LONG RegEnumValueA(HKEY key, DWORD index, LPSTR name, LPDWORD nameSize, LPDWORD reserved,
                   LPDWORD type, LPBYTE data, LPDWORD dataSize) {
    if (!name || !nameSize || reserved || (data && !dataSize)) return ERROR_INVALID_PARAMETER;
    KeyRef ref;
    if (!resolve(key, ref)) return ERROR_INVALID_HANDLE;
    if (!(ref.access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
    bool found = false;
    std::string storedName, bytes;
    DWORD storedType = REG_NONE;
    const LONG status = onKey(ref, Work::Read, [&](Transaction &transaction) {
        return transaction.valueAt(ref.key, index, found, storedName, storedType, bytes);
    });
    if (status != ERROR_SUCCESS) return status;
    if (!found) return ERROR_NO_MORE_ITEMS;
    if (storedName.size() >= *nameSize) return ERROR_MORE_DATA;
    std::memcpy(name, storedName.c_str(), storedName.size() + 1);
    *nameSize = static_cast<DWORD>(storedName.size());
    if (type) *type = storedType;
    // Name and type are already written when the data do not fit. *nameSize then holds the length
    // without the terminator, so the caller has to set it to the capacity again before repeating
    // the call for this index.
    return deliver(bytes, data, dataSize);
}

LONG RegQueryInfoKeyA(HKEY key, LPSTR className, LPDWORD classSize, LPDWORD reserved,
                      LPDWORD subKeys, LPDWORD longestSubKey, LPDWORD longestClass,
                      LPDWORD values, LPDWORD longestValueName, LPDWORD longestValueData,
                      LPDWORD securityDescriptorSize, PFILETIME lastWrite) {
    if (reserved || (className && !classSize)) return ERROR_INVALID_PARAMETER;
    KeyRef ref;
    if (!resolve(key, ref)) return ERROR_INVALID_HANDLE;
    if (!(ref.access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
    KeyCounts counts;
    const LONG status = onKey(ref, Work::Read, [&](Transaction &transaction) {
        return transaction.counts(ref.key, counts);
    });
    if (status != ERROR_SUCCESS) return status;
    if (className) {
        // The class is always empty, so one byte for its terminator is enough. Without that byte
        // the call returns here, before any count is written.
        if (*classSize < 1) return ERROR_MORE_DATA;
        className[0] = '\0';
    }
    if (classSize) *classSize = 0;
    if (subKeys) *subKeys = counts.subKeys;
    if (longestSubKey) *longestSubKey = counts.longestSubKey;
    if (longestClass) *longestClass = 0;
    if (values) *values = counts.values;
    if (longestValueName) *longestValueName = counts.longestValueName;
    if (longestValueData) *longestValueData = counts.longestValueData;
    if (securityDescriptorSize) *securityDescriptorSize = 0;
    putFileTime(lastWrite, counts.written);
    return ERROR_SUCCESS;
}

} // namespace os::posix
