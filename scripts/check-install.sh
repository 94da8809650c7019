#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks what an application developer and a distribution
# packager meet there:
#  - the layout: public headers below include/OrnisComponentService only, none of the private ones, the
#    CMake package and the pkg-config files, no run path pointing anywhere;
#  - every installed header compiles on its own with only the flags the CMake package gives, and none
#    includes a private dependency;
#  - the libraries export their own interface only (no symbol of a private dependency), nothing that the
#    headers export is missing, and the SONAME is the one of the binary interface's version;
#  - the installed libraries and the installed CLI find their data in the prefix;
#  - the example application (examples/catalogue-client) builds with find_package and with pkg-config, its
#    test runs against the emulated cloud (OrnisComponentService::CloudEmulator), and the application
#    itself runs against the installed CLI's `serve`.
# Usage: scripts/check-install.sh [build-dir]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build}"
work="$(mktemp -d)"
pid=""
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "check-install: $*" >&2
  exit 1
}

prefix="$work/prefix"
# A test build carries the test hooks; what is installed never does: the library and the CLI are built
# again without them (tests and benchmarks left out).
install_build="$build"
if grep -q '^ORNIS_TEST_HOOKS:BOOL=ON' "$build/CMakeCache.txt" 2>/dev/null; then
  install_build="$build-install"
  cmake -S "$root" -B "$install_build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORNIS_TEST_HOOKS=OFF \
    -DORNIS_BUILD_TESTS=OFF -DORNIS_BUILD_BENCH=OFF >/dev/null
  cmake --build "$install_build" -j"$(nproc 2>/dev/null || echo 2)" >/dev/null
fi
cmake --install "$install_build" --prefix "$prefix" >/dev/null
libdir="$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$install_build/CMakeCache.txt")"
libdir="${libdir:-lib}"
lib="$prefix/$libdir"
include="$prefix/include"
package="$lib/cmake/OrnisComponentService"

# The test hooks read ORNIS_TEST_CRASH_AT_STEP and ORNIS_TEST_SKIP_FILE_CHECK: such a name in a binary means
# the hooks are in it.
for binary in "$prefix/bin/ornis-components" "$lib"/libOrnis*.so*; do
  [ -f "$binary" ] || continue
  if grep -q -e ORNIS_TEST_CRASH_AT_STEP -e ORNIS_TEST_SKIP_FILE_CHECK "$binary"; then
    fail "installed $binary carries the test hooks"
  fi
done

# --- Layout ---
[ -d "$include/OrnisComponentService" ] || fail "no include/OrnisComponentService"
stray="$(find "$include" -mindepth 1 -maxdepth 1 ! -name OrnisComponentService)"
[ -z "$stray" ] || fail "installed outside include/OrnisComponentService: $stray"
for private in DocumentPrivate.h CrashPoint.h PullRecords.h PullRun.h PullStore.h PullStaging.h PullTransport.h \
  PullWorkers.h PullRoutes.h LocalComponentDatabase.h ComponentCommonUtils.h RecordJson.h EmulatorServer.h \
  EmulatorModel.h; do
  found="$(find "$include" -name "$private")"
  [ -z "$found" ] || fail "a private header is installed: $found"
done
for file in "$package/OrnisComponentServiceConfig.cmake" "$package/OrnisComponentServiceConfigVersion.cmake" \
  "$lib/pkgconfig/OrnisComponentService.pc" "$lib/pkgconfig/OrnisCloudEmulator.pc"; do
  [ -f "$file" ] || fail "missing $file"
done
# The include folders of the exported targets, each once.
dirs="$(sed -n 's/.*INTERFACE_INCLUDE_DIRECTORIES "\([^"]*\)".*/\1/p' "$package"/OrnisComponentService*Targets.cmake)"
[ -n "$dirs" ] || fail "no INTERFACE_INCLUDE_DIRECTORIES in the exported targets"
while read -r line; do
  repeated="$(tr ';' '\n' <<<"$line" | sort | uniq -d)"
  [ -z "$repeated" ] || fail "an include folder appears twice in INTERFACE_INCLUDE_DIRECTORIES: $repeated"
done <<<"$dirs"
for binary in "$lib"/libOrnis*.so.* "$prefix/bin/ornis-components"; do
  [ -L "$binary" ] && continue
  if readelf -d "$binary" | grep -qE 'RPATH|RUNPATH'; then
    fail "$binary carries a run path: $(readelf -d "$binary" | grep -E 'RPATH|RUNPATH')"
  fi
done

# --- Headers: on their own, with the package's flags alone, and without private dependencies ---
private_includes='#[[:space:]]*include[[:space:]]*[<"](json/|jsoncpp/|simdjson|httplib|cpprest/|pplx/|sqlite3|zip\.h|zipconf|spdlog/|fmt/|boost/|openssl/)'
if grep -rEn "$private_includes" "$include"; then
  fail "installed headers include private dependencies (above)"
fi
# Each class, struct and function an installed header declares at namespace scope (column 0; templates and
# inline functions aside) carries the export macro, or an application could not link it.
unexported="$(grep -rEn '^(class|struct) ' "$include" | grep -vE ';[[:space:]]*$|(class|struct) ORNIS_(CLOUD_EMULATOR_)?EXPORT ' || true)"
unexported+=$'\n'"$(find "$include" -name '*.h' -print0 | xargs -0 awk '
  FNR == 1 { prev = "" }
  /^[A-Za-z_]/ && !/^(class|struct|enum|union|namespace|template|using|typedef|inline|static_assert|extern|constexpr|Q_[A-Z_]*)[ (]/ &&
    /\(/ && !/ORNIS_(CLOUD_EMULATOR_)?EXPORT/ && prev !~ /ORNIS_(CLOUD_EMULATOR_)?EXPORT/ { print FILENAME ":" FNR ":" $0 }
  { prev = $0 }')"
unexported="$(grep -v '^$' <<<"$unexported" || true)"
[ -z "$unexported" ] || fail "installed declarations without ORNIS_EXPORT:
$unexported"
mkdir -p "$work/headers"
echo 'set(sources' >"$work/headers/sources.cmake"
while read -r header; do
  relative="${header#"$include"/}"
  source="$work/headers/$(tr '/.' '__' <<<"$relative").cpp"
  printf '#include <%s>\n' "$relative" >"$source"
  printf '  "%s"\n' "$source" >>"$work/headers/sources.cmake"
done < <(find "$include/OrnisComponentService" -name '*.h' | sort)
echo ')' >>"$work/headers/sources.cmake"
cat >"$work/headers/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.16)
project(header-check CXX)
set(CMAKE_CXX_STANDARD 17)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
find_package(OrnisComponentService REQUIRED COMPONENTS CloudEmulator)
include(${CMAKE_CURRENT_SOURCE_DIR}/sources.cmake)
add_library(headers OBJECT ${sources})
target_compile_options(headers PRIVATE -Wall -Wextra -Werror)
target_link_libraries(headers PRIVATE OrnisComponentService::OrnisComponentService OrnisComponentService::CloudEmulator)
EOF
cmake -S "$work/headers" -B "$work/headers/build" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
if ! cmake --build "$work/headers/build" -j4 -- -k >"$work/headers.log" 2>&1; then
  grep -E 'error|Error' "$work/headers.log" | head -20 >&2
  fail "installed headers that do not compile on their own (above)"
fi
echo "check-install: $(find "$include" -name '*.h' | wc -l) installed headers compile on their own" >&2

# --- Symbols ---
abi_major="$(sed -n 's/^set(ORNIS_ABI_VERSION \([0-9]*\)\..*/\1/p' "$root/CMakeLists.txt")"
# The namespaces of the private dependencies' headers (cpprestsdk brings boost and SafeInt's msl).
private_scopes='(httplib|simdjson|Json|web|pplx|Concurrency|utility|boost|msl|spdlog|fmt)::'
symbol_kinds='^(typeinfo name for|typeinfo for|vtable for|VTT for|construction vtable for|non-virtual thunk to|virtual thunk to|covariant return thunk to|guard variable for) '
for name in OrnisComponentService OrnisCloudEmulator; do
  so="$lib/lib$name.so"
  [ -f "$so" ] || fail "missing $so"
  soname="$(readelf -d "$so" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')"
  [ "$soname" = "lib$name.so.$abi_major" ] || fail "$so: SONAME $soname, expected lib$name.so.$abi_major"
  [ -e "$lib/$soname" ] || fail "no $lib/$soname"
  exported="$(nm -D -g --defined-only "$so")"
  if grep -E ' (sqlite3_|zip_|SSL_|EVP_|OPENSSL_|simdjson_)' <<<"$exported"; then
    fail "$so exports C symbols of private dependencies (above)"
  fi
  # Neither the dependencies' (or the standard library's template) code, nor a function of the library whose
  # signature names a private dependency's type.
  leaks="$(nm -D -g --defined-only -C "$so" | cut -d' ' -f3- | sed -E "s/$symbol_kinds//" |
    grep -E "^(std|__gnu_cxx)::|(^|[^A-Za-z0-9_:])$private_scopes" || true)"
  [ -z "$leaks" ] || fail "$so exports symbols of its dependencies:
$leaks"
  echo "check-install: lib$name.so.$abi_major exports $(wc -l <<<"$exported") symbols, none of a private dependency" >&2
done
# What the objects give default visibility (ORNIS_EXPORT) is exported: the version script keeps the library's
# scopes, so a public class put in another scope would silently go missing.
for pair in "OrnisComponentService:$install_build/libOrnisComponentServiceInternal.a" \
  "OrnisCloudEmulator:$install_build/cloud/libOrnisCloudEmulatorInternal.a"; do
  name="${pair%%:*}"
  archive="${pair#*:}"
  [ -f "$archive" ] || fail "missing $archive"
  nm -D -g --defined-only "$lib/lib$name.so" | awk '{print $3}' | sort -u >"$work/exported"
  readelf -sW "$archive" 2>/dev/null |
    awk '($5=="GLOBAL" || $5=="WEAK") && $6=="DEFAULT" && $7!="UND" && $8 ~ /^_Z/ {print $8}' | sort -u >"$work/visible"
  missing="$(comm -23 "$work/visible" "$work/exported" | c++filt |
    sed -E "s/$symbol_kinds//" |
    grep -vE '^[^(<]* [^(<]*[(<]' | grep -vE "^(std|__gnu_cxx|Q[A-Za-z0-9_]*)::|^$private_scopes" || true)"
  [ -z "$missing" ] || fail "lib$name.so does not export what its headers declare exported:
$missing"
done

# --- Data: the installed copies find share/ornis-components of their own prefix ---
# The installed CLI must start from its prefix alone: no library path, no data folder, no cloud.
specs="$(env -u LD_LIBRARY_PATH -u ORNIS_DATA_DIR -u ORNIS_STRUCTURE_ENDPOINT -u ORNIS_STATIC_ENDPOINT \
  -u ORNIS_TOKEN -u ORNIS_LOG_FILE ORNIS_HOME="$work/cli-home" \
  "$prefix/bin/ornis-components" specifications demo-project 1001 --version 2)"
grep -q "DN100" <<<"$specs" || fail "installed CLI: unexpected output: $specs"
export PKG_CONFIG_PATH="$lib/pkgconfig"
cat >"$work/data-probe.cpp" <<'EOF'
#include <OrnisComponentService/cloud/TestCloud.h>
#include <OrnisComponentService/platform/category/OrnisCategoryInfoUtilsHandler.h>

#include <cstdio>
#include <string>

int main()
{
    const std::wstring catalogue = ornis::OrnisCategoryInfoUtilsHandler::DefaultCatalogueFilePath();
    std::printf("%ls\n%s\n", catalogue.c_str(), ornisdax::cloudemu::TestCloud::SampleProjectFolder().c_str());
    return 0;
}
EOF
# shellcheck disable=SC2046
g++ -std=c++17 -o "$work/data-probe" "$work/data-probe.cpp" $(pkg-config --cflags --libs OrnisComponentService OrnisCloudEmulator)
probe="$(env -u ORNIS_DATA_DIR LD_LIBRARY_PATH="$lib" "$work/data-probe")"
data="$(cd "$prefix/share/ornis-components" && pwd -P)"
[ "$(sed -n 1p <<<"$probe")" = "$data/categories.json" ] ||
  fail "the installed library reads its catalogue from $(sed -n 1p <<<"$probe"), not from $data"
[ "$(sed -n 2p <<<"$probe")" = "$data/sample-project" ] ||
  fail "the installed emulator seeds from $(sed -n 2p <<<"$probe"), not from $data"

# --- The example application and its test ---
example="$root/examples/catalogue-client"
cmake -S "$example" -B "$work/app" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/app" -j2 >/dev/null
(cd "$work/app" && env -u ORNIS_DATA_DIR ctest --output-on-failure >"$work/app-test.log" 2>&1) ||
  { cat "$work/app-test.log" >&2; fail "the example's test failed"; }
# The same with pkg-config alone.
# shellcheck disable=SC2046
g++ -std=c++17 -o "$work/pc-client" "$example/main.cpp" "$example/catalogue.cpp" \
  $(pkg-config --cflags --libs OrnisComponentService)
# shellcheck disable=SC2046
g++ -std=c++17 -o "$work/pc-client-test" "$example/catalogue_test.cpp" "$example/catalogue.cpp" \
  $(pkg-config --cflags --libs OrnisComponentService OrnisCloudEmulator)
env -u ORNIS_DATA_DIR LD_LIBRARY_PATH="$lib" "$work/pc-client-test" >"$work/pc-test.log" 2>&1 ||
  { cat "$work/pc-test.log" >&2; fail "the example's test built with pkg-config failed"; }

# The application itself against the installed CLI's emulator.
export ORNIS_HOME="$work/home"
export ORNIS_TOKEN="install-check-token"
"$prefix/bin/ornis-components" serve --port 0 >"$work/serve.log" 2>&1 &
pid=$!
for _ in $(seq 1 100); do
  grep -q "listening on" "$work/serve.log" && break
  sleep 0.1
done
base="$(sed -n 's/.*listening on \([^ ]*\).*/\1/p' "$work/serve.log")"
[ -n "$base" ] || { cat "$work/serve.log" >&2; fail "serve did not start"; }
for client in "$work/app/catalogue-client" "$work/pc-client"; do
  out="$(LD_LIBRARY_PATH="$lib" ORNIS_STRUCTURE_ENDPOINT="$base" "$client" demo-project 1001 2)"
  grep -q "DN150" <<<"$out" || fail "$client: unexpected output: $out"
done
echo "check-install: the example builds with CMake and pkg-config, its test and the application run" >&2
