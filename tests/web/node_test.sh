#!/bin/sh
# Runs a test program under Node; skips (exit 77) where Node is missing or
# older than 20, whose worker_threads and WebAssembly the tests rely on.
node=$(command -v node) || { echo "SKIP: no node (scripts/setup test installs nodejs)"; exit 77; }
major=$("$node" -p 'process.versions.node.split(".")[0]')
if [ "$major" -lt 20 ]; then
    echo "SKIP: node $major is older than 20"
    exit 77
fi
exec "$node" "$@"
