#!/usr/bin/env bash
# Builds and runs Zandoro. Installs what the build needs on first use.
# The extracted game disc goes in ./disc (disc/sys/boot.bin, disc/files/...).
set -euo pipefail
cd "$(dirname "$0")"
tools/install-deps
cmake --preset default >/dev/null
cmake --build build/default --parallel "$(nproc)" --target zandoro
exec build/default/zandoro "$@"
