// strewmill-view: draws baked landblocks as an SVG picture, serves an
// interactive map of a whole bake (--serve), or writes the whole world as
// one PNG (--world). Exit status 0 when done, 1 when the input is bad, 2
// for a command-line error.
#include <unistd.h>
#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "apps/strewmill-view/server.h"
#include "apps/strewmill-view/tile_draw.h"
#include "apps/strewmill-view/view_lib.h"
#include "apps/strewmill-view/world_index.h"
#include "lib/cli/command_line.h"
#include "lib/cli/report.h"
#include "lib/cli/selection.h"
#include "lib/common/error.h"
#include "lib/common/file.h"
#include "lib/common/sha256.h"

namespace {

namespace fs = std::filesystem;
namespace common = strewmill::common;
namespace view = strewmill::view;
using strewmill::common::Error;

// Exit status for bad input; `report` and `guarded_main` both use it, while command-line errors go
// through `usage_error` instead.
constexpr int kFailed = 1;
constexpr std::string_view kUsage =
    "Usage: strewmill-view --dat-dir PATH --bake DIR (--landblock LB --out FILE | --serve "
    "[--compare DIR2] [--bind ADDR] [--port N] | --world --out FILE [--compare DIR2] [--scale N] "
    "[--full-grid])";

// Prints the error and returns `kFailed`, so every failure after a successful parse ends the
// program with status 1.
int report(const Error& error) { return strewmill::cli::print_report(error, kFailed); }

// Writes `bytes` to `path`, or to standard output for "-".
common::ErrorOr<void> write_output(const std::string& path_text, const std::string& bytes) {
  // For "-" nothing is created on disk and the directory step below is skipped; only the write
  // itself can fail.
  if (path_text == "-") {
    if (const int err = common::write_all(STDOUT_FILENO, bytes.data(), bytes.size()); err != 0) {
      return common::fail(Error::os(err).context("write standard output"));
    }
    return {};
  }
  const fs::path path(path_text);
  const std::string shown = common::display_path(path);
  std::error_code ec;
  // Parent directories are made only when missing, and a bare name such as "map.png" has no parent
  // part, so it skips this step; any error from `is_directory` in `ec` is overwritten by
  // `create_directories`.
  if (path.has_parent_path() && !fs::is_directory(path.parent_path(), ec)) {
    fs::create_directories(path.parent_path(), ec);
    if (ec) {
      return common::fail(
          Error::os(ec.value())
              .context("create directory " + common::display_path(path.parent_path())));
    }
  }
  // `errno` is read straight after the failed create, before anything else can change it.
  common::UniqueFd fd = common::create_truncate(path);
  if (!fd) return common::fail(Error::os(errno).context("create " + shown));
  // `write_all` gives 0 on success and an error number otherwise, which becomes the OS error.
  if (const int err = common::write_all(fd.get(), bytes.data(), bytes.size()); err != 0) {
    return common::fail(Error::os(err).context("write " + shown));
  }
  return {};
}

// Plain decimal digits within [lo, hi]; CLI11's own conversion takes signs,
// octal and hexadecimal.
std::optional<unsigned> plain_unsigned(const std::string& s, unsigned lo, unsigned hi) {
  // At most six digits keeps `v * 10 + digit` below 1,000,000, far from unsigned overflow; an
  // empty string, a sign, a space or "0x" fails the digit test.
  if (s.empty() || s.size() > 6) return std::nullopt;
  unsigned v = 0;
  for (const char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  // The range check comes after the whole number is built: "65536" with hi 65535 is rejected, and
  // "0" passes for the port but not for the scale.
  if (v < lo || v > hi) return std::nullopt;
  return v;
}

// Parses and checks the options, then runs exactly one of three modes: SVG of chosen landblocks,
// the served map, or the world PNG.
int real_main(int argc, char** argv) {
  CLI::App app(
      "Draws a bake: baked landblocks as an SVG picture (--landblock), an interactive map of the "
      "whole world in the browser (--serve), or the whole world as one PNG (--world).\n"
      "Exit status: 0 done, 1 bad input, 2 command-line error.",
      "strewmill-view");
  // Port and scale are kept as text so `plain_unsigned` can apply its stricter rules; their
  // defaults "8765" and "8" pass those checks.
  std::string dat_dir, bake, landblocks, out, region, compare, bind = "127.0.0.1", port = "8765",
                                                               scale = "8";
  bool serve = false, world = false, full_grid = false;
  app.add_option("--dat-dir", dat_dir, "Directory of the archives the bake was made from")
      ->required();
  app.add_option("--bake", bake, "The bake's output directory")->required();
  CLI::Option* lb_opt = app.add_option("--landblock,--landblocks", landblocks,
                                       "SVG: one landblock 0xXXYY, or a rectangle lo..hi");
  CLI::Option* out_opt =
      app.add_option("--out", out, "SVG or PNG file to write; - for standard output");
  CLI::Option* region_opt = app.add_option(
      "--region-did", region, "Region record for the terrain heights (default: the bake's)");
  app.add_flag("--serve", serve, "Serve the interactive map of the whole bake");
  app.add_flag("--world", world, "Write the whole world as one PNG (--out)");
  CLI::Option* compare_opt = app.add_option(
      "--compare", compare, "--serve, --world: a second bake to compare with (shown as B)");
  CLI::Option* bind_opt =
      app.add_option("--bind", bind, "--serve: address to listen on")->capture_default_str();
  CLI::Option* port_opt =
      app.add_option("--port", port, "--serve: port, 0 for any free one")->capture_default_str();
  CLI::Option* full_opt =
      app.add_flag("--full-grid", full_grid,
                   "--world: draw the whole 256 x 256 grid, not only the baked landblocks' extent");
  CLI::Option* scale_opt =
      app.add_option("--scale", scale, "--world: pixels per landblock, 1 to 16")
          ->capture_default_str();
  // A value here is a finished exit status, from help output or a parse error.
  if (auto done = strewmill::cli::parse_command_line(app, kUsage, argc, argv)) return *done;

  // The SVG mode has no flag of its own: giving `--landblock` selects it.
  const bool svg = lb_opt->count() > 0;
  // Adding the three booleans rejects both no mode and two or more modes.
  if (static_cast<int>(svg) + static_cast<int>(serve) + static_cast<int>(world) != 1) {
    return strewmill::cli::usage_error("give one of --landblock, --serve and --world", kUsage);
  }
  if ((svg || world) && out_opt->count() == 0) {
    return strewmill::cli::usage_error("--out is required with --landblock and --world", kUsage);
  }
  if (serve && out_opt->count() > 0) {
    return strewmill::cli::usage_error("--out does not go with --serve", kUsage);
  }
  if (svg && compare_opt->count() > 0) {
    return strewmill::cli::usage_error("--compare goes with --serve or --world", kUsage);
  }
  // `count()` counts only options given on the command line, so the captured defaults never trip
  // these checks.
  if (!serve && (bind_opt->count() > 0 || port_opt->count() > 0)) {
    return strewmill::cli::usage_error("--bind and --port go with --serve", kUsage);
  }
  if (!world && (scale_opt->count() > 0 || full_opt->count() > 0)) {
    return strewmill::cli::usage_error("--scale and --full-grid go with --world", kUsage);
  }
  // Port and scale are checked in every mode, but in the modes that do not use them only the
  // defaults reach these checks.
  const auto port_value = plain_unsigned(port, 0, 65535);
  if (!port_value) {
    return strewmill::cli::usage_error("--port: a decimal number from 0 to 65535", kUsage);
  }
  const auto scale_value = plain_unsigned(scale, 1, 16);
  if (!scale_value) {
    return strewmill::cli::usage_error("--scale: a decimal number from 1 to 16", kUsage);
  }
  std::optional<std::uint32_t> region_did;
  if (region_opt->count() > 0) {
    // A bad region id is reported as bad input (status 1), not as a usage error.
    auto did = strewmill::cli::parse_hex_u32(region);
    if (!did) return report(did.error());
    region_did = *did;
  }

  if (svg) {
    view::ViewRequest request{dat_dir, bake, landblocks, region_did};
    auto scene = view::load_view(request);
    if (!scene) return report(scene.error());
    // Warnings do not stop the picture from being written.
    for (const std::string& w : scene->warnings) std::fprintf(stderr, "warning: %s\n", w.c_str());
    if (auto written = write_output(out, view::render_svg(*scene)); !written) {
      return report(written.error());
    }
    return 0;
  }

  // The comparison bake starts empty and is filled in only when `--compare` was given.
  view::WorldOptions options{dat_dir, bake, std::nullopt, region_did};
  if (compare_opt->count() > 0) options.compare = fs::path(compare);
  auto opened = view::World::open(options);
  if (!opened) return report(opened.error());
  if (serve) {
    // The server checks the archives in the background, so the map is up at once.
    view::ServeOptions serve_options{bind, *port_value};
    // The opened world is moved into the server, so `opened` is not used again on this path.
    if (auto served = view::serve(std::move(opened).value(), serve_options); !served) {
      return report(served.error());
    }
    return 0;
  }
  // Archive warnings are printed only when the bake has a provenance record, and they never stop
  // the PNG from being written.
  if (const auto& provenance = (*opened)->bake().provenance()) {
    auto hasher = common::Sha256Hasher::create();
    if (!hasher) return report(hasher.error());
    for (const std::string& w : view::archive_warnings(*provenance, dat_dir, *hasher))
      std::fprintf(stderr, "warning: %s\n", w.c_str());
  }
  std::string title = "strewmill: " + common::display_path(fs::path(bake));
  // The title names the first bake as A and, with `--compare`, the second as B, matching the help
  // text for `--compare`.
  if (options.compare) title += " (A) against " + common::display_path(*options.compare) + " (B)";
  // `--full-grid` uses a default-built extent; otherwise the picture is cropped to the extent of
  // the landblocks that were baked.
  const view::WorldExtent extent = full_grid ? view::WorldExtent{} : view::baked_extent(**opened);
  const std::string png = view::render_world_png(**opened, *scale_value, title, extent);
  if (auto written = write_output(out, png); !written) return report(written.error());
  return 0;
}

}  // namespace

// `guarded_main` runs `real_main` and is given `kFailed` as the status to use for failures.
int main(int argc, char** argv) {
  return strewmill::cli::guarded_main(argc, argv, real_main, kFailed);
}
