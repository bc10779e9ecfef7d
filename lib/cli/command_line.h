// Parsing a program's command line the same way in every strewmill program:
// help and version win over anything else on the line, and a usage error is
// one "error: ..." line, the usage line and a hint, on standard error, with
// exit status 2.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Declared only: CLI11 is all in headers and slow to compile, so only the
// files that build an app include it.
namespace CLI {
class App;
}  // namespace CLI

namespace strewmill::cli {

// Exit status of a command-line error in every program.
inline constexpr int kUsageStatus = 2;

// "error: {message}\n\n{usage}\n\nFor more information, try '--help'.\n"
std::string usage_error_text(std::string_view message, std::string_view usage);

// Sets `app`'s version switch (-V, --version: "{name} {version}") and its
// usage-error layout, then parses. Returns nothing when the program should
// go on, or the exit status when the parse ended the run: 0 after help or
// version (printed on standard output), kUsageStatus after a usage error
// (printed on standard error). -h, --help, -V and --version are honoured
// wherever they stand before a "--", whatever else the line holds.
// `usage` is the program's "Usage: ..." line.
std::optional<int> parse_command_line(CLI::App& app, std::string_view usage, int argc,
                                      const char* const* argv);

// Prints a usage error found after parsing (a value the parser accepted but
// the program does not) in the same layout, and returns kUsageStatus.
int usage_error(std::string_view message, std::string_view usage);

// An unsigned decimal number as a user types it: plain digits only, and
// nothing when the text is empty, holds any other character or does not
// fit in 64 bits. (CLI11's own unsigned conversion accepts signs, octal and
// hexadecimal and saturates on overflow.)
std::optional<std::uint64_t> parse_decimal_u64(std::string_view text);

}  // namespace strewmill::cli
