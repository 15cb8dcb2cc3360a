// The batch of files a desktop hands over at once, cleaned one after another behind one dialog.
#include "batch_clean.hpp"

#include <wx/app.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/progdlg.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>

#include "copy_progress.hpp"
#include "limpa/output_naming.hpp"
#include "limpa/user_texts.hpp"
#include "toolkit_start.hpp"

namespace limpa::gui {

namespace {

using Clock = std::chrono::steady_clock;

// As the single file's dialog: nothing for a batch that is over soon, then a bounded rate.
constexpr auto delay_before_showing = CopyProgress::delay_before_showing;
constexpr auto time_between_updates = CopyProgress::time_between_updates;
// Longer names are cut in the middle, so that the dialog never outgrows the screen.
constexpr std::size_t longest_shown_name = 60;

wxString shown_name(const std::string& input_file) {
    wxString name = wxFileName(message_text(input_file)).GetFullName();
    // Both ends stay visible, so the extension survives the cut. An 80-character name keeps 60 / 2
    // - 1 = 29 characters on each side of the ellipsis, 59 in all.
    if (name.length() > longest_shown_name) {
        const std::size_t kept = longest_shown_name / 2 - 1;
        name = name.Left(kept) + L"\u2026" + name.Right(kept);
    }
    return name;
}

// "2 arquivos foram limpos", "1 de 3 arquivos foi limpo", "nenhum dos 2 arquivos foi limpo".
std::string files_cleaned(std::size_t cleaned, std::size_t count) {
    const std::string total = std::to_string(count);
    // Tested before the equality below, so an empty batch reads as "none" and not as "all".
    if (cleaned == 0) return texts::batch_none_of + total + texts::batch_one_cleaned;
    if (cleaned == count) return total + texts::batch_many_cleaned;
    return std::to_string(cleaned) + texts::batch_of + total +
           (cleaned == 1 ? texts::batch_one_cleaned : texts::batch_many_cleaned);
}

// The same at the start of a sentence.
std::string capitalised(std::string text) {
    // Only an ASCII letter is shifted; a leading digit, as in "1 de 3", or a byte of a multi-byte
    // character stays as it is.
    if (!text.empty() && text.front() >= 'a' && text.front() <= 'z') text.front() -= 'a' - 'A';
    return text;
}

// One gauge and one dialog for the whole batch. The clock starts at construction, so the delay
// before showing is spent once, however many short files follow each other. start_file() has to
// come before the update() calls of its file, which take the index and name from it.
class BatchProgress {
public:
    explicit BatchProgress(std::size_t file_count) : file_count_(file_count) {}
    BatchProgress(const BatchProgress&) = delete;
    BatchProgress& operator=(const BatchProgress&) = delete;

    void start_file(std::size_t index, const std::string& input_file) {
        index_ = index;
        name_ = shown_name(input_file);
        // A default time point is the clock's epoch, so the interval tested in update() has long
        // passed.
        last_update_ = {};  // the new name is shown at once
    }

    // Whether the batch may go on: false once the user has cancelled it.
    bool update(std::uint64_t bytes_read, std::uint64_t source_size) {
        if (cancelled_) return false;
        const auto now = Clock::now();
        if (now - started_ < delay_before_showing) return true;
        // Inside the interval the dialog is not redrawn, but its cancel state is still read, so
        // the copy stops without waiting for the next redraw.
        if (dialog_ && now - last_update_ < time_between_updates) return !cancelled();
        last_update_ = now;
        // A size of 0 comes with the opening report of each file and must not be divided by. The
        // cap keeps a source that grew while being read from running into the next file's share.
        const double share_of_file =
            source_size == 0
                ? 0.0
                : std::min(1.0, static_cast<double>(bytes_read) / static_cast<double>(source_size));
        // Each file has an equal slice, whatever its size: half of the second of four files gives
        // (1 + 0.5) / 4 * 999 = 374. The top is 999, one short of the range, because a dialog
        // without wxPD_AUTO_HIDE that reaches its maximum waits for the user to dismiss it.
        const int value = static_cast<int>((static_cast<double>(index_) + share_of_file) /
                                           static_cast<double>(file_count_) * (gauge_range - 1));
        // Counts through the standard library: "%zu" is not read alike by every C runtime.
        const wxString message =
            wxString::FromUTF8(texts::batch_file_number) + wxString(std::to_string(index_ + 1)) +
            wxString::FromUTF8(texts::batch_of) + wxString(std::to_string(file_count_)) + L":\n" +
            wxString::FromUTF8(texts::open_quote) + name_ + wxString::FromUTF8(texts::close_quote);
        if (!dialog_) dialog_ = open_progress_dialog(message, nullptr, "batch_progress");
        // It processes the dialog's events, a click on "Cancelar" among them.
        if (!dialog_->Update(value, message)) cancelled_ = true;
        return !cancelled_;
    }

    // Also asks the dialog, for a cancellation that no update() has recorded; after close() only
    // the flag is left to tell.
    bool cancelled() const { return cancelled_ || (dialog_ && dialog_->WasCancelled()); }
    void close() noexcept { dialog_.reset(); }

private:
    std::size_t file_count_;
    std::size_t index_ = 0;
    wxString name_;
    Clock::time_point started_ = Clock::now();
    Clock::time_point last_update_;
    bool cancelled_ = false;
    std::unique_ptr<wxGenericProgressDialog> dialog_;
};

}  // namespace

BatchSummary summarize_batch(const std::vector<BatchOutcome>& outcomes) {
    using State = BatchOutcome::State;
    const auto count_of = [&](State state) {
        return static_cast<std::size_t>(std::count_if(
            outcomes.begin(), outcomes.end(), [&](const auto& o) { return o.state == state; }));
    };
    const std::size_t cleaned = count_of(State::cleaned);
    const std::size_t failed = count_of(State::failed);
    // Files still marked not_reached count too, since cancelling between two files leaves no
    // outcome marked cancelled.
    const bool cancelled = count_of(State::cancelled) + count_of(State::not_reached) > 0;

    std::string message;
    if (cancelled) {
        message = texts::batch_cancelled + files_cleaned(cleaned, outcomes.size()) +
                  texts::batch_rest_left;
    } else if (failed == 0) {
        message =
            texts::batch_done + files_cleaned(cleaned, outcomes.size()) + texts::batch_where_saved;
    } else {
        // The other two openings put a text before the count; here the count itself starts the
        // sentence.
        message = capitalised(files_cleaned(cleaned, outcomes.size())) + ".";
    }
    if (failed > 0) {
        message += failed == 1 ? std::string("\n\n") + texts::batch_one_failed
                               : "\n\n" + std::to_string(failed) + texts::batch_many_failed;
        for (const auto& outcome : outcomes) {
            if (outcome.state == State::failed) message += "\n\n" + outcome.failure;
        }
    }
    // Failure outranks cancellation: a cancelled batch with one failed file opens with the
    // cancellation text but carries the error caption and icon.
    if (failed > 0) return {message, L"Erro", wxICON_ERROR};
    if (cancelled) return {message, L"Cancelado", wxICON_INFORMATION};
    return {message, L"Sucesso", wxICON_INFORMATION};
}

std::vector<BatchOutcome> clean_batch(const std::vector<std::string>& input_files,
                                      const CleanFile& clean_file) {
    std::vector<BatchOutcome> outcomes;
    for (const auto& input_file : input_files) {
        // Every file is entered before the first is cleaned, so leaving the loop early still
        // yields one outcome per input, in input order. The vector does not grow afterwards, which
        // keeps the reference used by the callbacks valid.
        outcomes.push_back({input_file, BatchOutcome::State::not_reached, {}});
    }
    BatchProgress progress(input_files.size());
    for (std::size_t index = 0; index < outcomes.size() && !progress.cancelled(); ++index) {
        auto& outcome = outcomes[index];
        progress.start_file(index, outcome.input_file);
        // Puts the new name up before any reading and lets a pending click be handled; stopping
        // here leaves this file as not_reached.
        if (!progress.update(0, 0)) break;
        // A false result from clean_file does not say why; a reported message is what tells a
        // failure from a cancellation.
        bool failure_reported = false;
        const bool cleaned = clean_file(
            outcome.input_file, suggest_output_file(outcome.input_file),
            [&](std::string_view message) {
                failure_reported = true;
                outcome.failure = message;
            },
            [&](std::uint64_t bytes_read, std::uint64_t source_size) {
                return progress.update(bytes_read, source_size);
            });
        using State = BatchOutcome::State;
        outcome.state = cleaned            ? State::cleaned
                        : failure_reported ? State::failed
                                           : State::cancelled;
    }
    progress.close();
    const auto summary = summarize_batch(outcomes);
    show_message_box(summary.message, summary.caption, summary.icon);
    return outcomes;
}

bool clean_files_with_summary(const std::vector<std::string>& input_files,
                              const CleanFile& clean_file, std::size_t& cleaned) {
    // Set before the toolkit starts, so the early return also leaves a count of zero. The result
    // tells only whether the batch ran, not whether its files were cleaned.
    cleaned = 0;
    // Standard error is not the user's here: only the dialog and the box speak.
    const StandardErrorSilenced silenced;
    if (!start_toolkit(new wxApp)) return false;
    {
        // Its block ends before stop_toolkit(), so the log is restored while the toolkit is still
        // up.
        const wxLogNull no_log_boxes;
        for (const auto& outcome : clean_batch(input_files, clean_file)) {
            if (outcome.state == BatchOutcome::State::cleaned) ++cleaned;
        }
    }
    stop_toolkit();
    return true;
}

}  // namespace limpa::gui
