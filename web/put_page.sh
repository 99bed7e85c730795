#!/usr/bin/env bash
# Puts the page together in FOLDER (made anew): the files given, the
# scripts (*.js) without their comment lines and indentation, which the
# browser does not need, the rest as they are.
#   put_page.sh FOLDER FILE...
set -euo pipefail
folder=$1
shift
rm -rf "$folder"
mkdir -p "$folder"
for file in "$@"; do
  case $file in
    *.js) sed -E -e '/^[[:space:]]*\/\/.*$/d' -e 's/^[[:space:]]+//' "$file" >"$folder/$(basename "$file")" ;;
    *) cp "$file" "$folder/" ;;
  esac
done
