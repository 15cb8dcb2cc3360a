// The copy engine on every worker count and both ways of writing: the bytes one filter over the
// whole input would write, exactly the whole lines before a failure in any segment, the first
// failure in the input's order, and progress and a stop on the calling thread.
#include "copy/pipeline.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "support/blank_line_model.hpp"
#include "text/blank_line_filter.hpp"

namespace limpa::detail {
namespace {

// The ways a destination takes the output: at offsets, its room reserved first or not, or in
// order, as a device or a pipe takes it.
enum class Writing { at_offsets_preallocated, at_offsets, in_order };

// A destination in memory. Preallocation fills it with zeros, which the cut must take away again.
class RecordingOutput final : public PipelineOutput {
public:
    explicit RecordingOutput(Writing writing) : writing_(writing) {}

    [[nodiscard]] bool takes_writes_at_offsets() const noexcept override {
        return writing_ != Writing::in_order;
    }
    bool preallocate(std::uint64_t size) noexcept override {
        if (writing_ != Writing::at_offsets_preallocated) return false;
        const std::lock_guard lock(mutex_);
        bytes.assign(size, '\0');
        return true;
    }
    // A failing write takes the first half of its piece, as a full disk may.
    void write_at(std::uint64_t offset, std::string_view piece, std::size_t& written) override {
        EXPECT_NE(writing_, Writing::in_order);
        const std::lock_guard lock(mutex_);
        const bool failing = ++writes == failing_write;
        if (failing) {
            piece = piece.substr(0, piece.size() / 2);
            failed_offset = offset + piece.size();
        }
        if (bytes.size() < offset + piece.size()) bytes.resize(offset + piece.size());
        bytes.replace(offset, piece.size(), piece);
        written = piece.size();
        if (failing) throw std::system_error(ENOSPC, std::generic_category());
    }
    void write(std::string_view piece) override {
        EXPECT_EQ(writing_, Writing::in_order);
        const std::lock_guard lock(mutex_);
        if (++writes == failing_write) throw std::system_error(ENOSPC, std::generic_category());
        bytes += piece;
    }
    void cut_to(std::uint64_t size) override {
        EXPECT_NE(writing_, Writing::in_order);
        const std::lock_guard lock(mutex_);
        bytes.resize(size);
    }

    std::string bytes;
    int writes = 0;
    int failing_write = 0;  // 1-based; 0 for none
    std::optional<std::uint64_t> failed_offset;

private:
    Writing writing_;
    std::mutex mutex_;
};

// The input from memory; fails with EIO for a read from `failing_from` on, but for one that only
// finds the end.
ReadAt reading(const std::string& input, std::uint64_t failing_from = UINT64_MAX) {
    return [&input, failing_from](std::uint64_t offset, std::span<char> buffer) -> std::size_t {
        if (offset >= input.size()) return 0;
        if (offset >= failing_from) throw std::system_error(EIO, std::generic_category());
        const auto count = std::min<std::size_t>(buffer.size(), input.size() - offset);
        std::memcpy(buffer.data(), input.data() + offset, count);
        return count;
    };
}

// Up to the last line end: the lines that are whole.
std::string whole_lines(std::string_view text) {
    return std::string(text.substr(0, text.rfind('\n') + 1));
}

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
// and lines that run over several.
struct Case {
    std::string name;
    PipelineSettings settings;
    Writing writing;
};
std::vector<Case> every_case() {
    const std::pair<const char*, std::size_t> sizes[] = {{"one-byte segments", 1},
                                                         {"tiny segments", 16},
                                                         {"segments of a few lines", 100},
                                                         {"larger segments", 1000}};
    const std::pair<const char*, Writing> writings[] = {
        {"preallocated", Writing::at_offsets_preallocated},
        {"at offsets", Writing::at_offsets},
        {"in order", Writing::in_order}};
    std::vector<Case> all;
    for (const auto& [size_name, size] : sizes) {
        for (unsigned workers = 1; workers <= copy_settings::max_workers; ++workers) {
            for (const auto& [writing_name, writing] : writings) {
                all.push_back({std::string(size_name) + ", " + std::to_string(workers) +
                                   " workers, " + writing_name,
                               {.segment = size, .workers = workers},
                               writing});
            }
        }
    }
    return all;
}

TEST(Pipeline, WritesWhatOneFilterWritesForTheWholeInput) {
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
    for (int count = 0; count < 100; ++count)
        inputs.push_back(random_text(random, random() % 3000));

    for (const auto& [name, settings, writing] : every_case()) {
        for (const std::string_view line_end : {"\n", "\r\n"}) {
            for (const std::string& input : inputs) {
                RecordingOutput output(writing);
                copy_through_pipeline(reading(input), input.size(), output, line_end, {}, settings);
                ASSERT_EQ(output.bytes, testing::clean_in_memory(input, line_end).output)
                    << name << ", " << (line_end == "\n" ? "LF" : "CR LF") << " out, input of "
                    << input.size() << " bytes";
            }
        }
    }
}

// Leading whitespace past what the filter holds in memory is read again from the input when its
// line turns out kept, whichever segment it starts in and however many it spans.
TEST(Pipeline, LongLeadingWhitespaceIsReadAgainFromTheInput) {
    const std::size_t bound = BlankLineFilter::held_in_memory;
    const std::string kept_after_long_whitespace = "a\n" + std::string(bound + 5000, ' ') + "x\n";
    const std::string inputs[] = {
        kept_after_long_whitespace,
        std::string(3 * bound, '\t') + "\nb\n" + kept_after_long_whitespace,
        "c\n" + std::string(2 * bound + 7, ' ') + "\xE3\x80\x80" + std::string(bound, ' ') + "y",
    };
    for (const std::string& input : inputs) {
        for (const std::size_t segment : {std::size_t{4096}, std::size_t{1} << 20}) {
            for (unsigned workers = 1; workers <= copy_settings::max_workers; ++workers) {
                RecordingOutput output(Writing::at_offsets_preallocated);
                copy_through_pipeline(reading(input), input.size(), output, "\n", {},
                                      {.segment = segment, .workers = workers});
                EXPECT_TRUE(output.bytes == testing::clean_in_memory(input).output)
                    << "segments of " << segment << ", " << workers << " workers";
            }
        }
    }
}

TEST(Pipeline, ReportsTheFirstInvalidSequenceAtItsPlaceAndKeepsExactlyTheLinesBefore) {
    std::mt19937 random(9);
    for (const auto& [name, settings, writing] : every_case()) {
        for (int count = 0; count < 25; ++count) {
            std::string input = random_text(random, 2000);
            // One bad byte, or two, the second in a later segment than the first.
            const auto insert = [&input](std::size_t at, std::string_view bad) {
                input = input.substr(0, at).append(bad).append(input.substr(at));
            };
            insert(random() % input.size(), "\xFF");
            if (count % 2 == 0) insert(input.size() - random() % 500, "\xC3\x28");
            const testing::ModelResult expected = testing::clean_in_memory(input);
            ASSERT_TRUE(expected.failure);
            RecordingOutput output(writing);
            try {
                copy_through_pipeline(reading(input), input.size(), output, "\n", {}, settings);
                ADD_FAILURE() << name << ": no failure";
            } catch (const InvalidUtf8& error) {
                EXPECT_EQ(error.offset(), expected.failure->offset) << name;
                EXPECT_EQ(error.line(), expected.failure->line) << name;
            }
            if (writing == Writing::in_order) {
                // The destination cuts what it was given back to its last line end itself.
                EXPECT_TRUE(expected.output.starts_with(output.bytes)) << name;
                EXPECT_EQ(whole_lines(output.bytes), whole_lines(expected.output)) << name;
            } else {
                EXPECT_EQ(output.bytes, whole_lines(expected.output)) << name;
            }
        }
    }
}

// Short lines around one kept line that spans several segments, so that a failure can come in the
// first segment, one in the middle, the last, or inside the long line.
struct Positions {
    std::string input;
    std::size_t long_line_begin;
    std::size_t long_line_end;
};
Positions text_with_a_long_line(std::size_t segment) {
    std::string input;
    for (int line = 0; input.size() < 10 * segment; ++line) {
        input += line % 4 == 0 ? " \t\n" : "linha " + std::to_string(line) + "\n";
    }
    const std::size_t begin = input.size();
    input += std::string(5 * segment, 'x') + "\n";
    const std::size_t end = input.size();
    for (int line = 0; input.size() < end + 10 * segment; ++line) {
        input += line % 3 == 0 ? "\r\n" : "fim " + std::to_string(line) + "\r\n";
    }
    return {input, begin, end};
}

TEST(Pipeline, AFailedReadInAnySegmentKeepsExactlyTheWholeLinesBeforeIt) {
    constexpr std::size_t segment = 100;
    const auto [input, long_begin, long_end] = text_with_a_long_line(segment);
    // The segment that starts at each failing read is the first one whose bytes cannot be read;
    // the one before reads its last line whole, past the failing offset.
    const auto lines_before_segment = [&input](std::size_t at) {
        return at == 0 ? std::string{}
                       : testing::clean_in_memory(input.substr(0, input.find('\n', at) + 1)).output;
    };
    const struct {
        const char* where;
        std::size_t failing_from;
        std::string kept;
    } cases[] = {
        {"first segment", 0, ""},
        {"a middle segment", 4 * segment, lines_before_segment(4 * segment)},
        {"inside the long line", long_begin + 3 * segment,
         testing::clean_in_memory(input.substr(0, long_begin)).output},
        {"the last segment", input.size() / segment * segment,
         lines_before_segment(input.size() / segment * segment)},
    };
    for (const auto& [name, settings, writing] : every_case()) {
        if (settings.segment != segment || writing == Writing::in_order) continue;
        for (const auto& [where, failing_from, kept] : cases) {
            SCOPED_TRACE(name + ", " + where);
            RecordingOutput output(writing);
            EXPECT_THROW(copy_through_pipeline(reading(input, failing_from), input.size(), output,
                                               "\n", {}, settings),
                         std::system_error);
            EXPECT_EQ(output.bytes, kept);
        }
    }
}

// However the writes fall among the workers, what is kept is every whole line before the place of
// the write that failed, and nothing after it.
TEST(Pipeline, AFailedWriteInAnySegmentKeepsExactlyTheWholeLinesBeforeIt) {
    constexpr std::size_t segment = 100;
    const std::string input = text_with_a_long_line(segment).input;
    const std::string clean = testing::clean_in_memory(input).output;
    for (const auto& [name, settings, writing] : every_case()) {
        if (settings.segment != segment) continue;
        RecordingOutput clean_run(writing);
        copy_through_pipeline(reading(input), input.size(), clean_run, "\n", {}, settings);
        ASSERT_GE(clean_run.writes, 20);
        for (const int failing_write : {1, clean_run.writes / 2, clean_run.writes}) {
            SCOPED_TRACE(name + ", write " + std::to_string(failing_write) + " failing");
            RecordingOutput output(writing);
            output.failing_write = failing_write;
            EXPECT_THROW(
                copy_through_pipeline(reading(input), input.size(), output, "\n", {}, settings),
                std::system_error);
            if (writing == Writing::in_order) {
                EXPECT_EQ(output.writes, failing_write) << "writing went on after the failure";
                EXPECT_TRUE(clean.starts_with(output.bytes));
            } else {
                ASSERT_TRUE(output.failed_offset);
                EXPECT_EQ(output.bytes, whole_lines(clean.substr(0, *output.failed_offset)));
            }
        }
    }
}

TEST(Pipeline, ReportsProgressOnTheCallingThreadAndStopsWhenTold) {
    std::mt19937 random(13);
    const std::string input = random_text(random, 20000);
    const PipelineSettings settings{.segment = 512, .workers = copy_settings::max_workers};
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

    std::vector<std::uint64_t> placed_so_far;
    RecordingOutput output(Writing::at_offsets_preallocated);
    copy_through_pipeline(
        slow_elsewhere, input.size(), output, "\n",
        [&](std::uint64_t placed) {
            EXPECT_EQ(std::this_thread::get_id(), caller);
            placed_so_far.push_back(placed);
            return true;
        },
        settings);
    ASSERT_GE(placed_so_far.size(), 2u);
    EXPECT_TRUE(std::ranges::is_sorted(placed_so_far));
    EXPECT_EQ(placed_so_far.back(), input.size());

    int calls = 0;
    RecordingOutput stopped_output(Writing::at_offsets);
    EXPECT_THROW(copy_through_pipeline(
                     slow_elsewhere, input.size(), stopped_output, "\n",
                     [&](std::uint64_t) { return ++calls < 3; }, settings),
                 CopyCancelled);
    EXPECT_EQ(calls, 3) << "the copy went on after it was cancelled";
}

// A stop once the output has its place past the first segment, the middle, inside the long line,
// or at the very end: the copy ends with CopyCancelled on every worker count.
TEST(Pipeline, AStopInAnySegmentEndsTheCopy) {
    constexpr std::size_t segment = 100;
    const auto [input, long_begin, long_end] = text_with_a_long_line(segment);
    for (const auto& [name, settings, writing] : every_case()) {
        if (settings.segment != segment) continue;
        for (const std::size_t stop_from :
             {std::size_t{1}, input.size() / 2, long_begin + segment, input.size()}) {
            SCOPED_TRACE(name + ", stopped from " + std::to_string(stop_from));
            RecordingOutput output(writing);
            bool stopped = false;
            EXPECT_THROW(copy_through_pipeline(
                             reading(input), input.size(), output, "\n",
                             [&](std::uint64_t placed) {
                                 EXPECT_FALSE(stopped) << "told again after the stop";
                                 stopped = placed >= stop_from;
                                 return !stopped;
                             },
                             settings),
                         CopyCancelled);
        }
    }
}

}  // namespace
}  // namespace limpa::detail
