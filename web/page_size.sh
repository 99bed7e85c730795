#!/usr/bin/env bash
# The page's size: each file of FOLDER raw, compressed by gzip -9 and by
# brotli (its best quality; the brotli program where installed, else
# Node's zlib), and the whole page's sums.
#   page_size.sh FOLDER [LIMIT]
# With LIMIT (bytes), exits 1 when the whole page compressed by gzip -9 is
# larger.
set -euo pipefail
folder=$1 limit=${2:-}
brotli_size() {
  if command -v brotli >/dev/null; then
    brotli -c -q 11 "$1" | wc -c
  elif command -v node >/dev/null; then
    node -e 'const z = require("zlib"), fs = require("fs");
      const q = z.constants.BROTLI_PARAM_QUALITY;
      console.log(z.brotliCompressSync(fs.readFileSync(process.argv[1]), { params: { [q]: 11 } }).length)' "$1"
  else
    echo -
  fi
}
raw_total=0 gzip_total=0 brotli_total=0
for file in "$folder"/*; do
  raw=$(wc -c <"$file") gz=$(gzip -9 -c "$file" | wc -c) br=$(brotli_size "$file")
  printf '%-12s %8d bytes, gzip -9 %7d, brotli %7s\n' "$(basename "$file")" "$raw" "$gz" "$br"
  raw_total=$((raw_total + raw)) gzip_total=$((gzip_total + gz))
  [ "$br" = - ] || brotli_total=$((brotli_total + br))
done
printf '%-12s %8d bytes, gzip -9 %7d, brotli %7s\n' "page" "$raw_total" "$gzip_total" "$brotli_total"
if [ -n "$limit" ] && [ "$gzip_total" -gt "$limit" ]; then
  echo "the page is $gzip_total bytes compressed, more than $limit"
  exit 1
fi
