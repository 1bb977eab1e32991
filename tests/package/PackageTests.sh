#!/usr/bin/env bash
# The release package: made from the built tree, unpacked and checked for its contents, then
# install.cmd and uninstall.cmd run under Wine in a fresh prefix of their own (the suite's prefix
# keeps its registration for the other tests). The administrator check is Windows' own and is
# passed over with the "/elevated" marker that the elevated relaunch carries.
# Usage: PackageTests.sh <source tree> <build tree> <stand-in mfsensorgroup.dll> <LoadServer.exe>
set -u -o pipefail
root="$1"; build="$2"; standin="$3"; load_server="$4"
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
    ! grep -q '@VERSION@\|@CLASS@' "$package/$file" || fail "$file keeps a placeholder"
done
# The uninstaller removes the key of the class the DLL registers.
grep -qF "HKLM\\SOFTWARE\\Classes\\CLSID\\$VELMORA_SOURCE_CLASS" "$package/uninstall.cmd" || fail "uninstall.cmd does not name the class key"
grep -q 'every camera application of this user' "$package/README.txt" || fail "README.txt does not say for whom the camera appears"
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
    answer="$(wine reg query "HKLM\\SOFTWARE\\Classes\\CLSID\\$clsid\\InprocServer32" /ve </dev/null 2>/dev/null)" && tr -d '\r' <<<"$answer"
}
run_cmd() { wine cmd /c "$windows_package\\$1" /elevated </dev/null 2>&1 | tr -d '\r'; }
run_installed() { wine cmd /c "C:\\Program Files\\Velmora\\$1" /elevated </dev/null 2>&1 | tr -d '\r'; }

# Without administrator rights (Wine has no fltmc) the script asks for them: from a folder on a
# local drive it is not refused as one the elevated session could not see (the refusal itself,
# for network, SUBST and UNC paths, is Windows' to show: Wine's net, subst and cmd have none).
output="$(wine cmd /c "$windows_package\\install.cmd" </dev/null 2>&1 | tr -d '\r')"
grep -qF 'needs administrator rights: asking for them.' <<<"$output" || fail "install.cmd without rights said: $output"
! grep -qF 'network share' <<<"$output" || fail "install.cmd refused a local folder: $output"
[ -z "$(registered)" ] && [ ! -e "$installed" ] || fail "install.cmd without rights installed something"

# Installed twice: the second run finds the files in place and registers again.
for round in 1 2; do
    output="$(run_cmd install.cmd)"; status=$?
    [ $status -eq 0 ] || fail "install.cmd (round $round) exited with $status: $output"
    grep -qF 'Velmora is installed: "C:\Program Files\Velmora\VelmoraMediaSource.dll" is registered' <<<"$output" || fail "install.cmd said: $output"
    [ -f "$installed/VelmoraMediaSource.dll" ] && [ -f "$installed/Velmora.exe" ] && [ -f "$installed/VelmoraFeed.dll" ] || fail "files not copied to Program Files"
    cmp -s "$installed/uninstall.cmd" "$package/uninstall.cmd" || fail "uninstall.cmd not copied to Program Files"
    registered | grep -qiF 'C:\Program Files\Velmora\VelmoraMediaSource.dll' || fail "not registered from Program Files: $(registered)"
done

# While the installed Velmora.exe runs, nothing is uninstalled: on Windows tasklist finds it;
# Wine's tasklist lists nothing, and the program that cannot be deleted is what refuses here.
source "$root/scripts/processes.sh"
token="package-$$-$RANDOM"
VELMORA_TEST_RUN="$token" wine "C:\\Program Files\\Velmora\\Velmora.exe" </dev/null >"$work/velmora.out" 2>&1 &
velmora_runner=$!
for _ in $(seq 300); do grep -q '^--' "$work/velmora.out" 2>/dev/null && break; sleep 0.1; done
output="$(run_cmd uninstall.cmd)"; status=$?
[ $status -ne 0 ] || fail "uninstall.cmd with Velmora.exe running exited with 0: $output"
grep -qE 'Error, (Velmora.exe is running|"C:\\Program Files\\Velmora\\Velmora.exe" could not be removed: stop Velmora.exe)' <<<"$output" \
    || fail "uninstall.cmd with Velmora.exe running said: $output"
grep -qF 'Nothing was uninstalled.' <<<"$output" || fail "uninstall.cmd with Velmora.exe running said: $output"
[ -f "$installed/Velmora.exe" ] && [ -f "$installed/VelmoraMediaSource.dll" ] || fail "files removed while Velmora.exe runs"
[ -n "$(registered)" ] || fail "unregistered while Velmora.exe runs"
pid="$(velmora_unix_pid "VELMORA_TEST_RUN=$token" 'velmora\.exe$')" && kill -INT "$pid"
for _ in $(seq 300); do kill -0 "$velmora_runner" 2>/dev/null || break; sleep 0.1; done
kill -0 "$velmora_runner" 2>/dev/null && fail "Velmora.exe did not stop"
grep -qxF $'Stopping: CTRL_C_EVENT\r' "$work/velmora.out" || fail "Velmora.exe said: $(cat "$work/velmora.out")"

# The DLL held loaded (as the frame server holds it while an application uses the camera): it
# cannot be deleted, so the registration stays with it, and uninstall.cmd says so; once it is
# let go, uninstall.cmd removes the rest.
mkfifo "$work/hold"
wine "$(winepath -w "$load_server")" "C:\\Program Files\\Velmora\\VelmoraMediaSource.dll" hold <"$work/hold" >"$work/hold.out" 2>&1 &
holder=$!
exec 7>"$work/hold"
for _ in $(seq 300); do grep -q '^Instance=' "$work/hold.out" 2>/dev/null && break; sleep 0.1; done
grep -q '^ClassObject=0x00000000' "$work/hold.out" || fail "the DLL was not loaded: $(cat "$work/hold.out")"
output="$(run_cmd uninstall.cmd)"; status=$?
[ $status -ne 0 ] || fail "uninstall.cmd with the DLL loaded exited with 0: $output"
grep -qF 'VelmoraMediaSource.dll" could not be removed: the camera frame server keeps it loaded' <<<"$output" || fail "uninstall.cmd with the DLL loaded said: $output"
grep -qF 'Velmora.exe is removed; the media source stays registered.' <<<"$output" || fail "uninstall.cmd with the DLL loaded said: $output"
[ -f "$installed/VelmoraMediaSource.dll" ] || fail "the loaded DLL is gone"
registered | grep -qiF 'C:\Program Files\Velmora\VelmoraMediaSource.dll' || fail "the registration went before the DLL: $(registered)"
exec 7>&-
wait "$holder"
output="$(run_cmd uninstall.cmd)"; status=$?
[ $status -eq 0 ] || fail "uninstall.cmd after the DLL was let go exited with $status: $output"
[ -z "$(registered)" ] && [ ! -e "$installed" ] || fail "uninstall.cmd after the DLL was let go left: $(ls "$installed" 2>&1) $(registered)"
output="$(run_cmd install.cmd)" || fail "install.cmd (again) failed: $output"

# The copy in the install folder removes the files there, itself included (it hands over to a
# copy of itself elsewhere first, as cmd reads a script while it runs it), then the
# registration. Wine's cmd keeps the first script open until the second has ended, so its
# delete is pending and the folder stays until then; what is left is listed (Windows' cmd does
# not hold a script open between its lines).
output="$(run_installed uninstall.cmd)"; status=$?
[ $status -eq 0 ] || fail "the installed uninstall.cmd exited with $status: $output"
grep -qF 'The media source is unregistered.' <<<"$output" || fail "the installed uninstall.cmd said: $output"
left='Velmora is uninstalled; "C:\Program Files\Velmora" is left, holding what install.cmd did not put there (or what is still in use):'
grep -qxF 'Velmora is uninstalled: "C:\Program Files\Velmora" is removed.' <<<"$output" \
    || [ "$(grep -A9 -xF "$left" <<<"$output")" = "$left"$'\n''  uninstall.cmd' ] \
    || fail "the installed uninstall.cmd said: $output"
! grep -qi 'batch file cannot be found\|cannot find' <<<"$output" || fail "the installed uninstall.cmd lost itself: $output"
[ -z "$(registered)" ] || fail "still registered after uninstall: $(registered)"
[ ! -e "$installed" ] || [ -z "$(ls -A "$installed")" ] || fail "$installed is left after uninstall with: $(ls -A "$installed")"
rmdir "$installed" 2>/dev/null

# Installed again, uninstalled from the package's folder; a file of the user's own in the
# install folder is left, with the folder, and said.
output="$(run_cmd install.cmd)" || fail "install.cmd (again) failed: $output"
echo mine > "$installed/notes.txt"
output="$(run_cmd uninstall.cmd)"; status=$?
[ $status -eq 0 ] || fail "uninstall.cmd exited with $status: $output"
grep -qF 'The media source is unregistered.' <<<"$output" || fail "uninstall.cmd said: $output"
[ "$(grep -A9 -xF "$left" <<<"$output")" = "$left"$'\n''  notes.txt' ] || fail "uninstall.cmd said: $output"
[ -z "$(registered)" ] || fail "still registered after uninstall: $(registered)"
[ "$(cd "$installed" && ls)" = notes.txt ] || fail "uninstall left: $(ls "$installed")"
rm -rf "$installed"
output="$(run_cmd uninstall.cmd)"; status=$?
[ $status -eq 0 ] && grep -qF 'Velmora is not installed in' <<<"$output" || fail "a second uninstall.cmd said ($status): $output"

# A package without its DLL installs nothing and says so.
rm "$package/VelmoraMediaSource.dll"
output="$(run_cmd install.cmd)"; status=$?
[ $status -ne 0 ] || fail "install.cmd without the DLL exited with 0"
grep -qF 'Nothing was installed.' <<<"$output" || fail "install.cmd without the DLL said: $output"
[ -z "$(registered)" ] && [ ! -e "$installed" ] || fail "install.cmd without the DLL left something behind"

assert_finish "package checks passed"
