// Writes the whole-process benchmark's input files into a folder.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "text_generator.hpp"

namespace {

// Binary mode keeps the line ends as generated; text mode on Windows would turn each LF into CR LF
// and spoil the LF samples.
void write(const std::filesystem::path& path, const std::string& text) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Flushed and checked here because an error may show only when the buffer is written out, and
    // the destructor would not report it.
    if (!file.flush()) {
        std::cerr << "cannot write " << path << '\n';
        std::exit(1);
    }
}

}  // namespace

int main(int argc, char** argv) {
    // An option such as --help is not taken for a folder to create.
    if (argc < 2 || argc > 3 || argv[1][0] == '-') {
        std::cerr << "usage: generate_data FOLDER [MiB per file, default 256]\n";
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    // The shift applies to either choice: without a second argument, 256 << 20 bytes for each of
    // the six large files.
    const std::size_t size = (argc == 3 ? std::stoul(argv[2]) : 256) << 20;
    std::filesystem::create_directories(folder);
    using limpa::bench::ProseShape;
    // The same seed and shape as the CR LF file below, so both draw the same words and differ in
    // their line ends. At equal size the CR LF one holds slightly fewer lines.
    write(folder / "prose-lf.txt", limpa::bench::make_prose(size, ProseShape{}, 1));
    write(folder / "prose-crlf.txt",
          limpa::bench::make_prose(size, ProseShape{.line_end = "\r\n"}, 1));
    write(folder / "long-line.txt", limpa::bench::make_long_line(size, 2));
    write(folder / "mostly-blank.txt",
          limpa::bench::make_prose(size, limpa::bench::mostly_blank, 3));
    write(
        folder / "portuguese.txt",
        limpa::bench::make_prose(size, ProseShape{.script = limpa::bench::Script::portuguese}, 6));
    write(folder / "chinese.txt",
          limpa::bench::make_prose(size, ProseShape{.script = limpa::bench::Script::cjk}, 7));
    // This file and the next keep their sizes whatever MiB count is given.
    write(folder / "small-1KiB.txt", limpa::bench::make_prose(1024, ProseShape{}, 4));
    write(folder / "medium-1MiB.txt",
          limpa::bench::make_prose(std::size_t{1} << 20, ProseShape{}, 5));
    return 0;
}
