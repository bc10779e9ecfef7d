/*
 * Reads the small geometry values field by field through STREWMILL_DAT_FIELD, the compound ones by
 * calling the simpler readers. Each reader notes its starting position, so a failure puts the
 * cursor back where that value began and adds one context per nesting level.
 */
#include "lib/dat/geometry_read.h"

namespace strewmill::dat {

using common::Frame;
using common::Plane;
using common::Quaternion;
using common::Sphere;
using common::Vector3;

DecodeResult<Vector3> read_vector3(Cursor& cur) {
  const auto start = cur.position();
  STREWMILL_DAT_FIELD(float x, cur, start, cur.f32(), "x", "Vector3");
  STREWMILL_DAT_FIELD(float y, cur, start, cur.f32(), "y", "Vector3");
  STREWMILL_DAT_FIELD(float z, cur, start, cur.f32(), "z", "Vector3");
  return Vector3{x, y, z};
}

DecodeResult<Quaternion> read_quaternion(Cursor& cur) {
  const auto start = cur.position();
  STREWMILL_DAT_FIELD(float w, cur, start, cur.f32(), "w", "Quaternion");
  STREWMILL_DAT_FIELD(float x, cur, start, cur.f32(), "x", "Quaternion");
  STREWMILL_DAT_FIELD(float y, cur, start, cur.f32(), "y", "Quaternion");
  STREWMILL_DAT_FIELD(float z, cur, start, cur.f32(), "z", "Quaternion");
  return Quaternion{w, x, y, z};
}

DecodeResult<Plane> read_plane(Cursor& cur) {
  const auto start = cur.position();
  // If the normal's z is cut short, read_vector3 rewinds to its own start, which is also the
  // plane's, and records field 'z' in Vector3; this line then adds field 'normal' in Plane and
  // rewinds again.
  STREWMILL_DAT_FIELD(Vector3 normal, cur, start, read_vector3(cur), "normal", "Plane");
  STREWMILL_DAT_FIELD(float d, cur, start, cur.f32(), "d", "Plane");
  return Plane{normal, d};
}

DecodeResult<Sphere> read_sphere(Cursor& cur) {
  const auto start = cur.position();
  STREWMILL_DAT_FIELD(Vector3 center, cur, start, read_vector3(cur), "center", "Sphere");
  STREWMILL_DAT_FIELD(float radius, cur, start, cur.f32(), "radius", "Sphere");
  return Sphere{center, radius};
}

DecodeResult<Frame> read_frame(Cursor& cur) {
  const auto start = cur.position();
  STREWMILL_DAT_FIELD(Vector3 origin, cur, start, read_vector3(cur), "origin", "Frame");
  // Fields are read in stream order, so the origin's three floats precede the orientation's four,
  // w first.
  STREWMILL_DAT_FIELD(Quaternion orientation, cur, start, read_quaternion(cur), "orientation", "Frame");
  return Frame{origin, orientation};
}

}  // namespace strewmill::dat
