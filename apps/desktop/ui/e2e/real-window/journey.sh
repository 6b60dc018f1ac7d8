#!/usr/bin/env bash
# The whole application in the real ORVEK window under Xvfb, with the real
# zorvin and a fresh home folder: start gates, settings saved (and read back
# from user.toml here), a TXT and a DOCX imported through the native file
# dialog and a pasted text, each job's pipeline, review, export to TXT and
# DOCX (read back with unzip and by reading the text), demasking, and the
# project saved and opened again. The page side is journey.js; the native
# dialogs are answered by answer-dialogs.sh with xdotool. Screenshots go to
# test-artifacts/journey-*.png. Prints one line per step and a summary
# "real-window-journey: N passed, M failed, K skipped"; a failed step fails
# the script. Skipped when the window program has not been built.
set -euo pipefail
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
UI=$(cd "$HERE/../.." && pwd)
ROOT=$(cd "$UI/../../.." && pwd)
BIN=${ORVEK_BIN:-$ROOT/build/default/apps/desktop/ORVEK}
ZORVIN=${ORVEK_ZORVIN:-$ROOT/build/default/zorvin/zorvin}
if [ ! -x "$BIN" ]; then
  echo "real-window journey: skipped (no $BIN)"
  exit 0
fi
for tool in xdotool xvfb-run dbus-run-session unzip node python3; do
  if ! command -v "$tool" >/dev/null; then
    echo "real-window journey: skipped (no $tool)"
    exit 0
  fi
done
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
H=$WORK/home
mkdir -p "$H/docs" "$H/out" "$H/journey" "$WORK/run" "$UI/test-artifacts"
chmod 700 "$WORK/run"
rm -f "$UI"/test-artifacts/journey-*.png

# Fixtures: a text file and a Word file with Saudi identifiers, a phone
# number, an e-mail address and an IBAN, in Arabic and English.
cat >"$H/docs/contract.txt" <<'EOF'
عقد إيجار
المستأجر: محمد عبدالله القحطاني، رقم الهوية 1023456781، الجوال 0551234567.
البريد الإلكتروني: m.qahtani@example.com
Tenant IBAN: SA0380000000608010167519
EOF
python3 - "$H/docs/lease.docx" <<'EOF'
import sys, zipfile
body = "".join(f"<w:p><w:r><w:t xml:space=\"preserve\">{t}</w:t></w:r></w:p>" for t in [
    "Lease agreement",
    "Landlord: Sara Al-Harbi, national ID 2034567897, phone +966 50 123 4567.",
    "Contact: sara.harbi@example.org",
])
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("[Content_Types].xml", '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
        '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
        '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
        '<Default Extension="xml" ContentType="application/xml"/>'
        '<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/>'
        '</Types>')
    z.writestr("_rels/.rels", '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
        '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
        '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/>'
        '</Relationships>')
    z.writestr("word/document.xml", '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
        '<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>'
        + body + '</w:body></w:document>')
EOF
# A long text of 26,000 short lines, each with a mobile number and an e-mail
# address, so that rule detection stops at its 50,000 findings (and no
# high-risk value past the cut blocks the export).
python3 - "$H/docs/big.txt" <<'EOF'
import sys
with open(sys.argv[1], "w", encoding="utf-8") as f:
    for i in range(26000):
        f.write(f"{i} الجوال 055{i:07d} user{i}@example.com\n")
EOF
# A scanned page (an image of text) when the recognition networks are at
# hand: the build links them beside the program under the names zorvin looks
# for; a models folder of our own links to the same files, so that whatever
# the run writes there stays out of the build.
LAYOUT_OCR=$(dirname "$BIN")/data/models/ocr
SCAN=""
if [ -e "$LAYOUT_OCR/PP-OCRv5_det_mobile.onnx" ] && command -v pango-view >/dev/null; then
  mkdir -p "$WORK/models/ocr"
  for f in "$LAYOUT_OCR"/*; do ln -s "$(readlink -f "$f")" "$WORK/models/ocr/$(basename "$f")"; done
  pango-view --text $'Tenant phone 0551234567\nEmail ali.hassan@example.com' --font "DejaVu Sans 26" --dpi 150 \
    --margin 40 -q -o "$H/docs/scan.png"
  SCAN=scan.png
fi
PASTED='اتصل بـ Ali Hassan على 0501234567 أو ali.hassan@example.com'
node -e '
const [home, pasted, scan, script, out] = process.argv.slice(1);
const fs = require("fs");
fs.writeFileSync(out, "window.__journey = " + JSON.stringify({ home, pasted, scan }) + ";\n" + fs.readFileSync(script, "utf8"));
' "$H" "$PASTED" "$SCAN" "$HERE/journey.js" "$WORK/journey.js"

cat >"$WORK/session.sh" <<EOF
"$BIN" >"$WORK/out.log" 2>&1 &
app=\$!
bash "$HERE/answer-dialogs.sh" "$H/journey/dialog" \$app >"$WORK/dialogs.log" 2>&1 &
wait \$app
EOF
start=$(date +%s)
timeout 420 env HOME="$H" XDG_CONFIG_HOME="$H/.config" XDG_DATA_HOME="$H/.local/share" XDG_RUNTIME_DIR="$WORK/run" \
  NO_COLOR=1 ORVEK_ZORVIN="$ZORVIN" ${SCAN:+ORVEK_MODELS__DIRECTORY="$WORK/models"} ORVEK_SHELL_SELFTEST="$WORK/journey.js" \
  ORVEK_SHELL_SELFTEST_SHOT="$UI/test-artifacts/journey-last.png" ORVEK_SHELL_SELFTEST_SHOTS="$UI/test-artifacts" \
  dbus-run-session -- xvfb-run -a -s "-screen 0 1280x800x24" bash "$WORK/session.sh" 2>"$WORK/session.err" || true
echo "real-window journey: $(($(date +%s) - start)) s"
RESULT=$(grep -m1 '^SELFTEST-RESULT ' "$WORK/out.log" | sed 's/^SELFTEST-RESULT //' || true)
if [ -z "$RESULT" ]; then
  grep -m1 '^SELFTEST-ERROR' "$WORK/out.log" >&2 || tail -n 20 "$WORK/out.log" >&2
  echo "real-window-journey: 0 passed, 1 failed"
  exit 1
fi

# Read back with tools of our own choosing what the page said it wrote.
readback() {
  local f
  f=$H/.config/com.ORVEK.app/user.toml
  if [ -f "$f" ]; then
    printf 'user.toml\t%s\n' "$(tr '\n' '|' <"$f")"
  fi
  f=$H/out/contract.masked.txt
  if [ -f "$f" ]; then printf 'txt\t%s\n' "$(tr '\n' '|' <"$f")"; fi
  f=$H/out/contract.masked.docx
  if [ -f "$f" ]; then
    printf 'docx\t%s\n' "$(unzip -p "$f" word/document.xml 2>&1 | tr -d '\n' | sed -e 's/<\/w:p>/|/g' -e 's/<[^>]*>//g' | head -c 2000)"
  fi
  f=$H/out/big.masked.txt
  if [ -f "$f" ]; then
    # Lines whose mobile number or e-mail address is still there, among the
    # first 10,000 (all within the 50,000 findings), and the lines kept.
    printf 'big\t%s\n' "$(python3 -c '
import json, sys
lines = open(sys.argv[1], encoding="utf-8").read().split("\n")
left = [i for i in range(min(10000, len(lines))) if f"055{i:07d}" in lines[i] or f"user{i}@example.com" in lines[i]]
print(json.dumps({"lines": len([l for l in lines if l]), "leftInFirst10000": len(left), "first": lines[0][:120]}, ensure_ascii=False))
' "$f")"
  fi
  f=$H/out/journey.ORVEK.json
  if [ -f "$f" ]; then printf 'project\t%s\n' "$(node -e 'const p = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8")); console.log(JSON.stringify({ version: p.version, app: p.app, jobs: p.jobs.map((j) => [j.filename, j.status, (j.fusedEntitiesFull ?? []).length]) }))' "$f")"; fi
  return 0
}
readback >"$WORK/readback.tsv"
if [ -n "${JOURNEY_KEEP:-}" ]; then cp -r "$WORK" "$JOURNEY_KEEP"; fi
node "$HERE/journey-check.cjs" "$RESULT" "$WORK/readback.tsv" "$WORK/dialogs.log" "$H"
