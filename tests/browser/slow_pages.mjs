// Pages that are slow to draw, for the tests and the benchmark of how the
// viewer keeps up when a page takes long: each is a heap of many-sided
// shapes filled even-odd across the whole page, which MuPDF takes about
// half a second to draw at 100% (64 shapes of 60 corners), most of it
// spent filling, so that the time grows with the zoom and a drawing can
// be stopped between one shape and the next.
import { writePdf } from './fixtures.mjs';

// A page numbered `number` on US Letter, its shapes the same for the same
// number; `shapes` of `corners` corners each.
export function slowPage(number, { shapes = 64, corners = 60 } = {}) {
  let seed = number * 7919 + 17;
  const next = () => (seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648;
  const drawings = [];
  for (let s = 0; s < shapes; ++s) {
    const path = [];
    for (let c = 0; c < corners; ++c)
      path.push(`${Math.round(36 + next() * 540)} ${Math.round(36 + next() * 720)} ${c === 0 ? 'm' : 'l'}`);
    drawings.push(`${(0.55 + next() * 0.45).toFixed(2)} g ${path.join(' ')} f*`);
  }
  return { media: [0, 0, 612, 792], lines: [[72, 740, 28, `Slow page ${number}`]], drawings };
}

// A document of `count` slow pages.
export function slowDocument(path, count, shape) {
  return writePdf(path, Array.from({ length: count }, (_, k) => slowPage(k + 1, shape)));
}
