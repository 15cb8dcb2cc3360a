#!/usr/bin/env bash
# Makes the release's source archive, limpa-linhas-VERSION.tar.gz, of a commit (HEAD unless one is
# named) in build/, and prints its path: every file dated by the commit, no time stamp in the gzip
# header, so that one commit always gives the same bytes.
set -euo pipefail
cd "$(dirname "$0")/.."
commit=${1:-HEAD}
version=$(git show "$commit:CMakeLists.txt" | sed -n 's/^project(limpa-linhas VERSION \([0-9.]*\).*/\1/p')
[ -n "$version" ] || { echo "no version in $commit's CMakeLists.txt" >&2; exit 1; }
mkdir -p build
archive="$PWD/build/limpa-linhas-$version.tar.gz"
git archive --format=tar --prefix="limpa-linhas-$version/" "$commit" | gzip -9 -n > "$archive"
echo "$archive"
