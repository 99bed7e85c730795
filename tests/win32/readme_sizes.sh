#!/usr/bin/env bash
# The README quotes the build's size report of the executables just built:
# each report line (written beside its executable as NAME.size when it is
# linked or packed) stands in README.md as an indented line of its own.
#   readme_sizes.sh README REPORT...
set -u
readme=$1
shift
failed=0
for report in "$@"; do
  [ -s "$report" ] || { echo "FAIL: no size report $report (build first)"; failed=1; continue; }
  line=$(head -n 1 "$report")
  if grep -qxF "    $line" "$readme"; then
    echo "ok: $line"
  else
    name=${line%%:*}
    echo "FAIL: README.md does not quote the build's report of $name:"
    echo "  built:  $line"
    grep -E "^    $name: " "$readme" | sed 's/^    /  README: /'
    failed=1
  fi
done
exit $failed
