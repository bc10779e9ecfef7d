// strewmill-worldgen: writes a synthetic world (the three archives) into a
// folder, deterministically from a seed and a landblock rectangle.
#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "lib/cli/command_line.h"
#include "lib/cli/report.h"
#include "lib/common/result.h"
#include "lib/common/version.h"
#include "lib/worldgen/worldgen.h"

namespace {

using strewmill::common::fail;
using strewmill::common::Result;

// A decimal number within [min, max], with an error naming the option.
Result<std::uint64_t, std::string> parse_decimal(std::string_view name, const std::string& text,
                                                 std::uint64_t min, std::uint64_t max) {
  // The range text is built only when a message is needed, so a valid value formats nothing.
  const auto expects = [&] {
    return fmt::format("expected a decimal number from {} to {}", min, max);
  };
  // An empty value gets its own wording; any other rejected text is quoted back as given.
  if (text.empty()) return fail(fmt::format("{}: {}, got an empty value", name, expects()));
  const std::optional<std::uint64_t> v = strewmill::cli::parse_decimal_u64(text);
  // Text the helper cannot read and a number outside [min, max] give the same message; with min 1
  // and max 40000, `0` and `40001` both fail here.
  if (!v || *v < min || *v > max) {
    return fail(fmt::format("{}: {}, got `{}`", name, expects(), text));
  }
  return *v;
}

// Hexadecimal with an optional 0x or 0X prefix.
Result<std::uint32_t, std::string> parse_hex(std::string_view name, std::string_view text,
                                             std::uint32_t max) {
  // The untouched text is kept so that errors quote the value with its prefix, as the user typed
  // it.
  const std::string_view orig = text;
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
    text.remove_prefix(2);
  // At most eight digits remain, so the 64-bit accumulator cannot overflow and any accepted value
  // fits in 32 bits; a bare `0x` becomes empty and fails here.
  if (text.empty() || text.size() > 8)
    return fail(fmt::format("{}: `{}` is not a hexadecimal id", name, orig));
  std::uint64_t v = 0;
  for (const char c : text) {
    int d = -1;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    // Any character outside 0-9, a-f and A-F fails, including signs, spaces and a second prefix.
    if (d < 0) return fail(fmt::format("{}: `{}` is not a hexadecimal id", name, orig));
    v = v * 16 + static_cast<std::uint64_t>(d);
  }
  // The limit is applied after parsing; with max 0xFFFF, `1A9B4` parses to 0x1A9B4 and is refused.
  if (v > max) return fail(fmt::format("{}: `{}` exceeds 0x{:X}", name, orig, max));
  return static_cast<std::uint32_t>(v);
}

// "A9B4" or "A6B1..ADB8".
Result<void, std::string> parse_landblocks(const std::string& text,
                                           strewmill::worldgen::WorldSpec& spec) {
  // Only the first `..` splits the text; `A6B1..AD..B8` leaves `AD..B8` as the high part, which
  // then fails as hex.
  const auto dots = text.find("..");
  const std::string_view all(text);
  // Without `..` both corners are the whole text, so a single id becomes a one-landblock
  // rectangle.
  const std::string_view lo = dots == std::string::npos ? all : all.substr(0, dots);
  const std::string_view hi = dots == std::string::npos ? all : all.substr(dots + 2);
  STREWMILL_TRY_ASSIGN(const std::uint32_t a, parse_hex("--landblocks", lo, 0xFFFF));
  STREWMILL_TRY_ASSIGN(const std::uint32_t b, parse_hex("--landblocks", hi, 0xFFFF));
  // Each byte is compared on its own, so the text must name a rectangle: A6B1..ADB8 passes, but
  // A6B8..ADB1 fails because B1 is below B8 even though the whole id is larger.
  if ((b >> 8) < (a >> 8) || (b & 0xFF) < (a & 0xFF)) {
    return fail(fmt::format(
        "--landblocks: `{}`: the high corner must not be below the low one in either byte", text));
  }
  spec.lb_lo = static_cast<std::uint16_t>(a);
  spec.lb_hi = static_cast<std::uint16_t>(b);
  return {};
}

constexpr const char* kUsage = "Usage: strewmill-worldgen --out <DIR> [OPTIONS]";

// Every option is held as text so that to_spec can parse it with the option's name in the error;
// the defaults here are what the help shows.
struct Options {
  std::string out;
  std::string seed = "1";
  std::string landblocks = "A6B1..ADB8";
  std::string scenes = "300";
  std::string objects = "12";
  std::string block_size = "1024";
  std::string cell_block_size = "256";
  std::string pad_mb = "0";
  // Empty: the archive follows --pad-mb.
  std::string portal_pad_mb, cell_pad_mb, local_pad_mb;
  // Same parsing and range as the other counts: decimal, from 0 to kMaxFillerEntries.
  std::string filler_entries = "0";
  std::string region_parts = "0x317";
};

// The generator's own limits (validate_world_spec), checked here so that a
// bad value is reported with the option that gave it.
constexpr std::uint64_t kMaxScenes = 40000;
// Each option's range is enforced through parse_decimal before validate_world_spec sees the spec.
constexpr std::uint64_t kMaxObjects = 5000;
constexpr std::uint64_t kMinBlockSize = 8;
constexpr std::uint64_t kMaxBlockSize = 1u << 20;
constexpr std::uint64_t kMaxPadMb = 4095;
constexpr std::uint64_t kMaxFillerEntries = 10'000'000;

// Options are checked in this order and the first bad one is reported alone; nothing is generated
// until all pass.
Result<strewmill::worldgen::WorldSpec, std::string> to_spec(const Options& o) {
  strewmill::worldgen::WorldSpec spec;
  STREWMILL_TRY_ASSIGN(spec.seed, parse_decimal("--seed", o.seed, 0, UINT64_MAX));
  STREWMILL_TRY(parse_landblocks(o.landblocks, spec));
  STREWMILL_TRY_ASSIGN(const std::uint64_t scenes,
                       parse_decimal("--scenes", o.scenes, 1, kMaxScenes));
  STREWMILL_TRY_ASSIGN(const std::uint64_t objects,
                       parse_decimal("--objects", o.objects, 0, kMaxObjects));
  // Both values are bounded by the limits above, so the narrowing to int keeps them unchanged.
  spec.scenes = static_cast<int>(scenes);
  spec.objects_per_scene = static_cast<int>(objects);
  STREWMILL_TRY_ASSIGN(const std::uint64_t bs,
                       parse_decimal("--block-size", o.block_size, kMinBlockSize, kMaxBlockSize));
  STREWMILL_TRY_ASSIGN(
      const std::uint64_t cbs,
      parse_decimal("--cell-block-size", o.cell_block_size, kMinBlockSize, kMaxBlockSize));
  spec.block_size = static_cast<std::uint32_t>(bs);
  spec.cell_block_size = static_cast<std::uint32_t>(cbs);
  STREWMILL_TRY_ASSIGN(spec.pad_mb, parse_decimal("--pad-mb", o.pad_mb, 0, kMaxPadMb));
  // An empty per-archive option is skipped, leaving that archive's slot in archive_pad_mb as the
  // spec had it; a given one is stored at the slot indexed by the archive's enum value.
  for (const auto& [name, text, archive] :
       {std::tuple{"--portal-pad-mb", &o.portal_pad_mb, strewmill::worldgen::WorldArchive::portal},
        std::tuple{"--cell-pad-mb", &o.cell_pad_mb, strewmill::worldgen::WorldArchive::cell},
        std::tuple{"--local-pad-mb", &o.local_pad_mb, strewmill::worldgen::WorldArchive::local}}) {
    if (text->empty()) continue;
    STREWMILL_TRY_ASSIGN(spec.archive_pad_mb[static_cast<std::size_t>(archive)],
                         parse_decimal(name, *text, 0, kMaxPadMb));
  }
  STREWMILL_TRY_ASSIGN(spec.filler_entries,
                       parse_decimal("--filler-entries", o.filler_entries, 0, kMaxFillerEntries));
  STREWMILL_TRY_ASSIGN(spec.region_parts_mask,
                       parse_hex("--region-parts", o.region_parts, UINT32_MAX));
  // Run last, on the filled spec, for any rule that spans fields rather than a single option.
  STREWMILL_TRY(strewmill::worldgen::validate_world_spec(spec));
  return spec;
}

int real_main(int argc, char** argv) {
  CLI::App app{
      "Writes a synthetic world (client_portal.dat, client_cell_1.dat,\n"
      "client_local_English.dat) into a folder. Same options, same bytes.",
      "strewmill-worldgen"};
  app.footer(
      "Example:\n"
      "  strewmill-worldgen --out demo/world --landblocks 0xA6B1..0xADB8\n"
      "\n"
      "Exit status: 0 after writing the world, 1 when it cannot be written, 2 for a\n"
      "command-line error.");
  // With defaults captured, the help text lists each option's default string.
  app.option_defaults()->always_capture_default();
  Options o;
  app.add_option("--out", o.out, "Folder to write the three archives into (created if missing)")
      ->type_name("DIR")
      ->required();
  app.add_option("--seed", o.seed, "Seed (decimal)")->type_name("N");
  app.add_option("--landblocks", o.landblocks,
                 "One landblock id or a rectangle LO..HI of ids (hexadecimal 0xXXYY)")
      ->type_name("LB_SPEC");
  app.add_option("--scenes", o.scenes, "Number of scene records")->type_name("N");
  app.add_option("--objects", o.objects, "Typical object descriptors per scene")->type_name("N");
  app.add_option("--block-size", o.block_size, "Block size of the portal and local archives")
      ->type_name("BYTES");
  app.add_option("--cell-block-size", o.cell_block_size, "Block size of the cell archive")
      ->type_name("BYTES");
  app.add_option("--pad-mb", o.pad_mb,
                 "Grow every archive to at least this many MiB with filler records")
      ->type_name("MIB");
  app.add_option("--portal-pad-mb", o.portal_pad_mb,
                 "Pad target of client_portal.dat alone (replaces --pad-mb)")
      ->type_name("MIB");
  app.add_option("--cell-pad-mb", o.cell_pad_mb,
                 "Pad target of client_cell_1.dat alone (replaces --pad-mb)")
      ->type_name("MIB");
  app.add_option("--local-pad-mb", o.local_pad_mb,
                 "Pad target of client_local_English.dat alone (replaces --pad-mb)")
      ->type_name("MIB");
  app.add_option("--filler-entries", o.filler_entries,
                 "Extra small records in the cell archive (large directories)")
      ->type_name("N");
  app.add_option("--region-parts", o.region_parts,
                 "Region parts mask (hexadecimal): 0x10 sky, 0x01 sound, 0x02 scene, 0x200 misc")
      ->type_name("MASK");
  // When the helper returns a status the program ends with it before any option is parsed into the
  // spec.
  if (const std::optional<int> status = strewmill::cli::parse_command_line(app, kUsage, argc, argv))
    return *status;

  auto spec = to_spec(o);
  // A value rejected by to_spec is reported as a command-line error together with the usage line,
  // not as a generation failure.
  if (!spec) return strewmill::cli::usage_error(spec.error(), kUsage);
  // The clock starts after parsing, so the reported time covers generation alone.
  const auto start = std::chrono::steady_clock::now();
  strewmill::worldgen::WorldStats stats;
  const auto result = strewmill::worldgen::generate_world(*spec, o.out, stats);
  // A generation failure prints its message to stderr and exits with status 1, as the footer
  // describes.
  if (!result) {
    fmt::print(stderr, "Error: {}\n", result.error());
    return 1;
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Per-archive figures are printed only after a successful write, one line for each entry of
  // kWorldArchives.
  for (const strewmill::worldgen::WorldArchive archive : strewmill::worldgen::kWorldArchives) {
    const strewmill::worldgen::WorldArchiveStats& s = stats.of(archive);
    fmt::print("{}: {} records, {} bytes\n", strewmill::worldgen::world_file_name(archive),
               s.records, s.bytes);
  }
  fmt::print("generated in {:.2f} s\n", seconds);
  return 0;
}

}  // namespace

// The whole run goes through guarded_main, which is passed real_main and the status 1.
int main(int argc, char** argv) { return strewmill::cli::guarded_main(argc, argv, real_main, 1); }
