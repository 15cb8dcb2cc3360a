// The Windows file layer against what other programs and the system do to a destination: handles
// held with every share mode, the final replace failing at each of its calls, long paths, names
// Windows reads otherwise than they are written, and the attributes a replaced file keeps.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "files/windows/windows_system_calls.hpp"
#include "limpa/process_file.hpp"
#include "limpa/user_texts.hpp"
#include "support/temporary_folder.hpp"

namespace limpa {
namespace {

namespace fs = std::filesystem;
using detail::real_windows_calls;
using detail::windows_calls;
using detail::WindowsCalls;
using testing::list_folder;
using testing::read_file;
using testing::utf8;
using testing::write_file;

const std::string dirty = "um\r\n\r\n  \t\rdois\n";
const std::string clean = "um\r\ndois\r\n";
const std::string earlier = "resultado anterior\r\n";

const std::string open_elsewhere = limpa::texts::open_in_another_program;
const std::string being_written = limpa::texts::another_program_writes;

class WindowsFiles : public ::testing::Test {
protected:
    // Also counts the progress told, which a failure found before the copy never reaches.
    bool process(const fs::path& input, const fs::path& output) {
        return process_file(
            utf8(input), utf8(output),
            [this](std::string_view message) { reports.emplace_back(message); },
            SameFile::clean_in_place,
            [this](std::uint64_t, std::uint64_t) {
                ++progress_reports;
                return true;
            });
    }

    std::string last_report() const { return reports.empty() ? std::string{} : reports.back(); }

    std::string only_report() {
        EXPECT_EQ(reports.size(), 1u);
        return reports.empty() ? std::string{} : reports.front();
    }

    testing::TemporaryFolder folder;
    std::vector<std::string> reports;
    int progress_reports = 0;
};

HANDLE open_as_another_program(const fs::path& path, DWORD access, DWORD share) {
    return ::CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING, 0, nullptr);
}

// Another program holds the destination open: a viewer sharing everything lets it be replaced;
// one that keeps others from writing or deleting it, or that writes it, stops the copy before it
// starts, named for which it is, and the destination stays as it was.
TEST_F(WindowsFiles, DestinationHeldOpenWithEveryShareMode) {
    constexpr DWORD r = FILE_SHARE_READ, w = FILE_SHARE_WRITE, d = FILE_SHARE_DELETE;
    struct Case {
        const char* what;
        DWORD access;
        DWORD share;
        const std::string* reason;  // null: replaced
    };
    const std::vector<Case> cases = {
        {"a viewer sharing everything", GENERIC_READ, r | w | d, nullptr},
        {"a reader sharing writing only", GENERIC_READ, r | w, &open_elsewhere},
        {"a reader sharing deletion only", GENERIC_READ, r | d, &open_elsewhere},
        {"a reader sharing reading only, as office programs", GENERIC_READ, r, &open_elsewhere},
        {"a reader sharing nothing", GENERIC_READ, 0, &open_elsewhere},
        {"a writer sharing everything", GENERIC_READ | GENERIC_WRITE, r | w | d, &being_written},
        {"a writer sharing reading", GENERIC_READ | GENERIC_WRITE, r, &being_written},
        {"a writer sharing nothing", GENERIC_READ | GENERIC_WRITE, 0, &open_elsewhere},
        {"another run of this program", GENERIC_WRITE, r | d, &being_written},
    };
    write_file(folder / "notas.txt", dirty);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write_file(folder / "limpo.txt", earlier);
        reports.clear();
        progress_reports = 0;
        const HANDLE holder = open_as_another_program(folder / "limpo.txt", c.access, c.share);
        ASSERT_NE(holder, INVALID_HANDLE_VALUE);
        const bool done = process(folder / "notas.txt", folder / "limpo.txt");
        ::CloseHandle(holder);
        if (c.reason == nullptr) {
            EXPECT_TRUE(done);
            EXPECT_TRUE(reports.empty()) << reports.front();
            EXPECT_EQ(read_file(folder / "limpo.txt"), clean);
        } else {
            EXPECT_FALSE(done);
            EXPECT_NE(only_report().find(*c.reason), std::string::npos) << only_report();
            EXPECT_EQ(only_report().find("Acesso negado"), std::string::npos) << only_report();
            EXPECT_EQ(progress_reports, 0) << "found only after the copy";
            EXPECT_EQ(read_file(folder / "limpo.txt"), earlier);
        }
        EXPECT_EQ(list_folder(folder.path()), "limpo.txt\nnotas.txt\n");
    }
}

// The replace's calls, made to fail through the table in turn.
WindowsCalls real_calls = real_windows_calls();
int calls_made = 0;
int failing_call = 0;
DWORD injected_error = ERROR_ACCESS_DENIED;

bool fails_now() {
    if (++calls_made != failing_call) return false;
    ::SetLastError(injected_error);
    return true;
}

BOOL WINAPI failing_replace(LPCWSTR replaced, LPCWSTR replacement, LPCWSTR backup, DWORD flags,
                            LPVOID exclude, LPVOID reserved) {
    if (fails_now()) return FALSE;
    return real_calls.replace_file(replaced, replacement, backup, flags, exclude, reserved);
}

BOOL WINAPI failing_set_information(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID information,
                                    DWORD size) {
    if (fails_now()) return FALSE;
    return real_calls.set_information(file, kind, information, size);
}

BOOL WINAPI failing_close(HANDLE file) {
    const bool fail = fails_now();
    const BOOL closed = real_calls.close(file);
    return fail ? FALSE : closed;
}

// ReplaceFileW that has removed the file replaced and then could not move the replacement, as
// its documentation allows: only the result is left.
BOOL WINAPI replace_losing_the_replaced(LPCWSTR replaced, LPCWSTR, LPCWSTR, DWORD, LPVOID, LPVOID) {
    ::DeleteFileW(replaced);
    ::SetLastError(ERROR_UNABLE_TO_MOVE_REPLACEMENT);
    return FALSE;
}

BOOL WINAPI refused_rename(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID information,
                           DWORD size) {
    if (kind == FileRenameInfo || kind == static_cast<FILE_INFO_BY_HANDLE_CLASS>(22)) {
        ::SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    return real_calls.set_information(file, kind, information, size);
}

// Another program opens the destination, not sharing its deletion, once the copy has let go of
// it: after the check before the copy.
HANDLE late_holder = INVALID_HANDLE_VALUE;
std::wstring late_holder_path;

BOOL WINAPI close_then_another_program_opens(HANDLE file) {
    const BOOL closed = real_calls.close(file);
    if (late_holder == INVALID_HANDLE_VALUE) {
        late_holder = ::CreateFileW(late_holder_path.c_str(), GENERIC_READ, FILE_SHARE_READ,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
    }
    return closed;
}

class InjectedCalls {
public:
    explicit InjectedCalls(const WindowsCalls& calls) { windows_calls() = calls; }
    InjectedCalls(const InjectedCalls&) = delete;
    InjectedCalls& operator=(const InjectedCalls&) = delete;
    ~InjectedCalls() { windows_calls() = real_windows_calls(); }
};

// Every call on the way fails in turn, over an earlier result and into a new file: the copy either
// succeeds, the result in place, or fails with one message and the destination as it was; a
// replace that happened is never told as failed, and nothing is left beside the destination.
TEST_F(WindowsFiles, EachCallOfTheReplaceFailingLosesNothingAndLeavesNothing) {
    const WindowsCalls failing{
        .replace_file = failing_replace,
        .set_information = failing_set_information,
        .close = failing_close,
    };
    write_file(folder / "notas.txt", dirty);
    for (const bool over_earlier : {true, false}) {
        for (const DWORD error :
             {DWORD{ERROR_ACCESS_DENIED}, DWORD{ERROR_DISK_FULL}, DWORD{ERROR_INVALID_PARAMETER}}) {
            for (failing_call = 1;; ++failing_call) {
                SCOPED_TRACE(::testing::Message()
                             << (over_earlier ? "over an earlier result" : "new") << ", error "
                             << error << ", call " << failing_call);
                fs::remove(folder / "limpo.txt");
                if (over_earlier) write_file(folder / "limpo.txt", earlier);
                reports.clear();
                calls_made = 0;
                injected_error = error;
                bool done = false;
                {
                    const InjectedCalls injected(failing);
                    done = process(folder / "notas.txt", folder / "limpo.txt");
                }
                const std::string listing = list_folder(folder.path());
                if (done) {
                    EXPECT_TRUE(reports.empty()) << reports.front();
                    EXPECT_EQ(read_file(folder / "limpo.txt"), clean);
                    EXPECT_EQ(listing, "limpo.txt\nnotas.txt\n");
                } else {
                    EXPECT_EQ(reports.size(), 1u);
                    if (over_earlier) {
                        EXPECT_EQ(read_file(folder / "limpo.txt"), earlier);
                        EXPECT_EQ(listing, "limpo.txt\nnotas.txt\n");
                    } else {
                        EXPECT_EQ(listing, "notas.txt\n");
                    }
                }
                if (calls_made < failing_call) break;  // every call has failed once
            }
        }
    }
    // The source itself, cleaned in place, stays whole whichever call fails.
    for (failing_call = 1;; ++failing_call) {
        SCOPED_TRACE(failing_call);
        write_file(folder / "notas.txt", dirty);
        reports.clear();
        calls_made = 0;
        injected_error = ERROR_ACCESS_DENIED;
        bool done = false;
        {
            const InjectedCalls injected(failing);
            done = process(folder / "notas.txt", folder / "notas.txt");
        }
        EXPECT_EQ(read_file(folder / "notas.txt"), done ? clean : dirty);
        EXPECT_EQ(list_folder(folder.path()), "limpo.txt\nnotas.txt\n");
        if (calls_made < failing_call) break;
    }
}

// ReplaceFileW refused, as on a file system without it: the rename through the handle puts the
// result in place; and when it removed the earlier file without moving the new one in, the rename
// still does.
TEST_F(WindowsFiles, WhatReplaceFileCannotDoTheRenameDoes) {
    write_file(folder / "notas.txt", dirty);
    WindowsCalls calls = real_windows_calls();
    calls.replace_file = replace_losing_the_replaced;
    write_file(folder / "limpo.txt", earlier);
    {
        const InjectedCalls injected(calls);
        EXPECT_TRUE(process(folder / "notas.txt", folder / "limpo.txt"));
    }
    EXPECT_TRUE(reports.empty()) << reports.front();
    EXPECT_EQ(read_file(folder / "limpo.txt"), clean);
    EXPECT_EQ(list_folder(folder.path()), "limpo.txt\nnotas.txt\n");

    // The rename refused too: the result, all there is left, stays where the message says.
    calls.set_information = refused_rename;
    write_file(folder / "limpo.txt", earlier);
    {
        const InjectedCalls injected(calls);
        EXPECT_FALSE(process(folder / "notas.txt", folder / "limpo.txt"));
    }
    const std::string message = only_report();
    const std::string kept_at =
        limpa::texts::result_kept_at + std::string(limpa::texts::open_quote);
    const std::size_t place = message.find(kept_at);
    ASSERT_NE(place, std::string::npos) << message;
    const std::string kept = message.substr(place + kept_at.size(),
                                            message.size() - place - kept_at.size() -
                                                std::string_view(limpa::texts::close_quote).size());
    EXPECT_EQ(kept.rfind(utf8(folder.path()), 0), 0u) << message;
    EXPECT_EQ(read_file(testing::path_from_utf8(kept)), clean);
}

// A program that opens the destination during the copy, keeping it from being replaced: named as
// before the copy, and the destination stays as it was.
TEST_F(WindowsFiles, AHolderThatComesDuringTheCopyIsNamedToo) {
    write_file(folder / "notas.txt", dirty);
    write_file(folder / "limpo.txt", earlier);
    WindowsCalls calls = real_windows_calls();
    calls.close = close_then_another_program_opens;
    late_holder_path = (folder / "limpo.txt").native();
    {
        const InjectedCalls injected(calls);
        EXPECT_FALSE(process(folder / "notas.txt", folder / "limpo.txt"));
    }
    ASSERT_NE(late_holder, INVALID_HANDLE_VALUE);
    ::CloseHandle(late_holder);
    EXPECT_NE(only_report().find(open_elsewhere), std::string::npos) << only_report();
    EXPECT_EQ(read_file(folder / "limpo.txt"), earlier);
    EXPECT_EQ(list_folder(folder.path()), "limpo.txt\nnotas.txt\n");
}

// Hidden, System and Archive as the replaced file had them, whether it was another file or the
// source itself; nothing of the temporary file's own (hidden, temporary) on a file made anew.
TEST_F(WindowsFiles, AReplacedFileKeepsItsAttributes) {
    constexpr DWORD kept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;
    const auto attributes = [](const fs::path& path) {
        return ::GetFileAttributesW(path.c_str()) &
               (kept | FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_READONLY);
    };
    write_file(folder / "notas.txt", dirty);
    EXPECT_TRUE(process(folder / "notas.txt", folder / "novo.txt"));
    EXPECT_EQ(attributes(folder / "novo.txt"), DWORD{FILE_ATTRIBUTE_ARCHIVE});
    for (const DWORD given : {DWORD{FILE_ATTRIBUTE_HIDDEN}, kept, DWORD{FILE_ATTRIBUTE_NORMAL}}) {
        SCOPED_TRACE(given);
        write_file(folder / "limpo.txt", earlier);
        ASSERT_TRUE(::SetFileAttributesW((folder / "limpo.txt").c_str(), given));
        EXPECT_TRUE(process(folder / "notas.txt", folder / "limpo.txt"));
        EXPECT_EQ(read_file(folder / "limpo.txt"), clean);
        // Archive, as on any file written anew.
        EXPECT_EQ(attributes(folder / "limpo.txt"), (given & kept) | FILE_ATTRIBUTE_ARCHIVE);
        ASSERT_TRUE(::SetFileAttributesW((folder / "notas.txt").c_str(), given));
        EXPECT_TRUE(process(folder / "notas.txt", folder / "notas.txt"));
        EXPECT_EQ(attributes(folder / "notas.txt"), (given & kept) | FILE_ATTRIBUTE_ARCHIVE);
        write_file(folder / "notas.txt", dirty);
    }
    EXPECT_TRUE(reports.empty()) << reports.front();
}

// The C++ library's own listing stops at MAX_PATH; the system's, given the prefix, does not.
std::string list_long_folder(const fs::path& folder) {
    std::vector<std::string> names;
    WIN32_FIND_DATAW found{};
    const std::wstring pattern = L"\\\\?\\" + folder.native() + L"\\*";
    const HANDLE search = ::FindFirstFileW(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return "(cannot list)";
    do {
        const std::wstring name = found.cFileName;
        if (name != L"." && name != L"..") names.push_back(utf8(name));
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
    std::sort(names.begin(), names.end());
    std::string listing;
    for (const std::string& name : names) listing += name + '\n';
    return listing;
}

// Removes a folder past MAX_PATH with all in it, which the C++ library cannot either.
void remove_long_folder(const std::wstring& prefixed) {
    WIN32_FIND_DATAW found{};
    const HANDLE search = ::FindFirstFileW((prefixed + L"\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = found.cFileName;
            if (name == L"." || name == L"..") continue;
            const std::wstring inside = prefixed + L"\\" + name;
            if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
                remove_long_folder(inside);
            } else {
                ::SetFileAttributesW(inside.c_str(), FILE_ATTRIBUTE_NORMAL);
                ::DeleteFileW(inside.c_str());
            }
        } while (::FindNextFileW(search, &found));
        ::FindClose(search);
    }
    ::RemoveDirectoryW(prefixed.c_str());
}

struct LongFolderRemoval {
    fs::path top;
    ~LongFolderRemoval() { remove_long_folder(L"\\\\?\\" + top.native()); }
};

// Far past MAX_PATH, where Windows without long paths enabled refuses names not given as
// "\\?\…": the source, an earlier result, a new file and the file cleaned in place.
TEST_F(WindowsFiles, PathsLongerThanMaxPath) {
    fs::path deep = folder.path();
    const LongFolderRemoval removal{deep / "uma pasta de nome comprido"};
    while (deep.native().size() < 400) deep /= "uma pasta de nome comprido";
    fs::create_directories(deep);
    write_file(deep / "notas.txt", dirty);
    EXPECT_TRUE(process(deep / "notas.txt", deep / "notas - limpo.txt")) << last_report();
    write_file(deep / "limpo.txt", earlier);
    EXPECT_TRUE(process(deep / "notas.txt", deep / "limpo.txt")) << last_report();
    EXPECT_EQ(read_file(deep / "limpo.txt"), clean);
    EXPECT_TRUE(process(deep / "notas.txt", deep / "notas.txt")) << last_report();
    EXPECT_EQ(read_file(deep / "notas.txt"), clean);
    EXPECT_EQ(list_long_folder(deep), "limpo.txt\nnotas - limpo.txt\nnotas.txt\n");
    EXPECT_TRUE(reports.empty()) << reports.front();
}

// Names Windows reads otherwise than they are written: trailing dots go; a device's name with an
// extension is the device itself (up to Windows 10), never a file to be read; a folder as the
// destination is named a folder.
TEST_F(WindowsFiles, NamesWindowsReadsOtherwise) {
    write_file(folder / "notas.txt", dirty);
    EXPECT_TRUE(process(folder / "notas.txt.", folder / "limpo.txt"));
    EXPECT_EQ(read_file(folder / "limpo.txt"), clean);

    for (const char* device : {"NUL.txt", "CON.txt", "AUX.txt", "COM1.txt", "nul"}) {
        SCOPED_TRACE(device);
        wchar_t full[MAX_PATH];
        const std::wstring typed = (folder / device).native();
        ::GetFullPathNameW(typed.c_str(), MAX_PATH, full, nullptr);
        if (std::wstring_view(full).substr(0, 4) != L"\\\\.\\") {
            continue;  // this Windows reads the name as a file's (Windows 11)
        }
        reports.clear();
        EXPECT_FALSE(process(folder / device, folder / "saida.txt"));
        EXPECT_NE(only_report().find(limpa::texts::reserved_device_name), std::string::npos)
            << only_report();
        EXPECT_FALSE(fs::exists(folder / "saida.txt"));
    }

    fs::create_directory(folder / "pasta");
    reports.clear();
    EXPECT_FALSE(process(folder / "notas.txt", folder / "pasta"));
    EXPECT_TRUE(only_report().ends_with(": é uma pasta")) << only_report();
}

}  // namespace
}  // namespace limpa
