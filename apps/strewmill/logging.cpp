/*
 * Sets up the single "strewmill" logger. resolve_log_filter splits the environment spec into
 * comma-separated directives and keeps the level of the last valid one naming this target, falling
 * back to INFO with --verbose and WARN otherwise. install_logging reads the environment, builds a
 * colour stderr sink, wraps it so each record first erases an active progress line, and registers
 * the logger under kLogTarget. It then reports unknown level names through that logger.
 * log_enabled and log_at look the logger up by name on each call, so they do nothing until it is
 * registered.
 */
#include "apps/strewmill/logging.h"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_color_sinks.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <optional>

namespace strewmill::app {

namespace {

// The cast to unsigned char keeps bytes above 0x7F from reaching isspace as negative values, which
// is undefined.
std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Level names as spdlog spells them, case-insensitive.
std::optional<spdlog::level::level_enum> level_from_name(std::string_view name) {
  std::string lower(name);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const spdlog::level::level_enum level = spdlog::level::from_str(lower);
  // spdlog's from_str returns off for any unrecognised name, so off is accepted only when it is
  // spelled out.
  if (level == spdlog::level::off && lower != "off") return std::nullopt;
  return level;
}

}  // namespace

LogFilter resolve_log_filter(std::string_view env_spec, bool verbose) {
  LogFilter filter;
  std::optional<spdlog::level::level_enum> target_level;
  // For example, "warn, strewmill=debug,other=info" gives DEBUG: the bare warn and the other
  // target are parsed but unused. A later strewmill directive overrides an earlier one.
  while (!env_spec.empty()) {
    const std::size_t comma = env_spec.find(',');
    const std::string_view directive = trim_ascii(env_spec.substr(0, comma));
    // The last piece has no comma after it, so it consumes the rest and ends the loop.
    env_spec = comma == std::string_view::npos ? std::string_view() : env_spec.substr(comma + 1);
    // Empty pieces from ",," or a trailing comma are skipped without being reported.
    if (directive.empty()) continue;

    const std::size_t eq = directive.find('=');
    const std::string_view target =
        eq == std::string_view::npos ? std::string_view() : trim_ascii(directive.substr(0, eq));
    const std::string_view name =
        eq == std::string_view::npos ? directive : trim_ascii(directive.substr(eq + 1));
    const auto level = level_from_name(name);
    if (!level) {
      filter.ignored.emplace_back(directive);
      continue;
    }
    // A bare level is the global one, which the command line replaces;
    // directives for other targets concern no logger of ours.
    if (target == kLogTarget) target_level = *level;
  }
  // With no valid directive for our target, the command-line level applies.
  filter.level = target_level.value_or(verbose ? spdlog::level::info : spdlog::level::warn);
  return filter;
}

std::shared_ptr<spdlog::logger> install_logging(bool verbose,
                                                std::shared_ptr<ProgressLine> progress) {
  const char* env = std::getenv(kLogFilterEnv);
  const LogFilter filter =
      resolve_log_filter(env ? std::string_view(env) : std::string_view(), verbose);

  std::shared_ptr<spdlog::sinks::sink> sink =
      std::make_shared<spdlog::sinks::stderr_color_sink_mt>(spdlog::color_mode::automatic);
  // Only an active progress line needs the wrapper; off a terminal the plain sink writes directly.
  if (progress && progress->active()) {
    sink = std::make_shared<ProgressAwareSink>(std::move(sink), std::move(progress));
  }
  auto logger = std::make_shared<spdlog::logger>(kLogTarget, std::move(sink));
  logger->set_formatter(std::make_unique<spdlog::pattern_formatter>(
      "%Y-%m-%dT%H:%M:%S.%eZ %^%l%$ %n: %v", spdlog::pattern_time_type::utc));
  logger->set_level(filter.level);
  // Flushing at trace level flushes after every record.
  logger->flush_on(spdlog::level::trace);
  // spdlog's register_logger throws when the name is already registered, so the old logger is
  // dropped first and a second call replaces it.
  spdlog::drop(kLogTarget);
  spdlog::register_logger(logger);

  // These warnings go through the logger, so a filter set to error or off hides them.
  for (const std::string& directive : filter.ignored) {
    logger->warn("ignoring {} directive `{}`: unknown level", kLogFilterEnv, directive);
  }
  return logger;
}

bool log_enabled(spdlog::level::level_enum level) {
  const auto logger = spdlog::get(kLogTarget);
  return logger && logger->should_log(level);
}

}  // namespace strewmill::app
