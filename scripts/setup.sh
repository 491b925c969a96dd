#!/usr/bin/env bash
# Installs the Debian packages this project needs, when any is missing, then
# builds libsndfile for the Windows build into its cache
# (scripts/windows-sndfile.sh: once per machine, about two minutes).
# As root it installs them; otherwise it prints the command to run and fails.
# Quick when everything is there: it only asks dpkg and looks at the cache.
set -euo pipefail

# ---------------------------------------------------------------------------
# The packages the project needs. Add a package here, one per line
# (name or name:arch). Foreign architectures they need go in ARCHITECTURES.
ARCHITECTURES=(i386)
PACKAGES=(
    # building
    cmake
    ninja-build
    pkg-config
    g++
    g++-multilib                # linux-i686 (-m32)
    g++-mingw-w64-i686-posix    # windows-i686
    binutils-mingw-w64-i686     # objdump of the Windows DLL
    # libraries of the tools and tests
    googletest
    libbenchmark-dev
    libbenchmark-dev:i386       # engine_bench in linux-i686
    libsndfile1-dev
    libsndfile1-dev:i386
    libcli11-dev
    librsvg2-dev                # PNG pictures of a render (native)
    # running and checking
    wine
    wine32:i386
    dpkg-dev                    # dpkg-source: Debian's sources of libsndfile for Windows
    bzip2                       # ... whose mpg123 tarball is bzip2
    xz-utils                    # ... and the others xz
    clang                       # libFuzzer
    libclang-rt-14-dev
    sox
    valgrind
    python3
)
# ---------------------------------------------------------------------------

is_installed() {
    [[ "$(dpkg-query -W -f='${db:Status-Abbrev}' "$1" 2>/dev/null)" == ii* ]]
}

missing_architectures=()
for arch in "${ARCHITECTURES[@]}"; do
    if [[ "$arch" != "$(dpkg --print-architecture)" ]] &&
       ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
        missing_architectures+=("$arch")
    fi
done

missing_packages=()
for package in "${PACKAGES[@]}"; do
    is_installed "$package" || missing_packages+=("$package")
done

windows_sndfile() {
    bash "$(dirname "${BASH_SOURCE[0]}")/windows-sndfile.sh"
}

if (( ${#missing_architectures[@]} == 0 && ${#missing_packages[@]} == 0 )); then
    echo "setup: all ${#PACKAGES[@]} packages are installed"
    windows_sndfile
    exit 0
fi

commands=()
for arch in "${missing_architectures[@]}"; do
    commands+=("dpkg --add-architecture $arch")
done
commands+=("apt-get update")
commands+=("DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends ${missing_packages[*]}")

if (( EUID != 0 )); then
    echo "setup: missing packages: ${missing_packages[*]:-none}" >&2
    (( ${#missing_architectures[@]} )) && echo "setup: missing architectures: ${missing_architectures[*]}" >&2
    echo "setup: run as root:" >&2
    printf '  %s\n' "${commands[@]}" >&2
    exit 1
fi

echo "setup: installing: ${missing_packages[*]}"
for command in "${commands[@]}"; do
    echo "+ $command"
    eval "$command"
done

still_missing=()
for package in "${PACKAGES[@]}"; do
    is_installed "$package" || still_missing+=("$package")
done
if (( ${#still_missing[@]} )); then
    echo "setup: still not installed: ${still_missing[*]}" >&2
    exit 1
fi
echo "setup: all ${#PACKAGES[@]} packages are installed"
windows_sndfile
