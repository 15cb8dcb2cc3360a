// The copy engine on every worker count: the bytes one filter over the whole input would write,
// the first failure in the input's order, and progress on the calling thread.
#include "copy/segmented_copy.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "support/blank_line_model.hpp"
#include "text/blank_line_filter.hpp"

namespace limpa::detail {
namespace {

// Written to by whichever thread holds the turn.
struct RecordingSink final : ByteSink {
    std::mutex mutex;
    std::string bytes;
    int writes = 0;
    int failing_write = 0;  // 1-based; 0 for none
    void write(std::string_view piece) override {
        const std::lock_guard lock(mutex);
        if (++writes == failing_write) throw std::system_error(ENOSPC, std::generic_category());
        bytes += piece;
    }
};

// The input from memory; fails with EIO from `failing_from` on.
ReadAt reading(const std::string& input, std::uint64_t failing_from = UINT64_MAX) {
    return [&input, failing_from](std::uint64_t offset, std::span<char> buffer) -> std::size_t {
        if (offset >= failing_from) throw std::system_error(EIO, std::generic_category());
        if (offset >= input.size()) return 0;
        const auto count = std::min<std::size_t>(buffer.size(), input.size() - offset);
        std::memcpy(buffer.data(), input.data() + offset, count);
        return count;
    };
}

// Up to the last line end: the lines that are whole.
std::string_view whole_lines(std::string_view text) { return text.substr(0, text.rfind('\n') + 1); }

// Text whose lines, CR LF pairs and characters fall across segments, with lines longer than a
// segment among them, kept and blank.
std::string random_text(std::mt19937& random, std::size_t size) {
    static const std::vector<std::string> pieces = {"texto",
                                                    " ",
                                                    "\t",
                                                    "\n",
                                                    "\n",
                                                    "\r\n",
                                                    "\r",
                                                    "ção",
                                                    "\xE3\x80\x80",
                                                    "😀",
                                                    "\xC2\xA0",
                                                    std::string(150, 'x'),
                                                    std::string(150, ' '),
                                                    std::string(40, '\n')};
    std::string text;
    while (text.size() < size) text += pieces[random() % pieces.size()];
    return text;
}

// Small sizes, so that every edge case comes up many times: segments of a byte or a few lines,
// lines that run over several, and output held back so little that a worker often waits for
// another's turn.
struct Sizes {
    std::string name;
    SegmentSettings sizes;
};
const Sizes small_sizes[] = {
    {"one-byte segments", {.segment = 1}},
    {"tiny segments", {.segment = 16}},
    {"segments of a few lines", {.segment = 100}},
    {"larger segments", {.segment = 1000}},
};

// Every size with one worker, with two as on the smallest machines, and with more, which wait for
// each other's turn in other orders.
std::vector<Sizes> with_each_worker_count() {
    std::vector<Sizes> all;
    for (const auto& [name, sizes] : small_sizes) {
        for (unsigned workers = 1; workers <= max_workers; ++workers) {
            all.push_back({name + ", " + std::to_string(workers) + " workers", sizes});
            all.back().sizes.workers = workers;
        }
    }
    return all;
}

TEST(SegmentedCopy, WritesWhatOneFilterWritesForTheWholeInput) {
    std::vector<std::string> inputs = {"",
                                       "x",
                                       "\n",
                                       "\r\n\r\n",
                                       std::string(1000, 'a'),
                                       std::string(1000, ' ') + "x",
                                       std::string(1000, ' '),
                                       std::string(500, '\n') + "fim",
                                       "a\r" + std::string(200, '\r') + "\nb"};
    std::mt19937 random(5);
    for (int count = 0; count < 150; ++count)
        inputs.push_back(random_text(random, random() % 3000));

    for (const auto& [name, sizes] : with_each_worker_count()) {
        for (const std::string_view line_end : {"\n", "\r\n"}) {
            for (const std::string& input : inputs) {
                RecordingSink sink;
                copy_in_segments(reading(input), input.size(), sink, line_end, {}, sizes);
                ASSERT_EQ(sink.bytes, testing::clean_in_memory(input, line_end).output)
                    << name << ", " << (line_end == "\n" ? "LF" : "CR LF") << " out, input of "
                    << input.size() << " bytes";
            }
        }
    }
}

TEST(SegmentedCopy, ReportsTheFirstInvalidSequenceAtItsPlaceInTheWholeInput) {
    std::mt19937 random(9);
    for (const auto& [name, sizes] : with_each_worker_count()) {
        for (int count = 0; count < 40; ++count) {
            std::string input = random_text(random, 2000);
            // One bad byte, or two, the second in a later segment than the first.
            const auto insert = [&input](std::size_t at, std::string_view bad) {
                input = input.substr(0, at).append(bad).append(input.substr(at));
            };
            insert(random() % input.size(), "\xFF");
            if (count % 2 == 0) insert(input.size() - random() % 500, "\xC3\x28");
            const testing::ModelResult expected = testing::clean_in_memory(input);
            ASSERT_TRUE(expected.failure);
            RecordingSink sink;
            try {
                copy_in_segments(reading(input), input.size(), sink, "\n", {}, sizes);
                ADD_FAILURE() << name << ": no failure";
            } catch (const InvalidUtf8& error) {
                EXPECT_EQ(error.offset(), expected.failure->offset) << name;
                EXPECT_EQ(error.line(), expected.failure->line) << name;
            }
            // Every line before the bad one is written, in order; at most the start of that
            // one follows.
            EXPECT_TRUE(expected.output.starts_with(sink.bytes)) << name;
            EXPECT_EQ(whole_lines(sink.bytes), whole_lines(expected.output)) << name;
        }
    }
}

TEST(SegmentedCopy, AFailedReadOrWriteStopsTheCopy) {
    std::mt19937 random(3);
    const std::string input = random_text(random, 20000);
    for (const auto& [name, sizes] : with_each_worker_count()) {
        SCOPED_TRACE(name);
        for (const std::uint64_t failing_from : {0, 1000, 15000}) {
            RecordingSink sink;
            EXPECT_THROW(
                copy_in_segments(reading(input, failing_from), input.size(), sink, "\n", {}, sizes),
                std::system_error);
        }
        for (const int failing_write : {1, 5, 20}) {
            RecordingSink sink;
            sink.failing_write = failing_write;
            EXPECT_THROW(copy_in_segments(reading(input), input.size(), sink, "\n", {}, sizes),
                         std::system_error);
            EXPECT_EQ(sink.writes, failing_write) << "writing went on after the failure";
        }
    }
}

TEST(SegmentedCopy, ReportsProgressOnTheCallingThreadAndStopsWhenTold) {
    std::mt19937 random(13);
    const std::string input = random_text(random, 20000);
    const SegmentSettings sizes{.segment = 512, .workers = max_workers};
    // The other workers read slowly, so that the calling one cleans many segments whatever the
    // machine's speed (an emulated processor included) and reports after each.
    const auto caller = std::this_thread::get_id();
    const ReadAt slow_elsewhere = [read = reading(input), caller](std::uint64_t offset,
                                                                  std::span<char> buffer) {
        if (std::this_thread::get_id() != caller) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return read(offset, buffer);
    };

    std::vector<std::uint64_t> cleaned_so_far;
    RecordingSink sink;
    copy_in_segments(
        slow_elsewhere, input.size(), sink, "\n",
        [&](std::uint64_t cleaned, std::uint64_t input_size) {
            EXPECT_EQ(std::this_thread::get_id(), caller);
            EXPECT_EQ(input_size, input.size());
            cleaned_so_far.push_back(cleaned);
            return true;
        },
        sizes);
    ASSERT_GE(cleaned_so_far.size(), 2u);
    EXPECT_TRUE(std::ranges::is_sorted(cleaned_so_far));
    EXPECT_EQ(cleaned_so_far.back(), input.size());

    int calls = 0;
    RecordingSink stopped_sink;
    EXPECT_THROW(copy_in_segments(
                     slow_elsewhere, input.size(), stopped_sink, "\n",
                     [&](std::uint64_t, std::uint64_t) { return ++calls < 3; }, sizes),
                 CopyCancelled);
    EXPECT_EQ(calls, 3) << "the copy went on after it was cancelled";
    EXPECT_TRUE(testing::clean_in_memory(input).output.starts_with(stopped_sink.bytes));
}

}  // namespace
}  // namespace limpa::detail
