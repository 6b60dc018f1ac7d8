// Peer recognition pipeline for the OCR benchmark: @gutenye/ocr-node
// (PP-OCRv4 detection + recognition on onnxruntime-node) on the same
// network files as ours. Prints one JSON line:
//   {"load_ms":…, "runs_ms":[…], "lines":[…], "peak_rss_kb":…}
// Usage: node run_peer.mjs <networks dir> <image.png> <runs> [intra-op threads]
// (threads: onnxruntime-node's default, all cores, when absent)
import fs from 'node:fs';
import path from 'node:path';
import Ocr from '@gutenye/ocr-node';

const [networks, image, runsText, threadsText] = process.argv.slice(2);
const runs = Number.parseInt(runsText ?? '1', 10);
const models = {
  detectionPath: path.join(networks, 'ch_PP-OCRv4_det_infer.onnx'),
  recognitionPath: path.join(networks, 'ch_PP-OCRv4_rec_infer.onnx'),
  dictionaryPath: path.join(networks, 'ppocr_keys_v1.txt'),
};
const t0 = performance.now();
const onnxOptions = threadsText ? { intraOpNumThreads: Number.parseInt(threadsText, 10), interOpNumThreads: Number.parseInt(threadsText, 10) } : {};
const ocr = await Ocr.create({ models, onnxOptions });
const load_ms = performance.now() - t0;
const runs_ms = [];
let lines = [];
for (let i = 0; i < runs; i++) {
  const start = performance.now();
  const result = await ocr.detect(image);
  runs_ms.push(performance.now() - start);
  lines = result.map((r) => r.text);
}
const status = fs.readFileSync('/proc/self/status', 'utf8');
const peak = /VmHWM:\s+(\d+)/.exec(status);
process.stdout.write(`${JSON.stringify({ load_ms, runs_ms, lines, peak_rss_kb: peak ? Number(peak[1]) : null })}\n`);
