#!/usr/bin/env bash
# The release package: made from the built tree, unpacked and checked for its contents, then
# install.cmd and uninstall.cmd run under Wine in a fresh prefix of their own (the suite's prefix
# keeps its registration for the other tests). The administrator check is Windows' own and is
# passed over with the "/elevated" marker that the elevated relaunch carries.
# Usage: PackageTests.sh <source tree> <build tree> <stand-in mfsensorgroup.dll>
set -u -o pipefail
root="$1"; build="$2"; standin="$3"
export VELMORA_BUILD="$build"
source "$root/scripts/env.sh"

work="$(mktemp -d)"
prefix="$work/prefix"
cleanup() {
    WINEPREFIX="$prefix" wineserver -k </dev/null >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT
source "$root/tests/support/Assertions.sh"

# Make the package from the built binaries.
zip="$(VELMORA_BUILD="$build" VELMORA_DIST_DIR="$work/dist" bash "$root/scripts/package.sh" --no-build)" || { echo "FAIL: package.sh failed"; exit 1; }
version="$(git -C "$root" describe --tags --always --dirty)"
version="${version#v}"
name="Velmora-$version-win64"
[ "$zip" = "$work/dist/$name.zip" ] || fail "package is '$zip', expected $work/dist/$name.zip"
[ -f "$zip" ] || { echo "FAIL: no zip"; exit 1; }

# Contents: exactly these files in one folder named like the zip, the producer's kit in sdk/.
mkdir "$work/unpacked"
(cd "$work/unpacked" && cmake -E tar xf "$zip") || fail "the zip does not unpack"
listing="$(cd "$work/unpacked" && find . -type f | sort)"
expected="$(for file in README.txt Velmora.exe VelmoraMediaSource.dll VelmoraFeed.dll ColourBars.exe install.cmd uninstall.cmd \
                        sdk/VelmoraFeed.h sdk/VelmoraFeed.hpp sdk/VelmoraFeed.def sdk/libVelmoraFeed.dll.a sdk/ColourBars.c; do
                printf './%s/%s\n' "$name" "$file"
            done | sort)"
[ "$listing" = "$expected" ] || fail "contents differ: $listing"
package="$work/unpacked/$name"
cmp -s "$package/Velmora.exe" "$build/Velmora/Velmora.exe" || fail "Velmora.exe is not the built one"
cmp -s "$package/VelmoraMediaSource.dll" "$build/VelmoraMediaSource/VelmoraMediaSource.dll" || fail "VelmoraMediaSource.dll is not the built one"
cmp -s "$package/VelmoraFeed.dll" "$build/VelmoraFeed/VelmoraFeed.dll" || fail "VelmoraFeed.dll is not the built one"
cmp -s "$package/ColourBars.exe" "$build/examples/ColourBars.exe" || fail "ColourBars.exe is not the built one"
cmp -s "$package/sdk/libVelmoraFeed.dll.a" "$build/VelmoraFeed/libVelmoraFeed.dll.a" || fail "the import library is not the built one"
for file in VelmoraFeed/VelmoraFeed.h VelmoraFeed/VelmoraFeed.hpp VelmoraFeed/VelmoraFeed.def examples/ColourBars.c; do
    diff -q <(tr -d '\r' < "$package/sdk/$(basename "$file")") "$root/$file" >/dev/null || fail "sdk/$(basename "$file") is not $file"
done
for file in README.txt install.cmd uninstall.cmd sdk/VelmoraFeed.h sdk/ColourBars.c; do
    [ "$(grep -c $'\r$' "$package/$file")" = "$(wc -l < "$package/$file")" ] || fail "$file has lines without CRLF"
    ! grep -q '@VERSION@' "$package/$file" || fail "$file keeps the version placeholder"
done
grep -q "Velmora $version" "$package/README.txt" || fail "README.txt does not name version $version"
grep -q 'install.cmd' "$package/README.txt" && grep -q 'uninstall.cmd' "$package/README.txt" || fail "README.txt does not say how to install and uninstall"

# A fresh prefix with the platform library the DLL imports (the stand-in, where Windows keeps it).
velmora_wine_environment "$prefix"
"$root/scripts/setup-prefix.sh" "$prefix" 2>/dev/null || { echo "FAIL: setup-prefix.sh could not prepare $prefix"; exit 1; }
cp "$standin" "$prefix/drive_c/windows/system32/mfsensorgroup.dll"

clsid="$VELMORA_SOURCE_CLASS"
installed="$prefix/drive_c/Program Files/Velmora"
windows_package="$(winepath -w "$package")"
# The registered server path; empty when the key does not exist.
registered() {
    local answer
    answer="$(wine reg query "HKCR\\CLSID\\$clsid\\InprocServer32" /ve </dev/null 2>/dev/null)" && tr -d '\r' <<<"$answer"
}
run_cmd() { wine cmd /c "$windows_package\\$1" /elevated </dev/null 2>&1 | tr -d '\r'; }

# Installed twice: the second run finds the files in place and registers again.
for round in 1 2; do
    output="$(run_cmd install.cmd)"; status=$?
    [ $status -eq 0 ] || fail "install.cmd (round $round) exited with $status: $output"
    grep -qF 'Velmora is installed: "C:\Program Files\Velmora\VelmoraMediaSource.dll" is registered' <<<"$output" || fail "install.cmd said: $output"
    [ -f "$installed/VelmoraMediaSource.dll" ] && [ -f "$installed/Velmora.exe" ] && [ -f "$installed/VelmoraFeed.dll" ] || fail "files not copied to Program Files"
    registered | grep -qiF 'C:\Program Files\Velmora\VelmoraMediaSource.dll' || fail "not registered from Program Files: $(registered)"
done

output="$(run_cmd uninstall.cmd)"; status=$?
[ $status -eq 0 ] || fail "uninstall.cmd exited with $status: $output"
grep -qF 'The media source is unregistered.' <<<"$output" || fail "uninstall.cmd said: $output"
[ -z "$(registered)" ] || fail "still registered after uninstall: $(registered)"
[ ! -e "$installed" ] || fail "$installed is left after uninstall"
output="$(run_cmd uninstall.cmd)"; status=$?
[ $status -eq 0 ] && grep -qF 'Velmora is not installed in' <<<"$output" || fail "a second uninstall.cmd said ($status): $output"

# A package without its DLL installs nothing and says so.
rm "$package/VelmoraMediaSource.dll"
output="$(run_cmd install.cmd)"; status=$?
[ $status -ne 0 ] || fail "install.cmd without the DLL exited with 0"
grep -qF 'Nothing was installed.' <<<"$output" || fail "install.cmd without the DLL said: $output"
[ -z "$(registered)" ] && [ ! -e "$installed" ] || fail "install.cmd without the DLL left something behind"

assert_finish "package checks passed"
