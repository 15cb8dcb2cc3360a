// What the copy needs of its caller: how far it has got, and the stop.
#pragma once

#include <cstdint>
#include <functional>

namespace limpa::detail {

// Told, on the calling thread only, the bytes of the input whose output has its place in the
// destination; returning false stops the copy.
using ProgressCheck = std::function<bool(std::uint64_t bytes_placed)>;

// The copy was stopped through its progress check: not a failure to report.
struct CopyCancelled {};

}  // namespace limpa::detail
