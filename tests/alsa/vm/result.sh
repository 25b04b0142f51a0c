#!/usr/bin/env bash
# Reports one program's run inside the ALSA test VM: prints its output, exits with its status.
#   result.sh WORKDIR NAME
dir=$1/results name=$2
[ -f "$dir/$name.log" ] && cat "$dir/$name.log"
if [ ! -f "$dir/$name.rc" ]; then
  echo "$name did not finish inside the VM (see $1/console.log)" >&2
  exit 1
fi
rc=$(cat "$dir/$name.rc")
[ "$rc" = 0 ] || echo "$name ended with status $rc inside the VM" >&2
exit "$rc"
