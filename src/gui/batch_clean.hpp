// Several files handed over at once by the desktop: one run, one progress dialog, one box.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "main_frame.hpp"

namespace limpa::gui {

// How one file of a batch ended.
struct BatchOutcome {
    enum class State { cleaned, failed, cancelled, not_reached };
    std::string input_file;
    State state = State::not_reached;
    std::string failure;  // the copy's own message, when it failed
};

// What the one box at the end of a batch says, and how.
struct BatchSummary {
    std::string message;
    const wchar_t* caption;
    long icon;
};

// The box's text: how many were cleaned, then each failure with its reason; a cancelled batch
// says that the files it did not reach were left as they were.
BatchSummary summarize_batch(const std::vector<BatchOutcome>& outcomes);

// Cleans each file in turn into its default destination through `clean_file`, behind a progress
// dialog with "Cancelar" once the batch has run a while, and shows the summary box. Returns the
// outcomes; the toolkit must be running.
std::vector<BatchOutcome> clean_batch(const std::vector<std::string>& input_files,
                                      const CleanFile& clean_file);

// Starts the toolkit for clean_batch() and its box; false, having cleaned nothing, when it cannot.
bool clean_files_with_summary(const std::vector<std::string>& input_files,
                              const CleanFile& clean_file, std::size_t& cleaned);

}  // namespace limpa::gui
