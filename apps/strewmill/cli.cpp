/*
 * Builds the CLI11 parser for strewmill, binding each option straight to a field of Cli, and hands
 * the argument vector to the shared command-line helper. The help texts, usage line and footer are
 * static strings passed to the parser. Every option except --throttle-ms is stored as given; that
 * one goes through a local string so it can be validated and converted here. A parse that should
 * end the process becomes a CliExit carrying the helper's status.
 */
#include "apps/strewmill/cli.h"

#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include <charconv>

#include "lib/cli/command_line.h"

namespace strewmill::app {

namespace {

constexpr const char* kDescription =
    "Bake AC procedural scenery to explicit per-LB JSONL placement lists (Phase B.3)";

constexpr const char* kDatDirHelp =
    "Directory containing the three retail base DATs: `client_portal.dat`, `client_cell_1.dat`, "
    "`client_local_English.dat`. MUST be retail-clean \u2014 the pre-flight rejects sibling "
    "`custom_textures/` / `iter-*/` / `*.lwproj` and any modder-allocated record IDs";

constexpr const char* kLandblocksHelp =
    "Landblock spec. One of: - hex LB id: `0xA9B4` - inclusive range: `0xA3AE..0xAFBA` "
    "(row-major over 256-cell grid) - file list: `@<path>` reads one hex id per line";

// The default stays the text "0x13000000" held in Cli, so help shows it in hexadecimal, and the
// value is converted to a number elsewhere.
constexpr const char* kRegionDidHelp =
    "Region data id, in hexadecimal. Defaults to `0x13000000`, the main world region. The default "
    "is held as text so that the parser's default handling cannot turn the hexadecimal value into "
    "decimal (the same pattern as `boot_landblock` in `kestrine`)";

constexpr const char* kOutHelp =
    "Output directory. Created if missing. Will contain one `<lbHex>.scenery.jsonl` per landblock "
    "plus a `bake-source.sha256` sidecar";

constexpr const char* kThrottleHelp =
    "Per-LB sleep in milliseconds. Default 0 (no throttling). Useful for sharing CPU on long bakes";

constexpr const char* kVerboseHelp =
    "Emit progress logs (INFO level) to stderr. Without this flag only WARN + ERROR surface";

constexpr const char* kModeHelp =
    "Bake mode. `ace-compat` (the default) replays the reference server's scenery loader bit for "
    "bit (triangle-plane height, no slope check), so that client and server agree one to one with "
    "servers derived from that reference. `strict` is the renderer-friendly variant (bilinear "
    "height, matching the player physics of `vellgrim-world`, slope rejection on). The mode is "
    "written into `bake-source.sha256` so that consumers can refuse a mode they do not expect";

constexpr const char* kBitsHelp =
    "Diagnostic: write each floating-point field as the decimal value of its raw 32-bit IEEE-754 "
    "pattern (negative zero normalised to positive zero) instead of the six-decimal text, for "
    "exact "
    "bit-identity comparison against `tallyglass --bits`. The renderer does not consume this "
    "output";

// The usage line is passed to the shared helper, which prints it with command-line errors.
constexpr const char* kUsage =
    "Usage: strewmill --dat-dir <PATH> --landblocks <LB_SPEC> --out <DIR> [OPTIONS]";

// Both examples run as written on the demo world scripts/demo.sh generates.
constexpr const char* kFooter =
    "Examples:\n"
    "  strewmill --dat-dir demo/world --landblocks 0xA9B4 --out demo/out\n"
    "  strewmill --dat-dir demo/world --landblocks 0xA6B1..0xA7B2 --mode strict --out demo/strict\n"
    "\n"
    "Exit status: 0 after a complete run, 1 after a reported failure (\"Error: ...\"),\n"
    "2 for a command-line error.";

}  // namespace

common::Result<Cli, CliExit> parse_command_line(int argc, const char* const* argv) {
  Cli cli;
  // Starting from "0" means an absent option still converts to zero, and capture_default_str shows
  // that default in help.
  std::string throttle_text = "0";

  CLI::App app{kDescription, "strewmill"};
  app.footer(kFooter);

  app.add_option("--dat-dir", cli.dat_dir, kDatDirHelp)->type_name("PATH")->required();
  app.add_option("--landblocks", cli.landblocks, kLandblocksHelp)->type_name("LB_SPEC")->required();
  // capture_default_str shows the current field value as the default in help, the same way as for
  // --throttle-ms and --mode.
  app.add_option("--region-did", cli.region_did, kRegionDidHelp)
      ->type_name("DID")
      ->capture_default_str();
  app.add_option("--out", cli.out, kOutHelp)->type_name("DIR")->required();
  // Taken as text: the parser's own unsigned conversion would accept "-1",
  // octal and hexadecimal forms and saturate on overflow.
  app.add_option("--throttle-ms", throttle_text, kThrottleHelp)
      ->type_name("THROTTLE_MS")
      ->capture_default_str()
      ->check(CLI::Validator(
          [](std::string& text) -> std::string {
            // An empty string from a CLI11 validator accepts the value; any other string becomes
            // the reported error.
            if (cli::parse_decimal_u64(text)) return {};
            return fmt::format("`{}` is not an unsigned decimal number that fits in 64 bits", text);
          },
          ""));
  app.add_flag("--verbose", cli.verbose, kVerboseHelp);
  app.add_option("--mode", cli.mode, kModeHelp)->type_name("MODE")->capture_default_str();
  app.add_flag("--bits", cli.bits, kBitsHelp);

  // The helper returns a status when the process should stop instead of running (help, version or
  // an error), and nullopt when parsing succeeded.
  if (const std::optional<int> status = cli::parse_command_line(app, kUsage, argc, argv)) {
    return common::fail(CliExit{*status});
  }
  // The validator has already accepted this text, or it is still the default "0", so the
  // conversion yields a value here.
  cli.throttle_ms = *cli::parse_decimal_u64(throttle_text);
  return cli;
}

}  // namespace strewmill::app
