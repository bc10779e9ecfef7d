/*
 * Formats and draws the self-updating progress line. The free functions turn counts and elapsed
 * seconds into its text. ProgressLine rate-limits redraws through due(), redraws by writing the
 * erase sequence followed by text trimmed to the terminal width, and tracks shown_ so that erase
 * writes only while a line is up. for_stderr returns an inactive line when standard error is not a
 * terminal.
 */
#include "apps/strewmill/progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cmath>

namespace strewmill::app {

namespace {

// Back to the start of the line and clear it.
constexpr std::string_view kErase = "\r\x1b[K";

}  // namespace

std::string format_hashing_progress(std::uint64_t done, std::uint64_t total) {
  const double mib = 1024.0 * 1024.0;
  // A zero total shows 100% rather than dividing by zero.
  const std::uint64_t percent = total == 0 ? 100 : done * 100 / total;
  return fmt::format("hashing archives: {:.1f} of {:.1f} MiB ({}%)",
                     static_cast<double>(done) / mib, static_cast<double>(total) / mib, percent);
}

std::string format_duration(double seconds) {
  // Negative input clamps to zero before rounding; for example, 3725 s gives "1h02m", and 185 s
  // gives "3m05s".
  const auto s = static_cast<std::uint64_t>(std::llround(seconds < 0 ? 0 : seconds));
  if (s < 60) return fmt::format("{}s", s);
  if (s < 3600) return fmt::format("{}m{:02}s", s / 60, s % 60);
  return fmt::format("{}h{:02}m", s / 3600, s / 60 % 60);
}

std::string format_baking_progress(std::uint64_t done, std::uint64_t total, double seconds) {
  const std::uint64_t percent = total == 0 ? 100 : done * 100 / total;
  std::string text = fmt::format("baking: {}/{} LBs ({}%)", done, total, percent);
  // Without progress or elapsed time there is no rate to compute, so only the counts are shown.
  if (done == 0 || seconds <= 0) return text;
  const double rate = static_cast<double>(done) / seconds;
  // For example, 1200 done in 2 s is 600 LBs/s, and (65416 − 1200) / 600 ≈ 107 s is shown as
  // "1m47s".
  const double left = static_cast<double>(total - done) / rate;
  // One decimal for slow runs (a throttled bake), none where it is noise.
  if (rate < 10) {
    text += fmt::format(", {:.1f} LBs/s, {} left", rate, format_duration(left));
  } else {
    text += fmt::format(", {:.0f} LBs/s, {} left", rate, format_duration(left));
  }
  return text;
}

ProgressLine::ProgressLine(std::FILE* out, int width, Clock::duration interval)
    : out_(out), width_(width), interval_(interval), last_(Clock::now()) {}

ProgressLine ProgressLine::for_stderr() {
  if (::isatty(STDERR_FILENO) != 1) return ProgressLine();
  winsize ws{};
  // Falls back to 80 columns when the ioctl fails or reports zero columns.
  const int width = ::ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 ? ws.ws_col : 80;
  return ProgressLine(stderr, width, std::chrono::milliseconds(250));
}

bool ProgressLine::due() {
  const Clock::time_point now = Clock::now();
  // last_ starts at construction, so the first redraw comes one interval later.
  if (now - last_ < interval_) return false;
  last_ = now;
  return true;
}

void ProgressLine::show(std::string text) {
  // The last column stays free: a line that fills it wraps on some
  // terminals, and a wrapped line cannot be erased with one carriage return.
  const auto room = static_cast<std::size_t>(width_ > 1 ? width_ - 1 : 1);
  if (text.size() > room) text.resize(room);
  std::string out(kErase);
  out += text;
  std::fwrite(out.data(), 1, out.size(), out_);
  std::fflush(out_);
  shown_ = true;
}

void ProgressLine::show_baking(std::uint64_t done, std::uint64_t total) {
  // bake_start_ was set by baking() before its first due(), so the elapsed time counts from the
  // first baking call.
  const double seconds = std::chrono::duration<double>(Clock::now() - bake_start_).count();
  show(format_baking_progress(done, total, seconds));
}

void ProgressLine::erase() {
  if (!shown_) return;
  std::fwrite(kErase.data(), 1, kErase.size(), out_);
  std::fflush(out_);
  shown_ = false;
}

}  // namespace strewmill::app
