// The bounds of a stroked path: its outline with the line's caps and joins,
// cut into dashes, with a bound on the dashes of a path.
//
// The path is flattened in user space into subpaths of vertices. A vertex is
// a corner (where the path's own segments meet, and the line join applies) or
// a point inside a flattened curve (where the outline is smooth, and a round
// join is exact). Each segment contributes the rectangle of half the line
// width on either side; joins and caps add what sticks out beyond it.
//
// It runs inside MuPDF callbacks, between MuPDF's setjmp based error
// frames: plain data only, no C++ object with a destructor (see
// device_state.h).
//
// The stroke state's dash list is read through a plain pointer, past the
// size its type declares: the sanitizer build holds this unit to bounds.
#include "pdf/ink/strokes.h"

#include "pdf/scan/scan_ink.h"

#include <cmath>

namespace vorn::pdf::ink {

struct Vertex {
    float x, y;
    bool corner;
};

namespace {

// A dashed path is walked dash by dash up to this many dashes; the dashes
// of a path past them, and dashes too fine to tell apart (every entry of the
// pattern shorter than kFineDash line widths), count as the whole stroke
// with a dash's caps wherever a dash may end, which holds every dash.
constexpr double kMaxDashes = 1 << 16;
constexpr double kFineDash = 1.0 / 16;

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

}  // namespace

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

float strokeReach(const fz_stroke_state* stroke) {
    const float half = std::max(0.0f, stroke->linewidth) / 2;
    float factor = 1;
    const auto square = [](fz_linecap c) { return c == FZ_LINECAP_SQUARE; };
    if (square(stroke->start_cap) || square(stroke->dash_cap) || square(stroke->end_cap)) factor = std::sqrt(2.0f);
    if (stroke->linejoin == FZ_LINEJOIN_MITER || stroke->linejoin == FZ_LINEJOIN_MITER_XPS)
        factor = std::max(factor, stroke->miterlimit);
    return half * factor;
}

Box strokeReachBox(const Box& user, const fz_stroke_state* stroke, fz_matrix ctm) {
    if (!isSet(user)) return kNoBox;
    const float r = strokeReach(stroke);
    Box b = transformBox(Box{user.x0 - r, user.y0 - r, user.x1 + r, user.y1 + r}, ctm);
    if (!isSet(b)) return kNoBox;
    // A point's worth, and what float arithmetic may lose on coordinates
    // this large.
    const float size = std::max({std::fabs(b.x0), std::fabs(b.y0), std::fabs(b.x1), std::fabs(b.y1)});
    const float slack = 1 + size * 1e-5f;
    return Box{b.x0 - slack, b.y0 - slack, b.x1 + slack, b.y1 + slack};
}

}  // namespace vorn::pdf::ink
