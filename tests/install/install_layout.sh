#!/bin/sh
# Installs a build into a scratch prefix and checks what a desktop finds
# there: every file in its place, entries its validators accept, and the
# names that tie them together (desktop id, icon, binary, WM_CLASS) agreeing.
# Usage: install_layout.sh SOURCE_DIR BUILD_DIR
set -eu

source_dir=$1
build_dir=$2
app_id=app.corvel.Corvel

prefix=$(mktemp -d "${TMPDIR:-/tmp}/corvel-install-XXXXXX")
trap 'rm -rf "$prefix"' EXIT

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

"${CMAKE:-cmake}" --install "$build_dir" --prefix "$prefix" >/dev/null

bin=$prefix/bin/corvel
desktop=$prefix/share/applications/$app_id.desktop
metainfo=$prefix/share/metainfo/$app_id.metainfo.xml
icon=$prefix/share/icons/hicolor/scalable/apps/$app_id.svg

# Every file where desktops look, with the content it was built from.
same_as() {
  if [ ! -f "$1" ]; then
    fail "not installed: ${1#"$prefix"/}"
  elif ! cmp -s "$1" "$2"; then
    fail "${1#"$prefix"/} differs from ${2#"$source_dir"/}"
  fi
}
[ -x "$bin" ] || fail "no executable at bin/corvel"
same_as "$desktop" "$source_dir/data/$app_id.desktop"
same_as "$metainfo" "$source_dir/data/$app_id.metainfo.xml"
same_as "$icon" "$source_dir/page/icon.svg"
man=$prefix/share/man/man1/corvel.1.gz
if [ ! -f "$man" ]; then
  fail "not installed: share/man/man1/corvel.1.gz"
elif ! gzip -dc "$man" | cmp -s - "$source_dir/data/corvel.1"; then
  fail "share/man/man1/corvel.1.gz is not data/corvel.1"
fi
same_as "$prefix/share/doc/corvel/copyright" "$source_dir/data/copyright"
project_version=$(sed -n 's/^project(corvel VERSION \([0-9.]*\).*/\1/p' "$source_dir/CMakeLists.txt")
gzip -dc "$prefix/share/doc/corvel/changelog.gz" 2>/dev/null | head -1 | grep -q "^corvel ($project_version) " ||
  fail "share/doc/corvel/changelog.gz does not begin with the entry for $project_version"
[ "$failures" -eq 0 ] || exit 1

# Nothing stray: the install holds exactly these files.
found=$(cd "$prefix" && find . -type f | sort)
expected=$(printf '%s\n' ./bin/corvel "./share/applications/$app_id.desktop" \
  "./share/icons/hicolor/scalable/apps/$app_id.svg" "./share/metainfo/$app_id.metainfo.xml" \
  ./share/man/man1/corvel.1.gz ./share/doc/corvel/copyright ./share/doc/corvel/changelog.gz | sort)
[ "$found" = "$expected" ] || fail "installed files differ from the expected set:
$found"

# The validators must pass without a word: hints and warnings count too,
# since software centres and menus act on them.
if ! out=$(desktop-file-validate "$desktop" 2>&1) || [ -n "$out" ]; then
  fail "desktop-file-validate: $out"
fi
if ! out=$(appstreamcli validate --no-net --strict --no-color "$metainfo" 2>&1); then
  fail "appstreamcli validate --strict: $out"
fi

# The names that tie the pieces together.
key() { sed -n "s/^$1=//p" "$desktop"; }
[ "$(key Exec)" = "corvel %F" ] || fail "Exec is '$(key Exec)', not 'corvel %F'"
[ "$(key Icon)" = "$app_id" ] || fail "Icon is '$(key Icon)', not the installed icon's name $app_id"
[ "$(key StartupWMClass)" = "$app_id" ] || fail "StartupWMClass is '$(key StartupWMClass)', not $app_id"
key MimeType | tr ';' '\n' | grep -qx text/markdown || fail "MimeType does not list text/markdown"
grep -q "<id>$app_id</id>" "$metainfo" || fail "metainfo id is not $app_id"
grep -q "<launchable type=\"desktop-id\">$app_id.desktop</launchable>" "$metainfo" ||
  fail "metainfo does not launch $app_id.desktop"
grep -q "<binary>corvel</binary>" "$metainfo" || fail "metainfo does not provide the corvel binary"
version=$(sed -n 's/^project(corvel VERSION \([0-9.]*\).*/\1/p' "$source_dir/CMakeLists.txt")
grep -q "<release version=\"$version\"" "$metainfo" || fail "metainfo has no release $version"

[ "$failures" -eq 0 ] || exit 1
echo "install layout: ok"
