// Specks of dust with no mark near them. See dust.h.
#include "pdf/scan/dust.h"

#include <algorithm>
#include <cstddef>

#include "pdf/scan/cell_ink.h"

namespace vorn::pdf::scan {
namespace {

constexpr int kMaxCells = 64;  // a cluster of specks covers a few cells
constexpr float kFaintSpeck = 0.5f;
constexpr int kMaxPieces = 16;  // pieces of ink a cluster's pixels may hold

Pixels joined(const Pixels& a, const Pixels& b) {
    return Pixels{std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
}

// Whether the cells met, `count` of them, whose ink lies within `all`, are
// specks: at most kMaxSpecks pieces of ink (pixels touching), each within
// a speck, none too close to another. The pixels counted are those darker
// than kFaintSpeck of the darkest (a cell may hold parts of two specks, and
// JPEG's ringing round them).
bool specks(Analysis& a, const int* cells, int count, const Pixels& all) {
    const int w = all.x1 - all.x0, h = all.y1 - all.y0;
    if (w <= 0 || h <= 0 || w > a.clusterW || h > a.clusterH) return false;
    int darkest = 0;
    for (int k = 0; k < count; ++k) darkest = std::max(darkest, static_cast<int>(a.deep[cells[k]]));
    const float level = std::max(a.inkLevel, kFaintSpeck * static_cast<float>(darkest));
    int* piece = a.cluster;  // per pixel: 0 paper, -1 ink not yet in a piece, else the piece
    std::fill(piece, piece + static_cast<std::size_t>(w) * h, 0);
    for (int k = 0; k < count; ++k) {
        const int cx = cells[k] % a.cw, cy = cells[k] / a.cw;
        groupPixels(a, cx / a.gx, cy / a.gy);
        const int x0 = (cx / a.gx) * a.gx * kCell, y0 = (cy / a.gy) * a.gy * kCell;
        const float* p = tilePaper(a, cx, cy);
        const Pixels b = inkPixels(a, cx, cy);
        for (int y = b.y0; y < b.y1; ++y)
            for (int x = b.x0; x < b.x1; ++x)
                if (darkness(&a.pixels[((y - y0) * kMaxGroup + (x - x0)) * a.n], p, a.n) > level)
                    piece[(y - all.y0) * w + (x - all.x0)] = -1;
    }
    // The pieces, then those closer than kSpecksApart joined (fragments of
    // one speck that JPEG's errors of colour leave round it; the letters of
    // a word): each must still fit in a speck.
    Pixels box[kMaxPieces];
    int pieces = 0;
    int* stack = a.cluster + static_cast<std::size_t>(a.clusterW) * a.clusterH;
    for (int start = 0; start < w * h; ++start) {
        if (piece[start] != -1) continue;
        if (pieces == kMaxPieces) return false;
        Pixels& pb = box[pieces++];
        pb = Pixels{w, h, 0, 0};
        int top = 0;
        stack[top++] = start;
        piece[start] = pieces;
        while (top > 0) {
            const int at = stack[--top], x = at % w, y = at / w;
            pb = Pixels{std::min(pb.x0, x), std::min(pb.y0, y), std::max(pb.x1, x + 1), std::max(pb.y1, y + 1)};
            for (int ny = std::max(0, y - 1); ny <= std::min(h - 1, y + 1); ++ny) {
                for (int nx = std::max(0, x - 1); nx <= std::min(w - 1, x + 1); ++nx) {
                    if (piece[ny * w + nx] != -1) continue;
                    piece[ny * w + nx] = pieces;
                    stack[top++] = ny * w + nx;
                }
            }
        }
    }
    auto close = [&](const Pixels& p, const Pixels& q) {
        const int gapX = std::max({0, p.x0 - q.x1, q.x0 - p.x1});
        const int gapY = std::max({0, p.y0 - q.y1, q.y0 - p.y1});
        return static_cast<float>(gapX) < a.apartX && static_cast<float>(gapY) < a.apartY;
    };
    for (bool joinedAny = true; joinedAny;) {
        joinedAny = false;
        for (int i = 0; i < pieces && !joinedAny; ++i) {
            for (int j = i + 1; j < pieces; ++j) {
                if (!close(box[i], box[j])) continue;
                box[i] = joined(box[i], box[j]);
                box[j] = box[--pieces];
                joinedAny = true;
                break;
            }
        }
    }
    if (pieces > kMaxSpecks) return false;
    for (int i = 0; i < pieces; ++i)
        if (static_cast<float>(box[i].x1 - box[i].x0) > a.speckX || static_cast<float>(box[i].y1 - box[i].y0) > a.speckY)
            return false;
    return true;
}

// Whether the ink of cell (cx, cy) and of the cells whose ink touches it
// fits in a speck: by the cells' boxes of ink, or where those are larger,
// though not twice as large, by its pixels (a cell may hold JPEG's ringing
// round a speck in a cell next to it).
bool pieceIsSpeck(Analysis& a, int cx, int cy) {
    constexpr int kPieceCells = 16;
    int cells[kPieceCells];
    int count = 0;
    cells[count++] = static_cast<int>(cellIndex(a, cx, cy));
    Pixels all = inkPixels(a, cx, cy);
    for (int next = 0; next < count; ++next) {
        const int qx = cells[next] % a.cw, qy = cells[next] / a.cw;
        const Pixels q = inkPixels(a, qx, qy);
        for (int ny = std::max(0, qy - 1); ny <= std::min(a.ch - 1, qy + 1); ++ny) {
            for (int nx = std::max(0, qx - 1); nx <= std::min(a.cw - 1, qx + 1); ++nx) {
                const int i = static_cast<int>(cellIndex(a, nx, ny));
                if (std::find(cells, cells + count, i) != cells + count || !isInk(classify(a, nx, ny))) continue;
                const Pixels o = inkPixels(a, nx, ny);
                if (o.x0 > q.x1 || q.x0 > o.x1 || o.y0 > q.y1 || q.y0 > o.y1) continue;
                if (count == kPieceCells) return false;
                cells[count++] = i;
                all = joined(all, o);
                if (static_cast<float>(all.x1 - all.x0) > 2 * a.speckX ||
                    static_cast<float>(all.y1 - all.y0) > 2 * a.speckY)
                    return false;
            }
        }
    }
    if (static_cast<float>(all.x1 - all.x0) <= a.speckX && static_cast<float>(all.y1 - all.y0) <= a.speckY) return true;
    return specks(a, cells, count, all);
}

}  // namespace

void judgeSpeck(Analysis& a, int cx, int cy) {
    if (!pieceIsSpeck(a, cx, cy)) {
        a.state[cellIndex(a, cx, cy)] = kMark;
        return;
    }
    const int reachX = static_cast<int>(a.gapX) / kCell + 1, reachY = static_cast<int>(a.gapY) / kCell + 1;
    int count = 0;
    a.visited[count++] = static_cast<int>(cellIndex(a, cx, cy));
    auto met = [&](std::size_t i) {
        return std::find(a.visited, a.visited + count, static_cast<int>(i)) != a.visited + count;
    };
    Pixels all = inkPixels(a, cx, cy);
    bool mark = false;
    for (int next = 0; next < count && !mark; ++next) {
        const int qx = a.visited[next] % a.cw, qy = a.visited[next] / a.cw;
        const Pixels q = inkPixels(a, qx, qy);
        for (int ny = std::max(0, qy - reachY); ny <= std::min(a.ch - 1, qy + reachY) && !mark; ++ny) {
            for (int nx = std::max(0, qx - reachX); nx <= std::min(a.cw - 1, qx + reachX) && !mark; ++nx) {
                const std::size_t i = cellIndex(a, nx, ny);
                if (met(i)) continue;
                const CellState s = classify(a, nx, ny);
                if (!isInk(s)) continue;
                const Pixels o = inkPixels(a, nx, ny);
                const float gapX = static_cast<float>(std::max({0, o.x0 - q.x1, q.x0 - o.x1}));
                const float gapY = static_cast<float>(std::max({0, o.y0 - q.y1, q.y0 - o.y1}));
                if (gapX > a.gapX || gapY > a.gapY) continue;
                // A mark within the mark gap takes the specks; one beyond
                // it leaves them dust; a speck joins the cluster.
                const bool near = gapX <= a.markGapX && gapY <= a.markGapY;
                if (s == kMark || !pieceIsSpeck(a, nx, ny)) {
                    if (!near) continue;
                    mark = true;
                    break;
                }
                if (count == kMaxCells) {
                    mark = true;
                    break;
                }
                a.visited[count++] = static_cast<int>(i);
                all = joined(all, o);
                if (static_cast<float>(all.x1 - all.x0) > a.clusterX || static_cast<float>(all.y1 - all.y0) > a.clusterY)
                    mark = true;
            }
        }
    }
    if (!mark) mark = !specks(a, a.visited, count, all);
    for (int k = 0; k < count; ++k) a.state[a.visited[k]] = mark ? kMark : kDust;
}

}  // namespace vorn::pdf::scan
