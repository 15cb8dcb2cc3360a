// Where the cleaned bytes go: the destination file, or a stage on the way to it.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

namespace limpa {

// Receives the filter's output in order, in pieces of any size.
class ByteSink {
public:
    virtual void write(std::string_view bytes) = 0;

    // Writes the first `size` bytes of `buffer`, which holds `capacity`, and returns a buffer of
    // the same capacity to gather the next output in. A sink that writes later may keep
    // `buffer` and hand back another, which saves copying it; by default it comes back.
    virtual std::unique_ptr<char[]> write_gathered(std::unique_ptr<char[]> buffer, std::size_t size,
                                                   [[maybe_unused]] std::size_t capacity) {
        write({buffer.get(), size});
        return buffer;
    }

protected:
    ByteSink() = default;
    ByteSink(const ByteSink&) = default;
    ByteSink& operator=(const ByteSink&) = default;
    ~ByteSink() = default;
};

}  // namespace limpa
