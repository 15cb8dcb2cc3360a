// An unnamed temporary file for bytes held back that are too many to keep in memory.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "files/file_io.hpp"

namespace limpa::detail {

// Made in the system's temporary folder and gone with the process, whatever ends it: nothing is
// left to remove. Failures are thrown as std::system_error.
class SpillFile {
public:
    SpillFile();

    void append(std::string_view bytes);
    // Hands everything appended since the last clear() to `take`, in order, in pieces.
    void read_back(const std::function<void(std::string_view)>& take);
    void clear();

private:
    OwnedFile fd_;
    std::uint64_t size_ = 0;
};

}  // namespace limpa::detail
