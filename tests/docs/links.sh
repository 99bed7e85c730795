#!/usr/bin/env bash
# Checks the relative links of the project's documents: README.md and
# docs/*.md under ROOT, or the Markdown files given. Each link to a file must
# find the file, and each #anchor a heading of the Markdown file it points
# into (or of its own file), named as GitHub names headings: lower case,
# spaces to '-', punctuation dropped, a repeated heading numbered -1, -2, ...
# Links with a scheme (https:, mailto:) are not followed; links inside code
# spans and code blocks are not links.
#   links.sh ROOT
#   links.sh --files FILE...
# Prints each broken link as FILE:LINE: TARGET: reason; exits 1 when there
# is one, 2 when a document cannot be read.
set -u
if [ "${1:-}" = --files ]; then
  shift
  files=("$@")
else
  root=${1:?usage: links.sh ROOT | links.sh --files FILE...}
  files=("$root/README.md")
  for f in "$root"/docs/*.md; do [ -e "$f" ] && files+=("$f"); done
fi
[ ${#files[@]} -gt 0 ] || { echo "links.sh: no documents given" >&2; exit 2; }
for f in "${files[@]}"; do
  [ -r "$f" ] || { echo "links.sh: cannot read $f" >&2; exit 2; }
done

# One pass over the documents: "A<TAB>FILE<TAB>SLUG" for each heading and
# "L<TAB>FILE<TAB>LINE<TAB>TARGET" for each link.
scan() {
  awk '
    function slug(text,   s, out) {
      sub(/^#+[ \t]+/, "", text)
      sub(/[ \t]+#+[ \t]*$/, "", text)
      sub(/[ \t]+$/, "", text)
      # A link in a heading counts by its text.
      while (match(text, /\[[^]]*\]\([^)]*\)/)) {
        s = substr(text, RSTART + 1, RLENGTH - 1)
        sub(/\]\(.*$/, "", s)
        text = substr(text, 1, RSTART - 1) s substr(text, RSTART + RLENGTH)
      }
      out = tolower(text)
      gsub(/[^a-z0-9 _-]/, "", out)
      gsub(/ /, "-", out)
      return out
    }
    # The line with the contents of its code spans blanked; a span may go on
    # from the line before, within its paragraph.
    function unspan(line,   out, i, c, n) {
      out = ""
      i = 1
      while (i <= length(line)) {
        c = substr(line, i, 1)
        if (c == "`") {
          n = 0
          while (substr(line, i, 1) == "`") { n++; i++ }
          if (span == 0) span = n
          else if (span == n) span = 0
          out = out " "
          continue
        }
        out = out (span ? " " : c)
        i++
      }
      return out
    }
    FNR == 1 { fence = ""; span = 0; blank = 1; code = 0; split("", seen) }
    {
      line = $0
      if (fence != "") {
        if (index(line, fence) && line ~ /^[ ]*(```|~~~)/) fence = ""
        next
      }
      if (match(line, /^[ ]*(```|~~~)/)) { fence = substr(line, RSTART + RLENGTH - 3, 3); span = 0; next }
      if (line ~ /^[ \t]*$/) { blank = 1; span = 0; code = 0; next }
      # An indented code block begins after a blank line.
      if (line ~ /^(    |\t)/ && (blank || code) && span == 0) { code = 1; blank = 0; next }
      code = 0
      blank = 0
      if (line ~ /^#+[ \t]/ && span == 0) {
        s = slug(line)
        n = seen[s]++
        if (n > 0) s = s "-" n
        print "A\t" FILENAME "\t" s
        span = 0
        next
      }
      text = unspan(line)
      if (match(text, /^[ ]*\[[^]]+\]:[ \t]+[^ \t]+/)) {
        t = text
        sub(/^[ ]*\[[^]]+\]:[ \t]+/, "", t)
        sub(/[ \t].*$/, "", t)
        print "L\t" FILENAME "\t" FNR "\t" t
        next
      }
      while (match(text, /\]\([^) \t]+/)) {
        t = substr(text, RSTART + 2, RLENGTH - 2)
        sub(/^</, "", t)
        sub(/>$/, "", t)
        print "L\t" FILENAME "\t" FNR "\t" t
        text = substr(text, RSTART + RLENGTH)
      }
    }
  ' "${files[@]}"
}

scanned=$(scan) || { echo "links.sh: the scan failed" >&2; exit 2; }
declare -A anchors=()
links=()
while IFS=$'\t' read -r kind file a b; do
  if [ "$kind" = A ]; then
    anchors["$(realpath -m -- "$file")#$a"]=1
  else
    links+=("$file"$'\t'"$a"$'\t'"$b")
  fi
done <<<"$scanned"

# The headings of a Markdown file outside the documents given, read on demand.
declare -A scanned_files=()
for f in "${files[@]}"; do scanned_files["$(realpath -m -- "$f")"]=1; done
add_anchors() {
  local file=$1 kind f a rest
  [ -n "${scanned_files[$file]:-}" ] && return
  scanned_files[$file]=1
  while IFS=$'\t' read -r kind f a rest; do
    [ "$kind" = A ] && anchors["$file#$a"]=1
  done < <(files=("$file"); scan)
}

broken=0
for link in "${links[@]}"; do
  IFS=$'\t' read -r file line target <<<"$link"
  # Links with a scheme lead elsewhere.
  [[ $target =~ ^[A-Za-z][A-Za-z0-9+.-]*: ]] && continue
  path=${target%%#*}
  anchor=
  [[ $target == *#* ]] && anchor=${target#*#}
  path=${path//%20/ }
  if [ -z "$path" ]; then
    dest=$(realpath -m -- "$file")
  elif [[ $path == /* ]]; then
    echo "$file:$line: $target: an absolute path, which works on no other machine"
    broken=1
    continue
  else
    dest=$(realpath -m -- "$(dirname -- "$file")/$path")
  fi
  if [ ! -e "$dest" ]; then
    echo "$file:$line: $target: no such file"
    broken=1
    continue
  fi
  [ -n "$anchor" ] || continue
  if [[ $dest != *.md ]]; then
    [[ $anchor =~ ^L[0-9]+(-L[0-9]+)?$ ]] && [ -f "$dest" ] && continue
    echo "$file:$line: $target: an anchor into a file that has no headings"
    broken=1
    continue
  fi
  add_anchors "$dest"
  if [ -z "${anchors[$dest#$anchor]:-}" ]; then
    echo "$file:$line: $target: no heading #$anchor in ${dest##*/}"
    broken=1
  fi
done
[ $broken = 0 ] && echo "ok: every relative link leads to a file and a heading that exist"
exit $broken
