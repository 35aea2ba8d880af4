// Specks of dust with no mark near them. See dust.h.
#include "pdf/scan/dust.h"

#include <algorithm>
#include <cstddef>

#include "pdf/scan/cell_ink.h"

namespace vorn::pdf::scan {

void judgeSpeck(Analysis& a, int cx, int cy) {
    constexpr int kMaxCells = 64;  // a speck covers a few cells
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
                if (s == kMark || count == kMaxCells) {
                    mark = true;
                    break;
                }
                a.visited[count++] = static_cast<int>(i);
                all = Pixels{std::min(all.x0, o.x0), std::min(all.y0, o.y0), std::max(all.x1, o.x1),
                             std::max(all.y1, o.y1)};
                if (static_cast<float>(all.x1 - all.x0) > a.speckX || static_cast<float>(all.y1 - all.y0) > a.speckY)
                    mark = true;
            }
        }
    }
    for (int k = 0; k < count; ++k) a.state[a.visited[k]] = mark ? kMark : kDust;
}

}  // namespace vorn::pdf::scan
