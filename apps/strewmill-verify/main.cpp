// strewmill-verify: says whether a bake directory is whole, untouched and
// (given the archives) current. Exit status 0 when it is, 1 when a problem
// was found, 2 for a command-line error or a directory that cannot be read.
#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "apps/strewmill-verify/report.h"
#include "lib/bakecheck/verify.h"
#include "lib/cli/command_line.h"
#include "lib/cli/report.h"
#include "lib/cli/report_sink.h"
#include "lib/common/error.h"

namespace {

// Status 2 also covers a verification that cannot run and a report that cannot be written.
constexpr int kVerified = 0;
constexpr int kProblems = 1;
constexpr int kTrouble = 2;

// --show counts up to nine digits.
constexpr std::uint64_t kMaxShow = 999999999;

constexpr const char* kUsage =
    "Usage: strewmill-verify [--dat-dir PATH] [--json] [--show N] BAKE_DIR";

int real_main(int argc, char** argv) {
  CLI::App app(
      "Checks a strewmill bake directory: every placement file has its digest and matches it,\n"
      "every line is a placement line, one float form throughout, no files of another bake.\n"
      "With --dat-dir, also that every file is what the tool would write now from those archives.\n"
      "Writes nothing. Exit status: 0 whole (and current), 1 a problem found, 2 on an error.",
      "strewmill-verify");
  // --show is taken as a string and parsed below, so a bad count gets this tool's own usage
  // message; its default is 10.
  std::string bake_dir, dat_dir, show = "10";
  bool json = false;
  app.add_option("BAKE_DIR", bake_dir, "The bake's output directory")->required();
  CLI::Option* dat_opt = app.add_option(
      "--dat-dir", dat_dir,
      "Archives to re-derive every placement file from, with the bake's region and mode");
  app.add_flag("--json", json, "Write JSON Lines records (every problem) instead of the report");
  app.add_option("--show", show, "Report lines per kind of problem")->capture_default_str();
  // A returned status means parsing ended the run, and that status becomes the exit code.
  if (const auto status = strewmill::cli::parse_command_line(app, kUsage, argc, argv))
    return *status;

  strewmill::bakecheck::VerifyOptions options;
  // count() tells a given --dat-dir from an absent one; only a given one turns on the comparison
  // with the archives.
  if (dat_opt->count() > 0) options.dat_dir = dat_dir;
  const std::optional<std::uint64_t> shown = strewmill::cli::parse_decimal_u64(show);
  // Anything that is not plain decimal, or is above nine digits, is a usage error; for example
  // "5x" or "1000000000".
  if (!shown || *shown > kMaxShow) {
    return strewmill::cli::usage_error(fmt::format("--show: `{}` is not a decimal count", show),
                                       kUsage);
  }
  strewmill::cli::ReportSink sink(stdout);
  // The printer keeps per-kind counts across calls, so this one instance must write both the
  // problems and the summary.
  strewmill::verify::ReportPrinter printer(json, static_cast<std::size_t>(*shown));
  std::optional<strewmill::common::Error> write_error;
  auto totals = strewmill::bakecheck::verify_bake(
      bake_dir, options, [&](const strewmill::bakecheck::Problem& p) {
        printer.problem(p, sink.out());
        // Only the first write error is kept, and the verification carries on; it is reported
        // after the summary.
        if (auto flushed = sink.flush_if_large(); !flushed && !write_error)
          write_error = flushed.error();
      });
  if (!totals) {
    (void)sink.flush();
    return strewmill::cli::print_report(totals.error(), kTrouble);
  }
  printer.summary(*totals, options.dat_dir.has_value(), sink.out());
  if (auto flushed = sink.flush(); !flushed && !write_error) write_error = flushed.error();
  if (write_error) return strewmill::cli::print_report(*write_error, kTrouble);
  // The verdict decides between 0 and 1 only after every write succeeded.
  return totals->ok() ? kVerified : kProblems;
}

}  // namespace

int main(int argc, char** argv) {
  return strewmill::cli::guarded_main(argc, argv, real_main, kTrouble);
}
