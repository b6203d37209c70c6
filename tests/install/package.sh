#!/bin/sh
# Makes the Debian package from a build, as `cpack -G DEB` in the build
# folder does, and checks it as Debian's tools and apt see it: its fields,
# its files, lintian. As root it also installs the package with apt, runs
# the program from PATH, validates the installed desktop entry, and purges
# the package again, checking that nothing of it is left. The machine ends
# without the package whatever happens in between.
# Usage: package.sh SOURCE_DIR BUILD_DIR
set -eu

source_dir=$1
build_dir=$2
app_id=app.corvel.Corvel

work=$(mktemp -d "${TMPDIR:-/tmp}/corvel-package-XXXXXX")
installed=no
cleanup() {
  if [ "$installed" = yes ]; then
    timeout 300 apt-get remove --purge -y -q -o DPkg::Lock::Timeout=120 corvel >/dev/null 2>&1 ||
      timeout 300 dpkg --purge corvel >/dev/null 2>&1 || echo "FAIL: could not remove the package corvel" >&2
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

version=$(sed -n 's/^project(corvel VERSION \([0-9.]*\).*/\1/p' "$source_dir/CMakeLists.txt")
arch=$(dpkg --print-architecture)

# Into a folder of its own, so the test leaves the build folder's own
# packages alone.
if ! timeout 300 "${CPACK:-cpack}" -G DEB --config "$build_dir/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log" >&2
  fail "cpack -G DEB failed"
  exit 1
fi
deb=$work/corvel_${version}_$arch.deb
[ -f "$deb" ] || { fail "no $(basename "$deb"); cpack made: $(ls "$work")"; exit 1; }

field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = corvel ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)', not the project's $version"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture is '$(field Architecture)'"
for name in Maintainer Section Description Homepage; do
  [ -n "$(field "$name")" ] || fail "no $name field"
done
# Worked out from the binary by dpkg-shlibdeps: the libraries it links.
depends=$(field Depends)
for library in libwebkit2gtk-4.1-0 libgtk-3-0 libglib2.0-0 libbrotli1 libc6; do
  echo "$depends" | tr ',' '\n' | grep -q "^ *$library " || fail "Depends lacks $library: $depends"
done

# Exactly these files, owned by root, under /usr.
listing=$(dpkg-deb --contents "$deb")
files=$(echo "$listing" | awk '$1 !~ /^d/ {print $6}' | sort)
expected=$(printf '%s\n' ./usr/bin/corvel \
  "./usr/share/applications/$app_id.desktop" \
  "./usr/share/metainfo/$app_id.metainfo.xml" \
  "./usr/share/icons/hicolor/scalable/apps/$app_id.svg" \
  ./usr/share/man/man1/corvel.1.gz \
  ./usr/share/doc/corvel/copyright \
  ./usr/share/doc/corvel/changelog.gz | sort)
[ "$files" = "$expected" ] || fail "the package's files differ from the expected set:
$files"
owners=$(echo "$listing" | awk '{print $2}' | sort -u)
[ "$owners" = root/root ] || fail "files not owned by root/root: $owners"
dpkg-deb --fsys-tarfile "$deb" | tar -xOf - ./usr/share/man/man1/corvel.1.gz | gzip -dc |
  cmp -s - "$source_dir/data/corvel.1" || fail "the packaged manual page is not data/corvel.1"

# Errors fail; what else lintian says is shown for the log.
if ! timeout 300 lintian --fail-on error --display-info --tag-display-limit 0 "$deb" >"$work/lintian.log" 2>&1; then
  fail "lintian reports errors:
$(cat "$work/lintian.log")"
fi
[ -s "$work/lintian.log" ] && { echo "lintian says:"; cat "$work/lintian.log"; }

[ "$failures" -eq 0 ] || exit 1

if [ "$(id -u)" -ne 0 ]; then
  echo "package: ok (not root: not installed)"
  exit 0
fi
if dpkg-query -W -f='${Status}' corvel 2>/dev/null | grep -q 'installed'; then
  # Somebody's own install: not ours to replace or remove.
  echo "package: ok (corvel is already installed here: the install was not tried)"
  exit 0
fi
# Only where nothing has to come from the network: the build's own
# libraries are the package's dependencies, so normally nothing does.
plan=$(timeout 60 apt-get install -s -q -o DPkg::Lock::Timeout=60 "$deb" 2>&1) || {
  fail "apt-get cannot plan the install: $plan"
  exit 1
}
others=$(echo "$plan" | awk '/^Inst / && $2 != "corvel" {print $2}')
if [ -n "$others" ]; then
  echo "package: ok (not installed: apt would first fetch $(echo "$others" | tr '\n' ' '))"
  exit 0
fi

installed=yes
if ! out=$(timeout 240 apt-get install -y -q -o DPkg::Lock::Timeout=120 "$deb" 2>&1); then
  fail "apt-get install: $out"
  exit 1
fi
# What dpkg put in place: the package's files, less any the system's dpkg
# set-up leaves out (path-exclude).
placed=$(dpkg -L corvel | sort)
for file in $expected; do
  path=${file#.}
  if echo "$placed" | grep -qx "$path"; then
    [ -f "$path" ] || fail "installed, yet missing: $path"
  fi
done
for path in /usr/bin/corvel "/usr/share/applications/$app_id.desktop"; do
  echo "$placed" | grep -qx "$path" || fail "not installed: $path"
done

# From PATH, the way a terminal or a packaging script runs it; a corvel
# installed under /usr/local by hand would come first on the usual PATH.
path=$PATH
if [ "$(command -v corvel)" != /usr/bin/corvel ]; then
  echo "note: corvel on PATH is $(command -v corvel); looking in /usr/bin:/bin alone"
  path=/usr/bin:/bin
fi
if ! out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS PATH="$path" timeout 30 corvel --version 2>&1) ||
  [ "$out" != "corvel $version" ]; then
  fail "corvel --version from PATH: $out"
fi
if ! out=$(desktop-file-validate "/usr/share/applications/$app_id.desktop" 2>&1) || [ -n "$out" ]; then
  fail "desktop-file-validate on the installed entry: $out"
fi

installed=no
if ! out=$(timeout 240 apt-get remove --purge -y -q -o DPkg::Lock::Timeout=120 corvel 2>&1); then
  installed=yes
  fail "apt-get remove --purge: $out"
  exit 1
fi
if dpkg-query -W -f='${Status}\n' corvel >/dev/null 2>&1; then
  fail "dpkg still knows corvel after the purge: $(dpkg-query -W -f='${Status}' corvel)"
fi
for file in $expected; do
  [ ! -e "${file#.}" ] || fail "left behind: ${file#.}"
done
[ ! -e /usr/share/doc/corvel ] || fail "left behind: /usr/share/doc/corvel"

[ "$failures" -eq 0 ] || exit 1
echo "package: ok (installed with apt, run from PATH, purged)"
