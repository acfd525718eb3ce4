#!/usr/bin/env bash
# scripts/warnings-not-errors with the real compiler: a file whose only errors are -Werror's builds
# (its warning still shown), and a file with a true error fails with its error shown, also when it
# has warnings too.
set -euo pipefail
launcher=$(realpath "$(dirname "$0")/../../scripts/warnings-not-errors")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
failed=0
check() { if ! eval "$2"; then echo "FAILED: $1" >&2; failed=1; fi; }

printf 'int main() { int unused = 0; return 0; }\n' >warns.cpp
printf 'int main() { int unused = 0; return missing; }\n' >breaks.cpp
printf 'int main() { return "error: text in the source"; }\n' >excerpt.cpp

status=0
"$launcher" c++ -Wall -Werror -c warns.cpp -o warns.o 2>warns.log || status=$?
check "a file with only warnings builds" '((status == 0)) && [[ -s warns.o ]]'
check "its warning is shown as a warning" 'grep -q "warning: unused variable" warns.log'

status=0
"$launcher" c++ -Wall -Werror -c breaks.cpp -o breaks.o 2>breaks.log || status=$?
check "a file with an error besides a warning fails" '((status != 0)) && [[ ! -e breaks.o ]]'
check "its error is shown" 'grep -q "error: .*was not declared" breaks.log'

status=0
"$launcher" c++ -Wall -Werror -c excerpt.cpp -o excerpt.o 2>excerpt.log || status=$?
check "an error whose source line reads like a diagnostic fails" '((status != 0)) && [[ ! -e excerpt.o ]]'
exit $failed
