// Small value makers the record builders share: vectors, orientations,
// frames, spheres and planes drawn from a stream, lists of random words, and
// keyed maps built from ordered lists.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

#include "lib/common/geometry.h"
#include "lib/worldgen/random.h"

namespace strewmill::worldgen::detail {

common::Vector3 vec(Rng& r, float lo, float hi);
// A turn about z by a random angle.
common::Quaternion yaw(Rng& r);
// Identity, a turn about z or any rotation.
common::Quaternion orientation(Rng& r);
common::Frame frame(Rng& r, float extent);
common::Sphere sphere(Rng& r);
common::Vector3 normalized(common::Vector3 v);
common::Plane plane(Rng& r);
std::uint32_t float_bits(float f);

template <std::size_t N>
std::array<std::uint32_t, N> words(Rng& r) {
  std::array<std::uint32_t, N> a{};
  for (auto& w : a) w = r.u32();
  return a;
}

template <std::size_t N>
std::vector<std::array<std::uint32_t, N>> word_list(Rng& r, int max) {
  std::vector<std::array<std::uint32_t, N>> v(static_cast<std::size_t>(r.range(0, max)));
  for (auto& a : v) a = words<N>(r);
  return v;
}

// Keyed maps are written from ordered lists (repeated keys included) and the
// decoded maps are built from the same lists: the later entry wins.
template <class K, class V>
std::unordered_map<K, V> to_map(std::vector<std::pair<K, V>>&& list) {
  std::unordered_map<K, V> m;
  for (auto& [k, v] : list) m.insert_or_assign(k, std::move(v));
  return m;
}

}  // namespace strewmill::worldgen::detail
