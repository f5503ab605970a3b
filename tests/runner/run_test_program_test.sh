#!/usr/bin/env bash
# run_test_program.sh on a program that passes and ends in each way:
#   run_test_program_test.sh RUN_TEST_PROGRAM EMULATOR PROGRAM
set -uo pipefail
runner=$1
emulator=$2
program=$3
failed=0

# expect CASE STATUS PIECE: the runner's exit status and a piece of its output
# ("" for none of its own lines).
expect() {
  local asked=$1 want=$2 piece=$3 output status
  output=$(QDXI_TEST_EXIT=$asked QDXI_TEST_EXIT_GRACE_S=3 bash "$runner" "$emulator" "$program" 2>&1)
  status=$?
  if [ "$status" != "$want" ]; then
    echo "case '$asked': exit status $status, expected $want"; failed=1
  fi
  if [ -n "$piece" ] && ! grep -qF -- "$piece" <<<"$output"; then
    echo "case '$asked': no line with \"$piece\""; failed=1
  fi
  if [ -z "$piece" ] && grep -q "run_test_program:" <<<"$output"; then
    echo "case '$asked': a line of the runner's where none belongs"; failed=1
  fi
  [ "$failed" = 0 ] || printf '%s\n' "$output"
}

expect "" 0 ""
expect fail 1 ""
# Hung after its report: ended once the grace is over, and the report's pass stands.
started=$(date +%s)
expect hang 0 " s later; ended it (process "
took=$(($(date +%s) - started))
if [ "$took" -gt 60 ]; then echo "case 'hang': took $took s for a grace of 3 s"; failed=1; fi
# A non-zero exit after every test passed stays a failure.
expect code 3 "then its process ended with exit code 3"
# Ended with 0 before the report: something ended it early.
expect early 1 "ended with exit code 0 before GoogleTest wrote its report"
exit $failed
