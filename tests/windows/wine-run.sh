#!/usr/bin/env bash
# Runs one Windows test program under wine64: wine-run.sh PREFIX QT_BIN PROGRAM [ARGS...]
#
# The prefix is made once (under a lock, for tests that start together) with the fonts Qt
# needs and Wine's audio driver off: the tests meet no sound device, and without it Wine
# prints a screen of ALSA errors. Wine hands no QT_* variable on to a Windows program, so
# QT_QPA_PLATFORM (offscreen for the tests, windows for a real window) goes into the prefix's
# own environment before each run; the tests run one at a time. The Qt and mingw runtime DLLs
# are found through WINEPATH.
#
# wine64 8.0 itself often crashes (SIGSEGV, status 139) after a program's main has returned,
# in its own process shutdown. A QtTest program has reported its verdict by then: when the
# status is that crash and the output ends with a complete QtTest summary of no failures, the
# run passes, and this says so on standard error. Any other status is the test's own.
set -uo pipefail
prefix=$1 qt_bin=$2
shift 2
wine=/usr/lib/wine/wine64
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree=;mshtml="
export WINEPATH="Z:${qt_bin//\//\\};Z:\\usr\\lib\\gcc\\x86_64-w64-mingw32\\12-posix;Z:\\usr\\x86_64-w64-mingw32\\lib"

make_prefix() {
  "$wine" wineboot -i >/dev/null 2>&1
  local fonts=$prefix/drive_c/windows/Fonts
  mkdir -p "$fonts"
  cp /usr/share/wine/fonts/*.ttf "$fonts"/ 2>/dev/null
  local reg
  reg=$(mktemp --suffix=.reg)
  cat >"$reg" <<'REG'
REGEDIT4

[HKEY_CURRENT_USER\Software\Wine\Drivers]
"Audio"=""

[HKEY_CURRENT_USER\Software\Wine\Fonts\Replacements]
"Courier New"="Liberation Mono"
"Consolas"="Liberation Mono"
"Arial"="Liberation Sans"
"Segoe UI"="Liberation Sans"
REG
  "$wine" regedit /S "$(winepath_of "$reg")" >/dev/null 2>&1
  rm -f "$reg"
  # The registry reaches its files only when the server ends.
  /usr/lib/wine/wineserver -w
  touch "$prefix/.trevlo-ready"
}
winepath_of() { echo "Z:${1//\//\\}"; }

mkdir -p "$(dirname "$prefix")"
exec 9>"$prefix.lock"
flock 9
[ -f "$prefix/.trevlo-ready" ] || make_prefix
flock -u 9

if [ -n "${QT_QPA_PLATFORM:-}" ]; then
  "$wine" reg add 'HKCU\Environment' /v QT_QPA_PLATFORM /d "$QT_QPA_PLATFORM" /f >/dev/null 2>&1
else
  "$wine" reg delete 'HKCU\Environment' /v QT_QPA_PLATFORM /f >/dev/null 2>&1
fi

# QtTest's report does not reach a Unix pipe from under Wine (nothing arrives on standard
# output); written to a file it does, and the file is shown as the output.
out=$(mktemp)
report=$(mktemp)
program=$1
shift
report_args=()
case $(basename "$program") in
  tst_*) report_args=(-o "$(winepath_of "$report"),txt") ;;
esac
"$wine" "$program" "${report_args[@]}" "$@" >"$out" 2>&1
status=$?
cat "$out" "$report"
if [ $status -eq 139 ] && grep -qE '^Totals: [0-9]+ passed, 0 failed' "$report" &&
   grep -q '^\*\*\*\*\*\*\*\*\* Finished testing of' "$report"; then
  echo "wine-run.sh: wine64 crashed after the test had ended (status 139); passed by its own summary" >&2
  status=0
fi
rm -f "$out" "$report"
exit $status
