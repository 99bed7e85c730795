#!/bin/sh
# Runs a test program under Node; skips (exit 77) where Node is missing or
# older than 18 (Debian 12's), for its worker_threads and WebAssembly.
node=$(command -v node) || { echo "SKIP: no node (scripts/setup test installs nodejs)"; exit 77; }
major=$("$node" -p 'process.versions.node.split(".")[0]')
if [ "$major" -lt 18 ]; then
    echo "SKIP: node $major is older than 18"
    exit 77
fi
exec "$node" "$@"
