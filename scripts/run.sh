#!/usr/bin/env bash
# Installs what is missing, builds Release and starts Vorel.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/setup.sh"
"$root/scripts/build.sh"
exec "$root/build/Vorel_artefacts/Release/Standalone/Vorel" "$@"
