#!/usr/bin/env bash
# The release executable is no larger than its limit.
#   size_limit.sh EXE LIMIT
set -u
exe=$1 limit=$2
size=$(stat -c %s "$exe") || { echo "FAIL: $exe is missing"; exit 1; }
echo "$exe: $size bytes, limit $limit"
[ "$size" -le "$limit" ] || { echo "FAIL: $((size - limit)) bytes over the limit"; exit 1; }
