#!/usr/bin/env bash
# Builds the libFuzzer targets and runs each of them for the given number of seconds (default 300),
# one after the other, starting from the seed corpora. New inputs are kept in the build tree
# (build/fuzz/fuzz/work/<target>/corpus) so later runs continue from them; crashes land in
# .../artifacts/. With --runs N each target stops after N inputs instead, however long that takes
# (a campaign; give seconds as well to stop at whichever comes first).
# Usage: scripts/fuzz.sh [--runs N] [seconds] [target...]
set -euo pipefail
cd "$(dirname "$0")/.."

runs=()
default_seconds=300
if [ "${1:-}" = --runs ]; then
  runs=("-runs=${2:?--runs needs a count}")
  default_seconds=0 # no time limit: libFuzzer stops at the run count
  shift 2
fi
seconds=${1:-$default_seconds}
shift || true
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=(scheme_request_fuzz post_message_fuzz url_fuzz)
fi

build=build/fuzz
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DSHELL_SANITIZE=ON -DSHELL_BUILD_FUZZ=ON >/dev/null
cmake --build "$build" --target "${targets[@]}"

export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
status=0
for target in "${targets[@]}"; do
  corpus_name=${target%_fuzz}
  work=$build/fuzz/work/$target
  mkdir -p "$work/corpus" "$work/artifacts"
  dict=()
  if [ -f "fuzz/$corpus_name.dict" ]; then dict=("-dict=fuzz/$corpus_name.dict"); fi
  what="${seconds}s"
  if [ ${#runs[@]} -gt 0 ]; then what="${runs[0]#-runs=} runs"; fi
  echo "== $target for $what"
  if ! "$build/fuzz/$target" -max_total_time="$seconds" "${runs[@]}" -timeout=5 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$work/artifacts/" "${dict[@]}" \
      "$work/corpus" "fuzz/corpus/$corpus_name"; then
    echo "!! $target found a fault; see $work/artifacts/" >&2
    status=1
  fi
done
exit $status
