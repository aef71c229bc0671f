#!/usr/bin/env bash
# Fails when the shared library defines a dynamic symbol other than vq_*, or
# lacks a function that the public header declares.
#   check_exports.sh LIBRARY HEADER
set -euo pipefail
library=$1
header=$2
symbols=$(nm -D --defined-only "$library" | awk '{print $NF}')
[[ -n "$symbols" ]] || { echo "no exported symbols in $library"; exit 1; }
others=$(grep -v '^vq_' <<<"$symbols" || true)
if [[ -n "$others" ]]; then
  echo "symbols other than vq_* exported by $library:"
  echo "$others"
  exit 1
fi
declared=$(grep -oE '^VQ_API [^(]*\bvq_[a-z0-9_]+\(' "$header" | grep -oE 'vq_[a-z0-9_]+\($' | tr -d '(')
for function in $declared; do
  grep -qx "$function" <<<"$symbols" || { echo "declared but not exported: $function"; exit 1; }
done
echo "exports: $(wc -l <<<"$symbols") vq_* symbols, all $(wc -w <<<"$declared") declared functions"
