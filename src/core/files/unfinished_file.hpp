// Where a signal handler finds the named temporary file of a copy in progress.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstring>
#include <string_view>

namespace limpa::detail {

// A fixed buffer and a lock-free flag, since a signal handler may touch nothing else. `folder` is
// what the name is relative to: a folder's descriptor on POSIX, unused on Windows, whose names
// are whole paths.
template <typename Char, std::size_t capacity>
class UnfinishedFile {
public:
    static_assert(std::atomic<bool>::is_always_lock_free);

    void remember(int folder, std::basic_string_view<Char> name) noexcept {
        if (name.size() >= capacity) return;  // then only the usual cleanup applies
        known_.store(false, std::memory_order_release);
        folder_ = folder;
        std::memcpy(name_, name.data(), name.size() * sizeof(Char));
        name_[name.size()] = Char{};
        known_.store(true, std::memory_order_release);
    }

    void forget() noexcept { known_.store(false, std::memory_order_release); }

    // The name, or null when no named temporary file is under way.
    [[nodiscard]] const Char* name() const noexcept {
        return known_.load(std::memory_order_acquire) ? name_ : nullptr;
    }
    [[nodiscard]] int folder() const noexcept { return folder_; }

private:
    Char name_[capacity] = {};
    int folder_ = -1;
    std::atomic<bool> known_{false};
};

}  // namespace limpa::detail
