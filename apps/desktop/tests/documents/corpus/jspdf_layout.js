#!/usr/bin/env node
// A corpus page as a jsPDF program writes it: every line placed by hand,
// right aligned at its cell's or column's right edge, table rules drawn as
// boxes, the Arabic font embedded and the text shaped and ordered by jsPDF's
// own Arabic and bidirectional steps.
//
//   node jspdf_layout.js LAYOUT.json FONT.ttf OUT.pdf   (LAYOUT.json: layout_source.py jspdf)
const fs = require("fs");
const { jsPDF } = require("jspdf");

const [layoutFile, fontFile, out] = process.argv.slice(2);
const layout = JSON.parse(fs.readFileSync(layoutFile, "utf8"));
const doc = new jsPDF({ unit: "pt", format: "a4", compress: true });
doc.addFileToVFS("arabic.ttf", fs.readFileSync(fontFile).toString("base64"));
doc.addFont("arabic.ttf", "Arabic", "normal");
doc.setFont("Arabic");
doc.setLineWidth(0.5);
for (const [x, y, w, h] of layout.rules) doc.rect(x, y, w, h);
for (const item of layout.items) {
  doc.setFontSize(item.size);
  doc.text(item.text, item.x, item.y, { align: item.align, isInputVisual: false, isOutputVisual: true, isInputRtl: true, isOutputRtl: false });
}
fs.writeFileSync(out, Buffer.from(doc.output("arraybuffer")));
