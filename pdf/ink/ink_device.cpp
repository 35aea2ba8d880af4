// The ink device's callbacks: each mark MuPDF draws is measured (by the
// units for paths, strokes, text, images and shadings), judged by its paint
// and recorded through the frames in force; clips, masks, groups and tiles
// push and pop frames; paper painted over the page takes away the marks it
// covers whole. See device_state.h.
//
// It runs inside MuPDF callbacks, between MuPDF's setjmp based error
// frames: plain data only, no C++ object with a destructor (see
// device_state.h).
#include "pdf/ink/device_state.h"

#include "pdf/ink/fills.h"
#include "pdf/ink/glyph_cache.h"
#include "pdf/ink/image_ink.h"
#include "pdf/ink/shadings.h"
#include "pdf/ink/strokes.h"
#include "pdf/ink/text.h"
#include "pdf/scan/scan_ink.h"

#include <cmath>

namespace vorn::pdf::ink {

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
    f.exact = false;
    f.normal = false;
    f.luminosity = false;
    ++d->depth;
    return f;
}

namespace {

// A colour component at or above this, once converted to RGB and laid over
// white paper with its alpha, reads as paper: 8-bit rendering gives 255.
constexpr float kPaper = 254.5f / 255.0f;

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

// Whether paint in this colour is black: in a luminosity mask over black
// it lets nothing through. Only device colours are judged (any reader
// takes them to black alike).
bool isBlack(fz_context* ctx, fz_colorspace* cs, const float* color) {
    constexpr float kDark = 0.5f / 255.0f;
    if (!cs || !color) return false;
    switch (fz_colorspace_type(ctx, cs)) {
    case FZ_COLORSPACE_GRAY: return color[0] <= kDark;
    case FZ_COLORSPACE_RGB:
    case FZ_COLORSPACE_BGR: return std::max({color[0], color[1], color[2]}) <= kDark;
    case FZ_COLORSPACE_CMYK: return color[3] >= 1 - kDark;
    default: return false;
    }
}

// Whether paint of this colour, drawn now, lets nothing through the
// luminosity mask being defined: black over the mask's black backdrop stays
// black whatever it is blended with (what it is painted over, when not
// black, was counted already).
bool hiddenInMask(fz_context* ctx, const InkDevice* d, fz_colorspace* cs, const float* color) {
    const int c = currentCollector(d);
    return c >= 0 && d->frames[c].kind == kMaskFrame && d->frames[c].luminosity && isBlack(ctx, cs, color);
}

// The corners of a path that is one rectangle, in device space.
struct RectangleWalk {
    fz_matrix m;
    fz_point pts[5];
    int n;
    bool curved, again;  // a curve, or a second subpath: not one rectangle
};

void rectMove(fz_context*, void* arg, float x, float y) {
    auto* w = static_cast<RectangleWalk*>(arg);
    if (w->n > 0) w->again = true;
    if (w->n < 5) w->pts[w->n] = apply(w->m, x, y);
    ++w->n;
}

void rectLine(fz_context*, void* arg, float x, float y) {
    auto* w = static_cast<RectangleWalk*>(arg);
    if (w->n < 5) w->pts[w->n] = apply(w->m, x, y);
    ++w->n;
}

void rectCurve(fz_context*, void* arg, float, float, float, float, float, float) {
    static_cast<RectangleWalk*>(arg)->curved = true;
}

void rectClose(fz_context*, void*) {}

const fz_path_walker kRectangleWalker = {rectMove, rectLine, rectCurve, rectClose, nullptr, nullptr, nullptr, nullptr};

// Whether `path` drawn with `m` is one rectangle with upright sides, and
// which (its area is then all of its box).
bool isRectangle(fz_context* ctx, const fz_path* path, fz_matrix m, Box& box) {
    RectangleWalk w{};
    w.m = m;
    fz_walk_path(ctx, path, &kRectangleWalker, &w);
    int n = w.n;
    if (n == 5 && w.pts[4].x == w.pts[0].x && w.pts[4].y == w.pts[0].y) n = 4;  // back to the start
    if (w.curved || w.again || n != 4) return false;
    for (int i = 0; i < 4; ++i) {
        const fz_point& a = w.pts[i];
        const fz_point& b = w.pts[(i + 1) % 4];
        const fz_point& c = w.pts[(i + 2) % 4];
        // Each side upright or level, turning at each corner.
        const bool level = a.y == b.y && a.x != b.x && b.x == c.x && b.y != c.y;
        const bool upright = a.x == b.x && a.y != b.y && b.y == c.y && b.x != c.x;
        if (!level && !upright) return false;
    }
    box = kNoBox;
    for (int i = 0; i < 4; ++i) include(box, w.pts[i].x, w.pts[i].y);
    return true;
}

// Paper painted over marks hides those it covers whole, at least this far
// inside its edges (a point: the edge pixel of a rendering at 72 dpi shows
// some of what lies under it), except where it reaches the page's edge.
constexpr float kCoverMargin = 1;

// Whether opaque paint drawn now replaces what lies under it on the page:
// at the page's own level, inside nothing but clips that let through all of
// their box and groups that blend normally, at full opacity.
bool paintsOverThePage(const InkDevice* d) {
    if (d->floor > 0 || currentCollector(d) >= 0 || currentAlpha(d) < 1) return false;
    for (int i = 0; i < d->depth; ++i) {
        const Frame& f = d->frames[i];
        const bool clear = f.kind == kClipFrame ? f.exact : f.kind == kGroupFrame && f.normal;
        if (!clear) return false;
    }
    return true;
}

// A fill of paper (the page's white, opaque, not overprinted, in a device
// colour space) takes away the marks made before it that it covers whole.
void coverWithPaper(fz_context* ctx, InkDevice* d, const fz_path* path, fz_matrix ctm, fz_colorspace* cs,
                    const float* color, float alpha, fz_color_params params) {
    if (alpha < 1 || params.op || d->colourTransfer || d->markCount == 0 || !cs || !paintsOverThePage(d)) return;
    const int type = fz_colorspace_type(ctx, cs);
    if (type != FZ_COLORSPACE_GRAY && type != FZ_COLORSPACE_RGB && type != FZ_COLORSPACE_BGR &&
        type != FZ_COLORSPACE_CMYK)
        return;
    if (isInk(ctx, cs, color, 1, params)) return;
    Box rect;
    if (!isRectangle(ctx, path, ctm, rect)) return;
    Box a = intersect(rect, currentClip(d));
    const Box& page = d->limit;
    if (a.x0 > page.x0) a.x0 += kCoverMargin;
    if (a.y0 > page.y0) a.y0 += kCoverMargin;
    if (a.x1 < page.x1) a.x1 -= kCoverMargin;
    if (a.y1 < page.y1) a.y1 -= kCoverMargin;
    if (!hasArea(a)) return;
    int kept = 0;
    for (int i = 0; i < d->markCount; ++i) {
        const Box& b = d->marks[i];
        const bool covered = b.x0 >= a.x0 && b.y0 >= a.y0 && b.x1 <= a.x1 && b.y1 <= a.y1;
        if (!covered) d->marks[kept++] = b;
    }
    d->markCount = kept;
}

void pushClip(fz_context* ctx, InkDevice* d, const Box& bounds, fz_rect scissor, bool exact = false) {
    Frame& f = pushFrame(ctx, d, kClipFrame);
    f.clip = intersect(intersect(f.clip, bounds), fromRect(scissor));
    f.exact = exact;
}

void inkFillPath(fz_context* ctx, fz_device* dev, const fz_path* path, int evenOdd, fz_matrix ctm, fz_colorspace* cs,
                 const float* color, float alpha, fz_color_params params) {
    InkDevice* d = self(dev);
    // A fill of no area (all its points on one level or upright line) paints
    // nothing.
    Box bounds = fillBounds(ctx, path, ctm);
    if (isSet(bounds) && (bounds.x0 == bounds.x1 || bounds.y0 == bounds.y1)) return;
    auto ink = [&] { return isInk(ctx, cs, color, alpha * currentAlpha(d), params); };
    if (anyPaintCounts(d) ? hiddenInMask(ctx, d, cs, color) : !ink()) {
        coverWithPaper(ctx, d, path, ctm, cs, color, alpha, params);
        return;
    }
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
    if (hiddenInMask(ctx, d, cs, color)) return;
    // A stroke that cannot reach the clip costs the box of its points, not
    // its outline (nor its dashes).
    const Box reach = strokeReachBox(fromRect(fz_bound_path(ctx, path, nullptr, fz_identity)), stroke, ctm);
    if (isSet(reach) && !isSet(clipMark(reach, currentClip(d)))) return;
    mark(d, strokeBounds(ctx, path, stroke, ctm, d->pts, d->ptsCap),
         [&] { return isInk(ctx, cs, color, alpha * currentAlpha(d), params); });
}

void inkClipPath(fz_context* ctx, fz_device* dev, const fz_path* path, int, fz_matrix ctm, fz_rect scissor) {
    InkDevice* d = self(dev);
    Box rect;
    if (isRectangle(ctx, path, ctm, rect)) {
        pushClip(ctx, d, rect, scissor, true);
    } else {
        pushClip(ctx, d, fillBounds(ctx, path, ctm), scissor);
    }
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
    if (hiddenInMask(ctx, d, cs, color)) return;
    const bool ink = isInk(ctx, cs, color, alpha * currentAlpha(d), params);
    if (!ink && !anyPaintCounts(d)) return;
    mark(d, textBounds(ctx, d, text, nullptr, ctm), [ink] { return ink; });
}

void inkStrokeText(fz_context* ctx, fz_device* dev, const fz_text* text, const fz_stroke_state* stroke, fz_matrix ctm,
                   fz_colorspace* cs, const float* color, float alpha, fz_color_params params) {
    InkDevice* d = self(dev);
    if (hiddenInMask(ctx, d, cs, color)) return;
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
        if (currentAlpha(d) < kMinAlpha || hiddenInMask(ctx, d, cs, color)) return;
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
    // With a transfer function on the page's soft masks, what the mask
    // makes of its backdrop and of black is not known: it may show.
    bool clear = !d->maskTransfer;
    if (clear && luminosity && cs && bc) {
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
    f.luminosity = luminosity && clear;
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

void inkBeginGroup(fz_context* ctx, fz_device* dev, fz_rect, fz_colorspace*, int, int, int blendmode, float alpha) {
    InkDevice* d = self(dev);
    Frame& f = pushFrame(ctx, d, kGroupFrame);
    f.alpha *= alpha;
    f.normal = blendmode == FZ_BLEND_NORMAL;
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

}  // namespace

fz_device* newInkDevice(fz_context* ctx, GlyphBoxCache* glyphs, const Box& limit) {
    InkDevice* d = fz_new_derived_device(ctx, InkDevice);
    d->markCount = 0;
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

}  // namespace vorn::pdf::ink
