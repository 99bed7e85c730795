#!/usr/bin/env bash
# A port that another program holds: web/serve.mjs says so in one line on
# stderr and exits 1, with nothing on stdout (where the page's address would
# be), both when serving and when only checking the port as ./play does
# before it builds the page.
#
#   serve_port_test.sh SERVE.MJS
set -u
serve=$1
command -v node >/dev/null || { echo "SKIP: no node (scripts/setup web)"; exit 77; }
work=$(mktemp -d)
trap 'kill "$holder" 2>/dev/null; rm -rf "$work"' EXIT
# The holder takes a free port and prints it.
node -e 'const s = require("net").createServer(); s.listen(0, "127.0.0.1", () => console.log(s.address().port));' \
  >"$work/port" &
holder=$!
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.1; done
port=$(cat "$work/port")
[ -n "$port" ] || { echo "FAIL: the holder did not listen"; exit 1; }
failures=0
for extra in "" --check; do
  timeout 20 node "$serve" "$work" "$port" $extra >"$work/out" 2>"$work/err"
  status=$?
  lines=$(wc -l <"$work/err")
  echo "serve.mjs $port $extra: exit $status, stderr: $(cat "$work/err")"
  if [ "$status" -ne 1 ] || [ "$lines" -ne 1 ] || [ -s "$work/out" ] || ! grep -q "port $port is taken" "$work/err"; then
    echo "FAIL: a taken port must give exit 1 and one line saying so (stdout: $(cat "$work/out"))"
    failures=$((failures + 1))
  fi
done
# A free port: --check says nothing and exits 0.
kill "$holder"; wait "$holder" 2>/dev/null
timeout 20 node "$serve" "$work" "$port" --check >"$work/out" 2>"$work/err"
status=$?
if [ "$status" -ne 0 ] || [ -s "$work/err" ] || [ -s "$work/out" ]; then
  echo "FAIL: --check on a free port: exit $status, $(cat "$work/err" "$work/out")"
  failures=$((failures + 1))
fi
[ "$failures" -eq 0 ] && echo "ok: a taken port is one clear line" 
exit $((failures > 0))
