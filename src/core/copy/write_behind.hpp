// The filter's output written on a thread of its own, so that the system's copy into the page
// cache overlaps the scan instead of adding to it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string_view>
#include <thread>

#include "text/byte_sink.hpp"

namespace limpa::detail {

// Bytes on their way to the writing thread, or a buffer on its way back from it.
struct Buffer {
    std::unique_ptr<char[]> bytes;
    std::size_t size = 0;
};

// A queue between two threads. After close(), pop() still hands out what is left.
class BufferQueue {
public:
    void push(Buffer buffer);
    // Waits for a buffer; an empty one (no bytes) once the queue is closed and drained.
    Buffer pop();
    void close();

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Buffer> buffers_;
    bool closed_ = false;
};

// Passes everything written to it on to `destination` from another thread, a few buffers behind.
// Buffers gathered by the filter are taken over whole instead of copied. The first buffers are
// written on the calling thread, since starting a thread costs more than it saves on a file of a
// few MiB; the thread and its buffers come only once a buffer is to be handed over after those.
// Without a thread to be had, the calling thread writes everything. Only finish() makes sure that
// everything reached the destination; without it, what is still queued is dropped.
class WriteBehind final : public ByteSink {
public:
    // `buffer_count` buffers of `buffer_size` bytes go round between the two threads, once
    // `written_here_first` bytes have been written on the calling thread.
    WriteBehind(ByteSink& destination, std::size_t buffer_size, std::size_t buffer_count,
                std::uint64_t written_here_first);
    WriteBehind(const WriteBehind&) = delete;
    WriteBehind& operator=(const WriteBehind&) = delete;
    ~WriteBehind();

    // Both rethrow an earlier write's failure, so that the scan stops as soon as one is seen.
    void write(std::string_view bytes) override;
    std::unique_ptr<char[]> write_gathered(std::unique_ptr<char[]> buffer, std::size_t size,
                                           std::size_t capacity) override;
    // Waits until everything is written; rethrows a write's failure.
    void finish();

private:
    void write_buffers(const std::stop_token& stop);
    Buffer empty_buffer();
    void hand_over(Buffer buffer);
    void hand_over_copies();
    [[nodiscard]] bool writes_here() const noexcept;
    void write_here(std::string_view bytes);
    void throw_if_failed() const;

    ByteSink& destination_;
    std::size_t buffer_size_;
    std::size_t buffers_to_allocate_;
    std::uint64_t written_here_limit_;
    std::uint64_t written_here_ = 0;
    BufferQueue empty_;
    BufferQueue filled_;
    Buffer copies_;  // where write() gathers, handed over when full or before a gathered buffer
    bool no_thread_ = false;  // the writing thread could not be started
    std::atomic<bool> failed_ = false;
    std::exception_ptr failure_;  // set by the writing thread before failed_
    std::jthread writer_;         // last, so that it is joined before the rest goes
};

}  // namespace limpa::detail
