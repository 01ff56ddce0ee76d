#!/usr/bin/env bash
# Runs the fuzz targets of a fuzz-preset build side by side and reports, per
# target, the executions, the time and the findings.
#
#   fuzz/campaign.sh [-t seconds] [-s slice] [-b build] [-o out] target=workers...
#
#   -t  how long each target runs (default 3600)
#   -s  the longest single job (default 900). Each target runs
#       workers x (seconds / slice) jobs, `workers` at a time: a job that
#       stops on a finding leaves its worker to the next job, not idle
#   -b  the fuzz preset's build tree (default build/fuzz)
#   -o  where corpora, logs and findings go (default build/fuzz-campaign);
#       a corpus left there by an earlier run is carried on
#
# Each target starts from its committed corpus (fuzz/corpus/<target>) and
# keeps what it finds new in <out>/<target>/corpus; findings land in
# <out>/<target>/findings. The exit status is 1 when there are findings.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

seconds=3600 slice=900 build=$root/build/fuzz out=$root/build/fuzz-campaign
while getopts "t:s:b:o:" opt; do
  case $opt in
    t) seconds=$OPTARG ;;
    s) slice=$OPTARG ;;
    b) build=$(cd "$OPTARG" && pwd) ;;
    o) mkdir -p "$OPTARG" && out=$(cd "$OPTARG" && pwd) ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
[ $# -gt 0 ] || { echo "usage: $0 [-t seconds] [-s slice] [-b build] [-o out] target=workers..." >&2; exit 2; }

rounds=$(( (seconds + slice - 1) / slice ))
jobTime=$(( seconds / rounds ))

# A smaller quarantine than ASan's 256 MB keeps many workers within memory;
# a leak at exit is a finding like any other.
export ASAN_OPTIONS=${ASAN_OPTIONS:-quarantine_size_mb=64:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}

pids=()
for arg in "$@"; do
  target=${arg%%=*} workers=${arg#*=}
  [ "$workers" != "$arg" ] || workers=1
  binary=$build/fuzz_$target
  [ -x "$binary" ] || { echo "no fuzz target $binary (build the fuzz preset first)" >&2; exit 2; }
  dir=$out/$target
  mkdir -p "$dir/corpus" "$dir/findings"
  rm -f "$dir"/fuzz-*.log
  # Jobs start all through the run: each starts from this copy, so that a
  # rebuild meanwhile does not change what is being fuzzed.
  cp "$binary" "$dir/fuzz_$target"
  # And the build's libraries it needs, which it finds beside itself.
  for lib in $(readelf -d "$binary" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p'); do
    if [ -e "$build/$lib" ]; then cp -L "$build/$lib" "$dir/$lib"; fi
  done
  binary=$dir/fuzz_$target
  echo "== $target: $workers workers, $((workers * rounds)) jobs of ${jobTime}s"
  # Each job writes its own log, fuzz-<n>.log, where it runs.
  (cd "$dir" && "$binary" -jobs=$((workers * rounds)) -workers="$workers" \
      -max_total_time="$jobTime" -print_final_stats=1 \
      -dict="$root/fuzz/sgi.dict" -max_len=4096 -timeout=10 -rss_limit_mb=1024 -malloc_limit_mb=256 \
      -artifact_prefix="$dir/findings/" \
      "$dir/corpus" "$root/fuzz/corpus/$target" >"$dir/driver.log" 2>&1) &
  pids+=($!)
done
start=$(date +%s)
for pid in "${pids[@]}"; do wait "$pid" || true; done
elapsed=$(( $(date +%s) - start ))

status=0
printf '%-10s %14s %10s %10s %9s\n' target executions exec/s corpus findings
for arg in "$@"; do
  target=${arg%%=*}
  dir=$out/$target
  runs=$(cat "$dir"/fuzz-*.log 2>/dev/null | sed -n 's/^stat::number_of_executed_units: //p' | awk '{s += $1} END {print s + 0}')
  found=$(find "$dir/findings" -type f | wc -l)
  corpus=$(find "$dir/corpus" -type f | wc -l)
  printf '%-10s %14d %10d %10d %9d\n' "$target" "$runs" $(( runs / (elapsed > 0 ? elapsed : 1) )) "$corpus" "$found"
  [ "$found" -eq 0 ] || status=1
done
echo "wall time: ${elapsed}s"
[ "$status" -eq 0 ] || echo "findings: $(find "$out" -path '*/findings/*' -type f | tr '\n' ' ')"
exit "$status"
