#!/usr/bin/env bash
# The C++ sources in the project's clang-format style: every file of src/ and
# tests/, or the files given.
# Usage: formatting.sh [FILE...]
set -euo pipefail
root=$(realpath "$(dirname "$0")/..")
if [[ $# -eq 0 ]]; then
  cd "$root"
  set -- src/*.cpp src/*.h src/*/*.cpp src/*/*.h tests/*.cpp tests/*.h tests/*/*.cpp tests/*/*.h
fi
clang-format --style="file:$root/.clang-format" --dry-run --Werror "$@"
