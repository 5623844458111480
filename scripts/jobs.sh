# Sourced by the build scripts: JOBS, the parallelism of builds and test
# runs, is the number of processors unless set (a positive whole number).
if [[ -z "${JOBS:-}" ]]; then
  JOBS=$(nproc 2>/dev/null || getconf _NPROCESSORS_ONLN 2>/dev/null || echo 2)
fi
if ! [[ "$JOBS" =~ ^[1-9][0-9]*$ ]]; then
  echo "${0##*/}: JOBS must be a positive number, not '$JOBS'" >&2
  exit 2
fi
export JOBS
