#!/usr/bin/env bash
# The link checker itself, on a small tree of documents made here: it must
# pass the links that work (headings with code, punctuation and repeats, a
# file outside the documents, a folder) and name each broken one (a missing
# file, a missing heading, a repeat numbered past its count, an absolute
# path), and must not read links inside code spans or code blocks.
#   links_test.sh LINKS_SH
set -u
links=${1:?usage: links_test.sh LINKS_SH}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
mkdir -p "$dir/docs" "$dir/with space"
touch "$dir/picture.png" "$dir/with space/notes.txt"
failed=0
fail() { echo "FAIL: $*"; failed=1; }

cat >"$dir/README.md" <<'MD'
# Top

![a picture](picture.png) and [the guide](docs/guide.md), [a folder](docs/),
[a heading](docs/guide.md#the-songs-render-songjs), [a repeat](docs/guide.md#notes-1),
[this file's own](#top), [elsewhere](https://example.org/missing.md),
[spaces](with%20space/notes.txt), [a line](docs/plain.txt#L3).

`[not a link](nowhere.md)` and ``a span with ` inside [no](gone.md)``
and one that goes on
`over the line [no](gone-either.md)
still code` [but this is](docs/missing.md).

    [indented code](code-block.md)

```
[fenced code](fenced.md)
```

[ref]: docs/guide.md#no-such-heading
MD
cat >"$dir/docs/guide.md" <<'MD'
# Guide

## The song's render: `song.js`

## Notes

## Notes

See [back](../README.md#top), [missing](../README.md#bottom),
[a third notes](#notes-2) and [absolute](/etc/hostname).
MD
printf 'one\ntwo\nthree\n' >"$dir/docs/plain.txt"

out=$("$links" "$dir")
status=$?
[ $status = 1 ] || fail "exit status $status with broken links, not 1"
expected=(
  "README.md:11: docs/missing.md: no such file"
  "README.md:19: docs/guide.md#no-such-heading: no heading #no-such-heading in guide.md"
  "guide.md:9: ../README.md#bottom: no heading #bottom in README.md"
  "guide.md:10: #notes-2: no heading #notes-2 in guide.md"
  "guide.md:10: /etc/hostname: an absolute path, which works on no other machine"
)
shown=$(sed "s|^$dir/docs/||; s|^$dir/||" <<<"$out")
for e in "${expected[@]}"; do
  grep -qxF -- "$e" <<<"$shown" || fail "not reported: $e"
done
reported=$(grep -c . <<<"$out")
[ "$reported" = ${#expected[@]} ] || fail "reported other links than the broken ones"
for name in nowhere gone gone-either code-block fenced example.org; do
  grep -qF "$name" <<<"$out" && fail "read a link that is not one, or followed a scheme: $name"
done

# The same tree with its links mended passes.
sed -i 's|docs/missing.md|docs/guide.md|; s|#no-such-heading|#notes|' "$dir/README.md"
sed -i 's|#bottom|#top|; s|#notes-2|#guide|; s|(/etc/hostname)|(plain.txt)|' "$dir/docs/guide.md"
out=$("$links" "$dir")
status=$?
[ $status = 0 ] || fail "exit status $status on working links, not 0: $out"

[ $failed = 0 ] && echo "ok: the checker names each broken link and passes the working ones"
[ $failed = 0 ] || { echo "the checker said:"; echo "$out"; }
exit $failed
