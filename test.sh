#!/usr/bin/env bash
# Builds and runs every test. Installs what the build needs on first use.
#   ./test.sh                  g++ build (warnings are errors when CI is set)
#   ./test.sh --preset NAME    another preset: clang, sanitize
set -euo pipefail
cd "$(dirname "$0")"

preset=default
if [[ -n "${CI:-}" ]]; then preset=ci; fi
while (($#)); do
  case "$1" in
    --preset) preset="$2"; shift 2 ;;
    *) echo "usage: $0 [--preset NAME]" >&2; exit 2 ;;
  esac
done

tools/install-deps
cmake --preset "$preset" >/dev/null
cmake --build "build/$preset" --parallel "$(nproc)"

# Tests that open a window or a GL context need a display: give them a
# headless X server when there is none.
run=(ctest --test-dir "build/$preset" --output-on-failure --parallel "$(nproc)")
if [[ -z "${DISPLAY:-}" ]]; then
  exec xvfb-run -a -s "-screen 0 1280x720x24" "${run[@]}"
fi
exec "${run[@]}"
