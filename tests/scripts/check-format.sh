#!/usr/bin/env bash
# Fails, naming them, when the project's C++ sources differ from what clang-format makes of them
# with the project's .clang-format. Run `clang-format -i FILE` to format one.
#   check-format.sh ROOT
set -uo pipefail
root=$1
cd "$root" || exit 2
command -v clang-format > /dev/null || { echo "clang-format is missing (scripts/setup.sh installs it)"; exit 2; }
if [ -d .git ] && command -v git > /dev/null; then
  files=$(git ls-files '*.cpp' '*.h' '*.mm')
else
  files=$(find . -path './build*' -prune -o -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.mm' \) -print)
fi
unformatted=()
for f in $files; do
  clang-format --dry-run --Werror "$f" > /dev/null 2>&1 || unformatted+=("$f")
done
if [ ${#unformatted[@]} -gt 0 ]; then
  printf 'Not formatted (clang-format -i FILE): %s\n' "${unformatted[@]}"
  exit 1
fi
echo "$(echo "$files" | wc -w) files formatted"
