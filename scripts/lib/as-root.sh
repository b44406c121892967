# shellcheck shell=bash
# Sourced by the scripts that install packages, make network namespaces or
# change adapters: they need root. `run_as_root "$0" "$@"` re-runs the script
# through sudo when the user is not root and sudo exists, keeping what a window
# on the user's display needs; otherwise it says plainly what to do and ends.

run_as_root() {
  [ "$(id -u)" -eq 0 ] && return 0
  local script=$1
  shift
  if ! command -v sudo > /dev/null 2>&1; then
    echo "$(basename "$script") needs root (it installs packages and makes network namespaces)," >&2
    echo "and sudo is not installed: run it as root, e.g. su -c '$script'" >&2
    exit 1
  fi
  # sudo starts with a clean environment: pass the display on, and the X
  # cookie, which root would otherwise look for in its own home.
  local keep=()
  local name
  for name in DISPLAY WAYLAND_DISPLAY XAUTHORITY DEMO_SHOT DEMO_WEB_DELAY \
              ZELKOR_LAYERING ZELKOR_TIDY ZELKOR_SANITIZE_TESTS FUZZ_SECONDS BUILD_DIR BUILD_TYPE \
              DATAGRAMS KILLS KILL_WINDOW_MS SOAK_MINUTES REBOOT_SECONDS PULL_SECONDS \
              SAMPLE_SECONDS SOAK_CSV SOAK_SVG; do
    [ -n "${!name:-}" ] && keep+=("$name=${!name}")
  done
  if [ -n "${DISPLAY:-}" ] && [ -z "${XAUTHORITY:-}" ] && [ -r "$HOME/.Xauthority" ]; then
    keep+=("XAUTHORITY=$HOME/.Xauthority")
  fi
  echo "$(basename "$script") needs root: running it through sudo." >&2
  exec sudo -- env "${keep[@]}" "$script" "$@"
}
