// The copy engine: workers that clean whole segments in parallel and write each one's output at
// its place in the destination, the places handed on in the input's order.
#include "copy/pipeline.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "copy/page_aligned_buffer.hpp"

#if defined(__linux__)
#include <sched.h>
#endif

namespace limpa::detail {

namespace {

// Unwinds a worker's segment once the copy has stopped elsewhere.
struct Stopped {};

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

// A hint to the processor inside a spin, which frees its resources for the other thread of a core.
inline void spin_pause() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// Which segment takes its place next, where that place is, and how the copy ends. The segment
// that holds the turn knows its place; it hands the next place on as soon as its own output's
// size is known, and a segment that comes for its place after that takes it without a wait.
class Places {
public:
    // The turn once the input's end has been cleaned: no segment is left.
    static constexpr std::uint64_t input_done = UINT64_MAX;

    // The first segment that may still have output of its own.
    [[nodiscard]] std::uint64_t turn() const noexcept { return turn_.load(); }
    // Only for the segment that holds the turn: where its output goes, and the line ends before.
    [[nodiscard]] std::uint64_t offset() const noexcept { return offset_; }
    [[nodiscard]] std::uint64_t lines_before() const noexcept { return lines_before_; }

    // By the segment that holds the turn: `next` holds it now, its output going at `next_offset`.
    // The segments before `next` lie inside this one's last line.
    void pass(std::uint64_t next, std::uint64_t next_offset, std::uint64_t lines_ended) {
        offset_ = next_offset;
        lines_before_ += lines_ended;
        turn_.store(next);
        wake_sleepers();
    }

    void stop() {
        stopped_.store(true);
        wake_sleepers();
    }
    [[nodiscard]] bool stopped() const noexcept { return stopped_.load(); }

    // False once the copy has stopped, or when an earlier segment has taken this one's bytes,
    // which only a source changing while it is read can cause.
    bool wait_for_turn(std::uint64_t segment, const std::function<void()>& while_waiting) {
        return wait_until([&] { return turn_.load() >= segment; }, while_waiting, true) &&
               turn_.load() == segment;
    }
    // Until the turn has gone past `segment`; false once the copy has stopped.
    bool wait_past(std::uint64_t segment, const std::function<void()>& while_waiting) {
        return wait_until([&] { return turn_.load() > segment; }, while_waiting, true);
    }

    void thread_done() {
        threads_done_.fetch_add(1);
        wake_sleepers();
    }
    // Stopped or not.
    void wait_for_threads(unsigned count, const std::function<void()>& while_waiting) {
        wait_until([&] { return threads_done_.load() == count; }, while_waiting, false);
    }

private:
    // A short spin, then a sleep: a place handed on while its next holder spins costs no system
    // call on either side.
    template <typename Condition>
    bool wait_until(Condition condition, const std::function<void()>& while_waiting,
                    bool until_stopped) {
        const auto spin_end = std::chrono::steady_clock::now() + copy_settings::spin_before_sleep;
        for (unsigned spins = 0;; ++spins) {
            if (condition()) return true;
            if (until_stopped && stopped()) return false;
            if (spins % 64 == 63 && std::chrono::steady_clock::now() > spin_end) break;
            spin_pause();
        }
        std::unique_lock lock(mutex_);
        sleepers_.fetch_add(1);
        struct Awake {
            std::atomic<int>& sleepers;
            ~Awake() { sleepers.fetch_sub(1); }
        } awake{sleepers_};
        while (!condition() && !(until_stopped && stopped())) {
            if (!while_waiting) {
                woken_.wait(lock);
            } else if (woken_.wait_for(lock, copy_settings::progress_interval) ==
                       std::cv_status::timeout) {
                lock.unlock();
                while_waiting();
                lock.lock();
            }
        }
        return condition();
    }

    // Seen by a sleeper that checks its condition after counting itself (both sequentially
    // consistent), or it is woken: no wake-up is lost, and none costs a call when nobody sleeps.
    void wake_sleepers() {
        if (sleepers_.load() == 0) return;
        { const std::lock_guard lock(mutex_); }
        woken_.notify_all();
    }

    std::atomic<std::uint64_t> turn_ = 0;
    std::uint64_t offset_ = 0;        // written before turn_ by the holder, read after it
    std::uint64_t lines_before_ = 0;  // the same
    std::atomic<bool> stopped_ = false;
    std::atomic<unsigned> threads_done_ = 0;
    std::atomic<int> sleepers_ = 0;
    std::mutex mutex_;
    std::condition_variable woken_;
};

// The last LF in `bytes`, or null: searched from the end, where it mostly lies close.
const char* last_line_end(std::string_view bytes) noexcept {
#if defined(__GLIBC__)
    return static_cast<const char*>(memrchr(bytes.data(), '\n', bytes.size()));
#else
    for (const char* at = bytes.data() + bytes.size(); at != bytes.data();) {
        if (*--at == '\n') return at;
    }
    return nullptr;
#endif
}

// One segment's output: held, in the pieces the filter gives, until its place is known; then
// written there, and once placed, written as it comes.
class SegmentOutput final : public ByteSink {
public:
    SegmentOutput(PipelineOutput& output, const PageAlignedBuffer& input, std::size_t input_size)
        : output_(output),
          at_offsets_(output.takes_writes_at_offsets()),
          input_(input.get()),
          input_end_(input.get() + input_size) {}

    void start() {
        for (auto& buffer : held_buffers_) spares_.push_back(std::move(buffer));
        held_buffers_.clear();
        pieces_.clear();
        copies_ = nullptr;
        held_size_ = 0;
        placed_ = false;
    }

    void write(std::string_view bytes) override {
        if (bytes.empty()) return;
        if (placed_) {
            put(bytes);
        } else if (bytes.data() >= input_ && bytes.data() + bytes.size() <= input_end_) {
            hold(bytes);  // the read buffer outlives the segment's output
        } else {
            hold_copy(bytes);
        }
    }

    std::unique_ptr<char[]> write_gathered(std::unique_ptr<char[]> buffer, std::size_t size,
                                           std::size_t capacity) override {
        if (placed_ || capacity != buffer_size) {
            write({buffer.get(), size});
            return buffer;
        }
        if (size != 0) {
            hold({buffer.get(), size});
            held_buffers_.push_back(std::move(buffer));
            copies_ = nullptr;  // the next copies go to a buffer of their own
        } else {
            return buffer;
        }
        return spare_buffer();
    }

    [[nodiscard]] bool placed() const noexcept { return placed_; }
    // After a failed write nothing more is written, which would leave a gap.
    [[nodiscard]] bool write_failed() const noexcept { return write_failed_; }
    [[nodiscard]] std::uint64_t held_size() const noexcept { return held_size_; }
    // Where this segment's output goes next once placed.
    [[nodiscard]] std::uint64_t end() const noexcept { return at_; }
    // Past the last line end written for this segment: its place at first.
    [[nodiscard]] std::uint64_t whole_lines_end() const noexcept { return whole_lines_end_; }

    // The place is `offset`: what is held goes there from now on.
    void place_at(std::uint64_t offset) noexcept {
        at_ = whole_lines_end_ = offset;
        placed_ = true;
    }
    // Writes what is held at the place; the pieces are gone then, so that nothing goes twice.
    void write_held() {
        auto pieces = std::move(pieces_);
        pieces_.clear();
        held_size_ = 0;
        for (const std::string_view piece : pieces) put(piece);
    }

private:
    static constexpr std::size_t buffer_size = BlankLineFilter::output_capacity;

    void hold(std::string_view bytes) {
        if (!pieces_.empty() && pieces_.back().data() + pieces_.back().size() == bytes.data()) {
            pieces_.back() = {pieces_.back().data(), pieces_.back().size() + bytes.size()};
        } else {
            pieces_.push_back(bytes);
        }
        held_size_ += bytes.size();
    }
    // Bytes that do not stay where they are (held whitespace, a character cut by a read, a line
    // end) are copied.
    void hold_copy(std::string_view bytes) {
        while (!bytes.empty()) {
            if (copies_ == nullptr || copies_size_ == buffer_size) {
                held_buffers_.push_back(spare_buffer());
                copies_ = held_buffers_.back().get();
                copies_size_ = 0;
            }
            const std::size_t count = std::min(bytes.size(), buffer_size - copies_size_);
            std::memcpy(copies_ + copies_size_, bytes.data(), count);
            hold({copies_ + copies_size_, count});
            copies_size_ += count;
            bytes.remove_prefix(count);
        }
    }
    std::unique_ptr<char[]> spare_buffer() {
        if (spares_.empty()) return std::make_unique_for_overwrite<char[]>(buffer_size);
        auto spare = std::move(spares_.back());
        spares_.pop_back();
        return spare;
    }
    // Written where it goes; the place of the last line end follows what was written, so that a
    // failure keeps only whole lines.
    void put(std::string_view bytes) {
        std::size_t written = 0;
        try {
            if (at_offsets_) {
                output_.write_at(at_, bytes, written);
            } else {
                output_.write(bytes);
                written = bytes.size();
            }
        } catch (...) {
            write_failed_ = true;
            note_written(bytes.substr(0, written));
            throw;
        }
        note_written(bytes);
    }
    void note_written(std::string_view bytes) noexcept {
        if (const char* last = last_line_end(bytes)) {
            whole_lines_end_ = at_ + static_cast<std::uint64_t>(last - bytes.data()) + 1;
        }
        at_ += bytes.size();
    }

    PipelineOutput& output_;
    bool at_offsets_;
    const char* input_;
    const char* input_end_;
    std::vector<std::string_view> pieces_;
    std::vector<std::unique_ptr<char[]>> held_buffers_;
    std::vector<std::unique_ptr<char[]>> spares_;  // kept for the next segments
    char* copies_ = nullptr;                       // the held buffer that copies go to
    std::size_t copies_size_ = 0;
    std::uint64_t held_size_ = 0;
    bool placed_ = false;
    bool write_failed_ = false;
    std::uint64_t at_ = 0;
    std::uint64_t whole_lines_end_ = 0;
};

class Pipeline {
public:
    Pipeline(const ReadAt& read_at, std::uint64_t input_size, PipelineOutput& output,
             std::string_view line_end, const ProgressCheck& check_progress,
             PipelineSettings settings)
        : read_at_(read_at),
          input_size_(input_size),
          output_(output),
          at_offsets_(output.takes_writes_at_offsets()),
          line_end_(line_end),
          check_progress_(check_progress),
          settings_(settings) {}

    void run() {
        // The calling thread's buffers first: without them nothing is written.
        Worker calling(*this, true);
        if (at_offsets_) output_.preallocate(input_size_);
        {
            std::vector<std::jthread> helpers;
            const unsigned threads = std::max(settings_.workers, 1u);
            helpers.reserve(threads - 1);
            try {
                while (helpers.size() + 1 < threads) helpers.emplace_back([this] { help(); });
            } catch (const std::system_error&) {
                // Fewer threads to be had: those started take every segment between them.
            }
            work(calling);
            try {
                places_.wait_for_threads(static_cast<unsigned>(helpers.size()),
                                         [this] { check_progress(); });
            } catch (const CopyCancelled&) {
                cancel();
                places_.wait_for_threads(static_cast<unsigned>(helpers.size()), {});
            }
        }
        if (cancelled_) throw CopyCancelled{};
        if (failure_) {
            if (at_offsets_) {
                try {
                    output_.cut_to(kept_before_failure_);
                } catch (...) {
                    // The output cannot be cut back: it is not kept, and the first failure told.
                }
            }
            std::rethrow_exception(failure_);
        }
        // Past the output, a preallocated file holds the rest of its reserved size.
        if (at_offsets_) output_.cut_to(places_.offset());
        check_progress();
    }

private:
    class Worker;

    void help() {
        try {
            Worker worker(*this, false);
            work(worker);
        } catch (...) {
            // No buffers for this worker: the others take its share.
        }
        places_.thread_done();
    }

    // One thread's share: segments taken in turn with the other threads until the input ends.
    void work(Worker& worker) {
        try {
            for (;;) {
                if (places_.stopped()) break;
                const std::uint64_t segment = next_segment_.fetch_add(1);
                const std::uint64_t turn = places_.turn();
                if (turn == Places::input_done) break;
                if (segment < turn) continue;  // inside a line an earlier one finished
                if (!worker.copy_segment(segment)) break;
            }
        } catch (const CopyCancelled&) {
            cancel();
        }
    }

    void cancel() {
        cancelled_ = true;
        places_.stop();
    }

    // The first failure in the input's order is the one told; what came before it is kept.
    void fail(std::uint64_t segment, std::uint64_t kept, std::exception_ptr failure) {
        {
            const std::lock_guard lock(failure_mutex_);
            if (segment < failed_segment_) {
                failed_segment_ = segment;
                kept_before_failure_ = kept;
                failure_ = std::move(failure);
            }
        }
        places_.stop();
    }

    // On the calling thread only, after each piece it cleans and while it waits, whether or not
    // more has its place since: a stop is asked for as often as that. Throws CopyCancelled when
    // told to stop.
    void check_progress() {
        if (check_progress_ && !check_progress_(bytes_placed_.load(std::memory_order_relaxed))) {
            throw CopyCancelled{};
        }
    }

    class Worker {
    public:
        Worker(Pipeline& pipeline, bool reports_progress)
            : pipeline_(pipeline),
              reports_progress_(reports_progress),
              buffer_(pipeline.settings_.segment + tail_size()),
              output_(pipeline.output_, buffer_, pipeline.settings_.segment + tail_size()) {
            filter_.read_held_again_from(pipeline.read_at_);
        }

        // False when this worker is to take no more segments: the input has ended, or the copy
        // has stopped.
        bool copy_segment(std::uint64_t segment) {
            std::uint64_t begin = 0;
            try {
                return copy_segment(segment, begin);
            } catch (const Stopped&) {
                return false;
            } catch (const CopyCancelled&) {
                throw;
            } catch (...) {
                stop_after_failure(segment, begin, std::current_exception());
                return false;
            }
        }

    private:
        std::size_t tail_size() const noexcept {
            return std::min(copy_settings::segment_tail, pipeline_.settings_.segment);
        }
        std::function<void()> while_waiting() {
            if (!reports_progress_) return {};
            return [this] { pipeline_.check_progress(); };
        }

        // Waits for this segment's place; false when it will not come.
        bool take_place(std::uint64_t segment) {
            if (output_.placed()) return true;
            if (!pipeline_.places_.wait_for_turn(segment, while_waiting())) return false;
            output_.place_at(pipeline_.places_.offset());
            return true;
        }

        // Once every earlier segment has its place: the lines this one took before the failure go
        // out after theirs, as one filter would have written them; a failure to write them is the
        // one told, and the whole lines written before it are kept.
        void stop_after_failure(std::uint64_t segment, std::uint64_t begin,
                                std::exception_ptr failure) {
            try {
                if (!take_place(segment)) return;  // an earlier failure, or a stop
                try {
                    std::rethrow_exception(failure);
                } catch (const InvalidUtf8& error) {
                    // Its place in the whole input is known once every earlier line is counted.
                    failure = std::make_exception_ptr(InvalidUtf8(
                        begin + error.offset(), pipeline_.places_.lines_before() + error.line(),
                        error.bytes_before(), error.bytes_from()));
                } catch (...) {
                }
                if (!output_.write_failed()) {
                    output_.write_held();
                    filter_.flush();
                }
            } catch (const CopyCancelled&) {
                throw;
            } catch (...) {
                failure = std::current_exception();
            }
            pipeline_.fail(segment, output_.whole_lines_end(), std::move(failure));
        }

        bool copy_segment(std::uint64_t segment, std::uint64_t& begin) {
            Places& places = pipeline_.places_;
            const std::size_t size = pipeline_.settings_.segment;
            const std::uint64_t nominal_begin = segment * size;
            const std::uint64_t nominal_end = nominal_begin + size;
            // One read: the segment, and the start of what follows, where its last line ends.
            const std::size_t first_read = size + tail_size();
            output_.start();
            std::size_t count = read(nominal_begin, first_read);
            std::size_t from = 0;  // where the segment starts in the buffer
            if (segment > 0) {
                // The segment starts after the first LF in its range; without one, an earlier
                // segment takes the whole range, and the turn goes past this one.
                const std::string_view range(buffer_.get(), std::min(count, size));
                const std::size_t lf = range.find('\n');
                if (lf == std::string_view::npos) {
                    return count >= size && places.wait_past(segment, while_waiting());
                }
                from = lf + 1;
            }
            begin = nominal_begin + from;
            filter_.restart(begin);
            // With its place known already, as always on one worker, the output goes straight
            // there instead of being held.
            if (places.turn() == segment) output_.place_at(places.offset());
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
                if (output_.placed()) {
                    pipeline_.bytes_placed_.store(end, std::memory_order_relaxed);
                }
                if (reports_progress_) pipeline_.check_progress();
                if (places.stopped()) throw Stopped{};
                if (ends_here) break;
                if (count < requested) {
                    input_ended = true;
                    break;
                }
                // A line longer than the segment: its output is written at its place as it comes,
                // so that the buffer can take the next piece of the line.
                if (!take_place(segment)) throw Stopped{};
                output_.write_held();
                offset += count;
                from = 0;
                requested = size;
                count = read(offset, requested);
            }
            filter_.finish();
            if (!take_place(segment)) throw Stopped{};
            // The segment that holds the LF this one ends with is the next that may start a line.
            const std::uint64_t next = input_ended ? Places::input_done : (end - 1) / size;
            const std::uint64_t lines_ended = filter_.line_number() - 1;
            pipeline_.bytes_placed_.store(end, std::memory_order_relaxed);
            if (pipeline_.at_offsets_) {
                // The next place is known now: handed on before this output is written, so that
                // the writes overlap.
                places.pass(next, output_.end() + output_.held_size(), lines_ended);
                output_.write_held();
            } else {
                output_.write_held();
                places.pass(next, output_.end(), lines_ended);
            }
            return !input_ended;
        }

        // Fills the buffer with `size` bytes from `offset`, fewer only at the input's end.
        std::size_t read(std::uint64_t offset, std::size_t size) {
            std::size_t filled = 0;
            while (filled < size) {
                const std::size_t count =
                    pipeline_.read_at_(offset + filled, {buffer_.get() + filled, size - filled});
                if (count == 0) break;
                filled += count;
            }
            return filled;
        }

        Pipeline& pipeline_;
        bool reports_progress_;
        PageAlignedBuffer buffer_;
        SegmentOutput output_;
        // One for every segment, whose buffers serve them all.
        BlankLineFilter filter_{output_, pipeline_.line_end_};
    };

    const ReadAt& read_at_;
    std::uint64_t input_size_;
    PipelineOutput& output_;
    bool at_offsets_;
    std::string_view line_end_;
    const ProgressCheck& check_progress_;
    PipelineSettings settings_;
    Places places_;
    std::atomic<std::uint64_t> next_segment_ = 0;
    std::atomic<std::uint64_t> bytes_placed_ = 0;
    std::atomic<bool> cancelled_ = false;
    std::mutex failure_mutex_;
    std::uint64_t failed_segment_ = UINT64_MAX;
    std::uint64_t kept_before_failure_ = 0;
    std::exception_ptr failure_;
};

}  // namespace

PipelineSettings pipeline_settings_for(std::uint64_t input_size) {
    const std::uint64_t segments_each =
        copy_settings::segments_per_worker * copy_settings::segment_size;
    const unsigned processors = std::clamp(processors_available(), 1u, copy_settings::max_workers);
    return {.segment = copy_settings::segment_size,
            .workers = static_cast<unsigned>(
                std::clamp<std::uint64_t>(input_size / segments_each, 1, processors))};
}

void copy_through_pipeline(const ReadAt& read_at, std::uint64_t input_size, PipelineOutput& output,
                           std::string_view line_end, const ProgressCheck& check_progress,
                           PipelineSettings settings) {
    Pipeline(read_at, input_size, output, line_end, check_progress, settings).run();
}

}  // namespace limpa::detail
