// What an interrupted run must still do: remove the unfinished temporary file of a copy.
#pragma once

namespace limpa {

// Removes the temporary file of a copy in progress, if it has a name yet (most have none until
// they take the destination's place), so that a run stopped by a signal leaves the destination
// as it was and nothing beside it; never another file that has taken that name since. Only
// async-signal-safe calls: this is meant for a signal handler, best run on the thread that
// copies, where the file layer holds signals back while it names a file.
void remove_unfinished_file() noexcept;

}  // namespace limpa
