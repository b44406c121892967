#!/bin/sh
# Redraws the program's icons. The PNGs are kept in the repository; run this
# only to change them (needs ImageMagick's convert). The build embeds them.
set -eu
cd "$(dirname "$0")"
png() { convert "$@" -strip -define png:exclude-chunks=date,time "PNG32:$out"; }

# Program icon: a white bell on a rounded #036 tile.
bell() {
    size=$1
    out=$2
    s=$(awk "BEGIN{print $size/32}")
    png -size "${size}x${size}" xc:none \
        -fill '#003366' -draw "roundrectangle 0,0 $((size - 1)),$((size - 1)) $((size / 6)),$((size / 6))" \
        -fill white -stroke none \
        -draw "scale $s,$s path 'M 16,5 C 10,5 9,10 9,15 L 9,20 L 6,24 L 26,24 L 23,20 L 23,15 C 23,10 22,5 16,5 Z'" \
        -draw "scale $s,$s circle 16,26.5 16,24.5" \
        -draw "scale $s,$s circle 16,4.5 16,3"
}
bell 32 program32.png
bell 16 program16.png

# Recorder icon: a red record dot in a #036 ring.
out=recorder16.png
png -size 16x16 xc:none -fill '#003366' -draw 'circle 7.5,7.5 7.5,0.5' \
    -fill '#d01010' -draw 'circle 7.5,7.5 7.5,3'

# Stop button: a black 24x24 square centred in a transparent 32x32 field.
out=stop32.png
png -size 32x32 xc:none -fill black -draw 'rectangle 4,4 27,27'
