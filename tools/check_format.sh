#!/usr/bin/env bash
# Fails when a tracked or new C++ source differs from what clang-format-14
# makes of it. Another clang-format version lays code out differently, so
# only Debian 12's one is trusted.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
if ! command -v clang-format-14 >/dev/null; then
    echo "clang-format-14 is missing; run scripts/setup" >&2
    exit 1
fi
mapfile -t files < <(git ls-files -co --exclude-standard -- '*.cpp' '*.h' '*.c' | while read -r f; do [ -f "$f" ] && echo "$f"; done)
if [ "${1:-}" = "--fix" ]; then
    clang-format-14 -i "${files[@]}"
    exit 0
fi
if ! clang-format-14 --dry-run --Werror "${files[@]}" 2>/tmp/plimor-format.$$; then
    grep -E '^[^ ].*: (error|warning):' /tmp/plimor-format.$$ | cut -d: -f1 | sort -u | sed 's/^/not formatted: /' >&2
    rm -f /tmp/plimor-format.$$
    echo "run tools/check_format.sh --fix" >&2
    exit 1
fi
rm -f /tmp/plimor-format.$$
# Qt would draw a tip that looks like HTML as rich text.
if ! python3 tools/check_tooltips.py "$root" >&2; then
    exit 1
fi
# g++ 12 destroys a lambda or braced temporary of a co_await twice.
if ! python3 tools/check_coawait.py "$root" >&2; then
    exit 1
fi
# A type declared to Qt twice breaks the batches that put both together.
if ! python3 tools/check_metatypes.py "$root" >&2; then
    exit 1
fi
echo "format: every C++ source is as clang-format-14 lays it out"
