/*
 * Draws small geometric values from an Rng in a fixed order of draws. orientation uses a different
 * number of draws on each branch, which shifts every value drawn after it.
 */
#include "lib/worldgen/values.h"

#include <cmath>
#include <cstring>

namespace strewmill::worldgen::detail {

using common::Frame;
using common::Quaternion;
using common::Sphere;
using common::Vector3;

Vector3 vec(Rng& r, float lo, float hi) {
  return Vector3{r.uniform(lo, hi), r.uniform(lo, hi), r.uniform(lo, hi)};
}

// A turn about z by a random angle, without trigonometry: the half-angle's
// cosine and sine from the rational parametrisation of the circle.
Quaternion yaw(Rng& r) {
  // Here t plays the role of tan of half the half-angle, so t in [−1, 1] covers half-angles from
  // −90° to 90°, that is, turns up to 180° either way. For example, t = 1 gives w = 0 and z = 1, a
  // half turn. The result has unit length because cos² + sin² = 1.
  const float t = r.uniform(-1.0f, 1.0f);
  const float d = 1.0f + t * t;
  return Quaternion{(1.0f - t * t) / d, 0.0f, 0.0f, (2.0f * t) / d};
}

Quaternion orientation(Rng& r) {
  // Two of the four outcomes give the identity.
  switch (r.below(4)) {
    case 0:
    case 1:
      return Quaternion{1.0f, 0.0f, 0.0f, 0.0f};
    case 2:
      return yaw(r);
    default: {
      Quaternion q{r.uniform(-1, 1), r.uniform(-1, 1), r.uniform(-1, 1), r.uniform(-1, 1)};
      const float n = std::sqrt(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z);
      if (n > 0.0f) q = Quaternion{q.w / n, q.x / n, q.y / n, q.z / n};
      return q;
    }
  }
}

Frame frame(Rng& r, float extent) { return Frame{vec(r, -extent, extent), orientation(r)}; }

Sphere sphere(Rng& r) { return Sphere{vec(r, -2.0f, 2.0f), r.uniform(0.1f, 5.0f)}; }

Vector3 normalized(Vector3 v) {
  const float n = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  // The zero vector maps to +z instead of dividing by zero.
  if (n == 0.0f) return Vector3{0.0f, 0.0f, 1.0f};
  return Vector3{v.x / n, v.y / n, v.z / n};
}

common::Plane plane(Rng& r) {
  return common::Plane{normalized(vec(r, -1.0f, 1.0f)), r.uniform(-4.0f, 4.0f)};
}

std::uint32_t float_bits(float f) {
  std::uint32_t u;
  // Copies the IEEE bit pattern unchanged; 1.0f gives 0x3F800000.
  std::memcpy(&u, &f, 4);
  return u;
}

}  // namespace strewmill::worldgen::detail
