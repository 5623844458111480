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
# The same rebuilds run once more per round with another process holding
# one ledger table open shared (the tests' table holder), which makes them
# work on a shared ledger, and so does a full rebuild of the changed bank
# (a ledger built before, as an office's is), exclusive and shared. A
# second table at the end compares the six kinds: wall time and its ratio to the exclusive rebuild of the same kind,
# the file-system calls the program counted (LEDGER_REBUILD_IO_STATS=1) per
# 1,000 operations, the bytes it wrote to the ledger tables (dbf and cdx
# kinds) and to its own files (new files, patches and the rest: the run
# journal and log), and the size of the ten ledger tables with their
# indexes after the run.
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
holder="$(find_program e2e_holder)"
mkdir -p "$WORK_DIR"

now() { date +%s.%N; }

# Runs the rebuild on a bank, counting its file-system calls; prints
# "seconds peak_kib exit_code".
timed_rebuild() {
  local stats="$WORK_DIR/time.txt" code=0
  LEDGER_REBUILD_IO_STATS=1 /usr/bin/time -f "%e %M" -o "$stats" "$rebuild" "$@" >/dev/null \
    2>"$WORK_DIR/stderr.txt" || code=$?
  echo "$(cat "$stats" | tail -n 1) $code"
}

# From the program's counts on standard error ("io KIND: opens N, reads N
# (X MiB), writes N (X MiB), ..."): "calls ledger_bytes own_bytes", every
# call of every kind, the bytes written to the ledger tables (dbf, cdx) and
# to the run's own files (every other kind).
io_counts() {
  awk '
    /^io [^:]*: / {
      kind = $0; sub(/^io /, "", kind); sub(/:.*/, "", kind)
      rest = $0; sub(/^io [^:]*: /, "", rest)
      n = split(rest, items, ", ")
      for (i = 1; i <= n; i++) {
        split(items[i], w, " ")
        calls += w[2]
        if (w[1] == "writes" && w[3] != "") {
          value = w[3]; sub(/\(/, "", value); unit = w[4]; sub(/\)/, "", unit)
          bytes = value * (unit == "KiB" ? 1024 : unit == "MiB" ? 1048576 : unit == "GiB" ? 1073741824 : 1)
          if (kind == "dbf" || kind == "cdx") ledger += bytes; else own += bytes
        }
      }
    }
    END { printf "%d %.0f %.0f\n", calls, ledger, own }' "$1"
}

ledger_bytes() {
  local total=0 t
  for t in mledger mledgerk mledgera mledgerka mledgerm sledger sledgerk sledgera sledgerka sledgerm; do
    total=$((total + $(stat -c %s "$1/$t.dbf") + $(stat -c %s "$1/$t.cdx")))
  done
  echo "$total"
}

# Rebuilds a fresh copy of the bank $1 in $2 with the further arguments;
# $2 keeps the result. With $4 "shared", another process holds one ledger
# table of the copy open shared throughout the run. Prints "seconds
# peak_kib calls ledger_bytes_written own_bytes_written ledger_bytes".
# Stops the benchmark when the rebuild does not end with 1 (rebuilt).
fresh_rebuild() {
  local from="$1" bank="$2" what="$3" hold="$4"
  shift 4
  local secs kib code answer
  rm -rf "$bank" && cp -a "$from" "$bank"
  if [[ "$hold" == shared ]]; then
    coproc HOLDER { "$holder"; }
    echo "shared $bank/mledgera.dbf" >&"${HOLDER[1]}"
    read -r answer <&"${HOLDER[0]}"
    [[ "$answer" == 1 ]] || { echo "$what: the holder could not open mledgera.dbf shared" >&2; exit 1; }
  fi
  # The copy reaches the disk before the clock starts.
  sync
  read -r secs kib code < <(timed_rebuild "$bank/" "$@")
  if [[ "$hold" == shared ]]; then
    echo close >&"${HOLDER[1]}"
    read -r answer <&"${HOLDER[0]}"
    local pid="$HOLDER_PID"
    exec {HOLDER[1]}>&-
    wait "$pid"
  fi
  [[ "$code" == 1 ]] || { echo "$what ended with $code: $(cat "$WORK_DIR/stderr.txt")" >&2; exit 1; }
  echo "$secs $kib $(io_counts "$WORK_DIR/stderr.txt") $(ledger_bytes "$bank")"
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
shared_lines=()
mib() { echo "$1 / 1048576" | bc -l; }
# One line of the second table: kind, size, the exclusive kind's median
# seconds, then the runs' "seconds calls ledger_written own_written size".
mode_line() {
  local kind="$1" n="$2" base="$3"
  shift 3
  local secs=() calls=() led=() own=() size=() s c l o z
  for run in "$@"; do
    read -r s c l o z <<<"$run"
    secs+=("$s") calls+=("$c") led+=("$l") own+=("$o") size+=("$z")
  done
  local m
  m=$(median "${secs[@]}")
  printf '%-19s %-10s %8.2f %6.2f %11.0f %12.1f %10.1f %10.1f  %s' "$kind" "$n" "$m" \
    "$(echo "$m / ($base + 0.001)" | bc -l)" "$(echo "1000 * $(median "${calls[@]}") / $n" | bc -l)" \
    "$(mib "$(median "${led[@]}")")" "$(mib "$(median "${own[@]}")")" "$(mib "$(median "${size[@]}")")" \
    "$(IFS=/; echo "${secs[*]}")"
}
for n in "${sizes[@]}"; do
  source_bank="$WORK_DIR/source-$n"
  bank="$WORK_DIR/bank-$n"
  rm -rf "$source_bank"
  "$dbftool" gen "$source_bank" --operations "$n" --accounts 2000 --months 12 --analytic-share 0.3 --seed 7 >/dev/null
  # The change set goes into a bank rebuilt in full once, untimed.
  changed_bank="$WORK_DIR/changed-$n"
  fresh_rebuild "$source_bank" "$changed_bank" "full rebuild of $n" exclusive FULL >/dev/null
  "$dbftool" gen --change --last-month --seed 8 "$changed_bank" >/dev/null
  # The six kinds take turns, so that all meet the same spells of a shared
  # machine; each round also gives the incremental rebuild's share.
  full_times=() full_kib=() inc_times=() inc_kib=() shares=()
  full_runs=() full_shared_runs=() inc_runs=() inc_shared_runs=() built_runs=() built_shared_runs=()
  for ((run = 0; run < RUNS; run++)); do
    read -r secs kib calls led own size < <(fresh_rebuild "$source_bank" "$bank" "full rebuild of $n" exclusive FULL)
    full_times+=("$secs") full_kib+=("$kib") full_runs+=("$secs $calls $led $own $size")
    read -r isecs ikib calls led own size < <(fresh_rebuild "$changed_bank" "$WORK_DIR/incremental-$n" \
      "incremental rebuild of $n" exclusive)
    inc_times+=("$isecs") inc_kib+=("$ikib") inc_runs+=("$isecs $calls $led $own $size")
    shares+=("$(printf '%.1f' "$(echo "100 * $isecs / $secs" | bc -l)")")
    read -r ssecs _ calls led own size < <(fresh_rebuild "$source_bank" "$WORK_DIR/shared-$n" \
      "shared full rebuild of $n" shared FULL)
    full_shared_runs+=("$ssecs $calls $led $own $size")
    read -r ssecs _ calls led own size < <(fresh_rebuild "$changed_bank" "$WORK_DIR/shared-$n" \
      "shared incremental rebuild of $n" shared)
    inc_shared_runs+=("$ssecs $calls $led $own $size")
    read -r ssecs _ calls led own size < <(fresh_rebuild "$changed_bank" "$WORK_DIR/shared-$n" \
      "full rebuild of the built ledger of $n" exclusive FULL)
    built_runs+=("$ssecs $calls $led $own $size")
    read -r ssecs _ calls led own size < <(fresh_rebuild "$changed_bank" "$WORK_DIR/shared-$n" \
      "shared full rebuild of the built ledger of $n" shared FULL)
    built_shared_runs+=("$ssecs $calls $led $own $size")
  done
  rm -rf "$source_bank" "$WORK_DIR/shared-$n"
  secs=$(median "${full_times[@]}")
  copy=$(copy_ledger "$bank" "$WORK_DIR/copy")
  printf '%-11s %-10s %8.2f %10.0f %9.1f %8.3f %7.1f  %s\n' full "$n" "$secs" "$(echo "$n / ($secs + 0.001)" | bc -l)" \
    "$(echo "$(largest "${full_kib[@]}") / 1024" | bc -l)" "$copy" "$(echo "$secs / ($copy + 0.0001)" | bc -l)" \
    "$(IFS=/; echo "${full_times[*]}")"
  isecs=$(median "${inc_times[@]}")
  printf '%-11s %-10s %8.2f %10s %9.1f %8s %6.1f%%  %s\n' incremental "$n" "$isecs" "-" \
    "$(echo "$(largest "${inc_kib[@]}") / 1024" | bc -l)" "-" "$(echo "100 * $isecs / $secs" | bc -l)" \
    "$(IFS=/; echo "${inc_times[*]}")"
  echo "share of the full rebuild in each round (%): $(IFS=/; echo "${shares[*]}"); median $(median "${shares[@]}")"
  rm -rf "$changed_bank" "$WORK_DIR/incremental-$n"
  shared_lines+=("$(mode_line full "$n" "$secs" "${full_runs[@]}")"
                 "$(mode_line full-shared "$n" "$secs" "${full_shared_runs[@]}")"
                 "$(mode_line incremental "$n" "$isecs" "${inc_runs[@]}")"
                 "$(mode_line incremental-shared "$n" "$isecs" "${inc_shared_runs[@]}")")
  built_times=()
  for r in "${built_runs[@]}"; do built_times+=("${r%% *}"); done
  built=$(median "${built_times[@]}")
  shared_lines+=("$(mode_line full-built "$n" "$built" "${built_runs[@]}")"
                 "$(mode_line full-built-shared "$n" "$built" "${built_shared_runs[@]}")")
done
echo
echo "exclusive and shared ledger (shared: another process holds mledgera open shared)"
printf '%-19s %-10s %8s %6s %11s %12s %10s %10s  %s\n' kind operations wall_s ratio calls_per_1k \
  ledger_wr_MiB own_wr_MiB ledger_MiB runs_s
printf '%s\n' "${shared_lines[@]}"
