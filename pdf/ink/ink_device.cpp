// The ink device: a MuPDF device that collects the bounding box of what a
// reader sees on the page. See ink_device.h.
//
// Everything here runs inside MuPDF callbacks, between MuPDF's setjmp based
// error frames. The device therefore keeps only plain data (arrays from
// fz_malloc) and no C++ object with a destructor, so a MuPDF error thrown
// through a callback leaks nothing and skips no destructor.
#include "pdf/ink/ink_device.h"

#include "pdf/base/pointer_hash.h"
#include "pdf/scan/scan_ink.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>

namespace vorn::pdf {
namespace {

// A colour component at or above this, once converted to RGB and laid over
// white paper with its alpha, reads as paper: 8-bit rendering gives 255.
constexpr float kPaper = 254.5f / 255.0f;

// Paint with less alpha than this leaves nothing an 8-bit rendering shows.
constexpr float kMinAlpha = 0.5f / 255.0f;

// Curves are flattened to within this distance in device space (points).
constexpr float kFlatness = 0.01f;

constexpr float kHuge = 1e30f;

// An axis-aligned box; x0 > x1 means empty. Unlike fz_rect's functions, a box
// of zero width or height (a hairline) is a box, not nothing.
struct Box {
    float x0, y0, x1, y1;
};

constexpr Box kNoBox{kHuge, kHuge, -kHuge, -kHuge};
constexpr Box kAllBox{-kHuge, -kHuge, kHuge, kHuge};

bool isSet(const Box& b) { return b.x0 <= b.x1 && b.y0 <= b.y1; }

// Whether the box has an inside: a clip without one lets nothing through.
bool hasArea(const Box& b) { return b.x0 < b.x1 && b.y0 < b.y1; }

void include(Box& b, float x, float y) {
    b.x0 = std::min(b.x0, x);
    b.y0 = std::min(b.y0, y);
    b.x1 = std::max(b.x1, x);
    b.y1 = std::max(b.y1, y);
}

void include(Box& b, double x, double y) { include(b, static_cast<float>(x), static_cast<float>(y)); }

void include(Box& b, const Box& o) {
    if (!isSet(o)) return;
    b.x0 = std::min(b.x0, o.x0);
    b.y0 = std::min(b.y0, o.y0);
    b.x1 = std::max(b.x1, o.x1);
    b.y1 = std::max(b.y1, o.y1);
}

Box intersect(const Box& a, const Box& b) {
    return Box{std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
}

// Whether `b` reaches both inside and outside `clip`: only then does the
// shape of a mark, not just its box, decide what of it lies inside.
bool straddles(const Box& b, const Box& clip) {
    return isSet(b) && isSet(intersect(b, clip)) &&
           (b.x0 < clip.x0 || b.y0 < clip.y0 || b.x1 > clip.x1 || b.y1 > clip.y1);
}

Box fromRect(fz_rect r) {
    if (fz_is_infinite_rect(r)) return kAllBox;
    if (!fz_is_valid_rect(r)) return kNoBox;
    return Box{r.x0, r.y0, r.x1, r.y1};
}

// The box of the corners of `b` mapped by `m`.
Box transformBox(const Box& b, fz_matrix m) {
    if (!isSet(b)) return kNoBox;
    Box out = kNoBox;
    const float xs[2] = {b.x0, b.x1};
    const float ys[2] = {b.y0, b.y1};
    for (float x : xs) {
        for (float y : ys) include(out, x * m.a + y * m.c + m.e, x * m.b + y * m.d + m.f);
    }
    return out;
}

bool isAxisAligned(fz_matrix m) { return (m.b == 0 && m.c == 0) || (m.a == 0 && m.d == 0); }

// A matrix that maps everything onto a line or a point: what it draws has
// no area and paints nothing.
bool isFlat(fz_matrix m) { return static_cast<double>(m.a) * m.d - static_cast<double>(m.b) * m.c == 0; }

fz_point apply(fz_matrix m, float x, float y) { return fz_point{x * m.a + y * m.c + m.e, x * m.b + y * m.d + m.f}; }

// --- Polygons in double precision -------------------------------------------

struct Point2 {
    double x, y;
};

struct Affine {
    double a, b, c, d, e, f;
};

Affine toAffine(fz_matrix m) { return Affine{m.a, m.b, m.c, m.d, m.e, m.f}; }

Point2 apply(const Affine& m, Point2 p) { return Point2{p.x * m.a + p.y * m.c + m.e, p.x * m.b + p.y * m.d + m.f}; }

// The inverse of `m`; false when it has none.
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

// A convex polygon with room for what the shadings need.
constexpr int kDiscSides = 128;  // a disc is drawn as the polygon around it
constexpr int kPolygonRoom = 2 * kDiscSides + 16;

struct Polygon {
    Point2 pts[kPolygonRoom];
    int n;
};

// Keeps the part of the convex polygon where a x + b y <= c.
void clipPolygon(Polygon& p, double a, double b, double c) {
    Point2 out[kPolygonRoom];
    int m = 0;
    for (int i = 0; i < p.n && m + 2 <= kPolygonRoom; ++i) {
        const Point2 s = p.pts[i];
        const Point2 t = p.pts[(i + 1) % p.n];
        const double fs = a * s.x + b * s.y - c;
        const double ft = a * t.x + b * t.y - c;
        if (fs <= 0) out[m++] = s;
        if ((fs < 0 && ft > 0) || (fs > 0 && ft < 0)) {
            const double k = fs / (fs - ft);
            out[m++] = Point2{s.x + k * (t.x - s.x), s.y + k * (t.y - s.y)};
        }
    }
    std::copy(out, out + m, p.pts);
    p.n = m;
}

// Keeps the part of the polygon inside the box.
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

// The convex hull of pts[0..n), counter-clockwise, into `hull` (which needs
// room for n + 1 points).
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
    for (int i = n - 2, lower = k + 1; i >= 0; --i) {
        while (k >= lower && turn(hull.pts[k - 2], hull.pts[k - 1], pts[i]) <= 0) --k;
        hull.pts[k++] = pts[i];
    }
    hull.n = std::max(1, k - 1);
}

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

RegionClip newRegionClip(const Box& clip, bool evenOdd) {
    return RegionClip{clip, evenOdd, kNoBox, {0, 0, 0, 0}, {0, 0, 0, 0}};
}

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

Box regionBounds(const RegionClip& r) {
    Box b = r.box;
    const float cx[4] = {r.clip.x0, r.clip.x1, r.clip.x1, r.clip.x0};
    const float cy[4] = {r.clip.y0, r.clip.y0, r.clip.y1, r.clip.y1};
    for (int i = 0; i < 4; ++i) {
        const bool inside = r.evenOdd ? (r.crossing[i] & 1) != 0 : r.winding[i] != 0;
        if (inside) include(b, cx[i], cy[i]);
    }
    return b;
}

// --- Exact bounds of a filled path ------------------------------------------

// Includes in `b` the extremes of one coordinate of a cubic Bezier segment,
// given that coordinate of its four control points (the end points are
// already included by the caller).
void cubicExtremes(float p0, float p1, float p2, float p3, float& lo, float& hi) {
    if (std::min(p1, p2) >= std::min(p0, p3) && std::max(p1, p2) <= std::max(p0, p3)) return;
    // B'(t)/3 = a t^2 + b t + c
    const double a = -p0 + 3.0 * p1 - 3.0 * p2 + p3;
    const double b = 2.0 * (p0 - 2.0 * p1 + p2);
    const double c = p1 - p0;
    double roots[2];
    int n = 0;
    if (std::fabs(a) < 1e-12) {
        if (std::fabs(b) > 1e-12) roots[n++] = -c / b;
    } else {
        const double disc = b * b - 4.0 * a * c;
        if (disc >= 0) {
            const double s = std::sqrt(disc);
            roots[n++] = (-b + s) / (2.0 * a);
            roots[n++] = (-b - s) / (2.0 * a);
        }
    }
    for (int i = 0; i < n; ++i) {
        const double t = roots[i];
        if (t <= 0 || t >= 1) continue;
        const double u = 1 - t;
        const auto v = static_cast<float>(u * u * u * p0 + 3 * u * u * t * p1 + 3 * u * t * t * p2 + t * t * t * p3);
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
}

struct FillWalk {
    fz_matrix m;
    Box box;
    fz_point cur;
};

void fillMove(fz_context*, void* arg, float x, float y) {
    auto* w = static_cast<FillWalk*>(arg);
    w->cur = apply(w->m, x, y);
    // A lone moveto paints nothing; the point is included by the segment that
    // follows it.
}

void fillLine(fz_context*, void* arg, float x, float y) {
    auto* w = static_cast<FillWalk*>(arg);
    include(w->box, w->cur.x, w->cur.y);
    w->cur = apply(w->m, x, y);
    include(w->box, w->cur.x, w->cur.y);
}

void fillCurve(fz_context*, void* arg, float x1, float y1, float x2, float y2, float x3, float y3) {
    auto* w = static_cast<FillWalk*>(arg);
    const fz_point p0 = w->cur;
    const fz_point p1 = apply(w->m, x1, y1);
    const fz_point p2 = apply(w->m, x2, y2);
    const fz_point p3 = apply(w->m, x3, y3);
    include(w->box, p0.x, p0.y);
    include(w->box, p3.x, p3.y);
    cubicExtremes(p0.x, p1.x, p2.x, p3.x, w->box.x0, w->box.x1);
    cubicExtremes(p0.y, p1.y, p2.y, p3.y, w->box.y0, w->box.y1);
    w->cur = p3;
}

void fillClose(fz_context*, void*) {}

const fz_path_walker kFillWalker = {fillMove, fillLine, fillCurve, fillClose, nullptr, nullptr, nullptr, nullptr};

// The exact bounds of the area a path encloses, mapped by `m`.
Box fillBounds(fz_context* ctx, const fz_path* path, fz_matrix m) {
    FillWalk w{m, kNoBox, fz_point{0, 0}};
    fz_walk_path(ctx, path, &kFillWalker, &w);
    return w.box;
}

// The part inside `clip` of the area a path encloses: its edges, curves
// flattened, closed subpath by subpath.
struct ClipFillWalk {
    fz_matrix m;
    RegionClip region;
    fz_point start, cur;
    bool open;
};

void clipFillEdge(ClipFillWalk* w, fz_point to) {
    regionEdge(w->region, w->cur.x, w->cur.y, to.x, to.y);
    w->cur = to;
}

void clipFillClose(fz_context*, void* arg) {
    auto* w = static_cast<ClipFillWalk*>(arg);
    if (w->open) clipFillEdge(w, w->start);
    w->open = false;
}

void clipFillMove(fz_context* ctx, void* arg, float x, float y) {
    auto* w = static_cast<ClipFillWalk*>(arg);
    clipFillClose(ctx, w);
    w->start = w->cur = apply(w->m, x, y);
    w->open = true;
}

void clipFillLine(fz_context*, void* arg, float x, float y) {
    auto* w = static_cast<ClipFillWalk*>(arg);
    if (!w->open) w->start = w->cur, w->open = true;
    clipFillEdge(w, apply(w->m, x, y));
}

void clipFillCurve(fz_context*, void* arg, float x1, float y1, float x2, float y2, float x3, float y3) {
    auto* w = static_cast<ClipFillWalk*>(arg);
    if (!w->open) w->start = w->cur, w->open = true;
    const fz_point p0 = w->cur;
    const fz_point p1 = apply(w->m, x1, y1);
    const fz_point p2 = apply(w->m, x2, y2);
    const fz_point p3 = apply(w->m, x3, y3);
    // Enough chords to stay within the flatness (see strokeCurve).
    const double ddx = std::max(std::fabs(p0.x - 2.0 * p1.x + p2.x), std::fabs(p1.x - 2.0 * p2.x + p3.x));
    const double ddy = std::max(std::fabs(p0.y - 2.0 * p1.y + p2.y), std::fabs(p1.y - 2.0 * p2.y + p3.y));
    const double n = std::clamp(std::ceil(std::sqrt(0.75 * std::hypot(ddx, ddy) / kFlatness)), 1.0, 1000.0);
    for (int i = 1; i < static_cast<int>(n); ++i) {
        const double t = i / n;
        const double u = 1 - t;
        const double a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, d = t * t * t;
        clipFillEdge(w, fz_point{static_cast<float>(a * p0.x + b * p1.x + c * p2.x + d * p3.x),
                                 static_cast<float>(a * p0.y + b * p1.y + c * p2.y + d * p3.y)});
    }
    clipFillEdge(w, p3);
}

const fz_path_walker kClipFillWalker = {clipFillMove, clipFillLine, clipFillCurve, clipFillClose,
                                        nullptr,      nullptr,      nullptr,       nullptr};

// The bounds of the part inside `clip` (which must have an inside) of the
// area a path encloses, mapped by `m`.
Box clippedFillBounds(fz_context* ctx, const fz_path* path, fz_matrix m, const Box& clip, bool evenOdd) {
    ClipFillWalk w{m, newRegionClip(clip, evenOdd), fz_point{0, 0}, fz_point{0, 0}, false};
    fz_walk_path(ctx, path, &kClipFillWalker, &w);
    clipFillClose(ctx, &w);
    return regionBounds(w.region);
}

// --- Bounds of a stroked path -----------------------------------------------
//
// The path is flattened in user space into subpaths of vertices. A vertex is
// a corner (where the path's own segments meet, and the line join applies) or
// a point inside a flattened curve (where the outline is smooth, and a round
// join is exact). Each segment contributes the rectangle of half the line
// width on either side; joins and caps add what sticks out beyond it.

// A dashed path is walked dash by dash up to this many dashes; the dashes
// of a path past them, and dashes too fine to tell apart (every entry of the
// pattern shorter than kFineDash line widths), count as the whole stroke
// with a dash's caps wherever a dash may end, which holds every dash.
constexpr double kMaxDashes = 1 << 16;
constexpr double kFineDash = 1.0 / 16;

struct Vertex {
    float x, y;
    bool corner;
};

struct StrokeWalk {
    fz_context* ctx;
    fz_matrix m;  // user space to device
    const fz_stroke_state* stroke;
    float half;       // half the line width, user space
    float rx, ry;     // device extent of a disc of radius `half`
    float tolerance;  // flatness, user space
    Box box;
    Vertex* pts;  // the current subpath
    int len, cap;
    bool open;      // a moveto began a subpath
    bool painted;   // it has a segment (or a closepath)
    double dashes;  // dashes of the path walked so far
};

void addPoint(StrokeWalk* w, float x, float y) {
    const fz_point p = apply(w->m, x, y);
    include(w->box, p.x, p.y);
}

void addDisc(StrokeWalk* w, float x, float y) {
    const fz_point p = apply(w->m, x, y);
    include(w->box, p.x - w->rx, p.y - w->ry);
    include(w->box, p.x + w->rx, p.y + w->ry);
}

void pushVertex(StrokeWalk* w, float x, float y, bool corner) {
    if (w->len == w->cap) {
        const int cap = w->cap ? w->cap * 2 : 64;
        w->pts = static_cast<Vertex*>(fz_realloc(w->ctx, w->pts, sizeof(Vertex) * cap));
        w->cap = cap;
    }
    w->pts[w->len++] = Vertex{x, y, corner};
}

// A cap at (x, y) on a line that leaves in direction (ux, uy) (unit vector
// pointing away from the line).
void addCap(StrokeWalk* w, fz_linecap cap, float x, float y, float ux, float uy) {
    const float h = w->half;
    const float nx = -uy * h;
    const float ny = ux * h;
    switch (cap) {
    case FZ_LINECAP_BUTT:
        addPoint(w, x + nx, y + ny);
        addPoint(w, x - nx, y - ny);
        break;
    case FZ_LINECAP_ROUND: addDisc(w, x, y); break;
    case FZ_LINECAP_SQUARE:
        addPoint(w, x + ux * h + nx, y + uy * h + ny);
        addPoint(w, x + ux * h - nx, y + uy * h - ny);
        break;
    case FZ_LINECAP_TRIANGLE:
        addPoint(w, x + nx, y + ny);
        addPoint(w, x - nx, y - ny);
        addPoint(w, x + ux * h, y + uy * h);
        break;
    }
}

// A dash of no length at (x, y) on a segment running in direction (ux,
// uy): only its caps show, facing along the segment.
void addDot(StrokeWalk* w, fz_linecap cap, float x, float y, float ux, float uy) {
    if (cap == FZ_LINECAP_BUTT) return;
    addCap(w, cap, x, y, ux, uy);
    addCap(w, cap, x, y, -ux, -uy);
}

// A join at (x, y) between a segment arriving in direction u1 and one
// leaving in direction u2 (unit vectors).
void addJoin(StrokeWalk* w, float x, float y, float u1x, float u1y, float u2x, float u2y, bool corner) {
    const float cross = u1x * u2y - u1y * u2x;
    const float dot = u1x * u2x + u1y * u2y;
    if (std::fabs(cross) < 1e-6f && dot > 0) return;  // straight on
    if (!corner) {
        addDisc(w, x, y);
        return;
    }
    switch (w->stroke->linejoin) {
    case FZ_LINEJOIN_ROUND: addDisc(w, x, y); return;
    case FZ_LINEJOIN_BEVEL: return;  // the bevel lies within the two segments' ends
    case FZ_LINEJOIN_MITER:
    case FZ_LINEJOIN_MITER_XPS: break;
    }
    // The miter length over the line width is 1 / sin(phi / 2), phi the angle
    // between the segments, which is 1 / sqrt((1 + dot) / 2).
    const float c2 = (1 + dot) / 2;  // cos^2 of half the turn
    if (c2 <= 1e-9f) return;
    const float limit = w->stroke->miterlimit;
    if (1 / c2 > limit * limit) return;  // beyond the limit: a bevel
    // The tip lies on the outer side, along the bisector of the two normals,
    // at half / cos(turn / 2): half * (n1 + n2) / (1 + dot).
    const float n1x = -u1y, n1y = u1x, n2x = -u2y, n2y = u2x;
    const float side = cross > 0 ? -1.0f : 1.0f;  // a left turn's outside is its right
    const float k = side * w->half / (1 + dot);
    addPoint(w, x + k * (n1x + n2x), y + k * (n1y + n2y));
}

// The body and joins of an open run of vertices pts[first..last] with caps
// at both ends. Directions of zero-length segments are skipped. `closed`
// joins the last segment to the first instead of capping.
void strokeRun(StrokeWalk* w, const Vertex* pts, int n, bool closed, fz_linecap startCap, fz_linecap endCap) {
    const float h = w->half;
    float firstUx = 0, firstUy = 0, prevUx = 0, prevUy = 0;
    bool haveDir = false;
    int prevIndex = 0;
    for (int i = 1; i < n; ++i) {
        const float dx = pts[i].x - pts[prevIndex].x;
        const float dy = pts[i].y - pts[prevIndex].y;
        const float len = std::sqrt(dx * dx + dy * dy);
        if (len <= 0) continue;
        const float ux = dx / len, uy = dy / len;
        const float nx = -uy * h, ny = ux * h;
        const Vertex& a = pts[prevIndex];
        const Vertex& b = pts[i];
        addPoint(w, a.x + nx, a.y + ny);
        addPoint(w, a.x - nx, a.y - ny);
        addPoint(w, b.x + nx, b.y + ny);
        addPoint(w, b.x - nx, b.y - ny);
        if (haveDir) {
            addJoin(w, a.x, a.y, prevUx, prevUy, ux, uy, a.corner);
        } else {
            firstUx = ux;
            firstUy = uy;
            haveDir = true;
        }
        prevUx = ux;
        prevUy = uy;
        prevIndex = i;
    }
    if (!haveDir) {
        // A subpath of one point: round and square caps draw a dot.
        const Vertex& p = pts[0];
        if (startCap == FZ_LINECAP_ROUND) {
            addDisc(w, p.x, p.y);
        } else if (startCap == FZ_LINECAP_SQUARE) {
            addPoint(w, p.x - h, p.y - h);
            addPoint(w, p.x + h, p.y + h);
        }
        return;
    }
    if (closed) {
        addJoin(w, pts[0].x, pts[0].y, prevUx, prevUy, firstUx, firstUy, pts[0].corner);
    } else {
        addCap(w, startCap, pts[0].x, pts[0].y, -firstUx, -firstUy);
        addCap(w, endCap, pts[prevIndex].x, pts[prevIndex].y, prevUx, prevUy);
    }
}

// What holds every dash of the subpath, whatever the pattern: the whole
// stroke, and at both ends of every segment a dash's caps facing along it.
// A dash ending at a vertex has such a cap; one ending short of it, a cap
// that reaches no further beyond the vertex; one ending inside a segment,
// a cap within the segment's body (caps reach half the line width).
void strokeDashEnvelope(StrokeWalk* w, bool closed) {
    const fz_linecap cap = w->stroke->dash_cap;
    strokeRun(w, w->pts, w->len, closed, cap, cap);
    for (int i = 1; i < w->len; ++i) {
        const Vertex& a = w->pts[i - 1];
        const Vertex& b = w->pts[i];
        const double dx = static_cast<double>(b.x) - a.x, dy = static_cast<double>(b.y) - a.y;
        const double len = std::hypot(dx, dy);
        if (len <= 0) continue;
        const auto ux = static_cast<float>(dx / len), uy = static_cast<float>(dy / len);
        addCap(w, cap, b.x, b.y, ux, uy);
        addCap(w, cap, a.x, a.y, -ux, -uy);
    }
}

// Cuts the subpath into dashes and strokes each: in double precision, so
// that a position along the path moves with every dash, and with a bound
// on the dashes of the path.
void strokeDashed(StrokeWalk* w, bool closed) {
    const fz_stroke_state* st = w->stroke;
    // The stroke state is allocated with room for all dash_len entries, past
    // the 32 its type declares: they are read through a plain pointer.
    const float* const pattern = st->dash_list;
    const int count = st->dash_len;
    auto entry = [pattern](int i) { return std::max(0.0, static_cast<double>(pattern[i])); };
    double total = 0, longest = 0;
    for (int i = 0; i < count; ++i) {
        total += entry(i);
        longest = std::max(longest, entry(i));
    }
    if (closed) pushVertex(w, w->pts[0].x, w->pts[0].y, w->pts[0].corner);
    const int n = w->len;
    double length = 0;
    for (int i = 1; i < n; ++i)
        length += std::hypot(static_cast<double>(w->pts[i].x) - w->pts[i - 1].x,
                             static_cast<double>(w->pts[i].y) - w->pts[i - 1].y);
    // At most (count + 1) / 2 dashes start in each period of the pattern.
    // Written so that a coordinate that is no number (a NaN length) takes
    // the whole stroke too, and never reaches the count of the path's dashes.
    const double expected = (length / total + 2) * ((count + 1) / 2);
    if (!(longest >= kFineDash * 2 * w->half) || !(w->dashes + expected <= kMaxDashes)) {
        strokeDashEnvelope(w, closed);
        w->len = 0;
        return;
    }
    w->dashes += expected;
    // The walk passes at most two ends of dashes for each dash expected;
    // past that (rounding), it stops and the whole stroke counts.
    const double endsAllowed = 2 * expected + 2 * count + 16;
    double ends = 0;

    // Where in the pattern the subpath starts.
    int index = 0;
    bool on = true;
    double phase = std::fmod(static_cast<double>(st->dash_phase), total);
    if (phase < 0) phase += total;
    double left = entry(0);
    while (phase > 0 && phase >= left) {
        phase -= left;
        index = (index + 1) % count;
        on = !on;
        left = entry(index);
    }
    left -= phase;

    // A dash is collected in a small buffer of its own vertices, after the
    // subpath's vertices in the same array.
    const int base = n;
    const fz_linecap cap = st->dash_cap;
    w->len = n;
    bool inDash = false;
    auto beginDash = [&](float x, float y) {
        w->len = base;
        pushVertex(w, x, y, false);
        inDash = true;
    };
    // Ends the dash on a segment running in direction (ux, uy).
    auto endDash = [&](float ux, float uy) {
        const Vertex* dash = w->pts + base;
        const int len = w->len - base;
        bool dot = true;
        for (int i = 1; i < len && dot; ++i) dot = dash[i].x == dash[0].x && dash[i].y == dash[0].y;
        if (dot) {
            addDot(w, cap, dash[0].x, dash[0].y, ux, uy);
        } else {
            strokeRun(w, dash, len, false, cap, cap);
        }
        inDash = false;
    };
    if (on) beginDash(w->pts[0].x, w->pts[0].y);
    float ux = 1, uy = 0;
    for (int i = 1; i < n; ++i) {
        const double ax = w->pts[i - 1].x, ay = w->pts[i - 1].y;
        const double bx = w->pts[i].x, by = w->pts[i].y;
        const double seg = std::hypot(bx - ax, by - ay);
        if (seg > 0) {
            ux = static_cast<float>((bx - ax) / seg);
            uy = static_cast<float>((by - ay) / seg);
        }
        double along = 0;  // how far the walk is into the segment
        while (seg - along > left) {
            if (++ends > endsAllowed) {
                w->len = n;
                strokeDashEnvelope(w, closed);
                w->len = 0;
                return;
            }
            along += left;
            const auto x = static_cast<float>(ax + (bx - ax) * (along / seg));
            const auto y = static_cast<float>(ay + (by - ay) * (along / seg));
            if (on) {
                pushVertex(w, x, y, false);
                endDash(ux, uy);
            } else {
                beginDash(x, y);
            }
            on = !on;
            index = (index + 1) % count;
            left = entry(index);
        }
        left -= seg - along;
        if (on) pushVertex(w, w->pts[i].x, w->pts[i].y, w->pts[i].corner);
    }
    if (inDash) endDash(ux, uy);
    w->len = 0;
}

void flushSubpath(StrokeWalk* w, bool closed) {
    if (w->open && w->painted && w->len > 0) {
        const fz_stroke_state* st = w->stroke;
        const float* const pattern = st->dash_list;
        float total = 0;
        for (int i = 0; i < st->dash_len; ++i) total += std::max(0.0f, pattern[i]);
        if (st->dash_len > 0 && total > 0) {
            strokeDashed(w, closed);
        } else {
            strokeRun(w, w->pts, w->len, closed, st->start_cap, st->end_cap);
        }
    }
    w->len = 0;
    w->painted = false;
}

void strokeMove(fz_context*, void* arg, float x, float y) {
    auto* w = static_cast<StrokeWalk*>(arg);
    flushSubpath(w, false);
    w->open = true;
    pushVertex(w, x, y, true);
}

void strokeLine(fz_context*, void* arg, float x, float y) {
    auto* w = static_cast<StrokeWalk*>(arg);
    if (w->len == 0) pushVertex(w, x, y, true);  // a segment without a moveto
    w->open = true;
    w->painted = true;
    pushVertex(w, x, y, true);
}

void strokeCurve(fz_context*, void* arg, float x1, float y1, float x2, float y2, float x3, float y3) {
    auto* w = static_cast<StrokeWalk*>(arg);
    if (w->len == 0) pushVertex(w, x1, y1, true);
    w->open = true;
    w->painted = true;
    const Vertex p0 = w->pts[w->len - 1];
    // Enough segments that the chords stay within the flatness of the curve:
    // the deviation is at most max|B''| / (8 n^2), |B''| <= 6 max|second diff|.
    const float ddx1 = p0.x - 2 * x1 + x2, ddy1 = p0.y - 2 * y1 + y2;
    const float ddx2 = x1 - 2 * x2 + x3, ddy2 = y1 - 2 * y2 + y3;
    const float dd = std::sqrt(std::max(ddx1 * ddx1 + ddy1 * ddy1, ddx2 * ddx2 + ddy2 * ddy2));
    const int n = clampedInt(std::ceil(std::sqrt(0.75f * dd / w->tolerance)), 1, 200);
    for (int i = 1; i < n; ++i) {
        const float t = static_cast<float>(i) / static_cast<float>(n);
        const float u = 1 - t;
        const float a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, d = t * t * t;
        pushVertex(w, a * p0.x + b * x1 + c * x2 + d * x3, a * p0.y + b * y1 + c * y2 + d * y3, false);
    }
    pushVertex(w, x3, y3, true);
}

void strokeClose(fz_context*, void* arg) {
    auto* w = static_cast<StrokeWalk*>(arg);
    if (w->len == 0) return;
    const Vertex start = w->pts[0];
    w->painted = true;
    const Vertex& last = w->pts[w->len - 1];
    if (last.x != start.x || last.y != start.y) pushVertex(w, start.x, start.y, true);
    flushSubpath(w, true);
    // After a closepath the current point is the subpath's start.
    pushVertex(w, start.x, start.y, true);
    w->open = true;
}

const fz_path_walker kStrokeWalker = {strokeMove, strokeLine, strokeCurve, strokeClose,
                                      nullptr,    nullptr,    nullptr,     nullptr};

// Walks `path` into `w`. The vertex buffer, which the walk may have grown,
// is handed back to pts/cap even if the walk throws; `w` belongs to the
// caller, so nothing local here changes across the jump.
void walkStroke(fz_context* ctx, const fz_path* path, StrokeWalk* w, Vertex*& pts, int& cap) {
    fz_try(ctx) {
        fz_walk_path(ctx, path, &kStrokeWalker, w);
        flushSubpath(w, false);
    }
    fz_always(ctx) {
        pts = w->pts;
        cap = w->cap;
    }
    fz_catch(ctx) { fz_rethrow(ctx); }
}

// The bounds of the outline of `path` stroked with `stroke` in user space,
// mapped to device space by `m`. `pts`/`cap` is a reusable vertex buffer.
Box strokeBounds(fz_context* ctx, const fz_path* path, const fz_stroke_state* stroke, fz_matrix m, Vertex*& pts,
                 int& cap) {
    StrokeWalk w{};
    w.ctx = ctx;
    w.m = m;
    w.stroke = stroke;
    w.half = std::max(0.0f, stroke->linewidth) / 2;
    w.rx = w.half * std::sqrt(m.a * m.a + m.c * m.c);
    w.ry = w.half * std::sqrt(m.b * m.b + m.d * m.d);
    const float expansion = std::max(fz_matrix_expansion(m), 1e-6f);
    w.tolerance = kFlatness / expansion;
    w.box = kNoBox;
    w.pts = pts;
    w.len = 0;
    w.cap = cap;
    walkStroke(ctx, path, &w, pts, cap);
    return w.box;
}

// --- Glyphs -----------------------------------------------------------------

// Glyph boxes are kept in blocks of this many glyphs, each allocated when a
// glyph in it is first measured: a font with tens of thousands of glyphs
// costs only for the few a document uses.
constexpr int kBlockGlyphs = 256;

struct GlyphBlock {
    Box boxes[kBlockGlyphs];
    unsigned char known[kBlockGlyphs];
};

// The outline bounds of the glyphs of a font measured so far, in glyph space
// (one unit per em).
struct FontBoxes {
    fz_font* font;        // kept; null in a free slot
    int count;            // glyphs 0 to count - 1 are measured through the cache
    GlyphBlock** blocks;  // count / kBlockGlyphs rounded up, each null until needed
};

}  // namespace

// A hash table of fonts by address, with open addressing: a font is kept
// as long as its boxes are, so its address cannot come back as another
// font's.
struct GlyphBoxCache {
    FontBoxes* slots;
    int cap;  // a power of two, or 0
    int used;
    FontBoxes* last;  // the font found last: text runs in one font for long
};

namespace {

// The slot holding `font`, or the free slot where it belongs.
FontBoxes* slotFor(const GlyphBoxCache* c, const fz_font* font) {
    for (int i = firstSlotOf(font, c->cap);; i = (i + 1) & (c->cap - 1)) {
        FontBoxes* slot = &c->slots[i];
        if (slot->font == font || !slot->font) return slot;
    }
}

// Doubles the table. On a failed allocation it is left as it was.
void growTable(fz_context* ctx, GlyphBoxCache* c) {
    const int cap = c->cap ? c->cap * 2 : 16;
    GlyphBoxCache grown{static_cast<FontBoxes*>(fz_calloc(ctx, cap, sizeof(FontBoxes))), cap, c->used, nullptr};
    for (int i = 0; i < c->cap; ++i) {
        if (c->slots[i].font) *slotFor(&grown, c->slots[i].font) = c->slots[i];
    }
    fz_free(ctx, c->slots);
    *c = grown;
}

void clearTable(fz_context* ctx, GlyphBoxCache* c) {
    for (int i = 0; i < c->cap; ++i) {
        FontBoxes& fb = c->slots[i];
        if (!fb.font) continue;
        fz_drop_font(ctx, fb.font);
        const int blocks = (fb.count + kBlockGlyphs - 1) / kBlockGlyphs;
        for (int b = 0; b < blocks; ++b) fz_free(ctx, fb.blocks[b]);
        fz_free(ctx, fb.blocks);
    }
    fz_free(ctx, c->slots);
    *c = GlyphBoxCache{nullptr, 0, 0, nullptr};
}

// --- The device -------------------------------------------------------------

enum FrameKind { kClipFrame, kMaskFrame, kGroupFrame, kTileFrame, kGlyphFrame };

struct Frame {
    int kind;
    Box clip;            // marks inside are limited to this (device space)
    float alpha;         // group opacity in force
    int collector;       // frame whose box collects the marks, -1 for the page
    bool defining;       // a soft mask whose contents are being drawn
    bool any;            // mask, tile or glyph: something was drawn inside
    Box drawn;           // mask, tile or glyph: the box of what was drawn inside
    Box area;            // mask or tile: the device area it may cover
    bool clearBackdrop;  // mask: outside what is drawn, the mask hides
    bool anyPaint;       // glyph: an uncoloured Type 3 glyph, whose paint of any colour shows in the text's colour
};

struct InkDevice;

// Forms drawn while a form is drawn, and so on. MuPDF keeps a few error
// frames for each level and has room for about 85 levels in all before it
// fails the whole page; past this depth a form counts as its box.
constexpr int kMaxFormDepth = 24;

// The form operator of the processor running the page, and how deep forms
// nest at the moment.
struct FormGuard {
    void (*drawForm)(fz_context*, pdf_processor*, const char*, pdf_obj*, pdf_obj*);
    InkDevice* device;
    int depth;
};

struct InkDevice {
    fz_device super;
    Box ink;
    Box limit;  // the clip outside every frame
    Frame* frames;
    int depth, frameCap;
    GlyphBoxCache* glyphs;    // the caller's, or ownGlyphs
    GlyphBoxCache ownGlyphs;  // for this page only
    Vertex* pts;
    int ptsCap;
    int type3Depth;  // Type 3 glyphs being run, one inside the other
    int floor;       // frames below this belong to a glyph being run: its list cannot end them
    FormGuard forms;
};

InkDevice* self(fz_device* dev) { return reinterpret_cast<InkDevice*>(dev); }

const Frame* top(const InkDevice* d) { return d->depth > 0 ? &d->frames[d->depth - 1] : nullptr; }

Box currentClip(const InkDevice* d) {
    const Frame* f = top(d);
    return f ? f->clip : d->limit;
}

float currentAlpha(const InkDevice* d) {
    const Frame* f = top(d);
    return f ? f->alpha : 1.0f;
}

int currentCollector(const InkDevice* d) {
    const Frame* f = top(d);
    return f ? f->collector : -1;
}

// Whether marks now go into a soft mask being defined, where any paint (white
// too) lets what it masks through, or into an uncoloured Type 3 glyph, which
// shows in the colour of its text whatever colours its paint has.
bool anyPaintCounts(const InkDevice* d) {
    const int c = currentCollector(d);
    if (c < 0) return false;
    const Frame& f = d->frames[c];
    return f.kind == kMaskFrame || (f.kind == kGlyphFrame && f.anyPaint);
}

Frame& pushFrame(fz_context* ctx, InkDevice* d, int kind) {
    if (d->depth == d->frameCap) {
        const int cap = d->frameCap ? d->frameCap * 2 : 16;
        d->frames = static_cast<Frame*>(fz_realloc(ctx, d->frames, sizeof(Frame) * cap));
        d->frameCap = cap;
    }
    Frame& f = d->frames[d->depth];
    f.kind = kind;
    f.clip = currentClip(d);
    f.alpha = currentAlpha(d);
    f.collector = currentCollector(d);
    f.defining = false;
    f.any = false;
    f.drawn = kNoBox;
    f.area = kAllBox;
    f.clearBackdrop = false;
    f.anyPaint = false;
    ++d->depth;
    return f;
}

// How far paint in this colour, fully opaque, darkens white paper: the
// largest of 1 - v over its RGB components v, from 0 (white) to 1.
float paintDarkness(fz_context* ctx, fz_colorspace* cs, const float* color, fz_color_params params) {
    if (!cs || !color) return 1;
    float rgb[3] = {0, 0, 0};
    switch (fz_colorspace_type(ctx, cs)) {
    case FZ_COLORSPACE_GRAY: rgb[0] = rgb[1] = rgb[2] = color[0]; break;
    case FZ_COLORSPACE_RGB:
    case FZ_COLORSPACE_BGR:
        rgb[0] = color[0];
        rgb[1] = color[1];
        rgb[2] = color[2];
        break;
    case FZ_COLORSPACE_CMYK:
        for (int i = 0; i < 3; ++i) rgb[i] = (1 - color[i]) * (1 - color[3]);
        break;
    default: fz_convert_color(ctx, cs, color, fz_device_rgb(ctx), rgb, nullptr, params); break;
    }
    return 1 - std::min({rgb[0], rgb[1], rgb[2]});
}

// Whether paint in this colour shows on white paper.
bool isInk(fz_context* ctx, fz_colorspace* cs, const float* color, float alpha, fz_color_params params) {
    if (!(alpha >= kMinAlpha)) return false;
    return std::min(alpha, 1.0f) * paintDarkness(ctx, cs, color, params) > 1 - kPaper;
}

// The part of a mark with bounds `b` inside `clip`: nothing when the mark
// has an inside but only touches the clip (a fill ending at the edge of the
// page from outside), the intersection otherwise (a hairline on the clip is
// a hairline).
Box clipMark(const Box& b, const Box& clip) {
    const Box inside = intersect(b, clip);
    return hasArea(b) && !hasArea(inside) ? kNoBox : inside;
}

// Records a mark covering `bounds`. `ink` says whether its paint shows on
// paper; it is only asked for when the mark survives the clip.
template <typename InkTest>
void mark(InkDevice* d, const Box& bounds, InkTest&& ink) {
    if (!isSet(bounds)) return;
    const Box clip = currentClip(d);
    if (!hasArea(clip)) return;  // clipped to nothing
    const Box b = clipMark(bounds, clip);
    if (!isSet(b)) return;
    const int c = currentCollector(d);
    if (anyPaintCounts(d)) {
        if (currentAlpha(d) < kMinAlpha) return;
    } else if (!ink()) {
        return;
    }
    if (c >= 0) {
        d->frames[c].any = true;
        include(d->frames[c].drawn, b);
    } else {
        include(d->ink, b);
    }
}

// The font's entry in the cache, added if it is new. A failed allocation
// leaves the table whole: the entry is filled in only once all is there.
FontBoxes* fontBoxes(fz_context* ctx, GlyphBoxCache* c, fz_font* font) {
    if (c->last && c->last->font == font) return c->last;
    if (c->cap > 0) {
        FontBoxes* slot = slotFor(c, font);
        if (slot->font) return c->last = slot;
    }
    if (2 * (c->used + 1) > c->cap) growTable(ctx, c);
    const int count = std::max(font->glyph_count, 256);
    auto** blocks =
        static_cast<GlyphBlock**>(fz_calloc(ctx, (count + kBlockGlyphs - 1) / kBlockGlyphs, sizeof(GlyphBlock*)));
    FontBoxes* slot = slotFor(c, font);
    *slot = FontBoxes{fz_keep_font(ctx, font), count, blocks};
    ++c->used;
    return c->last = slot;
}

// The cached box of glyph `gid` of `font`, or null when it is not measured
// yet (or beyond the font's table).
const Box* cachedGlyph(fz_context* ctx, InkDevice* d, fz_font* font, int gid) {
    FontBoxes* fb = fontBoxes(ctx, d->glyphs, font);
    if (gid >= fb->count) return nullptr;
    const GlyphBlock* block = fb->blocks[gid / kBlockGlyphs];
    if (!block || !block->known[gid % kBlockGlyphs]) return nullptr;
    return &block->boxes[gid % kBlockGlyphs];
}

// Keeps the box of glyph `gid` of `font` (the font's entry is looked up
// afresh: measuring a glyph may have grown the table).
void cacheGlyph(fz_context* ctx, InkDevice* d, fz_font* font, int gid, const Box& box) {
    FontBoxes* fb = fontBoxes(ctx, d->glyphs, font);
    if (gid >= fb->count) return;
    GlyphBlock*& block = fb->blocks[gid / kBlockGlyphs];
    if (!block) block = static_cast<GlyphBlock*>(fz_calloc(ctx, 1, sizeof(GlyphBlock)));
    block->boxes[gid % kBlockGlyphs] = box;
    block->known[gid % kBlockGlyphs] = 1;
}

// The outline bounds of a glyph drawn with `m` (glyph space to wherever
// `m` leads), or within `clip` when it straddles it. May raise.
Box outlineBounds(fz_context* ctx, fz_font* font, int gid, fz_matrix m, const Box* clip) {
    fz_path* path = fz_outline_glyph(ctx, font, gid, m);
    // No outline (a bitmap font): what MuPDF measures.
    if (!path) return fromRect(fz_bound_glyph(ctx, font, gid, m));
    Box b = kNoBox;
    fz_try(ctx) {
        b = clip ? clippedFillBounds(ctx, path, fz_identity, *clip, false) : fillBounds(ctx, path, fz_identity);
    }
    fz_always(ctx) { fz_drop_path(ctx, path); }
    fz_catch(ctx) { fz_rethrow(ctx); }
    return b;
}

// --- Type 3 glyphs ------------------------------------------------------------
//
// A Type 3 glyph is a little content stream of its own: it is measured by
// running it (MuPDF's display list of it) through this device, into a frame
// of its own, so that its paint is judged like the page's. Glyphs measured
// in glyph space are kept in the glyph cache.

// Type 3 glyphs drawn by Type 3 glyphs, and so on. MuPDF breaks a font that
// reaches itself (with a substitute font), so this depth is not reached by
// a cycle; past it a glyph counts as MuPDF's box of it.
constexpr int kMaxType3Depth = 8;

// Glyph space is measured at this scale, so that the images of bitmap fonts
// are decoded whole.
constexpr float kType3Scale = 1000;

// The ink of Type 3 glyph `gid` drawn with `trm`, limited to `clip`. May
// raise.
Box runType3Glyph(fz_context* ctx, InkDevice* d, fz_font* font, int gid, fz_matrix trm, const Box& clip) {
    const int base = d->depth;
    Frame& f = pushFrame(ctx, d, kGlyphFrame);
    f.clip = clip;
    f.alpha = 1;
    f.collector = base;
    // A glyph that says it is both coloured and not is uncoloured, as MuPDF
    // draws it.
    const int flags = font->t3flags ? font->t3flags[gid] : 0;
    f.anyPaint = (flags & FZ_DEVFLAG_MASK) || !(flags & FZ_DEVFLAG_COLOR);
    const int floor = d->floor;
    ++d->type3Depth;
    d->floor = base + 1;
    fz_try(ctx) { fz_run_t3_glyph(ctx, font, gid, trm, &d->super); }
    fz_always(ctx) {
        --d->type3Depth;
        d->floor = floor;
    }
    fz_catch(ctx) {
        d->depth = base;
        fz_rethrow(ctx);
    }
    const Frame& done = d->frames[base];
    const Box drawn = done.any ? done.drawn : kNoBox;
    d->depth = base;  // with any frame the glyph left open
    return drawn;
}

bool isType3(const fz_font* font, int gid) {
    return font->t3lists && gid >= 0 && gid < 256 && font->t3lists[gid] != nullptr;
}

// The ink of Type 3 glyph `gid` drawn with `trm`, within `clip`.
Box type3GlyphBounds(fz_context* ctx, InkDevice* d, fz_font* font, int gid, fz_matrix trm, const Box& clip) {
    if (d->type3Depth >= kMaxType3Depth) return fromRect(fz_bound_glyph(ctx, font, gid, trm));
    if (!isAxisAligned(trm)) return runType3Glyph(ctx, d, font, gid, trm, clip);
    Box unit;
    if (const Box* kept = cachedGlyph(ctx, d, font, gid)) {
        unit = *kept;
    } else {
        const Box scaled = runType3Glyph(ctx, d, font, gid, fz_scale(kType3Scale, kType3Scale), kAllBox);
        unit = transformBox(scaled, fz_scale(1 / kType3Scale, 1 / kType3Scale));
        cacheGlyph(ctx, d, font, gid, unit);
    }
    const Box b = transformBox(unit, trm);
    // Partly outside the clip: what of its paint lies inside.
    return straddles(b, clip) ? runType3Glyph(ctx, d, font, gid, trm, clip) : b;
}

// The outline bounds of a glyph drawn with `trm` (glyph space to device),
// within `clip`.
Box glyphBounds(fz_context* ctx, InkDevice* d, fz_font* font, int gid, fz_matrix trm, const Box& clip) {
    if (isType3(font, gid)) return type3GlyphBounds(ctx, d, font, gid, trm, clip);
    Box b;
    if (isAxisAligned(trm)) {
        const Box* kept = cachedGlyph(ctx, d, font, gid);
        Box unit;
        if (kept) {
            unit = *kept;
        } else {
            unit = outlineBounds(ctx, font, gid, fz_identity, nullptr);
            cacheGlyph(ctx, d, font, gid, unit);
        }
        b = transformBox(unit, trm);
    } else {
        b = outlineBounds(ctx, font, gid, trm, nullptr);
    }
    // Partly outside the clip (a huge glyph running off the page): the part
    // of its outline inside.
    if (straddles(b, clip)) b = outlineBounds(ctx, font, gid, trm, &clip);
    return b;
}

// The bounds of a glyph's outline stroked in user space: `tm` maps glyph
// space to user space and `ctm` user space to device.
Box strokedGlyphBounds(fz_context* ctx, InkDevice* d, fz_font* font, int gid, fz_matrix tm,
                       const fz_stroke_state* stroke, fz_matrix ctm, const Box& clip) {
    fz_path* path = isType3(font, gid) ? nullptr : fz_outline_glyph(ctx, font, gid, tm);
    if (!path) {
        // No outline to stroke (a Type 3 glyph or a bitmap font): the glyph's
        // box grown by what a stroke of its outline would add, half the line
        // width on each side.
        const fz_matrix trm = fz_concat(tm, ctm);
        Box b = isType3(font, gid) ? type3GlyphBounds(ctx, d, font, gid, trm, kAllBox)
                                   : fromRect(fz_bound_glyph(ctx, font, gid, trm));
        const float grow = std::max(0.0f, stroke->linewidth) / 2 * fz_matrix_expansion(ctm);
        if (isSet(b)) b = Box{b.x0 - grow, b.y0 - grow, b.x1 + grow, b.y1 + grow};
        return clipMark(b, clip);
    }
    Box b = kNoBox;
    fz_try(ctx) { b = strokeBounds(ctx, path, stroke, ctm, d->pts, d->ptsCap); }
    fz_always(ctx) { fz_drop_path(ctx, path); }
    fz_catch(ctx) { fz_rethrow(ctx); }
    return clipMark(b, clip);
}

// The glyphs' bounds, each limited by the clip in force: of a line running
// off the page, only the glyphs on it count. A glyph drawn with a flat
// matrix (text at size 0) has no size and is no mark.
Box textBounds(fz_context* ctx, InkDevice* d, const fz_text* text, const fz_stroke_state* stroke, fz_matrix ctm) {
    const Box clip = currentClip(d);
    Box box = kNoBox;
    for (const fz_text_span* span = text->head; span; span = span->next) {
        fz_matrix tm = span->trm;
        for (int i = 0; i < span->len; ++i) {
            const int gid = span->items[i].gid;
            if (gid < 0) continue;
            tm.e = span->items[i].x;
            tm.f = span->items[i].y;
            const fz_matrix trm = fz_concat(tm, ctm);
            if (isFlat(trm)) continue;
            if (stroke) {
                include(box, strokedGlyphBounds(ctx, d, span->font, gid, tm, stroke, ctm, clip));
            } else {
                include(box, clipMark(glyphBounds(ctx, d, span->font, gid, trm, clip), clip));
            }
        }
    }
    return box;
}

Box unitSquare(fz_matrix ctm) { return transformBox(Box{0, 0, 1, 1}, ctm); }

void pushClip(fz_context* ctx, InkDevice* d, const Box& bounds, fz_rect scissor) {
    Frame& f = pushFrame(ctx, d, kClipFrame);
    f.clip = intersect(intersect(f.clip, bounds), fromRect(scissor));
}

// --- Images -------------------------------------------------------------------
//
// An image counts by its pixels that show on paper, not by its whole
// rectangle: a scanned page is an image with wide white borders. The image is
// decoded at a reduced size, and the box of its ink pixels, a rectangle of
// the unit square, is mapped through the image matrix (a rotated or skewed
// image: the box of the rectangle's mapped corners).
//
// The reduction: asked for a size, MuPDF halves the image (averaging each
// 2 by 2 block; JPEG is decoded straight at the smaller size) as long as it
// stays larger than asked. We ask for kImageDensity pixels per point of the
// image's extent on the page, so a decoded pixel spans at most half a point,
// and each edge of the box is off by less than that: an edge pixel holding
// some ink counts whole. A Letter page scanned at 300 or 600 dpi is decoded
// at 150 dpi, 2 million pixels. Only an image larger on the page than
// kImageArea square points (a Letter or A4 page) is asked for fewer, so that
// the decoded image stays under about 4 * kImageArea * kImageDensity^2
// pixels (8 million); its pixels span half a point times the square root of
// its area over kImageArea. The other cost of reducing: a speck smaller than
// a decoded pixel is averaged with the paper around it, and is lost when
// that leaves it within kImagePaper of white (one dark source pixel in four
// must be darker than 233, one in sixteen darker than 167).
//
// Most decoders reduce row by row as they read, but the JBIG2 decoder holds
// the whole image and the JPEG decoder an eighth of it at least: an image
// whose decoding would need more memory than kDecodeBudget counts as its
// whole placement instead.

// A decoded pixel whose colour, laid over white paper, is at or above this
// in every component reads as paper. Lower than kPaper for paint: scanners
// and JPEG leave white paper a few levels short of 255.
constexpr float kImagePaper = 249.5f / 255.0f;

constexpr float kImageDensity = 2;                   // pixels per point, at least
constexpr float kImageArea = 5.1e5f;                 // square points
constexpr double kDecodeBudget = 256.0 * (1 << 20);  // bytes

// What decoding `image` (and its soft mask) at a reduced size needs in
// memory, at least.
double decodeBytes(fz_context* ctx, fz_image* image) {
    double bytes = 0;
    fz_image* part = image;
    for (int i = 0; part && i < 2; ++i, part = part->mask) {
        const fz_compressed_buffer* data = fz_compressed_image_buffer(ctx, part);
        if (!data) continue;  // decoded already
        const double pixels = static_cast<double>(part->w) * part->h;
        if (data->params.type == FZ_IMAGE_JBIG2) bytes += pixels / 8;
        if (data->params.type == FZ_IMAGE_JPEG) bytes += pixels * std::max(1, static_cast<int>(part->n)) / 64;
    }
    return bytes;
}

// How the pixels of a decoded image are judged.
struct PixelTest {
    enum Kind { kColour, kCoverage } kind;
    // kColour: a pixel is ink when, for some colour component v and the
    // pixel's alpha a (255 without alpha), a - v > level (MuPDF's samples are
    // premultiplied). kCoverage: an alpha-only pixmap, ink where the sample
    // is above level.
    int level;
};

// A range of pixel columns and rows, ends excluded; empty when x0 >= x1.
struct PixelBox {
    int x0, y0, x1, y1;
};

// How many decoded pixels one side of the unit square holds, for an image
// of `full` pixels along it decoded to `decoded`. MuPDF reduces by a power
// of two f, each reduced pixel covering f source pixels and the last one
// fewer; a decoder reducing otherwise is taken to spread them evenly.
float pixelsPerUnit(int full, int decoded) {
    for (int f = 1; f <= (1 << 15); f *= 2) {
        if ((full + f - 1) / f == decoded) return static_cast<float>(full) / static_cast<float>(f);
    }
    return static_cast<float>(decoded);
}

// Where on the unit square pixel `i` starts, i from 0 to the count.
float pixelEdge(float perUnit, int i) { return std::min(1.0f, static_cast<float>(i) / perUnit); }

template <typename Ink>
PixelBox scanPixels(const unsigned char* samples, std::ptrdiff_t stride, int n, const PixelBox& r, Ink ink) {
    auto at = [&](int x, int y) { return samples + y * stride + x * n; };
    PixelBox b{r.x1, r.y0, r.x0, r.y0};
    // Widens b by the ink of row y left of column `from` and right of `to`;
    // returns whether there was any.
    auto widen = [&](int y, int from, int to) {
        bool any = false;
        int stop = from;
        for (int x = r.x0; x < from; ++x) {
            if (ink(at(x, y))) {
                b.x0 = std::min(b.x0, x);
                stop = x;
                any = true;
                break;
            }
        }
        for (int x = r.x1 - 1; x >= std::max(stop, to); --x) {
            if (ink(at(x, y))) {
                b.x1 = std::max(b.x1, x + 1);
                any = true;
                break;
            }
        }
        return any;
    };
    // The first rows with ink from the top and from the bottom are scanned
    // whole, the rows between only outside the columns found so far: mostly
    // the paper of the margins.
    int top = r.y0;
    while (top < r.y1 && !widen(top, r.x1, r.x0)) ++top;
    if (top == r.y1) return PixelBox{0, 0, 0, 0};
    int bottom = r.y1 - 1;
    while (bottom > top && !widen(bottom, r.x1, r.x0)) --bottom;
    for (int y = top + 1; y < bottom; ++y) widen(y, b.x0, b.x1);
    b.y0 = top;
    b.y1 = bottom + 1;
    return b;
}

// The box of the ink pixels of `pix` within `region`. Plain C: runs inside
// fz_try.
PixelBox findInk(const fz_pixmap* pix, const PixelBox& region, const PixelTest& test) {
    const unsigned char* s = pix->samples;
    const std::ptrdiff_t stride = pix->stride;
    const int n = pix->n;
    const int level = test.level;
    if (test.kind == PixelTest::kCoverage) {
        const int a = n - 1;  // the alpha sample, or the only one
        return scanPixels(s, stride, n, region, [=](const unsigned char* p) { return p[a] > level; });
    }
    const int colours = n - pix->alpha;
    if (!pix->alpha && colours == 1) {
        return scanPixels(s, stride, n, region, [=](const unsigned char* p) { return 255 - p[0] > level; });
    }
    if (!pix->alpha && colours == 3) {
        return scanPixels(s, stride, n, region, [=](const unsigned char* p) {
            return 255 - std::min({p[0], p[1], p[2]}) > level;
        });
    }
    return scanPixels(s, stride, n, region, [=](const unsigned char* p) {
        const int a = pix->alpha ? p[colours] : 255;
        for (int i = 0; i < colours; ++i) {
            if (a - p[i] > level) return true;
        }
        return false;
    });
}

// The decoded pixels (w by h) of an image drawn with `ctm` that may show
// through `visible`, the part of the clip on the image (device space).
PixelBox visiblePixels(const fz_image* image, int w, int h, fz_matrix ctm, const Box& visible) {
    const PixelBox all{0, 0, w, h};
    if (std::fabs(ctm.a * ctm.d - ctm.b * ctm.c) < 1e-12f) return all;
    const Box unit = intersect(transformBox(visible, fz_invert_matrix(ctm)), Box{0, 0, 1, 1});
    if (!isSet(unit)) return all;
    // Whole pixels around the unit box, with room for rounding: the clip cuts
    // the box again later.
    const float px = pixelsPerUnit(image->w, w);
    const float py = pixelsPerUnit(image->h, h);
    auto first = [](float u, float perUnit, int count) {
        return clampedInt(std::floor(u * perUnit - 1e-3f), 0, count);
    };
    auto end = [](float u, float perUnit, int count) { return clampedInt(std::ceil(u * perUnit + 1e-3f), 0, count); };
    return PixelBox{first(unit.x0, px, w), first(unit.y0, py, h), end(unit.x1, px, w), end(unit.y1, py, h)};
}

// Whether a decoded pixmap can be judged as it is, or must become RGB first.
bool testable(fz_context* ctx, const fz_pixmap* pix, const PixelTest& test) {
    if (test.kind == PixelTest::kCoverage) return pix->alpha || pix->n == 1;
    if (pix->s != 0 || !pix->colorspace) return false;
    switch (fz_colorspace_type(ctx, pix->colorspace)) {
    case FZ_COLORSPACE_GRAY:
    case FZ_COLORSPACE_RGB:
    case FZ_COLORSPACE_BGR: return true;
    default: return false;
    }
}

// The box in device space of what `image`, drawn with `ctm`, shows within
// `clip`, judged by `test`; kNoBox when nothing. `page` is the part of the
// page a reader sees. When the image cannot be decoded, its whole
// rectangle. Raises only MuPDF's abort and try-later.
Box imageInk(fz_context* ctx, fz_image* image, fz_matrix ctm, const Box& clip, const Box& page, const PixelTest& test,
             fz_color_params params) {
    const Box whole = unitSquare(ctm);
    if (image->w <= 0 || image->h <= 0) return whole;
    if (decodeBytes(ctx, image) > kDecodeBudget) return whole;
    // A scanned page: its own paper, read no further than the decision
    // needs (pdf/scan/scan_ink.h).
    if (test.kind == PixelTest::kColour) {
        const Box shown = intersect(clip, whole);
        fz_rect unit;
        switch (scanInk(ctx, image, ctm, fz_rect{shown.x0, shown.y0, shown.x1, shown.y1},
                        fz_rect{page.x0, page.y0, page.x1, page.y1}, test.level, params, &unit)) {
        case ScanInk::kBlank: return kNoBox;
        case ScanInk::kInk: return transformBox(Box{unit.x0, unit.y0, unit.x1, unit.y1}, ctm);
        case ScanInk::kNotAScan: break;
        }
    }
    // The extent of the image's sides on the page, and the size to decode.
    const float across = std::sqrt(ctm.a * ctm.a + ctm.b * ctm.b);
    const float down = std::sqrt(ctm.c * ctm.c + ctm.d * ctm.d);
    float density = kImageDensity;
    const float area = across * down;
    if (area > kImageArea) density *= std::sqrt(kImageArea / area);
    const float wantW = std::min(static_cast<float>(image->w), std::ceil(across * density));
    const float wantH = std::min(static_cast<float>(image->h), std::ceil(down * density));
    fz_matrix want = fz_scale(std::max(1.0f, wantW), std::max(1.0f, wantH));

    fz_pixmap* volatile pix = nullptr;
    PixelBox found{0, 0, 0, 0};
    PixelBox* const out = &found;
    int decodedW = 0, decodedH = 0;
    int* const outW = &decodedW;
    int* const outH = &decodedH;
    bool volatile failed = false;
    fz_try(ctx) {
        pix = fz_get_pixmap_from_image(ctx, image, nullptr, &want, nullptr, nullptr);
        if (!testable(ctx, pix, test)) {
            if (test.kind == PixelTest::kCoverage) fz_throw(ctx, FZ_ERROR_GENERIC, "not a mask");
            fz_pixmap* rgb = fz_convert_pixmap(ctx, pix, fz_device_rgb(ctx), nullptr, nullptr, params, 1);
            fz_drop_pixmap(ctx, pix);
            pix = rgb;
        }
        *outW = pix->w;
        *outH = pix->h;
        *out = findInk(pix, visiblePixels(image, pix->w, pix->h, ctm, intersect(clip, whole)), test);
    }
    fz_always(ctx) { fz_drop_pixmap(ctx, pix); }
    fz_catch(ctx) {
        const int code = fz_caught(ctx);
        if (code == FZ_ERROR_ABORT || code == FZ_ERROR_TRYLATER) fz_rethrow(ctx);
        failed = true;
    }
    if (failed) return whole;
    if (found.x0 >= found.x1 || found.y0 >= found.y1) return kNoBox;
    const float px = pixelsPerUnit(image->w, decodedW);
    const float py = pixelsPerUnit(image->h, decodedH);
    const Box unit{pixelEdge(px, found.x0), pixelEdge(py, found.y0), pixelEdge(px, found.x1), pixelEdge(py, found.y1)};
    return transformBox(unit, ctm);
}

// The level of PixelTest::kColour for an image drawn with this alpha: its
// pixels show where, laid over white, they are darker than kImagePaper.
int colourLevel(float alpha) {
    return clampedInt(std::floor((1 - kImagePaper) * 255 / std::min(alpha, 1.0f)), 0, 1 << 20);
}
// --- Shadings -------------------------------------------------------------------
//
// A shading paints its own extent, within the clip: its /BBox when it has
// one, the domain of a function shading through its matrix, the band of an
// axial shading between the lines through its end points (or the half
// plane, or plane, with /Extend), the discs of a radial shading from one
// circle to the other (and on, with /Extend, until the radius is 0 or the
// discs pass the clip), and the triangles of a mesh. The areas are worked
// out as polygons in the shading's space, discs as the polygons around them,
// and mapped to device space.

void ignoreVertex(fz_context*, void*, fz_vertex*, const float*) {}

void includeTriangle(fz_context*, void* arg, fz_vertex* a, fz_vertex* b, fz_vertex* c) {
    Box* box = static_cast<Box*>(arg);
    include(*box, a->p.x, a->p.y);
    include(*box, b->p.x, b->p.y);
    include(*box, c->p.x, c->p.y);
}

// The vertices of a mesh shading drawn with `m`. Raises MuPDF errors (a
// broken mesh).
Box meshBounds(fz_context* ctx, fz_shade* shade, fz_matrix m, const Box& clip) {
    Box box = kNoBox;
    fz_process_shade(ctx, shade, m, fz_make_rect(clip.x0, clip.y0, clip.x1, clip.y1), ignoreVertex, includeTriangle,
                     &box);
    return box;
}

// The part of the plane, in shading space, that a radial shading paints,
// as a polygon: the hull of the first and last discs it draws. False when
// it paints the whole plane. `reach` is a disc (shading space) holding the
// clip, for extensions without end.
bool radialHull(const fz_shade* shade, Point2 centre, double reach, Polygon& hull) {
    const float* c0 = shade->u.l_or_r.coords[0];
    const float* c1 = shade->u.l_or_r.coords[1];
    const double x0 = c0[0], y0 = c0[1], r0 = std::max(0.0f, c0[2]);
    const double x1 = c1[0], y1 = c1[1], r1 = std::max(0.0f, c1[2]);
    const double dx = x1 - x0, dy = y1 - y0, dr = r1 - r0;
    const double gap = std::hypot(dx, dy);  // how fast the centre moves as t grows
    // The circles drawn are those for t from `from` to `to`; an extension
    // whose radius grows at least as fast as its centre moves covers all.
    double from = 0, to = 1;
    if (shade->u.l_or_r.extend[0]) {
        if (dr > 0) {
            from = -r0 / dr;  // back to radius 0
        } else if (-dr >= gap && -dr > 0) {
            return false;
        } else if (gap > 0) {
            // On until the discs no longer meet the clip's disc.
            from = -((reach + std::hypot(x0 - centre.x, y0 - centre.y) + r0) / (gap + dr) + 1);
        }
    }
    if (shade->u.l_or_r.extend[1]) {
        if (dr < 0) {
            to = 1 + r1 / -dr;
        } else if (dr >= gap && dr > 0) {
            return false;
        } else if (gap > 0) {
            to = 1 + (reach + std::hypot(x1 - centre.x, y1 - centre.y) + r1) / (gap - dr) + 1;
        }
    }
    const double ts[2] = {from, to};
    Point2 pts[2 * kDiscSides];
    int n = 0;
    const double out = 1 / std::cos(std::numbers::pi / kDiscSides);  // the polygon holds the disc
    for (double t : ts) {
        const double x = x0 + t * dx, y = y0 + t * dy, r = std::max(0.0, r0 + t * dr) * out;
        for (int k = 0; k < kDiscSides; ++k) {
            const double a = 2 * std::numbers::pi * k / kDiscSides;
            pts[n++] = Point2{x + r * std::cos(a), y + r * std::sin(a)};
        }
    }
    convexHull(pts, n, hull);
    return true;
}

// The box in device space of what `shade` drawn with `ctm` paints within
// `clip` (which must have an inside); kNoBox when nothing. Raises MuPDF
// errors.
Box shadeBounds(fz_context* ctx, fz_shade* shade, fz_matrix ctm, const Box& clip) {
    const fz_matrix m = fz_concat(shade->matrix, ctm);
    const Affine toDevice = toAffine(m);
    Affine toShade;
    if (!invert(toDevice, toShade)) return kNoBox;  // flattened to nothing
    const bool bounded = !fz_is_infinite_rect(shade->bbox);
    if (shade->type >= FZ_MESH_TYPE4 && !shade->use_background) {
        Box b = intersect(meshBounds(ctx, shade, m, clip), clip);
        if (bounded) b = intersect(b, transformBox(fromRect(shade->bbox), m));
        return b;
    }
    // The clip in shading space.
    Polygon area;
    area.n = 4;
    area.pts[0] = apply(toShade, Point2{clip.x0, clip.y0});
    area.pts[1] = apply(toShade, Point2{clip.x1, clip.y0});
    area.pts[2] = apply(toShade, Point2{clip.x1, clip.y1});
    area.pts[3] = apply(toShade, Point2{clip.x0, clip.y1});
    Polygon paint;
    paint.n = 0;
    bool whole = shade->use_background != 0;  // a background fills the rest
    if (!whole && shade->type == FZ_FUNCTION_BASED) {
        // The domain (x0 x1 y0 y1) through the shading's matrix.
        const Affine fm = toAffine(shade->u.f.matrix);
        const double dx0 = shade->u.f.domain[0][0], dy0 = shade->u.f.domain[0][1];
        const double dx1 = shade->u.f.domain[1][0], dy1 = shade->u.f.domain[1][1];
        paint.n = 4;
        paint.pts[0] = apply(fm, Point2{dx0, dy0});
        paint.pts[1] = apply(fm, Point2{dx1, dy0});
        paint.pts[2] = apply(fm, Point2{dx1, dy1});
        paint.pts[3] = apply(fm, Point2{dx0, dy1});
    } else if (!whole && shade->type == FZ_LINEAR) {
        // The band where t = (p - p0).(p1 - p0) / |p1 - p0|^2 lies in [0, 1].
        const float* c0 = shade->u.l_or_r.coords[0];
        const float* c1 = shade->u.l_or_r.coords[1];
        const double dx = static_cast<double>(c1[0]) - c0[0], dy = static_cast<double>(c1[1]) - c0[1];
        const double at0 = dx * c0[0] + dy * c0[1];
        paint = area;
        if (dx != 0 || dy != 0) {
            if (!shade->u.l_or_r.extend[0]) clipPolygon(paint, -dx, -dy, -at0);
            if (!shade->u.l_or_r.extend[1]) clipPolygon(paint, dx, dy, at0 + dx * dx + dy * dy);
        }
    } else if (!whole && shade->type == FZ_RADIAL) {
        Point2 centre{0, 0};
        for (int i = 0; i < 4; ++i) centre = Point2{centre.x + area.pts[i].x / 4, centre.y + area.pts[i].y / 4};
        double reach = 0;
        for (int i = 0; i < 4; ++i)
            reach = std::max(reach, std::hypot(area.pts[i].x - centre.x, area.pts[i].y - centre.y));
        whole = !radialHull(shade, centre, reach, paint);
    } else if (!whole) {
        whole = true;  // a kind of shading this does not know
    }
    if (whole) paint = area;
    if (bounded) clipPolygon(paint, fromRect(shade->bbox));
    transformPolygon(paint, toDevice);
    clipPolygon(paint, clip);
    if (paint.n < 3) return kNoBox;
    return polygonBounds(paint);
}

// --- Device callbacks ---------------------------------------------------------

void inkFillPath(fz_context* ctx, fz_device* dev, const fz_path* path, int evenOdd, fz_matrix ctm, fz_colorspace* cs,
                 const float* color, float alpha, fz_color_params params) {
    InkDevice* d = self(dev);
    // A fill of no area (all its points on one level or upright line) paints
    // nothing.
    Box bounds = fillBounds(ctx, path, ctm);
    if (isSet(bounds) && (bounds.x0 == bounds.x1 || bounds.y0 == bounds.y1)) return;
    auto ink = [&] { return isInk(ctx, cs, color, alpha * currentAlpha(d), params); };
    // Partly outside the clip: the part of the area inside, once it is known
    // to be a mark at all.
    const Box clip = currentClip(d);
    if (straddles(bounds, clip) && hasArea(clip)) {
        if (!anyPaintCounts(d) && !ink()) return;
        bounds = clippedFillBounds(ctx, path, ctm, clip, evenOdd != 0);
        if (!hasArea(bounds)) return;
    }
    mark(d, bounds, ink);
}

void inkStrokePath(fz_context* ctx, fz_device* dev, const fz_path* path, const fz_stroke_state* stroke, fz_matrix ctm,
                   fz_colorspace* cs, const float* color, float alpha, fz_color_params params) {
    InkDevice* d = self(dev);
    mark(d, strokeBounds(ctx, path, stroke, ctm, d->pts, d->ptsCap),
         [&] { return isInk(ctx, cs, color, alpha * currentAlpha(d), params); });
}

void inkClipPath(fz_context* ctx, fz_device* dev, const fz_path* path, int, fz_matrix ctm, fz_rect scissor) {
    InkDevice* d = self(dev);
    pushClip(ctx, d, fillBounds(ctx, path, ctm), scissor);
}

void inkClipStrokePath(fz_context* ctx, fz_device* dev, const fz_path* path, const fz_stroke_state* stroke,
                       fz_matrix ctm, fz_rect scissor) {
    InkDevice* d = self(dev);
    pushClip(ctx, d, strokeBounds(ctx, path, stroke, ctm, d->pts, d->ptsCap), scissor);
}

void inkFillText(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm, fz_colorspace* cs,
                 const float* color, float alpha, fz_color_params params) {
    InkDevice* d = self(dev);
    // The colour first: measuring glyphs costs more.
    const bool ink = isInk(ctx, cs, color, alpha * currentAlpha(d), params);
    if (!ink && !anyPaintCounts(d)) return;
    mark(d, textBounds(ctx, d, text, nullptr, ctm), [ink] { return ink; });
}

void inkStrokeText(fz_context* ctx, fz_device* dev, const fz_text* text, const fz_stroke_state* stroke, fz_matrix ctm,
                   fz_colorspace* cs, const float* color, float alpha, fz_color_params params) {
    InkDevice* d = self(dev);
    const bool ink = isInk(ctx, cs, color, alpha * currentAlpha(d), params);
    if (!ink && !anyPaintCounts(d)) return;
    mark(d, textBounds(ctx, d, text, stroke, ctm), [ink] { return ink; });
}

void inkClipText(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm, fz_rect scissor) {
    InkDevice* d = self(dev);
    pushClip(ctx, d, textBounds(ctx, d, text, nullptr, ctm), scissor);
}

void inkClipStrokeText(fz_context* ctx, fz_device* dev, const fz_text* text, const fz_stroke_state* stroke,
                       fz_matrix ctm, fz_rect scissor) {
    InkDevice* d = self(dev);
    pushClip(ctx, d, textBounds(ctx, d, text, stroke, ctm), scissor);
}

void inkIgnoreText(fz_context*, fz_device*, const fz_text*, fz_matrix) {
    // Invisible text (render mode 3) leaves no mark.
}

// What `shade` paints within `clip`, or for a mesh that cannot be read, as
// far as its bounds reach. Raises only MuPDF's abort, try-later and
// out-of-memory errors.
Box shadeInk(fz_context* ctx, fz_shade* shade, fz_matrix ctm, const Box& clip) {
    Box painted = kNoBox;
    Box* const out = &painted;
    fz_try(ctx) { *out = shadeBounds(ctx, shade, ctm, clip); }
    fz_catch(ctx) {
        const int code = fz_caught(ctx);
        if (code == FZ_ERROR_ABORT || code == FZ_ERROR_TRYLATER || code == FZ_ERROR_MEMORY) fz_rethrow(ctx);
        *out = fromRect(fz_bound_shade(ctx, shade, ctm));
    }
    return painted;
}

void inkFillShade(fz_context* ctx, fz_device* dev, fz_shade* shade, fz_matrix ctm, float alpha, fz_color_params) {
    InkDevice* d = self(dev);
    const Box clip = currentClip(d);
    if (!hasArea(clip)) return;
    const bool shows = alpha * currentAlpha(d) >= kMinAlpha;
    if (!shows && !anyPaintCounts(d)) return;
    mark(d, shadeInk(ctx, shade, ctm, clip), [shows] { return shows; });
}

// Whether a mark within `bounds` can show through the clip in force: if
// not, there is no need to look at what it paints.
bool mayShow(const InkDevice* d, const Box& bounds) {
    const Box clip = currentClip(d);
    return hasArea(clip) && isSet(intersect(bounds, clip));
}

void inkFillImage(fz_context* ctx, fz_device* dev, fz_image* image, fz_matrix ctm, float alpha,
                  fz_color_params params) {
    InkDevice* d = self(dev);
    if (isFlat(ctm)) return;  // drawn with no area
    const float a = alpha * currentAlpha(d);
    const Box whole = unitSquare(ctm);
    if (!mayShow(d, whole)) return;
    if (anyPaintCounts(d) || !(a >= kMinAlpha)) {
        // In a soft mask white lets through too: the whole image counts.
        mark(d, whole, [&] { return a >= kMinAlpha; });
        return;
    }
    const PixelTest test{PixelTest::kColour, colourLevel(a)};
    mark(d, imageInk(ctx, image, ctm, currentClip(d), d->limit, test, params), [] { return true; });
}

void inkFillImageMask(fz_context* ctx, fz_device* dev, fz_image* image, fz_matrix ctm, fz_colorspace* cs,
                      const float* color, float alpha, fz_color_params params) {
    InkDevice* d = self(dev);
    if (isFlat(ctm)) return;  // drawn with no area
    const Box whole = unitSquare(ctm);
    if (!mayShow(d, whole)) return;
    // The mask's pixels are coverage: a pixel shows where its share of the
    // colour darkens the paper as paint would (see isInk); in a soft mask
    // any coverage counts.
    int level = 0;
    if (anyPaintCounts(d)) {
        if (currentAlpha(d) < kMinAlpha) return;
    } else {
        const float a = std::min(alpha * currentAlpha(d), 1.0f);
        if (!isInk(ctx, cs, color, a, params)) return;
        const float dark = a * paintDarkness(ctx, cs, color, params);
        level = clampedInt(std::floor((1 - kPaper) * 255 / dark), 0, 254);
    }
    const PixelTest test{PixelTest::kCoverage, level};
    mark(d, imageInk(ctx, image, ctm, currentClip(d), d->limit, test, params), [] { return true; });
}

void inkClipImageMask(fz_context* ctx, fz_device* dev, fz_image* image, fz_matrix ctm, fz_rect scissor) {
    InkDevice* d = self(dev);
    // What the mask lets through at all (a soft mask of an image comes here
    // too); a mask drawn with no area lets nothing through.
    Box shown = kNoBox;
    if (!isFlat(ctm)) {
        shown = mayShow(d, unitSquare(ctm)) ? imageInk(ctx, image, ctm, currentClip(d), d->limit,
                                                       PixelTest{PixelTest::kCoverage, 0}, fz_default_color_params)
                                            : unitSquare(ctm);
    }
    pushClip(ctx, d, shown, scissor);
}

// Whether the frame on top may be ended: not one that a glyph being run
// did not begin.
bool mayEnd(const InkDevice* d) { return d->depth > d->floor; }

void inkPopClip(fz_context*, fz_device* dev) {
    InkDevice* d = self(dev);
    if (mayEnd(d)) --d->depth;
}

void inkBeginMask(fz_context* ctx, fz_device* dev, fz_rect area, int luminosity, fz_colorspace* cs, const float* bc,
                  fz_color_params params) {
    InkDevice* d = self(dev);
    // Where the mask's contents draw nothing, its backdrop decides: an alpha
    // mask hides there, a luminosity mask hides where the backdrop is black.
    bool clear = true;
    if (luminosity && cs && bc) {
        float gray = 0;
        fz_convert_color(ctx, cs, bc, fz_device_gray(ctx), &gray, nullptr, params);
        clear = gray <= 0.5f / 255.0f;
    }
    const int index = d->depth;
    Frame& f = pushFrame(ctx, d, kMaskFrame);
    f.defining = true;
    f.collector = index;
    f.area = fromRect(area);
    f.clearBackdrop = clear;
    f.alpha = 1.0f;
}

void inkEndMask(fz_context*, fz_device* dev) {
    InkDevice* d = self(dev);
    if (!mayEnd(d)) return;
    Frame& f = d->frames[d->depth - 1];
    if (f.kind != kMaskFrame || !f.defining) return;
    // From here on the mask limits what is drawn, like a clip, until its
    // pop_clip.
    f.defining = false;
    const Frame* parent = d->depth > 1 ? &d->frames[d->depth - 2] : nullptr;
    f.collector = parent ? parent->collector : -1;
    f.alpha = parent ? parent->alpha : 1.0f;
    const Box shown = f.clearBackdrop ? (f.any ? f.drawn : kNoBox) : f.area;
    f.clip = intersect(parent ? parent->clip : d->limit, intersect(shown, f.area));
}

void inkBeginGroup(fz_context* ctx, fz_device* dev, fz_rect, fz_colorspace*, int, int, int, float alpha) {
    InkDevice* d = self(dev);
    Frame& f = pushFrame(ctx, d, kGroupFrame);
    f.alpha *= alpha;
}

void inkEndGroup(fz_context*, fz_device* dev) {
    InkDevice* d = self(dev);
    if (mayEnd(d)) --d->depth;
}

int inkBeginTile(fz_context* ctx, fz_device* dev, fz_rect area, fz_rect, float, float, fz_matrix ctm, int) {
    InkDevice* d = self(dev);
    // The cell is drawn once here, in its own space; what it draws repeats
    // over the area, which is in pattern space.
    const Box covered = intersect(currentClip(d), transformBox(fromRect(area), ctm));
    const int index = d->depth;
    Frame& f = pushFrame(ctx, d, kTileFrame);
    f.area = covered;
    f.clip = kAllBox;
    f.collector = index;
    return 0;  // draw the cell: this device caches nothing
}

void inkEndTile(fz_context*, fz_device* dev) {
    InkDevice* d = self(dev);
    if (!mayEnd(d)) return;
    const Frame f = d->frames[d->depth - 1];
    --d->depth;
    if (f.kind != kTileFrame || !f.any) return;
    // The cell's paint was judged inside; the area is ink.
    mark(d, f.area, [] { return true; });
}

void inkDropDevice(fz_context* ctx, fz_device* dev) {
    InkDevice* d = self(dev);
    clearTable(ctx, &d->ownGlyphs);
    fz_free(ctx, d->frames);
    fz_free(ctx, d->pts);
}

fz_device* newInkDevice(fz_context* ctx, GlyphBoxCache* glyphs, const Box& limit) {
    InkDevice* d = fz_new_derived_device(ctx, InkDevice);
    d->ink = kNoBox;
    d->limit = limit;
    d->ownGlyphs = GlyphBoxCache{nullptr, 0, 0, nullptr};
    d->glyphs = glyphs ? glyphs : &d->ownGlyphs;
    d->super.drop_device = inkDropDevice;
    d->super.fill_path = inkFillPath;
    d->super.stroke_path = inkStrokePath;
    d->super.clip_path = inkClipPath;
    d->super.clip_stroke_path = inkClipStrokePath;
    d->super.fill_text = inkFillText;
    d->super.stroke_text = inkStrokeText;
    d->super.clip_text = inkClipText;
    d->super.clip_stroke_text = inkClipStrokeText;
    d->super.ignore_text = inkIgnoreText;
    d->super.fill_shade = inkFillShade;
    d->super.fill_image = inkFillImage;
    d->super.fill_image_mask = inkFillImageMask;
    d->super.clip_image_mask = inkClipImageMask;
    d->super.pop_clip = inkPopClip;
    d->super.begin_mask = inkBeginMask;
    d->super.end_mask = inkEndMask;
    d->super.begin_group = inkBeginGroup;
    d->super.end_group = inkEndGroup;
    d->super.begin_tile = inkBeginTile;
    d->super.end_tile = inkEndTile;
    return &d->super;
}

// --- Running the page -------------------------------------------------------
//
// The page runs through MuPDF's own processor, with its form operator
// wrapped to count how deep forms nest (see kMaxFormDepth).

// The guard of the page running on this thread: the processor's form
// operator has no argument to find it by.
thread_local FormGuard* tFormGuard = nullptr;

// Counts a form nested too deep as its box: the form's /BBox through its
// matrix, as a clip (which the processor puts in device space), all of it
// ink.
void markFormBox(fz_context* ctx, pdf_processor* proc, InkDevice* d, pdf_obj* form) {
    const fz_rect bbox = pdf_xobject_bbox(ctx, form);
    auto all = [] { return true; };
    if (!fz_is_valid_rect(bbox) || fz_is_infinite_rect(bbox)) {
        mark(d, currentClip(d), all);
        return;
    }
    const fz_matrix m = pdf_xobject_matrix(ctx, form);
    proc->op_q(ctx, proc);
    fz_try(ctx) {
        proc->op_cm(ctx, proc, m.a, m.b, m.c, m.d, m.e, m.f);
        proc->op_re(ctx, proc, bbox.x0, bbox.y0, bbox.x1 - bbox.x0, bbox.y1 - bbox.y0);
        proc->op_W(ctx, proc);
        proc->op_n(ctx, proc);
        mark(d, currentClip(d), all);
    }
    fz_always(ctx) { proc->op_Q(ctx, proc); }
    fz_catch(ctx) { fz_rethrow(ctx); }
}

void drawGuardedForm(fz_context* ctx, pdf_processor* proc, const char* name, pdf_obj* form, pdf_obj* resources) {
    FormGuard* const guard = tFormGuard;
    if (guard->depth >= kMaxFormDepth) {
        markFormBox(ctx, proc, guard->device, form);
        return;
    }
    ++guard->depth;
    fz_try(ctx) { guard->drawForm(ctx, proc, name, form, resources); }
    fz_always(ctx) { --guard->depth; }
    fz_catch(ctx) { fz_rethrow(ctx); }
}

// Runs the page's contents in default user space, as pdf_run_page_contents
// does (for viewing) but for the form guard. The page's transparency group
// is left out: at full opacity it changes no mark.
void runContents(fz_context* ctx, pdf_page* page, InkDevice* d) {
    fz_device* const dev = &d->super;
    pdf_processor* volatile proc = nullptr;
    fz_default_colorspaces* volatile colorspaces = nullptr;
    FormGuard* const outer = tFormGuard;
    fz_try(ctx) {
        colorspaces = pdf_load_default_colorspaces(ctx, page->doc, page);
        if (colorspaces) fz_set_default_colorspaces(ctx, dev, colorspaces);
        proc = pdf_new_run_processor(ctx, dev, fz_identity, "View", nullptr, colorspaces, nullptr);
        d->forms = FormGuard{proc->op_Do_form, d, 0};
        proc->op_Do_form = drawGuardedForm;
        tFormGuard = &d->forms;
        pdf_process_contents(ctx, proc, page->doc, pdf_page_resources(ctx, page), pdf_page_contents(ctx, page),
                             nullptr);
        pdf_close_processor(ctx, proc);
    }
    fz_always(ctx) {
        tFormGuard = outer;
        pdf_drop_processor(ctx, proc);
        fz_drop_default_colorspaces(ctx, colorspaces);
    }
    fz_catch(ctx) { fz_rethrow(ctx); }
}

}  // namespace

GlyphBoxCache* newGlyphBoxCache(fz_context* ctx) {
    auto* cache = static_cast<GlyphBoxCache*>(fz_calloc(ctx, 1, sizeof(GlyphBoxCache)));
    *cache = GlyphBoxCache{nullptr, 0, 0, nullptr};
    return cache;
}

void dropGlyphBoxCache(fz_context* ctx, GlyphBoxCache* cache) {
    if (!cache) return;
    clearTable(ctx, cache);
    fz_free(ctx, cache);
}

bool pageInkBox(fz_context* ctx, pdf_page* page, fz_rect* box, const fz_rect* limit, GlyphBoxCache* cache) {
    // Nothing beyond the media box is seen (readers take a Letter page for a
    // page without one).
    fz_rect media = pdf_to_rect(ctx, pdf_dict_get_inheritable(ctx, page->obj, PDF_NAME(MediaBox)));
    if (fz_is_empty_rect(media)) media = fz_make_rect(0, 0, 612, 792);
    Box area{media.x0, media.y0, media.x1, media.y1};
    if (limit) area = intersect(area, fromRect(*limit));
    if (!hasArea(area)) return false;

    fz_device* dev = newInkDevice(ctx, cache, area);
    fz_try(ctx) {
        runContents(ctx, page, self(dev));
        fz_close_device(ctx, dev);
    }
    fz_catch(ctx) {
        fz_drop_device(ctx, dev);
        fz_rethrow(ctx);
    }
    const Box ink = intersect(self(dev)->ink, area);
    fz_drop_device(ctx, dev);
    if (!isSet(ink)) return false;
    *box = fz_make_rect(ink.x0, ink.y0, ink.x1, ink.y1);
    return true;
}

}  // namespace vorn::pdf
