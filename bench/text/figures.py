#!/usr/bin/env python3
"""Time and peak memory of zorvin builds on three requests, each answered by
a zorvin process of its own (measured with /usr/bin/time -v):

  mask-18mb        an 18 MB masking request as the desktop sends one after
                   fusion: 65,000 entity records, 257,000 places on 1,300
                   pages of mixed Arabic and English
  mask-27mb        the same with fusion's sources, chunk, history and
                   provenance in every record
  demask-hash-N    the masked text of N phones, hash strategy, demasked with
                   its mapping
  demask-place-N   the same with placeholders

  figures.py BUILD [BUILD...]   e.g. build/default/zorvin/zorvin
"""
import json
import os
import random
import subprocess
import sys
import tempfile

WORDS_AR = ["المحكمة", "قررت", "المدعي", "عليه", "في", "القضية", "رقم", "بتاريخ", "مدينة", "الرياض", "العدل",
            "المبلغ", "ريال", "الحساب", "السجل", "التجاري", "الهوية", "العنوان", "شارع", "الملك"]
WORDS_EN = ["the", "court", "ruled", "that", "plaintiff", "shall", "pay", "amount", "of", "account", "contract",
            "dated", "branch", "bank", "transfer", "invoice", "number", "phone", "email"]
NAMES = ["محمد", "عبدالله", "سارة", "فهد", "نورة", "خالد", "هند", "تركي", "Omar", "Sara", "Faisal", "Lina"]


def line(action, payload, rid="1"):
    return json.dumps({"id": rid, "version": "1.0", "action": action, "timestamp": "t", "payload": payload},
                      ensure_ascii=False) + "\n"


def value(i, rng):
    kind = i % 5
    if kind == 0:
        return "PERSON", f"{rng.choice(NAMES)} {rng.choice(NAMES)} {i}"
    if kind == 1:
        return "PHONE", f"05{i:08d}"
    if kind == 2:
        return "NATIONAL_ID", f"1{i * 7:09d}"
    if kind == 3:
        return "IBAN", f"SA{i * 13:022d}"
    return "EMAIL", f"user{i}@example.org"


def mask_request(rich=False):
    rng = random.Random(7)
    entities, values = [], []
    for i in range(65000):
        label, text = value(i, rng)
        values.append(text)
        entities.append({"id": f"fused-{i}", "label": label, "text": text, "start": rng.randrange(3000),
                         "end": 0, "confidence": 0.9, "status": "accepted",
                         "page": 1 + i % 1300})
        if rich:  # as fusion writes them
            entities[-1].update({"sources": ["regex", "gliner"], "chunk": f"chunk_{i % 9000:03d}_0000abcd",
                                 "history": [], "provenance": {"rule": "builtin"}})
        entities[-1]["end"] = entities[-1]["start"] + len(text)
    places = [values[i % len(values)] for i in range(257000)]
    rng.shuffle(places)
    pages, at = [], 0
    for p in range(1300):
        words = []
        for _ in range(257000 // 1300 + (1 if p < 257000 % 1300 else 0)):
            words.append(" ".join(rng.choice(WORDS_AR if rng.random() < 0.7 else WORDS_EN)
                                  for _ in range(1 + (rng.random() < 0.5))))
            words.append(places[at])
            at += 1
        pages.append({"page_number": p + 1, "text": " ".join(words) + "."})
    return line("masking_apply", {"document_id": "bench", "pages": pages, "entities": entities,
                                  "strategy": "placeholder"})


def phones_request(count, strategy):
    text = "".join(f"Mobile: 05{10000000 + i * 7} / " + ("\n" if i % 3 else "") for i in range(count))
    entities = [{"text": f"05{10000000 + i * 7}", "label": "PHONE"} for i in range(count)]
    return line("masking_apply", {"text": text, "entities": entities, "strategy": strategy})


def run(binary, request):
    with tempfile.NamedTemporaryFile("w", encoding="utf-8", delete=False, suffix=".jsonl") as f:
        f.write(request)
        path = f.name
    try:
        with open(path, "rb") as stdin:
            p = subprocess.run(["/usr/bin/time", "-v", binary], stdin=stdin, capture_output=True)
    finally:
        os.unlink(path)
    err = p.stderr.decode(errors="replace")
    peak = next(int(l.split(":")[1]) for l in err.splitlines() if "Maximum resident set size" in l) / 1024
    wall = next(l.split("):")[1].strip() for l in err.splitlines() if "Elapsed (wall clock)" in l)
    minutes, seconds = wall.split(":")[-2:]
    return float(minutes) * 60 + float(seconds), peak, p.stdout


def main():
    builds = sys.argv[1:]
    if not builds:
        print(__doc__)
        return 2
    cases = [("mask-18mb", mask_request()), ("mask-27mb", mask_request(rich=True))]
    for n in (16000, 32000):
        for strategy, name in (("hash", "hash"), ("placeholder", "place")):
            # The masked text and mapping from the first build, for every build.
            _, _, out = run(builds[0], phones_request(n, strategy))
            data = json.loads(out.decode())["data"]
            cases.append((f"demask-{name}-{n}", line("masking_demask", {"masked_text": data["masked_text"],
                                                                        "mapping": data["mapping"]})))
    for name, request in cases:
        for binary in builds:
            seconds, peak, out = run(binary, request)
            answer = json.loads(out.decode()) if out else {}
            ok = "ok" if answer.get("success") else (answer.get("error") or {}).get("code", "no answer")
            print(f"{name:18} {len(request.encode()) / 1e6:7.1f} MB  answer {len(out) / 1e6:7.1f} MB  "
                  f"{seconds:7.2f} s  {peak:7.0f} MB  {ok:8} {binary}", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
