#!/usr/bin/env bash
# Runs one Windows test under Wine, with a quiet, private prefix and a time limit.
#
#   wine-run.sh prefix                          make the prefix
#   wine-run.sh host DIR WORK ARCH              the test host with DIR/SVsound.dll
#   wine-run.sh cli DIR WORK ARCH NATIVE        svsound.exe against the Linux files and program
#   wine-run.sh fingerprint DIR WORK ARCH NATIVE  fingerprint.exe against the Linux one
#   wine-run.sh objects NATIVE WIN32 WIN64       what the library's own objects call and use
#   wine-run.sh unit DIR                         the stage tests built for Windows
set -u
: "${WINEPREFIX:?WINEPREFIX must be set}"
export WINEPREFIX WINEDEBUG=-all WINEARCH=win64
# No Mono or Gecko installer dialogs: nothing here uses .NET or HTML.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY
WINE_TIMEOUT=${WINE_TIMEOUT:-1200}

run_wine() { timeout -k 10 "$WINE_TIMEOUT" wine "$@"; }

# Wine maps the Unix root to drive Z:.
winpath() { local p; p=$(readlink -f "$1"); echo "Z:${p//\//\\}"; }
# One line per check, counted.
pass() { echo "[ OK ] $*"; passed=$((passed + 1)); }
fail() { echo "[FAIL] $*"; failed=$((failed + 1)); }

mode=$1
shift
case $mode in
prefix)
  mkdir -p "$WINEPREFIX"
  timeout -k 10 300 wineboot -i || { echo "wineboot failed (exit $?)"; exit 1; }
  # The null graphics driver gives windows without an X display: the host's progress window
  # and its static control exist, take their texts and are never drawn.
  timeout -k 10 60 wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f || exit 1
  timeout -k 10 60 wineserver -w
  ;;
host)
  dir=$1 work=$2 arch=$3
  run_wine "$dir/host.exe" "$(winpath "$dir/SVsound.dll")" "$(winpath "$work")" "$arch"
  ;;
cli)
  dir=$1 work=$2 arch=$3 native=$4
  mkdir -p "$work/$arch-cli"
  failed=0 passed=0
  # The command-line program passes its output path as the program name, then the words; the
  # Linux files are WAVtoMP3's, so the program writes no Info frame (the tag test below has one).
  for words in "music44s16_default.mp3:" "music44s16_crc320.mp3:-CRC -320 -PRIVATE" \
               "music48m16_crc112.mp3:-CRC -112 -C"; do
    out=${words%%:*}
    in=${out%_*}.wav
    # shellcheck disable=SC2086
    run_wine "$dir/svsound.exe" --no-info --coding classic "$(winpath "$work/in/$in")" "$(winpath "$work/$arch-cli")\\$out" ${words#*:}
    rc=$?
    # Files the Linux build did not make must be missing here too.
    if [ $rc -eq 0 ] && { cmp "$work/linux/$out" "$work/$arch-cli/$out" ||
         { [ ! -e "$work/linux/$out" ] && [ ! -e "$work/$arch-cli/$out" ]; }; }; then
      pass "svsound.exe $out"
    else
      fail "svsound.exe $out (exit $rc)"
    fi
  done
  # The example host of the streaming encoder (the high coding, its default), fed in small and
  # large pieces, gives the bytes of the Linux example (made in this architecture's folder: the
  # x86 and x64 runs go side by side and would write one shared file at once).
  "$native/stream_encode" --no-info -CRC -320 -PRIVATE < "$work/in/music44s16.wav" > "$work/$arch-cli/stream-linux.mp3"
  for chunk in 7 4096; do
    run_wine "$dir/stream_encode.exe" --no-info --chunk $chunk -CRC -320 -PRIVATE < "$work/in/music44s16.wav" \
      > "$work/$arch-cli/stream-$chunk.mp3" 2> "$work/$arch-cli/stream-$chunk.err"
    rc=$?
    # The example says why whenever it fails. Under a loaded machine Wine has been seen to end it
    # with status 1 and not a word, before it ran: that start is tried once more, and said.
    if [ $rc -ne 0 ] && [ ! -s "$work/$arch-cli/stream-$chunk.err" ]; then
      echo "stream_encode.exe --chunk $chunk: Wine ended it with status $rc and no message; once more"
      run_wine "$dir/stream_encode.exe" --no-info --chunk $chunk -CRC -320 -PRIVATE < "$work/in/music44s16.wav" \
        > "$work/$arch-cli/stream-$chunk.mp3" 2> "$work/$arch-cli/stream-$chunk.err"
      rc=$?
    fi
    cat "$work/$arch-cli/stream-$chunk.err" >&2
    if [ $rc -eq 0 ] && [ -s "$work/$arch-cli/stream-linux.mp3" ] && cmp "$work/$arch-cli/stream-linux.mp3" "$work/$arch-cli/stream-$chunk.mp3"; then
      pass "stream_encode.exe --chunk $chunk"
    else
      fail "stream_encode.exe --chunk $chunk (exit $rc)"
    fi
  done
  # A WAV file through the standard input, which must not be read in text mode.
  out=music32s8_lm56.mp3
  run_wine "$dir/svsound.exe" --no-info --coding classic - "$(winpath "$work/$arch-cli")\\$out" -LM -56 < "$work/in/music32s8.wav"
  rc=$?
  if [ $rc -eq 0 ] && cmp "$work/linux/$out" "$work/$arch-cli/$out"; then
    pass "svsound.exe - (standard input) $out"
  else
    fail "svsound.exe - (standard input) $out (exit $rc)"
  fi
  # A missing input: the library's code as the exit status, the program's message with the
  # system's reason, and no output file.
  message=$(run_wine "$dir/svsound.exe" "$(winpath "$work/in")\\missing.wav" \
                     "$(winpath "$work/$arch-cli")\\missing.mp3" 2>&1 >/dev/null)
  rc=$?
  message=${message//$'\r'/}
  if [ $rc -eq 1 ] && [ ! -e "$work/$arch-cli/missing.mp3" ] &&
     [ "$message" = "svsound: cannot convert '$(winpath "$work/in")\missing.wav': No such file or directory" ]; then
    pass "svsound.exe missing input"
  else
    fail "svsound.exe missing input (exit $rc, message: $message)"
  fi
  # A JUNK chunk of 0xFFFFFFF8 bytes: the summary's chunk walk must end (a 32-bit seek once
  # stepped back onto the same header forever); the library refuses the file.
  printf 'RIFF\x0c\x00\x00\x00WAVEJUNK\xf8\xff\xff\xff' > "$work/$arch-cli/junk.wav"
  WINE_TIMEOUT=120 run_wine "$dir/svsound.exe" "$(winpath "$work/$arch-cli/junk.wav")" \
    "$(winpath "$work/$arch-cli")\\junk.mp3" >/dev/null 2>&1
  rc=$?
  if [ $rc -ne 124 ] && [ $rc -ne 137 ] && [ $rc -ne 0 ]; then
    pass "svsound.exe JUNK chunk of 0xFFFFFFF8 bytes ends (exit $rc)"
  else
    fail "svsound.exe JUNK chunk of 0xFFFFFFF8 bytes (exit $rc)"
  fi
  # A batch of two files in two worker processes, and the standard output as OUT.
  rm -rf "$work/$arch-cli/batch-in" "$work/$arch-cli/batch-out"
  mkdir -p "$work/$arch-cli/batch-in/sub"
  cp "$work/in/music44s16.wav" "$work/$arch-cli/batch-in/a.wav"
  cp "$work/in/music48m16.wav" "$work/$arch-cli/batch-in/sub/B.WAV"
  run_wine "$dir/svsound.exe" --no-info --coding classic -o "$(winpath "$work/$arch-cli")\\batch-out" -j 2 \
    "$(winpath "$work/$arch-cli/batch-in")" >/dev/null 2>&1
  rc=$?
  if [ $rc -eq 0 ] && cmp "$work/linux/music44s16_default.mp3" "$work/$arch-cli/batch-out/a.mp3" &&
     [ -s "$work/$arch-cli/batch-out/sub/B.mp3" ]; then
    pass "svsound.exe -o DIR -j 2 FOLDER"
  else
    fail "svsound.exe -o DIR -j 2 FOLDER (exit $rc)"
  fi
  # Names that differ only in case are one output on Windows: the second input is reported
  # and neither converted onto the first's MP3 nor deleted.
  rm -rf "$work/$arch-cli/case-in" "$work/$arch-cli/case-out"
  mkdir -p "$work/$arch-cli/case-in/f1" "$work/$arch-cli/case-in/f2"
  cp "$work/in/music44s16.wav" "$work/$arch-cli/case-in/f1/Song.wav"
  cp "$work/in/music48m16.wav" "$work/$arch-cli/case-in/f2/song.wav"
  message=$(run_wine "$dir/svsound.exe" --no-info --coding classic -o "$(winpath "$work/$arch-cli")\\case-out" -j 2 \
    "$(winpath "$work/$arch-cli/case-in/f1/Song.wav")" "$(winpath "$work/$arch-cli/case-in/f2/song.wav")" \
    -- -DELETE 2>&1 >/dev/null)
  rc=$?
  if [ $rc -eq 11 ] && [[ $message == *"song.wav: its output "*"is already that of "* ]] &&
     cmp "$work/linux/music44s16_default.mp3" "$work/$arch-cli/case-out/Song.mp3" &&
     [ ! -e "$work/$arch-cli/case-in/f1/Song.wav" ] && [ -e "$work/$arch-cli/case-in/f2/song.wav" ]; then
    pass "svsound.exe -o DIR f1/Song.wav f2/song.wav -- -DELETE"
  else
    fail "svsound.exe -o DIR f1/Song.wav f2/song.wav -- -DELETE (exit $rc, message: $message)"
  fi
  # Names outside the ANSI code page (Wine's is 1252: é is in it, 日本 is not) come from the
  # wide command line and are opened, created and printed by their characters. A folder of
  # plain.wav, é.wav and 日本.wav gives é.mp3 and 日本.mp3 with the bytes of plain.mp3, and done
  # lines that name them in UTF-8 (the pipe takes the bytes); so does each file by name. Wine
  # reads Unix names and arguments in the locale's character set: UTF-8 here.
  names=$work/$arch-cli/names
  rm -rf "$names"
  mkdir -p "$names/in"
  for name in plain é 日本; do cp "$work/in/music44s16.wav" "$names/in/$name.wav"; done
  lines=$(LC_ALL=C.UTF-8 run_wine "$dir/svsound.exe" --no-info --coding classic -o "$(winpath "$names")\\out" "$(winpath "$names/in")" 2>&1)
  rc=$?
  lines=${lines//$'\r'/}
  ok=1
  { [ $rc -eq 0 ] && cmp "$work/linux/music44s16_default.mp3" "$names/out/plain.mp3"; } || ok=0
  for name in é 日本; do
    cmp "$names/out/plain.mp3" "$names/out/$name.mp3" || ok=0
    [[ $lines == *"done     $(winpath "$names/in")\\$name.wav -> $(winpath "$names")\\out\\$name.mp3 ("* ]] || ok=0
  done
  if [ $ok -eq 1 ]; then
    pass "svsound.exe -o DIR FOLDER with é.wav and 日本.wav"
  else
    fail "svsound.exe -o DIR FOLDER with é.wav and 日本.wav (exit $rc, lines: $lines)"
  fi
  # By name: IN OUT, and IN alone (its MP3 beside it); the summary line names both, and the
  # temporary file a killed conversion of the same output left behind is found and removed.
  for pair in "日本.wav:日本.mp3" "é.wav:"; do
    in=${pair%%:*} out=${pair#*:}
    made=$names/in/${in%.wav}.mp3
    args=()
    if [ -n "$out" ]; then
      made=$names/$out
      args=("$(winpath "$names")\\$out")
    fi
    : > "$made.part"
    line=$(LC_ALL=C.UTF-8 run_wine "$dir/svsound.exe" --no-info --coding classic "$(winpath "$names/in")\\$in" "${args[@]}" 2>&1)
    rc=$?
    line=${line//$'\r'/}
    if [ $rc -eq 0 ] && cmp "$names/out/plain.mp3" "$made" && [ ! -e "$made.part" ] &&
       [[ $line == "$(winpath "$names/in")\\$in: "*" -> $(winpath "$made"): "* ]]; then
      pass "svsound.exe $in ${out:-(beside it)}"
    else
      fail "svsound.exe $in ${out:-(beside it)} (exit $rc, line: $line)"
    fi
  done
  # Tag texts from the command line are UTF-8 as on Linux: the same tag, the same file.
  "$native/svsound" "$names/in/plain.wav" "$names/tags-linux.mp3" --title "日本 é" --artist "Zoë" >/dev/null
  LC_ALL=C.UTF-8 run_wine "$dir/svsound.exe" "$(winpath "$names/in/plain.wav")" "$(winpath "$names")\\tags.mp3" \
    --title "日本 é" --artist "Zoë" >/dev/null
  rc=$?
  if [ $rc -eq 0 ] && cmp "$names/tags-linux.mp3" "$names/tags.mp3"; then
    pass "svsound.exe --title 日本 é --artist Zoë"
  else
    fail "svsound.exe --title 日本 é --artist Zoë (exit $rc)"
  fi
  message=$(LC_ALL=C.UTF-8 run_wine "$dir/svsound.exe" "$(winpath "$names/in")\\日本-missing.wav" \
                                    "$(winpath "$names")\\missing.mp3" 2>&1 >/dev/null)
  rc=$?
  message=${message//$'\r'/}
  if [ $rc -eq 1 ] &&
     [ "$message" = "svsound: cannot convert '$(winpath "$names/in")\日本-missing.wav': No such file or directory" ]; then
    pass "svsound.exe missing 日本-missing.wav"
  else
    fail "svsound.exe missing 日本-missing.wav (exit $rc, message: $message)"
  fi
  run_wine "$dir/svsound.exe" --no-info --coding classic "$(winpath "$work/in/music44s16.wav")" - > "$work/$arch-cli/stdout.mp3" 2>/dev/null
  rc=$?
  if [ $rc -eq 0 ] && cmp "$work/linux/music44s16_default.mp3" "$work/$arch-cli/stdout.mp3"; then
    pass "svsound.exe IN - (standard output)"
  else
    fail "svsound.exe IN - (standard output) (exit $rc)"
  fi
  echo "$arch svsound.exe: $passed passed, $failed failed"
  [ $failed -eq 0 ]
  ;;
fingerprint)
  dir=$1 work=$2 arch=$3 native=$4
  mkdir -p "$work"
  "$native" > "$work/fingerprint-linux-$arch.txt" || exit 1
  run_wine "$dir/fingerprint.exe" | tr -d '\r' > "$work/fingerprint-$arch.txt" || exit 1
  if cmp -s "$work/fingerprint-linux-$arch.txt" "$work/fingerprint-$arch.txt"; then
    echo "$arch: $(wc -l < "$work/fingerprint-linux-$arch.txt") values as on Linux"
    exit 0
  fi
  echo "$arch differs from Linux; first differences (Linux < > $arch):"
  diff "$work/fingerprint-linux-$arch.txt" "$work/fingerprint-$arch.txt" | head -40
  echo "differing lines by function:"
  diff "$work/fingerprint-linux-$arch.txt" "$work/fingerprint-$arch.txt" | grep '^<' | sed -E 's/^< *([a-z_0-9]+).*/\1/' | sort | uniq -c
  exit 1
  ;;
unit)
  dir=$1
  if [ ! -e "$dir/unit_tests.exe" ]; then
    # Reported as skipped (see SKIP_RETURN_CODE in CMakeLists.txt), never as passed.
    echo "no unit_tests.exe in $dir (GoogleTest sources missing, Debian libgtest-dev); skipped"
    exit 77
  fi
  # Run from the source tree's drive so that the tests' Unix paths resolve (Z: is /).
  run_wine "$dir/unit_tests.exe" --gtest_brief=1
  ;;
objects)
  # The same bytes everywhere rest on two things the compilers could undo: every math function
  # of the library is our own (the C runtimes' differ in the last bit; fmod alone is exact
  # everywhere), and the 32-bit build does its arithmetic in SSE2, never on the x87 stack
  # (loads and stores of the calling convention's return value are exact and allowed).
  failed=0 passed=0
  libm='(sin|cos|tan|sincos|pow|exp|exp2|expm1|log|log2|log10|log1p|atan|atan2|asin|acos|sinh|cosh|tanh|sqrt|cbrt|hypot|lround|llround|round|floor|ceil|trunc|rint|nearbyint)[fl]?'
  # The library's objects: each folder of src/ makes its own object library, svs_FOLDER (the
  # program's capture library beside them is not the library's).
  library_objects() {
    local folder
    for folder in "$1"/src/*/CMakeFiles; do
      folder=$(basename "$(dirname "$folder")")
      find "$1/src/$folder/CMakeFiles/svs_$folder.dir" -name '*.o' -o -name '*.obj'
    done
  }
  for build in "$1:nm" "$2:i686-w64-mingw32-nm" "$3:x86_64-w64-mingw32-nm"; do
    dir=${build%%:*} nm=${build#*:}
    objects=$(library_objects "$dir")
    if [ -z "$objects" ]; then
      fail "$(basename "$dir"): no objects of the library found"
      continue
    fi
    # shellcheck disable=SC2086
    calls=$($nm -u $objects | grep -Eo "\b_?${libm}(@[A-Z_.0-9]*)?$" | sort -u | tr '\n' ' ')
    if [ -z "$calls" ]; then
      pass "$(basename "$dir"): no C library math in the library's objects"
    else
      fail "$(basename "$dir"): the library calls the C library's $calls"
    fi
  done
  objects=$(library_objects "$2")
  # shellcheck disable=SC2086
  x87=$(for o in $objects; do
          # The mnemonic right after an instruction's address, with or without its operand size
          # (faddl, fmuls); an address such as fadd: is no instruction.
          i686-w64-mingw32-objdump -d --no-show-raw-insn "$o" |
            grep -Eq '^\s*[0-9a-f]+:\s+(fi?add|faddp|fi?mul|fmulp|fi?subr?|fsubr?p|fi?divr?|fdivr?p|fsqrt|fsin|fcos|fsincos|fptan|fpatan|fyl2x|fyl2xp1|f2xm1|fscale|fprem1?|frndint)[slq]?\b' &&
            basename "$o"
        done | tr '\n' ' ')
  if [ -z "$x87" ]; then
    pass "win32: no x87 arithmetic in the library's objects"
  else
    fail "win32: x87 arithmetic in $x87"
  fi
  echo "objects: $passed passed, $failed failed"
  [ $failed -eq 0 ]
  ;;
*)
  echo "unknown mode $mode" >&2
  exit 2
  ;;
esac
