#!/usr/bin/env bash
# The zip and the installer that scripts/build-windows.sh made, as a user on Windows meets
# them, under wine64 in a prefix of their own: nothing on WINEPATH, so every DLL the programs
# need must be in the package.
#   check-package.sh ZIP INSTALLER WORK_DIR
set -euo pipefail
zip=$(realpath "$1") installer=$(realpath "$2")
# Wine takes only an absolute WINEPREFIX.
work=$(realpath -m "$3")
wine=/usr/lib/wine/wine64
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree=;mshtml="
unset WINEPATH
rm -rf "$work"
mkdir -p "$work"
fail() { echo "FAIL: $*"; exit 1; }
"$wine" wineboot -i >/dev/null 2>&1 || fail "wineboot could not make the prefix $WINEPREFIX"
version=$(sed -n 's/^project(Trevlo VERSION \([0-9.]*\).*/\1/p' "$(dirname "$0")/../../CMakeLists.txt")

# The zip: unpacked anywhere, the programs run from it.
(cd "$work" && unzip -q "$zip")
folder=$(find "$work" -maxdepth 1 -type d -name 'Trevlo-*')
for f in trevlo.exe trevlo-cli.exe Qt6Core.dll Qt6Gui.dll Qt6Widgets.dll platforms/qwindows.dll \
         styles/qwindowsvistastyle.dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll \
         LICENSE.txt README.txt; do
  [ -f "$folder/$f" ] || fail "the zip has no $f"
done
line=$("$wine" "$folder/trevlo-cli.exe" --version 2>&1 | tr -d '\r')
[ "$line" = "trevlo-cli $version" ] || fail "trevlo-cli --version from the zip said: $line"
line=$("$wine" "$folder/trevlo.exe" --version 2>&1 | tr -d '\r')
[ "$line" = "trevlo $version" ] || fail "trevlo --version from the zip said: $line"
echo "zip: the programs run from it ($line)"

# The installer, silent, into a folder of the test's choosing (NSIS takes /D= only unquoted, so
# a name without spaces).
target='C:\TrevloTest'
"$wine" "$installer" /S "/D=$target" >/dev/null 2>&1 || fail "the installer failed"
installed=$WINEPREFIX/drive_c/TrevloTest
[ -f "$installed/trevlo.exe" ] && [ -f "$installed/uninstall.exe" ] ||
  fail "the installer put no trevlo.exe or uninstall.exe into $target"
line=$("$wine" "$installed/trevlo-cli.exe" --version 2>&1 | tr -d '\r')
[ "$line" = "trevlo-cli $version" ] || fail "the installed trevlo-cli --version said: $line"
links=$(find "$WINEPREFIX/drive_c" -name 'Trevlo.lnk' | head -n1)
[ -n "$links" ] || fail "no Start menu entry Trevlo.lnk"
assoc=$("$wine" reg query 'HKCU\Software\Classes\.syx' /ve 2>/dev/null | tr -d '\r')
grep -q 'Trevlo.syx' <<<"$assoc" || fail ".syx is not associated with Trevlo: $assoc"
open=$("$wine" reg query 'HKCU\Software\Classes\Trevlo.syx\shell\open\command' /ve 2>/dev/null | tr -d '\r')
grep -qF 'C:\TrevloTest\trevlo.exe" "%1"' <<<"$open" || fail "the open command is: $open"
for ext in mid midi; do
  "$wine" reg query "HKCU\\Software\\Classes\\.$ext\\OpenWithProgids" /v Trevlo.mid >/dev/null 2>&1 ||
    fail ".$ext files do not offer Trevlo under Open with"
done
echo "installer: files, Start menu entry, the .syx association and Open with for .mid are there"

"$wine" "$installed/uninstall.exe" /S >/dev/null 2>&1 || true
# The uninstaller copies itself away and runs from there: wait for it to finish.
/usr/lib/wine/wineserver -w
[ ! -e "$installed/trevlo.exe" ] || fail "the uninstaller left trevlo.exe"
if "$wine" reg query 'HKCU\Software\Classes\Trevlo.syx' >/dev/null 2>&1; then
  fail "the uninstaller left the .syx association"
fi
if "$wine" reg query 'HKCU\Software\Classes\.mid\OpenWithProgids' /v Trevlo.mid >/dev/null 2>&1; then
  fail "the uninstaller left Trevlo under Open with for .mid"
fi
[ -z "$(find "$WINEPREFIX/drive_c" -name 'Trevlo.lnk' | head -n1)" ] || fail "the Start menu entry stayed"
echo "uninstaller: all of it is gone again"
