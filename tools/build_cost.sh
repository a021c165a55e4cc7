#!/usr/bin/env bash
# What a cold build costs: the work tree as it is (committed or not) is copied
# to a scratch folder and built there from nothing, without ccache, as CI
# would on a new machine; prints wall time, CPU minutes (user + system) and
# the split of the build's steps by kind.
#   tools/build_cost.sh           the build
#   tools/build_cost.sh --tests   the build and then every test, as .ci/run
#   tools/build_cost.sh --keep    keeps the scratch folder and says where
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

tests=0
keep=0
for arg in "$@"; do
    case "$arg" in
    --tests) tests=1 ;;
    --keep) keep=1 ;;
    *)
        echo "usage: tools/build_cost.sh [--tests] [--keep]" >&2
        exit 2
        ;;
    esac
done

bash "$root/scripts/setup" >/dev/null
scratch=$(mktemp -d /tmp/plimor-build-cost.XXXXXX)
if [ $keep -eq 0 ]; then
    trap 'rm -rf "$scratch"' EXIT
fi
source_dir=$scratch/src
build=$scratch/build
mkdir -p "$source_dir"
(cd "$root" && git ls-files -co --exclude-standard -z | while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done |
    tar --null -T - -cf -) | tar -xf - -C "$source_dir"
# The npm files are installed, not tracked; a link spares the copy.
if [ -d "$root/third_party" ]; then
    ln -s "$root/third_party" "$source_dir/third_party"
fi

export CCACHE_DISABLE=1
export CI=${CI:-true}
measure() {
    local label=$1
    shift
    /usr/bin/time -f "%e %U %S" -o "$scratch/$label.time" "$@" >"$scratch/$label.log" 2>&1 || {
        tail -40 "$scratch/$label.log" >&2
        echo "$label failed; log: $scratch/$label.log" >&2
        keep=1
        trap - EXIT
        exit 1
    }
    read -r wall user sys <"$scratch/$label.time"
    awk -v label="$label" -v wall="$wall" -v user="$user" -v sys="$sys" 'BEGIN {
        printf "%-10s wall %6.1f min   CPU %6.1f min (user %6.1f, system %5.1f)\n",
            label, wall / 60, (user + sys) / 60, user / 60, sys / 60 }'
}

echo "cold build of $(cd "$root" && git describe --always --dirty) on $(nproc) cores"
measure configure cmake -S "$source_dir" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Check
measure build cmake --build "$build" --parallel "$(nproc)"
if [ $tests -eq 1 ]; then
    measure tests ctest --test-dir "$build" --output-on-failure --parallel "$(nproc)" --timeout 600
    grep -E "tests passed|tests failed" "$scratch/tests.log" || true
fi
echo "build steps by kind:"
python3 "$root/tools/ninja_cost.py" "$build/.ninja_log"
if [ $keep -eq 1 ]; then
    echo "kept: $scratch"
fi
