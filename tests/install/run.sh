#!/usr/bin/env bash
# The installed program as a desktop sees it. Run by CTest inside tests/xvfb.sh and dbus-run-session, with the
# build folder:
#   1. `cmake --install` into a temporary prefix: the layout, the icon sizes, desktop-file-validate and appstreamcli;
#   2. that prefix as the only added XDG data folder: every document extension of the program is a type whose
#      handlers include our desktop entry, which is the default for text/markdown; under a private X server
#      `gio open` starts the installed program with the document, and a second `gio open` hands the next document
#      to the same window, whose class and application id are the desktop entry's id;
#   3. the Debian package built by CPack from the same rules: its control fields, its dependencies against the
#      libraries the program links, its file list; installed by dpkg into a throwaway root, and the desktop checks
#      of step 2 once more on that root; apt accepts it with its dependencies.
set -euo pipefail
build=$(cd "${1:?usage: run.sh BUILD_DIR}" && pwd)
id=app.vellumetra
tmp=$(mktemp -d "${TMPDIR:-/tmp}/vlmt-install.XXXXXX")

fail() { echo "install test: $*" >&2; exit 1; }
step() { echo "-- $*"; }
[[ -x $build/vellumetra ]] || fail "$build/vellumetra is not built"

# Every program this test starts is a copy of the installed executable, whose path lies inside $tmp and so names
# our processes alone.
started() {
  local exe p
  for exe in /proc/[0-9]*/exe; do
    [[ $(readlink "$exe" 2>/dev/null) == "$tmp"/* ]] && { p=${exe#/proc/}; echo "${p%/exe}"; }
  done
  return 0
}
cleanup() {
  local p
  for p in $(started); do kill -TERM "$p" 2>/dev/null || true; done
  wait 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT

# What the install rules put under a prefix (the package puts the same under /usr).
expected=$(sort <<EOF
bin/vellumetra
share/applications/$id.desktop
share/icons/hicolor/128x128/apps/$id.png
share/icons/hicolor/256x256/apps/$id.png
share/icons/hicolor/32x32/apps/$id.png
share/icons/hicolor/512x512/apps/$id.png
share/metainfo/$id.metainfo.xml
share/mime/packages/$id.xml
EOF
)
same_list() {  # name, actual list
  [[ $2 == "$expected" ]] || fail "$1 differs from the expected layout:"$'\n'"$(diff <(echo "$expected") <(echo "$2"))"
}

# --- 1. cmake --install ---------------------------------------------------------------------------------------------
prefix=$tmp/prefix
step "cmake --install into $prefix"
"${VLMT_CMAKE:-cmake}" --install "$build" --prefix "$prefix" >"$tmp/install.log" 2>&1 ||
  { cat "$tmp/install.log"; fail "cmake --install failed"; }
# The install step also refreshes the prefix's MIME, desktop and icon caches; those are not part of the layout.
same_list "the installed prefix" "$(cd "$prefix" && find . -type f | sed 's#^\./##' |
  grep -vE '^share/(mime/[^/]+$|mime/text/|applications/mimeinfo\.cache$|icons/hicolor/icon-theme\.cache$)' | sort)"
for icon in "$prefix"/share/icons/hicolor/*/apps/$id.png; do
  size=${icon#"$prefix"/share/icons/hicolor/}
  size=${size%%/*}
  actual=$(identify -format '%wx%h' "$icon")
  [[ $actual == "$size" ]] || fail "the icon in $size is $actual"
done
desktop=$prefix/share/applications/$id.desktop
out=$(desktop-file-validate "$desktop" 2>&1) && [[ -z $out ]] || fail "desktop-file-validate: $out"
icon_name=$(sed -n 's/^Icon=//p' "$desktop")
[[ $icon_name == "$id" ]] || fail "the desktop entry names the icon '$icon_name', installed as $id"
# AppStream prefers component ids of three or more labels; the identifier has two, and the desktop entry, the
# window and the configuration folders share it, so that one finding is kept as information. validate-tree also
# checks that the metainfo's launchable names an installed desktop entry.
out=$(appstreamcli validate-tree --no-net --override=cid-desktopapp-is-not-rdns=info "$prefix" 2>&1) ||
  fail "appstreamcli validate-tree: $out"

# --- 2. the desktop: MIME associations and gio open ------------------------------------------------------------------
export HOME=$tmp/home
export XDG_CONFIG_HOME=$HOME/.config XDG_DATA_HOME=$HOME/.local/share XDG_CACHE_HOME=$HOME/.cache
export XDG_STATE_HOME=$HOME/.local/state XDG_CONFIG_DIRS=$tmp/xdg-config
unset XDG_CURRENT_DESKTOP WAYLAND_DISPLAY
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_DIRS"
base_path=$PATH
docs=$tmp/docs
mkdir -p "$docs"

[[ -n ${DISPLAY:-} ]] || fail "no X server: run this under tests/xvfb.sh"

window_named() {  # an extended regular expression for the title; prints the window id
  local wid i
  for ((i = 0; i < 300; i++)); do
    wid=$(xdotool search --name "$1" 2>/dev/null | head -n 1) || true
    [[ -n $wid ]] && { echo "$wid"; return 0; }
    sleep 0.1
  done
  return 1
}
x_property() {  # window, property: the first quoted value
  xprop -id "$1" "$2" | sed -n 's/^[^=]*= "\([^"]*\)".*/\1/p'
}

desktop_checks() {  # the data folder that holds share/ and bin/, a name for messages
  local root=$1 what=$2 ext type default wid pid wid2 pid2 i
  export XDG_DATA_DIRS=$root/share:/usr/local/share:/usr/share PATH=$root/bin:$base_path
  for ext in md markdown mdown mkd mkdn mdx txt; do
    printf '# Heading\n\nSome text.\n' >"$docs/sample.$ext"
    type=$(gio info -a standard::content-type "$docs/sample.$ext" | sed -n 's/^ *standard::content-type: //p')
    grep -qxF $'\t'"$id.desktop" <<<"$(LC_ALL=C.UTF-8 gio mime "$type")" ||
      fail "$what: a .$ext file is $type, which the desktop entry does not take"
  done
  default=$(LC_ALL=C.UTF-8 gio mime text/markdown | sed -n '1s/^Default application for .*: //p')
  [[ $default == "$id.desktop" ]] || fail "$what: the default for text/markdown is '$default'"

  printf '# First\n\nThe first document.\n' >"$docs/first doc.md"
  printf '# Second\n\nThe second document.\n' >"$docs/second.mkdn"
  gio open "$docs/first doc.md" || fail "$what: gio open failed"
  wid=$(window_named '^first doc\.md$') || fail "$what: no window shows 'first doc.md' after gio open"
  pid=$(xdotool getwindowpid "$wid")
  [[ $(readlink -f "/proc/$pid/exe") == "$(readlink -f "$root/bin/vellumetra")" ]] ||
    fail "$what: the window belongs to $(readlink -f "/proc/$pid/exe"), not to the installed program"
  [[ $(x_property "$wid" WM_CLASS) == "$id" ]] || fail "$what: the window's class is '$(x_property "$wid" WM_CLASS)'"
  [[ $(x_property "$wid" _GTK_APPLICATION_ID) == "$id" ]] ||
    fail "$what: the window's application id is '$(x_property "$wid" _GTK_APPLICATION_ID)'"

  gio open "$docs/second.mkdn" || fail "$what: the second gio open failed"
  wid2=$(window_named '^second\.mkdn$') || fail "$what: no window shows 'second.mkdn' after the second gio open"
  pid2=$(xdotool getwindowpid "$wid2")
  [[ $wid2 == "$wid" && $pid2 == "$pid" ]] ||
    fail "$what: the second document opened in window $wid2 of process $pid2, not in the running $wid of $pid"

  kill -TERM "$pid"
  for ((i = 0; i < 100; i++)); do [[ -e /proc/$pid ]] || break; sleep 0.1; done
  [[ ! -e /proc/$pid ]] || fail "$what: the program did not end on SIGTERM"
  # The next round starts like a first run.
  rm -rf "$HOME/.config/$id" "$HOME/.local/share/$id"
}

step "desktop checks on the installed prefix"
desktop_checks "$prefix" "cmake --install"

# The README's way to make the program the default for Markdown.
xdg-mime default "$id.desktop" text/markdown
[[ $(xdg-mime query default text/markdown) == "$id.desktop" ]] || fail "xdg-mime default did not take"
rm -f "$XDG_CONFIG_HOME/mimeapps.list"

# --- 3. the Debian package --------------------------------------------------------------------------------------------
step "cpack -G DEB"
"${VLMT_CPACK:-cpack}" -G DEB --config "$build/CPackConfig.cmake" -B "$tmp/package" >"$tmp/cpack.log" 2>&1 ||
  { cat "$tmp/cpack.log"; fail "cpack failed"; }
debs=("$tmp"/package/vellumetra_*.deb)
[[ ${#debs[@]} -eq 1 && -f ${debs[0]} ]] || fail "cpack made no vellumetra_*.deb: $(ls "$tmp/package")"
deb=${debs[0]}
field() { dpkg-deb -f "$deb" "$1"; }
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[[ $(field Package) == vellumetra ]] || fail "Package: $(field Package)"
[[ $(field Version) == "$version" ]] || fail "Version: $(field Version), the project is $version"
[[ $(field Architecture) == "$(dpkg --print-architecture)" ]] || fail "Architecture: $(field Architecture)"
[[ -n $(field Maintainer) && -n $(field Description) ]] || fail "no Maintainer or Description"
# Every library the executable names must come from a package that Depends names.
depends=$(field Depends | tr ',|' '\n\n' | sed 's/(.*//; s/[[:space:]]//g')
for soname in $(readelf -d "$build/vellumetra" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p'); do
  lib=$(ldd "$build/vellumetra" | awk -v s="$soname" '$1 == s { print $3 }')
  [[ -n $lib ]] || continue  # the dynamic loader itself
  owner=$(dpkg -S "$lib" 2>/dev/null || dpkg -S "/usr$lib" 2>/dev/null || dpkg -S "${lib#/usr}" 2>/dev/null) ||
    fail "no package owns $lib"
  owner=${owner%%:*}
  grep -qxF "$owner" <<<"$depends" ||
    fail "the program links $soname of $owner, which Depends does not name: $(field Depends)"
done
listing=$(dpkg-deb -c "$deb")
same_list "the package" "$(awk '$1 ~ /^-/ { print $6 }' <<<"$listing" | sed 's#^\./usr/##' | sort)"
foreign=$(awk '$2 != "root/root"' <<<"$listing")
[[ -z $foreign ]] || fail "entries not owned by root: $foreign"

step "dpkg into a throwaway root"
root=$tmp/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
: >"$root/var/lib/dpkg/status"
: >"$root/var/lib/dpkg/available"
as_root=()
[[ $(id -u) -eq 0 ]] || as_root=(fakeroot)
# The throwaway root holds no other package, so its dependencies are left to the apt check below.
"${as_root[@]}" dpkg --root="$root" --log=/dev/null --force-not-root --force-depends -i "$deb" >"$tmp/dpkg.log" 2>&1 ||
  { cat "$tmp/dpkg.log"; fail "dpkg -i failed"; }
[[ $(dpkg --root="$root" -s vellumetra | sed -n 's/^Status: //p') == "install ok installed" ]] ||
  fail "dpkg does not count the package as installed"
# The package leaves the caches to the triggers of shared-mime-info and desktop-file-utils; do their work here.
update-mime-database "$root/usr/share/mime" >/dev/null 2>&1 || fail "update-mime-database failed"
update-desktop-database -q "$root/usr/share/applications" || fail "update-desktop-database failed"
step "desktop checks on the package's root"
desktop_checks "$root/usr" "the package"

step "apt accepts the package"
apt-get install --simulate --no-install-recommends "$deb" >"$tmp/apt.log" 2>&1 ||
  { cat "$tmp/apt.log"; fail "apt refuses it"; }
grep -q '^Inst vellumetra ' "$tmp/apt.log" || { cat "$tmp/apt.log"; fail "apt would not install vellumetra"; }
echo "install test: passed"
