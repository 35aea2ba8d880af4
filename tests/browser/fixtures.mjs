// Small PDF files for the browser tests, written here so that each test
// shows the case it needs: pages of text with chosen boxes.
import { execFileSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';

// pages: [{ media: [l, b, r, t], crop?: [l, b, r, t], rotate?: degrees, lines: [[x, y, size, text]] }]
export function writePdf(path, pages) {
  const objects = [];
  const add = (text) => { objects.push(text); return objects.length; };
  const catalog = add('');
  const tree = add('');
  const font = add('<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>');
  const kids = [];
  for (const page of pages) {
    const ops = ['0 0 0 rg', 'BT'];
    for (const [x, y, size, text] of page.lines || []) {
      const escaped = text.replace(/[\\()]/g, (c) => `\\${c}`);
      ops.push(`/F1 ${size} Tf 1 0 0 1 ${x} ${y} Tm (${escaped}) Tj`);
    }
    ops.push('ET');
    for (const drawing of page.drawings || []) ops.push(drawing);
    const stream = ops.join('\n');
    const contents = add(`<< /Length ${Buffer.byteLength(stream)} >>\nstream\n${stream}\nendstream`);
    const crop = (page.crop ? ` /CropBox [${page.crop.join(' ')}]` : '') + (page.rotate ? ` /Rotate ${page.rotate}` : '');
    kids.push(add(`<< /Type /Page /Parent ${tree} 0 R /MediaBox [${page.media.join(' ')}]${crop}` +
      ` /Resources << /Font << /F1 ${font} 0 R >> >> /Contents ${contents} 0 R >>`));
  }
  objects[catalog - 1] = `<< /Type /Catalog /Pages ${tree} 0 R >>`;
  objects[tree - 1] = `<< /Type /Pages /Kids [${kids.map((k) => `${k} 0 R`).join(' ')}] /Count ${kids.length} >>`;
  let out = '%PDF-1.7\n%\xe2\xe3\xcf\xd3\n';
  const offsets = [];
  for (let k = 0; k < objects.length; ++k) {
    offsets.push(Buffer.byteLength(out, 'latin1'));
    out += `${k + 1} 0 obj\n${objects[k]}\nendobj\n`;
  }
  const xref = Buffer.byteLength(out, 'latin1');
  out += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const offset of offsets) out += `${String(offset).padStart(10, '0')} 00000 n \n`;
  out += `trailer\n<< /Size ${objects.length + 1} /Root ${catalog} 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  writeFileSync(path, Buffer.from(out, 'latin1'));
  return path;
}

const letter = [0, 0, 612, 792];

// A text page as most documents have them: a heading and paragraphs.
export function textPage(number, media = letter) {
  const lines = [[72, 720, 18, `Chapter ${number}`]];
  const words = 'The quick brown fox jumps over the lazy dog while the viewer turns its pages'.split(' ');
  for (let k = 0; k < 40; ++k) {
    const line = [];
    for (let w = 0; w < 12; ++w) line.push(words[(k * 7 + w * 3 + number) % words.length]);
    lines.push([72, 690 - k * 14, 10, line.join(' ')]);
  }
  return { media, lines };
}

export function textDocument(path, count) {
  return writePdf(path, Array.from({ length: count }, (_, k) => textPage(k + 1)));
}

// The same file, encrypted so that its security forbids changes (an empty
// user password: anyone may open it).
export function forbidChanges(input, output) {
  execFileSync('qpdf', ['--encrypt', '', 'owner-secret', '256', '--modify=none', '--', input, output]);
  return output;
}

// Three Letter pages: text, forms nested `forms` deep, text. Past 4,000
// the viewer's loading of a page refuses it: a page that cannot be drawn.
// firstCrop: the first page's crop box, if it has one of its own.
export function writeNestedForms(path, forms, firstCrop = null) {
  const objects = [];
  const add = (text) => { objects.push(text); return objects.length; };
  const stream = (dict, data) => `<< ${dict} /Length ${data.length} >>\nstream\n${data}\nendstream`;
  const catalog = add('');
  const tree = add('');
  const font = add('<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>');
  const text = (words) => add(stream('', `BT /F1 24 Tf 72 700 Td (${words}) Tj ET`));
  const page = (contents, resources, crop = null) => add(`<< /Type /Page /Parent ${tree} 0 R /MediaBox [0 0 612 792] ` +
    `${crop ? `/CropBox [${crop.join(' ')}] ` : ''}/Resources ${resources} /Contents ${contents} 0 R >>`);
  const fonts = `<< /Font << /F1 ${font} 0 R >> >>`;
  const first = page(text('Before the forms'), fonts, firstCrop);
  const drawForms = add(stream('', '0 g /X0 Do'));
  const nested = page(drawForms, `<< /XObject << /X0 ${objects.length + 2} 0 R >> >>`);
  for (let k = 0; k < forms; ++k) {
    const last = k + 1 === forms;
    const next = last ? '' : `/X0 ${objects.length + 2} 0 R`;
    add(stream(`/Type /XObject /Subtype /Form /BBox [0 0 10 10] /Resources << /XObject << ${next} >> >>`,
      last ? '0 0 10 10 re f' : '0 0 10 10 re f /X0 Do'));
  }
  const third = page(text('After the forms'), fonts);
  objects[catalog - 1] = `<< /Type /Catalog /Pages ${tree} 0 R >>`;
  objects[tree - 1] = `<< /Type /Pages /Kids [${first} 0 R ${nested} 0 R ${third} 0 R] /Count 3 >>`;
  const parts = ['%PDF-1.7\n'];
  let length = parts[0].length;
  const offsets = [];
  objects.forEach((object, k) => {
    offsets.push(length);
    parts.push(`${k + 1} 0 obj\n${object}\nendobj\n`);
    length += parts[parts.length - 1].length;
  });
  parts.push(`xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`);
  for (const offset of offsets) parts.push(`${String(offset).padStart(10, '0')} 00000 n \n`);
  parts.push(`trailer\n<< /Size ${objects.length + 1} /Root ${catalog} 0 R >>\nstartxref\n${length}\n%%EOF\n`);
  writeFileSync(path, parts.join(''), 'latin1');
  return path;
}
