#include "core/product_mark.hpp"

#include <algorithm>
#include <cmath>

namespace norv::core {

namespace {

struct Rgba {
  double r = 0, g = 0, b = 0, a = 0;
};

// Paints src over dst (straight alpha).
Rgba over(Rgba dst, Rgba src) {
  double a = src.a + dst.a * (1 - src.a);
  if (a <= 0) return {};
  auto mix = [&](double s, double d) { return (s * src.a + d * dst.a * (1 - src.a)) / a; };
  return {mix(src.r, dst.r), mix(src.g, dst.g), mix(src.b, dst.b), a};
}

// One sample of the mark at (x, y) in [-1, 1], y pointing down.
Rgba sample(double x, double y) {
  const Rgba background{20, 24, 38, 1};
  const Rgba gold{232, 184, 74, 1};
  const Rgba core{255, 246, 214, 1};

  // Rounded square covering the icon.
  const double half = 0.96, radius = 0.34;
  double qx = std::max(std::abs(x) - (half - radius), 0.0), qy = std::max(std::abs(y) - (half - radius), 0.0);
  if (std::hypot(qx, qy) > radius) return {};
  Rgba out = background;

  // The orbit: a tilted ellipse drawn as a thin line.
  const double tilt = -0.42, c = std::cos(tilt), s = std::sin(tilt);
  double ex = x * c - y * s, ey = x * s + y * c;
  double ring = std::hypot(ex / 0.78, ey / 0.34);
  if (std::abs(ring - 1) < 0.075) out = over(out, {gold.r, gold.g, gold.b, 0.85});

  // The star: a concave four-pointed shape, |x|^p + |y|^p <= r^p.
  const double p = 0.55, r = 0.70;
  double star = std::pow(std::abs(x), p) + std::pow(std::abs(y), p);
  if (star <= std::pow(r, p)) out = over(out, gold);

  // The glow: a soft light at the centre.
  double d = std::hypot(x, y);
  double glow = std::clamp(1 - d / 0.30, 0.0, 1.0);
  if (glow > 0) out = over(out, {core.r, core.g, core.b, glow * glow});
  return out;
}

}  // namespace

std::vector<uint8_t> product_mark_rgba(int size) {
  if (size <= 0) return {};
  std::vector<uint8_t> px(static_cast<size_t>(size) * size * 4);
  const int ss = 4;  // samples per axis, for smooth edges
  for (int row = 0; row < size; ++row) {
    for (int col = 0; col < size; ++col) {
      double r = 0, g = 0, b = 0, a = 0;
      for (int sy = 0; sy < ss; ++sy) {
        for (int sx = 0; sx < ss; ++sx) {
          double x = ((col + (sx + 0.5) / ss) / size) * 2 - 1;
          double y = ((row + (sy + 0.5) / ss) / size) * 2 - 1;
          Rgba c = sample(x, y);
          r += c.r * c.a;
          g += c.g * c.a;
          b += c.b * c.a;
          a += c.a;
        }
      }
      size_t at = (static_cast<size_t>(row) * size + col) * 4;
      double n = ss * ss;
      px[at + 0] = static_cast<uint8_t>(a > 0 ? std::lround(r / a) : 0);
      px[at + 1] = static_cast<uint8_t>(a > 0 ? std::lround(g / a) : 0);
      px[at + 2] = static_cast<uint8_t>(a > 0 ? std::lround(b / a) : 0);
      px[at + 3] = static_cast<uint8_t>(std::lround(a / n * 255));
    }
  }
  return px;
}

}  // namespace norv::core
