#!/usr/bin/env bash
# Checks that every example the README quotes is quoted as it is: a line
#   <!-- quoted from examples/<file> -->
# followed by a fenced block whose text must equal the file's.
#   examples/check-readme.sh <README.md>
set -euo pipefail
readme=$1
top=$(dirname "$readme")

files=$(sed -n 's/^<!-- quoted from \(.*\) -->$/\1/p' "$readme")
[ -n "$files" ] || { echo "check-readme: $readme quotes no example" >&2; exit 1; }
failed=0
for file in $files; do
  quoted=$(awk -v marker="<!-- quoted from $file -->" '
    $0 == marker { found = 1; next }
    found && !inside { if ($0 !~ /^```/) exit; inside = 1; next }
    inside && /^```$/ { exit }
    inside { print }' "$readme")
  if ! diff -u --label "$file" --label "$readme" "$top/$file" <(printf '%s\n' "$quoted"); then
    echo "check-readme: the README's quote of $file differs from the file" >&2
    failed=1
  fi
done
exit "$failed"
