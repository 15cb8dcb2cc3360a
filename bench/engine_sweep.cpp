// Times the copy engine on real files for each segment size and worker count asked for: how the
// copy's segment size and worker count were chosen (copy/copy_settings.hpp), rerun on any machine.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "copy/destination_output.hpp"
#include "copy/pipeline.hpp"
#include "files/file_io.hpp"
#include "text/blank_line_filter.hpp"
#include "text/kernels/scan_kernel.hpp"

namespace {

using limpa::detail::PipelineSettings;

// Splits at commas, keeping order and duplicates: "512,1024" gives {512, 1024}, and an empty
// string gives an empty vector. An item that does not start with a number makes std::stoul throw.
std::vector<std::size_t> numbers(const std::string& list) {
    std::vector<std::size_t> values;
    std::stringstream stream(list);
    for (std::string item; std::getline(stream, item, ',');) values.push_back(std::stoul(item));
    return values;
}

// One whole clean of `source` into a new file beside it, as the program does it; seconds.
double clean_once(const std::filesystem::path& source, const std::filesystem::path& output,
                  PipelineSettings settings) {
    // Each run starts without an output file, so none of them is timed replacing the last one's.
    // Removing a file that does not exist is no error, which the first run relies on.
    std::filesystem::remove(output);
    ::sync();  // the last run's output written out first, outside the timing
    // The clock covers opening both files, the copy, the close and the commit, so a setting is
    // charged for the whole job and not for the copy loop alone.
    const auto start = std::chrono::steady_clock::now();
    limpa::detail::SourceFile input(source.string());
    limpa::detail::DestinationFile destination(output.string(), input.status(), false);
    limpa::detail::DestinationOutput cleaned(destination);
    limpa::detail::copy_through_pipeline(
        [&input](std::uint64_t offset, std::span<char> buffer) {
            return input.read_at(offset, buffer);
        },
        input.size(), cleaned, limpa::native_line_end, {}, settings);
    input.close();
    destination.commit();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Takes a copy, so sorting leaves the caller's times in the order they were measured. With an even
// count it gives the upper of the two middle values: of four, the one at index 2. The vector must
// not be empty; main keeps to this because an entry in its map is made only when a time is pushed
// into it.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::filesystem::path> files;
    // With these defaults there are 3 x 4 = 12 settings, so 9 rounds make 108 timed cleans of each
    // file, after one untimed.
    std::vector<std::size_t> segments_kib = {512, 1024, 2048};
    std::vector<std::size_t> worker_counts = {1, 2, 3, 4};
    int rounds = 9;
    for (int index = 1; index < argc; ++index) {
        const std::string argument = argv[index];
        if (argument == "--segments" && index + 1 < argc) {
            segments_kib = numbers(argv[++index]);
        } else if (argument == "--workers" && index + 1 < argc) {
            worker_counts = numbers(argv[++index]);
        } else if (argument == "--rounds" && index + 1 < argc) {
            rounds = std::stoi(argv[++index]);
        } else if (argument == "--kernel" && index + 1 < argc) {
            // The whole copy on another kernel than this processor's fastest, without a build
            // of its own.
            const std::string name = argv[++index];
            const auto* kernel = limpa::detail::find_scan_kernel(name);
            if (kernel == nullptr) {
                std::cerr << "no kernel named " << name << " in this build\n";
                return 2;
            }
            // Tested before the kernel is forced, since being built in does not mean that this
            // processor has the instructions it needs.
            if (!kernel->runs_here()) {
                std::cerr << "this processor cannot run the " << name << " kernel\n";
                return 2;
            }
            // Nothing here undoes this, so the kernel holds for every file and setting of the run,
            // the warm-up included.
            limpa::detail::force_scan_kernel(kernel);
        } else {
            files.emplace_back(argument);
        }
    }
    if (files.empty()) {
        std::cerr << "usage: engine_sweep FILE... [--segments KiB,KiB...] [--workers N,N...] "
                     "[--rounds N] [--kernel portable|sse2|avx2|avx512]\n"
                     "Each round times every setting once, in turn; the median of the rounds is "
                     "shown, and its ratio to the fastest setting on that file.\n";
        return 2;
    }
    // Workers vary fastest. With the defaults, index 5 is the second segment size with the second
    // worker count: 1024 KiB and 2 workers. The times below are kept by this index.
    std::vector<PipelineSettings> settings;
    for (const std::size_t kib : segments_kib) {
        for (const std::size_t workers : worker_counts) {
            // KiB to bytes: 512 << 10 is 524288. The table shifts back by the same 10 bits when it
            // prints.
            settings.push_back({.segment = kib << 10, .workers = static_cast<unsigned>(workers)});
        }
    }
    std::printf("%-22s%12s%9s%12s%10s\n", "file", "segment KiB", "workers", "median ms", "x best");
    for (const auto& file : files) {
        // Beside the source: "logs/day.log" is cleaned into "logs/day - sweep.txt". A file already
        // there under that name is removed.
        const auto output = file.parent_path() / (file.stem().string() + " - sweep.txt");
        std::map<std::size_t, std::vector<double>> times;
        // This run's time is thrown away. Without it the first setting alone would pay for reading
        // the file from the disk.
        clean_once(file, output, settings.front());  // into the page cache
        // Rounds are the outer loop, so a slow spell of the machine falls on neighbouring settings
        // alike instead of on all the runs of one.
        for (int round = 0; round < rounds; ++round) {
            for (std::size_t index = 0; index < settings.size(); ++index) {
                times[index].push_back(clean_once(file, output, settings[index]));
            }
        }
        std::filesystem::remove(output);
        // A start value above any real time, so the first median replaces it.
        double best = 1e300;
        for (const auto& [index, values] : times) best = std::min(best, median(values));
        for (const auto& [index, values] : times) {
            // The fastest setting shows 1.00. With medians of 0.200 s and 0.250 s, the second row
            // reads 250.0 ms and 1.25.
            std::printf("%-22s%12zu%9u%12.1f%10.2f\n", file.filename().string().c_str(),
                        settings[index].segment >> 10, settings[index].workers,
                        median(values) * 1000, median(values) / best);
        }
    }
    return 0;
}
