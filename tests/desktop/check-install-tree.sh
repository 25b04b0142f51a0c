#!/usr/bin/env bash
# Installs the build into a fresh prefix and checks the tree as a desktop and a user meet it:
# every file in its place, the desktop entry, metainfo and manual pages valid, the MIME type
# known, the programs running from the prefix, and the manual pages naming everything that
# --help names.
#   check-install-tree.sh BUILD_DIR
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
fail=0
problem() { echo "FAIL: $*"; fail=1; }

cmake --install "$build" --prefix "$prefix" >/dev/null

id=org.harvik.trevlo
for f in bin/trevlo bin/trevlo-cli libexec/trevlo/trevlo-cli-engine \
         share/applications/$id.desktop share/metainfo/$id.metainfo.xml \
         share/mime/packages/$id.xml \
         share/icons/hicolor/scalable/apps/$id.svg \
         share/icons/hicolor/48x48/apps/$id.png share/icons/hicolor/128x128/apps/$id.png \
         share/icons/hicolor/256x256/apps/$id.png \
         share/man/man1/trevlo.1.gz share/man/man1/trevlo-cli.1.gz \
         share/doc/trevlo/copyright share/doc/trevlo/changelog.gz \
         share/licenses/trevlo/LICENSE; do
  [ -s "$prefix/$f" ] || problem "$f is missing or empty"
done
for f in bin/trevlo bin/trevlo-cli libexec/trevlo/trevlo-cli-engine; do
  [ -x "$prefix/$f" ] || problem "$f is not executable"
done

# An icon of the size its folder claims.
for size in 48 128 256; do
  png=$prefix/share/icons/hicolor/${size}x${size}/apps/$id.png
  got=$(python3 -c 'import struct,sys; d=open(sys.argv[1],"rb").read(24); print("%dx%d" % struct.unpack(">II", d[16:24]) if d[:8]==b"\x89PNG\r\n\x1a\n" else "not a PNG")' "$png")
  [ "$got" = "${size}x${size}" ] || problem "$png is $got"
done

out=$(desktop-file-validate "$prefix/share/applications/$id.desktop" 2>&1) || problem "desktop-file-validate: $out"
[ -z "$out" ] || problem "desktop-file-validate says: $out"
grep -qx 'Categories=AudioVideo;Audio;Midi;' "$prefix/share/applications/$id.desktop" ||
  problem "the desktop entry's categories are not AudioVideo;Audio;Midi;"
grep -qx 'Exec=trevlo %F' "$prefix/share/applications/$id.desktop" ||
  problem "the desktop entry does not pass files as %F"
out=$(appstreamcli validate --no-net "$prefix/share/metainfo/$id.metainfo.xml" 2>&1) ||
  problem "appstreamcli validate: $out"
grep -q '<metadata_license>CC0-1.0</metadata_license>' "$prefix/share/metainfo/$id.metainfo.xml" ||
  problem "the metainfo's licence is not CC0-1.0"

for page in trevlo trevlo-cli; do
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$prefix/share/man/man1/$page.1.gz" 2>&1 >/dev/null)
  [ -z "$warnings" ] || problem "man --warnings $page.1: $warnings"
done

# The MIME database built from our entry alone maps *.syx to the type the desktop entry
# handles.
cp -r "$prefix/share/mime" "$prefix/mime-check"
update-mime-database "$prefix/mime-check" 2>/dev/null
type=$(sed -n 's/^[0-9]*:\([^:]*\):\*\.syx$/\1/p' "$prefix/mime-check/globs2")
[ "$type" = audio/x-sysex ] || problem "*.syx maps to '$type', not audio/x-sysex"
grep -qx "MimeType=$type;" "$prefix/share/applications/$id.desktop" ||
  problem "the desktop entry does not handle $type"

# The installed programs run from the prefix and answer without a display.
for exe in trevlo trevlo-cli; do
  version=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$prefix/bin/$exe" --version) ||
    problem "$exe --version failed"
  [ "$version" = "$exe 1.0.1.16" ] || problem "$exe --version printed '$version'"
  env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$prefix/bin/$exe" --help >"$prefix/$exe.help" ||
    problem "$exe --help failed"
  [ -s "$prefix/$exe.help" ] || problem "$exe --help printed nothing"
done
# No other argument changes what the window program does before it needs a display.
err=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$prefix/bin/trevlo" -style fusion --bogus 2>&1 >/dev/null) &&
  problem "trevlo without a display exited 0"
case $err in *'"--bogus" left out'*'no display found'*) ;; *) problem "trevlo -style fusion --bogus said: $err" ;; esac

# Every option and command that --help names is in the manual page.
page_text() { MANWIDTH=200 man -l "$prefix/share/man/man1/$1.1.gz" 2>/dev/null | col -b; }
for exe in trevlo trevlo-cli; do
  text=$(page_text "$exe")
  for option in $(grep -oE '(^|[ [(|])--?[a-z][a-z-]*' "$prefix/$exe.help" | grep -oE -- '--?[a-z][a-z-]*' | sort -u); do
    grep -qE -- "(^|[^a-z-])$option([^a-z-]|$)" <<<"$text" || problem "$exe.1 does not name $option"
  done
  if [ "$exe" = trevlo-cli ]; then
    for command in $(grep -oE '^  trevlo-cli [a-z][a-z-]*' "$prefix/$exe.help" | awk '{print $2}' | sort -u); do
      grep -qE "^ +$command( |$)" <<<"$text" || problem "$exe.1 has no entry for the command $command"
    done
    # "Exit status: 0 success, 1 error" on one line, or one status a line below the heading,
    # or "... (exit status 130)" in a sentence.
    statuses=$({
      grep -oE '\b[0-9]+ (success|error|usage error)' "$prefix/$exe.help" | awk '{print $1}'
      sed -n '/^Exit status/,$p' "$prefix/$exe.help" | grep -oE '^ +[0-9]+ ' || true
      grep -oE '\b[0-9]+ by SIG[A-Z]+' "$prefix/$exe.help" | awk '{print $1}' || true
      grep -oiE 'exit status [0-9]+' "$prefix/$exe.help" | grep -oE '[0-9]+' || true
    } | tr -d ' ' | sort -u)
    [ -n "$statuses" ] || problem "found no exit status in $exe --help"
    for status in $statuses; do
      grep -qE "^ +$status( |$)" <<<"$text" || problem "$exe.1 does not give exit status $status"
    done
  fi
done

[ $fail -eq 0 ] && echo "install tree: all checks passed"
exit $fail
