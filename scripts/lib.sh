# Sourced by the scripts: steps whose output goes to a log that a failure
# shows, and the cache of third-party builds.

# report_failure LOG WHAT STATUS: what failed, the log's first error, its last
# lines and where the rest is.
report_failure() {
  local log=$1 what=$2 status=$3 first
  echo "$what failed (exit status $status)" >&2
  first=$(grep -m 1 -E '(^|[^[:alnum:]_])([Ee]rror|ERROR)([: ]|$)' "$log" ||
    grep -m 1 -E '^FAILED' "$log" || true)
  [ -z "$first" ] || echo "first error: $first" >&2
  echo "the last lines of $log:" >&2
  tail -n 25 "$log" | sed 's/^/  /' >&2
}

# step LOG WHAT COMMAND...: runs COMMAND with its output in LOG; on failure
# reports it and returns COMMAND's status.
step() {
  local log=$1 what=$2 status=0
  shift 2
  mkdir -p "$(dirname "$log")"
  "$@" >"$log" 2>&1 || status=$?
  [ $status -eq 0 ] || report_failure "$log" "$what" $status
  return $status
}

# tests LOG WHAT COMMAND...: a test run through step, and its closing line
# (ctest's count, or GoogleTest's) on the screen too.
tests() {
  local log=$1 what=$2
  shift 2
  step "$log" "$what" "$@"
  grep -E '^[0-9]+% tests passed|^\[  PASSED  \]' "$log" || true
}

# The folder third-party builds are kept in, outside the work tree: made
# owner-only, and refused where someone else could have put what the build
# would link (a shared /tmp when HOME is unset, for one).
kavix_cache() {
  local home=${HOME:-$(getent passwd "$(id -u)" | cut -d: -f6)}
  if [ -z "${KAVIX_CACHE_DIR:-}${XDG_CACHE_HOME:-}" ] && [ -z "$home" ]; then
    echo "no home folder for the build cache: set KAVIX_CACHE_DIR" >&2
    return 1
  fi
  local cache=${KAVIX_CACHE_DIR:-${XDG_CACHE_HOME:-$home/.cache}/kavix}
  mkdir -p "$cache"
  chmod go-w "$cache"
  if [ "$(stat -c %u "$cache")" != "$(id -u)" ] || [ -L "$cache" ]; then
    echo "the build cache $cache is not this user's own folder" >&2
    return 1
  fi
  echo "$cache"
}

# How many jobs third-party builds run at once: JOBS, else the CPUs this
# process may use (which taskset limits).
build_jobs() { echo "${JOBS:-$(nproc)}"; }

# show_progress PID LOG WHAT: while PID runs, what its log says last and how
# long it has taken, as apt and ninja show it: redrawn in place on a
# terminal, a line every half minute elsewhere.
show_progress() {
  local pid=$1 log=$2 what=$3 started=$SECONDS shown=0 last
  while kill -0 "$pid" 2>/dev/null; do
    sleep 2
    last=$(tail -n 1 "$log" 2>/dev/null | tr -cd '[:print:]' | cut -c 1-60)
    if [ -t 2 ]; then
      printf '\r\033[K  %s: %ds, %s' "$what" $((SECONDS - started)) "$last" >&2
    elif [ $((SECONDS - shown)) -ge 30 ]; then
      shown=$SECONDS
      printf '  %s: %ds, %s\n' "$what" $((SECONDS - started)) "$last" >&2
    fi
  done
  [ ! -t 2 ] || printf '\r\033[K' >&2
}

# build_once NAME WHAT FUNCTION: unless CACHE/NAME is complete, runs FUNCTION
# in a fresh folder, with $prefix set to CACHE/NAME, its output in
# CACHE/NAME.log; prints the prefix. A failed build is remembered and not tried
# again until its marker is removed, so that every later run does not quietly
# download and fail once more.
build_once() {
  local name=$1 what=$2 function=$3 cache status
  cache=$(kavix_cache)
  prefix=$cache/$name
  local log=$cache/$name.log failed=$cache/$name.failed
  if [ -f "$prefix/.complete" ]; then
    echo "$prefix"
    return 0
  fi
  if [ -f "$failed" ]; then
    echo "$what did not build ($(cat "$failed")); its log: $log" >&2
    echo "to try again: rm $failed" >&2
    return 1
  fi
  echo "Building $what once (a few minutes, $(build_jobs) jobs at a time; JOBS=N sets how many);" \
    "its output goes to $log" >&2
  work=$(mktemp -d)
  # In a subshell of its own, so that the first failing step ends it; its
  # progress shown meanwhile.
  set +e
  (set -e; cd "$work"; "$function") >"$log" 2>&1 &
  local builder=$!
  show_progress "$builder" "$log" "$what"
  wait "$builder"
  status=$?
  set -e
  rm -rf "$work"
  if [ $status -ne 0 ]; then
    report_failure "$log" "Building $what" $status
    date -u '+%F %T UTC' >"$failed"
    echo "to try again: rm $failed" >&2
    return 1
  fi
  echo "$prefix"
}

# gmp_source SUITE: GMP's source from that Debian suite, unpacked into ./gmp,
# ready to configure. Debian's tarball has no doc/, on which configure would
# otherwise fail.
gmp_source() {
  "$(dirname "${BASH_SOURCE[0]}")/fetch-debian-source" gmp "$1" "$PWD"
  sed -i 's| doc/Makefile | |; /"doc\/Makefile")/d' gmp/configure
  sed -i '/^SUBDIRS = /s/ doc$//' gmp/Makefile.in
}
