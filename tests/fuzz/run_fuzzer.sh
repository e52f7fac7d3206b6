#!/usr/bin/env bash
# Runs one fuzzer for a few seconds over a copy of its seed corpus.
# Usage: run_fuzzer.sh FUZZER SEED_DIR SECONDS [extra libFuzzer flags]
set -euo pipefail
fuzzer="$1"; seeds="$2"; seconds="$3"; shift 3
work="$(mktemp -d "${TMPDIR:-/tmp}/vorel-fuzz-XXXXXX")"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/corpus"
if [ -d "$seeds" ]; then cp -r "$seeds/." "$work/corpus/"; fi
cd "$work"
export TMPDIR="$work"
"$fuzzer" -max_total_time="$seconds" -rss_limit_mb=2048 -max_len=262144 -timeout=20 -print_final_stats=1 "$@" corpus
