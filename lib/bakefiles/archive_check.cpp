/*
 * Re-hashes each archive named in dat::kArchiveNames and, by index, compares its digest with the
 * one the provenance recorded, keeping only the archives that differ.
 */
#include "lib/bakefiles/archive_check.h"

#include "lib/dat/archive_names.h"

namespace strewmill::bakefiles {

std::vector<ArchiveMismatch> check_archives(const Provenance& provenance,
                                            const std::filesystem::path& dat_dir,
                                            common::Sha256Hasher& hasher) {
  std::vector<ArchiveMismatch> out;
  for (std::size_t i = 0; i < dat::kArchiveNames.size(); ++i) {
    auto digest = hasher.digest_file(dat_dir / dat::kArchiveNames[i].file_name);
    // An archive that cannot be read never matches, so it is reported with its read error and an
    // empty actual digest.
    if (digest && *digest == provenance.archive_digests[i]) continue;
    ArchiveMismatch m{i, provenance.archive_digests[i], {}, {}};
    if (digest) {
      m.actual = std::move(digest).value();
    } else {
      m.read_error = digest.error().one_line();
    }
    out.push_back(std::move(m));
  }
  return out;
}

}  // namespace strewmill::bakefiles
