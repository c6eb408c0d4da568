#!/usr/bin/env bash
# Runs every fuzz target of a KV_FUZZ build for a bounded time, starting from
# a copy of its seed corpus (the seeds in the tree are not modified).
set -euo pipefail
build=$1
seconds=${2:-60}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for target in "$build"/fuzz/*_fuzz; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  mkdir -p "$work/$name"
  cp -r fuzz/corpus/"$name"/. "$work/$name"/ 2>/dev/null || true
  echo "== $name for ${seconds}s"
  "$target" -max_total_time="$seconds" -timeout=10 "$work/$name"
done
