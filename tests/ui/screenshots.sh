#!/usr/bin/env bash
# Takes the pictures in docs/ from the real windows:
#   tests/ui/screenshots.sh [build folder, default build/win32]
# Runs the UI tests' screenshot case under Wine on an X server of its own (or
# on $DISPLAY when set) and captures each window with ImageMagick when the test
# has written where it is. Not part of the test run; rerun it when the windows change.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build/win32}" && pwd)
case $build in
    *win64*) arch=win64 ;;
    *) arch=win32 ;;
esac
if [ -z "${DISPLAY:-}" ]; then
    exec xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" "$0" "$build"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$root/docs"

TOBRAKIN_SCREENSHOTS=$work "$root/tools/wine-run" "$arch" "$build/tests/ui_win_tests.exe" \
    --gtest_filter="${SCREENSHOTS_FILTER:-Screenshots.*}" &
test=$!
while kill -0 "$test" 2>/dev/null; do
    for rect in "$work"/*.rect; do
        [ -e "$rect" ] || continue
        name=$(basename "$rect" .rect)
        read -r x y width height <"$rect"
        import -display "$DISPLAY" -window root -crop "${width}x${height}+${x}+${y}" +repage \
            "$work/$name.shot.png"
        cp "$work/$name.shot.png" "$root/docs/$name.png"
        rm "$rect"
        # The test goes on once the picture is there.
        mv "$work/$name.shot.png" "$work/$name.png"
        echo "docs/$name.png"
    done
    sleep 0.2
done
wait "$test"
