#!/usr/bin/env bash
# Installs everything the build, the tests (among them the fuzz build's check: clang and
# libFuzzer) and the monitor need on a fresh Debian 12 machine; with --tests also what only
# the tests need (a PostgreSQL server).
# Idempotent: packages already present are left alone, so a second run costs a few seconds.
set -euo pipefail

for_tests=false
case "${1:-}" in
  --tests) for_tests=true ;;
  "") ;;
  *) echo "usage: scripts/bootstrap.sh [--tests]" >&2; exit 2 ;;
esac

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

debian_packages=(
  build-essential cmake ninja-build pkg-config
  libgtest-dev libgmock-dev libjsoncpp-dev libsimdjson-dev pybind11-dev
  python3 python3-dev python3-pytest python3-tqdm python3-numpy python3-scipy python3-aiohttp
  libjemalloc2 valgrind fonts-liberation chromium chromium-driver
  clang libclang-rt-14-dev
  python3-distributed python3-cryptography python3-psycopg2
)
# The registry's tests start a PostgreSQL server of their own; the monitor itself only needs
# the client library, and a server somewhere when --registry names one.
if $for_tests; then debian_packages+=(postgresql); fi
# Node.js ships npm itself; Debian's separate npm package is only needed when node is absent.
command -v node >/dev/null 2>&1 || debian_packages+=(nodejs npm)

missing=()
for pkg in "${debian_packages[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "bootstrap: installing ${missing[*]}"
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo_cmd apt-get update -qq
  $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# JSROOT, the PNG renderer and the browser driver of the page's tests come from the npm
# registry into web/node_modules; a package added to web/package.json later is installed too.
web_packages_missing() {
  node -e '
    const { existsSync, readFileSync } = require("fs");
    const web = process.argv[1];
    const wanted = Object.keys(JSON.parse(readFileSync(`${web}/package.json`, "utf8")).dependencies || {});
    process.exit(wanted.some(name => !existsSync(`${web}/node_modules/${name}/package.json`)) ? 0 : 1);
  ' "$here/web"
}
if [ -f "$here/web/package.json" ] && web_packages_missing; then
  echo "bootstrap: installing the web packages"
  (cd "$here/web" && npm ci --no-audit --no-fund --loglevel=error 2>/dev/null || npm install --no-audit --no-fund --loglevel=error)
fi
echo "bootstrap: done"
