// The spill file on POSIX: unnamed in the temporary folder, or named and removed at once.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "files/posix/posix_calls.hpp"
#include "files/posix/system_calls.hpp"
#include "files/spill_file.hpp"
#include "limpa/user_texts.hpp"

namespace limpa::detail {

namespace {

constexpr std::string_view spill_action = texts::spill_file_failed;

std::string temporary_folder() {
    const char* folder = std::getenv("TMPDIR");
    return folder != nullptr && *folder != '\0' ? folder : "/tmp";
}

}  // namespace

SpillFile::SpillFile() {
    const std::string folder = temporary_folder();
    // Unnamed from the start where the file system allows it (whatever the reason it does not:
    // EOPNOTSUPP, or EISDIR from an older kernel); otherwise unnamed at once, with the signals
    // that could stop the program held back while it has a name.
    fd_ = OwnedFile(system_calls().open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (fd_.get() >= 0) return;
    std::string name = folder + "/limpa-linhas-XXXXXX";
    const HeldSignals held;
    fd_ = OwnedFile(system_calls().make_temporary(name.data(), O_CLOEXEC));
    if (fd_.get() < 0) throw_file_error(errno, spill_action, folder);
    // A name that cannot be removed is a failure: the file would outlive the program.
    if (system_calls().unlink(name.c_str()) != 0) {
        const int error = errno;
        fd_ = OwnedFile();
        throw_file_error(error, spill_action, folder);
    }
}

void SpillFile::append(std::string_view bytes) {
    if (write_all(fd_.get(), bytes) < bytes.size())
        throw_file_error(errno, spill_action, temporary_folder());
    size_ += bytes.size();
}

void SpillFile::read_back(const std::function<void(std::string_view)>& take) {
    constexpr std::size_t piece_size = std::size_t{256} << 10;
    const auto piece = std::make_unique_for_overwrite<char[]>(piece_size);
    if (system_calls().seek(fd_.get(), 0, SEEK_SET) != 0)
        throw_file_error(errno, spill_action, temporary_folder());
    for (std::uint64_t left = size_; left > 0;) {
        const ssize_t count = retrying([&] {
            return system_calls().read(
                fd_.get(), piece.get(),
                static_cast<std::size_t>(std::min<std::uint64_t>(left, piece_size)));
        });
        if (count <= 0) throw_file_error(count < 0 ? errno : EIO, spill_action, temporary_folder());
        take({piece.get(), static_cast<std::size_t>(count)});
        left -= static_cast<std::uint64_t>(count);
    }
}

void SpillFile::clear() {
    if (system_calls().truncate(fd_.get(), 0) != 0 ||
        system_calls().seek(fd_.get(), 0, SEEK_SET) != 0) {
        throw_file_error(errno, spill_action, temporary_folder());
    }
    size_ = 0;
}

}  // namespace limpa::detail
