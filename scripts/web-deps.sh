#!/usr/bin/env bash
# Installs the npm packages of the browser side from the npm registry, at the pinned
# versions of their package.json: xterm.js and its fit add-on into static/node_modules
# (served at /static/node_modules/...), playwright-core for the browser tests into
# tests/e2e/node_modules. Neither folder is committed. Idempotent.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

install() {  # DIR: npm install there unless what package.json pins is already in place
  local dir=$1 stamp=$1/node_modules/.binnacle-installed
  if [ -f "$stamp" ] && [ "$stamp" -nt "$dir/package.json" ]; then return 0; fi
  (cd "$dir" && npm install --no-audit --no-fund --no-save --silent --no-package-lock)
  touch "$stamp"
}

install "$ROOT/static"
install "$ROOT/tests/e2e"
