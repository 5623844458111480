#!/usr/bin/env bash
# End-to-end rebuild benchmark on generated databanks.
#   bench/rebuild_bench.sh [SIZES...]      (default: 10000 100000 1000000)
# For each size: a databank of that many operations (2,000 accounts, 12
# months, 30 % analytic), a full rebuild timed with /usr/bin/time (wall time,
# peak memory), operations per second, and in the same run the time to copy
# the ten ledger tables with their indexes (the ratio rebuild / copy). After
# the largest size, an incremental rebuild after changes in its latest month.
# Each rebuild is timed RUNS times (default 3), every time on a fresh copy
# of the same starting databank, and the median is reported with the single
# runs beside it: one run's time swings widely on a shared machine. Peak
# memory is the largest of the runs. The copy time is the median of three
# copies, each started with nothing left to write back and ended with a sync.
# BUILD_DIR picks the build (default build/), WORK_DIR where the banks go.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
BUILD_DIR="${BUILD_DIR:-$root/build}"
WORK_DIR="${WORK_DIR:-${TMPDIR:-/tmp}/rebuild-bench}"
RUNS="${RUNS:-3}"
[[ "$RUNS" =~ ^[1-9][0-9]*$ ]] || { echo "rebuild_bench: RUNS must be a positive number" >&2; exit 2; }
sizes=("$@")
((${#sizes[@]})) || sizes=(10000 100000 1000000)

find_program() {
  local p
  p="$(find "$BUILD_DIR" -name "$1" -type f -perm -u+x -not -path '*/CMakeFiles/*' | head -n 1)"
  [[ -n "$p" ]] || { echo "rebuild_bench: $1 is not built in $BUILD_DIR" >&2; exit 2; }
  echo "$p"
}
rebuild="$(find_program ledger-rebuild)"
dbftool="$(find_program dbftool)"
mkdir -p "$WORK_DIR"

now() { date +%s.%N; }

# Runs the rebuild on a bank; prints "seconds peak_kib exit_code".
timed_rebuild() {
  local stats="$WORK_DIR/time.txt" code=0
  /usr/bin/time -f "%e %M" -o "$stats" "$rebuild" "$@" >/dev/null 2>"$WORK_DIR/stderr.txt" || code=$?
  echo "$(cat "$stats" | tail -n 1) $code"
}

# Rebuilds a fresh copy of the bank $1 in $2, RUNS times, with the further
# arguments; $2 keeps the last run's result. Prints "median_seconds
# peak_kib runs", runs being the single times joined by slashes. Stops the
# benchmark when a rebuild does not end with 1 (rebuilt).
repeated_rebuild() {
  local from="$1" bank="$2" what="$3"
  shift 3
  local times=() peak=0 secs kib code
  for ((run = 0; run < RUNS; run++)); do
    rm -rf "$bank" && cp -a "$from" "$bank"
    # The copy reaches the disk before the clock starts.
    sync
    read -r secs kib code < <(timed_rebuild "$bank/" "$@")
    [[ "$code" == 1 ]] || { echo "$what ended with $code: $(cat "$WORK_DIR/stderr.txt")" >&2; exit 1; }
    times+=("$secs")
    ((kib > peak)) && peak=$kib
  done
  local sorted median
  sorted=$(printf '%s\n' "${times[@]}" | sort -g)
  median=$(sed -n "$(((RUNS + 1) / 2))p" <<<"$sorted")
  echo "$median $peak $(IFS=/; echo "${times[*]}")"
}

# Copies the ten ledger tables with their indexes and syncs; prints the
# seconds. The rebuild's own unwritten pages reach the disk before the clock
# starts, so that the copy is not charged for them.
copy_ledger_once() {
  local from="$1" to="$2"
  rm -rf "$to" && mkdir -p "$to"
  sync
  local start end
  start=$(now)
  for t in mledger mledgerk mledgera mledgerka mledgerm sledger sledgerk sledgera sledgerka sledgerm; do
    cp "$from/$t.dbf" "$from/$t.cdx" "$to/"
  done
  sync
  end=$(now)
  echo "$end - $start" | bc
}

# The median of three copies: one copy's time swings widely on a shared disk.
copy_ledger() {
  local times=()
  for _ in 1 2 3; do times+=("$(copy_ledger_once "$@")"); done
  rm -rf "$2"
  printf '%s\n' "${times[@]}" | sort -g | sed -n 2p
}

printf '%-11s %-10s %8s %10s %9s %8s %7s  %s\n' kind operations wall_s ops_per_s peak_MiB copy_s ratio runs_s
last=""
for n in "${sizes[@]}"; do
  source_bank="$WORK_DIR/source-$n"
  bank="$WORK_DIR/bank-$n"
  rm -rf "$source_bank"
  "$dbftool" gen "$source_bank" --operations "$n" --accounts 2000 --months 12 --analytic-share 0.3 --seed 7 >/dev/null
  read -r secs kib runs < <(repeated_rebuild "$source_bank" "$bank" "full rebuild of $n" FULL)
  rm -rf "$source_bank"
  copy=$(copy_ledger "$bank" "$WORK_DIR/copy")
  printf '%-11s %-10s %8.2f %10.0f %9.1f %8.3f %7.1f  %s\n' full "$n" "$secs" "$(echo "$n / ($secs + 0.001)" | bc -l)" \
    "$(echo "$kib / 1024" | bc -l)" "$copy" "$(echo "$secs / ($copy + 0.0001)" | bc -l)" "$runs"
  last="$n"
  full_secs="$secs"
done

if [[ -n "$last" ]]; then
  changed_bank="$WORK_DIR/changed-$last"
  bank="$WORK_DIR/bank-$last"
  rm -rf "$changed_bank"
  mv "$bank" "$changed_bank"
  "$dbftool" gen --change --last-month --seed 8 "$changed_bank" >/dev/null
  read -r secs kib runs < <(repeated_rebuild "$changed_bank" "$bank" "incremental rebuild")
  rm -rf "$changed_bank"
  printf '%-11s %-10s %8.2f %10s %9.1f %8s %6.1f%%  %s\n' incremental "$last" "$secs" "-" "$(echo "$kib / 1024" | bc -l)" \
    "-" "$(echo "100 * $secs / $full_secs" | bc -l)" "$runs"
fi
