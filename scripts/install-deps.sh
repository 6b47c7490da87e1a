#!/usr/bin/env bash
# Installs the Debian 12 packages Kestrom builds, tests and is looked at with, where any is
# missing. When all are installed it prints nothing and leaves apt alone (no root needed).
# Every name is a real package: a name that another package only provides would never show as
# installed, and apt would run on every call.
set -euo pipefail

packages=(
    # Build tools.
    cmake ninja-build g++ pkg-config
    # Qt 6: qt6-base-dev holds Core, Gui, Widgets, Network, PrintSupport, Sql and Test, with the
    # platform plugins; qt6-charts-dev holds Charts, whose CMake package also needs Qt OpenGL's
    # (libqt6opengl6-dev, which qt6-charts-dev does not pull in).
    qt6-base-dev qt6-charts-dev libqt6opengl6-dev libgl-dev libxkbcommon-dev
    # SQLite: the library, and the shell the quick start reads the database with.
    libsqlite3-dev sqlite3
    # PostgreSQL: the client library the server engine is built on, and the server the test
    # suite starts for the tests on both engines (scripts/test-server.sh).
    libpq-dev postgresql
    util-linux procps
    # Windows looked at and checked end to end: a virtual X server (xvfb-run needs xauth),
    # xdpyinfo to wait for it, ImageMagick's `import` for screenshots, xdotool to open the
    # viewer's tree for the README's picture, a font, without which Qt draws no text
    # offscreen, and a window manager, so that splash, dialogs and frames stack as a user sees
    # them.
    xvfb xauth x11-utils imagemagick xdotool fonts-dejavu-core openbox
    # The web view: Qt HTTP Server (whose CMake package needs Qt WebSockets'), libsodium for its
    # password file's argon2id, Chart.js for its pages' charts; its pages are checked and
    # pictured in headless chromium, driven through the DevTools protocol from Python
    # (python3-websocket), and loaded by wrk in its benchmark.
    qt6-httpserver-dev qt6-websockets-dev libsodium-dev libjs-chart.js chromium python3-websocket wrk
)

# One line per installed package; a package that is missing or known only by name prints
# nothing (dpkg-query's complaint about it goes nowhere).
installed=$(dpkg-query -W -f='${Package} ${db:Status-Status}\n' "${packages[@]}" 2>/dev/null |
    awk '$2 == "installed" { print $1 }' || true)
missing=()
for package in "${packages[@]}"; do
    if ! grep -qxF -- "$package" <<<"$installed"; then
        missing+=("$package")
    fi
done
if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

echo "Installing: ${missing[*]}"
run_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}
export DEBIAN_FRONTEND=noninteractive
run_root apt-get update -qq
run_root apt-get install -y -qq --no-install-recommends "${missing[@]}"
