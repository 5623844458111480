#!/usr/bin/env bash
# Benchmark of `dbftool verify` on generated databanks rebuilt in full.
#   bench/verify_bench.sh [SIZES...]      (default: 100000 1000000)
# For each size: a databank of that many operations made as
# rebuild_bench.sh makes it (2,000 accounts, 12 months, 30 % analytic,
# seed 7), rebuilt once in full, then `dbftool verify` timed RUNS times
# (default 3) with /usr/bin/time: the median wall time with the single runs,
# ledger rows per second and the peak memory. A verify that reports
# findings or fails stops the benchmark: a rebuilt bank must verify.
# BUILD_DIR picks the build (default build/), WORK_DIR where the banks go
# (a bank already there for a size is reused).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
BUILD_DIR="${BUILD_DIR:-$root/build}"
WORK_DIR="${WORK_DIR:-${TMPDIR:-/tmp}/verify-bench}"
RUNS="${RUNS:-3}"
[[ "$RUNS" =~ ^[1-9][0-9]*$ ]] || { echo "verify_bench: RUNS must be a positive number" >&2; exit 2; }
sizes=("$@")
((${#sizes[@]})) || sizes=(100000 1000000)

find_program() {
  local p
  p="$(find "$BUILD_DIR" -name "$1" -type f -perm -u+x -not -path '*/CMakeFiles/*' | head -n 1)"
  [[ -n "$p" ]] || { echo "verify_bench: $1 is not built in $BUILD_DIR" >&2; exit 2; }
  echo "$p"
}
rebuild="$(find_program ledger-rebuild)"
dbftool="$(find_program dbftool)"
mkdir -p "$WORK_DIR"

printf '%-10s %10s %12s %12s %10s  %s\n' operations "median s" "ledger rows" "rows/s" "peak MiB" "runs (s)"
for n in "${sizes[@]}"; do
  bank="$WORK_DIR/bank-$n"
  if [[ ! -f "$bank/.rebuilt" ]]; then
    rm -rf "$bank"
    "$dbftool" gen "$bank" --operations "$n" --accounts 2000 --months 12 --analytic-share 0.3 --seed 7 >/dev/null
    code=0
    "$rebuild" "$bank/" 1 >/dev/null 2>"$WORK_DIR/stderr.txt" || code=$?
    [[ "$code" == 1 ]] || { echo "rebuild of $n ended with $code: $(cat "$WORK_DIR/stderr.txt")" >&2; exit 1; }
    touch "$bank/.rebuilt"
  fi
  times=() peak=0 rows=0
  for ((run = 1; run <= RUNS; run++)); do
    code=0
    /usr/bin/time -f "%e %M" -o "$WORK_DIR/time.txt" "$dbftool" verify "$bank" >"$WORK_DIR/out.txt" 2>&1 || code=$?
    [[ "$code" == 0 ]] || { echo "verify of $n ended with $code:" >&2; tail -n 5 "$WORK_DIR/out.txt" >&2; exit 1; }
    read -r secs kib < <(tail -n 1 "$WORK_DIR/time.txt")
    times+=("$secs")
    ((kib > peak)) && peak=$kib
    rows="$(sed -n 's/^no findings in \([0-9]*\) ledger rows.*/\1/p' "$WORK_DIR/out.txt")"
  done
  median="$(printf '%s\n' "${times[@]}" | sort -n | sed -n "$(((RUNS + 1) / 2))p")"
  rate="$(awk -v r="$rows" -v s="$median" 'BEGIN { printf "%.0f", (s > 0 ? r / s : 0) }')"
  printf '%-10s %10s %12s %12s %10s  %s\n' "$n" "$median" "$rows" "$rate" "$((peak / 1024))" "${times[*]}"
done
