/*
 * Turns the parsed command line into a typed start-up plan and drives the run from there.
 * plan_startup parses the region id, the landblock selection and the bake mode, and stops at the
 * first that fails. run then logs the start-up line and creates the output directory. It hashes
 * and checks the archive directory through the pre-flight and hands that result, the plan's
 * settings, the hasher and the progress line to the bake.
 */
#include "apps/strewmill/startup.h"

#include <fmt/format.h>

#include <system_error>

#include "apps/strewmill/bake_run.h"
#include "apps/strewmill/logging.h"
#include "apps/strewmill/preflight.h"
#include "lib/cli/selection.h"
#include "lib/common/sha256.h"

namespace strewmill::app {

using cli::parse_hex_u32;
using cli::select_landblocks;

using common::Error;
using common::Sha256Hasher;

common::ErrorOr<StartupPlan> plan_startup(const Cli& cli) {
  StartupPlan plan;
  // The region id's error is reported as it is, without added context.
  STREWMILL_TRY_ASSIGN(plan.region_did, parse_hex_u32(cli.region_did));
  STREWMILL_TRY_ASSIGN(plan.landblocks, select_landblocks(cli.landblocks));
  auto mode = engine::bake_mode_from_str(cli.mode);
  // The mode parser returns only a message, so it is prefixed with the option name to show the
  // user which flag was wrong.
  if (!mode) return common::fail(Error(fmt::format("--mode parse error: {}", mode.error())));
  plan.mode = *mode;
  plan.throttle_ms = cli.throttle_ms;
  plan.verbose = cli.verbose;
  plan.dat_dir = cli.dat_dir;
  plan.out = cli.out;
  return plan;
}

std::string format_startup_line(const Cli& cli, const StartupPlan& plan) {
  return fmt::format(
      "strewmill: --dat-dir={} --landblocks={} ({} LBs) --region-did=0x{:08X} --mode={} --out={}",
      plan.dat_dir.string(), cli.landblocks, plan.landblocks.size(), plan.region_did,
      engine::to_string(plan.mode), plan.out.string());
}

common::ErrorOr<void> create_output_dir(const std::filesystem::path& out) {
  std::error_code ec;
  std::filesystem::create_directories(out, ec);
  if (ec) {
    return common::fail(
        Error(fmt::format("create --out `{}`", out.string())).with_cause(Error::os(ec.value())));
  }
  return {};
}

common::ErrorOr<void> run(const Cli& cli, ProgressLine& progress) {
  STREWMILL_TRY_ASSIGN(const StartupPlan plan, plan_startup(cli));
  // The start-up line is built only when info logging is on, so a quieter run skips formatting it.
  if (log_enabled(spdlog::level::info))
    log_at(spdlog::level::info, "{}", format_startup_line(cli, plan));
  // Created before the archive directory is checked: a run that fails the
  // pre-flight still leaves the directory behind.
  STREWMILL_TRY(create_output_dir(plan.out));

  // One hasher is created here and lent to both the pre-flight and the bake, so its setup happens
  // once per run.
  STREWMILL_TRY_ASSIGN(Sha256Hasher hasher, Sha256Hasher::create());
  STREWMILL_TRY_ASSIGN(const DatDirCheck archives, run_preflight(plan.dat_dir, hasher, progress));
  const BakeSettings settings{plan.region_did,  plan.landblocks, plan.mode,
                              plan.throttle_ms, plan.verbose,    plan.out};
  return run_bake(archives, settings, hasher, progress);
}

}  // namespace strewmill::app
