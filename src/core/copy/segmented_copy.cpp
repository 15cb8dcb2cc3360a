// The copy engine: workers that take whole segments in turn and write their output in order.
#include "copy/segmented_copy.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "copy/page_aligned_buffer.hpp"
#include "copy/write_behind.hpp"
#include "text/blank_line_filter.hpp"

#if defined(__linux__)
#include <sched.h>
#endif

namespace limpa::detail {

namespace {

// Unwinds a thread's segment once the copy has stopped elsewhere.
struct Stopped {};

// How often a thread that reports progress does so while it waits for the others.
constexpr auto progress_interval = std::chrono::milliseconds(50);

// What a segment's first read takes past its range, to finish its last line: mostly a few bytes
// are needed, and the next segment reads them again.
std::size_t tail_size(const SegmentSettings& settings) noexcept {
    return std::min<std::size_t>(page_size, settings.segment);
}

// The processors this program may run on: those of its affinity mask, where the system has one.
unsigned processors_available() noexcept {
#if defined(__linux__)
    cpu_set_t processors;
    if (sched_getaffinity(0, sizeof processors, &processors) == 0) {
        return static_cast<unsigned>(CPU_COUNT(&processors));
    }
#endif
    return std::thread::hardware_concurrency();
}

// Which segment's output goes out next, and how the copy ends.
class SegmentOrder {
public:
    // The turn once the input's end has been cleaned: no segment is left.
    static constexpr std::uint64_t input_done = UINT64_MAX;

    // Waits until `segment` holds the turn, calling `while_waiting` now and then if given; false
    // once the copy has stopped, or when an earlier segment has taken this one's bytes, which
    // only a source changing while it is read can cause.
    bool wait_for_turn(std::uint64_t segment, const std::function<void()>& while_waiting) {
        return wait_until([&] { return turn_ >= segment; }, while_waiting) && holds_turn(segment);
    }
    // Waits until the turn has gone past `segment`; false once the copy has stopped.
    bool wait_past(std::uint64_t segment, const std::function<void()>& while_waiting) {
        return wait_until([&] { return turn_ > segment; }, while_waiting);
    }
    [[nodiscard]] bool holds_turn(std::uint64_t segment) const noexcept { return turn_ == segment; }
    // The first segment that may still have output of its own.
    [[nodiscard]] std::uint64_t turn() const noexcept { return turn_; }
    // By the segment that holds the turn, once its output is written; `next_open` is the first
    // later segment that may start a line of its own, those before it lying inside the last line.
    void pass_turn(std::uint64_t lines_ended, std::uint64_t next_open) {
        {
            const std::lock_guard lock(mutex_);
            lines_before_turn_ += lines_ended;
            advance(std::max(turn_ + 1, next_open));
        }
        changed_.notify_all();
    }
    // A segment with no output of its own, whose bytes its predecessor cleans: passed over when
    // its turn comes, without waiting for it.
    void pass_over(std::uint64_t segment) {
        {
            const std::lock_guard lock(mutex_);
            if (turn_ > segment) return;
            if (turn_ < segment) {
                passed_over_.push_back(segment);
                return;
            }
            advance(turn_ + 1);
        }
        changed_.notify_all();
    }
    // Only for the segment that holds the turn.
    [[nodiscard]] std::uint64_t lines_before_turn() const {
        const std::lock_guard lock(mutex_);
        return lines_before_turn_;
    }

    void stop(std::exception_ptr failure) {
        {
            const std::lock_guard lock(mutex_);
            if (!failure_) failure_ = std::move(failure);
            stopped_ = true;
        }
        changed_.notify_all();
    }
    [[nodiscard]] bool stopped() const noexcept { return stopped_; }
    void rethrow_failure() const {
        const std::lock_guard lock(mutex_);
        if (failure_) std::rethrow_exception(failure_);
    }

    void thread_done() {
        {
            const std::lock_guard lock(mutex_);
            ++threads_done_;
        }
        changed_.notify_all();
    }
    void wait_for_threads(int count, const std::function<void()>& while_waiting) {
        wait_until([&] { return threads_done_ == count; }, while_waiting);
    }

private:
    template <typename Condition>
    bool wait_until(Condition condition, const std::function<void()>& while_waiting) {
        std::unique_lock lock(mutex_);
        while (!condition() && !stopped_) {
            if (!while_waiting) {
                changed_.wait(lock);
                continue;
            }
            if (!changed_.wait_for(lock, progress_interval,
                                   [&] { return condition() || stopped_; })) {
                lock.unlock();
                while_waiting();
                lock.lock();
            }
        }
        return !stopped_;
    }
    void advance(std::uint64_t turn) {
        std::erase_if(passed_over_, [turn](std::uint64_t passed) { return passed < turn; });
        while (std::erase(passed_over_, turn) != 0) ++turn;
        turn_ = turn;
    }

    // Both change under the lock, so that a wait cannot miss them, and are read without it too.
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::atomic<std::uint64_t> turn_ = 0;
    std::atomic<bool> stopped_ = false;
    std::vector<std::uint64_t> passed_over_;  // after the turn, so not yet passed
    std::uint64_t lines_before_turn_ = 0;
    std::exception_ptr failure_;
    int threads_done_ = 0;
};

// One segment's output: written straight on while the segment holds the turn, gathered until
// then.
class SegmentOutput final : public ByteSink {
public:
    SegmentOutput(ByteSink& destination, SegmentOrder& order, std::size_t held_limit,
                  std::function<void()> while_waiting)
        : destination_(destination),
          order_(order),
          held_limit_(held_limit),
          while_waiting_(std::move(while_waiting)) {}

    void begin(std::uint64_t segment) {
        segment_ = segment;
        writes_through_ = false;
    }

    void write(std::string_view bytes) override {
        if (writes_through()) {
            out().write(bytes);
            return;
        }
        while (!bytes.empty()) {
            if (held_.empty() || held_.back().size == capacity) {
                held_.push_back({.bytes = spare_buffer(), .size = 0});
            }
            Held& last = held_.back();
            const std::size_t count = std::min(bytes.size(), capacity - last.size);
            std::memcpy(last.bytes.get() + last.size, bytes.data(), count);
            last.size += count;
            held_size_ += count;
            bytes.remove_prefix(count);
        }
        if (held_size_ >= held_limit_) take_turn();
    }

    std::unique_ptr<char[]> write_gathered(std::unique_ptr<char[]> buffer, std::size_t size,
                                           std::size_t buffer_capacity) override {
        if (buffer_capacity != capacity) {
            write({buffer.get(), size});
            return buffer;
        }
        if (writes_through()) return out().write_gathered(std::move(buffer), size, capacity);
        held_.push_back({.bytes = std::move(buffer), .size = size});
        held_size_ += size;
        auto spare = spare_buffer();
        if (held_size_ >= held_limit_) take_turn();
        return spare;
    }

    // For the rest of a segment that a line longer than a segment has made long: the other workers
    // have nothing to do meanwhile, so a thread of its own writes behind the one that cleans it
    // (docs/performance.md). Without a thread to be had, the worker writes itself.
    void write_behind() {
        if (!writes_through_) take_turn();
        if (!behind_) behind_.emplace(destination_, capacity, 2, 0);
    }

    // Only for the segment that holds the turn, when the copy stops: writes what is held and what
    // the thread writing behind still has, without passing the turn on.
    void write_out_before_stop() {
        if (!writes_through_) write_held();
        finish_writing_behind();
    }

    // Writes what is held once the segment holds the turn, and passes it on.
    void end(std::uint64_t lines_ended, std::uint64_t next_open) {
        if (!writes_through_) take_turn();
        finish_writing_behind();
        order_.pass_turn(lines_ended, next_open);
    }

private:
    static constexpr std::size_t capacity = BlankLineFilter::output_capacity;
    struct Held {
        std::unique_ptr<char[]> bytes;
        std::size_t size;
    };

    ByteSink& out() { return behind_ ? static_cast<ByteSink&>(*behind_) : destination_; }
    void finish_writing_behind() {
        if (!behind_) return;
        behind_->finish();
        behind_.reset();
    }
    bool writes_through() {
        if (!writes_through_ && order_.holds_turn(segment_)) write_held();
        return writes_through_;
    }
    void take_turn() {
        if (!order_.wait_for_turn(segment_, while_waiting_)) throw Stopped{};
        write_held();
    }
    void write_held() {
        writes_through_ = true;
        for (Held& held : held_) {
            destination_.write({held.bytes.get(), held.size});
            spares_.push_back(std::move(held.bytes));
        }
        held_.clear();
        held_size_ = 0;
    }
    std::unique_ptr<char[]> spare_buffer() {
        if (spares_.empty()) return std::make_unique_for_overwrite<char[]>(capacity);
        auto spare = std::move(spares_.back());
        spares_.pop_back();
        return spare;
    }

    ByteSink& destination_;
    SegmentOrder& order_;
    std::size_t held_limit_;
    std::function<void()> while_waiting_;
    std::uint64_t segment_ = 0;
    bool writes_through_ = false;
    std::vector<Held> held_;
    std::size_t held_size_ = 0;
    std::vector<std::unique_ptr<char[]>> spares_;  // kept for the next segments
    std::optional<WriteBehind> behind_;            // last, so that it stops first
};

class SegmentedCopy {
public:
    SegmentedCopy(const ReadAt& read_at, std::uint64_t input_size, ByteSink& destination,
                  std::string_view line_end, const ProgressReport& report_progress,
                  SegmentSettings settings)
        : read_at_(read_at),
          input_size_(input_size),
          destination_(destination),
          line_end_(line_end),
          report_progress_(report_progress),
          settings_(settings) {}

    void run() {
        {
            std::vector<std::jthread> helpers;
            const unsigned threads = std::max(settings_.workers, 1u);
            helpers.reserve(threads - 1);
            try {
                while (helpers.size() + 1 < threads) {
                    helpers.emplace_back([this] { work(false); });
                }
            } catch (const std::system_error&) {
                // Fewer threads to be had: those started take every segment between them.
            }
            work(true);
            try {
                order_.wait_for_threads(static_cast<int>(helpers.size()) + 1,
                                        [this] { check_progress(); });
            } catch (...) {
                order_.stop(std::current_exception());  // the helpers stop before they are joined
            }
        }
        order_.rethrow_failure();
        check_progress();
    }

private:
    // One thread's share: segments taken in turn with the other threads until the input ends.
    void work(bool reports_progress) {
        try {
            Worker worker(*this, reports_progress);
            for (;;) {
                const std::uint64_t segment = next_segment_.fetch_add(1);
                if (order_.turn() == SegmentOrder::input_done) break;
                if (segment < order_.turn()) continue;  // inside a line an earlier one finished
                const Next next = worker.copy_segment(segment);
                if (next == Next::stop || order_.stopped()) break;
                // A line longer than a segment: the segments after it would only be searched for
                // its end, reading what another thread reads, so this one waits for that end.
                if (next == Next::wait_past_line &&
                    !order_.wait_past(segment, worker.while_waiting())) {
                    break;
                }
            }
        } catch (...) {
            // Only the reporting thread's cancellation and a failure to start get here.
            order_.stop(std::current_exception());
        }
        order_.thread_done();
    }

    // Throws CopyCancelled when told to stop.
    void check_progress() {
        if (!report_progress_) return;
        const std::uint64_t cleaned = bytes_cleaned_.load(std::memory_order_relaxed);
        if (cleaned == last_reported_) return;
        last_reported_ = cleaned;
        if (!report_progress_(cleaned, input_size_)) throw CopyCancelled{};
    }

    // What a worker does once it is done with a segment: take another, first wait until the
    // turn has passed a segment that lay inside a long line, or take no more (the input has
    // ended, or the copy has stopped).
    enum class Next { take_another, wait_past_line, stop };

    class Worker {
    public:
        Worker(SegmentedCopy& copy, bool reports_progress)
            : copy_(copy),
              reports_progress_(reports_progress),
              buffer_(copy.settings_.segment + tail_size(copy.settings_)),
              output_(copy.destination_, copy.order_, copy.settings_.segment, while_waiting()) {}

        Next copy_segment(std::uint64_t segment) {
            std::uint64_t begin = 0;
            try {
                return copy_segment(segment, begin);
            } catch (const Stopped&) {
                return Next::stop;
            } catch (const CopyCancelled&) {
                copy_.order_.stop(std::current_exception());
                return Next::stop;
            } catch (const InvalidUtf8& error) {
                // Its place in the whole input is known once every earlier line is counted.
                if (copy_.order_.wait_for_turn(segment, while_waiting())) {
                    stop_after_failure(std::make_exception_ptr(InvalidUtf8(
                        begin + error.offset(), copy_.order_.lines_before_turn() + error.line(),
                        error.bytes_before(), error.bytes_from())));
                }
                return Next::stop;
            } catch (...) {
                // A failure in an earlier segment comes first. After a failed write nothing more
                // is written, which could leave a gap in the output.
                const std::exception_ptr failure = std::current_exception();
                if (copy_.order_.wait_for_turn(segment, while_waiting())) {
                    if (read_failed_) {
                        stop_after_failure(failure);
                    } else {
                        copy_.order_.stop(failure);
                    }
                }
                return Next::stop;
            }
        }

        // What to do while waiting for the other threads: report progress, on the thread that does.
        std::function<void()> while_waiting() {
            if (!reports_progress_) return {};
            return [this] { copy_.check_progress(); };
        }

    private:
        // With the turn held: the lines this segment took before the failure go out after every
        // earlier segment's, as a copy in one piece would have written them; a failure to write
        // them is the one told.
        void stop_after_failure(std::exception_ptr failure) {
            try {
                filter_.flush();
                output_.write_out_before_stop();
            } catch (...) {
                failure = std::current_exception();
            }
            copy_.order_.stop(std::move(failure));
        }

        Next copy_segment(std::uint64_t segment, std::uint64_t& begin) {
            const std::size_t size = copy_.settings_.segment;
            const std::uint64_t nominal_begin = segment * size;
            const std::uint64_t nominal_end = nominal_begin + size;
            // One read: the segment, and the start of what follows, where its last line ends.
            const std::size_t first_read = size + tail_size(copy_.settings_);
            std::size_t count = read(nominal_begin, first_read);
            std::size_t from = 0;  // where the segment starts in the buffer
            if (segment > 0) {
                // The segment starts after the first LF in its range; without one, the segment
                // before takes the whole range.
                const std::string_view range(buffer_.get(), std::min(count, size));
                const std::size_t lf = range.find('\n');
                if (lf == std::string_view::npos) {
                    copy_.order_.pass_over(segment);
                    return count < size ? Next::stop : Next::wait_past_line;
                }
                from = lf + 1;
            }
            begin = nominal_begin + from;
            output_.begin(segment);
            filter_.restart();
            std::uint64_t offset = nominal_begin;  // of the buffer's first byte
            bool input_ended = false;
            std::uint64_t end = begin;  // past the last byte cleaned
            for (std::size_t requested = first_read;;) {
                std::string_view cleaned(buffer_.get() + from, count - from);
                // The segment ends after the first LF past its range, where the next one starts.
                bool ends_here = false;
                if (offset + count > nominal_end) {
                    const std::size_t past_range =
                        offset >= nominal_end ? 0 : static_cast<std::size_t>(nominal_end - offset);
                    const std::size_t lf =
                        cleaned.find('\n', past_range - std::min(past_range, from));
                    if (lf != std::string_view::npos) {
                        cleaned = cleaned.substr(0, lf + 1);
                        ends_here = true;
                    }
                }
                end = offset + from + cleaned.size();
                filter_.feed(cleaned);
                copy_.bytes_cleaned_.fetch_add(cleaned.size(), std::memory_order_relaxed);
                if (reports_progress_) copy_.check_progress();
                if (copy_.order_.stopped()) throw Stopped{};
                if (ends_here) break;
                if (count < requested) {
                    input_ended = true;
                    break;
                }
                // A line longer than the segment: on through it a quarter of a segment at a time,
                // pieces that stay in the cache until the thread writing behind has taken them.
                if (requested != first_read) output_.write_behind();
                offset += count;
                from = 0;
                requested = std::max<std::size_t>(size / 4, 1);
                count = read(offset, requested);
            }
            filter_.finish();
            // The segment that holds the LF this one ends with is the next that may start a line.
            output_.end(filter_.line_number() - 1,
                        input_ended ? SegmentOrder::input_done : (end - 1) / size);
            return input_ended ? Next::stop : Next::take_another;
        }

        // Fills the buffer with `size` bytes from `offset`, fewer only at the input's end.
        std::size_t read(std::uint64_t offset, std::size_t size) {
            try {
                std::size_t filled = 0;
                while (filled < size) {
                    const std::size_t count =
                        copy_.read_at_(offset + filled, {buffer_.get() + filled, size - filled});
                    if (count == 0) break;
                    filled += count;
                }
                return filled;
            } catch (...) {
                read_failed_ = true;
                throw;
            }
        }

        SegmentedCopy& copy_;
        bool reports_progress_;
        bool read_failed_ = false;  // the copy stops on a failure of the input's, not the output's
        PageAlignedBuffer buffer_;
        SegmentOutput output_;
        // One for every segment, whose buffers serve them all.
        BlankLineFilter filter_{output_, copy_.line_end_};
    };

    const ReadAt& read_at_;
    std::uint64_t input_size_;
    ByteSink& destination_;
    std::string_view line_end_;
    const ProgressReport& report_progress_;
    SegmentSettings settings_;
    SegmentOrder order_;
    std::atomic<std::uint64_t> next_segment_ = 0;
    std::atomic<std::uint64_t> bytes_cleaned_ = 0;
    std::uint64_t last_reported_ = 0;  // by the reporting thread only
};

}  // namespace

// A worker pays for its start and the first touch of its buffers from two segments of its own on
// (docs/performance.md).
SegmentSettings segment_settings_for(std::uint64_t input_size) {
    const std::uint64_t segment_pairs = input_size / (2 * segment_size);
    const unsigned processors = std::clamp(processors_available(), 1u, max_workers);
    return {
        .segment = segment_size,
        .workers = static_cast<unsigned>(std::clamp<std::uint64_t>(segment_pairs, 1, processors))};
}

void copy_in_segments(const ReadAt& read_at, std::uint64_t input_size, ByteSink& destination,
                      std::string_view line_end, const ProgressReport& report_progress,
                      SegmentSettings settings) {
    SegmentedCopy(read_at, input_size, destination, line_end, report_progress, settings).run();
}

}  // namespace limpa::detail
