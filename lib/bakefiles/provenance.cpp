/*
 * Produces and reads back a seven-line provenance file of tab-separated keys and values.
 * format_manifest writes the lines; write_provenance stores them under the fixed name, written
 * over in place and then cut. parse_provenance walks the text one line at a time, checks each
 * line's key, checks the value's shape with value_problem, and only then converts it into a
 * Provenance. value_text and provenance_category map a line index back to its value text and its
 * group, and remove_provenance deletes the file and treats a missing file as done.
 */
#include "lib/bakefiles/provenance.h"

#include <fmt/format.h>

#include <unistd.h>

#include <cerrno>

#include "lib/bakefiles/files.h"
#include "lib/common/file.h"

namespace strewmill::bakefiles {

using common::Error;
using common::display_path;
using common::write_all;

std::string format_manifest(std::string_view portal_hash, std::string_view cell_hash,
                            std::string_view local_hash, std::uint32_t region_did,
                            std::uint64_t baked, std::uint64_t skipped, engine::BakeMode mode) {
  // The line order must match kProvenanceKeys, which parse_provenance checks by index: 0 to 2 are
  // the archive digests, 3 the version, 4 the region, 5 the mode and 6 the landblock counts. A
  // region_did of 0x1A is written as "0x0000001A".
  return fmt::format(
      "client_portal.dat\t{}\n"
      "client_cell_1.dat\t{}\n"
      "client_local_English.dat\t{}\n"
      "bake-tool-version\t{} + {}\n"
      "region-did\t0x{:08X}\n"
      "bake-mode\t{}\n"
      "landblocks\t{} baked, {} skipped\n",
      portal_hash, cell_hash, local_hash, kEngineId, kToolId, region_did, engine::to_string(mode),
      baked, skipped);
}

common::ErrorOr<void> write_provenance(const std::filesystem::path& out_dir, std::string_view text) {
  const std::filesystem::path path = out_dir / kProvenanceFileName;
  const auto failed = [&](Error e) {
    return common::fail(std::move(e).context("write " + display_path(path)));
  };
  // Written over in place and cut to length: truncating before the checks
  // open_output makes would cut whatever a planted name points at.
  auto fd = common::open_output(path);
  // Wraps the underlying error, whether a refusal or an OS error, under "write {path}".
  if (!fd) return failed(fd.error().error());
  int err = write_all(fd->get(), text.data(), text.size());
  // The cut runs only after a full write and drops any longer old tail.
  if (err == 0) err = common::cut_to_length(fd->get(), text.size());
  if (err != 0) return failed(Error::os(err));
  return {};
}

namespace {

// An empty string passes; the callers that need a non-empty value check that first.
bool all_of(std::string_view s, bool (*pred)(char)) {
  for (const char c : s) {
    if (!pred(c)) return false;
  }
  return true;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_lower_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f'); }
bool is_upper_hex(char c) { return is_digit(c) || (c >= 'A' && c <= 'F'); }
bool is_mode_char(char c) { return (c >= 'a' && c <= 'z') || is_digit(c) || c == '-' || c == '_'; }
// Rejects control bytes, tab included, and DEL; bytes of 0x80 and above pass because of the
// unsigned cast.
bool is_text_char(char c) { return static_cast<unsigned char>(c) >= 0x20 && c != 0x7F; }

// Plain decimal without a leading zero.
bool is_count(std::string_view s) {
  // A 64-bit count has at most 20 digits. "0" passes but "07" does not, and fits_u64 later checks
  // the value itself.
  return !s.empty() && s.size() <= 20 && all_of(s, is_digit) && (s[0] != '0' || s.size() == 1);
}

// "N baked, M skipped".
bool is_landblocks_value(std::string_view v) {
  const std::size_t baked = v.find(" baked, ");
  if (baked == std::string_view::npos) return false;
  constexpr std::string_view kSkipped = " skipped";
  // 8 is the length of " baked, ". For "12 baked, 3 skipped", `baked` is 2, `rest` is "3 skipped",
  // and stripping " skipped" leaves "3".
  const std::string_view rest = v.substr(baked + 8);
  // `rest` must be longer than " skipped", so that the skipped count is not empty.
  if (rest.size() <= kSkipped.size() || rest.substr(rest.size() - kSkipped.size()) != kSkipped)
    return false;
  return is_count(v.substr(0, baked)) && is_count(rest.substr(0, rest.size() - kSkipped.size()));
}

// Empty when `value` has the form of line `index`, otherwise what it should be.
std::string_view value_problem(std::size_t index, std::string_view value) {
  // The index is the line's position; every index past 5 is checked as the landblocks line.
  switch (index) {
    case 0:
    case 1:
    case 2:
      if (value.size() != 64 || !all_of(value, is_lower_hex))
        return "expected 64 lower-case hexadecimal digits";
      return {};
    case 3:
      if (value.empty() || !all_of(value, is_text_char)) return "expected the tool's version text";
      return {};
    case 4:
      if (value.size() != 10 || value.substr(0, 2) != "0x" ||
          !all_of(value.substr(2), is_upper_hex)) {
        return "expected \"0x\" and 8 upper-case hexadecimal digits";
      }
      return {};
    case 5:
      if (value.empty() || !all_of(value, is_mode_char))
        return "expected a bake mode such as ace-compat or strict";
      return {};
    default:
      if (!is_landblocks_value(value)) return "expected \"N baked, M skipped\"";
      return {};
  }
}

}  // namespace

std::string_view provenance_category(std::size_t key_index) {
  switch (key_index) {
    case 0:
    case 1:
    case 2:
      return "input";
    case 3:
      return "version";
    case 4:
      return "region";
    case 5:
      return "mode";
    default:
      return "landblocks";
  }
}

namespace {

// Performs no overflow check; it is called only on digit strings that fits_u64 has accepted.
std::uint64_t decimal(std::string_view s) {
  std::uint64_t v = 0;
  for (const char c : s) v = v * 10 + static_cast<std::uint64_t>(c - '0');
  return v;
}

// A count of at most 20 digits that fits 64 bits.
bool fits_u64(std::string_view s) {
  constexpr std::string_view kMax = "18446744073709551615";
  // Digit strings of equal length compare in the same order as their values, so
  // "18446744073709551616" is rejected.
  return s.size() < kMax.size() || (s.size() == kMax.size() && s <= kMax);
}

std::uint32_t upper_hex(std::string_view s) {
  std::uint32_t v = 0;
  // Handles only 0-9 and A-F, which value_problem has already required.
  for (const char c : s) v = v * 16 + static_cast<std::uint32_t>(c <= '9' ? c - '0' : c - 'A' + 10);
  return v;
}

}  // namespace

// Rebuilds each value in the form format_manifest writes, so a parsed file's values can be
// compared line by line.
std::string Provenance::value_text(std::size_t key_index) const {
  switch (key_index) {
    case 0:
    case 1:
    case 2:
      return archive_digests[key_index];
    case 3:
      return tool_version;
    case 4:
      return fmt::format("0x{:08X}", region_did);
    case 5:
      return mode_text;
    default:
      return fmt::format("{} baked, {} skipped", baked, skipped);
  }
}

common::Result<Provenance, ParseError> parse_provenance(std::string_view text) {
  Provenance p;
  std::size_t at = 0;
  for (std::size_t i = 0; i < kProvenanceLines; ++i) {
    const std::uint64_t line = i + 1;
    // The text ended before line i+1, so the error points at that missing line's first column.
    if (at == text.size()) {
      return common::fail(ParseError{
          line, 1, fmt::format("expected {} lines, the file ends after {}", kProvenanceLines, i)});
    }
    const std::size_t nl = text.find('\n', at);
    if (nl == std::string_view::npos) {
      // The column falls one past the last byte of the unterminated line.
      return common::fail(ParseError{line, text.size() - at + 1, "line has no line feed"});
    }
    const std::string_view whole = text.substr(at, nl - at);
    const std::string_view key = kProvenanceKeys[i];
    // The size check comes before `whole[key.size()]`, so a line holding only the key is never
    // indexed past its end.
    if (whole.substr(0, key.size()) != key || whole.size() == key.size() ||
        whole[key.size()] != '\t') {
      return common::fail(ParseError{line, 1, fmt::format("expected the key `{}` and a tab", key)});
    }
    const std::string_view value = whole.substr(key.size() + 1);
    if (const std::string_view problem = value_problem(i, value); !problem.empty()) {
      // key.size() + 2 is the 1-based column of the value's first byte, just after the tab.
      return common::fail(ParseError{line, key.size() + 2, fmt::format("{}: {}", key, problem)});
    }
    switch (i) {
      case 0:
      case 1:
      case 2:
        p.archive_digests[i] = std::string(value);
        break;
      case 3:
        p.tool_version = std::string(value);
        break;
      case 4:
        p.region_did = upper_hex(value.substr(2));
        break;
      case 5: {
        p.mode_text = std::string(value);
        // Only the canonical names the tool writes name a mode.
        if (auto mode = engine::bake_mode_from_str(value);
            mode && engine::to_string(*mode) == value) {
          p.mode = *mode;
        }
        break;
      }
      default: {
        // value_problem has already found " baked, " here, so `sep` is never npos, and the skipped
        // count runs up to the next space.
        const std::size_t sep = value.find(" baked, ");
        const std::string_view baked = value.substr(0, sep);
        const std::string_view rest = value.substr(sep + 8);
        const std::string_view skipped = rest.substr(0, rest.find(' '));
        // is_count lets through 20-digit values above 2^64 - 1, so the range is checked here
        // before decimal() can wrap.
        if (!fits_u64(baked) || !fits_u64(skipped)) {
          return common::fail(ParseError{line, key.size() + 2,
                                         fmt::format("{}: a count does not fit 64 bits", key)});
        }
        p.baked = decimal(baked);
        p.skipped = decimal(skipped);
        break;
      }
    }
    at = nl + 1;
  }
  // Any byte after the last expected line feed is an error, reported on the line after the last
  // expected one.
  if (at != text.size()) {
    return common::fail(
        ParseError{kProvenanceLines + 1, 1, "unexpected text after the seventh line"});
  }
  return p;
}

common::ErrorOr<void> remove_provenance(const std::filesystem::path& out_dir) {
  const std::filesystem::path path = out_dir / kProvenanceFileName;
  // ENOENT counts as success, so removing a file that is already missing is not an error.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT)
    return common::fail(Error::os(errno).context("remove " + display_path(path)));
  return {};
}

}  // namespace strewmill::bakefiles
