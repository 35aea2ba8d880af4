// The bounds of a filled path: the exact bounds of the area it encloses,
// curves by their extremes, and of the part of it inside a clip, curves
// flattened. See fills.h.
//
// It runs inside MuPDF callbacks, between MuPDF's setjmp based error
// frames: plain data only, no C++ object with a destructor (see
// device_state.h).
#include "pdf/ink/fills.h"

#include <cmath>

namespace vorn::pdf::ink {

namespace {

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

}  // namespace

Box fillBounds(fz_context* ctx, const fz_path* path, fz_matrix m) {
    FillWalk w{m, kNoBox, fz_point{0, 0}};
    fz_walk_path(ctx, path, &kFillWalker, &w);
    return w.box;
}

namespace {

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

}  // namespace

Box clippedFillBounds(fz_context* ctx, const fz_path* path, fz_matrix m, const Box& clip, bool evenOdd) {
    ClipFillWalk w{m, newRegionClip(clip, evenOdd), fz_point{0, 0}, fz_point{0, 0}, false};
    fz_walk_path(ctx, path, &kClipFillWalker, &w);
    clipFillClose(ctx, &w);
    return regionBounds(w.region);
}

}  // namespace vorn::pdf::ink
