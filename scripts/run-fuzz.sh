#!/usr/bin/env bash
# Runs every fuzz target of a KV_FUZZ build for a bounded time, starting from
# a copy of its seed corpus (the seeds in the tree are not modified).
#
#   scripts/run-fuzz.sh BUILD [SECONDS]
#
# The targets are the executables named *_fuzz in BUILD (where the build puts
# its programs). Each runs for SECONDS (default 60); its runs and coverage
# are printed from libFuzzer's last status line. A failing target (a crash,
# a leak, a time-out) does not stop the others: its log and the input that
# failed are kept in BUILD/fuzz-results/, and the script exits 1 at the end.
# No target at all is a failure too.
set -uo pipefail
if [ $# -lt 1 ]; then
  echo "usage: $0 BUILD [SECONDS]" >&2
  exit 2
fi
build=$1
seconds=${2:-60}
source_dir=$(cd "$(dirname "$0")/.." && pwd)
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$source_dir/scripts/lsan.supp}

targets=()
for target in "$build"/*_fuzz; do
  [ -f "$target" ] && [ -x "$target" ] && targets+=("$target")
done
if [ ${#targets[@]} -eq 0 ]; then
  echo "run-fuzz: no fuzz targets (*_fuzz) in $build; build with -DKV_FUZZ=ON first" >&2
  exit 1
fi

results="$build/fuzz-results"
mkdir -p "$results"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failed=0
summary=()
for target in "${targets[@]}"; do
  name=$(basename "$target")
  log="$results/$name.log"
  mkdir -p "$work/$name"
  if [ -d "$source_dir/fuzz/corpus/$name" ]; then
    cp -r "$source_dir/fuzz/corpus/$name"/. "$work/$name"/
  fi
  echo "== $name for ${seconds}s"
  "$target" -max_total_time="$seconds" -timeout=10 -artifact_prefix="$results/$name-" \
    "$work/$name" >"$log" 2>&1
  status=$?
  # libFuzzer's status lines: "#<runs> <what> cov: <edges> ft: <features> corp: ...".
  last=$(grep -E '^#[0-9]+[[:space:]]' "$log" | tail -n 1)
  runs=$(sed -nE 's/^#([0-9]+).*/\1/p' <<<"$last")
  cov=$(sed -nE 's/.* cov: ([0-9]+).*/\1/p' <<<"$last")
  ft=$(sed -nE 's/.* ft: ([0-9]+).*/\1/p' <<<"$last")
  line="$name: runs ${runs:-?}, cov ${cov:-?}, ft ${ft:-?}"
  if [ $status -eq 0 ] && grep -qE '^#[0-9]+[[:space:]]+DONE' "$log"; then
    echo "   ok      $line"
    summary+=("ok      $line")
  else
    failed=$((failed + 1))
    echo "   FAILED  $line (exit status $status); log: $log"
    tail -n 20 "$log" | sed 's/^/   | /'
    summary+=("FAILED  $line")
  fi
done

echo "== fuzzing summary (${seconds}s per target)"
printf '   %s\n' "${summary[@]}"
if [ $failed -gt 0 ]; then
  echo "== $failed of ${#targets[@]} fuzz targets failed; inputs and logs in $results" >&2
  exit 1
fi
echo "== all ${#targets[@]} fuzz targets ran clean"
