#!/usr/bin/env bash
# Builds the fuzzers of fuzz/ with clang, libFuzzer and the address and undefined-behaviour
# sanitizers (into build-fuzz/), and runs each for SECONDS (default 30) on a copy of its seeds
# in a scratch folder, so that fuzz/corpus stays small. Exits non-zero when any fuzzer finds a
# crash, a leak, undefined behaviour, a time-out or a broken rule; its log and the input that
# did it stay in the scratch folder (the script prints where; after a clean run it is removed
# unless it was named with KV_FUZZ_WORK).
#
#   scripts/fuzz.sh                 every fuzzer for 30 seconds
#   scripts/fuzz.sh 600             every fuzzer for ten minutes
#   scripts/fuzz.sh 60 ini_file     named fuzzers only
#   scripts/fuzz.sh --seeds         writes the seeds in fuzz/corpus anew (fuzz/make_seeds.cpp)
#
# KV_FUZZ_JOBS=2 runs two fuzzers at a time; KV_FUZZ_WORK names the scratch folder.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

bash scripts/deps.sh fuzz
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DKV_FUZZ=ON >/dev/null
cmake --build build-fuzz -j"$(nproc)"

if [[ ${1:-} == --seeds ]]; then
  rm -rf fuzz/corpus
  build-fuzz/fuzz/make_seeds fuzz/corpus
  echo "Seeds written to fuzz/corpus"
  exit 0
fi

seconds=${1:-30}
[[ $# -gt 0 ]] && shift
names=("$@")
if ((${#names[@]} == 0)); then
  for src in fuzz/*_fuzz.cpp; do
    n=$(basename "$src" .cpp)
    names+=("${n%_fuzz}")
  done
fi
jobs=${KV_FUZZ_JOBS:-1}
work=${KV_FUZZ_WORK:-$(mktemp -d "${TMPDIR:-/tmp}/kvfuzz.XXXXXX")}
mkdir -p "$work"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

run_one() {
  local name=$1 dir=$work/$1
  mkdir -p "$dir/corpus"
  [[ -d fuzz/corpus/$name ]] && cp -r "fuzz/corpus/$name/." "$dir/corpus/"
  local rc=0
  (cd "$dir" && "$root/build-fuzz/fuzz/${name}_fuzz" -max_total_time="$seconds" -timeout=25 \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$dir/" corpus >log 2>&1) || rc=$?
  local execs cov ft
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/log")
  cov=$(grep -o 'cov: [0-9]*' "$dir/log" | tail -n 1)
  ft=$(grep -o 'ft: [0-9]*' "$dir/log" | tail -n 1)
  printf '%-16s %s runs, %s, %s, corpus %s files, %ss\n' "$name" "${execs:-?}" "${cov:-cov: ?}" \
    "${ft:-ft: ?}" "$(find "$dir/corpus" -type f | wc -l)" "$seconds"
  if ((rc != 0)); then
    echo "FAILED: $name (exit $rc); log $dir/log" >&2
    grep -m 5 -E 'broken rule|ERROR|SUMMARY|runtime error' "$dir/log" >&2 || true
    ls "$dir"/crash-* "$dir"/leak-* "$dir"/timeout-* "$dir"/oom-* 2>/dev/null >&2 || true
    return 1
  fi
}

echo "Fuzzing ${#names[@]} targets for ${seconds}s each in $work"
failed=0
running=0
for name in "${names[@]}"; do
  if [[ ! -x build-fuzz/fuzz/${name}_fuzz ]]; then
    echo "No fuzzer named $name" >&2
    failed=1
    continue
  fi
  run_one "$name" &
  running=$((running + 1))
  if ((running >= jobs)); then
    wait -n || failed=1
    running=$((running - 1))
  fi
done
while ((running > 0)); do
  wait -n || failed=1
  running=$((running - 1))
done
if ((failed)); then
  echo "Fuzzing found problems (see above)." >&2
  exit 1
fi
echo "No fuzzer found a problem."
[[ -n ${KV_FUZZ_WORK:-} ]] || rm -rf "$work"
