#!/usr/bin/env bash
# Checks that the C/C++ lines a change adds are formatted as .clang-format
# says (git clang-format --diff). The change is everything since a base:
# $VK_FORMAT_BASE when set, else the merge base of HEAD with origin/main
# (with main where there is no origin/main).
# Where HEAD is the base itself with nothing changed (a checkout of main),
# the change is HEAD's own commit: the base is its first parent. Where there
# is no base at all it says why it skips and passes. Exits 1 with the diff
# when changed lines are unformatted.
set -euo pipefail
cd "$(dirname "$0")/.."

skip() {
  echo "format check: skipped: $*"
  exit 0
}

command -v git-clang-format >/dev/null || skip "git-clang-format is not installed"
git rev-parse --git-dir >/dev/null 2>&1 || skip "not a git checkout"

if [[ -n ${VK_FORMAT_BASE:-} ]]; then
  base=$(git rev-parse --verify -q "$VK_FORMAT_BASE^{commit}") || skip "VK_FORMAT_BASE '$VK_FORMAT_BASE' is not a commit"
  what="VK_FORMAT_BASE $VK_FORMAT_BASE"
else
  main=origin/main
  git rev-parse --verify -q "$main" >/dev/null || main=main
  git rev-parse --verify -q "$main" >/dev/null || skip "no origin/main or main to take a merge base with"
  base=$(git merge-base HEAD "$main") || skip "HEAD and $main have no merge base"
  what="the merge base with $main"
fi
if [[ $base == "$(git rev-parse HEAD)" ]] && git diff --quiet HEAD --; then
  base=$(git rev-parse --verify -q "HEAD^1^{commit}") || skip "HEAD is the first commit and nothing changed"
  what="the previous commit"
fi

out=$(git clang-format --diff --extensions c,cc,cpp,h,hpp,m,mm "$base" --)
if [[ $out == *"diff --git"* ]]; then
  echo "$out"
  echo "format check: changed lines since $what (${base:0:12}) are not formatted; run: git clang-format $base"
  exit 1
fi
echo "format check: the changed lines since $what (${base:0:12}) are formatted"
