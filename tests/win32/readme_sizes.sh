#!/usr/bin/env bash
# The Windows executable's document (docs/windows.md) quotes the build's size
# report of the executables just built: each report line (written beside its
# executable as NAME.size when it is linked or packed) stands in the document
# as an indented line of its own.
#   readme_sizes.sh DOCUMENT REPORT...
set -u
doc=$1
shift
[ -r "$doc" ] || { echo "FAIL: cannot read $doc"; exit 1; }
failed=0
for report in "$@"; do
  [ -s "$report" ] || { echo "FAIL: no size report $report (build first)"; failed=1; continue; }
  line=$(head -n 1 "$report")
  if grep -qxF "    $line" "$doc"; then
    echo "ok: $line"
  else
    name=${line%%:*}
    echo "FAIL: ${doc##*/} does not quote the build's report of $name:"
    echo "  built:    $line"
    grep -E "^    $name: " "$doc" | sed "s/^    /  ${doc##*/}: /"
    failed=1
  fi
done
exit $failed
