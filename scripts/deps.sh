# Sourced by ./run and ./test: makes sure the Debian packages a step needs are
# installed. As root it installs what is missing; otherwise it names the
# packages and stops.

portbios_need_packages() {
    missing=""
    for package in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
            missing="$missing $package"
        fi
    done
    [ -z "$missing" ] && return 0
    if [ "$(id -u)" -eq 0 ]; then
        echo "installing:$missing" >&2
        apt-get update -qq >&2 && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $missing >&2
    else
        echo "missing Debian packages:$missing" >&2
        echo "install them with: sudo apt-get install$missing" >&2
        exit 1
    fi
}

# What building the programs and the daemon takes.
# libncurses-dev for portbios-monitor (the build leaves the monitor out without it).
PORTBIOS_BUILD_PACKAGES="cmake g++ ninja-build libncurses-dev"
# What the tests take on top: python3 for the dependency check, GoogleTest, tmux for the real-terminal checks,
# jq for reading traces and status, man-db for rendering the man pages, Google Benchmark for bench/, clang for the fuzz targets,
# valgrind for the memory check of one end-to-end run, ser2net and pyserial's
# server side (python3-serial) as the device servers the network channel is
# tested against, python3-serial (pyserial), picocom and socat as outside
# programs that open served ports, lrzsz (sz and rz) as two programs across a
# pair, man-db to render the man pages.
PORTBIOS_TEST_PACKAGES="python3 libgtest-dev libgmock-dev tmux jq man-db libbenchmark-dev clang libclang-rt-14-dev valgrind ser2net python3-serial picocom socat lrzsz"
