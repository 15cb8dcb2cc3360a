// Where a signal handler finds the named temporary file of a copy in progress.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace limpa::detail {

// Written by the thread that copies and read by a signal handler, on that thread or another, so
// everything in it is a lock-free atomic and a sequence number tells a reader whether what it read
// was being changed meanwhile (odd while a change is under way). A reader never waits: a name
// being changed is one whose file does not exist yet, or no longer does, since a name is
// remembered only once its file exists and forgotten before another takes its place.
//
// `folder` is what the name is relative to (a folder's descriptor on POSIX, unused on Windows,
// whose names are whole paths); `device` and `inode` tell the file itself, so that a handler
// removes only that file, never another that has taken the name since (unused on Windows).
template <typename Char, std::size_t capacity>
class UnfinishedFile {
public:
    static_assert(std::atomic<Char>::is_always_lock_free);
    static_assert(std::atomic<std::uint64_t>::is_always_lock_free);
    static_assert(std::atomic<std::size_t>::is_always_lock_free);

    struct Snapshot {
        int folder = -1;
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        Char name[capacity] = {};  // ended by a null
    };

    // A name too long to hold is not remembered: then only the usual cleanup applies.
    void remember(int folder, std::basic_string_view<Char> name, std::uint64_t device = 0,
                  std::uint64_t inode = 0) noexcept {
        if (name.size() >= capacity) return;
        change([&] {
            folder_.store(folder, std::memory_order_relaxed);
            device_.store(device, std::memory_order_relaxed);
            inode_.store(inode, std::memory_order_relaxed);
            for (std::size_t at = 0; at < name.size(); ++at) {
                name_[at].store(name[at], std::memory_order_relaxed);
            }
            size_.store(name.size(), std::memory_order_relaxed);
        });
    }

    void forget() noexcept {
        change([&] { size_.store(0, std::memory_order_relaxed); });
    }

    // Copies the name into `snapshot`; false when there is none, or it was being changed.
    bool read(Snapshot& snapshot) const noexcept {
        const unsigned before = sequence_.load(std::memory_order_acquire);
        if (before % 2 != 0) return false;
        const std::size_t size = size_.load(std::memory_order_relaxed);
        if (size == 0 || size >= capacity) return false;
        snapshot.folder = folder_.load(std::memory_order_relaxed);
        snapshot.device = device_.load(std::memory_order_relaxed);
        snapshot.inode = inode_.load(std::memory_order_relaxed);
        for (std::size_t at = 0; at < size; ++at) {
            snapshot.name[at] = name_[at].load(std::memory_order_relaxed);
        }
        snapshot.name[size] = Char{};
        std::atomic_thread_fence(std::memory_order_acquire);
        return sequence_.load(std::memory_order_relaxed) == before;
    }

private:
    template <typename Change>
    void change(Change apply) noexcept {
        const unsigned start = sequence_.load(std::memory_order_relaxed);
        sequence_.store(start + 1, std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_release);
        apply();
        sequence_.store(start + 2, std::memory_order_release);
    }

    std::atomic<unsigned> sequence_{0};
    std::atomic<int> folder_{-1};
    std::atomic<std::uint64_t> device_{0};
    std::atomic<std::uint64_t> inode_{0};
    std::atomic<std::size_t> size_{0};
    std::atomic<Char> name_[capacity];
};

}  // namespace limpa::detail
