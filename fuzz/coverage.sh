#!/usr/bin/env bash
# Branch coverage of the table library (dbf/) that the table fuzzers reach
# over their corpora: builds each target with clang's source-based coverage,
# runs every input of its corpus once, and prints llvm-cov's report for
# dbf/. Fuzzing first (fuzz/run.sh, or the target with a corpus directory)
# and pointing this at the grown corpus shows what the fuzzing reached.
# Usage: fuzz/coverage.sh <work-dir> [open-corpus-dir] [number-corpus-dir]
set -euo pipefail

if [ $# -lt 1 ] || [ $# -gt 3 ]; then
    echo "usage: $0 <work-dir> [open-corpus-dir] [number-corpus-dir]" >&2
    exit 2
fi
mkdir -p "$1"
work=$(cd "$1" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
open_corpus=$(cd "${2:-$root/fuzz/corpus/open}" && pwd)
number_corpus=$(cd "${3:-$root/fuzz/corpus/number}" && pwd)

flags=(-std=c++20 -O1 -g -fsanitize=fuzzer -fprofile-instr-generate -fcoverage-mapping
       -I"$root" -I"$root/tests")
libraries=("$root"/dbf/*.cpp "$root"/tests/fake/*.cpp)

profiles=()
for pair in "fuzz_dbf_open:$open_corpus" "fuzz_dbf_format_number:$number_corpus"; do
    target=${pair%%:*}
    corpus=${pair#*:}
    clang++ "${flags[@]}" "$root/fuzz/$target.cpp" "${libraries[@]}" -o "$work/$target"
    # -runs=0 runs each input of the corpus once and stops.
    (cd "$work" && LLVM_PROFILE_FILE="$work/$target.profraw" \
        "./$target" -runs=0 "$corpus" >"$work/$target.log" 2>&1)
    profiles+=("$work/$target.profraw")
done
llvm-profdata merge -sparse "${profiles[@]}" -o "$work/dbf.profdata"
llvm-cov report "$work/fuzz_dbf_open" -object "$work/fuzz_dbf_format_number" \
    -instr-profile="$work/dbf.profdata" -show-branch-summary "$root"/dbf/*.cpp
