#!/bin/bash
# The printers' own icons: a printer's printer-icons attribute names its three icons, each
# a PNG of the size PAPPL asks for (48, 128 and 512 pixels square, with transparency), and
# the printer's web page shows the middle one; the driver gives them, so PAPPL does not fall
# back to its default icon.
#
# Usage: printer_icons.sh APP
set -u
VA_HERE=$(cd "$(dirname "$0")" && pwd)
. "$VA_HERE/app_harness.sh"
APP=$1

va_begin
va_start_server
va_add_printer office velquin-tm10 "$VA_TMP/out"

ipptool -tv "$(va_uri office)" /usr/share/cups/ipptool/get-printer-attributes.test \
  > "$VA_TMP/attrs.txt" 2>&1 || va_fail "Get-Printer-Attributes failed"
icons=$(sed -n 's/^ *printer-icons (1setOf uri) = //p' "$VA_TMP/attrs.txt")
IFS=, read -r -a uris <<< "$icons"
[ "${#uris[@]}" -eq 3 ] || va_fail "printer-icons: \"$icons\", three URIs expected"

# png_size FILE: "WIDTHxHEIGHT color-type" from the PNG's IHDR chunk.
png_size() {
  [ "$(head -c 8 "$1" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] || { echo "not a PNG"; return; }
  local w h type
  w=$(od -An -N4 -j16 -tu1 "$1" | awk '{print $1*16777216 + $2*65536 + $3*256 + $4}')
  h=$(od -An -N4 -j20 -tu1 "$1" | awk '{print $1*16777216 + $2*65536 + $3*256 + $4}')
  type=$(od -An -N1 -j25 -tu1 "$1" | tr -d ' ')
  echo "${w}x$h $type"
}

sizes=(48 128 512)
for i in 0 1 2; do
  curl -s -f -o "$VA_TMP/icon-$i.png" "${uris[$i]}" || va_fail "cannot fetch ${uris[$i]}"
  # Colour type 6: RGBA.
  got=$(png_size "$VA_TMP/icon-$i.png")
  [ "$got" = "${sizes[$i]}x${sizes[$i]} 6" ] ||
    va_fail "${uris[$i]}: $got, expected ${sizes[$i]}x${sizes[$i]} RGBA"
done

curl -s -f -o "$VA_TMP/office.html" "http://localhost:$VA_PORT/office" ||
  va_fail "cannot fetch the printer's web page"
src=$(grep -o '<img class="[a-z]*" src="[^"]*icon[^"]*"' "$VA_TMP/office.html" | sed 's/.*src="//; s/"$//' | head -n 1)
[ -n "$src" ] || va_fail "the printer's web page shows no printer icon"
curl -s -f -o "$VA_TMP/page-icon.png" "http://localhost:$VA_PORT$src" || va_fail "cannot fetch $src"
cmp -s "$VA_TMP/page-icon.png" "$VA_TMP/icon-1.png" ||
  va_fail "the web page's icon $src is not the printer's 128-pixel icon"

if grep -q 'Driver does not provide printer icons' "$VA_TMP/app.log"; then
  va_fail "PAPPL fell back to its default icons"
fi
[ "$(grep -c 'Driver provides .* icon in memory' "$VA_TMP/app.log")" -ge 3 ] ||
  va_fail "the driver did not give its three icons: $(grep -i icon "$VA_TMP/app.log" | head -n 3)"
va_log "ok   printer-icons: 48, 128 and 512 pixels, RGBA; the web page shows $src"
