// SPDX-License-Identifier: Apache-2.0
// The JSON output of the PowerShell queries (ConvertTo-Json) read into lines by a format.
#include <fuzzer/FuzzedDataProvider.h>

#include <optional>
#include <string>

#include "baseline_lines.h"
#include "fuzz_check.h"

using namespace velk;

namespace {

std::optional<Lines> read(std::string_view output, std::string_view format) {
    try {
        return lines_from_powershell_json(output, format);
    } catch (const PowerShellJsonError&) {
        return std::nullopt;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const std::string format = in.ConsumeRandomLengthString(64);
    const std::string output = in.ConsumeRemainingBytesAsString();

    const auto formatted = read(output, format);
    const auto plain = read(output, "Disk");
    // Whether the output is refused, and how many objects it holds, does not depend on the format.
    FUZZ_CHECK(formatted.has_value() == plain.has_value());
    if (!plain) return 0;
    FUZZ_CHECK(formatted->size() == plain->size());
    // A format without properties is every line as it stands.
    for (const auto& line : *plain) FUZZ_CHECK(line == "Disk");
    return 0;
}
