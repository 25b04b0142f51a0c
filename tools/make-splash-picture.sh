#!/usr/bin/env bash
# Draws the splash picture (310 x 128, 256 colours) into app/images/splash.png.
# The bottom band stays dark: the splash window writes its white version line at (8, 113).
set -euo pipefail
cd "$(dirname "$0")/.."
out=app/images/splash.png
sans=DejaVu-Sans-Bold
mono=DejaVu-Sans-Mono
# Piano keys along the right half of the bottom band: white keys with black keys between.
keys=()
x=170
for i in $(seq 0 13); do
  keys+=(-fill '#d8dce8' -draw "rectangle $x,104 $((x + 8)),127")
  x=$((x + 10))
done
x=170
for i in $(seq 0 13); do
  case $((i % 7)) in 2|6) ;; *) keys+=(-fill '#10131c' -draw "rectangle $((x + 6)),104 $((x + 12)),117");; esac
  x=$((x + 10))
done
convert -size 310x128 gradient:'#1d2a4a'-'#070a14' \
  -fill '#0b0f1c' -draw 'rectangle 0,100 310,128' \
  -fill none -stroke '#2f4d86' -strokewidth 1 -draw 'line 0,100 310,100' \
  -stroke none -font "$mono" -pointsize 10 -fill '#3f6fb0' \
  -draw "text 12,20 'F0 7E 7F 06 01 F7   F0 43 10 4C 00'" \
  -draw "text 12,94 '00 7E 00 F7   B0 07 64   C0 05'" \
  -font "$sans" -pointsize 40 -fill '#f2f4fa' -draw "text 12,62 'Trevlo'" \
  -font DejaVu-Sans -pointsize 11 -fill '#9fb8e6' -draw "text 14,76 'MIDI System Exclusive workbench'" \
  -fill none -stroke '#9fb8e6' -strokewidth 3 -draw 'circle 262,50 262,80' \
  -stroke none -fill '#9fb8e6' -draw 'rectangle 257,18 267,26' \
  -fill '#f2f4fa' \
  -draw 'circle 262,64 262,67' -draw 'circle 246,58 246,61' -draw 'circle 278,58 278,61' \
  -draw 'circle 241,43 241,46' -draw 'circle 283,43 283,46' \
  "${keys[@]}" \
  -colors 256 PNG8:"$out"
echo "wrote $out"
