// The one place where a failed copy is caught and turned into a message for the user.
#include "limpa/process_file.hpp"

#include <cstdint>
#include <exception>
#include <new>
#include <span>
#include <stdexcept>
#include <string>

#include "copy/copy_progress.hpp"
#include "copy/copy_settings.hpp"
#include "copy/destination_output.hpp"
#include "copy/page_aligned_buffer.hpp"
#include "copy/pipeline.hpp"
#include "files/file_io.hpp"
#include "limpa/user_texts.hpp"
#include "text/blank_line_filter.hpp"
#include "text/encoding_hint.hpp"

namespace limpa {

namespace {

using detail::CopyCancelled;

// A pipe, or anything else whose size is not known: read in order and written as it is cleaned,
// on the calling thread. After a failure, the lines taken before it still go out.
void copy_in_order(detail::SourceFile& source, ByteSink& destination,
                   const ProgressReport& report_progress) {
    constexpr std::size_t read_size = detail::copy_settings::pipe_read_size;
    BlankLineFilter filter(destination);
    const detail::PageAlignedBuffer buffer(read_size);
    const std::uint64_t source_size = source.size();
    std::uint64_t bytes_read = 0;
    try {
        while (const std::size_t count = source.read({buffer.get(), read_size})) {
            filter.feed({buffer.get(), count});
            bytes_read += count;
            if (report_progress && !report_progress(bytes_read, source_size)) {
                throw CopyCancelled{};
            }
        }
        filter.finish();
    } catch (const CopyCancelled&) {
        throw;
    } catch (...) {
        filter.flush();
        throw;
    }
}

void copy_all(detail::SourceFile& source, detail::DestinationFile& destination,
              const ProgressReport& report_progress) {
    const std::uint64_t source_size = source.size();
    if (source_size == 0) {
        copy_in_order(source, destination, report_progress);
        return;
    }
    detail::DestinationOutput output(destination);
    detail::ProgressCheck check_progress;
    if (report_progress) {
        check_progress = [&report_progress, source_size](std::uint64_t bytes_placed) {
            return report_progress(bytes_placed, source_size);
        };
    }
    detail::copy_through_pipeline(
        [&source](std::uint64_t offset, std::span<char> buffer) {
            return source.read_at(offset, buffer);
        },
        source_size, output, native_line_end, check_progress,
        detail::pipeline_settings_for(source_size));
}

// What a failure leaves at the destination, told after its description.
enum class LeftBehind { unchanged, lines_before_failure, no_line };

void copy_non_blank_lines(const std::string& input_file, const std::string& output_file,
                          SameFile same_file, const ProgressReport& report_progress,
                          LeftBehind& left_behind) {
    detail::SourceFile source(input_file);
    detail::DestinationFile destination(output_file, source.status(),
                                        same_file == SameFile::clean_in_place);
    try {
        copy_all(source, destination, report_progress);
    } catch (const CopyCancelled&) {
        throw;  // the destination stays as it was
    } catch (...) {
        // What was cleaned before the failure is kept, as a direct write would have left it,
        // but only in whole lines; the source itself stays whole instead.
        if (destination.keep_lines_written()) {
            left_behind = destination.lines_written() != 0 ? LeftBehind::lines_before_failure
                                                           : LeftBehind::no_line;
        }
        throw;
    }
    // All of it is read; what is left is putting the result in place, which for a file cleaned in
    // place means syncing it first, seconds for a large one. A last report says so, and may still
    // cancel.
    if (const std::uint64_t size = source.size();
        size != 0 && report_progress && !report_progress(size, size)) {
        throw CopyCancelled{};
    }
    source.close();
    destination.commit();
}

std::string failure_message(std::string_view description, LeftBehind left_behind) {
    std::string message = "Erro ao processar arquivos: ";
    message += description;
    if (left_behind != LeftBehind::unchanged) {
        message += message.ends_with('.') ? " " : ". ";
        message += left_behind == LeftBehind::lines_before_failure
                       ? texts::lines_before_failure_kept
                       : texts::no_line_kept;
    }
    return message;
}

}  // namespace

bool process_file(const std::string& input_file, const std::string& output_file,
                  const FailureReport& report_failure, SameFile same_file,
                  const ProgressReport& report_progress) {
    LeftBehind left_behind = LeftBehind::unchanged;
    try {
        copy_non_blank_lines(input_file, output_file, same_file, report_progress, left_behind);
        return true;
    } catch (const CopyCancelled&) {
        return false;
    } catch (const InvalidUtf8& error) {
        std::string description =
            detail::about_file("o arquivo de origem", input_file) + " contém uma " + error.what();
        if (const std::string hint = detail::encoding_hint(error); !hint.empty()) {
            description += ". " + hint;
        }
        report_failure(failure_message(description, left_behind));
    } catch (const std::bad_alloc&) {
        report_failure(failure_message("memória insuficiente", left_behind));
    } catch (const std::exception& error) {
        report_failure(failure_message(error.what(), left_behind));
    } catch (...) {
        report_failure(failure_message("falha desconhecida", left_behind));
    }
    return false;
}

}  // namespace limpa
