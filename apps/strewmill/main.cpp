// strewmill: bakes procedural scenery into per-landblock placement lists.
#include "apps/strewmill/cli.h"
#include "apps/strewmill/emit_bits.h"
#include "apps/strewmill/logging.h"
#include "apps/strewmill/progress.h"
#include "apps/strewmill/startup.h"
#include "lib/cli/report.h"

#include <memory>

namespace {

int real_main(int argc, char** argv) {
  using namespace strewmill::app;
  auto cli = parse_command_line(argc, argv);
  // Help, version and command-line errors end here with their own status, before logging or the
  // progress line exist.
  if (!cli) return cli.error().status;
  // The flag is set before run, so the bake reads it when it picks the float form.
  if (cli->bits) EMIT_BITS = true;
  const auto progress = std::make_shared<ProgressLine>(ProgressLine::for_stderr());
  install_logging(cli->verbose, progress);
  if (auto result = run(*cli, *progress); !result) {
    // Erasing first keeps the report from being appended to a visible progress line.
    progress->erase();
    return strewmill::cli::print_report(result.error(), 1);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return strewmill::cli::guarded_main(argc, argv, real_main, 1); }
