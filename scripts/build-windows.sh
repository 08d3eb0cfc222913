#!/usr/bin/env bash
# Builds the shell for 64-bit Windows on this Debian machine, in four steps, each skipped when its
# result is already there:
#   1. installs the Debian packages it needs (scripts/packages.txt, scripts/packages-windows.txt);
#   2. builds the generators for the build machine (build/windows/host);
#   3. builds the target libraries from Debian's source packages and headers into one prefix
#      (build/windows/deps/prefix): Brotli's decoder, libpng, GoogleTest, nlohmann/json;
#      restores the WebView2 SDK, NuGet package Microsoft.Web.WebView2 at the version pinned in
#      tools/webview2-sdk/webview2-sdk.csproj (build/windows/webview2);
#   4. cross-compiles with the `win-cross` preset and puts the programs, quillfen.exe and the tests,
#      into build/windows/bin with WebView2Loader.dll beside them.
# scripts/test-windows.sh runs the tests under Wine. Extra arguments go to `cmake --build`, e.g.
# --target url-tests.
set -euo pipefail

QF_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$QF_ROOT"
out=$QF_ROOT/build/windows
deps=$out/deps
prefix=$deps/prefix
toolchain=$QF_ROOT/cmake/toolchains/mingw-w64-x86_64.cmake
started=$SECONDS
export DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1 DOTNET_SKIP_FIRST_TIME_EXPERIENCE=1

step() { echo "build-windows: $* ($((SECONDS - started)) s)"; }

# 1. Packages.
bash scripts/install-deps.sh
bash scripts/install-deps.sh scripts/packages-windows.txt

# 2. The generators, for this machine.
step "host tools"
cmake -S "$QF_ROOT" -B "$out/host" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DQUILLFEN_BUILD_SHELL=OFF -DQUILLFEN_BUILD_TESTS=OFF -DQUILLFEN_BUILD_BENCH=OFF >/dev/null
cmake --build "$out/host" -j2 --target qf-gen-config qf-embed-pages qf-gen-capabilities

# 3a. Debian source packages, through apt with a private list of source entries made from this
# machine's own Debian entries (its main suite only), so the system's apt setup stays as it is.
fetch_sources() {
  local apt=$deps/apt
  mkdir -p "$apt/parts" "$apt/lists/partial" "$apt/cache/archives/partial" "$deps/src"
  local entries
  entries=$(ls /etc/apt/sources.list.d/*.sources 2>/dev/null | head -n 1)
  if [[ -z $entries ]]; then
    echo "build-windows: no deb822 Debian source entries under /etc/apt/sources.list.d" >&2
    exit 1
  fi
  # The first stanza is the distribution's main archive; the security archive serves no sources.
  awk 'BEGIN { RS = ""; ORS = "\n\n" } NR == 1' "$entries" |
    sed -e 's/^Types: deb$/Types: deb-src/' >"$apt/parts/debian-src.sources"
  local opts=(-o "Dir::Etc::SourceParts=$apt/parts" -o Dir::Etc::SourceList=/dev/null
    -o "Dir::State::Lists=$apt/lists" -o "Dir::Cache=$apt/cache" -o APT::Sandbox::User=root)
  apt-get "${opts[@]}" update -q >/dev/null
  (cd "$deps/src" && apt-get "${opts[@]}" source -q "$@" >/dev/null)
}

# The source tree of a Debian source package unpacked in deps/src (name-version).
source_tree() { ls -d "$deps/src/$1"-[0-9]* 2>/dev/null | head -n 1; }

cross_cmake() {
  local name=$1 source=$2
  shift 2
  cmake -S "$source" -B "$deps/build/$name" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DQUILLFEN_WINDOWS_DEPS="$prefix" \
    -DCMAKE_INSTALL_PREFIX="$prefix" "$@" >/dev/null
  cmake --build "$deps/build/$name" -j2 >/dev/null
  cmake --install "$deps/build/$name" >/dev/null
}

if [[ ! -f $deps/done ]]; then
  step "target libraries"
  rm -rf "$deps"
  mkdir -p "$prefix/include" "$prefix/share/cmake"
  fetch_sources brotli libpng1.6
  cross_cmake brotlidec "$QF_ROOT/cmake/windows-deps/brotlidec" -DBROTLI_SOURCE_DIR="$(source_tree brotli)"
  cross_cmake libpng "$(source_tree libpng1.6)" -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF \
    -DPNG_EXECUTABLES=OFF -DSKIP_INSTALL_PROGRAMS=ON -DSKIP_INSTALL_FILES=ON
  # GoogleTest as Debian's googletest package ships it.
  cross_cmake googletest /usr/src/googletest -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON
  # nlohmann/json is headers only: its headers and CMake package, as Debian installs them.
  cp -r /usr/include/nlohmann "$prefix/include/"
  cp -r /usr/share/cmake/nlohmann_json "$prefix/share/cmake/"
  touch "$deps/done"
fi

# 3b. The WebView2 SDK, restored by package name at the pinned version. The project file is
# copied, so the restore's own files stay out of the source tree.
sdk_project=$QF_ROOT/tools/webview2-sdk/webview2-sdk.csproj
wv2_version=$(sed -n 's/.*Include="Microsoft.Web.WebView2" Version="\([^"]*\)".*/\1/p' "$sdk_project")
wv2=$out/webview2
if [[ ! -f $wv2/sdk/build/native/x64/WebView2Loader.dll || $(cat "$wv2/version" 2>/dev/null) != "$wv2_version" ]]; then
  step "WebView2 SDK $wv2_version"
  rm -rf "$wv2"
  mkdir -p "$wv2/project"
  cp "$sdk_project" "$wv2/project/"
  dotnet restore "$wv2/project/webview2-sdk.csproj" --packages "$wv2/packages" >/dev/null
  ln -s "packages/microsoft.web.webview2/$wv2_version" "$wv2/sdk"
  echo "$wv2_version" >"$wv2/version"
fi

# 4. The cross build.
step "cross build"
cmake --preset win-cross >/dev/null
cmake --build --preset win-cross -j2 "$@"
mkdir -p "$out/bin"
cp "$wv2/sdk/build/native/x64/WebView2Loader.dll" "$out/bin/"
step "done: $out/bin"
