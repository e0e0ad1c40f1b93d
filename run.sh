#!/usr/bin/env bash
# Builds the converter (Release) and converts the project's own sample databases:
# each sample kind is made in the older format, converted 4 => 5 and the result back
# 5 => 4 with qrdconvert, and both results are compared with the original, definitions
# and values byte by byte. One line per conversion; the exit status is non-zero at the
# first failure. Needs no display and never asks for input (run ./test.sh first on a
# fresh machine: it installs the packages the build needs). QRD_JOBS sets the build's
# job count (default: every core). It says first what it builds, shows the build's
# progress and its time, and shows the configure output when configuring fails.
set -euo pipefail
cd "$(dirname "$(readlink -f "$0")")"
exec </dev/null
unset DISPLAY WAYLAND_DISPLAY

build=build/release
jobs=${QRD_JOBS:-$(nproc)}
echo "run.sh: building qrdconvert and qrdconvert-sample (Release) in $build with $jobs jobs;" \
  "a first build compiles several hundred files and may take 10 to 30 minutes, later runs only what changed."
started=$SECONDS
# The configure output goes to $build/configure.log; it is shown when configuring fails.
configure_log=$(mktemp)
trap 'rm -f "$configure_log"' EXIT
if ! cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQRD_SANITIZE=OFF -DQRD_TESTS=OFF \
     -DQRD_BENCH=OFF >"$configure_log" 2>&1; then
  cat "$configure_log" >&2
  echo "run.sh: configuring the build in $build failed" >&2
  exit 1
fi
cp "$configure_log" "$build/configure.log"
# Ninja's own progress: one status line on a terminal, one line per step otherwise.
cmake --build "$build" -j "$jobs" --target qrdconvert qrdconvert-sample
elapsed=$((SECONDS - started))
echo "run.sh: build finished in $((elapsed / 60)) min $((elapsed % 60)) s"

convert=$PWD/$build/qrdconvert
sample=$PWD/$build/qrdconvert-sample
work=$build/samples
rm -rf "$work"
mkdir -p "$work"
cd "$work"

password='Pässwörd€'

# The log file a run with the prefix $1 left (success.txt or errors.txt).
log_of() {
  if [[ -f "$1success.txt" ]]; then echo "$1success.txt"; else echo "$1errors.txt"; fi
}

# One line for a conversion: kind, direction, tables, records, seconds, outcome, log.
report() {
  local kind=$1 direction=$2 status=$3 log=$4 tables records seconds outcome
  tables=$(grep -Ec '^Table .* converted successfully\. RecordCount = ' "$log" || true)
  records=$(sed -n 's/^Table .* converted successfully\. RecordCount = \([0-9]*\)$/\1/p' "$log" |
            awk '{ n += $1 } END { print n + 0 }')
  seconds=$(sed -n 's/^Conversion time, sec: *//p' "$log" | tail -n 1)
  if ((status == 0)); then outcome=ok; else outcome="failed (exit $status)"; fi
  printf '%-19s %s  tables %2s  records %6s  %8s s  %-16s log: %s\n' \
    "$kind" "$direction" "$tables" "$records" "${seconds:-?}" "$outcome" "$work/$log"
}

# Runs qrdconvert with the arguments after $1..$3, reports, and stops the script on a failure.
run_convert() {
  local kind=$1 direction=$2 prefix=$3 status=0
  shift 3
  "$convert" "$@" "-l$prefix" >/dev/null 2>"${prefix}stderr.txt" || status=$?
  report "$kind" "$direction" "$status" "$(log_of "$prefix")"
  if ((status != 0)); then
    cat "${prefix}stderr.txt" >&2
    exit 1
  fi
}

# Compares the original with a result; stops the script on a difference.
run_compare() {
  local kind=$1 result=$2 status=0 output
  shift 2
  output=$("$sample" compare "$kind.qdb" "$result" "$@" 2>&1) || status=$?
  if ((status != 0)); then
    echo "$kind: $result differs from $kind.qdb: $output" >&2
    exit 1
  fi
}

for kind in plain compressed encrypted-password encrypted-key; do
  "$sample" make "$kind" "$kind.qdb"
  secret4=() secret5=() compare_a=() compare_b=()
  case $kind in
    encrypted-password)
      secret4=("-p4$password") secret5=("-p5$password")
      compare_a=("-pa$password") compare_b=("-pb$password") ;;
    encrypted-key)
      secret4=("-k4$kind.qdb.key" "-i4$kind.qdb.iv") secret5=("-k5$kind.qdb.key" "-i5$kind.qdb.iv")
      compare_a=("-ka$kind.qdb.key" "-ia$kind.qdb.iv") compare_b=("-kb$kind.qdb.key" "-ib$kind.qdb.iv") ;;
  esac
  run_convert "$kind" "4 => 5" "$kind-4to5-" "$kind.qdb" "${kind}_6.qdb" ${secret4[@]+"${secret4[@]}"}
  if [[ "$(head -c 4 "${kind}_6.qdb")" != "QRD5" ]]; then
    echo "$kind: ${kind}_6.qdb does not start with the current format's signature" >&2
    exit 1
  fi
  run_compare "$kind" "${kind}_6.qdb" ${compare_a[@]+"${compare_a[@]}"} ${compare_b[@]+"${compare_b[@]}"}
  run_convert "$kind" "5 => 4" "$kind-5to4-" "${kind}_back.qdb" "${kind}_6.qdb" -4 ${secret5[@]+"${secret5[@]}"}
  run_compare "$kind" "${kind}_back.qdb" ${compare_a[@]+"${compare_a[@]}"} ${compare_b[@]+"${compare_b[@]}"}
done
echo "All sample conversions succeeded; files in $work"
