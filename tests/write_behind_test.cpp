// Writing on another thread: every byte in order, and a failed write stops the scan.
#include "copy/write_behind.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace limpa::detail {
namespace {

constexpr std::size_t buffer_size = 16;

// Written to from the writing thread; read once that thread is done.
struct RecordingSink final : ByteSink {
    std::string bytes;
    int writes = 0;
    int failing_write = 0;                 // 1-based; 0 for none
    std::vector<std::thread::id> writers;  // the thread of each write
    void write(std::string_view piece) override {
        ++writes;
        writers.push_back(std::this_thread::get_id());
        if (writes == failing_write) throw std::system_error(ENOSPC, std::generic_category());
        bytes += piece;
        if (writes % 3 == 0) std::this_thread::yield();  // let the queue fill now and then
    }
};

// Copied pieces of every size, buffers taken over whole, and buffers of another size, mixed.
TEST(WriteBehind, KeepsTheOrderOfCopiedAndTakenOverBytes) {
    std::mt19937 random(11);
    RecordingSink sink;
    std::string expected;
    {
        WriteBehind writer(sink, buffer_size, 3, 0);
        std::unique_ptr<char[]> gathered = std::make_unique<char[]>(buffer_size);
        for (int step = 0; step < 5000; ++step) {
            std::string piece(random() % 40, '\0');
            for (char& byte : piece) byte = static_cast<char>('a' + random() % 26);
            switch (random() % 3) {
                case 0:
                    writer.write(piece);
                    expected += piece;
                    break;
                case 1: {
                    // All of a handed-back buffer is written, so an undersized one shows up.
                    const std::size_t size = random() % (buffer_size + 1);
                    std::fill_n(gathered.get(), buffer_size, '#');
                    piece.resize(size, '.');
                    std::copy(piece.begin(), piece.end(), gathered.get());
                    gathered = writer.write_gathered(std::move(gathered), size, buffer_size);
                    ASSERT_NE(gathered, nullptr);
                    expected += piece;
                    break;
                }
                default: {
                    auto other = std::make_unique<char[]>(buffer_size / 2);
                    piece.resize(random() % (buffer_size / 2 + 1), '-');
                    std::copy(piece.begin(), piece.end(), other.get());
                    other = writer.write_gathered(std::move(other), piece.size(), buffer_size / 2);
                    ASSERT_NE(other, nullptr);
                    expected += piece;
                    break;
                }
            }
        }
        writer.finish();
    }
    EXPECT_GT(sink.writes, 100);
    EXPECT_TRUE(sink.bytes == expected);
}

TEST(WriteBehind, AFailedWriteReachesTheScanAndNothingIsWrittenAfterIt) {
    RecordingSink sink;
    sink.failing_write = 2;
    WriteBehind writer(sink, buffer_size, 3, 0);
    const std::string piece(buffer_size, 'x');
    try {
        // Buffers go round, so a write soon meets the failure; finish() at the latest.
        for (int count = 0; count < 1000; ++count) writer.write(piece);
        writer.finish();
        FAIL() << "the failure was not passed on";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code(), std::error_code(ENOSPC, std::generic_category()));
    }
    EXPECT_EQ(sink.writes, 2);
    EXPECT_EQ(sink.bytes, piece);
}

TEST(WriteBehind, LessThanABufferIsWrittenAtTheEndOnTheCallingThread) {
    RecordingSink sink;
    WriteBehind writer(sink, buffer_size, 3, 0);
    writer.write("pouco");
    writer.write("");
    EXPECT_EQ(sink.writes, 0);
    writer.finish();
    EXPECT_EQ(sink.writes, 1);
    EXPECT_EQ(sink.bytes, "pouco");
    EXPECT_EQ(sink.writers.back(), std::this_thread::get_id());
}

TEST(WriteBehind, TheFirstBytesAreWrittenOnTheCallingThreadTheRestOnAnother) {
    RecordingSink sink;
    WriteBehind writer(sink, buffer_size, 3, 2 * buffer_size);
    std::string expected;
    for (char letter = 'a'; letter <= 'f'; ++letter) {
        const std::string piece(buffer_size, letter);
        writer.write(piece);
        expected += piece;
    }
    writer.finish();
    ASSERT_EQ(sink.writers.size(), 6u);
    for (std::size_t index = 0; index < sink.writers.size(); ++index) {
        const bool here = sink.writers[index] == std::this_thread::get_id();
        EXPECT_EQ(here, index < 2) << "write " << index;
    }
    EXPECT_EQ(sink.bytes, expected);
}

// Holds its first write until released, as a slow disk would.
struct HeldSink final : ByteSink {
    std::mutex mutex;
    std::condition_variable changed;
    bool holding = false;
    bool released = false;
    std::vector<std::string> writes;
    void write(std::string_view piece) override {
        std::unique_lock lock(mutex);
        if (writes.empty()) {
            holding = true;
            changed.notify_all();
            changed.wait(lock, [this] { return released; });
        }
        writes.emplace_back(piece);
    }
};

// As when the scan fails: what is still queued when the writer goes is dropped, not written.
TEST(WriteBehind, DroppedWithoutFinishingItStopsAtOnce) {
    HeldSink sink;
    auto writer = std::make_unique<WriteBehind>(sink, buffer_size, 3, 0);
    // One buffer on the disk, held there, and two queued behind it.
    for (const char letter : {'a', 'b', 'c'}) writer->write(std::string(buffer_size, letter));
    {
        std::unique_lock lock(sink.mutex);
        sink.changed.wait(lock, [&] { return sink.holding; });
    }
    std::atomic<bool> dropping = false;
    std::thread dropper([&] {
        dropping = true;
        writer.reset();
    });
    while (!dropping) std::this_thread::yield();
    // The dropper is past its flag; this leaves it ample time to tell the writing thread to stop.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    {
        const std::lock_guard lock(sink.mutex);
        sink.released = true;
    }
    sink.changed.notify_all();
    dropper.join();
    EXPECT_EQ(sink.writes, std::vector<std::string>{std::string(buffer_size, 'a')});
}

}  // namespace
}  // namespace limpa::detail
