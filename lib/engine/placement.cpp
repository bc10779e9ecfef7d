#include "lib/engine/placement.h"

#include <math.h>

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace strewmill::engine {

Box building_box(const std::vector<common::Vector3>& mesh, const common::Frame& frame) {
  const float theta = 2.0f * ::atan2f(frame.orientation.z, frame.orientation.w);
  float s = 0, c = 0;
  ::sincosf(theta, &s, &c);
  Box box;
  for (const common::Vector3& p : mesh) {
    const float rx = ((p.x * c) - (p.y * s)) + frame.origin.x;
    const float ry = ((p.x * s) + (p.y * c)) + frame.origin.y;
    box.extend(rx, ry);
  }
  return box;
}

Footprint make_footprint(std::vector<common::Vector3> points) {
  const std::size_t n = points.size();
  std::vector<bool> keep(n, false);
  std::vector<std::size_t> order;  // the points no product can overflow on
  order.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const common::Vector3& p = points[i];
    if (std::fabs(p.x) <= kFootprintCoordLimit && std::fabs(p.y) <= kFootprintCoordLimit) {
      order.push_back(i);
    } else {
      keep[i] = true;  // NaN and infinities included
    }
  }
  // In order of x, walked from the far end of direction (a, b), a point is
  // kept when b * y goes beyond every point walked before it; a point left
  // out is outdone in both coordinates by the kept point that set that
  // extreme. (Ties in x may keep a point too many, never one too few.)
  std::sort(order.begin(), order.end(), [&](std::size_t i, std::size_t j) {
    return points[i].x < points[j].x || (points[i].x == points[j].x && i < j);
  });
  auto walk = [&](auto first, auto last) {
    float best_up = -std::numeric_limits<float>::infinity();
    float best_down = std::numeric_limits<float>::infinity();
    for (; first != last; ++first) {
      const float y = points[*first].y;
      if (y > best_up) {
        best_up = y;
        keep[*first] = true;
      }
      if (y < best_down) {
        best_down = y;
        keep[*first] = true;
      }
    }
  };
  walk(order.begin(), order.end());    // -x +y and -x -y
  walk(order.rbegin(), order.rend());  // +x +y and +x -y

  Footprint f;
  for (std::size_t i = 0; i < n; ++i) {
    if (!keep[i]) continue;
    f.xs.push_back(points[i].x);
    f.ys.push_back(points[i].y);
  }
  while (f.xs.size() % 4 != 0) {
    f.xs.push_back(f.xs.front());
    f.ys.push_back(f.ys.front());
  }
  f.points = std::move(points);
  return f;
}

namespace placement_steps {

#if defined(__SSE2__)
namespace {

// A box being grown four points at a time, lane by lane the same
// single-precision operations as the scalar loop of object_box.
// min_ps(w, lo) is (w < lo ? w : lo) and max_ps(w, hi) is (w > hi ? w : hi),
// the strict comparisons of Box::extend, so a NaN never gets in here either.
class FourLaneBox {
 public:
  FourLaneBox(float s, float c, float scale, float px, float py)
      : s_(_mm_set1_ps(s)),
        c_(_mm_set1_ps(c)),
        scale_(_mm_set1_ps(scale)),
        px_(_mm_set1_ps(px)),
        py_(_mm_set1_ps(py)),
        lo_x_(_mm_set1_ps(Box{}.min_x)),
        lo_y_(_mm_set1_ps(Box{}.min_y)),
        hi_x_(_mm_set1_ps(Box{}.max_x)),
        hi_y_(_mm_set1_ps(Box{}.max_y)) {}

  void add(__m128 x, __m128 y) {
    const __m128 sx = _mm_mul_ps(x, scale_);
    const __m128 sy = _mm_mul_ps(y, scale_);
    const __m128 wx = _mm_add_ps(_mm_sub_ps(_mm_mul_ps(c_, sx), _mm_mul_ps(s_, sy)), px_);
    const __m128 wy = _mm_add_ps(_mm_add_ps(_mm_mul_ps(s_, sx), _mm_mul_ps(c_, sy)), py_);
    lo_x_ = _mm_min_ps(wx, lo_x_);
    lo_y_ = _mm_min_ps(wy, lo_y_);
    hi_x_ = _mm_max_ps(wx, hi_x_);
    hi_y_ = _mm_max_ps(wy, hi_y_);
  }

  // Folds the four lanes into `box`.
  void fold_into(Box& box) const {
    float lx[4], ly[4], hx[4], hy[4];
    _mm_storeu_ps(lx, lo_x_);
    _mm_storeu_ps(ly, lo_y_);
    _mm_storeu_ps(hx, hi_x_);
    _mm_storeu_ps(hy, hi_y_);
    for (int k = 0; k < 4; ++k) {
      if (lx[k] < box.min_x) box.min_x = lx[k];
      if (ly[k] < box.min_y) box.min_y = ly[k];
      if (box.max_x < hx[k]) box.max_x = hx[k];
      if (box.max_y < hy[k]) box.max_y = hy[k];
    }
  }

 private:
  __m128 s_, c_, scale_, px_, py_;
  __m128 lo_x_, lo_y_, hi_x_, hi_y_;
};

}  // namespace
#endif

Box object_box(std::span<const common::Vector3> mesh, float theta, float scale, float px,
               float py) {
  float s = 0, c = 0;
  ::sincosf(theta, &s, &c);
  Box box;
  std::size_t i = 0;
#if defined(__SSE2__)
  static_assert(sizeof(common::Vector3) == 3 * sizeof(float));
  const std::size_t n4 = mesh.size() & ~std::size_t{3};
  if (n4 != 0) {
    FourLaneBox lanes(s, c, scale, px, py);
    for (; i < n4; i += 4) {
      // Four whole points, twelve floats without padding.
      const float* raw = &mesh[i].x;
      const __m128 m0 = _mm_loadu_ps(raw);                                 // x0 y0 z0 x1
      const __m128 m1 = _mm_loadu_ps(raw + 4);                             // y1 z1 x2 y2
      const __m128 m2 = _mm_loadu_ps(raw + 8);                             // z2 x3 y3 z3
      const __m128 x23 = _mm_shuffle_ps(m1, m2, _MM_SHUFFLE(0, 1, 0, 2));  // x2 . x3 .
      const __m128 x = _mm_shuffle_ps(m0, x23, _MM_SHUFFLE(2, 0, 3, 0));   // x0 x1 x2 x3
      const __m128 y01 = _mm_shuffle_ps(m0, m1, _MM_SHUFFLE(0, 0, 0, 1));  // y0 . y1 .
      const __m128 y23 = _mm_shuffle_ps(m1, m2, _MM_SHUFFLE(0, 2, 0, 3));  // y2 . y3 .
      const __m128 y = _mm_shuffle_ps(y01, y23, _MM_SHUFFLE(2, 0, 2, 0));  // y0 y1 y2 y3
      lanes.add(x, y);
    }
    lanes.fold_into(box);
  }
#endif
  for (; i < mesh.size(); ++i) {
    const common::Vector3& p = mesh[i];
    const float sx = p.x * scale;
    const float sy = p.y * scale;
    const float wx = (c * sx - s * sy) + px;
    const float wy = (s * sx + c * sy) + py;
    box.extend(wx, wy);
  }
  return box;
}

Box object_box(const Footprint& footprint, float theta, float scale, float px, float py) {
  if (!(std::fabs(scale) <= kFootprintScaleLimit)) {
    return object_box(footprint.points, theta, scale, px, py);
  }
  const std::vector<float>& xs = footprint.xs;
  const std::vector<float>& ys = footprint.ys;
  float s = 0, c = 0;
  ::sincosf(theta, &s, &c);
  Box box;
#if defined(__SSE2__)
  if (!xs.empty()) {
    FourLaneBox lanes(s, c, scale, px, py);
    for (std::size_t i = 0; i < xs.size(); i += 4) {
      lanes.add(_mm_loadu_ps(&xs[i]), _mm_loadu_ps(&ys[i]));
    }
    lanes.fold_into(box);
  }
#else
  for (std::size_t i = 0; i < xs.size(); ++i) {
    const float sx = xs[i] * scale;
    const float sy = ys[i] * scale;
    box.extend((c * sx - s * sy) + px, (s * sx + c * sy) + py);
  }
#endif
  return box;
}

bool AcceptedBoxes::overlaps_any(const Box& box, std::uint32_t strips) const {
#if defined(__SSE2__)
  // Four stored boxes per step. Lane k is apart when
  // min_x > box.max_x, box.min_x > max_x, min_y > box.max_y or
  // box.min_y > max_y, the tests of overlaps() with the same operands.
  const __m128 a_min_x = _mm_set1_ps(box.min_x), a_min_y = _mm_set1_ps(box.min_y);
  const __m128 a_max_x = _mm_set1_ps(box.max_x), a_max_y = _mm_set1_ps(box.max_y);
  for (const Quad& q : quads_) {
    if ((q.strips & strips) == 0) continue;
    const __m128 apart = _mm_or_ps(_mm_or_ps(_mm_cmpgt_ps(_mm_loadu_ps(q.min_x), a_max_x),
                                             _mm_cmplt_ps(_mm_loadu_ps(q.max_x), a_min_x)),
                                   _mm_or_ps(_mm_cmpgt_ps(_mm_loadu_ps(q.min_y), a_max_y),
                                             _mm_cmplt_ps(_mm_loadu_ps(q.max_y), a_min_y)));
    if (_mm_movemask_ps(apart) != 0xF) return true;
  }
#else
  for (std::size_t i = 0; i < count_; ++i) {
    const Quad& q = quads_[i / 4];
    if ((q.strips & strips) == 0) continue;
    const std::size_t k = i % 4;
    if (overlaps(box, Box{q.min_x[k], q.min_y[k], q.max_x[k], q.max_y[k]})) return true;
  }
#endif
  return false;
}

}  // namespace placement_steps

}  // namespace strewmill::engine
