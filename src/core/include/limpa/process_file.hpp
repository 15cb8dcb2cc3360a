// Copies a text file without its blank lines, reporting any failure through the caller's report.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace limpa {

// Shows a failure to the user; the front end decides how (a message box, standard error).
using FailureReport = std::function<void(std::string_view message)>;

// Told how far a copy has got: the bytes of the source whose cleaned output has its place in the
// destination, and what the source held when it was opened, or 0 when that is not known (a pipe,
// whose bytes read are told). It is called on the thread that called process_file, after each
// piece of the source that thread cleans (a segment of 1 MiB at most), and every 50 ms while that
// thread waits for the other workers that clean a file with it; and, for a source of known size,
// once more with `bytes_read` equal to it when all of it has been read, before the result is put
// in place (and synced first, for a file cleaned in place). Returning false cancels the copy. It
// must return quickly.
using ProgressReport = std::function<bool(std::uint64_t bytes_read, std::uint64_t source_size)>;

// What to do when the destination turns out to be the source itself. In the window the user
// chooses that on purpose; on the command line the destination is derived, and a link that makes
// it the source must not turn a copy into a change of the source.
enum class SameFile { clean_in_place, refuse };

// Writes every non-blank line of `input_file` to `output_file`, with native line ends. Returns
// true once the destination is complete and both files are closed. On any failure it stops,
// closes what it opened, passes one message beginning with "Erro ao processar arquivos: " to
// `report_failure` and returns false.
//
// When `output_file` is the source itself (the same file by identity, whatever the spelling or
// link), it is refused, or cleaned in place: the result replaces the source only once complete,
// so the source's content is never lost.
//
// A regular destination is written to a temporary file beside it, which takes its place at the
// end; an existing one keeps its owner and permissions and is locked meanwhile, so a second run
// aimed at it fails without touching it. After a failure the destination holds the whole lines
// cleaned before it, which the message says; a file cleaned in place stays as it was. A device, a
// FIFO, and an existing file that a new one could not replace (its folder takes no new file from
// this user, its owner could not be kept, or it is mounted over its name) are written directly.
//
// A copy cancelled through `report_progress` stops as a failed one does, but reports nothing and
// leaves the destination as it was. It returns false.
bool process_file(const std::string& input_file, const std::string& output_file,
                  const FailureReport& report_failure,
                  SameFile same_file = SameFile::clean_in_place,
                  const ProgressReport& report_progress = {});

}  // namespace limpa
