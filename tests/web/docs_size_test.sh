#!/usr/bin/env bash
# The page's size as docs/browser.md quotes it is the size of the page built:
# each file's bytes and gzip -9 bytes (brotli's depend on which brotli the
# machine has), so that a change that grows or shrinks the page updates its
# figures in the same commit.
#
#   docs_size_test.sh PAGE-FOLDER PAGE_SIZE.SH BROWSER.MD
set -u
folder=$1 sizes=$2 docs=$3
[ -d "$folder" ] || { echo "SKIP: no page at $folder (cmake --build --preset web --target page)"; exit 77; }
built=$("$sizes" "$folder") || { echo "FAIL: $sizes $folder"; exit 1; }
failures=0
while read -r name bytes _ _ _ gzip _; do
  gzip=${gzip%,}
  quoted=$(grep -E "^    $name +$bytes bytes, gzip -9 +$gzip," "$docs")
  if [ -n "$quoted" ]; then
    echo "ok: $name $bytes bytes, gzip -9 $gzip"
  else
    echo "FAIL: $(basename "$docs") does not quote the built $name: $bytes bytes, gzip -9 $gzip" \
         "(it says: $(grep -E "^    $name " "$docs" | head -1 | sed 's/^ *//'))"
    failures=$((failures + 1))
  fi
done <<<"$built"
[ "$failures" -eq 0 ] || echo "the built page's sizes, to quote:"$'\n'"$built"
exit $((failures > 0))
