#!/usr/bin/env bash
# A capture cut into pieces drawn over real ssh. Three hosts are network
# namespaces of this machine, each with its own sshd on 10.38.K.2 and its
# own login folder (sshd's ForceCommand moves each login there, since the
# namespaces share the file system); tools/capture-parallel runs in a fourth
# namespace linked to each by a virtual ethernet pair, and reaches them with
# a key, host keys and an ssh configuration made here (parallel's
# $PARALLEL_SSH: ssh -F). Nothing of the system's ssh setup is used or
# changed. Against one second at 7 fps captured in one piece, the same frames
# byte for byte and the same sound:
#   - six pieces on three hosts, each host drawing some, named in the report,
#     and nothing left on the hosts;
#   - a host that goes down while it draws a piece (everything in its
#     namespace killed): its pieces are drawn on the others, and the report
#     says it drew none;
#   - a piece that breaks off as it is sent back: drawn again;
#   - Ctrl-C while the hosts draw: status 130, one line, and nothing left
#     here or on the hosts, and no intro-render still running there.
# Skipped (77) only without root or network namespaces.
#   capture_parallel_ssh_test.sh INTRO-RENDER CAPTURE-PARALLEL
set -u
render=$1 script=$2
fail() { echo "FAIL: $*"; exit 1; }
[ "$(id -u)" = 0 ] || { echo "SKIP: network namespaces and sshd need root"; exit 77; }
for program in /usr/sbin/sshd ssh ssh-keygen ip parallel rsync ffmpeg; do
  command -v $program >/dev/null || fail "$program is missing: scripts/setup test"
done

# Everything this run makes is named after its temporary folder, so that
# two runs side by side do not meet; the trap undoes it whatever happens.
tmp=$(mktemp -d /tmp/capture-ssh.XXXXXX)
id=${tmp##*.}
client=cps-$id-c
namespaces=()
cleanup() {
  local ns pid
  for ns in "${namespaces[@]}"; do
    for pid in $(ip netns pids "$ns" 2>/dev/null); do kill -9 "$pid" 2>/dev/null; done
    ip netns del "$ns" 2>/dev/null
  done
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 1' INT TERM
ip netns add "$client" 2>"$tmp/err" || { echo "SKIP: no network namespaces here: $(cat "$tmp/err")"; exit 77; }
namespaces+=("$client")
ip -n "$client" link set lo up || fail "lo in $client"

# The keys: one for the client, one for each host, known in advance.
ssh-keygen -q -t ed25519 -N '' -C capture-test -f "$tmp/key" || fail "ssh-keygen"
mkdir -p /run/sshd  # sshd's privilege separation folder, as its service makes it
cat >"$tmp/ssh_config" <<EOF
Host *
  User root
  IdentityFile $tmp/key
  IdentitiesOnly yes
  UserKnownHostsFile $tmp/known_hosts
  GlobalKnownHostsFile /dev/null
  StrictHostKeyChecking yes
  BatchMode yes
  ConnectTimeout 10
  ServerAliveInterval 2
  ServerAliveCountMax 3
  LogLevel ERROR
EOF
on_client() { ip netns exec "$client" "$@"; }
ssh_to() { on_client ssh -F "$tmp/ssh_config" "$@"; }
hostns() { echo "cps-$id-$1"; }

# Host K: namespace, link, address 10.38.K.2, login folder home-K, sshd.
start_sshd() {
  local k=$1
  ip netns exec "$(hostns "$k")" /usr/sbin/sshd -D -f "$tmp/sshd-$k" -E "$tmp/sshd-$k.log" &
  disown  # killed by the cleanup, without a word from this shell
  for _ in $(seq 100); do
    ssh_to "h$k" true 2>/dev/null && return 0
    sleep 0.1
  done
  fail "sshd on h$k does not answer: $(cat "$tmp/sshd-$k.log")"
}
for k in 1 2 3; do
  ns=$(hostns $k)
  ip netns add "$ns" || fail "ip netns add $ns"
  namespaces+=("$ns")
  ip -n "$ns" link set lo up &&
    ip -n "$client" link add "h$k" type veth peer name eth0 netns "$ns" &&
    ip -n "$client" addr add "10.38.$k.1/24" dev "h$k" && ip -n "$client" link set "h$k" up &&
    ip -n "$ns" addr add "10.38.$k.2/24" dev eth0 && ip -n "$ns" link set eth0 up || fail "the link to h$k"
  ssh-keygen -q -t ed25519 -N '' -C "h$k" -f "$tmp/hostkey-$k" || fail "ssh-keygen"
  echo "10.38.$k.2 $(cut -d' ' -f1,2 "$tmp/hostkey-$k.pub")" >>"$tmp/known_hosts"
  printf 'Host h%s\n  HostName 10.38.%s.2\n' "$k" "$k" >>"$tmp/ssh_config"
  mkdir "$tmp/home-$k"
  # The login: the command asked for, run by bash in home-K, HOME=home-K;
  # while drop-K exists, the next file asked back from the host (rsync's
  # sender) breaks off instead, as when the connection drops then.
  cat >"$tmp/login-$k" <<EOF
#!/bin/sh
case \$SSH_ORIGINAL_COMMAND in
  *"rsync --server --sender"*) rm "$tmp/drop-$k" 2>/dev/null && exit 255 ;;
esac
cd "$tmp/home-$k" && HOME="$tmp/home-$k" exec /bin/bash -c "\$SSH_ORIGINAL_COMMAND"
EOF
  chmod +x "$tmp/login-$k"
  cat >"$tmp/sshd-$k" <<EOF
ListenAddress 10.38.$k.2
HostKey $tmp/hostkey-$k
PidFile $tmp/sshd-$k.pid
AuthorizedKeysFile $tmp/key.pub
PermitRootLogin prohibit-password
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
StrictModes no
ForceCommand $tmp/login-$k
EOF
  start_sshd $k
  echo "h$k" >>"$tmp/hosts"
done
[ "$(ssh_to h2 pwd)" = "$tmp/home-2" ] || fail "h2's login is not in its own folder"

# The capture runs in the client's namespace, in its own folder and HOME.
mkdir "$tmp/client"
cd "$tmp/client" || exit 1
capture() {
  on_client env HOME="$tmp/client" PARALLEL_SSH="ssh -F $tmp/ssh_config" INTRO_BUILD="$(dirname "$render")" \
    "$script" "$@" --sshloginfile "$tmp/hosts" --pieces 6 --size 160x120 --from 20 --to 21 --fps 7
}
frames() { ffmpeg -v error -i "$1" -map 0:v -f framemd5 - | grep -v '^#' | awk -F', *' '{print $NF}'; }
sound() { ffmpeg -v error -i "$1" -map 0:a -f s16le -; }
"$render" video --size 160x120 --from 20 --to 21 --fps 7 --out one.mkv 2>err || fail "one piece: $(cat err)"
frames one.mkv >one.frames
sound one.mkv >one.sound
[ "$(wc -l <one.frames)" = 7 ] || fail "the one-piece capture holds $(wc -l <one.frames) frames, not 7"
same_as_one() {
  frames "$1" | cmp -s - one.frames || fail "$1's frames differ from the one-piece capture's"
  sound "$1" | cmp -s - one.sound || fail "$1's sound differs from the one-piece capture's"
}
# The report: "capture-parallel: HOST drew pieces K...", or "drew no piece".
drawn_by() { sed -n "s/^capture-parallel: $1 drew pieces\( [0-9 ]*\)$/\1/p" "$2"; }
# Every piece drawn once, by the hosts named.
each_piece_once() {
  local log=$1 k all=''
  shift
  for k in "$@"; do all+=$(drawn_by "h$k" "$log"); done
  [ "$(tr ' ' '\n' <<<"$all" | grep . | sort -n | tr '\n' ' ')" = "1 2 3 4 5 6 " ] ||
    fail "pieces drawn by h$*:$all, not each of 1-6 once: $(cat "$log")"
}
left_on_hosts() { for k in "$@"; do [ -z "$(ls -A "$tmp/home-$k")" ] || fail "left on h$k: $(ls -AR "$tmp/home-$k")"; done; }
renders_in() {
  local ns pid
  for ns in "$@"; do
    for pid in $(ip netns pids "$ns"); do [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = intro-render ] && return 0; done
  done
  return 1
}

# Three hosts, each drawing its share.
capture all.mkv 2>all.err || fail "capture-parallel over ssh: $(cat all.err)"
same_as_one all.mkv
each_piece_once all.err 1 2 3
for k in 1 2 3; do [ -n "$(drawn_by "h$k" all.err)" ] || fail "h$k drew nothing: $(cat all.err)"; done
grep -q 'failed on\|drew no piece' all.err && fail "a host failed: $(cat all.err)"
left_on_hosts 1 2 3
compgen -G '.capture-parallel.*' >/dev/null && fail "pieces left here: $(ls -A)"
grep '^capture-parallel' all.err

# h2 goes down while it draws a piece: everything in its namespace is killed
# (its sshd, the session, the renderer).
capture down.mkv 2>down.err &
pid=$!
until renders_in "$(hostns 2)"; do
  kill -0 $pid 2>/dev/null || fail "h2 drew no piece to fail: $(cat down.err)"
  sleep 0.05
done
for p in $(ip netns pids "$(hostns 2)"); do kill -9 "$p"; done
wait $pid || fail "capture-parallel with h2 down: $(cat down.err)"
same_as_one down.mkv
each_piece_once down.err 1 3
grep -qx 'capture-parallel: h2 drew no piece' down.err || fail "the report does not say h2 failed: $(cat down.err)"
left_on_hosts 1 3
echo "with h2 down:"
grep '^capture-parallel' down.err
compgen -G '.capture-parallel.*' >/dev/null && fail "pieces left here: $(ls -A)"
rm -rf "${tmp:?}/home-2"/.capture-parallel.*
start_sshd 2

# The first piece h1 sends back breaks off: drawn again.
touch "$tmp/drop-1"
capture dropped.mkv 2>dropped.err || fail "capture-parallel with a piece lost: $(cat dropped.err)"
[ -e "$tmp/drop-1" ] && fail "no piece was asked back from h1: $(cat dropped.err)"
grep -qx 'capture-parallel: pieces [1-6] did not come back; drawing them again' dropped.err ||
  fail "the lost piece is not said: $(cat dropped.err)"
same_as_one dropped.mkv
each_piece_once dropped.err 1 2 3
left_on_hosts 1 2 3
compgen -G '.capture-parallel.*' >/dev/null && fail "pieces left here: $(ls -A)"

# Ctrl-C (SIGINT to the process group, as a terminal sends it) once the
# hosts draw.
set -m
capture stopped.mkv 2>stopped.err &
pid=$!
set +m
until renders_in "$(hostns 1)" "$(hostns 2)" "$(hostns 3)"; do
  kill -0 $pid 2>/dev/null || fail "no host drew a piece to stop: $(cat stopped.err)"
  sleep 0.05
done
kill -INT -- -$pid
wait $pid
status=$?
[ $status = 130 ] && [ "$(grep -c '^capture-parallel' stopped.err)" = 1 ] &&
  [ "$(tail -n 1 stopped.err)" = "capture-parallel: interrupted; nothing is joined" ] ||
  fail "Ctrl-C: status $status: $(cat stopped.err)"
[ -e stopped.mkv ] && fail "Ctrl-C left stopped.mkv"
compgen -G '.capture-parallel.*' >/dev/null && fail "Ctrl-C left pieces here: $(ls -A)"
left_on_hosts 1 2 3
# A host's renderer stops when its ssh session closes (parallel's remote
# wrapper watches the session): within a few seconds at most.
namespace_list=("$client" "$(hostns 1)" "$(hostns 2)" "$(hostns 3)")
ended=$(date +%s%N)
for _ in $(seq 200); do renders_in "${namespace_list[@]}" || break; sleep 0.05; done
renders_in "${namespace_list[@]}" && fail "Ctrl-C left an intro-render running"
echo "Ctrl-C: the hosts' renderers gone $((($(date +%s%N) - ended) / 1000000)) ms after the script ended"
left_on_hosts 1 2 3
exit 0
