# Sourced by the Windows tests: the Wine environment of a test.
#   wine_setup WINE WINESERVER PREFIX
#   nap TENTHS        sleeps that many tenths of a second, times wait_scale
# Where the 32-bit programs run under an emulator, every wait of a test is
# WINE_WAIT_SCALE times as long (emulated.sh sets it).
wait_scale=${WINE_WAIT_SCALE:-1}

wine_setup() {
  wine=$1 wineserver=$2
  # The sound devices are the test's own, through ALSA alone: never a sound
  # server that happens to run on this machine.
  export WINEPREFIX=$3 WINEDEBUG=-all WINEDLLOVERRIDES='mscoree=;mshtml=;winepulse.drv='
  export ALSA_CONFIG_PATH=/dev/null
  # A 32-bit Wine is itself a 32-bit program: a kernel built or booted
  # without 32-bit support cannot start it at all. The build registers the
  # native 32-bit runs only where it could when it was configured.
  if ! "$wine" --version >/dev/null 2>&1; then
    echo "FAIL: $wine cannot run on this machine (kernel $(uname -r)); configure the build again"
    exit 1
  fi
  [ -d "$WINEPREFIX" ] || { echo "FAIL: no Wine prefix at $WINEPREFIX"; exit 1; }
}

# Ends every Wine process of the prefix and waits until they are gone.
wine_stop() {
  "$wineserver" -k 2>/dev/null
  "$wineserver" -w 2>/dev/null
}

nap() {
  local tenths=$(($1 * wait_scale))
  sleep "$((tenths / 10)).$((tenths % 10))"
}
