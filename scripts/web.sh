#!/usr/bin/env bash
# Builds the engine for the web with the player page (build/web) and serves
# it on this machine's loopback address, printing the address to open.
set -euo pipefail

usage() {
  cat <<'TEXT'
Usage: scripts/web.sh [--port N]

Installs the Debian packages the web build needs (scripts/deps.sh web),
builds the WebAssembly module and the player page into build/web (cmake
--preset web), and serves that directory on http://127.0.0.1:N (default 8080; 0 picks a free port) until
stopped with Ctrl-C.  Open the address it prints in a browser.
TEXT
}

port=8080
while (($#)); do
  case "$1" in
    -h|--help) usage; exit 0 ;;
    --port)
      [ $# -ge 2 ] || { usage >&2; exit 2; }
      port=$2
      shift 2
      ;;
    *) usage >&2; exit 2 ;;
  esac
done
case "$port" in
  ''|*[!0-9]*) echo "web.sh: --port takes a number" >&2; exit 2 ;;
esac

cd "$(dirname "$0")/.."
scripts/deps.sh web
# Serving needs neither the tests' native host nor chromium.
cmake --preset web -DWQMD_BUILD_TESTS=OFF >/dev/null
cmake --build --preset web -j "$(nproc)" --target wqmd_web wqmd_page
exec node web/serve.mjs build/web --port "$port"
