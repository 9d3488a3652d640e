#!/usr/bin/env bash
# One run of a fuzz target: seeds from the repository's corpus, new inputs in
# a scratch corpus under the build directory, crash inputs saved beside it.
#   run_target.sh TARGET SEED_DIR WORK_DIR SECONDS [libFuzzer options...]
# FUZZ_SECONDS in the environment overrides SECONDS.
set -euo pipefail
target=$1 seeds=$2 work=$3 seconds=${FUZZ_SECONDS:-$4}
shift 4
mkdir -p "$work/corpus" "$work/artifacts"
exec "$target" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
    -print_final_stats=1 -close_fd_mask=2 -artifact_prefix="$work/artifacts/" "$@" \
    "$work/corpus" "$seeds"
