#!/usr/bin/env bash
# Runs one GoogleTest program under Wine for ctest, and ends it if it has
# written its result but does not end: under Wine a program whose every test
# passed can hang in its own process exit (docs/testing.md). The program's
# result is then GoogleTest's report, which it wrote before its exit began.
#
#   run_test_program.sh EMULATOR PROGRAM [ARGUMENT...]
#
# A program that ends by itself ends the run with its own exit code, so a
# fault on the way out stays a failure (it may be ours); one that ends with
# 0 without a report was ended early by something and fails.
set -uo pipefail
emulator=$1
program=$2
shift 2
name=$(basename "$program")

# How long a program that has written its report may take to end: far more
# than the exit takes on a loaded machine (well under a second idle), and
# more the longer the program ran, so that only a hung exit reaches it.
# QDXI_TEST_EXIT_GRACE_S sets it for the test of this script.
grace_floor=${QDXI_TEST_EXIT_GRACE_S:-30}

report=$(mktemp --tmpdir "qdxi-test-report-XXXXXX.xml")
rm -f "$report"
# The program's output goes to a file, printed when it ends: a process it
# started and left behind (a hung plug-in's) then holds that file, not the
# pipe ctest reads until every writer has closed it.
output=$(mktemp --tmpdir "qdxi-test-output-XXXXXX.txt")
# Wine's drive Z: is the Unix root; the report is the program's to make.
windows_report="Z:${report//\//\\}"

now_ms() { date +%s%3N; }
start=$(now_ms)
"$emulator" "$program" "$@" "--gtest_output=xml:$windows_report" >"$output" 2>&1 </dev/null &
pid=$!
# Ended from outside (ctest's own limit): the program goes with this script.
trap 'kill -KILL "$pid" 2>/dev/null; cat "$output"; rm -f "$report" "$output"; exit 143' TERM INT HUP
trap 'rm -f "$report" "$output"' EXIT

reported=""
while kill -0 "$pid" 2>/dev/null; do
  if [ -z "$reported" ] && [ -f "$report" ] && grep -q '</testsuites>' "$report" 2>/dev/null; then
    reported=$(now_ms)
    ran=$((reported - start))
    grace=$((2 * ran))
    [ "$grace" -lt $((grace_floor * 1000)) ] && grace=$((grace_floor * 1000))
  fi
  if [ -n "$reported" ] && [ $(($(now_ms) - reported)) -ge "$grace" ]; then
    break
  fi
  sleep 0.2
done

# The report's totals: tests, failures and errors of the whole program.
totals() {
  sed -n 's/.*<testsuites tests="\([0-9]*\)" failures="\([0-9]*\)" disabled="[0-9]*" errors="\([0-9]*\)".*/\1 \2 \3/p' "$report" | head -1
}

if kill -0 "$pid" 2>/dev/null; then
  cat "$output"
  # Written, and still not ended: the hang in Wine's exit. Only this
  # program's own process is ended, by its process id.
  kill -KILL "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  read -r tests failures errors <<<"$(totals)"
  echo "run_test_program: $name wrote its report $((ran / 1000)) s after its start (${tests:-?} tests, ${failures:-?} failed, ${errors:-?} errors) and had not ended $((grace / 1000)) s later; ended it (process $pid), the result is its report's"
  [ "${failures:-1}" = 0 ] && [ "${errors:-1}" = 0 ] && exit 0
  exit 1
fi

wait "$pid"
status=$?
cat "$output"
if [ -f "$report" ] && grep -q '</testsuites>' "$report" 2>/dev/null; then
  read -r tests failures errors <<<"$(totals)"
  if [ "$status" != 0 ] && [ "${failures:-1}" = 0 ] && [ "${errors:-1}" = 0 ]; then
    echo "run_test_program: every test of $name passed (${tests:-?} tests), then its process ended with exit code $status: a fault on its way out, a failure"
  fi
  exit "$status"
fi
if [ "$status" = 0 ]; then
  echo "run_test_program: $name ended with exit code 0 before GoogleTest wrote its report: something ended it early, a failure"
  exit 1
fi
exit "$status"
