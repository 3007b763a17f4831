// The live handles of one kind that this layer gave out. A call looks a handle up here
// before it follows it, so that a stale or foreign handle is refused instead of read.
#pragma once

#include <mutex>

namespace os::posix {

// An intrusive list: an entry has members `T *previous` and `T *next`, null while it is
// not in a table, and its handle is its address. Few handles of a kind are live at a
// time, so a walk does. Constant-initialized and trivially destroyed, so that a table
// is there for the calls made before main and after exit.
template <typename T, typename Lock = std::mutex> class HandleTable {
public:
    constexpr HandleTable() = default;
    HandleTable(const HandleTable &) = delete;
    HandleTable &operator=(const HandleTable &) = delete;

    void add(T *entry) {
        std::lock_guard<Lock> guard(lock_);
        entry->previous = nullptr;
        entry->next = head_;
        if (head_) head_->previous = entry;
        head_ = entry;
    }

    // The live entry of a handle, or null.
    T *find(const void *handle) {
        std::lock_guard<Lock> guard(lock_);
        return findLocked(handle);
    }

    // Calls `use` with the live entry of a handle while no other call can take it out;
    // false when the handle is none.
    template <typename Use> bool visit(const void *handle, Use use) {
        std::lock_guard<Lock> guard(lock_);
        T *entry = findLocked(handle);
        if (!entry) return false;
        use(*entry);
        return true;
    }

    // Takes the live entry of a handle out and answers it (its owner deletes it); null
    // when the handle is none.
    T *take(const void *handle) {
        return takeIf([handle](const T &entry) { return static_cast<const void *>(&entry) == handle; });
    }

    // Takes out the first live entry that `match` accepts; null when there is none.
    template <typename Match> T *takeIf(Match match) {
        std::lock_guard<Lock> guard(lock_);
        T *entry = head_;
        while (entry && !match(static_cast<const T &>(*entry))) entry = entry->next;
        if (!entry) return nullptr;
        if (entry->previous)
            entry->previous->next = entry->next;
        else
            head_ = entry->next;
        if (entry->next) entry->next->previous = entry->previous;
        entry->previous = entry->next = nullptr;
        return entry;
    }

private:
    T *findLocked(const void *handle) const {
        if (!handle) return nullptr;
        for (T *entry = head_; entry; entry = entry->next)
            if (static_cast<const void *>(entry) == handle) return entry;
        return nullptr;
    }

    Lock lock_;
    T *head_ = nullptr;
};

} // namespace os::posix
