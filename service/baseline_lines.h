// SPDX-License-Identifier: Apache-2.0
// Device and policy lines: reading the probes' outputs, ordering and comparing the lists.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace velk {

using Lines = std::vector<std::string>;

// The lines of a command's output as the tools print them: split at line ends ("\n", "\r\n",
// "\r"); a final line end does not start another line.
Lines output_lines(std::string_view text);

// "USB: " + each line of `lsusb`, trimmed.
Lines usb_lines_from_lsusb(std::string_view output);
// "Disk: " + each line of `lsblk -d -o MODEL,SERIAL` after its header, trimmed.
Lines disk_lines_from_lsblk(std::string_view output);
// Each line of `auditctl -l`, trimmed.
Lines policy_lines_from_auditctl(std::string_view output);

// CSV rows: comma-separated, fields in double quotes where needed ("" is one quote inside them;
// a quoted field may hold commas and line ends). An empty line is a row without fields.
std::vector<std::vector<std::string>> read_csv(std::string_view text);
// "{field 3}: {field 5}" of every row after the header of `auditpol /get /category:* /r`
// (trimmed first) that has at least five fields.
Lines policy_lines_from_auditpol_csv(std::string_view output);

// The output of a PowerShell query that ends in ConvertTo-Json is not one object or an array
// of objects: the query has failed.
class PowerShellJsonError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// One line per object of the trimmed output: `format` with every "{Property}" replaced by that
// property's value as it comes (a missing or null property is "None"). Empty output and output
// that is not valid JSON give no lines; a single object counts as a list of one.
Lines lines_from_powershell_json(std::string_view output, std::string_view format);

// Hardware order: duplicates removed, ascending by code point.
Lines unique_sorted(Lines lines);
// Policy order: ascending by code point, duplicates kept.
Lines sorted(Lines lines);

// Membership differences between a baseline and the current list.
struct LineDiff {
    Lines missing;  // baseline lines absent from the current list, in baseline order
    Lines added;    // current lines absent from the baseline, in current order
    bool empty() const { return missing.empty() && added.empty(); }
};
LineDiff compare_lines(const Lines& baseline, const Lines& current);

// The hardware row's details for a non-empty difference.
std::string hardware_drift_details(const LineDiff& diff);

}  // namespace velk
