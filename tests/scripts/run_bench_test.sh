#!/usr/bin/env bash
# scripts/run-bench on a stand-in build tree: it runs the programs the build lists and no other file
# of the bench folder (the window bench's module lies there too), prints the table of every program
# that ran, and exits 0 only when each of them ran to a successful end.
set -euo pipefail
runner=$(realpath "$(dirname "$0")/../../scripts/run-bench")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
check() { if ! eval "$2"; then echo "FAILED: $1" >&2; failed=1; fi; }

mkdir -p "$work/build/bench" "$work/scripts"
program() { printf '#!/bin/sh\n%s\n' "$2" >"$work/build/bench/$1"; chmod +x "$work/build/bench/$1"; }
program fast_one 'echo "RATIO alpha 1.00 2.00 ms twice as fast"'
program fast_two 'echo "RATIO beta 3.00 3.00 MB aim"'
# Executable files that are no bench programs: a module that crashes when run, and a leftover.
program liborvane-window-bench.so "touch '$work/ran-module'; kill -SEGV \$\$"
program leftover "touch '$work/ran-leftover'"
printf 'fast_one\nfast_two\n' >"$work/build/bench/programs.txt"

status=0
ORVANE_BENCH_SCRIPTS="$work/scripts" "$runner" "$work/build" >"$work/out.txt" 2>&1 || status=$?
check "every listed program ran: exit 0" '((status == 0))'
check "the table holds the first program's row" 'grep -q "^alpha .* 0.50×" "$work/out.txt"'
check "the table holds the second program's row" 'grep -q "^beta " "$work/out.txt"'
check "the window bench's module is not run" '[[ ! -e "$work/ran-module" ]]'
check "an unlisted file is not run" '[[ ! -e "$work/ran-leftover" ]]'

program broken 'echo "RATIO gamma 1.00 1.00 ms x"; exit 3'
printf 'fast_one\nbroken\nmissing\n' >"$work/build/bench/programs.txt"
status=0
ORVANE_BENCH_SCRIPTS="$work/scripts" "$runner" "$work/build" >"$work/out.txt" 2>&1 || status=$?
check "a program that fails makes the run fail" '((status == 1))'
check "the table is printed all the same" 'grep -q "^alpha " "$work/out.txt" && grep -q "^gamma " "$work/out.txt"'
check "the failure is named" 'grep -q "failed: broken: ended with 3" "$work/out.txt"'
check "a listed program that is not built is named" 'grep -q "failed: missing: listed in" "$work/out.txt"'
((failed == 0)) || cat "$work/out.txt" >&2
exit $failed
