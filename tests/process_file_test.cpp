// process_file on real files: results, reported failures, and what survives a failure.
#include "limpa/process_file.hpp"

#include <gtest/gtest.h>

#include "text/blank_line_filter.hpp"

#ifdef _WIN32
#include <windows.h>

#include "limpa/windows_text.hpp"
#else
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "limpa/user_texts.hpp"
#include "support/blank_line_model.hpp"
#include "support/quoted_path.hpp"
#include "support/temporary_folder.hpp"

namespace limpa {
namespace {

namespace fs = std::filesystem;
using testing::list_folder;
using testing::quoted_path;
using testing::read_file;
using testing::utf8;
using testing::write_file;

// Mixes CR LF, a lone CR and a bare LF as line ends, with three kinds of blank line: an empty one,
// one of spaces and a tab, and one holding only a no-break space (C2 A0). The last line has no
// line end, and the expected result shows that none is added.
const std::string dirty = "um\r\n\r\n  \t\rdois\n\xC2\xA0\ntrês";
#ifdef _WIN32
const std::string clean = "um\r\ndois\r\ntrês";
#else
const std::string clean = "um\ndois\ntrês";
#endif

// The system's wording of the errors that the reports quote.
#ifdef _WIN32
std::string missing_file_text() { return windows_category().message(ERROR_FILE_NOT_FOUND); }
// Windows has separate errors for a missing file and for a missing folder on the way to it.
// Elsewhere both are ENOENT, so the two helpers agree there.
std::string missing_folder_text() { return windows_category().message(ERROR_PATH_NOT_FOUND); }
#else
std::string missing_file_text() { return std::strerror(ENOENT); }
std::string missing_folder_text() { return std::strerror(ENOENT); }
#endif

// What a failed copy's message ends with when the destination holds the lines before the error.
const std::string lines_kept = std::string(". ") + texts::lines_before_failure_kept;
const std::string no_line_kept = std::string(". ") + texts::no_line_kept;

class ProcessFile : public ::testing::Test {
protected:
    // Passes no same-file choice and no progress callback, so the in-place tests that go through
    // here rely on the defaults of process_file. Reports pile up over calls: a test that calls
    // this more than once and then checks for a single report must clear them in between.
    bool process(const fs::path& input, const fs::path& output) {
        return process_file(utf8(input), utf8(output),
                            [this](std::string_view message) { reports.emplace_back(message); });
    }

    // The one report a failure must produce.
    std::string only_report() {
        // EXPECT rather than ASSERT, because gtest's fatal assertions only work in functions that
        // return void. The test therefore goes on after a wrong count, and the next line must not
        // call front() on an empty vector.
        EXPECT_EQ(reports.size(), 1u);
        return reports.empty() ? std::string{} : reports.front();
    }

    // gtest builds a new fixture for each test, so no test sees the files or reports of another.
    testing::TemporaryFolder folder;
    std::vector<std::string> reports;
};

#ifdef _WIN32
// No handle to the file is left: only then can it be opened with no sharing at all.
bool nothing_holds(const fs::path& path) {
    // A share mode of 0 makes the open fail while another handle to the file exists.
    const HANDLE handle =
        ::CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    // OPEN_EXISTING also fails for a path that does not exist, so a false result means "held" only
    // for a file that is known to be there.
    if (handle == INVALID_HANDLE_VALUE) return false;
    ::CloseHandle(handle);
    return true;
}
#else
// The iterator opens a descriptor of its own on the folder it lists, and that one is counted too.
// The number is therefore only good for comparing with another call, where the extra one cancels
// out.
std::size_t open_descriptors() {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), {}));
}
#endif

TEST_F(ProcessFile, WritesTheNonBlankLinesWithNativeLineEnds) {
    write_file(folder / "notas.txt", dirty);
    EXPECT_TRUE(process(folder / "notas.txt", folder / "limpo.txt"));
    EXPECT_EQ(read_file(folder / "limpo.txt"), clean);
    EXPECT_EQ(read_file(folder / "notas.txt"), dirty);
    EXPECT_TRUE(reports.empty());
}

TEST_F(ProcessFile, ReplacesWhatTheDestinationHeld) {
    write_file(folder / "notas.txt", "novo\n");
    // Far longer than the new result, so a destination that was overwritten without being cut to
    // length would show a tail of x's.
    write_file(folder / "limpo.txt", std::string(100000, 'x'));
    EXPECT_TRUE(process(folder / "notas.txt", folder / "limpo.txt"));
    EXPECT_EQ(read_file(folder / "limpo.txt"), "novo" + std::string(native_line_end));
}

TEST_F(ProcessFile, StreamsFilesLargerThanItsBuffersLikeTheModel) {
    // A fixed seed, and the remainder of the raw number in place of a library distribution, give
    // the same input on every run and with every standard library.
    std::mt19937 random(7);
    // A lone "\r" piece followed by "\n" also makes a CR LF pair, and the multi-byte characters
    // can fall anywhere, so line ends and characters get split at the edges of whatever buffers
    // are used.
    const std::vector<std::string> pieces = {"texto", " ",   "\t",           "\n", "\r\n",
                                             "\r",    "ção", "\xE3\x80\x80", "😀"};
    std::string input;
    while (input.size() < 3'000'000) input += pieces[random() % pieces.size()];
    write_file(folder / "grande.txt", input);
    EXPECT_TRUE(process(folder / "grande.txt", folder / "limpo.txt"));
    EXPECT_EQ(read_file(folder / "limpo.txt"),
              testing::clean_in_memory(input, native_line_end).output);
}

// A file this large is cleaned in segments on several threads; a line of a few MiB spans several.
TEST_F(ProcessFile, CleansALargeFileInSegmentsLikeTheModel) {
    std::mt19937 random(17);
    const std::string indent(1000, ' ');
    const std::string word(1000, 'x');
    const std::vector<std::string> pieces = {"texto", " ",      "\n",   "\r\n", "\r",
                                             "ção",   "\n\n\n", indent, word};
    std::string input;
    while (input.size() < 12'000'000) {
        input += pieces[random() % pieces.size()];
        // No piece is longer than 1000 bytes, so growth hardly skips this window just above
        // 5,000,000. Adding the 3,000,000 bytes takes the size past 8,000,000, so the long line
        // goes in at most once.
        if (input.size() > 5'000'000 && input.size() < 5'001'000)
            input += std::string(3'000'000, 'y');
    }
    write_file(folder / "grande.txt", input);
    EXPECT_TRUE(process(folder / "grande.txt", folder / "limpo.txt"));
    // A plain comparison inside EXPECT_TRUE, because EXPECT_EQ would print both texts, megabytes
    // each, on a mismatch.
    EXPECT_TRUE(read_file(folder / "limpo.txt") ==
                testing::clean_in_memory(input, native_line_end).output);
    EXPECT_TRUE(reports.empty());
}

TEST_F(ProcessFile, MissingSourceIsReportedAndCreatesNoDestination) {
    EXPECT_FALSE(process(folder / "falta.txt", folder / "limpo.txt"));
    EXPECT_EQ(only_report(),
              "Erro ao processar arquivos: não foi possível abrir o arquivo de origem " +
                  quoted_path(utf8(folder / "falta.txt")) + ": " + missing_file_text());
    // Holds only while the source is opened before the destination is created.
    EXPECT_FALSE(fs::exists(folder / "limpo.txt"));
}

TEST_F(ProcessFile, FolderAsSourceIsReportedAndCreatesNoDestination) {
    fs::create_directory(folder / "pasta");
    EXPECT_FALSE(process(folder / "pasta", folder / "limpo.txt"));
#ifdef _WIN32
    // In the program's own words there: the C runtime's are English.
    const std::string reason = texts::is_folder;
#else
    // The system's own text for EISDIR. It is searched for within the report, so the words around
    // it are left unchecked here.
    const std::string reason = std::generic_category().message(EISDIR);
#endif
    EXPECT_NE(only_report().find(reason), std::string::npos) << only_report();
    EXPECT_FALSE(fs::exists(folder / "limpo.txt"));
}

TEST_F(ProcessFile, DestinationInAMissingFolderIsReported) {
    // The source must exist and be readable, or the report would be about it and not about the
    // destination.
    write_file(folder / "notas.txt", dirty);
    EXPECT_FALSE(process(folder / "notas.txt", folder / "falta" / "limpo.txt"));
    EXPECT_EQ(only_report(),
              "Erro ao processar arquivos: não foi possível criar o arquivo de destino " +
                  quoted_path(utf8(folder / "falta" / "limpo.txt")) + ": " + missing_folder_text());
}

TEST_F(ProcessFile, NamesOutsideAsciiWork) {
    const std::string source = "relatório de ação 日本語 😀.txt";
    const std::string destination = "relatório de ação 日本語 😀 - limpo.txt";
    write_file(folder / source, dirty);
    EXPECT_TRUE(process(folder / source, folder / destination));
    EXPECT_EQ(read_file(folder / destination), clean);
    // The destination comes first in the expected listing: where the names first differ it has a
    // space, which sorts before the dot of the source's name.
    EXPECT_EQ(list_folder(folder.path()), destination + '\n' + source + '\n');
    EXPECT_TRUE(reports.empty());
}

#ifndef _WIN32
TEST_F(ProcessFile, FullDiskIsReported) {
    write_file(folder / "notas.txt", dirty);
    // On Linux /dev/full opens like a normal file and fails each write with ENOSPC, so the failure
    // comes from writing and not from creating the destination.
    EXPECT_FALSE(process(folder / "notas.txt", "/dev/full"));
    EXPECT_EQ(only_report(),
              "Erro ao processar arquivos: não foi possível gravar o arquivo de destino " +
                  quoted_path("/dev/full") + ": " + std::strerror(ENOSPC));
}
#endif

TEST_F(ProcessFile, InvalidUtf8IsReportedWithItsPlaceAndStopsTheCopy) {
    // C3 opens a two-byte character, but 28 is no continuation byte. Before it come "um\n" (3
    // bytes), "\n" (1) and "dois " (5), which gives offset 9. The blank line is dropped from the
    // output yet still counts, so the line is 3.
    write_file(folder / "notas.txt", "um\n\ndois \xC3\x28 resto\ntrês\n");
    EXPECT_FALSE(process(folder / "notas.txt", folder / "limpo.txt"));
    EXPECT_EQ(
        only_report(),
        "Erro ao processar arquivos: o arquivo de origem " +
            quoted_path(utf8(folder / "notas.txt")) +
            " contém uma sequência UTF-8 inválida na linha 3, a 9 bytes do início do arquivo" +
            lines_kept);
    // "dois " was valid but belongs to the bad line, so it must not reach the destination.
    EXPECT_EQ(read_file(folder / "limpo.txt"), "um" + std::string(native_line_end));
}

// A failure part-way, in a small file read in order and in a large one cleaned in segments on
// several threads: the destination takes the clean lines before the bad byte, all of them and
// only whole ones, in place of an earlier result.
TEST_F(ProcessFile, AFailurePartWayKeepsEveryWholeLineBeforeIt) {
    std::mt19937 random(23);
    const std::vector<std::string> pieces = {
        "texto", " ", "\n", "\r\n", "\n\n", "ção", std::string(300, 'x')};
    for (const std::size_t size : {std::size_t{600'000}, std::size_t{20'000'000}}) {
        SCOPED_TRACE(size);
        std::string input;
        while (input.size() < size) input += pieces[random() % pieces.size()];
        // FF never occurs in UTF-8, so the copy fails wherever the byte lands, even inside the
        // two-byte characters of "ção". Placing it past the middle leaves plenty of good text both
        // before and after it.
        input.insert(input.size() / 2 + random() % 1000, "\xFF");
        const testing::ModelResult expected = testing::clean_in_memory(input, native_line_end);
        ASSERT_TRUE(expected.failure);
        write_file(folder / "grande.txt", input);
        write_file(folder / "limpo.txt", "resultado anterior\n");
        reports.clear();
        EXPECT_FALSE(process(folder / "grande.txt", folder / "limpo.txt"));
        EXPECT_TRUE(only_report().ends_with(lines_kept));
        const std::string& before = expected.output;
        // The model's output can end with the start of the bad line, which the destination must
        // not hold, so it is cut after the last line end. With no line end at all, npos + 1 wraps
        // to 0 and the expected text is empty.
        EXPECT_TRUE(read_file(folder / "limpo.txt") == before.substr(0, before.rfind('\n') + 1));
        // The listing shows that a failed copy leaves no temporary file beside the two.
        EXPECT_EQ(list_folder(folder.path()), "grande.txt\nlimpo.txt\n");
    }
}

#ifndef _WIN32
// TMPDIR set for the length of a test, and put back.
class TemporaryFolderSetting {
public:
    explicit TemporaryFolderSetting(const char* folder) {
        // The value is copied into a string before setenv runs, since the pointer from getenv may
        // no longer be valid once the variable changes.
        if (const char* earlier = std::getenv("TMPDIR")) earlier_ = earlier;
        ::setenv("TMPDIR", folder, 1);
    }
    // A copy would put the variable back a second time, from its own destructor, perhaps in the
    // middle of another test.
    TemporaryFolderSetting(const TemporaryFolderSetting&) = delete;
    TemporaryFolderSetting& operator=(const TemporaryFolderSetting&) = delete;
    ~TemporaryFolderSetting() {
        if (earlier_) {
            ::setenv("TMPDIR", earlier_->c_str(), 1);
        } else {
            ::unsetenv("TMPDIR");
        }
    }

private:
    // Empty when TMPDIR was not set at all. The destructor then unsets it, as a variable set to an
    // empty string is not the same as an absent one.
    std::optional<std::string> earlier_;
};

// Leading whitespace too long to hold in memory: a regular file's is read again from the file,
// wherever it lies, so no temporary folder is needed; a pipe's waits in a temporary file, and
// without a temporary folder the copy fails keeping the lines before that line, and says so.
TEST_F(ProcessFile, LongLeadingWhitespaceWithoutATemporaryFolder) {
    const std::string whitespace(BlankLineFilter::held_in_memory + 100'000, ' ');
    // The first long run comes before "dois" and has to be written out in full. The second ends in
    // a line end, so that line is blank and is dropped. Both look alike until the run is over,
    // which is why the whitespace has to be kept somewhere.
    const std::string input = "um\n" + whitespace + "dois\n" + whitespace + "\ntrês\n";
    const std::string eol(native_line_end);
    // Lives until the end of the test, so both the regular files and the pipe below are cleaned
    // with no usable temporary folder.
    const TemporaryFolderSetting missing("/nonexistent");

    // The second text puts a line of 5,000,000 bytes in front, so the long whitespace also lies
    // deep inside a large file. only_report() is evaluated only if the expectation fails, since
    // gtest skips the streamed message on success.
    for (const std::string& text : {input, std::string(5'000'000, 'x') + "\n" + input}) {
        write_file(folder / "notas.txt", text);
        reports.clear();
        EXPECT_TRUE(process(folder / "notas.txt", folder / "limpo.txt")) << only_report();
        EXPECT_TRUE(read_file(folder / "limpo.txt") ==
                    testing::clean_in_memory(text, native_line_end).output);
    }

    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    write_file(folder / "limpo.txt", "resultado anterior\n");
    // Once the copy stops reading, the rest of the input meets a closed pipe and is dropped.
    std::thread writer([&input, end = ends[1]] {
        ::signal(SIGPIPE, SIG_IGN);
        // Runs on a thread of its own because the input is larger than a pipe holds by default:
        // writing it all before the copy starts would block forever. One write may take fewer
        // bytes than it is given, hence the loop.
        for (std::size_t at = 0; at < input.size();) {
            const ssize_t count = ::write(end, input.data() + at, input.size() - at);
            // With SIGPIPE ignored, writing to a pipe that has no reader returns -1 where the
            // signal would otherwise end the whole test program.
            if (count <= 0) break;
            at += static_cast<std::size_t>(count);
        }
        ::close(end);
    });
    reports.clear();
    // /dev/fd/N names the read end of the pipe as a path, which lets process_file open it like any
    // source although it cannot be read again from an earlier place.
    const bool succeeded = process("/dev/fd/" + std::to_string(ends[0]), folder / "limpo.txt");
    ::close(ends[0]);
    // Must follow the close of the read end. While a reader is still open, a writer blocked on a
    // full pipe never wakes, and this join would hang.
    writer.join();
    EXPECT_FALSE(succeeded);
    EXPECT_EQ(only_report(),
              "Erro ao processar arquivos: " + std::string(texts::spill_file_failed) + " " +
                  quoted_path("/nonexistent") + ": " + std::strerror(ENOENT) + lines_kept);
    EXPECT_EQ(read_file(folder / "limpo.txt"), "um" + eol);
}
#endif

// The place reads as Portuguese at the very start and one byte in, where "bytes" would not; with
// no line before the bad byte, the message says that none was kept.
TEST_F(ProcessFile, InvalidUtf8PlaceIsWordedForItsCount) {
    const std::pair<const char*, const char*> cases[] = {
        {"\xFF", "na linha 1, logo no início do arquivo"},
        {"a\xFF", "na linha 1, a 1 byte do início do arquivo"},
        {"\n\xFF", "na linha 2, a 1 byte do início do arquivo"},
        {"ab\xFF", "na linha 1, a 2 bytes do início do arquivo"},
    };
    for (const auto& [text, place] : cases) {
        write_file(folder / "notas.txt", text);
        reports.clear();
        EXPECT_FALSE(process(folder / "notas.txt", folder / "limpo.txt"));
        EXPECT_EQ(only_report(), "Erro ao processar arquivos: o arquivo de origem " +
                                     quoted_path(utf8(folder / "notas.txt")) +
                                     " contém uma sequência UTF-8 inválida " + place +
                                     no_line_kept);
        EXPECT_EQ(read_file(folder / "limpo.txt"), "");
    }
}

// Progress comes after each piece read, rising to the whole source; saying stop cancels the copy
// quietly, leaving the destination as it was: the source cleaned in place, and another
// destination's earlier result.
TEST_F(ProcessFile, ReportsProgressAndStopsQuietlyWhenCancelled) {
    std::string big;
    // Each round adds a numbered line and a blank one, up to 12 MiB (12,582,912 bytes). The blank
    // lines make the clean text differ from the source, so a source changed by the cancelled
    // in-place copy would be noticed.
    for (int line = 0; big.size() < (std::size_t{12} << 20); ++line) {
        big += "linha " + std::to_string(line) + "\n\n";
    }
    write_file(folder / "grande.txt", big);
    const auto report = [this](std::string_view message) { reports.emplace_back(message); };

    std::vector<std::uint64_t> read_so_far;
    EXPECT_TRUE(process_file(utf8(folder / "grande.txt"), utf8(folder / "limpo.txt"), report,
                             SameFile::refuse, [&](std::uint64_t bytes_read, std::uint64_t size) {
                                 read_so_far.push_back(bytes_read);
                                 EXPECT_EQ(size, big.size());
                                 return true;
                             }));
    ASSERT_GE(read_so_far.size(), 2u);
    // is_sorted accepts equal neighbours, so a repeated value passes but a step backwards does
    // not.
    EXPECT_TRUE(std::is_sorted(read_so_far.begin(), read_so_far.end()));
    EXPECT_EQ(read_so_far.back(), big.size());
    const std::string earlier_result = read_file(folder / "limpo.txt");
    EXPECT_TRUE(earlier_result == testing::clean_in_memory(big, native_line_end).output);

    struct Case {
        const char* what;
        fs::path destination;
    };
    for (const auto& [what, destination] :
         {Case{"another file", folder / "limpo.txt"}, Case{"in place", folder / "grande.txt"}}) {
        SCOPED_TRACE(what);
        int calls = 0;
        // Answers true, true, then false: the third call cancels. The count must then stay at 3,
        // as a further call would raise it to 4.
        EXPECT_FALSE(process_file(utf8(folder / "grande.txt"), utf8(destination), report,
                                  SameFile::clean_in_place,
                                  [&](std::uint64_t, std::uint64_t) { return ++calls < 3; }));
        EXPECT_EQ(calls, 3) << "the copy went on after it was cancelled";
        // front() is reached only when reports is not empty, because gtest evaluates the streamed
        // message only on failure.
        EXPECT_TRUE(reports.empty()) << reports.front();
        EXPECT_EQ(read_file(folder / "grande.txt"), big);
        EXPECT_EQ(list_folder(folder.path()), "grande.txt\nlimpo.txt\n");
    }
    // Checked after both cases: neither the cancelled copy to this file nor the one in place may
    // touch the first run's result.
    EXPECT_TRUE(read_file(folder / "limpo.txt") == earlier_result);
}

// Files saved by Windows editors as "Unicode" or "ANSI" fail as any other that is not UTF-8, and
// the message says what they look like; other bad bytes get no guess.
TEST_F(ProcessFile, InvalidUtf8SaysWhenTheFileLooksLikeAnotherEncoding) {
    using namespace std::string_literals;
    // Notepad is named only where there is one.
#ifdef _WIN32
    const std::string utf16 = std::string(". ") + texts::utf16_from_notepad_hint;
#else
    const std::string utf16 = std::string(". ") + texts::utf16_hint;
#endif
    const std::string ansi = std::string(". ") + texts::windows_1252_hint;
    struct Case {
        const char* what;
        std::string bytes;
        std::string hint;
    };
    // The s suffix keeps the zero bytes of the UTF-16 texts, where a plain literal would end at
    // the first one. Some literals are split in two because a hex escape takes in all hex digits
    // that follow: "\xF5es" would read the e as part of the number.
    const std::vector<Case> cases = {
        {"UTF-16 LE with its mark", "\xFF\xFEO\0i\0\r\0\n\0"s, utf16},
        {"UTF-16 BE with its mark", "\xFE\xFF\0O\0i\0\r\0\n"s, utf16},
        {"UTF-16 LE without a mark", "O\0l\0\xE1\0 \0m\0u\0n\0d\0o\0\r\0\n\0"s, utf16},
        {"UTF-16 BE without a mark", "\0O\0l\0\xE1\0 \0m\0u\0n\0d\0o\0\r\0\n"s, utf16},
        {"Windows-1252 in a word", "A\r\na\xE7\xE3o\r\n", ansi},
        {"Windows-1252 after UTF-8 text",
         "t\xC3\xADtulo\nInforma\xE7\xF5"
         "es de S\xE3o Paulo\n",
         ansi},
        {"Windows-1252 at a word's start", "\xC1gua e \xF3leo", ansi},
        {"a lone accent between spaces", "Vou \xE0 praia", ""},
        {"UTF-8 cut short at the end", "caf\xC3", ""},
        {"an accent cut off inside UTF-8 text", "dois \xC3\x28 tr\xC3\xAAs\n", ""},
        {"continuation bytes alone", "ok \x80\x81\x82\n", ""},
        {"an overlong slash",
         "a\xC0\xAF"
         "b",
         ""},
        {"an encoded surrogate",
         "a\xED\xA0\x80"
         "b",
         ""},
        {"above U+10FFFF",
         "a\xF4\x90\x80\x80"
         "b",
         ""},
        {"a byte never in UTF-8", "ok\n\xFF ruim\n", ""},
        {"binary bytes", "ab\xE7\x01\x02\xFE", ""},
    };
    for (const auto& [what, bytes, hint] : cases) {
        SCOPED_TRACE(what);
        write_file(folder / "notas.txt", bytes);
        reports.clear();
        EXPECT_FALSE(process(folder / "notas.txt", folder / "limpo.txt"));
        const std::string message = only_report();
        const std::string place = "início do arquivo";
        const std::size_t end_of_place = message.find(place);
        // Fatal, because the substr below adds to this position, and npos would wrap round to a
        // small and meaningless one.
        ASSERT_NE(end_of_place, std::string::npos) << message;
        const std::string before = testing::clean_in_memory(bytes, native_line_end).output;
        // A line end in the model's output means that a whole line came before the bad byte.
        // "ok\n\xFF ruim\n" gives "ok" and its line end, so lines were kept; "caf\xC3" gives only
        // "caf", so none was.
        const std::string& kept =
            before.find('\n') == std::string::npos ? no_line_kept : lines_kept;
        // The kept text starts with ". ". After a hint only its full stop is dropped, so the hint
        // has to bring its own.
        EXPECT_EQ(message.substr(end_of_place + place.size()),
                  hint.empty() ? kept : hint + kept.substr(1));
    }
}

#ifdef _WIN32
TEST_F(ProcessFile, LeavesNoFileOpen) {
    write_file(folder / "notas.txt", dirty);
    write_file(folder / "ruim.txt", "\xFF");
    for (const auto& [input, output] : {std::pair{"notas.txt", "limpo.txt"},
                                        {"notas.txt", "notas.txt"},
                                        {"ruim.txt", "limpo.txt"},
                                        {"ruim.txt", "ruim.txt"}}) {
        // The result is ignored on purpose, as the pairs with ruim.txt fail. What counts is that
        // success and failure, to another file and in place, all let go of both files.
        process(folder / input, folder / output);
        EXPECT_TRUE(nothing_holds(folder / input)) << input << " to " << output;
        EXPECT_TRUE(nothing_holds(folder / output)) << input << " to " << output;
    }
}
#else
TEST_F(ProcessFile, LeavesNoDescriptorOpen) {
    write_file(folder / "notas.txt", dirty);
    write_file(folder / "ruim.txt", "\xFF");
    // Taken after the setup and before the first copy, so the difference comes from the six calls
    // below, which cover success, bad input, a source that is not there and a failed write.
    const std::size_t before = open_descriptors();
    process(folder / "notas.txt", folder / "limpo.txt");
    process(folder / "notas.txt", folder / "notas.txt");
    process(folder / "ruim.txt", folder / "limpo.txt");
    process(folder / "ruim.txt", folder / "ruim.txt");
    process(folder / "falta.txt", folder / "limpo.txt");
    process(folder / "notas.txt", "/dev/full");
    EXPECT_EQ(open_descriptors(), before);
}
#endif

// The destination is the source itself, however it is named.
struct SameFileCase {
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture and receive the folder
    // as an argument.
    void (*prepare)(const fs::path& folder);
    const char* input;
    const char* output;
};

// "sub" has to be created because the system walks through it to resolve "sub/..". Both names then
// lead to one file although the strings differ, so comparing the paths as text would not be
// enough.
const std::vector<SameFileCase> same_file_cases = {
    {"same path", [](const fs::path&) {}, "notas.txt", "notas.txt"},
    {"another spelling", [](const fs::path& f) { fs::create_directory(f / "sub"); }, "notas.txt",
     "sub/../notas.txt"},
#ifdef _WIN32
    {"other case and separators", [](const fs::path& f) { fs::create_directory(f / "sub"); },
     "notas.txt", "SUB\\..\\NOTAS.TXT"},
#else
    {"symbolic link as destination",
     [](const fs::path& f) { fs::create_symlink("notas.txt", f / "atalho.txt"); }, "notas.txt",
     "atalho.txt"},
    {"symbolic link as source",
     [](const fs::path& f) { fs::create_symlink("notas.txt", f / "atalho.txt"); }, "atalho.txt",
     "notas.txt"},
#endif
};

TEST_F(ProcessFile, CleansTheSourceInPlaceWhenItIsAlsoTheDestination) {
    for (const auto& c : same_file_cases) {
        // A new folder for each case, since a link or subfolder left by an earlier one would make
        // prepare fail or change the listing.
        const testing::TemporaryFolder case_folder;
        const fs::path& f = case_folder.path();
        write_file(f / "notas.txt", dirty);
#ifndef _WIN32
        // Differs from the mode a new file usually gets, so a replacement that did not take over
        // the mode would be noticed.
        fs::permissions(f / "notas.txt", fs::perms(0640));
#endif
        c.prepare(f);
        // Taken after prepare, so that the link or subfolder counts as expected and only leftovers
        // of the copy show up.
        const std::string listing = list_folder(f);

        EXPECT_TRUE(process(f / c.input, f / c.output)) << c.name;
        // Read under the real name even when a link was the destination: had the link itself been
        // replaced by a new file, this one would still hold the dirty text.
        EXPECT_EQ(read_file(f / "notas.txt"), clean) << c.name;
#ifndef _WIN32
        EXPECT_EQ(fs::status(f / "notas.txt").permissions(), fs::perms(0640)) << c.name;
#endif
        EXPECT_EQ(list_folder(f), listing) << c.name << ": nothing left behind";
    }
    EXPECT_TRUE(reports.empty());
}

#ifndef _WIN32
TEST_F(ProcessFile, KeepsTheOwnerOfAFileCleanedInPlace) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another owner";
    write_file(folder / "notas.txt", dirty);
    const std::string path = (folder / "notas.txt").string();
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    EXPECT_TRUE(process(folder / "notas.txt", folder / "notas.txt"));
    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_uid, 65534u);
    EXPECT_EQ(after.st_gid, 65534u);
    EXPECT_EQ(read_file(folder / "notas.txt"), clean);
}

// Cleaned in place, a file keeps its extended attributes, its access control list among them;
// without it, its group would get the rights that the list only gave one user.
TEST_F(ProcessFile, KeepsTheExtendedAttributesAndAclOfAFileCleanedInPlace) {
    const std::string path = (folder / "notas.txt").string();
    write_file(folder / "notas.txt", dirty);
    // An ACL in the kernel's form: owner rw, user 65534 r, group r, mask r, others nothing.
    const auto entry = [](std::uint16_t tag, std::uint16_t rights, std::uint32_t id) {
        // One entry is 8 bytes: the tag in 2, the rights in 2 and the id in 4.
        std::string bytes(8, '\0');
        std::memcpy(bytes.data(), &tag, 2);
        std::memcpy(bytes.data() + 2, &rights, 2);
        std::memcpy(bytes.data() + 4, &id, 4);
        return bytes;
    };
    const std::uint32_t version = 2;
    const std::uint32_t nobody = 65534;
    const std::uint32_t none = 0xFFFFFFFF;
    // The version and five entries make 4 + 5 × 8 = 44 bytes. The kernel wants the tags in this
    // rising order, and a mask whenever a user is named. Only that user's entry carries a real id.
    const std::string acl = std::string(reinterpret_cast<const char*>(&version), 4) +
                            entry(0x01, 6, none) + entry(0x02, 4, nobody) + entry(0x04, 4, none) +
                            entry(0x10, 4, none) + entry(0x20, 0, none);
    const std::string label = "rascunho";
    // The second call is made only if the first worked, so errno in the skip message belongs to
    // the one that failed.
    if (::setxattr(path.c_str(), "user.limpa.rotulo", label.data(), label.size(), 0) != 0 ||
        ::setxattr(path.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0) {
        GTEST_SKIP() << "the temporary folder's file system keeps no extended attributes or ACLs: "
                     << std::strerror(errno);
    }
    const auto attribute = [&](const char* name) {
        std::string value(256, '\0');
        const ssize_t size = ::getxattr(path.c_str(), name, value.data(), value.size());
        // A failed read returns -1 and becomes an empty string, so a lost attribute shows up as a
        // mismatch below.
        value.resize(size < 0 ? 0 : static_cast<std::size_t>(size));
        return value;
    };
    const std::string acl_before = attribute("system.posix_acl_access");
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);

    EXPECT_TRUE(process(folder / "notas.txt", folder / "notas.txt"));
    EXPECT_EQ(read_file(folder / "notas.txt"), clean);
    EXPECT_EQ(attribute("user.limpa.rotulo"), label);
    EXPECT_EQ(attribute("system.posix_acl_access"), acl_before);
    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    // For a file with such an ACL, the group bits of the mode show the mask, so this also checks
    // that the mask survived.
    EXPECT_EQ(after.st_mode, before.st_mode);
    // A new inode proves that the file was replaced, so its attributes had to be carried over.
    // Rewriting the same inode would keep them without any work and make the checks above
    // pointless.
    EXPECT_NE(after.st_ino, before.st_ino) << "not cleaned through a temporary file";
}

// process_file in place run by another user, in a child process: whether it worked, and what
// it reported.
std::pair<bool, std::string> process_in_place_as_nobody(const fs::path& file) {
    // Carries the report from the child, whose memory is separate from the parent's after the
    // fork.
    int output[2];
    if (::pipe(output) != 0) throw std::runtime_error("pipe failed");
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(output[0]);
        // The user changes last, because dropping the groups and setting the group both need the
        // rights that setuid gives up.
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) {
            ::_exit(3);
        }
        std::string report;
        const bool worked = process_file(file.string(), file.string(),
                                         [&](std::string_view message) { report = message; });
        // The exit code tells the outcomes apart: 0 for worked, 1 for a reported failure, 3 when
        // the user could not be changed, 4 when the report could not be sent. _exit skips the
        // destructors of static objects and the exit handlers inherited from the test program.
        const bool sent =
            ::write(output[1], report.data(), report.size()) == static_cast<ssize_t>(report.size());
        ::_exit(sent ? (worked ? 0 : 1) : 4);
    }
    ::close(output[1]);
    std::string report;
    char buffer[512];
    // Reads to the end of the pipe before waiting, so a child with a long report cannot block on a
    // full pipe. The end comes only when every write end is closed, the parent's own included.
    for (ssize_t count; (count = ::read(output[0], buffer, sizeof buffer)) > 0;) {
        report.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(output[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child ended by a signal or with code 3 or 4 says nothing about process_file, so it must
    // not pass for a refusal.
    if (!WIFEXITED(status) || WEXITSTATUS(status) > 1) {
        throw std::runtime_error("the child process failed: " + std::to_string(status));
    }
    return {WEXITSTATUS(status) == 0, report};
}

// In a folder everyone may write, cleaning in place must not let a user do what writing the file
// directly would not: change a file only its owner may write, or take over another's file.
TEST_F(ProcessFile, InPlaceRefusesAFileTheUserCouldNotWriteOrWouldComeToOwn) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can act as another user";
    // The test's own folder may be where nobody cannot go (TMPDIR a 0700 folder).
    const auto shared = testing::folder_reachable_by(65534, 65534);
    if (!shared) {
        GTEST_SKIP() << "no folder that nobody can reach: TMPDIR, /tmp, /var/tmp and /dev/shm "
                        "were tried";
    }
    const fs::path& reachable = shared->path();
    // Sets exactly these bits, so there is no sticky bit and anyone may replace another's file
    // here. The folder's rights thus do not stop the in-place clean, and the refusals must come
    // from process_file.
    fs::permissions(reachable, fs::perms(0777));
    struct Case {
        const char* name;
        uid_t owner;
        fs::perms mode;
        std::string report;  // empty when the clean must work
    };
    const std::string path = utf8(reachable / "notas.txt");
    // The first file cannot be opened for writing by nobody, hence EACCES. The second can, but its
    // replacement would belong to nobody, and handing it back to root needs a chown that an
    // ordinary user is denied, hence EPERM. Only the third can be replaced with its owner
    // unchanged.
    const Case cases[] = {
        {"read-only, another's", 0, fs::perms(0444),
         "Erro ao processar arquivos: não foi possível criar o arquivo de destino " +
             quoted_path(path) + ": " + std::strerror(EACCES)},
        {"writable by all, another's", 0, fs::perms(0666),
         "Erro ao processar arquivos: não foi possível manter o dono do arquivo de destino " +
             quoted_path(path) + ": " + std::strerror(EPERM)},
        {"the user's own", 65534, fs::perms(0644), ""},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        write_file(reachable / "notas.txt", dirty);
        ASSERT_EQ(::chown(path.c_str(), test.owner, test.owner), 0);
        fs::permissions(reachable / "notas.txt", test.mode);

        const auto [worked, report] = process_in_place_as_nobody(reachable / "notas.txt");
        EXPECT_EQ(worked, test.report.empty());
        EXPECT_EQ(report, test.report);
        // A refusal must leave the content, the owner and the listing as they were, not just
        // return false.
        EXPECT_EQ(read_file(reachable / "notas.txt"), test.report.empty() ? clean : dirty);
        struct stat after {};
        ASSERT_EQ(::stat(path.c_str(), &after), 0);
        EXPECT_EQ(after.st_uid, test.owner);
        EXPECT_EQ(after.st_gid, test.owner);
        EXPECT_EQ(list_folder(reachable), "notas.txt\n");
        fs::remove(reachable / "notas.txt");
    }
}
#endif

TEST_F(ProcessFile, KeepsTheSourceWholeWhenAnInPlaceCopyFails) {
    // ED A0 80 encodes a surrogate, which UTF-8 forbids. A good line comes first: another
    // destination would receive "um", but in place that would lose the rest of the source, so
    // nothing may be written.
    const std::string bad = "um\n\n\xED\xA0\x80\n";
    for (const auto& c : same_file_cases) {
        const testing::TemporaryFolder case_folder;
        const fs::path& f = case_folder.path();
        write_file(f / "notas.txt", bad);
        c.prepare(f);
        const std::string listing = list_folder(f);
        reports.clear();

        EXPECT_FALSE(process(f / c.input, f / c.output)) << c.name;
        EXPECT_EQ(reports.size(), 1u) << c.name;
        EXPECT_EQ(read_file(f / "notas.txt"), bad) << c.name;
        EXPECT_EQ(list_folder(f), listing) << c.name << ": nothing left behind";
    }
}

TEST_F(ProcessFile, HardLinkAsDestinationGetsTheResultAndTheSourceStays) {
    write_file(folder / "notas.txt", dirty);
    // Two names for one inode. The result must therefore reach outro.txt as a new file, since
    // writing through the shared inode would change notas.txt as well.
    fs::create_hard_link(folder / "notas.txt", folder / "outro.txt");
    EXPECT_TRUE(process(folder / "notas.txt", folder / "outro.txt"));
    EXPECT_EQ(read_file(folder / "outro.txt"), clean);
    EXPECT_EQ(read_file(folder / "notas.txt"), dirty);
    EXPECT_EQ(list_folder(folder.path()), "notas.txt\noutro.txt\n");
}

}  // namespace
}  // namespace limpa
