#include "lib/bakefiles/bake_dir.h"

#include <system_error>

#include "lib/bakefiles/files.h"
#include "lib/common/file.h"

namespace strewmill::bakefiles {

namespace fs = std::filesystem;

std::optional<std::uint16_t> landblock_of(std::string_view name, std::string_view suffix) {
  if (name.size() != 6 + suffix.size() || name.substr(0, 2) != "0x" || name.substr(6) != suffix) {
    return std::nullopt;
  }
  std::uint32_t v = 0;
  for (const char c : name.substr(2, 4)) {
    int d = -1;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    if (d < 0) return std::nullopt;
    v = v * 16 + static_cast<std::uint32_t>(d);
  }
  return static_cast<std::uint16_t>(v);
}

common::ErrorOr<BakeListing> list_bake_dir(const fs::path& dir) {
  BakeListing l;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  const fs::directory_iterator end;
  for (; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // The entry's type comes with the listing; only symbolic links cost a stat.
    std::error_code type_ec;
    const bool regular = it->is_regular_file(type_ec);
    if (name == kProvenanceFileName) {
      l.provenance = true;
    } else if (const auto lb = landblock_of(name, kPlacementSuffix)) {
      l.flags[*lb] |= kHasPlacement | (regular ? 0 : kPlacementNotFile);
      ++l.placement_files;
    } else if (const auto lb2 = landblock_of(name, kDigestSuffix)) {
      l.flags[*lb2] |= kHasDigest | (regular ? 0 : kDigestNotFile);
    }
  }
  if (ec)
    return common::fail(common::Error::os(ec.value()).context("list " + common::display_path(dir)));
  return l;
}

std::string_view digest_problem_key(DigestProblem p) {
  switch (p) {
    case DigestProblem::missing:
      return "missing";
    case DigestProblem::malformed:
      return "malformed";
    case DigestProblem::mismatch:
      return "mismatch";
    case DigestProblem::orphan:
      return "orphan";
    case DigestProblem::none:
      break;
  }
  return "none";
}

std::string_view CheckedPlacementFile::expected_digest() const {
  return is_digest_text(digest_text) ? std::string_view(digest_text).substr(0, 64)
                                     : std::string_view();
}

common::ErrorOr<void> load_checked(CheckedPlacementFile& f, common::Sha256Hasher& hasher) {
  f.problem = DigestProblem::none;
  f.text.clear();
  f.digest_text.clear();
  f.actual_digest.clear();
  f.refusal = common::FileRefusal::none;
  if (!f.present) {
    if (f.digest_present) f.problem = DigestProblem::orphan;
    return {};
  }
  // 66 bytes tell a digest file (65) from anything longer.
  if (f.digest_present)
    STREWMILL_TRY(common::read_regular(f.digest_path, f.digest_text, 66, &f.refusal));
  STREWMILL_TRY(common::read_regular(f.path, f.text, common::kNoLimit, &f.refusal));
  if (f.digest_present) {
    STREWMILL_TRY_ASSIGN(f.actual_digest, hasher.digest_bytes(f.text));
    if (!is_digest_text(f.digest_text)) {
      f.problem = DigestProblem::malformed;
    } else if (f.expected_digest() != f.actual_digest) {
      f.problem = DigestProblem::mismatch;
    }
  } else if (f.digest_required) {
    f.problem = DigestProblem::missing;
  }
  return {};
}

}  // namespace strewmill::bakefiles
