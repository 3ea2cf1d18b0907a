#!/usr/bin/env python3
"""Fails when a CTest case of the build tree has none of the suite's labels.

    check_labels.py CTEST BUILD_DIR
"""
import json
import subprocess
import sys

LABELS = {"quick", "system", "scenario", "soak", "cross"}


def main():
    ctest, build = sys.argv[1], sys.argv[2]
    listing = subprocess.run([ctest, "--test-dir", build, "--show-only=json-v1"],
                             check=True, capture_output=True, text=True).stdout
    unlabelled = []
    for test in json.loads(listing)["tests"]:
        labels = set()
        for prop in test.get("properties", []):
            if prop["name"] == "LABELS":
                labels.update(prop["value"])
        if not labels & LABELS:
            unlabelled.append(test["name"])
    for name in unlabelled:
        print(f"no label ({', '.join(sorted(LABELS))}): {name}")
    print(f"{len(unlabelled)} cases without a label")
    return 1 if unlabelled else 0


if __name__ == "__main__":
    sys.exit(main())
