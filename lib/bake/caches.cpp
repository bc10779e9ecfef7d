/*
 * Fetches and decodes portal records for the bake and memoises the results per id. Scene
 * descriptors, footprints and default script ids each live in an IdMap keyed by id. A failed
 * fetch, decode or allocation is stored as an empty entry so it is not retried. Meshes are built
 * by id kind: a graphics object gives its vertex origins, and a setup model gives the concatenated
 * vertex origins of its parts. Footprints are made once per id by engine::make_footprint and
 * handed out as pointers into the cache.
 */
#include "lib/bake/caches.h"

#include <new>
#include <stdexcept>
#include <utility>

#include "lib/dat/cursor.h"
#include "lib/dat/gfx_obj.h"
#include "lib/dat/setup_model.h"

namespace strewmill::bake {

namespace {

constexpr std::uint32_t kSetupModelKind = 0x02;

// A failed fetch, a failed decode and a setup without a script all read as 0, so 0 does not tell
// "none" from "failed".
std::uint32_t fetch_default_script(const dat::DatDatabase& portal, std::uint32_t id) {
  auto bytes = portal.get_file(id);
  if (!bytes) return 0;
  dat::Cursor cur(*bytes);
  auto setup = dat::SetupModel::unpack(cur);
  if (!setup) return 0;
  return setup->default_script_id.value_or(0);
}



// Gives nothing on fetch or decode failure; SceneCache::entry stores that as a remembered miss.
std::optional<dat::Scene> fetch_scene(const dat::DatDatabase& portal, std::uint32_t scene_id) {
  auto bytes = portal.get_file(scene_id);
  if (!bytes.ok()) return std::nullopt;
  dat::Cursor cur(bytes.value());
  auto scene = dat::Scene::unpack(cur);
  if (!scene.ok()) return std::nullopt;
  return std::move(scene).value();
}

// Concatenates the part meshes as stored: no part frame is applied.
std::optional<std::vector<common::Vector3>> setup_mesh(const dat::DatDatabase& portal,
                                                       std::uint32_t setup_id) {
  auto bytes = portal.get_file(setup_id);
  if (!bytes.ok()) return std::nullopt;
  dat::Cursor cur(bytes.value());
  auto setup = dat::SetupModel::unpack(cur);
  if (!setup.ok()) return std::nullopt;
  std::vector<common::Vector3> points;
  // A part that fails to load is skipped, so a setup with one usable part still gets a mesh from
  // that part alone.
  for (std::uint32_t part_id : setup.value().part_ids) {
    auto part = gfx_local_mesh(portal, part_id);
    if (part.has_value()) points.insert(points.end(), part->begin(), part->end());
  }
  // Empty only when no part gave a vertex; reporting that as absent keeps every cached footprint
  // non-empty.
  if (points.empty()) return std::nullopt;
  return points;
}

std::optional<std::vector<common::Vector3>> build_mesh(const dat::DatDatabase& portal,
                                                       std::uint32_t obj_id) {
  // The top byte selects the record kind, 0x01 for a graphics object and 0x02 for a setup model;
  // for example 0x02000123 >> 24 is 0x02. Any other id has no mesh.
  switch (obj_id >> 24) {
    case 0x01:
      return gfx_local_mesh(portal, obj_id);
    case 0x02:
      return setup_mesh(portal, obj_id);
    default:
      return std::nullopt;
  }
}

}  // namespace

std::optional<std::vector<common::Vector3>> gfx_local_mesh(const dat::DatDatabase& portal,
                                                           std::uint32_t gfx_id) {
  try {
    auto bytes = portal.get_file(gfx_id);
    if (!bytes.ok()) return std::nullopt;
    dat::Cursor cur(bytes.value());
    auto gfx = dat::GfxObj::unpack(cur);
    if (!gfx.ok()) return std::nullopt;
    const auto& vertices = gfx.value().vertex_array.vertices;
    if (vertices.empty()) return std::nullopt;
    std::vector<common::Vector3> points;
    points.reserve(vertices.size());
    for (const auto& entry : vertices) points.push_back(entry.second.origin);
    return points;
  } catch (const std::bad_alloc&) {
    // Running out of memory while decoding or copying is treated like any other failure: no mesh.
    return std::nullopt;
  }
}

const std::optional<dat::Scene>& SceneCache::entry(const dat::DatDatabase& portal,
                                                   std::uint32_t scene_id) {
  // A found entry may be a remembered miss, so a failed scene is fetched at most once.
  if (const auto* cached = entries_.find(scene_id)) return *cached;
  std::optional<dat::Scene> scene;
  try {
    scene = fetch_scene(portal, scene_id);
  } catch (const std::bad_alloc&) {
    scene.reset();
  }
  // A miss is cached as an empty optional; the returned reference is to the stored entry.
  return entries_.insert(scene_id, std::move(scene));
}

std::optional<dat::Scene> SceneCache::lookup(const dat::DatDatabase& portal,
                                             std::uint32_t scene_id) {
  // Copies the cached entry, so the caller's scene is independent of the cache.
  return entry(portal, scene_id);
}

bool SceneCache::lookup(const dat::DatDatabase& portal, std::uint32_t scene_id,
                        std::vector<dat::ObjectDesc>& objects) {
  const std::optional<dat::Scene>& scene = entry(portal, scene_id);
  if (!scene.has_value()) return false;
  // assign replaces the earlier contents while keeping the vector's capacity; on a miss `objects`
  // is untouched.
  objects.assign(scene->objects.begin(), scene->objects.end());
  return true;
}

const std::vector<dat::ObjectDesc>* SceneCache::objects(const dat::DatDatabase& portal,
                                                        std::uint32_t scene_id) {
  const std::optional<dat::Scene>& scene = entry(portal, scene_id);
  // The pointer is into the cached scene, not a copy.
  return scene.has_value() ? &scene->objects : nullptr;
}

const engine::Footprint* MeshCache::footprint(const dat::DatDatabase& portal,
                                              std::uint32_t obj_id) {
  const std::optional<engine::Footprint>* cached = entries_.find(obj_id);
  if (cached == nullptr) {
    std::optional<engine::Footprint> footprint;
    try {
      if (auto mesh = build_mesh(portal, obj_id)) {
        footprint = engine::make_footprint(std::move(*mesh));
      }
    } catch (const std::bad_alloc&) {
      // A setup whose parts add up to more than memory holds: no footprint.
      footprint.reset();
    } catch (const std::length_error&) {
      footprint.reset();
    }
    // Misses, including allocation and length failures, are stored empty, so each id's mesh is
    // built at most once.
    cached = &entries_.insert(obj_id, std::move(footprint));
  }
  // A pointer into the stored footprint, or nullptr for a remembered miss.
  return cached->has_value() ? &**cached : nullptr;
}

const std::vector<common::Vector3>* MeshCache::lookup(const dat::DatDatabase& portal,
                                                      std::uint32_t obj_id) {
  const engine::Footprint* f = footprint(portal, obj_id);
  // Only the footprint's points; its extreme points stay in the cached footprint.
  return f != nullptr ? &f->points : nullptr;
}

std::uint32_t DefaultScriptCache::lookup(const dat::DatDatabase& portal, std::uint32_t obj_id) {
  if (const std::uint32_t* cached = map_.find(obj_id)) return *cached;
  // An id whose top byte is not 0x02 never touches the archive and gives 0.
  const std::uint32_t script =
      (obj_id >> 24) == kSetupModelKind ? fetch_default_script(portal, obj_id) : 0;
  // Stored whether 0 or not, so misses are remembered like hits.
  map_.insert(obj_id, script);
  return script;
}

}  // namespace strewmill::bake
