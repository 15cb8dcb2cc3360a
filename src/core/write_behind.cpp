// The filter's output written on a thread of its own.
#include "write_behind.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

namespace limpa::detail {

void BlockQueue::push(Block block) {
    {
        const std::lock_guard lock(mutex_);
        blocks_.push_back(std::move(block));
    }
    ready_.notify_one();
}

Block BlockQueue::pop() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [this] { return !blocks_.empty() || closed_; });
    if (blocks_.empty()) return {};
    Block block = std::move(blocks_.front());
    blocks_.pop_front();
    return block;
}

void BlockQueue::close() {
    {
        const std::lock_guard lock(mutex_);
        closed_ = true;
    }
    ready_.notify_all();
}

WriteBehind::WriteBehind(ByteSink& destination, std::size_t block_size, std::size_t block_count)
    : block_size_(block_size) {
    // Pages are only touched when used, so a small file costs little of this.
    for (std::size_t count = 0; count < block_count; ++count) {
        empty_.push({.bytes = std::make_unique_for_overwrite<char[]>(block_size), .size = 0});
    }
    writer_ = std::jthread(
        [this, &destination](const std::stop_token& stop) { write_blocks(stop, destination); });
}

WriteBehind::~WriteBehind() {
    writer_.request_stop();
    filled_.close();
}

// The writing thread. It gives every block back, even after a failure or when told to stop, so
// that the scan never waits for a block that will not come.
void WriteBehind::write_blocks(const std::stop_token& stop, ByteSink& destination) {
    for (Block block = filled_.pop(); block.bytes; block = filled_.pop()) {
        if (!stop.stop_requested() && !failed_.load(std::memory_order_acquire)) {
            try {
                destination.write({block.bytes.get(), block.size});
            } catch (...) {
                failure_ = std::current_exception();
                failed_.store(true, std::memory_order_release);
            }
        }
        block.size = 0;
        empty_.push(std::move(block));
    }
}

void WriteBehind::write(std::string_view bytes) {
    throw_if_failed();
    while (!bytes.empty()) {
        if (!copies_.bytes) copies_ = empty_.pop();
        const std::size_t count = std::min(bytes.size(), block_size_ - copies_.size);
        std::memcpy(copies_.bytes.get() + copies_.size, bytes.data(), count);
        copies_.size += count;
        bytes.remove_prefix(count);
        if (copies_.size == block_size_) hand_over_copies();
    }
}

std::unique_ptr<char[]> WriteBehind::write_gathered(std::unique_ptr<char[]> buffer,
                                                    std::size_t size, std::size_t capacity) {
    throw_if_failed();
    if (capacity != block_size_) {
        write({buffer.get(), size});
        return buffer;
    }
    hand_over_copies();  // bytes written before these go out before them
    filled_.push({.bytes = std::move(buffer), .size = size});
    return empty_.pop().bytes;
}

void WriteBehind::finish() {
    hand_over_copies();
    filled_.close();
    writer_.join();
    throw_if_failed();
}

void WriteBehind::hand_over_copies() {
    if (copies_.size == 0) return;
    filled_.push(std::move(copies_));
    copies_ = {};
}

void WriteBehind::throw_if_failed() const {
    if (failed_.load(std::memory_order_acquire)) std::rethrow_exception(failure_);
}

}  // namespace limpa::detail
