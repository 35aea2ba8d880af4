// Shadings as ink: what a shading paints within the clip.
//
// A shading paints its own extent, within the clip: its /BBox when it has
// one, the domain of a function shading through its matrix, the band of an
// axial shading between the lines through its end points (or the half
// plane, or plane, with /Extend), the discs of a radial shading from one
// circle to the other (and on, with /Extend, until the radius is 0 or the
// discs pass the clip), and the triangles of a mesh. The areas are worked
// out as polygons in the shading's space, discs as the polygons around them,
// and mapped to device space.
//
// It runs inside MuPDF callbacks, between MuPDF's setjmp based error
// frames: plain data only, no C++ object with a destructor (see
// device_state.h).
#include "pdf/ink/shadings.h"

#include <cmath>
#include <numbers>

namespace vorn::pdf::ink {

namespace {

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

}  // namespace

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

}  // namespace vorn::pdf::ink
