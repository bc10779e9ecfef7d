#include "lib/cli/command_line.h"

#include <fmt/format.h>

#include <cstdio>
#include <string_view>

#include "lib/common/version.h"

namespace strewmill::cli {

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

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int rc = app.exit(e);
    return rc == 0 ? 0 : kUsageStatus;
  }
  return std::nullopt;
}

}  // namespace strewmill::cli
