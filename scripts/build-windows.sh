#!/usr/bin/env bash
# Builds Trevlo for 64-bit Windows on Debian 12: installs mingw-w64, Wine and NSIS when they are
# missing, cross-builds Qt's qtbase from Debian's own source package once (kept in
# ~/.cache/trevlo-windows, keyed by the source version, the compiler and the configure flags),
# then trevlo.exe and trevlo-cli.exe, a zip and an installer.
#   scripts/build-windows.sh          the zip and the installer; their paths are the last two lines
#   scripts/build-windows.sh --qt     only what the Windows tests need: prints Qt's prefix last
#   scripts/build-windows.sh --deps   only the packages and apt's source entry (what needs root)
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$PWD
mode=package
case ${1:-} in
  --qt) mode=qt ;;
  --deps) mode=deps ;;
esac
jobs=${TREVLO_JOBS:-$(nproc)}
triple=x86_64-w64-mingw32
cache=${XDG_CACHE_HOME:-$HOME/.cache}/trevlo-windows

step() { echo "== $*" >&2; }
mkdir -p "$cache"

# --- What the build needs from Debian -------------------------------------------------------
want=(mingw-w64 wine64 nsis zip ninja-build cmake dpkg-dev qt6-base-dev qt6-base-dev-tools)
missing=()
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
export DEBIAN_FRONTEND=noninteractive
if [ ${#missing[@]} -gt 0 ]; then
  step "Installing: ${missing[*]}"
  "${as_root[@]}" apt-get update -qq
  "${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >"$cache/apt.log" 2>&1 ||
    { echo "apt-get install failed: $cache/apt.log" >&2; exit 1; }
fi

# Qt for Windows is built from the very source that Debian's Linux Qt came from, so that Debian's
# host tools (moc, rcc, uic) match it.
qt_version=$(dpkg-query -W -f='${source:Version}' qt6-base-dev)

# apt-get source needs a deb-src entry: the same mirrors and suites as the binary ones.
if [ -z "$(apt-get source --print-uris -qq "qt6-base=$qt_version" 2>/dev/null)" ]; then
  step "Adding Debian's source packages to apt's sources"
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    sed 's/^Types:.*/Types: deb-src/' /etc/apt/sources.list.d/debian.sources |
      "${as_root[@]}" tee /etc/apt/sources.list.d/trevlo-deb-src.sources >/dev/null
  else
    sed -n 's/^deb /deb-src /p' /etc/apt/sources.list |
      "${as_root[@]}" tee /etc/apt/sources.list.d/trevlo-deb-src.list >/dev/null
  fi
  "${as_root[@]}" apt-get update -qq
fi
[ $mode = deps ] && exit 0

cxx_version=$($triple-g++-posix --version | head -n1)
qt_flags=(
  -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON
  -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake
  -DQT_BUILD_TESTS=OFF -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_BENCHMARKS=OFF -DQT_BUILD_MANUAL_TESTS=OFF
  # Debian's repacked source has no wintab headers; nothing of ours draws with OpenGL.
  -DFEATURE_tabletevent=OFF -DINPUT_opengl=no -DFEATURE_opengl=OFF
  -DFEATURE_pkg_config=OFF -DFEATURE_vulkan=OFF -DFEATURE_dbus=OFF -DFEATURE_network=OFF
  -DFEATURE_sql=OFF -DFEATURE_printsupport=OFF -DFEATURE_xml=OFF -DFEATURE_concurrent=OFF
  -DFEATURE_zstd=OFF -DFEATURE_testlib=ON
  -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_harfbuzz=OFF
  -DFEATURE_system_freetype=OFF -DFEATURE_system_png=OFF -DFEATURE_system_jpeg=OFF
)
key=$(printf '%s\n' "$qt_version" "$cxx_version" "${qt_flags[@]}" | cat - cmake/mingw-w64.cmake |
      sha256sum | cut -c1-16)
qt_prefix=$cache/qt-${qt_version//[^A-Za-z0-9.]/_}-$key

if [ ! -f "$qt_prefix/lib/cmake/Qt6/qt.toolchain.cmake" ]; then
  src_root=$cache/src
  mkdir -p "$src_root"
  if [ ! -f "$src_root/.unpacked-$qt_version" ]; then
    step "Fetching the source of qt6-base $qt_version"
    rm -rf "$src_root"/qt6-base-*
    (cd "$src_root" && apt-get source -qq "qt6-base=$qt_version" >"$cache/source.log" 2>&1) ||
      { echo "apt-get source qt6-base failed: $cache/source.log" >&2; exit 1; }
    touch "$src_root/.unpacked-$qt_version"
  fi
  src=$(find "$src_root" -maxdepth 1 -type d -name 'qt6-base-*' | head -n1)
  work=$cache/build-$key
  rm -rf "$work" "$qt_prefix.part"
  step "Building qtbase $qt_version for Windows ($jobs jobs; about 20 minutes on 2 cores)"
  start=$SECONDS
  cmake -S "$src" -B "$work" "${qt_flags[@]}" -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/mingw-w64.cmake" \
    -DCMAKE_INSTALL_PREFIX="$qt_prefix.part" >"$cache/qt-configure.log" 2>&1 ||
    { echo "Qt's configure failed: $cache/qt-configure.log" >&2; exit 1; }
  cmake --build "$work" -j"$jobs" >"$cache/qt-build.log" 2>&1 ||
    { echo "Qt's build failed: $cache/qt-build.log" >&2; exit 1; }
  cmake --install "$work" >"$cache/qt-install.log" 2>&1
  find "$qt_prefix.part" -name '*.dll' -exec $triple-strip --strip-unneeded {} +
  # The toolchain file Qt installs names ours by its path here; the presets name it again.
  mv "$qt_prefix.part" "$qt_prefix"
  rm -rf "$work"
  step "qtbase built in $((SECONDS - start)) s"
fi

if [ $mode = qt ]; then
  echo "$qt_prefix"
  exit 0
fi

# --- Trevlo itself -------------------------------------------------------------------------
export TREVLO_QT_PREFIX=$qt_prefix
build=build/windows
step "Building trevlo.exe and trevlo-cli.exe"
cmake --preset windows >"$cache/trevlo-configure.log" 2>&1 ||
  { echo "Configuring the Windows build failed: $cache/trevlo-configure.log" >&2; exit 1; }
cmake --build $build -j"$jobs" >"$build/build.log" 2>&1 ||
  { echo "The Windows build failed: $build/build.log" >&2; exit 1; }

version=$(sed -n 's/^project(Trevlo VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
name=Trevlo-$version-windows-x64
stage=$build/package/$name
rm -rf "$build/package"
mkdir -p "$stage/platforms" "$stage/styles"
cp $build/app/trevlo.exe $build/cli/trevlo-cli.exe "$stage"/
$triple-strip --strip-unneeded "$stage"/*.exe
for dll in Qt6Core Qt6Gui Qt6Widgets; do cp "$qt_prefix/bin/$dll.dll" "$stage"/; done
cp "$qt_prefix/plugins/platforms/qwindows.dll" "$stage/platforms/"
cp "$qt_prefix/plugins/styles/qwindowsvistastyle.dll" "$stage/styles/"
runtime=$(dirname "$($triple-g++-posix -print-libgcc-file-name)")
cp "$runtime/libstdc++-6.dll" "$runtime/libgcc_s_seh-1.dll" /usr/$triple/lib/libwinpthread-1.dll "$stage"/
$triple-strip --strip-unneeded "$stage"/lib*.dll
# Windows' own line ends, so that Notepad shows them as they are meant.
sed 's/$/\r/' LICENSE >"$stage/LICENSE.txt"
sed 's/$/\r/' dist/windows/README.txt >"$stage/README.txt"

zip_file=$PWD/$build/$name.zip
rm -f "$zip_file"
(cd "$build/package" && zip -qr9 "$zip_file" "$name")
installer=$PWD/$build/$name-setup.exe
makensis -V2 -DVERSION="$version" -DSTAGE="$PWD/$stage" -DOUTFILE="$installer" \
  dist/windows/trevlo.nsi >"$build/nsis.log" 2>&1 ||
  { echo "makensis failed: $build/nsis.log" >&2; exit 1; }
echo "$zip_file"
echo "$installer"
