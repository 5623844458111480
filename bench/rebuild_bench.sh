#!/usr/bin/env bash
# End-to-end rebuild benchmark on generated databanks.
#   bench/rebuild_bench.sh [SIZES...]      (default: 10000 100000 1000000)
# For each size: a databank of that many operations (2,000 accounts, 12
# months, 30 % analytic), a full rebuild timed with /usr/bin/time (wall time,
# peak memory), operations per second, and in the same run the time to copy
# the ten ledger tables with their indexes (the ratio rebuild / copy). For
# the largest size also an incremental rebuild after changes in its latest
# month, made on a bank rebuilt in full once, and its share of the full one.
# Each rebuild is timed RUNS times (default 5), every time on a fresh copy
# of the same starting databank, and the median is reported with the single
# runs beside it: one run's time swings widely on a shared machine, and by
# a third over a few minutes. So the full and the incremental rebuild take
# turns, one of each per round, and each round's share is printed as well.
# Peak memory is the largest of the runs. The copy time is the median of
# three copies, each started with nothing left to write back and ended with
# a sync.
# BUILD_DIR picks the build (default build/), WORK_DIR where the banks go.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
BUILD_DIR="${BUILD_DIR:-$root/build}"
WORK_DIR="${WORK_DIR:-${TMPDIR:-/tmp}/rebuild-bench}"
RUNS="${RUNS:-5}"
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

# Rebuilds a fresh copy of the bank $1 in $2 with the further arguments;
# $2 keeps the result. Prints "seconds peak_kib". Stops the benchmark when
# the rebuild does not end with 1 (rebuilt).
fresh_rebuild() {
  local from="$1" bank="$2" what="$3"
  shift 3
  local secs kib code
  rm -rf "$bank" && cp -a "$from" "$bank"
  # The copy reaches the disk before the clock starts.
  sync
  read -r secs kib code < <(timed_rebuild "$bank/" "$@")
  [[ "$code" == 1 ]] || { echo "$what ended with $code: $(cat "$WORK_DIR/stderr.txt")" >&2; exit 1; }
  echo "$secs $kib"
}

median() { printf '%s\n' "$@" | sort -g | sed -n "$((($# + 1) / 2))p"; }
largest() { printf '%s\n' "$@" | sort -g | tail -n 1; }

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
last_size="${sizes[${#sizes[@]} - 1]}"
for n in "${sizes[@]}"; do
  source_bank="$WORK_DIR/source-$n"
  bank="$WORK_DIR/bank-$n"
  rm -rf "$source_bank"
  "$dbftool" gen "$source_bank" --operations "$n" --accounts 2000 --months 12 --analytic-share 0.3 --seed 7 >/dev/null
  incremental=false
  if [[ "$n" == "$last_size" ]]; then
    # The change set goes into a bank rebuilt in full once, untimed.
    incremental=true
    changed_bank="$WORK_DIR/changed-$n"
    fresh_rebuild "$source_bank" "$changed_bank" "full rebuild of $n" FULL >/dev/null
    "$dbftool" gen --change --last-month --seed 8 "$changed_bank" >/dev/null
  fi
  # The full and the incremental rebuild take turns, so that both meet the
  # same spells of a shared machine; each round also gives a share.
  full_times=() full_kib=() inc_times=() inc_kib=() shares=()
  for ((run = 0; run < RUNS; run++)); do
    read -r secs kib < <(fresh_rebuild "$source_bank" "$bank" "full rebuild of $n" FULL)
    full_times+=("$secs") full_kib+=("$kib")
    if $incremental; then
      read -r isecs ikib < <(fresh_rebuild "$changed_bank" "$WORK_DIR/incremental-$n" "incremental rebuild")
      inc_times+=("$isecs") inc_kib+=("$ikib")
      shares+=("$(printf '%.1f' "$(echo "100 * $isecs / $secs" | bc -l)")")
    fi
  done
  rm -rf "$source_bank"
  secs=$(median "${full_times[@]}")
  copy=$(copy_ledger "$bank" "$WORK_DIR/copy")
  printf '%-11s %-10s %8.2f %10.0f %9.1f %8.3f %7.1f  %s\n' full "$n" "$secs" "$(echo "$n / ($secs + 0.001)" | bc -l)" \
    "$(echo "$(largest "${full_kib[@]}") / 1024" | bc -l)" "$copy" "$(echo "$secs / ($copy + 0.0001)" | bc -l)" \
    "$(IFS=/; echo "${full_times[*]}")"
  if $incremental; then
    isecs=$(median "${inc_times[@]}")
    printf '%-11s %-10s %8.2f %10s %9.1f %8s %6.1f%%  %s\n' incremental "$n" "$isecs" "-" \
      "$(echo "$(largest "${inc_kib[@]}") / 1024" | bc -l)" "-" "$(echo "100 * $isecs / $secs" | bc -l)" \
      "$(IFS=/; echo "${inc_times[*]}")"
    echo "share of the full rebuild in each round (%): $(IFS=/; echo "${shares[*]}"); median $(median "${shares[@]}")"
    rm -rf "$changed_bank" "$WORK_DIR/incremental-$n"
  fi
done
