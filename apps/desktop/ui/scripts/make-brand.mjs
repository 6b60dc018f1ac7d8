// Draws the two 512 x 512 brand marks into public/brand/ (run once by hand;
// the PNGs are committed). A rounded square with a masked text line.
import { writeFileSync } from "node:fs";
import { deflateSync } from "node:zlib";

const N = 512;
function crc32(buf) {
  let c,
    crc = 0xffffffff;
  for (const b of buf) {
    c = (crc ^ b) & 0xff;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    crc = (crc >>> 8) ^ c;
  }
  return (crc ^ 0xffffffff) >>> 0;
}
function chunk(type, data) {
  const len = Buffer.alloc(4);
  len.writeUInt32BE(data.length);
  const td = Buffer.concat([Buffer.from(type), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(td));
  return Buffer.concat([len, td, crc]);
}
function png(pixel) {
  const raw = Buffer.alloc(N * (N * 4 + 1));
  for (let y = 0; y < N; y++) {
    raw[y * (N * 4 + 1)] = 0;
    for (let x = 0; x < N; x++) {
      const [r, g, b, a] = pixel(x, y);
      const o = y * (N * 4 + 1) + 1 + x * 4;
      raw[o] = r;
      raw[o + 1] = g;
      raw[o + 2] = b;
      raw[o + 3] = a;
    }
  }
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(N, 0);
  ihdr.writeUInt32BE(N, 4);
  ihdr[8] = 8;
  ihdr[9] = 6;
  ihdr[10] = 0;
  ihdr[11] = 0;
  ihdr[12] = 0;
  return Buffer.concat([
    Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]),
    chunk("IHDR", ihdr),
    chunk("IDAT", deflateSync(raw, { level: 9 })),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}
function inRounded(x, y, x0, y0, x1, y1, r) {
  const cx = Math.min(Math.max(x, x0 + r), x1 - r),
    cy = Math.min(Math.max(y, y0 + r), y1 - r);
  return (x - cx) ** 2 + (y - cy) ** 2 <= r * r && x >= x0 && x <= x1 && y >= y0 && y <= y1;
}
function mark(bg, fg, bar) {
  return (x, y) => {
    if (!inRounded(x, y, 16, 16, 496, 496, 96)) return [0, 0, 0, 0];
    if (inRounded(x, y, 96, 150, 416, 190, 20)) return [...fg, 255];
    if (inRounded(x, y, 96, 236, 236, 276, 20)) return [...fg, 255];
    if (inRounded(x, y, 256, 226, 416, 286, 14)) return [...bar, 255];
    if (inRounded(x, y, 96, 322, 336, 362, 20)) return [...fg, 255];
    return [...bg, 255];
  };
}
writeFileSync("public/brand/symbol.png", png(mark([15, 76, 92], [240, 246, 247], [17, 24, 39])));
writeFileSync("public/brand/symbol-on-dark.png", png(mark([240, 246, 247], [15, 76, 92], [17, 24, 39])));
