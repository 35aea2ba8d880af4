// Plane geometry for the ink device: boxes that keep hairlines, matrices and
// convex polygons in double precision (what the shadings are worked out
// with), and the bounds of the part of a filled area inside a clip. All of
// it plain data, for use between MuPDF's error frames.
#pragma once

extern "C" {
#include <mupdf/fitz.h>
}

#include <algorithm>

namespace vorn::pdf::ink {

// Curves are flattened to within this distance in device space (points).
inline constexpr float kFlatness = 0.01f;

inline constexpr float kHuge = 1e30f;

// An axis-aligned box; x0 > x1 means empty. Unlike fz_rect's functions, a box
// of zero width or height (a hairline) is a box, not nothing.
struct Box {
    float x0, y0, x1, y1;
};

inline constexpr Box kNoBox{kHuge, kHuge, -kHuge, -kHuge};
inline constexpr Box kAllBox{-kHuge, -kHuge, kHuge, kHuge};

inline bool isSet(const Box& b) { return b.x0 <= b.x1 && b.y0 <= b.y1; }

// Whether the box has an inside: a clip without one lets nothing through.
inline bool hasArea(const Box& b) { return b.x0 < b.x1 && b.y0 < b.y1; }

inline void include(Box& b, float x, float y) {
    b.x0 = std::min(b.x0, x);
    b.y0 = std::min(b.y0, y);
    b.x1 = std::max(b.x1, x);
    b.y1 = std::max(b.y1, y);
}

inline void include(Box& b, double x, double y) { include(b, static_cast<float>(x), static_cast<float>(y)); }

inline void include(Box& b, const Box& o) {
    if (!isSet(o)) return;
    b.x0 = std::min(b.x0, o.x0);
    b.y0 = std::min(b.y0, o.y0);
    b.x1 = std::max(b.x1, o.x1);
    b.y1 = std::max(b.y1, o.y1);
}

inline Box intersect(const Box& a, const Box& b) {
    return Box{std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
}

// Whether `b` reaches both inside and outside `clip`: only then does the
// shape of a mark, not just its box, decide what of it lies inside.
inline bool straddles(const Box& b, const Box& clip) {
    return isSet(b) && isSet(intersect(b, clip)) &&
           (b.x0 < clip.x0 || b.y0 < clip.y0 || b.x1 > clip.x1 || b.y1 > clip.y1);
}

inline Box fromRect(fz_rect r) {
    if (fz_is_infinite_rect(r)) return kAllBox;
    if (!fz_is_valid_rect(r)) return kNoBox;
    return Box{r.x0, r.y0, r.x1, r.y1};
}

// The box of the corners of `b` mapped by `m`.
inline Box transformBox(const Box& b, fz_matrix m) {
    if (!isSet(b)) return kNoBox;
    Box out = kNoBox;
    const float xs[2] = {b.x0, b.x1};
    const float ys[2] = {b.y0, b.y1};
    for (float x : xs) {
        for (float y : ys) include(out, x * m.a + y * m.c + m.e, x * m.b + y * m.d + m.f);
    }
    return out;
}

inline bool isAxisAligned(fz_matrix m) { return (m.b == 0 && m.c == 0) || (m.a == 0 && m.d == 0); }

// A matrix that maps everything onto a line or a point: what it draws has
// no area and paints nothing.
inline bool isFlat(fz_matrix m) { return static_cast<double>(m.a) * m.d - static_cast<double>(m.b) * m.c == 0; }

inline fz_point apply(fz_matrix m, float x, float y) {
    return fz_point{x * m.a + y * m.c + m.e, x * m.b + y * m.d + m.f};
}

// The box of the unit square, where an image is drawn, mapped by `ctm`.
inline Box unitSquare(fz_matrix ctm) { return transformBox(Box{0, 0, 1, 1}, ctm); }

// --- Polygons in double precision -------------------------------------------

struct Point2 {
    double x, y;
};

struct Affine {
    double a, b, c, d, e, f;
};

inline Affine toAffine(fz_matrix m) { return Affine{m.a, m.b, m.c, m.d, m.e, m.f}; }

inline Point2 apply(const Affine& m, Point2 p) {
    return Point2{p.x * m.a + p.y * m.c + m.e, p.x * m.b + p.y * m.d + m.f};
}

// The inverse of `m`; false when it has none.
bool invert(const Affine& m, Affine& out);

// A convex polygon with room for what the shadings need.
inline constexpr int kDiscSides = 128;  // a disc is drawn as the polygon around it
inline constexpr int kPolygonRoom = 2 * kDiscSides + 16;

struct Polygon {
    Point2 pts[kPolygonRoom];
    int n;
};

// Keeps the part of the convex polygon where a x + b y <= c.
void clipPolygon(Polygon& p, double a, double b, double c);

// Keeps the part of the polygon inside the box.
void clipPolygon(Polygon& p, const Box& box);

void transformPolygon(Polygon& p, const Affine& m);

Box polygonBounds(const Polygon& p);

// The convex hull of pts[0..n), counter-clockwise, into `hull` (which needs
// room for n + 1 points).
void convexHull(Point2* pts, int n, Polygon& hull);

// --- The part of a filled area inside a clip ----------------------------------
//
// The boundary of the part of a filled area inside an axis-aligned box runs
// along the area's edges inside the box and along the box's edges inside the
// area, between crossings with the area's edges and the box's corners. So
// its bounds are those of the pieces of the area's edges inside the box and
// of the box's corners inside the area.

struct RegionClip {
    Box clip;  // finite, with an inside
    bool evenOdd;
    Box box;          // the bounds found so far
    int winding[4];   // of the box's corners x0 y0, x1 y0, x1 y1, x0 y1
    int crossing[4];  // edges crossing a ray to the right of each corner
};

RegionClip newRegionClip(const Box& clip, bool evenOdd);

// Adds an edge of the area, from (ax, ay) to (bx, by).
void regionEdge(RegionClip& r, double ax, double ay, double bx, double by);

// The bounds of the part of the area inside the clip, once all its edges
// are in.
Box regionBounds(const RegionClip& r);

}  // namespace vorn::pdf::ink
