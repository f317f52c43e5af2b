#!/usr/bin/env bash
# kqmini's command line: --help (or -h) says how to run it and exits with 0, any other option
# or a wrong count of arguments is refused with 2; none of them scans or writes a file. Each is
# answered before the driver is loaded, so a copy of the program with no driver beside it
# answers the same.
#   kqmini_usage_test.sh KQMINI
set -uo pipefail
kqmini=$1
tmp=${KQ_TEST_TMP:-$(mktemp -d)}
alone="$tmp/alone"
rm -rf "$alone"
mkdir -p "$alone"
cp "$kqmini" "$alone/kqmini" || exit 1
usage='usage: kqmini OUT.pgm'
cases=(
  # name|arguments|exit|out or err: where the line is|a line of it
  "help|--help|0|out|$usage"
  "short help|-h|0|out|$usage"
  "long option|--out|2|err|kqmini: unknown option '--out'"
  "short option|-x|2|err|kqmini: unknown option '-x'"
  "no file|--|2|err|kqmini: unknown option '--'"
  "nothing||2|err|$usage"
  "two files|a.pgm b.pgm|2|err|$usage"
)
fail=0
for program in "$kqmini" "$alone/kqmini"; do
  for c in "${cases[@]}"; do
    IFS='|' read -r name args want stream line <<<"$c"
    work="$tmp/work"
    rm -rf "$work"
    mkdir -p "$work"
    # shellcheck disable=SC2086  # the arguments split at blanks
    (cd "$work" && exec "$program" $args >"$tmp/out" 2>"$tmp/err")
    rc=$?
    files=$(ls -A "$work")
    if [ "$rc" -ne "$want" ] || ! grep -qxF -- "$line" "$tmp/$stream" ||
       grep -q '^scanner:' "$tmp/out" || [ -n "$files" ]; then
      echo "FAILED: $program: $name: exit $rc (want $want), files: ${files:-none}, output:" >&2
      sed 's/^/    /' "$tmp/out" "$tmp/err" >&2
      fail=1
    fi
  done
done
[ $fail = 0 ] && echo "kqmini answers its command line before loading the driver"
exit $fail
