// Reference timings measured in-process in Node, printed as JSON for the C++ benchmark
// that runs this script (bench/imaging_bench.cpp): sharp (libvips 8.18) thumbnails and
// decodes, and the npm BlurHash encoder.
//   node references.js <png file> <jpeg file> <iterations>
const fs = require('fs');
const sharp = require('sharp');
const { encode } = require('blurhash');

async function timeMs(fn, n) {
  await fn(); // warm-up
  const t0 = process.hrtime.bigint();
  for (let i = 0; i < n; i++) await fn();
  return Number(process.hrtime.bigint() - t0) / 1e6 / n;
}

(async () => {
  const [png, jpeg] = [fs.readFileSync(process.argv[2]), fs.readFileSync(process.argv[3])];
  const n = Number(process.argv[4] || 20);
  sharp.cache(false);
  const thumb = (buf) => () => sharp(buf).resize(200, 200, { fit: 'inside', withoutEnlargement: true }).png().toBuffer();
  const out = {
    sharp_version: sharp.versions.vips,
    sharp_png_thumbnail_ms: await timeMs(thumb(png), n),
    sharp_jpeg_thumbnail_ms: await timeMs(thumb(jpeg), n),
    sharp_png_decode_ms: await timeMs(() => sharp(png).raw().toBuffer(), n),
  };
  const { data, info } = await sharp(png).ensureAlpha().raw().toBuffer({ resolveWithObject: true });
  const pixels = new Uint8ClampedArray(data.buffer, data.byteOffset, data.length);
  const t0 = process.hrtime.bigint();
  out.npm_blurhash = encode(pixels, info.width, info.height, 4, 3);
  out.npm_blurhash_ms = Number(process.hrtime.bigint() - t0) / 1e6;
  console.log(JSON.stringify(out));
})();
