#!/usr/bin/env bash
# Builds libsndfile for the windows-i686 preset: static libraries for
# i686-w64-mingw32 with FLAC, Ogg, Vorbis, Opus and MPEG (mpg123 to read,
# lame to write), from Debian's own source packages at the versions the Linux
# build links, with the project's SSE2 flags, into a cache shared by every
# checkout on this machine.
#
#   windows-sndfile.sh            build the cache when it is missing (quick when present)
#   windows-sndfile.sh --prefix   print the cache folder and exit (CMake asks this)
#
# The cache is ${XDG_CACHE_HOME:-~/.cache}/quillotron/mingw-sndfile-<version>-<key>:
# the key hashes this script, the source versions, the cross compiler and
# its Windows headers and libraries (mingw-w64-i686-dev), so
# that a change to any of them builds a new cache beside the old one.
# QX_CACHE_DIR moves the whole cache. JOBS=<n> sets the parallelism (default 5).
#
# The source packages come through apt-get source with a sources list of the
# cache's own (deb-src lines for the release and its security suite, on the
# archive this machine's apt already uses); the machine's apt configuration
# is read, never changed.
set -euo pipefail

SCRIPT=$(readlink -f "${BASH_SOURCE[0]}")
CACHE_ROOT=${QX_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/quillotron}
JOBS=${JOBS:-5}
HOST=i686-w64-mingw32
CC_CROSS=$HOST-gcc-posix
CXX_CROSS=$HOST-g++-posix
# The project's floating-point flags: SSE2 math on i686 makes the decoders'
# output match the Linux build's.
ARCH_FLAGS="-O2 -msse2 -mfpmath=sse"

# Source package of each library, named by the Linux binary package it
# builds: the Linux build links exactly these versions.
LINUX_PACKAGES=(libogg0 libflac12 libvorbis0a libopus0 libmp3lame0 libmpg123-0 libsndfile1)

die() {
    echo "windows-sndfile: $*" >&2
    exit 1
}

# source_versions: "name=version" of each source package, in build order.
source_versions() {
    local package line
    for package in "${LINUX_PACKAGES[@]}"; do
        line=$(dpkg-query -W -f='${source:Package}=${source:Version}' "$package:$(dpkg --print-architecture)" 2>/dev/null) ||
            die "$package is not installed: run scripts/setup.sh (it installs libsndfile1-dev first)"
        echo "$line"
    done
}

VERSIONS=$(source_versions)
SNDFILE_VERSION=$(sed -n 's/^libsndfile=\([^-+]*\).*/\1/p' <<<"$VERSIONS")
KEY=$( {
    cat "$SCRIPT"
    echo "$VERSIONS"
    "$CC_CROSS" -dumpfullversion 2>/dev/null || echo none
    dpkg-query -W -f='${Version}' mingw-w64-i686-dev 2>/dev/null || echo none
} | sha256sum | cut -c1-12)
PREFIX=$CACHE_ROOT/mingw-sndfile-$SNDFILE_VERSION-$KEY

if [[ "${1:-}" == "--prefix" ]]; then
    echo "$PREFIX"
    exit 0
fi
[[ $# -eq 0 ]] || die "usage: windows-sndfile.sh [--prefix]"

if [[ -f "$PREFIX/.complete" ]]; then
    echo "windows-sndfile: cached in $PREFIX"
    exit 0
fi

command -v "$CC_CROSS" >/dev/null || die "$CC_CROSS is missing: run scripts/setup.sh"
command -v dpkg-source >/dev/null || die "dpkg-source is missing: install dpkg-dev"

mkdir -p "$CACHE_ROOT"
# One build at a time: a second setup waits, then finds the cache complete.
exec 9>"$CACHE_ROOT/.mingw-sndfile.lock"
flock 9
if [[ -f "$PREFIX/.complete" ]]; then
    echo "windows-sndfile: cached in $PREFIX"
    exit 0
fi

started=$SECONDS
echo "windows-sndfile: building libsndfile $SNDFILE_VERSION for $HOST into $PREFIX"

# ---------------------------------------------------------------------------
# Sources through apt-get source, with a sources list of the cache's own.

APT_DIR=$CACHE_ROOT/apt
SOURCES_DIR=$CACHE_ROOT/sources

# archive_lines: "uri keyring" for each enabled deb entry of this machine's
# apt configuration whose suite is $1 (one-line and deb822 formats).
archive_lines() {
    local suite=$1 file
    for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [[ -f "$file" ]] || continue
        awk -v suite="$suite" '
            $1 == "deb" {
                keyring = ""; i = 2
                if ($2 ~ /^\[/) {
                    for (; i <= NF; i++) {
                        if ($i ~ /signed-by=/) { keyring = $i; sub(/.*signed-by=/, "", keyring); sub(/\]$/, "", keyring) }
                        if ($i ~ /\]$/) { i++; break }
                    }
                }
                if ($(i + 1) == suite) print $i, keyring
            }' "$file"
    done
    for file in /etc/apt/sources.list.d/*.sources; do
        [[ -f "$file" ]] || continue
        awk -v suite="$suite" '
            function flush() {
                if (types ~ /(^| )deb( |$)/ && enabled != "no" && (" " suites " ") ~ (" " suite " "))
                    { n = split(uris, u, " "); for (k = 1; k <= n; k++) print u[k], keyring }
                types = ""; uris = ""; suites = ""; keyring = ""; enabled = ""
            }
            /^[ \t]*#/ { next }
            /^[ \t]*$/ { flush(); next }
            {
                field = tolower($1); sub(/:$/, "", field); value = $0; sub(/^[^:]*:[ \t]*/, "", value)
                if (field == "types") types = value
                else if (field == "uris") uris = value
                else if (field == "suites") suites = value
                else if (field == "signed-by") keyring = value
                else if (field == "enabled") enabled = tolower(value)
            }
            END { flush() }' "$file"
    done
}

# write_sources_list: deb-src lines for the release's security suite first
# (a file there may be missing from the main pool, e.g. a signature), then
# the release itself.
write_sources_list() {
    local codename suite uri keyring found=0
    codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
    [[ -n "$codename" ]] || die "cannot tell the Debian release from /etc/os-release"
    mkdir -p "$APT_DIR/lists/partial" "$APT_DIR/cache/archives/partial" "$APT_DIR/sources.list.d"
    : >"$APT_DIR/sources.list.new"
    for suite in "$codename-security" "$codename"; do
        while read -r uri keyring; do
            [[ -n "$uri" ]] || continue
            if [[ -n "$keyring" && "$keyring" == /* ]]; then
                echo "deb-src [signed-by=$keyring] $uri $suite main" >>"$APT_DIR/sources.list.new"
            else
                echo "deb-src $uri $suite main" >>"$APT_DIR/sources.list.new"
            fi
            found=1
        done < <(archive_lines "$suite" | sort -u)
    done
    (( found )) || die "no deb line for $codename in /etc/apt/sources.list*: cannot find Debian's archive"
    mv "$APT_DIR/sources.list.new" "$APT_DIR/sources.list"
}

apt_private() {
    apt-get -q \
        -o Dir::Etc::SourceList="$APT_DIR/sources.list" \
        -o Dir::Etc::SourceParts="$APT_DIR/sources.list.d" \
        -o Dir::State::Lists="$APT_DIR/lists" \
        -o Dir::Cache="$APT_DIR/cache" \
        -o APT::Sandbox::User=root \
        "$@"
}

fetch_sources() {
    local wanted=() missing=0 entry name version
    while read -r entry; do
        name=${entry%%=*}
        version=${entry#*=}
        wanted+=("$entry")
        [[ -f "$SOURCES_DIR/${name}_${version#*:}.dsc" ]] || missing=1
    done <<<"$VERSIONS"
    mkdir -p "$SOURCES_DIR"
    (( missing )) || return 0
    write_sources_list
    apt_private update >/dev/null || die "apt-get update of the cache's own sources list failed"
    (cd "$SOURCES_DIR" && apt_private source --download-only "${wanted[@]}") ||
        die "apt-get source failed for: ${wanted[*]}"
}

fetch_sources

# ---------------------------------------------------------------------------
# The build: each library configured for the cross host, static only, and
# seeing nothing of the machine's own libraries.

rm -rf "$PREFIX"
# The build folder stays after a failure, for its logs.
WORK=$(mktemp -d "$CACHE_ROOT/.build-XXXXXX")
mkdir -p "$PREFIX/lib/pkgconfig"

export PKG_CONFIG_LIBDIR="$PREFIX/lib/pkgconfig"
export PKG_CONFIG_PATH=
export PKG_CONFIG_SYSROOT_DIR=
# _FORTIFY_SOURCE and the stack protector need libssp on mingw, which the
# tool does not link: some configure scripts turn them on by themselves.
export CPPFLAGS="-I$PREFIX/include -D_FORTIFY_SOURCE=0"
export CFLAGS="$ARCH_FLAGS"
export CXXFLAGS="$ARCH_FLAGS"
export LDFLAGS="-L$PREFIX/lib"
export CC=$CC_CROSS CXX=$CXX_CROSS AR=$HOST-ar RANLIB=$HOST-ranlib

unpack() {
    local name=$1 entry version
    entry=$(grep "^$name=" <<<"$VERSIONS")
    version=${entry#*=}
    dpkg-source -x "$SOURCES_DIR/${name}_${version#*:}.dsc" "$WORK/$name" >"$WORK/$name.unpack.log" 2>&1 ||
        { cat "$WORK/$name.unpack.log" >&2; die "cannot unpack $name $version"; }
    echo "$WORK/$name"
}

# run_logged <name> <command...>: runs in the package's folder, keeps quiet
# unless it fails.
run_logged() {
    local name=$1
    shift
    if ! (cd "$WORK/$name" && "$@") >>"$WORK/$name.log" 2>&1; then
        tail -40 "$WORK/$name.log" >&2
        die "$name: '$*' failed (log above; the whole log is $WORK/$name.log)"
    fi
}

autotools_build() {
    local name=$1
    shift
    unpack "$name" >/dev/null
    echo "windows-sndfile: $name"
    run_logged "$name" ./configure --host=$HOST --prefix="$PREFIX" --enable-static --disable-shared \
        --disable-dependency-tracking "$@"
    run_logged "$name" make -j "$JOBS"
    run_logged "$name" make install
}

# CMake builds: the same cross compiler, finding only what the cache holds.
cat >"$WORK/toolchain.cmake" <<EOF
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER $CC_CROSS)
set(CMAKE_CXX_COMPILER $CXX_CROSS)
set(CMAKE_RC_COMPILER $HOST-windres)
set(CMAKE_FIND_ROOT_PATH "$PREFIX;/usr/$HOST")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
EOF

cmake_build() {
    local name=$1
    shift
    unpack "$name" >/dev/null
    echo "windows-sndfile: $name"
    run_logged "$name" cmake -S . -B build -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$WORK/toolchain.cmake" \
        -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_C_FLAGS_RELEASE="" -DCMAKE_CXX_FLAGS_RELEASE="" \
        -DCMAKE_INSTALL_PREFIX="$PREFIX" -DCMAKE_PREFIX_PATH="$PREFIX" \
        -DBUILD_SHARED_LIBS=OFF -DBUILD_PROGRAMS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_TESTING=OFF \
        "$@"
    run_logged "$name" cmake --build build -j "$JOBS"
    run_logged "$name" cmake --install build
}

autotools_build libogg
# flac's autotools files would be regenerated after Debian's patches: its
# CMake build needs no autotools.
cmake_build flac -DCMAKE_C_FLAGS="$ARCH_FLAGS $CPPFLAGS" \
    -DBUILD_CXXLIBS=OFF -DBUILD_DOCS=OFF -DINSTALL_MANPAGES=OFF -DINSTALL_CMAKE_CONFIG_MODULE=OFF \
    -DWITH_FORTIFY_SOURCE=OFF -DWITH_STACK_PROTECTOR=OFF -DWITH_OGG=ON
# libvorbis's configure adds -ffast-math for a Linux host and not for this
# one, so the Linux build's decoder is compiled with it: the MDCT's sums are
# reassociated, and round differently, under it. The same flag here gives
# the Linux build's (x86-64) samples bit for bit. The flag changes only the
# code compiled here: the executable is linked without it, so nothing sets
# the SSE control word's flush-to-zero at start-up.
CFLAGS="$ARCH_FLAGS -ffast-math" autotools_build libvorbis --disable-docs --disable-examples --disable-oggtest
autotools_build opus --disable-doc --disable-extra-programs --disable-stack-protector
autotools_build lame --disable-frontend --disable-gtktest --disable-decoder
# One decoder, the SSE one, on every machine: no choice at run time.
autotools_build mpg123 --with-cpu=sse_alone --enable-modules=no --enable-network=no --with-audio=dummy
# FLAC's headers declare dllimport unless told the library is static.
cmake_build libsndfile -DCMAKE_C_FLAGS="$ARCH_FLAGS $CPPFLAGS -DFLAC__NO_DLL" \
    -DENABLE_CPACK=OFF -DENABLE_PACKAGE_CONFIG=OFF -DINSTALL_PKGCONFIG_MODULE=ON \
    -DENABLE_EXTERNAL_LIBS=ON -DENABLE_MPEG=ON -DENABLE_EXPERIMENTAL=OFF -DINSTALL_MANPAGES=OFF \
    -DCMAKE_DISABLE_FIND_PACKAGE_Sndio=ON -DCMAKE_DISABLE_FIND_PACKAGE_ALSA=ON \
    -DCMAKE_DISABLE_FIND_PACKAGE_Speex=ON -DCMAKE_DISABLE_FIND_PACKAGE_SQLite3=ON

# Every codec must be in: libsndfile leaves one out without a word when its
# library is missing.
config=$(cat "$WORK/libsndfile/build/src/config.h")
for feature in HAVE_EXTERNAL_XIPH_LIBS HAVE_MPEG; do
    grep -qE "^#define $feature 1" <<<"$config" || die "libsndfile was configured without $feature (see $WORK/libsndfile.log)"
done
PKG_CONFIG_LIBDIR="$PREFIX/lib/pkgconfig" pkg-config --static --libs sndfile >/dev/null ||
    die "sndfile.pc does not resolve in $PREFIX"

echo "$VERSIONS" >"$PREFIX/versions"
touch "$PREFIX/.complete"
rm -rf "$WORK"
echo "windows-sndfile: built in $((SECONDS - started)) s"
