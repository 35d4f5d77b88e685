#!/usr/bin/env bash
# Every figure of the model runtime's speed and memory, in one run:
#   bench/ml-figures.sh [BUILD_DIR] [MODEL_DIR]
# BUILD_DIR defaults to build/release; MODEL_DIR (default /tmp/zv-ml-models)
# keeps the generated random-weight models of the published sizes between
# runs (large-v3-turbo takes 1.6 GB). Quote the load (first line) with every
# figure: on a busy machine the other work on it sets the pace.
set -euo pipefail
build=${1:-build/release}
models=${2:-/tmp/zv-ml-models}
ml="$build/bench/ml/ml_bench"
engine="$build/bench/engine/engine_bench"
quiet=(--benchmark_repetitions=5 --benchmark_report_aggregates_only=true)
mkdir -p "$models"

echo "== load: $(uptime)"
echo "== read rate: memory (a buffer four times the last-level cache) and rereading one"
echo "   token's bytes, at 1, 2, 4 and 8 threads (min and median time of 5)"
for threads in 1 2 4 8; do
    "$ml" --threads=$threads --benchmark_filter='read_bandwidth/pages2M' \
        "${quiet[@]}" 2>/dev/null | grep -E '_(median|min) '
done

echo "== the half-weight dot loop from memory under each prefetch policy and the one this"
echo "   processor runs with, at 1, 2 and 4 threads (the fastest of 5, repetitions interleaved)"
for threads in 1 2 4; do
    "$ml" --threads=$threads --benchmark_filter='kernel/dot_half/from_memory' \
        --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true \
        --benchmark_report_aggregates_only=true 2>/dev/null | grep -E '_min |^dot_half from'
done

echo "== a fresh page's first write, in 4 KiB and in 2 MiB pages (min and median of 5)"
"$ml" --threads=1 --benchmark_filter='page_faults' "${quiet[@]}" 2>/dev/null | grep -E '_(median|min) '

echo "== decoder, ms per token at 2, 4 and 8 threads (median and min of 5)"
for threads in 2 4 8; do
    "$ml" --threads=$threads --keep-models="$models" --benchmark_filter='decoder_token' \
        "${quiet[@]}" 2>/dev/null | grep -E '_(median|min) '
done

echo "== encoder at 1, 4 and 8 threads beside the ceilings of the same run: the"
echo "   arithmetic peak (fma_peak), oneDNN's product and the runtime's on the encoder's shapes"
for threads in 1 4 8; do
    "$ml" --threads=$threads --keep-models="$models" \
        --benchmark_filter='(fma_peak|product/|encoder_window/(base|large))' \
        --benchmark_repetitions=3 --benchmark_report_aggregates_only=true 2>/dev/null |
        grep -E '_min |^encoder '
done

echo "== default thread count under an affinity mask of 3 processors (expect threads=3)"
taskset -c 0-2 "$ml" --keep-models="$models" --benchmark_filter='mel_window/tiny' \
    --benchmark_min_time=0.01 2>/dev/null | grep -o 'threads=[0-9]*'

echo "== large-v3-turbo: engine load with the weights in the page cache, peak memory"
cat "$models"/large-v3-turbo/*/weights.bin >/dev/null
"$engine" --preset large-v3-turbo --models "$models/large-v3-turbo" --work "$models/engine" \
    --seconds 30 --threads 8 | grep -E 'engine load|peak resident'
du -cb "$models"/large-v3-turbo/*/weights.bin | tail -1

echo "== decoder step in a transcription against the benchmark step: 60 s of audio,"
echo "   2 and 4 threads, with and without each step's share of the cross-attention work,"
echo "   and the bytes of a step over its median against a plain read loop's rate (read before"
echo "   and after the runs)"
for preset in base large-v3-turbo; do
    for threads in 2 4; do
        echo "-- $preset, $threads threads"
        "$engine" --preset $preset --models "$models/$preset" --work "$models/engine" \
            --seconds 60 --threads $threads --runs 3 --steps-apart --read-rate |
            grep -E 'decoder step|without|read rate'
        "$ml" --threads=$threads --keep-models="$models" \
            --benchmark_filter="decoder_token/$preset/" "${quiet[@]}" 2>/dev/null |
            grep -E '_(median|min) '
    done
done

echo "== end to end: 60 s of audio, base, 4 threads (three runs)"
"$engine" --preset base --models "$models/base" --work "$models/engine" --seconds 60 \
    --threads 4 --runs 3 | grep -E 'engine load|real-time factor'
echo "== load: $(uptime)"
