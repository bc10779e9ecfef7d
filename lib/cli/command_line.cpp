#include "lib/cli/command_line.h"

#include <CLI/CLI.hpp>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <charconv>
#include <cstdio>
#include <string_view>
#include <vector>

#include "lib/common/version.h"

namespace strewmill::cli {

namespace {

// CLI11 reads "--opt=" exactly like "--opt" and then takes the next
// argument as the value: "--landblocks= --out O" would make "--out" the
// selection. An empty value after "=" is a value, so such an argument is
// split into "--opt" and "" here, which CLI11 reads as intended. Arguments
// that are an option's value, and everything after "--", stay as they are.
std::vector<std::string> split_empty_values(const CLI::App& app, int argc,
                                            const char* const* argv) {
  std::vector<std::string> args;
  args.reserve(static_cast<std::size_t>(argc) + 1);
  for (int i = 0; i < argc; ++i) {
    const std::string_view arg = argv[i];
    args.emplace_back(arg);
    if (i == 0) continue;
    if (arg == "--") {
      for (++i; i < argc; ++i) args.emplace_back(argv[i]);
      break;
    }
    if (arg.size() <= 2 || !arg.starts_with("--")) continue;
    const std::size_t eq = arg.find('=');
    const CLI::Option* opt = app.get_option_no_throw(std::string(arg.substr(0, eq)));
    if (opt == nullptr || opt->get_items_expected_max() == 0) continue;  // unknown, or a switch
    if (eq == std::string_view::npos) {
      // The values that follow are taken verbatim, whatever they look like.
      for (int n = opt->get_items_expected_min(); n > 0 && i + 1 < argc; --n) {
        args.emplace_back(argv[++i]);
      }
    } else if (eq + 1 == arg.size()) {
      args.back().pop_back();
      args.emplace_back();
    }
  }
  return args;
}

// "The following argument(s) was/were not expected: ...", in command-line
// order; empty when there are none.
std::string unexpected_arguments(const CLI::App& app) {
  std::vector<std::string> extras;
  for (std::string& arg : app.remaining(false)) {
    if (arg != "--") extras.push_back(std::move(arg));
  }
  if (extras.empty()) return {};
  return fmt::format("The following argument{} not expected: {}",
                     extras.size() > 1 ? "s were" : " was", fmt::join(extras, " "));
}

}  // namespace

std::string usage_error_text(std::string_view message, std::string_view usage) {
  return fmt::format("error: {}\n\n{}\n\nFor more information, try '--help'.\n", message, usage);
}

int usage_error(std::string_view message, std::string_view usage) {
  const std::string text = usage_error_text(message, usage);
  std::fflush(stdout);
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
  return kUsageStatus;
}

std::optional<int> parse_command_line(CLI::App& app, std::string_view usage, int argc,
                                      const char* const* argv) {
  const std::string version = fmt::format("{} {}", app.get_name(), common::kVersion);
  // Declared first so that it wins over the options declared after it.
  app.set_version_flag("-V,--version", version);
  const std::string usage_line(usage);
  app.failure_message([usage_line](const CLI::App*, const CLI::Error& e) {
    return usage_error_text(e.what(), usage_line);
  });

  // The parser checks values and required options before it looks at help
  // and version; a user who asks for either gets it, whatever else is wrong.
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--") break;
    if (arg == "-h" || arg == "--help") {
      std::fputs(app.help().c_str(), stdout);
      return 0;
    }
    if (arg == "-V" || arg == "--version") {
      std::fputs((version + "\n").c_str(), stdout);
      return 0;
    }
  }

  const std::vector<std::string> args = split_empty_values(app, argc, argv);
  std::vector<const char*> arg_ptrs;
  arg_ptrs.reserve(args.size());
  for (const std::string& a : args) arg_ptrs.push_back(a.c_str());

  try {
    app.parse(static_cast<int>(arg_ptrs.size()), arg_ptrs.data());
  } catch (const CLI::ParseError& e) {
    // The parser checks values and required options before it complains
    // about arguments it does not know; a mistyped option is the likelier
    // mistake and the more useful report ("--dat-dir is required" after
    // "--dat-dri D" misleads). Its own list of them comes out reversed.
    if (e.get_exit_code() != static_cast<int>(CLI::ExitCodes::Success)) {
      if (const std::string extras = unexpected_arguments(app); !extras.empty()) {
        return usage_error(extras, usage);
      }
    }
    const int rc = app.exit(e);
    return rc == 0 ? 0 : kUsageStatus;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> parse_decimal_u64(std::string_view text) {
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace strewmill::cli
