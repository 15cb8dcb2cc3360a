// The filter's output written on a thread of its own.
#include "copy/write_behind.hpp"

#include <algorithm>
#include <cstring>
#include <system_error>
#include <utility>

namespace limpa::detail {

// Moves output from the thread that produces it to one that writes it, through two queues: filled
// buffers go out on one and come back empty on the other. The number of buffers is limited, so a
// producer faster than the destination ends up waiting for an empty one. The writing thread starts
// with the first buffer handed over; before that, or when it cannot be started, the calling thread
// writes. A failed write is kept and rethrown on the calling thread by a later call. finish()
// comes last, since destruction alone drops what is still queued.
void BufferQueue::push(Buffer buffer) {
    {
        const std::lock_guard lock(mutex_);
        buffers_.push_back(std::move(buffer));
    }
    ready_.notify_one();
}

Buffer BufferQueue::pop() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [this] { return !buffers_.empty() || closed_; });
    // A closed queue still gives out what it holds; the null buffer that ends the writer's loop
    // comes once it is empty.
    if (buffers_.empty()) return {};
    Buffer buffer = std::move(buffers_.front());
    buffers_.pop_front();
    return buffer;
}

void BufferQueue::close() {
    {
        const std::lock_guard lock(mutex_);
        closed_ = true;
    }
    ready_.notify_all();
}

WriteBehind::WriteBehind(ByteSink& destination, std::size_t buffer_size, std::size_t buffer_count,
                         std::uint64_t written_here_first)
    : destination_(destination),
      buffer_size_(buffer_size),
      buffers_to_allocate_(buffer_count),
      written_here_limit_(written_here_first) {}

WriteBehind::~WriteBehind() {
    // Stop is requested before the queue closes, so buffers still queued are given back unwritten.
    writer_.request_stop();
    filled_.close();
}

// The writing thread. It gives every buffer back, even after a failure or when told to stop, so
// that the scan never waits for a buffer that will not come.
void WriteBehind::write_buffers(const std::stop_token& stop) {
    for (Buffer buffer = filled_.pop(); buffer.bytes; buffer = filled_.pop()) {
        if (!stop.stop_requested() && !failed_.load(std::memory_order_acquire)) {
            try {
                destination_.write({buffer.bytes.get(), buffer.size});
            } catch (...) {
                // Stored before the flag is released, so a thread that sees the flag set also sees
                // the exception.
                failure_ = std::current_exception();
                failed_.store(true, std::memory_order_release);
            }
        }
        buffer.size = 0;
        empty_.push(std::move(buffer));
    }
}

void WriteBehind::write(std::string_view bytes) {
    throw_if_failed();
    while (!bytes.empty()) {
        if (!copies_.bytes) copies_ = empty_buffer();
        const std::size_t count = std::min(bytes.size(), buffer_size_ - copies_.size);
        std::memcpy(copies_.bytes.get() + copies_.size, bytes.data(), count);
        copies_.size += count;
        bytes.remove_prefix(count);
        // With 8-byte buffers and 6 bytes held, a 10-byte write adds 2, hands over, then fills and
        // hands over a second buffer.
        if (copies_.size == buffer_size_) hand_over_copies();
    }
}

std::unique_ptr<char[]> WriteBehind::write_gathered(std::unique_ptr<char[]> buffer,
                                                    std::size_t size, std::size_t capacity) {
    throw_if_failed();
    if (capacity != buffer_size_) {
        write({buffer.get(), size});
        return buffer;
    }
    hand_over_copies();  // bytes written before these go out before them
    if (writes_here()) {
        write_here({buffer.get(), size});
        return buffer;
    }
    hand_over({.bytes = std::move(buffer), .size = size});
    return empty_buffer().bytes;
}

void WriteBehind::finish() {
    if (!writer_.joinable()) {
        if (copies_.size > 0) write_here({copies_.bytes.get(), copies_.size});
        copies_.size = 0;
        return;
    }
    hand_over_copies();
    filled_.close();
    writer_.join();
    // Checked after the join, so that a failure in the last buffers is not missed.
    throw_if_failed();
}

// Buffers are made as they are first needed: a small output never makes more than one.
Buffer WriteBehind::empty_buffer() {
    if (buffers_to_allocate_ > 0) {
        --buffers_to_allocate_;
        return {.bytes = std::make_unique_for_overwrite<char[]>(buffer_size_), .size = 0};
    }
    return empty_.pop();
}

void WriteBehind::hand_over(Buffer buffer) {
    if (!writer_.joinable() && !no_thread_) {
        try {
            writer_ = std::jthread([this](const std::stop_token& stop) { write_buffers(stop); });
        } catch (const std::system_error&) {
            // No thread to be had (a process limit): the calling thread writes everything.
            no_thread_ = true;
        }
    }
    if (no_thread_) {
        write_here({buffer.bytes.get(), buffer.size});
        buffer.size = 0;
        // Given back as the writing thread would, or empty_buffer() would wait forever.
        empty_.push(std::move(buffer));
        return;
    }
    filled_.push(std::move(buffer));
}

void WriteBehind::hand_over_copies() {
    if (copies_.size == 0) return;
    if (writes_here()) {
        write_here({copies_.bytes.get(), copies_.size});
        copies_.size = 0;
        return;
    }
    hand_over(std::move(copies_));
    // The move leaves the old size behind; without this reset, a later call would hand over a null
    // buffer and end the writing thread.
    copies_ = {};
}

bool WriteBehind::writes_here() const noexcept {
    // The limit is tested before a write, not within it: at 90 of 100, a 50-byte buffer is still
    // written here.
    return !writer_.joinable() && (no_thread_ || written_here_ < written_here_limit_);
}

void WriteBehind::write_here(std::string_view bytes) {
    destination_.write(bytes);
    written_here_ += bytes.size();
}

void WriteBehind::throw_if_failed() const {
    if (failed_.load(std::memory_order_acquire)) std::rethrow_exception(failure_);
}

}  // namespace limpa::detail
