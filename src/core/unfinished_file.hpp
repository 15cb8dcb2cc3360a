// Where a signal handler finds the temporary file of a same-file copy in progress.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstring>
#include <string_view>

namespace limpa::detail {

// A fixed buffer and a lock-free flag, since a signal handler may touch nothing else.
template <typename Char, std::size_t capacity>
class UnfinishedFile {
public:
    static_assert(std::atomic<bool>::is_always_lock_free);

    void remember(std::basic_string_view<Char> path) noexcept {
        if (path.size() >= capacity) return;  // then only the usual cleanup applies
        std::memcpy(path_, path.data(), path.size() * sizeof(Char));
        path_[path.size()] = Char{};
        known_.store(true, std::memory_order_release);
    }

    void forget() noexcept { known_.store(false, std::memory_order_release); }

    // The path, or null when no copy in place is under way.
    [[nodiscard]] const Char* path() const noexcept {
        return known_.load(std::memory_order_acquire) ? path_ : nullptr;
    }

private:
    Char path_[capacity] = {};
    std::atomic<bool> known_{false};
};

}  // namespace limpa::detail
