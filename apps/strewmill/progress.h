// The progress line: on a terminal, one self-updating line on standard
// error while the archives are hashed and while landblocks are baked. It is
// erased before anything else is written there (log records, the summary,
// an error report), so the terminal ends with the same text as a run
// without it. When standard error is not a terminal it writes nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include <spdlog/sinks/sink.h>

namespace strewmill::app {

// "hashing archives: 412.5 of 1536.0 MiB (26%)"
std::string format_hashing_progress(std::uint64_t done, std::uint64_t total);

// "baking: 1200/65416 LBs (1%), 850 LBs/s, 1m15s left"; the rate and the
// time left only once some time has passed.
std::string format_baking_progress(std::uint64_t done, std::uint64_t total, double seconds);

// "42s", "3m05s", "2h07m".
std::string format_duration(double seconds);

class ProgressLine {
 public:
  using Clock = std::chrono::steady_clock;

  // Inactive: every call returns at once and nothing is written.
  ProgressLine() = default;
  // Writes to `out` (a terminal `width` columns wide; longer lines are
  // cut, since a wrapped line could not be erased), at most once per
  // `interval`. The first line appears one interval after construction,
  // so a quick run shows none.
  ProgressLine(std::FILE* out, int width, Clock::duration interval);

  // Active on standard error when it is a terminal, four updates a second.
  static ProgressLine for_stderr();

  bool active() const { return out_ != nullptr; }

  void hashing(std::uint64_t done, std::uint64_t total) {
    if (out_ != nullptr && due()) show(format_hashing_progress(done, total));
  }

  // The bake's clock starts at the first call (done 0).
  void baking(std::uint64_t done, std::uint64_t total) {
    if (out_ == nullptr) return;
    if (!bake_started_) {
      bake_started_ = true;
      bake_start_ = Clock::now();
    }
    if (due()) show_baking(done, total);
  }

  // Removes the line if it is shown; the cursor is then at the start of an
  // empty line.
  void erase();

 private:
  bool due();
  void show(std::string text);
  void show_baking(std::uint64_t done, std::uint64_t total);

  std::FILE* out_ = nullptr;
  int width_ = 80;
  Clock::duration interval_{};
  Clock::time_point last_{};
  Clock::time_point bake_start_{};
  bool bake_started_ = false;
  bool shown_ = false;
};

// A log sink that erases the progress line before each record goes to
// `inner`.
class ProgressAwareSink final : public spdlog::sinks::sink {
 public:
  ProgressAwareSink(std::shared_ptr<spdlog::sinks::sink> inner, std::shared_ptr<ProgressLine> line)
      : inner_(std::move(inner)), line_(std::move(line)) {}

  void log(const spdlog::details::log_msg& msg) override {
    line_->erase();
    inner_->log(msg);
  }
  void flush() override { inner_->flush(); }
  void set_pattern(const std::string& pattern) override { inner_->set_pattern(pattern); }
  void set_formatter(std::unique_ptr<spdlog::formatter> formatter) override {
    inner_->set_formatter(std::move(formatter));
  }

 private:
  std::shared_ptr<spdlog::sinks::sink> inner_;
  std::shared_ptr<ProgressLine> line_;
};

}  // namespace strewmill::app
