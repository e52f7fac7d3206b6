#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test (windows under Xvfb).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/setup.sh"
"$root/scripts/build.sh"
cd "$root/build"
jobs="${VOREL_TEST_JOBS:-$(nproc)}"
xvfb-run -a -s "-screen 0 1600x1000x24 -noreset" ctest --output-on-failure -j "$jobs"

# Sanitizers: the engine's tests (audio callback, chain, capture, session) again, built with AddressSanitizer and
# UndefinedBehaviorSanitizer. VOREL_SKIP_SANITIZERS=1 leaves them out.
if [ "${VOREL_SKIP_SANITIZERS:-0}" != "1" ]; then
    export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$root}"
    cmake -S "$root" -B "$root/build-asan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVOREL_SANITIZE=ON \
        -DVOREL_BUILD_BENCH=OFF >/dev/null
    cmake --build "$root/build-asan" -j "${VOREL_JOBS:-$(nproc)}" --target vorel_processor_tests vorel_analysis_tests
    cd "$root/build-asan"
    ASAN_OPTIONS="detect_leaks=0:abort_on_error=1" UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
        ctest --output-on-failure -j "$jobs" -L '^(processor|analysis)$' \
            -R '^(AudioCallback|ProcessingChain|Orderings|NoiseFloorLearning|LevelHistory|LiveCapture|TakeCommit|CaptureSession|CaptureConcurrency|CaptureRouting|ProcessingSettingsCopies)\.'
fi

# ThreadSanitizer: every engine test program (the audio thread beside the message thread and jobs, the matrix, the
# job runner, import, project, export, hosting, the worker pool and the settings-file writers), built with
# -fsanitize=thread; a reported race fails the run. Tests of the real application in its window are left out.
# VOREL_SKIP_SANITIZERS=1 or VOREL_SKIP_TSAN=1 leaves it out.
if [ "${VOREL_SKIP_SANITIZERS:-0}" != "1" ] && [ "${VOREL_SKIP_TSAN:-0}" != "1" ]; then
    export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$root}"
    cmake -S "$root" -B "$root/build-tsan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVOREL_TSAN=ON \
        -DVOREL_BUILD_BENCH=OFF >/dev/null
    tsan_areas=(processor analysis matrix jobs session project export hosting settings support_services platform)
    tsan_targets=()
    for area in "${tsan_areas[@]}"; do tsan_targets+=("vorel_${area}_tests"); done
    cmake --build "$root/build-tsan" -j "${VOREL_JOBS:-$(nproc)}" --target "${tsan_targets[@]}"
    cd "$root/build-tsan"
    TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1" \
        ctest --output-on-failure -j "$jobs" -L "^($(IFS='|'; echo "${tsan_areas[*]}"))\$" -E '^ExportWindow\.'
fi
