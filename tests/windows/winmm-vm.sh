#!/usr/bin/env bash
# trevlo-cli.exe over the real winmm, end to end: under wine64 inside the ALSA test VM, where
# Wine's own ALSA driver sits under winmm and the kernel's Midi Through port is the device.
#
#   winmm-vm.sh WORK CACHE QT_BIN TREVLO_CLI_EXE LINUX_TREVLO_CLI
#
# The VM sees this machine's / read-only and WORK/share read-write, and runs Wine from the
# host's own files. A mixed file (SysEx of several lengths, one longer than a winmm piece,
# short messages between) goes out through winmm to Midi Through; the Linux trevlo-cli keeps
# every byte that Midi Through passes on, and the capture must equal the file. A note sent
# the same way must show in aseqdump's listing. The Wine prefix is made here, once, with
# Wine's ALSA driver on: made inside the emulated VM it would take half a minute more.
set -uo pipefail
work=$1 cache=$2 qt_bin=$3 cli_exe=$4 cli_linux=$5
here=$(cd "$(dirname "$0")" && pwd)
wine=/usr/lib/wine/wine64
fail() { echo "winmm-vm: $*" >&2; exit 1; }
for f in "$cli_exe" "$cli_linux" "$wine"; do [ -x "$f" ] || fail "$f is missing"; done
# The guest runs them from its chroot, whose working folder is not ours.
cli_exe=$(realpath "$cli_exe") cli_linux=$(realpath "$cli_linux") qt_bin=$(realpath "$qt_bin")
for t in aseqdump python3 cmp; do command -v "$t" >/dev/null || fail "$t is missing"; done

mkdir -p "$work/share" || fail "cannot create $work/share"
work=$(cd "$work" && pwd)
share=$work/share
prefix=$share/prefix
rm -f "$share"/{sent,wine,reset,got,body}.syx "$share/notes.txt"

if [ ! -f "$prefix/.trevlo-ready" ]; then
  rm -rf "$prefix"
  (
    export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree=;mshtml="
    "$wine" wineboot -i >/dev/null 2>&1
    reg=$(mktemp --suffix=.reg)
    printf 'REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Wine\\Drivers]\n"Audio"="alsa"\n' >"$reg"
    "$wine" regedit /S "Z:${reg//\//\\}" >/dev/null 2>&1
    rm -f "$reg"
    # The registry reaches its files only when the server ends.
    /usr/lib/wine/wineserver -w
  ) || fail "cannot make the Wine prefix $prefix"
  touch "$prefix/.trevlo-ready"
fi

# Short messages between SysEx of 6, 300, 5000, 1200 and 20 bytes; the 5000 bytes go out
# through midiOutLongMsg as two pieces (4096 bytes at most each, the first with the F0).
# Wine 8.0's ALSA driver sends each piece as a SysEx of its own: it ends the first with an F7
# and begins the next with an F0. Windows' own drivers carry the pieces on as one message.
# What arrives must be the file, byte for byte, either as sent or with exactly those two bytes
# at each piece boundary. After it comes what midiOutReset sends when the port closes: Wine's
# is Controller 120 and 64 at 0 on each channel, which reset.syx holds.
python3 - "$share/sent.syx" "$share/wine.syx" "$share/reset.syx" <<'PY' || fail "cannot write the test file"
import sys
piece = 4096
def sysex(n, seed):
    return bytes([0xF0, 0x7D] + [(seed + 7 * i) % 128 for i in range(n - 3)] + [0xF7])
def marked(message):
    pieces = [message[i:i + piece] for i in range(0, len(message), piece)]
    return b"\xf7\xf0".join(pieces)
parts = [b"\x90\x3c\x64", sysex(6, 1), b"\xb0\x07\x64", sysex(300, 2), b"\xc0\x05",
         sysex(5000, 3), b"\x80\x3c\x00\xe0\x00\x40", sysex(1200, 4), b"\xd0\x22",
         sysex(20, 5)]
open(sys.argv[1], "wb").write(b"".join(parts))
open(sys.argv[2], "wb").write(b"".join(marked(p) if p[0] == 0xF0 else p for p in parts))
open(sys.argv[3], "wb").write(b"".join(bytes([0xB0 + c, 120, 0, 0xB0 + c, 64, 0]) for c in range(16)))
PY
# Runs in the VM's chroot, that is on the host's own files, as root.
winepath="Z:${qt_bin//\//\\};Z:\\usr\\lib\\gcc\\x86_64-w64-mingw32\\12-posix;Z:\\usr\\x86_64-w64-mingw32\\lib"
{
  echo '#!/bin/bash'
  printf 'export WINEPATH=%q\n' "$winepath"
} >"$share/inside.sh"
cat >>"$share/inside.sh" <<EOF
set -u
export HOME=/tmp WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree=;mshtml="
through='Midi Through Port-0'
# Waits until a reader has subscribed to Midi Through: before that, what passes it is lost.
subscribed() {
  for _ in \$(seq 300); do
    aconnect -i -l 2>/dev/null | grep -A3 "^client 14:" | grep -q "Connecting To:.*" && return 0
    sleep 0.1
  done
  echo "nothing subscribed to \$through"; return 1
}
# wine64 8.0 often crashes in its own shutdown once the program's main has returned (status
# 139, as in wine-run.sh); the program's verdict is then its output and what arrived: a line
# other than a device line of list's is an error or a warning, and fails the run. Through a
# file: on the VM's console Wine would draw its output with cursor movements.
exe() {
  $wine $cli_exe "\$@" >/tmp/exe.out 2>&1
  local status=\$?
  cat /tmp/exe.out
  if [ \$status -eq 139 ]; then
    echo "(wine64 crashed after trevlo-cli.exe had ended, status 139)"
    status=0
    grep -qvE '^(in|out) +-?[0-9]+  ' /tmp/exe.out && status=1
  fi
  return \$status
}
echo "--- trevlo-cli.exe list"
exe list || exit 1
grep -q "^out *[0-9]* *\$through\$" /tmp/exe.out || { echo "winmm lists no output \$through"; exit 1; }
"$cli_linux" receive --in "\$through" -o $share/got.syx --idle 5000 --timeout 200 &
receiver=\$!
subscribed || exit 1
echo "--- trevlo-cli.exe send --out \$through sent.syx"
exe send --out "\$through" --delay 0 $share/sent.syx || exit 1
wait \$receiver || { echo "the receiver ended with status \$?"; exit 1; }
aseqdump -p 14:0 >$share/notes.txt 2>&1 &
dump=\$!
subscribed || exit 1
echo "--- trevlo-cli.exe send --out \$through --hex '90 3C 64'"
exe send --out "\$through" --hex '90 3C 64' || exit 1
for _ in \$(seq 100); do grep -q 'Note on' $share/notes.txt && break; sleep 0.1; done
kill \$dump
/usr/lib/wine/wineserver -k 2>/dev/null
exit 0
EOF
chmod +x "$share/inside.sh"

# The guest's program: the host's files, then the chroot.
guest=$work/tst_winmm_vm
cat >"$guest" <<EOF
#!/bin/sh
set -e
mkdir -p /host
mount -t 9p -o trans=virtio,version=9p2000.L,ro,cache=loose,msize=262144 hostroot /host
mkdir -p /dev/shm
for d in proc sys dev; do mount --bind /\$d /host/\$d; done
mount -t tmpfs tmpfs /host/tmp
# After /tmp: a share under the host's /tmp stays in sight.
mkdir -p /host$share
mount -t 9p -o trans=virtio,version=9p2000.L,msize=262144 share /host$share
mount -t tmpfs tmpfs /host/dev/shm
mount -t tmpfs tmpfs /host/run
exec chroot /host /bin/bash $share/inside.sh
EOF
chmod +x "$guest"

start=$SECONDS
"$here/../alsa/vm/vm.sh" --work "$work/vm" --cache "$cache" --timeout 330 --program-timeout 280 \
  --host-root "$share" "$guest" || exit 1
"$here/../alsa/vm/result.sh" "$work/vm" tst_winmm_vm || exit 1
echo "winmm-vm: the VM ran for $((SECONDS - start)) s"

size() { stat -c %s "$1" 2>/dev/null || echo 0; }
got=$share/got.syx
# The reset's bytes, when they are the last that arrived, are set apart before the comparison.
reset_size=$(size "$share/reset.syx") got_size=$(size "$got")
if [ "$got_size" -ge "$reset_size" ] &&
   tail -c "$reset_size" "$got" | cmp -s - "$share/reset.syx"; then
  head -c $((got_size - reset_size)) "$got" >"$share/body.syx"
  got=$share/body.syx
  echo "winmm-vm: the port's reset arrived after the file"
fi
if cmp -s "$share/sent.syx" "$got"; then
  echo "winmm-vm: $(size "$share/sent.syx") bytes arrived at Midi Through as sent"
elif cmp -s "$share/wine.syx" "$got"; then
  echo "winmm-vm: $(size "$share/sent.syx") bytes arrived at Midi Through as sent, with Wine's F7 F0 at the piece boundary"
else
  cmp "$share/wine.syx" "$got"
  fail "what arrived at Midi Through ($share/got.syx, $got_size bytes) is neither what was sent ($share/sent.syx, $(size "$share/sent.syx") bytes) nor that with Wine's piece markers ($share/wine.syx)"
fi
grep -E 'Note on +0, note 60, velocity 100' "$share/notes.txt" ||
  fail "aseqdump saw no note on 60 from winmm: $(cat "$share/notes.txt")"
