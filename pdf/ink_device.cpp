// The ink device: a MuPDF device that collects the bounding box of what a
// reader sees on the page. See ink_device.h.
//
// Everything here runs inside MuPDF callbacks, between MuPDF's setjmp based
// error frames. The device therefore keeps only plain data (arrays from
// fz_malloc) and no C++ object with a destructor, so a MuPDF error thrown
// through a callback leaks nothing and skips no destructor.
#include "pdf/ink_device.h"

#include "pdf/scan_ink.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace viewer::pdf {
namespace {

// A colour component at or above this, once converted to RGB and laid over
// white paper with its alpha, reads as paper: 8-bit rendering gives 255.
constexpr float kPaper = 254.5f / 255.0f;

// Paint with less alpha than this leaves nothing an 8-bit rendering shows.
constexpr float kMinAlpha = 0.5f / 255.0f;

// Curves are flattened to within this distance in device space (points).
constexpr float kFlatness = 0.01f;

constexpr float kHuge = 1e30f;

// Coordinates beyond this are taken for paint without bounds of its own.
constexpr float kUnbounded = 1e8f;

// An axis-aligned box; x0 > x1 means empty. Unlike fz_rect's functions, a box
// of zero width or height (a hairline) is a box, not nothing.
struct Box {
    float x0, y0, x1, y1;
};

constexpr Box kNoBox{kHuge, kHuge, -kHuge, -kHuge};
constexpr Box kAllBox{-kHuge, -kHuge, kHuge, kHuge};

bool isSet(const Box& b) { return b.x0 <= b.x1 && b.y0 <= b.y1; }

void include(Box& b, float x, float y) {
    b.x0 = std::min(b.x0, x);
    b.y0 = std::min(b.y0, y);
    b.x1 = std::max(b.x1, x);
    b.y1 = std::max(b.y1, y);
}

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

fz_point apply(fz_matrix m, float x, float y) { return fz_point{x * m.a + y * m.c + m.e, x * m.b + y * m.d + m.f}; }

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

// --- Bounds of a stroked path -----------------------------------------------
//
// The path is flattened in user space into subpaths of vertices. A vertex is
// a corner (where the path's own segments meet, and the line join applies) or
// a point inside a flattened curve (where the outline is smooth, and a round
// join is exact). Each segment contributes the rectangle of half the line
// width on either side; joins and caps add what sticks out beyond it.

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
    bool open;     // a moveto began a subpath
    bool painted;  // it has a segment (or a closepath)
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

// Cuts the subpath into dashes and strokes each.
void strokeDashed(StrokeWalk* w, bool closed) {
    const fz_stroke_state* st = w->stroke;
    float total = 0;
    for (int i = 0; i < st->dash_len; ++i) total += std::max(0.0f, st->dash_list[i]);
    if (closed) pushVertex(w, w->pts[0].x, w->pts[0].y, w->pts[0].corner);
    const int n = w->len;
    // Where in the pattern the subpath starts.
    int index = 0;
    bool on = true;
    float phase = std::fmod(st->dash_phase, total);
    if (phase < 0) phase += total;
    float left = std::max(0.0f, st->dash_list[0]);
    while (phase > 0 && phase >= left) {
        phase -= left;
        index = (index + 1) % st->dash_len;
        on = !on;
        left = std::max(0.0f, st->dash_list[index]);
    }
    left -= phase;

    // A dash is collected in a small buffer of its own vertices, after the
    // subpath's vertices in the same array.
    const int base = n;
    w->len = n;
    bool inDash = false;
    auto beginDash = [&](float x, float y) {
        w->len = base;
        pushVertex(w, x, y, false);
        inDash = true;
    };
    auto endDash = [&]() {
        strokeRun(w, w->pts + base, w->len - base, false, st->dash_cap, st->dash_cap);
        inDash = false;
    };
    if (on) beginDash(w->pts[0].x, w->pts[0].y);
    for (int i = 1; i < n; ++i) {
        float ax = w->pts[i - 1].x, ay = w->pts[i - 1].y;
        const float bx = w->pts[i].x, by = w->pts[i].y;
        float seg = std::sqrt((bx - ax) * (bx - ax) + (by - ay) * (by - ay));
        const float ux = seg > 0 ? (bx - ax) / seg : 0;
        const float uy = seg > 0 ? (by - ay) / seg : 0;
        while (seg > left) {
            ax += ux * left;
            ay += uy * left;
            seg -= left;
            if (on) {
                pushVertex(w, ax, ay, false);
                endDash();
            } else {
                beginDash(ax, ay);
            }
            on = !on;
            index = (index + 1) % st->dash_len;
            left = std::max(0.0f, st->dash_list[index]);
        }
        left -= seg;
        if (on) pushVertex(w, bx, by, w->pts[i].corner);
    }
    if (inDash) endDash();
    w->len = 0;
}

void flushSubpath(StrokeWalk* w, bool closed) {
    if (w->open && w->painted && w->len > 0) {
        const fz_stroke_state* st = w->stroke;
        float total = 0;
        for (int i = 0; i < st->dash_len; ++i) total += std::max(0.0f, st->dash_list[i]);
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
    int n = static_cast<int>(std::ceil(std::sqrt(0.75f * dd / w->tolerance)));
    n = std::clamp(n, 1, 200);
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

int firstSlot(const fz_font* font, int cap) {
    const auto key = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(font));
    return static_cast<int>((key * 0x9E3779B97F4A7C15ull) >> 32) & (cap - 1);
}

// The slot holding `font`, or the free slot where it belongs.
FontBoxes* slotFor(const GlyphBoxCache* c, const fz_font* font) {
    for (int i = firstSlot(font, c->cap);; i = (i + 1) & (c->cap - 1)) {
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

enum FrameKind { kClipFrame, kMaskFrame, kGroupFrame, kTileFrame };

struct Frame {
    int kind;
    Box clip;            // marks inside are limited to this (device space)
    float alpha;         // group opacity in force
    int collector;       // frame whose box collects the marks, -1 for the page
    bool defining;       // a soft mask whose contents are being drawn
    bool any;            // mask or tile: something was drawn inside
    Box drawn;           // mask: the box of what was drawn inside
    Box area;            // mask or tile: the device area it may cover
    bool clearBackdrop;  // mask: outside what is drawn, the mask hides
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

// Whether marks now go into a soft mask, where any paint counts.
bool definingMask(const InkDevice* d) {
    const int c = currentCollector(d);
    return c >= 0 && d->frames[c].kind == kMaskFrame;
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

// Records a mark covering `bounds`. `ink` says whether its paint shows on
// paper; it is only asked for when the mark survives the clip.
template <typename InkTest>
void mark(InkDevice* d, const Box& bounds, InkTest&& ink) {
    if (!isSet(bounds)) return;
    const Box clip = currentClip(d);
    if (!(clip.x0 < clip.x1 && clip.y0 < clip.y1)) return;  // clipped to nothing
    const Box b = intersect(bounds, clip);
    if (!isSet(b)) return;
    const int c = currentCollector(d);
    if (definingMask(d)) {
        // Inside a soft mask, any paint (white too) lets what it masks through.
        if (currentAlpha(d) < kMinAlpha) return;
        d->frames[c].any = true;
        include(d->frames[c].drawn, b);
        return;
    }
    if (!ink()) return;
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

// The outline bounds of a glyph drawn with `m` (glyph space to wherever
// `m` leads). May raise.
Box outlineBounds(fz_context* ctx, fz_font* font, int gid, fz_matrix m) {
    fz_path* path = fz_outline_glyph(ctx, font, gid, m);
    // No outline (a Type 3 glyph or a bitmap font): what MuPDF measures.
    if (!path) return fromRect(fz_bound_glyph(ctx, font, gid, m));
    Box b = kNoBox;
    fz_try(ctx) { b = fillBounds(ctx, path, fz_identity); }
    fz_always(ctx) { fz_drop_path(ctx, path); }
    fz_catch(ctx) { fz_rethrow(ctx); }
    return b;
}

// The outline bounds of a glyph drawn with `trm` (glyph space to device).
Box glyphBounds(fz_context* ctx, InkDevice* d, fz_font* font, int gid, fz_matrix trm) {
    if (isAxisAligned(trm)) {
        FontBoxes* fb = fontBoxes(ctx, d->glyphs, font);
        if (gid < fb->count) {
            GlyphBlock*& block = fb->blocks[gid / kBlockGlyphs];
            if (!block) block = static_cast<GlyphBlock*>(fz_calloc(ctx, 1, sizeof(GlyphBlock)));
            const int i = gid % kBlockGlyphs;
            if (!block->known[i]) {
                block->boxes[i] = outlineBounds(ctx, font, gid, fz_identity);
                block->known[i] = 1;
            }
            return transformBox(block->boxes[i], trm);
        }
    }
    return outlineBounds(ctx, font, gid, trm);
}

// The bounds of a glyph's outline stroked in user space: `tm` maps glyph
// space to user space and `ctm` user space to device.
Box strokedGlyphBounds(fz_context* ctx, InkDevice* d, fz_font* font, int gid, fz_matrix tm,
                       const fz_stroke_state* stroke, fz_matrix ctm) {
    fz_path* path = fz_outline_glyph(ctx, font, gid, tm);
    if (!path) {
        // No outline to stroke: the glyph box grown by the line width.
        Box b = fromRect(fz_bound_glyph(ctx, font, gid, fz_concat(tm, ctm)));
        const float grow = stroke->linewidth / 2 * fz_matrix_expansion(ctm);
        if (isSet(b)) b = Box{b.x0 - grow, b.y0 - grow, b.x1 + grow, b.y1 + grow};
        return b;
    }
    Box b = kNoBox;
    fz_try(ctx) { b = strokeBounds(ctx, path, stroke, ctm, d->pts, d->ptsCap); }
    fz_always(ctx) { fz_drop_path(ctx, path); }
    fz_catch(ctx) { fz_rethrow(ctx); }
    return b;
}

// The glyphs' bounds, each limited by the clip in force: of a line running
// off the page, only the glyphs on it count.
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
            if (stroke) {
                include(box, intersect(strokedGlyphBounds(ctx, d, span->font, gid, tm, stroke, ctm), clip));
            } else {
                include(box, intersect(glyphBounds(ctx, d, span->font, gid, fz_concat(tm, ctm)), clip));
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

// A decoded pixel whose colour, laid over white paper, is at or above this
// in every component reads as paper. Lower than kPaper for paint: scanners
// and JPEG leave white paper a few levels short of 255.
constexpr float kImagePaper = 249.5f / 255.0f;

constexpr float kImageDensity = 2;    // pixels per point, at least
constexpr float kImageArea = 5.1e5f;  // square points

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
        return std::max(0, std::min(count, static_cast<int>(std::floor(u * perUnit - 1e-3f))));
    };
    auto end = [](float u, float perUnit, int count) {
        return std::max(0, std::min(count, static_cast<int>(std::ceil(u * perUnit + 1e-3f))));
    };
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
// `clip`, judged by `test`; kNoBox when nothing. When the image cannot be
// decoded, its whole rectangle. Raises only MuPDF's abort and try-later.
Box imageInk(fz_context* ctx, fz_image* image, fz_matrix ctm, const Box& clip, const PixelTest& test,
             fz_color_params params) {
    const Box whole = unitSquare(ctm);
    if (image->w <= 0 || image->h <= 0) return whole;
    // A scanned page: its own paper, read no further than the decision
    // needs (pdf/scan_ink.h).
    if (test.kind == PixelTest::kColour) {
        const Box shown = intersect(clip, whole);
        fz_rect unit;
        switch (scanInk(ctx, image, ctm, fz_rect{shown.x0, shown.y0, shown.x1, shown.y1}, test.level, params, &unit)) {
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
int colourLevel(float alpha) { return static_cast<int>(std::floor((1 - kImagePaper) * 255 / std::min(alpha, 1.0f))); }

// --- Device callbacks ---------------------------------------------------------

void inkFillPath(fz_context* ctx, fz_device* dev, const fz_path* path, int, fz_matrix ctm, fz_colorspace* cs,
                 const float* color, float alpha, fz_color_params params) {
    InkDevice* d = self(dev);
    // A fill of no area (all its points on one level or upright line) paints
    // nothing.
    const Box bounds = fillBounds(ctx, path, ctm);
    if (isSet(bounds) && (bounds.x0 == bounds.x1 || bounds.y0 == bounds.y1)) return;
    mark(d, bounds, [&] { return isInk(ctx, cs, color, alpha * currentAlpha(d), params); });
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
    if (!ink && !definingMask(d)) return;
    mark(d, textBounds(ctx, d, text, nullptr, ctm), [ink] { return ink; });
}

void inkStrokeText(fz_context* ctx, fz_device* dev, const fz_text* text, const fz_stroke_state* stroke, fz_matrix ctm,
                   fz_colorspace* cs, const float* color, float alpha, fz_color_params params) {
    InkDevice* d = self(dev);
    const bool ink = isInk(ctx, cs, color, alpha * currentAlpha(d), params);
    if (!ink && !definingMask(d)) return;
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

void inkFillShade(fz_context* ctx, fz_device* dev, fz_shade* shade, fz_matrix ctm, float alpha, fz_color_params) {
    InkDevice* d = self(dev);
    // A shading paints the clip, or less where it has bounds of its own.
    mark(d, fromRect(fz_bound_shade(ctx, shade, ctm)), [&] { return alpha * currentAlpha(d) >= kMinAlpha; });
}

// Whether a mark within `bounds` can show through the clip in force: if
// not, there is no need to look at what it paints.
bool mayShow(const InkDevice* d, const Box& bounds) {
    const Box clip = currentClip(d);
    return clip.x0 < clip.x1 && clip.y0 < clip.y1 && isSet(intersect(bounds, clip));
}

void inkFillImage(fz_context* ctx, fz_device* dev, fz_image* image, fz_matrix ctm, float alpha,
                  fz_color_params params) {
    InkDevice* d = self(dev);
    const float a = alpha * currentAlpha(d);
    const Box whole = unitSquare(ctm);
    if (!mayShow(d, whole)) return;
    if (definingMask(d) || !(a >= kMinAlpha)) {
        // In a soft mask white lets through too: the whole image counts.
        mark(d, whole, [&] { return a >= kMinAlpha; });
        return;
    }
    const PixelTest test{PixelTest::kColour, colourLevel(a)};
    mark(d, imageInk(ctx, image, ctm, currentClip(d), test, params), [] { return true; });
}

void inkFillImageMask(fz_context* ctx, fz_device* dev, fz_image* image, fz_matrix ctm, fz_colorspace* cs,
                      const float* color, float alpha, fz_color_params params) {
    InkDevice* d = self(dev);
    const Box whole = unitSquare(ctm);
    if (!mayShow(d, whole)) return;
    // The mask's pixels are coverage: a pixel shows where its share of the
    // colour darkens the paper as paint would (see isInk); in a soft mask
    // any coverage counts.
    int level = 0;
    if (definingMask(d)) {
        if (currentAlpha(d) < kMinAlpha) return;
    } else {
        const float a = std::min(alpha * currentAlpha(d), 1.0f);
        if (!isInk(ctx, cs, color, a, params)) return;
        const float dark = a * paintDarkness(ctx, cs, color, params);
        level = std::min(254, static_cast<int>(std::floor((1 - kPaper) * 255 / dark)));
    }
    const PixelTest test{PixelTest::kCoverage, level};
    mark(d, imageInk(ctx, image, ctm, currentClip(d), test, params), [] { return true; });
}

void inkClipImageMask(fz_context* ctx, fz_device* dev, fz_image* image, fz_matrix ctm, fz_rect scissor) {
    InkDevice* d = self(dev);
    // What the mask lets through at all (a soft mask of an image comes here
    // too).
    const Box shown =
        mayShow(d, unitSquare(ctm))
            ? imageInk(ctx, image, ctm, currentClip(d), PixelTest{PixelTest::kCoverage, 0}, fz_default_color_params)
            : unitSquare(ctm);
    pushClip(ctx, d, shown, scissor);
}

void inkPopClip(fz_context*, fz_device* dev) {
    InkDevice* d = self(dev);
    if (d->depth > 0) --d->depth;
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
    if (d->depth == 0) return;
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
    if (d->depth > 0) --d->depth;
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
    if (d->depth == 0) return;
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

fz_device* newInkDevice(fz_context* ctx, GlyphBoxCache* glyphs) {
    InkDevice* d = fz_new_derived_device(ctx, InkDevice);
    d->ink = kNoBox;
    d->limit = kAllBox;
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
    fz_rect mediabox;
    fz_matrix pageCtm;
    pdf_page_transform(ctx, page, &mediabox, &pageCtm);
    const fz_matrix toUser = fz_invert_matrix(pageCtm);

    fz_device* dev = newInkDevice(ctx, cache);
    if (limit) self(dev)->limit = fromRect(*limit);
    fz_try(ctx) {
        pdf_run_page_contents(ctx, page, dev, toUser, nullptr);
        fz_close_device(ctx, dev);
    }
    fz_catch(ctx) {
        fz_drop_device(ctx, dev);
        fz_rethrow(ctx);
    }
    Box ink = self(dev)->ink;
    fz_drop_device(ctx, dev);
    if (!isSet(ink)) return false;
    // Paint without bounds of its own and no clip (a shading over the whole
    // page) reaches as far as the media box.
    if (ink.x0 <= -kUnbounded || ink.y0 <= -kUnbounded || ink.x1 >= kUnbounded || ink.y1 >= kUnbounded) {
        fz_rect media = pdf_to_rect(ctx, pdf_dict_get_inheritable(ctx, page->obj, PDF_NAME(MediaBox)));
        if (fz_is_empty_rect(media)) media = fz_make_rect(0, 0, 612, 792);
        if (ink.x0 <= -kUnbounded) ink.x0 = media.x0;
        if (ink.y0 <= -kUnbounded) ink.y0 = media.y0;
        if (ink.x1 >= kUnbounded) ink.x1 = media.x1;
        if (ink.y1 >= kUnbounded) ink.y1 = media.y1;
    }
    *box = fz_make_rect(ink.x0, ink.y0, ink.x1, ink.y1);
    return true;
}

}  // namespace viewer::pdf
