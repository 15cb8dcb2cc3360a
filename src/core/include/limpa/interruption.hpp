// What an interrupted run must still do: remove the unfinished temporary file of a copy in place.
#pragma once

namespace limpa {

// Removes the temporary file of a same-file copy in progress, if there is one, so that a run
// stopped by a signal leaves the source as it was and nothing beside it. Only async-signal-safe
// calls: this is meant for a signal handler.
void remove_unfinished_file() noexcept;

}  // namespace limpa
