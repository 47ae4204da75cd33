# Sourced by the set-up scripts: installs the Debian packages a task needs
# when one is missing (as root), or says which to install.
#
#   ensure_packages pkg...   installs the missing ones of pkg...

ensure_packages() {
    local missing=()
    local pkg
    for pkg in "$@"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' \
            || missing+=("$pkg")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -ne 0 ]; then
        if command -v sudo >/dev/null 2>&1; then
            echo "Installing: ${missing[*]} (sudo)" >&2
            sudo apt-get update -q && sudo DEBIAN_FRONTEND=noninteractive \
                apt-get install -y -q --no-install-recommends "${missing[@]}"
            return
        fi
        echo "Missing Debian packages: ${missing[*]}; install them as root." >&2
        return 1
    fi
    echo "Installing: ${missing[*]}" >&2
    apt-get update -q </dev/null
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
        "${missing[@]}" </dev/null
}

# gettext: msgfmt compiles po/*.po at build time; xgettext and msgcmp check them.
BUILD_PACKAGES=(cmake ninja-build g++ make gettext)
# Builds for another Linux machine (cmake/toolchain-ARCH.cmake): its cross
# compiler, and qemu-user to run what it built.
cross_packages() {
    case "$1" in
        arm64) echo g++-aarch64-linux-gnu qemu-user-static ;;
        armhf) echo g++-arm-linux-gnueabihf qemu-user-static ;;
        i386) echo g++-i686-linux-gnu qemu-user-static ;;
    esac
}
READER_PACKAGES=(python3 python3-dbfread shapelib)
# locales: the Portuguese locale the language tests make with localedef.
TEST_PACKAGES=(googletest libgtest-dev clang libclang-rt-dev groff-base strace locales)
PACKAGE_PACKAGES=(dpkg-dev file lintian)
# scripts/format-check: the version .clang-format was measured with (Debian
# 12), and git, which lists the tracked files.
FORMAT_PACKAGES=(clang-format git)
# Benchmarks (bench/run) and the instruction budget that scripts/test checks.
BENCH_PACKAGES=(libshp-dev valgrind strace python3)
# The Windows build (MinGW-w64, the -posix thread model), its tests under
# Wine, the console test (tmux), the installer (NSIS), and what the stage
# checks with (file; python3 plays the far end of the port tests and reads
# shortcuts and draws the icon; locales gives the pt_BR locale that Wine's
# user language comes from).
WINDOWS_PACKAGES=(g++-mingw-w64-x86-64-posix wine wine64 nsis tmux util-linux file python3 locales)
# scripts/spreadsheet-recipes only (LibreOffice is large: not a test step).
# locales: the Portuguese (Brazil) locale Gnumeric's recipe runs in, made
# in a directory of the script's own.
RECIPE_PACKAGES=(libreoffice-calc-nogui gnumeric python3-pandas csvkit dbview python3-dbf python3-dbfread locales)
