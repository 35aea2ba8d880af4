// Convex polygons in double precision (cut by half planes and boxes, mapped,
// bounded, the hull of points) and the bounds of the part of a filled area
// inside a clip. See geometry.h.
#include "pdf/ink/geometry.h"

#include <cmath>

namespace vorn::pdf::ink {

// The offset is solved through the new linear part: a scale by 2 with offset 6 gives 0.5 and -3.
// On false `out` is untouched. `m` and `out` must be different objects, since `m` is still read
// after `out.a` is written.
bool invert(const Affine& m, Affine& out) {
    const double det = m.a * m.d - m.b * m.c;
    if (det == 0 || !std::isfinite(det)) return false;
    out.a = m.d / det;
    out.b = -m.b / det;
    out.c = -m.c / det;
    out.d = m.a / det;
    out.e = -(m.e * out.a + m.f * out.c);
    out.f = -(m.e * out.b + m.f * out.d);
    return true;
}

// Keeps the side where a*x + b*y <= c; a polygon wholly beyond the line ends with n = 0.
void clipPolygon(Polygon& p, double a, double b, double c) {
    Point2 out[kPolygonRoom];
    int m = 0;
    for (int i = 0; i < p.n && m + 2 <= kPolygonRoom; ++i) {
        const Point2 s = p.pts[i];
        const Point2 t = p.pts[(i + 1) % p.n];
        const double fs = a * s.x + b * s.y - c;
        const double ft = a * t.x + b * t.y - c;
        if (fs <= 0) out[m++] = s;
        // Strict signs: a corner on the line, kept above, is not added again as a crossing. With
        // fs = -1 and ft = 3, k is 0.25.
        if ((fs < 0 && ft > 0) || (fs > 0 && ft < 0)) {
            const double k = fs / (fs - ft);
            out[m++] = Point2{s.x + k * (t.x - s.x), s.y + k * (t.y - s.y)};
        }
    }
    std::copy(out, out + m, p.pts);
    p.n = m;
}

void clipPolygon(Polygon& p, const Box& box) {
    clipPolygon(p, -1, 0, -static_cast<double>(box.x0));
    clipPolygon(p, 1, 0, box.x1);
    clipPolygon(p, 0, -1, -static_cast<double>(box.y0));
    clipPolygon(p, 0, 1, box.y1);
}

void transformPolygon(Polygon& p, const Affine& m) {
    for (int i = 0; i < p.n; ++i) p.pts[i] = apply(m, p.pts[i]);
}

Box polygonBounds(const Polygon& p) {
    Box b = kNoBox;
    for (int i = 0; i < p.n; ++i) include(b, p.pts[i].x, p.pts[i].y);
    return b;
}

// Monotone chain: sorts `pts` in place, builds the lower chain rightwards, then the upper one
// back. Needs at least one point.
void convexHull(Point2* pts, int n, Polygon& hull) {
    std::sort(pts, pts + n, [](const Point2& p, const Point2& q) { return p.x < q.x || (p.x == q.x && p.y < q.y); });
    auto turn = [](const Point2& o, const Point2& p, const Point2& q) {
        return (p.x - o.x) * (q.y - o.y) - (p.y - o.y) * (q.x - o.x);
    };
    int k = 0;
    for (int i = 0; i < n; ++i) {
        while (k >= 2 && turn(hull.pts[k - 2], hull.pts[k - 1], pts[i]) <= 0) --k;
        hull.pts[k++] = pts[i];
    }
    // `lower` stops the upper chain from popping corners of the finished lower one.
    for (int i = n - 2, lower = k + 1; i >= 0; --i) {
        while (k >= lower && turn(hull.pts[k - 2], hull.pts[k - 1], pts[i]) <= 0) --k;
        hull.pts[k++] = pts[i];
    }
    // The last point pushed repeats the first and is dropped; a single point stays.
    hull.n = std::max(1, k - 1);
}

RegionClip newRegionClip(const Box& clip, bool evenOdd) {
    return RegionClip{clip, evenOdd, kNoBox, {0, 0, 0, 0}, {0, 0, 0, 0}};
}

// Needs every edge whole: one outside the box adds nothing to r.box but can change a corner's
// count.
void regionEdge(RegionClip& r, double ax, double ay, double bx, double by) {
    // The piece of the edge inside the box (Liang and Barsky).
    const double dx = bx - ax, dy = by - ay;
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {ax - r.clip.x0, r.clip.x1 - ax, ay - r.clip.y0, r.clip.y1 - ay};
    double t0 = 0, t1 = 1;
    bool inside = true;
    for (int i = 0; i < 4 && inside; ++i) {
        if (p[i] == 0) {
            inside = q[i] >= 0;
        } else if (p[i] < 0) {
            // For a clip from x = 0 to 10 and an edge from -5 to 15, t0 becomes 0.25 here and t1
            // 0.75 below.
            t0 = std::max(t0, q[i] / p[i]);
        } else {
            t1 = std::min(t1, q[i] / p[i]);
        }
        if (t0 > t1) inside = false;
    }
    if (inside) {
        include(r.box, ax + t0 * dx, ay + t0 * dy);
        include(r.box, ax + t1 * dx, ay + t1 * dy);
    }
    const double cx[4] = {r.clip.x0, r.clip.x1, r.clip.x1, r.clip.x0};
    const double cy[4] = {r.clip.y0, r.clip.y0, r.clip.y1, r.clip.y1};
    for (int i = 0; i < 4; ++i) {
        // Half open in y, so a path rising through a vertex level with the corner counts once, and
        // horizontal edges never count.
        const bool up = ay <= cy[i] && by > cy[i];
        const bool down = ay > cy[i] && by <= cy[i];
        if (!up && !down) continue;
        const double side = dx * (cy[i] - ay) - (cx[i] - ax) * dy;  // > 0: the corner is left of the edge
        if (up && side > 0) {
            ++r.winding[i];
            ++r.crossing[i];
        } else if (down && side < 0) {
            --r.winding[i];
            ++r.crossing[i];
        }
    }
}

// A path running right round the clip leaves r.box at kNoBox; the corners then give the whole
// clip.
Box regionBounds(const RegionClip& r) {
    Box b = r.box;
    const float cx[4] = {r.clip.x0, r.clip.x1, r.clip.x1, r.clip.x0};
    const float cy[4] = {r.clip.y0, r.clip.y0, r.clip.y1, r.clip.y1};
    for (int i = 0; i < 4; ++i) {
        // Two loops the same way round a corner give winding 2 and crossing 2: inside by nonzero,
        // outside by even-odd.
        const bool inside = r.evenOdd ? (r.crossing[i] & 1) != 0 : r.winding[i] != 0;
        if (inside) include(b, cx[i], cy[i]);
    }
    return b;
}

}  // namespace vorn::pdf::ink
