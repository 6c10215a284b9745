#!/usr/bin/env bash
# Tests of wendro-keyboard-layout, the session's part that hands the layout chosen in Settings
# to the compositor.
#   keyboard_layout_test.sh stand-in SESSION_DIR   a stand-in swaymsg records every call (no
#                                                   keyboard needed), a socket file stands for sway
#   keyboard_layout_test.sh sway SESSION_DIR        under a real headless sway, which compiles each
#                                                   keymap it is given even without a keyboard
set -uo pipefail

failures=0
case_name=
fail() { printf 'FAIL [%s]: %s\n' "$case_name" "$*" >&2; failures=$((failures + 1)); }

# wait_for SECONDS COMMAND...: polls every tenth of a second.
wait_for() {
  local seconds=$1 i
  shift
  for ((i = 0; i < seconds * 10; i++)); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}
has_line() { grep -qxF -- "$2" "$1" 2>/dev/null; }
has_text() { grep -qF -- "$2" "$1" 2>/dev/null; }
# Gone, or a zombie that nobody has reaped yet.
ended() { ! kill -0 "$1" 2>/dev/null || [ "$(cut -d ' ' -f 3 "/proc/$1/stat" 2>/dev/null)" = Z ]; }
lines() { if [ -e "$1" ]; then wc -l < "$1"; else echo 0; fi; }

# What the part sends for a layout, as one swaymsg command line.
sent_for() {
  local layout=$1 variant=${2:-"''"}
  printf "input type:keyboard xkb_variant '', input type:keyboard xkb_layout %s, input type:keyboard xkb_variant %s" \
    "$layout" "$variant"
}

test_stand_in() {
  local session=$1 t
  t=$(mktemp -d)
  mkdir -p "$t/bin" "$t/data/wendro"
  # Records its command line; refuses "xx" the way sway refuses a layout it has no keymap for.
  cat > "$t/bin/swaymsg" <<'FAKE'
#!/usr/bin/env bash
if [ "$*" = "-t get_version" ]; then
  [ ! -e "$FAKE_ROOT/sway-dead" ]
  exit
fi
echo "$*" >> "$FAKE_ROOT/swaymsg.log"
if [[ $* == *"xkb_layout xx,"* ]]; then
  printf '[{"success": true}, {"success": false, "parse_error": false, "error": "Failed to compile keymap"}]\n'
  exit 2
fi
printf '[{"success": true}]\n'
FAKE
  chmod +x "$t/bin/swaymsg"
  python3 -c 'import socket,sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])' "$t/sway.sock"
  local file=$t/data/wendro/keyboard-layout calls=$t/swaymsg.log log=$t/part.log
  printf 'fr(azerty)' > "$file"

  PATH="$t/bin:$PATH" FAKE_ROOT=$t SWAYSOCK=$t/sway.sock XDG_DATA_HOME=$t/data \
    WENDRO_KEYBOARD_LAYOUT_EVERY=0.1 "$session/wendro-keyboard-layout" 2> "$log" &
  local pid=$!

  case_name="at start"
  wait_for 10 has_line "$calls" "$(sent_for fr azerty)" || fail "no call for fr(azerty): $(cat "$calls" 2>/dev/null)"
  wait_for 10 has_line "$log" "wendro-keyboard-layout: keyboard layout fr(azerty)" || fail "no log line: $(cat "$log")"

  case_name="on change"
  printf 'de' > "$file.new" && mv "$file.new" "$file"
  wait_for 10 has_line "$calls" "$(sent_for de)" || fail "no call for de: $(cat "$calls")"

  case_name="the same layout written again"
  # The daemon rewrites the file on every change of any setting.
  local before
  before=$(lines "$calls")
  printf 'de' > "$file"
  sleep 1
  [ "$(lines "$calls")" -eq "$before" ] || fail "called again for an unchanged layout: $(cat "$calls")"

  case_name="a file that holds no layout name"
  # Written by hand, say: nothing of it may reach the compositor's command line.
  printf 'de, exec touch %s/ran' "$t" > "$file"
  wait_for 10 has_text "$log" 'which is no layout name' || fail "no log line: $(cat "$log")"
  [ "$(lines "$calls")" -eq "$before" ] || fail "swaymsg was called: $(cat "$calls")"

  case_name="a layout the compositor refuses"
  printf 'xx' > "$file"
  wait_for 10 has_line "$log" \
    "wendro-keyboard-layout: couldn't set the keyboard layout xx: Failed to compile keymap" ||
    fail "no refusal logged: $(cat "$log")"
  local refused
  refused=$(lines "$calls")
  sleep 1
  [ "$(lines "$calls")" -eq "$refused" ] || fail "a refused layout is sent again and again"

  case_name="a removed file"
  rm -f "$file"
  sleep 0.5
  printf 'us' > "$file"
  wait_for 10 has_line "$calls" "$(sent_for us)" || fail "no call for us: $(cat "$calls")"

  case_name="the compositor goes"
  rm -f "$t/sway.sock"
  wait_for 10 ended "$pid" || { fail "still running"; kill "$pid"; }
  wait "$pid" 2>/dev/null

  case_name="the compositor killed, its socket left behind"
  python3 -c 'import socket,sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])' "$t/sway.sock"
  PATH="$t/bin:$PATH" FAKE_ROOT=$t SWAYSOCK=$t/sway.sock XDG_DATA_HOME=$t/data \
    WENDRO_KEYBOARD_LAYOUT_EVERY=0.1 "$session/wendro-keyboard-layout" 2> "$log" &
  pid=$!
  sleep 0.3
  : > "$t/sway-dead"
  wait_for 20 ended "$pid" || { fail "still running"; kill "$pid"; }
  wait "$pid" 2>/dev/null
  rm -f "$t/sway-dead" "$t/sway.sock"

  case_name="no file at start"
  rm -f "$file" "$calls"
  python3 -c 'import socket,sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])' "$t/sway.sock"
  PATH="$t/bin:$PATH" FAKE_ROOT=$t SWAYSOCK=$t/sway.sock XDG_DATA_HOME=$t/data \
    WENDRO_KEYBOARD_LAYOUT_EVERY=0.1 "$session/wendro-keyboard-layout" 2> "$log" &
  pid=$!
  sleep 0.5
  [ ! -e "$calls" ] || fail "called without a file: $(cat "$calls")"
  printf 'de(nodeadkeys)' > "$file"
  wait_for 10 has_line "$calls" "$(sent_for de nodeadkeys)" || fail "no call for de(nodeadkeys): $(cat "$calls" 2>/dev/null)"
  kill -TERM "$pid"
  wait "$pid"
  [ $? -eq 0 ] || fail "a stop by TERM is not a clean end"
  rm -rf "$t"
}

# The part as the session starts it, from sway's configuration, against the real sway.
test_sway() {
  local session=$1 t
  for need in sway swaymsg; do
    command -v "$need" >/dev/null || { echo "SKIP: $need missing"; exit 77; }
  done
  t=$(mktemp -d)
  mkdir -p "$t/data/wendro"
  printf 'fr(azerty)' > "$t/data/wendro/keyboard-layout"
  cat > "$t/sway.conf" <<CONF
output * bg #000000 solid_color
exec sh -c 'echo \$\$ > $t/part.pid; exec env WENDRO_KEYBOARD_LAYOUT_EVERY=0.2 $session/wendro-keyboard-layout 2> $t/part.log'
CONF
  XDG_DATA_HOME=$t/data WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman \
    sway -c "$t/sway.conf" > "$t/sway.log" 2>&1 &
  local sway_pid=$! sock=
  find_sock() { sock=$(ls "$XDG_RUNTIME_DIR"/sway-ipc.*."$sway_pid".sock 2>/dev/null | head -n 1); [ -n "$sock" ]; }
  wait_for 30 find_sock || { fail "sway did not start: $(cat "$t/sway.log")"; return; }

  case_name="real sway, at start"
  wait_for 30 has_line "$t/part.log" "wendro-keyboard-layout: keyboard layout fr(azerty)" ||
    fail "fr(azerty) not taken: $(cat "$t/part.log")"

  case_name="real sway, a layout it has no keymap for"
  printf 'us9877' > "$t/data/wendro/keyboard-layout"
  wait_for 30 has_text "$t/part.log" "couldn't set the keyboard layout us9877: Failed to compile keymap" ||
    fail "us9877 not refused: $(cat "$t/part.log")"

  case_name="real sway, then a good one"
  printf 'de' > "$t/data/wendro/keyboard-layout"
  wait_for 30 has_line "$t/part.log" "wendro-keyboard-layout: keyboard layout de" ||
    fail "de not taken: $(cat "$t/part.log")"

  case_name="real sway, the part ends with the compositor"
  SWAYSOCK=$sock swaymsg exit >/dev/null 2>&1
  wait "$sway_pid"
  local part
  part=$(cat "$t/part.pid" 2>/dev/null)
  [ -n "$part" ] || fail "no pid of the part"
  wait_for 10 ended "$part" || fail "wendro-keyboard-layout still runs after sway"
  rm -rf "$t"
}

mode=${1:-}
case "$mode" in
  stand-in) test_stand_in "$2" ;;
  sway) test_sway "$2" ;;
  *) echo "usage: $0 stand-in|sway SESSION_DIR" >&2; exit 2 ;;
esac
if [ "$failures" -gt 0 ]; then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "all passed"
