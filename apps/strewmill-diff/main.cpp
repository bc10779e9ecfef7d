// strewmill-diff: compares two bakes exactly. Exit status as diff's: 0 when
// identical, 1 when different, 2 on an error.
#include <sys/stat.h>

#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "apps/strewmill-diff/diff_lib.h"
#include "lib/bakefiles/bake_dir.h"
#include "lib/bakefiles/files.h"
#include "lib/cli/command_line.h"
#include "lib/cli/report.h"
#include "lib/common/error.h"
#include "lib/common/file.h"

namespace {

namespace fs = std::filesystem;

constexpr int kIdentical = 0;
constexpr int kDifferent = 1;
constexpr int kTrouble = 2;

// --show counts up to nine digits.
constexpr std::uint64_t kMaxShow = 999999999;

constexpr const char* kUsage = "Usage: strewmill-diff [--json] [--show N] A B";

int report(const strewmill::common::Error& error) {
  return strewmill::cli::print_report(error, kTrouble);
}

// A directory name as a user types it: with one trailing slash.
std::string as_directory(const fs::path& dir) {
  std::string shown = strewmill::common::display_path(dir);
  if (shown.empty() || shown.back() != '/') shown += '/';
  return shown;
}

// True when `dir` holds a bake file or a provenance file.
bool looks_like_bake(const fs::path& dir) {
  auto bake = strewmill::bakefiles::BakeDir::open(dir);
  // A directory that cannot be listed is reported by the comparison itself.
  if (!bake) return true;
  return !bake->landblocks().empty() || !bake->provenance_problem().missing;
}

// The mistakes a first run makes, each with what to do about it: a path that
// is not there, and a directory that no bake wrote into. Everything else is
// the comparison's to report.
std::optional<strewmill::common::Error> check_input(const char* side, const fs::path& path) {
  using strewmill::common::display_path;
  using strewmill::common::Error;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    const int err = errno;
    return Error(fmt::format(
        "open {} ({}): {} (os error {}); give the output directory of a strewmill bake or one of "
        "its placement files",
        display_path(path), side, std::generic_category().message(err), err));
  }
  if (S_ISDIR(st.st_mode) && !looks_like_bake(path)) {
    return Error(
        fmt::format("{}: not a bake output directory: no 0xXXYY{} files and no {} in {}; bake into "
                    "it with strewmill first",
                    side, strewmill::bakefiles::kPlacementSuffix,
                    strewmill::bakefiles::kProvenanceFileName, as_directory(path)));
  }
  return std::nullopt;
}

int real_main(int argc, char** argv) {
  CLI::App app(
      "Compares two strewmill bakes: two output directories, or two placement files.\n"
      "Exit status: 0 identical, 1 different, 2 on an error.",
      "strewmill-diff");
  std::string a, b, show = "5";
  bool json = false;
  app.add_option("A", a, "First bake: output directory or placement file")->required();
  app.add_option("B", b, "Second bake: output directory or placement file")->required();
  app.add_flag("--json", json,
               "Write JSON Lines records (every difference) instead of the summary");
  app.add_option("--show", show, "Differences detailed per landblock in the summary")
      ->type_name("N")
      ->capture_default_str();
  if (const std::optional<int> status =
          strewmill::cli::parse_command_line(app, kUsage, argc, argv)) {
    return *status;
  }

  strewmill::diff::DiffOptions options;
  options.json = json;
  const std::optional<std::uint64_t> shown = strewmill::cli::parse_decimal_u64(show);
  if (!shown || *shown > kMaxShow) {
    return strewmill::cli::usage_error(
        fmt::format("--show: `{}` is not a decimal count; give how many differences to detail per "
                    "landblock, such as 5",
                    show),
        kUsage);
  }
  options.show = static_cast<std::size_t>(*shown);
  for (const auto& [side, path] : {std::pair{"A", &a}, std::pair{"B", &b}}) {
    if (auto problem = check_input(side, *path)) return report(*problem);
  }
  strewmill::cli::ReportSink sink(stdout);
  auto totals = strewmill::diff::diff_bakes(a, b, options, sink);
  if (!totals) return report(totals.error());
  return totals->identical() ? kIdentical : kDifferent;
}

}  // namespace

int main(int argc, char** argv) {
  return strewmill::cli::guarded_main(argc, argv, real_main, kTrouble);
}
