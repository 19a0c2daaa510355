#!/usr/bin/env bash
# End-to-end tests of korvex.exe, run through an emulator (Wine) from Linux:
#   e2e.sh EMULATOR WINDOWS_PROGRAM LINUX_PROGRAM CASE [FIXTURE]
# CASE is usage, missing-file or full-path-limits; or japanese-names, dropped-file,
# deep-dropped-file or fixture, with the FBX file to convert. Each run captures standard output in a file:
# the Windows runtime writes it in text mode, so every line feed arrives as CR LF.
# Where the Linux build of the same source is the reference, its output gets CR LF
# before comparing.
#
# Wine must run with a Japanese locale (see cmake/wine-run.sh): arguments pass from
# here in UTF-8 and reach the program in code page 932, and the code page 932 names
# the program creates appear here in UTF-8.
set -euo pipefail

if [ $# -lt 4 ]; then
  echo "usage: $0 EMULATOR WINDOWS_PROGRAM LINUX_PROGRAM CASE [FIXTURE]" >&2
  exit 2
fi
emulator=$1 windows_program=$2 linux_program=$3 case_name=$4
fixture=${5:-}

work=$(mktemp -d "${TMPDIR:-/tmp}/korvex-win-e2e.XXXXXX")
trap 'rm -rf "$work"' EXIT
work=$(cd "$work" && pwd -P)  # Wine sees the physical path
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# The code page 932 bytes of a UTF-8 text, each line feed as CR LF.
cp932_crlf() { printf '%s' "$1" | iconv -f UTF-8 -t CP932 | to_crlf; }
to_crlf() { perl -pe 's/\n/\r\n/g'; }

# run_windows DIR OUT ARG...: runs korvex.exe in DIR; standard output goes to OUT.
run_windows() {
  local dir=$1 out=$2
  shift 2
  local status=0
  (cd "$dir" && "$emulator" "$windows_program" "$@") <"/dev/null" >"$out" 2>"$out.stderr" || status=$?
  if [ "$status" -ne 0 ]; then
    fail "korvex.exe $* exited with status $status"
    cat "$out.stderr" >&2
  fi
}

# run_linux DIR OUT ARG...: the same with the Linux build; its output gets CR LF.
run_linux() {
  local dir=$1 out=$2
  shift 2
  local status=0
  (cd "$dir" && "$linux_program" "$@") <"/dev/null" | to_crlf >"$out" || status=$?
  [ "$status" -eq 0 ] || fail "Linux korvex $* exited with status $status"
}

# expect_same_bytes WHAT ACTUAL_FILE EXPECTED_FILE
expect_same_bytes() {
  if ! cmp -s "$2" "$3"; then
    fail "$1 differs"
    echo "--- expected:" >&2
    od -A d -c "$3" | head -40 >&2
    echo "--- actual:" >&2
    od -A d -c "$2" | head -40 >&2
  fi
}

# expect_entries DIR NAME...: DIR holds exactly these names (in UTF-8).
expect_entries() {
  local dir=$1
  shift
  local actual expected
  actual=$(cd "$dir" && LC_ALL=C ls -A)
  expected=$(printf '%s\n' "$@" | LC_ALL=C sort | sed '/^$/d')
  [ "$actual" = "$expected" ] || fail "$dir holds [$actual], expected [$expected]"
}

# An FBX binary header that declares version 8000, which no reader supports, followed
# by an empty top level: the program reports the file's full path and versions.
write_future_fbx() {
  printf 'Kaydara FBX Binary  \0\032\0\100\037\0\0' >"$1"
  head -c 13 /dev/zero >>"$1"
}

# The console lines of an import refused with STATUS, with LF; VERSIONS adds the two
# version lines for FULL_PATH (UTF-8) and file version 8.0.0.
refused_lines() {
  local status=$1 full_path=${2:-}
  printf 'FBXインポーターの初期化に失敗しました\nError returned: %s\n\n' "$status"
  if [ -n "$full_path" ]; then
    printf 'このFBX SDK用のFBXファイルバージョン番号は7.5.0です\n'
    printf "このファイル '%s' のバージョン番号は      8.0.0です\n\n" "$full_path"
  fi
}

# Wine shows the Linux file system as drive Z:, so the full path of /a/b is Z:\a\b.
windows_path() { printf 'Z:%s' "${1//\//\\}"; }

# The status text the Linux build prints for ARG in DIR (the second line's text).
linux_status_text() {
  (cd "$1" && "$linux_program" "$2") </dev/null | sed -n '2s/^Error returned: //p'
}

case_usage() {
  mkdir "$work/run"
  cp932_crlf $'使い方: KORVEX.exe FBXファイル名\nまたは、FBXファイルをドラッグアンドドロップ\n' >"$work/expected"
  run_windows "$work/run" "$work/actual"
  expect_same_bytes "usage message" "$work/actual" "$work/expected"
  expect_entries "$work/run"
}

case_missing_file() {
  mkdir "$work/win" "$work/linux"
  run_windows "$work/win" "$work/actual" missing.fbx
  local status
  status=$(linux_status_text "$work/linux" missing.fbx)
  [ -n "$status" ] || fail "the Linux build gave no status text for a missing file"
  # The first line in code page 932; the second as the Linux build words it.
  { cp932_crlf $'FBXインポーターの初期化に失敗しました\n'; printf 'Error returned: %s\n\n' "$status" | to_crlf; } \
    >"$work/expected"
  expect_same_bytes "failure lines for a missing file" "$work/actual" "$work/expected"
  expect_entries "$work/win"
}

# Names whose code page 932 form holds a byte 0x5C inside a character (表 is 95 5C,
# ソ is 83 5C): the name part still ends at the extension, and a directory part in
# Japanese is left out of the output name.
case_japanese_names() {
  mkdir "$work/linux"
  run_linux "$work/linux" "$work/linux.out" "$fixture"
  local argument output
  while read -r argument output; do
    local dir="$work/run"
    rm -rf "$dir"
    mkdir -p "$dir/$(dirname "$argument")"
    cp "$fixture" "$dir/$argument"
    run_windows "$dir" "$work/windows.out" "$argument"
    expect_same_bytes "console output for $argument" "$work/windows.out" "$work/linux.out"
    if [ -f "$dir/$output" ]; then
      expect_same_bytes "$output from $argument" "$dir/$output" "$work/linux/$(basename "$fixture" .fbx).landshape"
    else
      fail "$argument gave no $output; the directory holds: $(ls -A "$dir" | tr '\n' ' ')"
    fi
    expect_entries "$dir" "${argument%%/*}" "$output"
  done <<'EOF'
表.fbx 表.landshape
ソース.fbx ソース.landshape
表/ソース.fbx ソース.landshape
EOF
}

# A file dropped onto the program arrives as its full path, drive letter and all; the
# output still goes to the current directory, named after the file alone.
case_dropped_file() {
  mkdir -p "$work/linux" "$work/cwd" "$work/資料"
  run_linux "$work/linux" "$work/linux.out" "$fixture"
  cp "$fixture" "$work/資料/表.fbx"
  run_windows "$work/cwd" "$work/windows.out" "$(windows_path "$work/資料/表.fbx")"
  expect_same_bytes "console output" "$work/windows.out" "$work/linux.out"
  expect_entries "$work/cwd" 表.landshape
  expect_entries "$work/資料" 表.fbx
  if [ -f "$work/cwd/表.landshape" ]; then
    expect_same_bytes "表.landshape" "$work/cwd/表.landshape" "$work/linux/$(basename "$fixture" .fbx).landshape"
  fi
}

# A file dropped from a deep folder arrives as its whole full path: one of 200 characters
# converts as on Linux, one of 260 is refused with the failure lines.
case_deep_dropped_file() {
  mkdir -p "$work/linux" "$work/cwd"
  run_linux "$work/linux" "$work/linux.out" "$fixture"
  local length
  for length in 200 260; do
    # Z: + the directory + \v.fbx
    local dir dropped
    dir=$(make_directory_of_length "$work/deep$length" $((length - 8)))
    cp "$fixture" "$dir/v.fbx"
    dropped=$(windows_path "$dir/v.fbx")
    [ ${#dropped} -eq "$length" ] || fail "test setup: $dropped has ${#dropped} characters"
    run_windows "$work/cwd" "$work/windows.out" "$dropped"
    if [ "$length" -eq 200 ]; then
      expect_same_bytes "console output for a full path of 200 characters" "$work/windows.out" "$work/linux.out"
      expect_entries "$work/cwd" v.landshape
      if [ -f "$work/cwd/v.landshape" ]; then
        expect_same_bytes "v.landshape" "$work/cwd/v.landshape" "$work/linux/$(basename "$fixture" .fbx).landshape"
      fi
      rm -f "$work/cwd/v.landshape"
    else
      refused_lines "The full path is longer than 259 characters (260 characters)" |
        iconv -f UTF-8 -t CP932 | to_crlf >"$work/long.expected"
      expect_same_bytes "a full path of 260 characters" "$work/windows.out" "$work/long.expected"
      expect_entries "$work/cwd"
    fi
  done
}

# A directory whose physical path has LENGTH characters, made below BASE.
make_directory_of_length() {
  local path=$1 length=$2
  while [ ${#path} -lt "$length" ]; do
    local part=$((length - ${#path} - 1))
    [ $part -le 100 ] || part=100
    [ $part -ge 1 ] || part=1
    path="$path/$(printf 'd%.0s' $(seq "$part"))"
  done
  mkdir -p "$path"
  printf '%s' "$path"
}

case_full_path_limits() {
  # Z: + the directory + \v.fbx is 259 characters; \vv.fbx makes it 260.
  local dir
  dir=$(make_directory_of_length "$work" 251)
  write_future_fbx "$dir/v.fbx"
  write_future_fbx "$dir/vv.fbx"
  local fits
  fits=$(windows_path "$dir/v.fbx")
  [ ${#fits} -eq 259 ] || fail "test setup: $fits has ${#fits} characters"

  local status
  status=$(linux_status_text "$dir" v.fbx)
  run_windows "$dir" "$work/fits.out" v.fbx
  refused_lines "$status" "$fits" | iconv -f UTF-8 -t CP932 | to_crlf >"$work/fits.expected"
  # The path itself stays UTF-8 among the code page 932 text; here it is ASCII.
  expect_same_bytes "a full path of 259 characters" "$work/fits.out" "$work/fits.expected"

  run_windows "$dir" "$work/long.out" vv.fbx
  refused_lines "The full path is longer than 259 characters (260 characters)" |
    iconv -f UTF-8 -t CP932 | to_crlf >"$work/long.expected"
  expect_same_bytes "a full path of 260 characters" "$work/long.out" "$work/long.expected"
  expect_entries "$dir" v.fbx vv.fbx
}

# The fixture converts to the same file, with the same console output, as on Linux.
case_fixture() {
  mkdir "$work/win" "$work/linux"
  local name
  name=$(basename "$fixture" .fbx)
  run_windows "$work/win" "$work/windows.out" "$fixture"
  run_linux "$work/linux" "$work/linux.out" "$fixture"
  expect_same_bytes "console output" "$work/windows.out" "$work/linux.out"
  expect_entries "$work/win" "$name.landshape"
  expect_entries "$work/linux" "$name.landshape"
  if [ -f "$work/win/$name.landshape" ] && [ -f "$work/linux/$name.landshape" ]; then
    expect_same_bytes "$name.landshape" "$work/win/$name.landshape" "$work/linux/$name.landshape"
  fi
}

case "$case_name" in
  fixture | japanese-names | dropped-file | deep-dropped-file)
    [ -f "$fixture" ] || { echo "$case_name needs an FBX file, got '$fixture'" >&2; exit 2; } ;;
esac
case "$case_name" in
  fixture | japanese-names | dropped-file | deep-dropped-file | missing-file | full-path-limits)
    [ -x "$linux_program" ] || { echo "the Linux build's korvex is missing: $linux_program" >&2; exit 2; } ;;
esac
case "$case_name" in
  usage) case_usage ;;
  missing-file) case_missing_file ;;
  japanese-names) case_japanese_names ;;
  dropped-file) case_dropped_file ;;
  deep-dropped-file) case_deep_dropped_file ;;
  full-path-limits) case_full_path_limits ;;
  fixture) case_fixture ;;
  *) echo "unknown case: $case_name" >&2; exit 2 ;;
esac

if [ "$failures" -gt 0 ]; then
  echo "$case_name: $failures failure(s)" >&2
  exit 1
fi
echo "$case_name: passed"
