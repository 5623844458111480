#!/usr/bin/env bash
# End-to-end rebuild benchmark on generated databanks.
#   bench/rebuild_bench.sh [SIZES...]      (default: 10000 100000 1000000)
# For each size: a databank of that many operations (2,000 accounts, 12
# months, 30 % analytic), a full rebuild timed with /usr/bin/time (wall time,
# peak memory), operations per second, and in the same run the time to copy
# the ten ledger tables with their indexes (the ratio rebuild / copy). After
# the largest size, an incremental rebuild after changes in its latest month.
# The copy time is the median of three copies, each started with nothing
# left to write back and ended with a sync.
# BUILD_DIR picks the build (default build/), WORK_DIR where the banks go.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
BUILD_DIR="${BUILD_DIR:-$root/build}"
WORK_DIR="${WORK_DIR:-${TMPDIR:-/tmp}/rebuild-bench}"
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

printf '%-10s %-12s %10s %12s %10s %10s %8s\n' kind operations wall_s ops_per_s peak_MiB copy_s ratio
last=""
for n in "${sizes[@]}"; do
  bank="$WORK_DIR/bank-$n"
  rm -rf "$bank"
  "$dbftool" gen "$bank" --operations "$n" --accounts 2000 --months 12 --analytic-share 0.3 --seed 7 >/dev/null
  # The generator's writes reach the disk before the clock starts.
  sync
  read -r secs kib code < <(timed_rebuild "$bank/" FULL)
  [[ "$code" == 1 ]] || { echo "full rebuild of $n ended with $code: $(cat "$WORK_DIR/stderr.txt")" >&2; exit 1; }
  copy=$(copy_ledger "$bank" "$WORK_DIR/copy")
  printf '%-10s %-12s %10.2f %12.0f %10.1f %10.3f %8.1f\n' full "$n" "$secs" "$(echo "$n / ($secs + 0.001)" | bc -l)" \
    "$(echo "$kib / 1024" | bc -l)" "$copy" "$(echo "$secs / ($copy + 0.0001)" | bc -l)"
  last="$n"
done

if [[ -n "$last" ]]; then
  bank="$WORK_DIR/bank-$last"
  "$dbftool" gen --change --last-month --seed 8 "$bank" >/dev/null
  sync
  read -r secs kib code < <(timed_rebuild "$bank/")
  [[ "$code" == 1 ]] || { echo "incremental rebuild ended with $code: $(cat "$WORK_DIR/stderr.txt")" >&2; exit 1; }
  printf '%-10s %-12s %10.2f %12s %10.1f\n' incremental "$last" "$secs" "-" "$(echo "$kib / 1024" | bc -l)"
fi
