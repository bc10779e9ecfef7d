// The three retail archives of a client directory, in the order every step
// treats them, with the short names messages use.
#pragma once

#include <array>
#include <string_view>

namespace strewmill::dat {

struct ArchiveName {
  std::string_view file_name;   // in the archive directory
  std::string_view short_name;  // as messages name it
};

inline constexpr ArchiveName kPortalArchive = {"client_portal.dat", "portal.dat"};
inline constexpr ArchiveName kCellArchive = {"client_cell_1.dat", "cell.dat"};
inline constexpr ArchiveName kLocalArchive = {"client_local_English.dat", "local.dat"};

inline constexpr std::array<ArchiveName, 3> kArchiveNames = {kPortalArchive, kCellArchive,
                                                             kLocalArchive};

}  // namespace strewmill::dat
