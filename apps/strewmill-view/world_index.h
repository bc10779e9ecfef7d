// What the map and the world picture know about a bake: the directory
// listing (which landblocks have files, and their sizes), the archives'
// terrain and buildings, and the placements of the landblocks looked at.
// Start-up reads only the listing; everything else is loaded on demand and
// kept per landblock (small aggregates for all, full details for a bounded
// few). Not thread-safe: the server serialises access.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "lib/common/grid.h"
#include "lib/bake/caches.h"
#include "lib/bakefiles/bake_dir.h"
#include "lib/bakefiles/float_text.h"
#include "lib/bakefiles/placement_file.h"
#include "lib/common/error.h"
#include "lib/common/geometry.h"
#include "lib/common/sha256.h"
#include "lib/dat/dat_database.h"
#include "lib/dat/region.h"
#include "lib/engine/height.h"
#include "lib/engine/placement.h"

namespace strewmill::view {

inline constexpr unsigned kWorldSide = common::kWorldSide;
inline constexpr unsigned kLandblocks = common::kLandblockCount;

// One placement as the map needs it.
struct MapObject {
  bakefiles::PlacementKey key;
  std::uint32_t obj_id = 0;
  std::uint32_t default_script_id = 0;
  std::array<float, bakefiles::kFloatFields> v{};  // x y z qw qx qy qz scale
  std::uint32_t line = 0;                          // 1-based line in the file
  std::optional<engine::Box> box;                  // footprint as placed
};

// A landblock's placement file, parsed.
struct LandblockPlacements {
  bakefiles::FloatForm form = bakefiles::FloatForm::none;
  std::string text;                // the whole file, for the lines the inspector shows
  bakefiles::PlacementFile file;   // rows point into `text`
  std::vector<MapObject> objects;  // one per row, in file order
  std::string error;               // set when the file could not be read or parsed
  bakefiles::FileVerdict verdict = bakefiles::FileVerdict::ok;  // the digest check, once
  std::string digest;              // the digest file's 64 digits, when well formed
};

struct MapBuilding {
  std::uint32_t model_id = 0;
  common::Frame frame;
  std::optional<engine::Box> box;  // none without a footprint mesh
};

// A landblock's terrain and buildings from the archives.
struct LandblockTerrain {
  engine::HeightGrid heights{};
  std::array<std::uint16_t, 81> terrain{};
  std::vector<MapBuilding> buildings;
  std::string buildings_error;  // the info record did not decode
};

enum class TerrainState : std::uint8_t { unknown, absent, present };

// How a landblock's files compare between two bakes, by their digest files.
enum class FileCompare : std::uint8_t { unknown, neither, identical, different, only_a, only_b };

// One bake directory as the map sees it: the reader's listing, with
// placement counts estimated from file sizes until a landblock is read.
class BakeListing {
 public:
  // Lists `dir` (the only start-up cost) and reads the provenance file.
  // Errors: not a directory, an unusable provenance file.
  static common::ErrorOr<BakeListing> open(const std::filesystem::path& dir);

  const bakefiles::BakeDir& reader() const { return *dir_; }
  const std::filesystem::path& dir() const { return dir_->path(); }
  bool has(std::uint16_t lb) const { return dir_->has_placement(lb); }
  std::size_t files() const { return static_cast<std::size_t>(dir_->placement_files()); }
  // Placements, exact when the landblock was loaded, else estimated from the file size.
  std::uint32_t count(std::uint16_t lb) const;
  bool count_exact(std::uint16_t lb) const { return exact_[lb] != 0; }
  void set_count(std::uint16_t lb, std::uint32_t n);
  std::uint32_t max_count() const { return max_count_; }

  // The provenance file, when there is a usable one.
  const std::optional<bakefiles::Provenance>& provenance() const { return dir_->provenance(); }

 private:
  std::unique_ptr<bakefiles::BakeDir> dir_;
  std::vector<std::uint32_t> counts_ = std::vector<std::uint32_t>(kLandblocks, 0);
  std::vector<std::uint8_t> exact_ = std::vector<std::uint8_t>(kLandblocks, 0);
  std::uint32_t max_count_ = 1;
};

// Loads landblock `lb`'s placement file through the reader (checked against
// its digest once); a file that cannot be read or parsed yields an error text.
LandblockPlacements load_placements(const bakefiles::BakeDir& dir, std::uint16_t lb,
                                    common::Sha256Hasher& hasher);

// A small LRU of parsed landblocks, by id.
template <class T>
class LruCache {
 public:
  explicit LruCache(std::size_t capacity) : capacity_(capacity) {}
  T* find(std::uint16_t key) {
    auto it = map_.find(key);
    if (it == map_.end()) return nullptr;
    order_.splice(order_.begin(), order_, it->second);
    return &it->second->second;
  }
  T& insert(std::uint16_t key, T value) {
    if (T* v = find(key)) return *v = std::move(value);
    order_.emplace_front(key, std::move(value));
    map_[key] = order_.begin();
    while (order_.size() > capacity_) {
      map_.erase(order_.back().first);
      order_.pop_back();
    }
    return order_.front().second;
  }
  std::size_t size() const { return order_.size(); }
  bool contains(std::uint16_t key) const { return map_.count(key) != 0; }

 private:
  std::size_t capacity_;
  std::list<std::pair<std::uint16_t, T>> order_;
  std::unordered_map<std::uint16_t, typename std::list<std::pair<std::uint16_t, T>>::iterator> map_;
};

struct WorldOptions {
  std::filesystem::path dat_dir;
  std::filesystem::path bake;
  std::optional<std::filesystem::path> compare;
  std::optional<std::uint32_t> region_did;  // default: the bake's, else 0x13000000
  std::size_t detail_capacity = 512;        // landblocks kept parsed
};

enum class ObjectDiff : std::uint8_t { same, only_a, only_b, changed };

struct CompareCounts {
  std::uint64_t only_a = 0, only_b = 0, changed = 0, same = 0;
};

// How far a changed object moved, for its colour: every float field within
// 16 ulps, every field within one unit (quaternion components included),
// or more (an id changed, or a side is NaN, counts as more).
enum class ChangeSize : std::uint8_t { ulps, under_unit, more };

inline constexpr std::uint64_t kSmallUlps = 16;
// An object whose change has no ulps figure (an id changed, a NaN): never ignored.
inline constexpr std::uint64_t kUnboundedUlps = ~std::uint64_t{0};

// Per-object comparison of one landblock; objects of A then those only in B.
struct LandblockDiff {
  std::vector<ObjectDiff> a;        // one per object of A
  std::vector<std::size_t> only_b;  // indices into B's objects
  CompareCounts counts;
  // Per object of A: the matched object of B (kNoMatch for only_a), and for
  // a changed one the largest distance of its float fields in ulps and its size.
  static constexpr std::size_t kNoMatch = ~std::size_t{0};
  std::vector<std::size_t> b_of_a;
  std::vector<std::uint64_t> ulps;
  std::vector<ChangeSize> size;

  // Object i of A as seen with changes under `ignore_ulps` ulps ignored.
  ObjectDiff kind(std::size_t i, std::uint64_t ignore_ulps) const {
    return a[i] == ObjectDiff::changed && ulps[i] < ignore_ulps ? ObjectDiff::same : a[i];
  }
  // The counts with changes under `ignore_ulps` ulps counted as the same.
  CompareCounts counts_ignoring(std::uint64_t ignore_ulps) const;
};

// Matches the two files by placement key as strewmill-diff does; a key
// repeated within a file matches in line order.
LandblockDiff compare_placements(const LandblockPlacements& a, const LandblockPlacements& b);

// The archives of `dat_dir` checked against the bake's provenance, one
// warning per archive that is not the one the bake was made from (terrain
// and buildings then belong to another world). Reads the archives whole.
std::vector<std::string> archive_warnings(const bakefiles::Provenance& provenance,
                                          const std::filesystem::path& dat_dir,
                                          common::Sha256Hasher& hasher);

class World {
 public:
  static common::ErrorOr<std::unique_ptr<World>> open(const WorldOptions& options);

  const std::filesystem::path& dat_dir() const { return dat_dir_; }
  // The archive check's warnings once it has run (by whoever owns the world).
  const std::optional<std::vector<std::string>>& archive_check() const { return archive_check_; }
  void set_archive_check(std::vector<std::string> warnings) { archive_check_ = std::move(warnings); }

  const BakeListing& bake() const { return *bake_; }
  BakeListing& bake() { return *bake_; }
  const BakeListing* compare() const { return compare_.get(); }
  std::uint32_t region_did() const { return region_did_; }
  const dat::Region& region() const { return region_; }
  float height_lo() const { return height_lo_; }
  float height_hi() const { return height_hi_; }

  // Whether the archives hold terrain for `lb`, and the mean height of each
  // of its 64 cells (loaded on first use, one record read).
  TerrainState terrain_state(std::uint16_t lb);
  const std::array<float, 64>& cell_means(std::uint16_t lb);
  // Compared by digest files (two small reads, remembered).
  FileCompare file_compare(std::uint16_t lb);
  // Fills the aggregates of up to `budget` landblocks not yet loaded, from
  // `next` on; returns where it stopped (kLandblocks when all are done).
  unsigned warm(unsigned next, unsigned budget);
  // Whether the world-zoom aggregates of `lb` (terrain and, comparing, the
  // files' comparison) are known without reading anything.
  bool aggregate_ready(std::uint16_t lb) const {
    return state_[lb] != TerrainState::unknown &&
           (!compare_ || file_compare_[lb] != FileCompare::unknown);
  }
  // Landblocks the background fill has passed: kLandblocks when all are ready.
  unsigned warm_progress() const { return warm_progress_; }

  // The terrain and buildings; nullptr when the archives have no terrain.
  const LandblockTerrain* terrain(std::uint16_t lb);
  // The parsed placements of the bake (or the compared bake); nullptr when
  // it has no file for `lb`.
  const LandblockPlacements* placements(std::uint16_t lb, bool second = false);
  // Whether placements(lb) would answer without reading a file.
  bool placements_loaded(std::uint16_t lb) const { return placements_.contains(lb); }
  // Both sides compared; nullptr without --compare.
  const LandblockDiff* diff(std::uint16_t lb);


 private:
  World() = default;
  void load_aggregate(std::uint16_t lb);

  std::unique_ptr<BakeListing> bake_, compare_;
  std::filesystem::path dat_dir_;
  std::optional<std::vector<std::string>> archive_check_;
  std::unique_ptr<dat::DatDatabase> portal_, cell_;
  dat::Region region_;
  std::uint32_t region_did_ = 0;
  float height_lo_ = 0, height_hi_ = 1;
  bake::MeshCache meshes_;
  unsigned warm_progress_ = 0;
  std::vector<TerrainState> state_ = std::vector<TerrainState>(kLandblocks, TerrainState::unknown);
  std::vector<std::array<float, 64>> means_;  // sized on first use
  std::vector<FileCompare> file_compare_ =
      std::vector<FileCompare>(kLandblocks, FileCompare::unknown);
  LruCache<LandblockTerrain> terrain_{512};
  LruCache<LandblockPlacements> placements_{512}, placements_b_{512};
  LruCache<LandblockDiff> diffs_{512};
  std::optional<common::Sha256Hasher> hasher_;
};

}  // namespace strewmill::view
