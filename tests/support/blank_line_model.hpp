// A deliberately simple in-memory statement of the cleaning rules, to check the streaming filter.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace limpa::testing {

struct ModelFailure {
    std::uint64_t offset;
    std::uint64_t line;
    bool operator==(const ModelFailure&) const = default;
};

struct ModelResult {
    // On failure: what the rules give for the input before the bad sequence.
    std::string output;
    std::optional<ModelFailure> failure;
};

[[nodiscard]] ModelResult clean_in_memory(std::string_view input, std::string_view line_end = "\n");

}  // namespace limpa::testing
