#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test (windows under Xvfb).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/setup.sh"
"$root/scripts/build.sh"
cd "$root/build"
jobs="${VOREL_TEST_JOBS:-$(nproc)}"
xvfb-run -a -s "-screen 0 1600x1000x24 -noreset" ctest --output-on-failure -j "$jobs"
