#!/usr/bin/env python3
"""The built orvek-headless, run in place with a fresh home, works as an
installed application: its rules come from the config/ copied beside it, a
rule switched off lands in the user's own regex folder (neither the build's
nor the checkout's rule files change), it starts the zorvin of the same build,
a scanned page of Latin text is read with the networks linked under
data/models/, and nothing is left in the temporary folder.

    headless_layout_test.py ORVEK_HEADLESS ZORVIN CHECKOUT NETWORK_CACHE

The scan is skipped only when the network cache (scripts/deps.sh) or
pango-view is missing.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path


def tree(folder: Path) -> dict:
    """Every file under `folder` with its bytes."""
    return {str(p.relative_to(folder)): p.read_bytes() for p in sorted(folder.rglob("*")) if p.is_file()}


def main() -> int:
    headless, zorvin, checkout = Path(sys.argv[1]), Path(sys.argv[2]).resolve(), Path(sys.argv[3])
    networks = Path(sys.argv[4])
    programs = headless.resolve().parent
    failures = []

    def check(ok: bool, what: str) -> None:
        if not ok:
            failures.append(what)

    shipped_rules = (programs / "config/regex/builtin.yaml").read_text(encoding="utf-8")
    rule_count = sum(1 for line in shipped_rules.splitlines() if line.startswith("- id:"))
    checkout_before = tree(checkout / "config")
    build_before = tree(programs / "config")

    with tempfile.TemporaryDirectory(prefix="orvek-layout-") as work:
        home, tmp = Path(work) / "home", Path(work) / "tmp"
        home.mkdir()
        tmp.mkdir()
        scan = None
        if shutil.which("pango-view") and (networks / "ch_PP-OCRv4_det_infer.onnx").is_file():
            scan = home / "scan.png"
            subprocess.run(["pango-view", "--text", "Tenant phone 0551234567\nEmail ali.hassan@example.com",
                            "--font", "DejaVu Sans 26", "--dpi", "150", "--margin", "40", "-q", "-o", str(scan)],
                           check=True, timeout=60)
        requests = [
            {"id": "rules", "command": "get_regex_config", "args": {}},
            {"id": "off", "command": "set_regex_rule_enabled", "args": {"ruleId": "api_key_github", "enabled": False}},
        ]
        if scan is not None:
            requests.append({"id": "scan", "command": "extract_document", "args": {"path": str(scan)}})
        env = {"HOME": str(home), "PATH": os.environ.get("PATH", "/usr/bin:/bin"), "TMPDIR": str(tmp), "NO_COLOR": "1"}
        run = subprocess.run([str(headless)], input="".join(json.dumps(r) + "\n" for r in requests), env=env,
                             capture_output=True, text=True, timeout=180)
        log = run.stderr
        answers = {}
        for line in run.stdout.splitlines():
            record = json.loads(line)
            if "id" in record:
                answers[record["id"]] = record
        check(run.returncode == 0, f"exit status {run.returncode}")

        # Rules from the build's own config/, at the first load.
        check("regex engine failed to load" not in log, "the first rule load failed")
        check(f"regex rules loaded enabled={rule_count} total={rule_count}" in log,
              f"the {rule_count} shipped rules were not loaded first")
        rules = answers.get("rules", {})
        check(rules.get("ok") is True and len(rules["value"]["rules"]) == rule_count,
              f"get_regex_config: {rules}")
        check(rules.get("ok") is True and rules["value"]["config"]["rules_dir"] == "./config/regex",
              "rules_dir is not the shipped ./config/regex")

        # The switch is the user's own.
        check(answers.get("off", {}).get("ok") is True, f"set_regex_rule_enabled: {answers.get('off')}")
        disabled = home / ".config/com.ORVEK.app/regex/disabled.yaml"
        check(disabled.is_file() and "api_key_github" in disabled.read_text(encoding="utf-8"),
              "disabled.yaml is not in the user's regex folder")
        check(tree(programs / "config") == build_before, "the build's config/ changed")
        check(tree(checkout / "config") == checkout_before, "the checkout's config/ changed")

        # The zorvin of the same build, with the models folder beside the programs.
        check(f"starting native Zorvin binary={zorvin} " in log, "not the zorvin of the same build")
        check(f"models={programs}/./data/models" in log, "not the models folder beside the programs")

        if scan is not None:
            page = answers.get("scan", {})
            text = page.get("value", {}).get("pages", [{}])[0].get("text", "") if page.get("ok") else ""
            check("0551234567" in text and "ali.hassan@example.com" in text, f"the scan was not read: {page}")
        else:
            print("headless layout: scan skipped (no pango-view or no networks in the cache)")

        # zorvin ends by itself once its input closes, a moment after us.
        deadline = time.monotonic() + 30
        while any(tmp.iterdir()) and time.monotonic() < deadline:
            time.sleep(0.05)
        left = sorted(p.name for p in tmp.iterdir())
        check(not left, f"left in the temporary folder: {left}")

    for f in failures:
        print("FAILED:", f)
    if failures:
        print(log[-4000:])
        return 1
    print("headless layout: ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
