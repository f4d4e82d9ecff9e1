#!/usr/bin/env bash
# Builds the libFuzzer targets and runs each of them for the given number of seconds (default 300),
# one after the other, starting from the seed corpora. New inputs are kept in the build tree
# (build/fuzz/fuzz/work/<target>/corpus) so later runs continue from them; crashes land in
# .../artifacts/. Usage: scripts/fuzz.sh [seconds] [target...]
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-300}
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
  echo "== $target for ${seconds}s"
  if ! "$build/fuzz/$target" -max_total_time="$seconds" -timeout=5 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$work/artifacts/" "${dict[@]}" \
      "$work/corpus" "fuzz/corpus/$corpus_name"; then
    echo "!! $target found a fault; see $work/artifacts/" >&2
    status=1
  fi
done
exit $status
