#!/usr/bin/env bash
# Tests of the session glue.
#   session_test.sh loop SESSION_DIR     the shell loop with a fake shell, daemon and swaymsg
#   session_test.sh install SOURCE_DIR BUILD_DIR PREFIX PROGRAM...
#                                         scripts/install staging the build into a temporary folder
#   session_test.sh sway SESSION_DIR BIN_DIR SOURCE_DIR
#                                         the whole session under headless sway, then log-out
#   session_test.sh desktop SESSION_DIR BIN_DIR SOURCE_DIR
#                                         a picture of the session shows the desktop part
#   session_test.sh safe-road|safe-start SESSION_DIR BIN_DIR SOURCE_DIR
#                                         safe mode through the real loop under headless sway
#   session_test.sh heal|heal-part SESSION_DIR BIN_DIR SOURCE_DIR
#                                         parts of the session killed one at a time come back
set -uo pipefail

failures=0
fail() { printf 'FAIL [%s]: %s\n' "$case_name" "$*" >&2; failures=$((failures + 1)); }
# Skips the test (77) unless every program named runs from here.
need_programs() {
  local need
  for need in "$@"; do
    if ! command -v "$need" >/dev/null; then
      echo "SKIP: $need missing"
      exit 77
    fi
  done
}

# --- the shell loop ----------------------------------------------------------------------

# Writes the fakes into $1/bin. The fake shell takes its next line from plan: a number is its
# exit status; "signal" kills it; "hang" waits to be stopped; "close" removes the compositor's
# socket and waits; "gone" removes the socket and exits 1; "swaydead" makes swaymsg fail and
# exits 1; "sleep:N" runs N seconds and exits 0. Every start is logged with its arguments and
# whether the safe-mode marker existed (with its reason in parentheses when it has one). The
# fake daemon takes its next line from daemon-plan: "crash" kills it a moment after it listens;
# anything else keeps it running until it is stopped.
write_fakes() {
  local t=$1
  mkdir -p "$t/bin"
  cat > "$t/bin/wendro-shell" <<'FAKE'
#!/usr/bin/env bash
t=$FAKE_ROOT
n=$(( $(cat "$t/runs" 2>/dev/null || echo 0) + 1 ))
echo "$n" > "$t/runs"
marker=no
if [ -e "$XDG_RUNTIME_DIR/wendro/safe-mode" ]; then
  marker=yes
  [ -s "$XDG_RUNTIME_DIR/wendro/safe-mode" ] && marker="yes($(cat "$XDG_RUNTIME_DIR/wendro/safe-mode"))"
fi
echo "args=[$*] marker=$marker" >> "$t/shell.log"
step=$(sed -n "${n}p" "$t/plan")
sleeper=
trap 'echo "run $n terminated" >> "$t/shell.log"; [ -n "$sleeper" ] && kill "$sleeper"; exit 143' TERM
case "$step" in
  signal) kill -KILL $$ ;;
  hang) sleep 100 >/dev/null 2>&1 & sleeper=$!; wait ;;
  close) rm -f "$t/wayland-0"; sleep 100 >/dev/null 2>&1 & sleeper=$!; wait ;;
  gone) rm -f "$t/wayland-0"; exit 1 ;;
  swaydead) rm -f "$t/sway-alive"; exit 1 ;;
  sleep:*) sleep "${step#sleep:}" >/dev/null 2>&1 & sleeper=$!; wait; exit 0 ;;
  '') echo "plan ran out" >> "$t/shell.log"; exit 0 ;;
  *) exit "$step" ;;
esac
FAKE
  cat > "$t/bin/wendrod" <<'FAKE'
#!/usr/bin/env bash
t=$FAKE_ROOT
echo $$ > "$t/daemon.pid"
sleeper=
trap 'echo terminated >> "$t/daemon.log"; [ -n "$sleeper" ] && kill "$sleeper"; exit 0' TERM
echo started >> "$t/daemon.log"
n=$(grep -c started "$t/daemon.log")
mkdir -p "$XDG_RUNTIME_DIR/wendro" && : > "$XDG_RUNTIME_DIR/wendro/wendrod.sock"
if [ "$(sed -n "${n}p" "$t/daemon-plan" 2>/dev/null)" = crash ]; then
  sleep 0.3
  kill -KILL $$
fi
sleep 100 >/dev/null 2>&1 & sleeper=$!
wait
FAKE
  cat > "$t/bin/swaymsg" <<'FAKE'
#!/usr/bin/env bash
t=$FAKE_ROOT
echo "$*" >> "$t/swaymsg.log"
[ -e "$t/sway-alive" ]
FAKE
  chmod +x "$t/bin/"*
}

# run_loop PLAN [WINDOW]: runs the loop in a fresh folder; sets t, loop_status and loop_log.
run_loop() {
  local plan=$1 window=${2:-}
  t=$(mktemp -d)
  write_fakes "$t"
  printf '%s\n' $plan > "$t/plan"
  [ -n "${daemon_plan:-}" ] && printf '%s\n' $daemon_plan > "$t/daemon-plan"
  mkdir -m 700 "$t/run"
  : > "$t/sway-alive"
  python3 -c 'import socket,sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])' "$t/wayland-0"
  [ -n "${preset_marker:-}" ] && { mkdir -p "$t/run/wendro"; printf '%s' "$preset_marker" > "$t/run/wendro/safe-mode"; }
  env -i PATH="$t/bin:$session_dir:/usr/bin:/bin" FAKE_ROOT="$t" XDG_RUNTIME_DIR="$t/run" \
    WAYLAND_DISPLAY="$t/wayland-0" ${window:+WENDRO_SESSION_WINDOW=$window} \
    timeout 60 bash "$session_dir/wendro-session-loop" 2> "$t/loop.log" &
  loop_pid=$!
  if [ -n "${signal_loop:-}" ]; then
    for _ in $(seq 50); do grep -q args "$t/shell.log" 2>/dev/null && break; sleep 0.1; done
    kill -TERM "$loop_pid"
  fi
  wait "$loop_pid"
  loop_status=$?
  loop_log=$(cat "$t/loop.log")
}

# The shell's starts as one line each: its arguments and whether the marker existed.
starts() { grep '^args=' "$t/shell.log" | tr '\n' ';'; }

# check_common [DAEMON_STARTS [STOPPED]]: the daemon started that often (1) and, unless STOPPED
# is "no", was stopped with SIGTERM at the end; nothing of the session is left.
check_common() {
  local daemon want_starts=${1:-1} want_stopped=${2:-yes}
  daemon=$(cat "$t/daemon.pid" 2>/dev/null)
  [ -n "$daemon" ] || { fail "the daemon never started"; return; }
  if kill -0 "$daemon" 2>/dev/null; then
    fail "the daemon is still running"
    kill "$daemon"
  fi
  if [ "$want_stopped" = yes ]; then
    grep -q terminated "$t/daemon.log" || fail "the daemon got no SIGTERM"
  fi
  [ "$(grep -c started "$t/daemon.log")" = "$want_starts" ] ||
    fail "the daemon started $(grep -c started "$t/daemon.log") times, want $want_starts"
  if pgrep -f "$t/bin/" >/dev/null; then fail "processes left behind: $(pgrep -af "$t/bin/")"; fi
}

# Case table: name | plan | window | expected loop status | expected starts | log text |
# swaymsg exit expected (yes/no)
loop_cases=(
  "75 restarts, 0 ends|75 75 0||0|args=[] marker=no;args=[] marker=no;args=[] marker=no;|the shell ended the session|yes"
  "3 marks safe mode|3 0||0|args=[] marker=no;args=[] marker=yes;|a shell part is broken|yes"
  "crashes restart, then in safe mode|1 1 1 0||0|args=[] marker=no;args=[] marker=no;args=[] marker=no;args=[] marker=yes(The desktop stopped 3 times in a minute.);|restarting in safe mode in 1 s|yes"
  "a signal is a crash|signal 0||0|args=[] marker=no;args=[] marker=no;|status 137; restarting in 1 s|yes"
  "5 ends give up|1 1 3 1 1 0||1|args=[] marker=no;args=[] marker=no;args=[] marker=no;args=[] marker=yes;args=[] marker=yes;|ended 5 times within 60 s; giving up|yes"
  "75 does not count|1 75 1 75 1 75 1 0||0|args=[] marker=no;args=[] marker=no;args=[] marker=no;args=[] marker=no;args=[] marker=no;args=[] marker=yes(The desktop stopped 3 times in a minute.);args=[] marker=yes(The desktop stopped 3 times in a minute.);args=[] marker=yes(The desktop stopped 3 times in a minute.);|the shell ended the session|yes"
  "old ends fall out of the window|1 1 1 1 1 0|1|0|args=[] marker=no;args=[] marker=no;args=[] marker=no;args=[] marker=no;args=[] marker=no;args=[] marker=no;|the shell ended the session|yes"
  "compositor gone after an end|gone 0||0|args=[] marker=no;|the compositor is gone|no"
  "swaymsg failing counts as gone|swaydead 0||0|args=[] marker=no;|the compositor is gone|no"
  "compositor gone while the shell runs|close 0||0|args=[] marker=no;|the compositor is gone|no"
)

test_loop() {
  local row name plan window want_status want_starts want_log want_exit
  for row in "${loop_cases[@]}"; do
    IFS='|' read -r name plan window want_status want_starts want_log want_exit <<< "$row"
    case_name=$name
    run_loop "$plan" "$window"
    [ "$loop_status" = "$want_status" ] || fail "loop status $loop_status, want $want_status"
    [ "$(starts)" = "$want_starts" ] || fail "starts $(starts), want $want_starts"
    [[ $loop_log == *"$want_log"* ]] || fail "log lacks '$want_log': $loop_log"
    if [ "$want_exit" = yes ]; then
      grep -qx exit "$t/swaymsg.log" || fail "the session was not ended with swaymsg exit"
    else
      ! grep -qx exit "$t/swaymsg.log" 2>/dev/null || fail "swaymsg exit sent to a gone compositor"
    fi
    if [ "$name" = "compositor gone while the shell runs" ]; then
      grep -q "run 1 terminated" "$t/shell.log" || fail "the shell was not stopped"
    fi
    if [ "$name" = "3 marks safe mode" ]; then
      [ -f "$t/run/wendro/safe-mode" ] && [ ! -s "$t/run/wendro/safe-mode" ] || fail "no empty safe-mode marker"
    fi
    check_common
    rm -rf "$t"
  done

  case_name="3 keeps an existing marker"
  preset_marker="You asked for safe mode."
  run_loop "3 0"
  [ "$(cat "$t/run/wendro/safe-mode")" = "You asked for safe mode." ] || fail "marker rewritten"
  [ "$(starts)" = "args=[] marker=yes(You asked for safe mode.);args=[] marker=yes(You asked for safe mode.);" ] ||
    fail "starts $(starts)"
  check_common
  rm -rf "$t"
  preset_marker=

  # The daemon is watched while the shell runs: a crash brings a new one at once; one that keeps
  # ending is started with growing pauses and left after its fifth end within the window.
  case_name="a crashed daemon is started again"
  daemon_plan="crash"
  run_loop "sleep:3"
  [ "$(starts)" = "args=[] marker=no;" ] || fail "starts $(starts)"
  [[ $loop_log == *"wendro-session: wendrod ended (status 137); starting it again in 0 s"* ]] ||
    fail "log: $loop_log"
  check_common 2
  rm -rf "$t"

  case_name="a daemon that keeps ending is left"
  daemon_plan="crash crash crash crash crash"
  run_loop "sleep:12"
  local pause want_log
  for pause in 0 1 2 3; do
    want_log="wendrod ended (status 137); starting it again in $pause s"
    [[ $loop_log == *"$want_log"* ]] || fail "log lacks '$want_log': $loop_log"
  done
  [[ $loop_log == *"wendro-session: wendrod ended 5 times within 60 s (status 137); not starting it again"* ]] ||
    fail "log: $loop_log"
  check_common 5 no
  rm -rf "$t"
  daemon_plan=

  case_name="SIGTERM to the loop stops everything"
  signal_loop=1
  run_loop "hang"
  [ "$loop_status" = 0 ] || fail "loop status $loop_status"
  grep -q "run 1 terminated" "$t/shell.log" || fail "the shell was not stopped"
  check_common
  rm -rf "$t"
  signal_loop=
}

# --- the user-facing install --------------------------------------------------------------

test_install() {
  local source=$1 build=$2 prefix=$3
  shift 3
  local stage out p
  stage=$(mktemp -d)
  case_name="staged install"
  # A package step here would change the machine: it must not run, even as root with no
  # network, so apt-get is a fake that fails loudly.
  mkdir -p "$stage.bin"
  printf '#!/bin/sh\necho "apt-get ran: $*" >&2\nexit 99\n' > "$stage.bin/apt-get"
  chmod +x "$stage.bin/apt-get"
  if ! out=$(PATH="$stage.bin:$PATH" DESTDIR="$stage" bash "$source/scripts/install" "$build" 2>&1); then
    fail "install failed: $out"
  fi
  [[ $out != *"apt-get ran"* ]] || fail "the package step ran while staging"
  local root=$stage$prefix
  for p in "$@"; do
    [ -x "$root/bin/$p" ] || fail "no program bin/$p"
  done
  for p in wendro-session-loop labwc wendro-lock wendro-keyboard-layout wlopm; do
    [ -x "$root/libexec/wendroshell/bin/$p" ] || fail "no session helper libexec/wendroshell/bin/$p"
  done
  [ -x "$root/libexec/wendroshell/root-helper" ] || fail "no root helper"
  for p in apps sdk prompts shell-ui session; do
    [ -d "$root/share/wendro/$p" ] && [ -n "$(ls -A "$root/share/wendro/$p")" ] ||
      fail "no data folder share/wendro/$p"
  done
  [ -f "$root/share/wendro/shell-ui/system.html" ] || fail "shell-ui lacks system.html"
  [ -f "$root/share/wendro/session/sway.conf" ] || fail "no sway.conf"

  local session=$root/bin/wendroshell-session
  grep -qxF 'export LABWC_PID=$$' "$session" || fail "the session command does not set LABWC_PID"
  grep -q '^export PATH="/usr/libexec/wendroshell/bin' "$session" || fail "the session's PATH"
  grep -qx 'exec sway -c "/usr/share/wendro/session/sway.conf"' "$session" || fail "the session's sway"
  local desktop=$root/share/wayland-sessions/wendroshell.desktop
  grep -qx 'Name=WendroShell' "$desktop" && grep -qx 'Exec=wendroshell-session' "$desktop" ||
    fail "the session file does not offer wendroshell-session"

  local policy=$root/share/polkit-1/actions/org.wendroshell.root-helper.policy
  [ -f "$policy" ] || fail "no polkit action"
  grep -q "exec.path\">$prefix/libexec/wendroshell/root-helper<" "$policy" ||
    fail "the polkit action does not name the installed helper"

  grep -qx 'command = "cage -s -- wendro-greeter"' "$stage/etc/greetd/wendroshell.toml" ||
    fail "no greetd settings"
  grep -qx 'ExecStart=/usr/sbin/greetd --config /etc/greetd/wendroshell.toml' \
    "$stage/lib/systemd/system/greetd.service.d/wendroshell.conf" || fail "no greetd drop-in"
  [ ! -e "$stage/etc/greetd/config.toml" ] || fail "greetd's own config.toml shipped"

  case_name="refusals"
  # A real install of a test build is refused before the package step, as root or not.
  if out=$(env -u DESTDIR PATH="$stage.bin:$PATH" bash "$source/scripts/install" "$build" 2>&1); then
    fail "a real install of a test build went ahead: $out"
  fi
  [[ $out != *"apt-get ran"* ]] || fail "the package step ran before the build was checked"
  if [ "$(id -u)" -eq 0 ]; then
    [[ $out == *"is not an install build"* ]] || fail "refusal: $out"
  else
    [[ $out == *"run as root"* ]] || fail "refusal: $out"
  fi
  if out=$(DESTDIR="$stage" bash "$source/scripts/install" "$stage/nowhere" 2>&1); then
    fail "a missing build folder was accepted"
  fi
  [[ $out == *"is not a configured build folder"* ]] || fail "missing build: $out"
  rm -rf "$stage" "$stage.bin"
}

# --- the session under headless sway -----------------------------------------------------

# session_command SESSION_DIR FOLDER: the session command to run. It names the folder it was made
# for; a staged copy of the tests (see scripts/as-test-user) runs it from another one, and then a
# copy in FOLDER names SESSION_DIR instead.
session_command() {
  local session_dir=$1 folder=$2 command=$1/wendroshell-session made_for
  made_for=$(sed -n 's|^export PATH="\(.*\)\${PATH:+:\$PATH}"$|\1|p' "$command")
  if [ -n "$made_for" ] && [ "$made_for" != "$session_dir" ]; then
    sed "s|$made_for|$session_dir|g" "$command" > "$folder/wendroshell-session"
    chmod +x "$folder/wendroshell-session"
    command=$folder/wendroshell-session
  fi
  echo "$command"
}

session_processes() {
  local dir
  for dir in /proc/[0-9]*; do
    [ "${dir#/proc/}" = $$ ] || [ ! -O "$dir" ] && continue
    if { tr '\0' '\n' < "$dir/environ"; } 2>/dev/null | grep -qxF "SWAYSOCK=$1"; then
      echo "${dir#/proc/}"
    fi
  done
}

# wendroshell-session brings up the real daemon and shell; "swaymsg exit" ends it and leaves no
# process of the session and no daemon socket behind. Runs as the test user.
test_sway() {
  local session_dir=$1 bin=$2 source=$3
  case_name="log-out under sway"
  need_programs sway swaylock "$bin/wendrod" "$bin/wendro-shell"
  local t
  t=$(mktemp -d)
  local socket=$XDG_RUNTIME_DIR/wendro/wendrod.sock
  env PATH="$bin:$PATH" WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 \
    GDK_BACKEND=wayland WENDRO_BACKEND=fake WENDRO_APPS_PATH="$source/apps" \
    WENDRO_SHELL_UI="$source/shell/ui" \
    "$(session_command "$session_dir" "$t")" > "$t/session.log" 2>&1 &
  local session_pid=$!
  local i
  for ((i = 0; i < 600; i++)); do
    grep -q "wendro-shell: panel ready" "$t/session.log" && break
    kill -0 "$session_pid" 2>/dev/null || break
    sleep 0.1
  done
  if ! grep -q "wendro-shell: panel ready" "$t/session.log"; then
    fail "the desktop did not come up: $(tail -n 40 "$t/session.log")"
  fi
  grep -q "wendro-shell: starting" "$t/session.log" || fail "the shell did not start normally"
  [ -S "$socket" ] || fail "no daemon socket at $socket"
  local sway_socket
  sway_socket=$(ls "$XDG_RUNTIME_DIR"/sway-ipc.*.sock 2>/dev/null | head -n 1)
  # The shell's log-out: labwc --exit, which this session hands on to sway.
  local labwc_pid=
  labwc_pid=$(tr '\0' '\n' < "/proc/$session_pid/environ" 2>/dev/null | sed -n 's/^LABWC_PID=//p')
  [ "$labwc_pid" = "$session_pid" ] || fail "LABWC_PID is $labwc_pid, not the compositor's $session_pid"
  # The lock command: the first shows the lock and returns once it shows; a second finds it
  # and returns at once without starting another (sway takes one lock client only).
  local display
  display=$(cd "$XDG_RUNTIME_DIR" && ls wayland-* 2>/dev/null | grep -v lock | head -n 1)
  local lock_env=(SWAYSOCK="$sway_socket" WAYLAND_DISPLAY="$display" PATH="$session_dir:$PATH")
  env "${lock_env[@]}" timeout 20 wendro-lock || fail "wendro-lock failed"
  # swaylock -f leaves more than one process of its own: compare the sets.
  local first second
  first=$(pgrep -u "$(id -u)" -x swaylock | sort | tr '\n' ' ')
  [ -n "$first" ] || fail "no swaylock after wendro-lock"
  env "${lock_env[@]}" timeout 5 wendro-lock || fail "a second wendro-lock failed"
  second=$(pgrep -u "$(id -u)" -x swaylock | sort | tr '\n' ' ')
  [ "$first" = "$second" ] || fail "the second wendro-lock started a swaylock: [$first] then [$second]"

  # sway starts its commands detached, and other tests of the same user may run daemons of
  # their own: this session's processes are those that carry its compositor socket.
  local procs
  procs=$(session_processes "$sway_socket")
  local names
  names=$(for p in $procs; do
    cat "/proc/$p/comm" 2>/dev/null
    { tr '\0' ' ' < "/proc/$p/cmdline"; } 2>/dev/null | grep -o 'wendro-session-loop'
  done | sort -u | tr '\n' ' ')
  for want in wendrod wendro-shell wendro-session-loop; do
    [[ " $names " == *" $want "* ]] || fail "no $want in the session (saw: $names)"
  done
  SWAYSOCK=$sway_socket PATH="$session_dir:$PATH" labwc --exit || fail "labwc --exit failed"
  local alive
  for ((i = 0; i < 150; i++)); do
    alive=
    for p in $session_pid $procs; do kill -0 "$p" 2>/dev/null && alive+=" $p"; done
    [ -z "$alive" ] && break
    sleep 0.1
  done
  local left=
  for p in $alive; do
    left+=" $p:$(cat "/proc/$p/comm" 2>/dev/null)"
    kill "$p" 2>/dev/null
  done
  [ -z "$left" ] || fail "left behind after log-out:$left"
  [ ! -e "$socket" ] || fail "the daemon socket is still there"
  grep -q "wendro-session: the compositor is gone; ending the session" "$t/session.log" ||
    fail "the loop did not see the compositor go: $(grep wendro-session "$t/session.log")"
  [ "$failures" -eq 0 ] || sed -n '1,200p' "$t/session.log" >&2
  rm -rf "$t"
}

# pixel DISPLAY X Y: the colour the screen shows at one point, as "R G B".
pixel() {
  WAYLAND_DISPLAY=$1 grim -g "$2,$3 1x1" -t ppm - 2>/dev/null | tail -c 3 | od -An -tu1
}

# desktop_shows DISPLAY SWAY_SOCKET: whether the screen shows the stock desktop part, its two
# glows (violet at the upper left, teal at the lower right), with the panel's own background
# along the bottom edge, within 20 s (the page paints a little after it says ready). Sets
# desktop_seen to what the spots showed.
desktop_shows() {
  local display=$1 sway_socket=$2 width height i
  local -a violet teal panel
  read -r width height < <(SWAYSOCK=$sway_socket swaymsg -t get_outputs -r |
    python3 -c 'import json,sys; r=json.load(sys.stdin)[0]["rect"]; print(r["width"], r["height"])')
  [ -n "${height:-}" ] || { height=720 width=1280; }
  for ((i = 0; i < 100; i++)); do
    read -r -a violet <<< "$(pixel "$display" $((width / 4)) $((height * 3 / 10)))"
    read -r -a teal <<< "$(pixel "$display" $((width * 4 / 5)) $((height * 3 / 4)))"
    read -r -a panel <<< "$(pixel "$display" $((width / 2)) $((height - 3)))"
    desktop_seen="violet spot ${violet[*]:-?}, teal spot ${teal[*]:-?}, bottom edge ${panel[*]:-?} (the panel's is 22 20 31)"
    [ ${#violet[@]} = 3 ] && [ ${#teal[@]} = 3 ] || { sleep 0.2; continue; }
    # Blue over red over green at the violet one, green and blue over red at the teal.
    if ((violet[2] > violet[0] + 20 && violet[0] > violet[1] && teal[1] > teal[0] + 10 &&
         teal[2] > teal[0] + 10)) && [ "${panel[*]}" = "22 20 31" ]; then
      return 0
    fi
    sleep 0.2
  done
  return 1
}

# The real session's configuration with the stock parts: the desktop part is what the user sees
# behind the windows, its two glows (violet at the upper left, teal at the lower right), with
# the panel along the bottom; sway paints no background of its own over it.
test_desktop() {
  local session_dir=$1 bin=$2 source=$3
  case_name="the desktop part is the background"
  need_programs sway grim "$bin/wendrod" "$bin/wendro-shell"
  local t i
  t=$(mktemp -d)
  env PATH="$bin:$PATH" WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 \
    GDK_BACKEND=wayland WENDRO_BACKEND=fake WENDRO_APPS_PATH="$source/apps" \
    WENDRO_SHELL_UI="$source/shell/ui" XDG_DATA_HOME="$t/data" XDG_CONFIG_HOME="$t/config" \
    "$(session_command "$session_dir" "$t")" > "$t/session.log" 2>&1 &
  local session_pid=$!
  for ((i = 0; i < 600; i++)); do
    grep -q "wendro-shell: desktop ready" "$t/session.log" && grep -q "wendro-shell: panel ready" "$t/session.log" && break
    kill -0 "$session_pid" 2>/dev/null || break
    sleep 0.1
  done
  grep -q "wendro-shell: desktop ready" "$t/session.log" ||
    fail "the desktop did not come up: $(tail -n 40 "$t/session.log")"
  local display sway_socket
  display=$(cd "$XDG_RUNTIME_DIR" && ls wayland-* 2>/dev/null | grep -v lock | head -n 1)
  sway_socket=$(ls "$XDG_RUNTIME_DIR"/sway-ipc.*.sock 2>/dev/null | head -n 1)
  desktop_shows "$display" "$sway_socket" || fail "no desktop colours: $desktop_seen"
  local procs p
  procs=$(session_processes "$sway_socket")
  for p in $procs; do
    [ "$(cat "/proc/$p/comm" 2>/dev/null)" = swaybg ] && fail "sway runs a background client (pid $p)"
  done
  SWAYSOCK=$sway_socket swaymsg exit >/dev/null 2>&1
  for ((i = 0; i < 150; i++)); do kill -0 "$session_pid" 2>/dev/null || break; sleep 0.1; done
  kill "$session_pid" 2>/dev/null
  wait "$session_pid" 2>/dev/null
  for p in $procs; do kill "$p" 2>/dev/null; done
  [ "$failures" -eq 0 ] || sed -n '1,80p' "$t/session.log" >&2
  rm -rf "$t"
}

# --- safe mode through the real session loop ----------------------------------------------

# Starts wendroshell-session for a safe-mode case in a fresh folder $t: the real daemon with the
# fake backend on the stock parts of the tree (the user's copies in the data folder first), and
# the real shell behind a small wrapper on PATH that counts the shell's starts and, for start N,
# holds Shift (a file shift-N) or breaks the user's launcher so it never says ready (a file
# mute-launcher-N) before the real shell runs. The shell's pages come from a copy of shell/ui
# whose safe-mode page also runs $safe_script (the actions a user's clicks on the dialog would
# take) and echoes each part list it gets. The arguments after the script name those files.
# Sets t, session_pid and log.
start_safe_session() {
  local session_dir=$1 bin=$2 source=$3 safe_script=$4 flag
  shift 4
  t=$(mktemp -d)
  log=$t/session.log
  mkdir -p "$t/wrap" "$t/data"
  for flag in "$@"; do : > "$t/$flag"; done
  cp -a "$source/shell/ui" "$t/ui"
  chmod -R u+w "$t/ui"
  # After the shell's helper script, before the page's own: the first list may arrive as soon as
  # the page says ready.
  local snippet=$t/snippet.html
  cat > "$snippet" <<SNIPPET
<script>
(function () {
  const receive = window.shell.receive;
  let acted = false;
  window.shell.receive = function (m) {
    receive(m);
    if (!m || m.type !== "safe") return;
    const parts = m.parts === null ? "null" :
      m.parts.map((p) => p.id + " " + p.version + (p.modified ? " changed" : "")).join(", ");
    shellSend({ type: "echo:safe list: " + parts });
    if (acted || m.parts === null) return;
    acted = true;
    $safe_script
  };
})();
</script>
SNIPPET
  sed -i "\\|<script src=\"shell.js\"></script>|r $snippet" "$t/ui/safe.html"
  grep -q "echo:safe list" "$t/ui/safe.html" || { fail "the safe page copy lacks the test script"; return 1; }
  cat > "$t/wrap/wendro-shell" <<WRAP
#!/usr/bin/env bash
n=\$(( \$(cat "$t/runs" 2>/dev/null || echo 0) + 1 ))
echo "\$n" > "$t/runs"
echo "test-wrapper: shell start \$n [\$*]" >&2
if [ -e "$t/mute-launcher-\$n" ]; then
  launcher="$t/data/wendro/apps/shell-launcher/src/launcher.js"
  sed -i 's|^shellSend({ type: "ready" });\$|// this launcher never says ready|' "\$launcher"
  grep -q "never says ready" "\$launcher" || echo "test-wrapper: no ready line in \$launcher" >&2
fi
# A Shift held for an earlier start must be up again before this one looks.
if [ -e "$t/wtype.pid" ]; then
  while kill -0 "\$(cat "$t/wtype.pid")" 2>/dev/null; do sleep 0.1; done
  rm -f "$t/wtype.pid"
fi
if [ -e "$t/shift-\$n" ]; then
  # A keyboard for the seat with Shift down while the shell looks, let go of afterwards.
  wtype -M shift -s 3000 -m shift &
  echo \$! > "$t/wtype.pid"
  for i in \$(seq 50); do
    swaymsg -t get_inputs -r 2>/dev/null | grep -q '"type": "keyboard"' && break
    sleep 0.1
  done
  sleep 0.2
fi
exec "$bin/wendro-shell" "\$@"
WRAP
  chmod +x "$t/wrap/wendro-shell"
  local command
  command=$(session_command "$session_dir" "$t")
  env PATH="$t/wrap:$bin:$PATH" WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 \
    GDK_BACKEND=wayland WENDRO_BACKEND=fake XDG_DATA_HOME="$t/data" XDG_CONFIG_HOME="$t/config" \
    WENDRO_APPS_PATH="$t/data/wendro/apps:$source/apps" WENDRO_SHELL_UI="$t/ui" \
    WENDRO_SDK_DIR="$source/sdk" WENDRO_PROMPTS_DIR="$source/prompts" \
    "$command" > "$log" 2>&1 &
  session_pid=$!
}

# The number of log lines holding the text.
count_lines() {
  local n
  n=$(grep -cF -- "$1" "$log" 2>/dev/null)
  echo "${n:-0}"
}

# wait_line TEXT [COUNT [SECONDS]]: waits until COUNT lines (1) of the log hold TEXT.
wait_line() {
  local text=$1 count=${2:-1} seconds=${3:-30} i
  for ((i = 0; i < seconds * 10; i++)); do
    (($(count_lines "$text") >= count)) && return 0
    kill -0 "$session_pid" 2>/dev/null || break
    sleep 0.1
  done
  fail "no line '$text' (#$count) within $seconds s"
  return 1
}

# The log from the first line holding TEXT on (empty without one).
log_from() { awk -v mark="$1" 'found || index($0, mark) { found = 1; print }' "$log"; }

# wait_after MARK TEXT [SECONDS]: waits until a line holding TEXT follows the first line holding
# MARK.
wait_after() {
  local mark=$1 text=$2 seconds=${3:-30} i
  for ((i = 0; i < seconds * 10; i++)); do
    log_from "$mark" | grep -qF -- "$text" && return 0
    kill -0 "$session_pid" 2>/dev/null || break
    sleep 0.1
  done
  fail "no line '$text' after '$mark' within $seconds s"
  return 1
}

ctl() { env PATH="$bin:$PATH" XDG_DATA_HOME="$t/data" wendroctl "$@"; }

# Ends the session and whatever of it is left (an idle daemon of an earlier shell start, a
# preview window), then the folder.
end_safe_session() {
  local sway_socket procs= p i
  if [ -n "${session_pid:-}" ]; then
    sway_socket=$(ls "$XDG_RUNTIME_DIR"/sway-ipc.*.sock 2>/dev/null | head -n 1)
    [ -n "$sway_socket" ] && procs=$(session_processes "$sway_socket")
    SWAYSOCK=$sway_socket swaymsg exit >/dev/null 2>&1
    for ((i = 0; i < 150; i++)); do
      kill -0 "$session_pid" 2>/dev/null || break
      sleep 0.1
    done
    kill "$session_pid" 2>/dev/null
    wait "$session_pid" 2>/dev/null
    for ((i = 0; i < 50; i++)); do
      local alive=
      for p in ${procs:-}; do kill -0 "$p" 2>/dev/null && alive+=" $p"; done
      [ -z "$alive" ] && break
      sleep 0.1
    done
    for p in ${procs:-}; do kill -KILL "$p" 2>/dev/null; done
    session_pid=
  fi
  if [ "$failures" -gt 0 ] && [ -f "$log" ]; then
    echo "--- session log ---" >&2
    cat "$log" >&2
  fi
  rm -rf "$t"
}

need_session_tools() {
  need_programs sway wtype cage bwrap "$1/wendrod" "$1/wendro-shell" "$1/wendroctl" "$1/wendro-host"
}

# A change of the panel that breaks it, accepted as the user would: the reloaded panel throws,
# the shell ends with 3, the loop brings it back in safe mode on the stock panel with the
# failure as the last problem; the dialog's reset puts every part back to stock, the shell ends
# with 75 and the loop starts it normally again.
test_safe_road() {
  local session_dir=$1 bin=$2 source=$3
  need_session_tools "$bin"
  case_name="broken panel change through the loop"
  start_safe_session "$session_dir" "$bin" "$source" 'document.getElementById("reset").click();' &&
    safe_road_steps
  end_safe_session
}

safe_road_steps() {
  wait_line "wendro-shell: panel ready" 1 60 || return
  wait_line "wendro-shell: launcher ready" || return
  grep -qF "wendro-shell: starting" "$log" || fail "the first start was not a normal one"
  grep -qF "wendro-shell: shell-panel 1.0 from $t/data/wendro/apps/shell-panel" "$log" ||
    fail "the first start did not use the user's panel"

  local job state="" out i
  out=$(ctl mutate shell-panel change "make it BREAK_SHELL please") || { fail "mutate: $out"; return; }
  job=$(printf '%s' "$out" | python3 -c 'import json,sys; print(json.load(sys.stdin)["job"])') ||
    { fail "no job in: $out"; return; }
  for ((i = 0; i < 600; i++)); do
    state=$(ctl jobs | python3 -c "import json,sys
for j in json.load(sys.stdin):
    if j.get('id') == $job: print(j.get('state', ''), j.get('message', ''))")
    case $state in running*|testing*|'') sleep 0.1 ;; *) break ;; esac
  done
  [[ $state == preview* ]] || { fail "the change job ended '$state', not in preview"; return; }
  out=$(ctl accept "$job") || { fail "accept: $out"; return; }

  wait_line "wendro-session: a shell part is broken; restarting in safe mode" 1 30 || return
  grep -qF "wendro-shell: The panel " "$log" || fail "the shell did not report the broken panel"
  wait_line "wendro-shell: SAFE MODE: " 1 30 || return
  local safe_start
  safe_start=$(log_from "wendro-shell: SAFE MODE: ")
  local want="wendro-shell: SAFE MODE: Safe mode was requested. Last problem: The panel "
  [[ $safe_start == *"$want"*"is broken: it threw while starting: Error: fake broken mutation (shell only)"* ]] ||
    fail "the safe start's reason: $(grep -F 'SAFE MODE' "$log")"
  [[ $safe_start == *"wendro-shell: shell-panel 1.0 from $source/apps/shell-panel"* ]] ||
    fail "safe mode did not load the stock panel: $(grep -F 'shell-panel 1.0' "$log")"
  wait_line "safe: ignoring message {\"type\":\"echo:safe list: " || return
  grep -F "echo:safe list: " "$log" | head -n 1 | grep -qE "shell-panel [0-9.]+ changed" ||
    fail "the dialog did not list the changed panel: $(grep -F 'echo:safe list' "$log")"

  wait_line "wendro-shell: safe mode: shell reset to stock" 1 30 || return
  wait_line "wendro-shell: leaving safe mode" || return
  wait_line "wendro-session: the shell asked to be restarted" || return
  wait_after "wendro-session: the shell asked to be restarted" "wendro-shell: panel ready" 60 ||
    return
  local after
  after=$(log_from "wendro-session: the shell asked to be restarted")
  [[ $after == *"wendro-shell: starting"* ]] || fail "the shell did not start normally after the reset"
  [[ $after != *"SAFE MODE"* ]] || fail "the shell stayed in safe mode after the reset"
  [[ $after == *"wendro-shell: shell-panel 1.0 from $t/data/wendro/apps/shell-panel"* ]] ||
    fail "the panel after the reset is not the user's stock copy"
  [ ! -e "$XDG_RUNTIME_DIR/wendro/safe-mode" ] && [ ! -e "$XDG_RUNTIME_DIR/wendro/shell-failure" ] ||
    fail "the markers outlived the reset"
  [ "$(cat "$t/runs")" = 3 ] || fail "the shell started $(cat "$t/runs") times, want 3"
  ! grep -qF "fake broken mutation" "$t/data/wendro/apps/shell-panel/src/index.html" ||
    fail "the panel still holds the broken change"
}

# Shift held as the shell starts: safe mode with its own reason; the dialog leaves it (75). The
# next start finds a launcher that never says ready: 3 after 12 s, and the loop brings the shell
# back in safe mode with that as the last problem.
test_safe_start() {
  local session_dir=$1 bin=$2 source=$3
  need_session_tools "$bin"
  case_name="Shift at start, then a launcher that never gets ready"
  start_safe_session "$session_dir" "$bin" "$source" \
    'if (m.reason.startsWith("Shift was held")) document.getElementById("leave").click();' \
    shift-1 mute-launcher-2 && safe_start_steps
  end_safe_session
}

safe_start_steps() {
  wait_line "wendro-shell: SAFE MODE: " 1 60 || return
  grep -qF "wendro-shell: Shift is held: starting in safe mode" "$log" ||
    fail "no Shift line: $(grep -F 'wendro-shell: s' "$log" | head -n 5)"
  grep -qxF "wendro-shell: SAFE MODE: Shift was held while the shell started." "$log" ||
    fail "the reason: $(grep -F 'SAFE MODE' "$log")"
  wait_line "wendro-shell: leaving safe mode" 1 30 || return
  wait_line "wendro-session: the shell asked to be restarted" || return
  wait_after "test-wrapper: shell start 2 []" "wendro-shell: shell-desktop 1.0 from" || return
  local second
  second=$(log_from "test-wrapper: shell start 2")
  [[ $second == *"wendro-shell: starting"* ]] || fail "the second start was not a normal one"
  [[ $second == *"wendro-shell: shell-launcher 1.0 from $t/data/wendro/apps/shell-launcher"* ]] ||
    fail "the second start did not use the user's launcher"
  ! grep -qF "test-wrapper: no ready line" "$log" || fail "the launcher could not be kept from ready"
  wait_line "wendro-shell: The launcher 1.0 is broken: it didn't start within 12 s; exiting" 1 30 ||
    return
  wait_line "wendro-session: a shell part is broken; restarting in safe mode" || return
  wait_line "wendro-shell: SAFE MODE: " 2 30 || return
  grep -qxF "wendro-shell: SAFE MODE: Safe mode was requested. Last problem: The launcher 1.0 is broken: it didn't start within 12 s" "$log" ||
    fail "the reason after the launcher: $(grep -F 'SAFE MODE' "$log")"
  local third
  third=$(log_from "test-wrapper: shell start 3")
  [[ $third == *"wendro-shell: shell-launcher 1.0 from $source/apps/shell-launcher"* ]] ||
    fail "safe mode did not load the stock launcher"
  wait_after "test-wrapper: shell start 3" "wendro-shell: launcher ready"
  [[ $third != *"Shift is held"* ]] || fail "the Shift check ran although a marker existed"
}

# --- the desktop comes back by itself -------------------------------------------------------

# Starts wendroshell-session in a fresh folder $t with the real daemon (fake backend), shell and
# stock parts, and waits for the desktop. Sets t, log, session_pid, display and sway_socket.
start_heal_session() {
  local session_dir=$1 bin=$2 source=$3
  t=$(mktemp -d)
  log=$t/session.log
  env PATH="$bin:$PATH" WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 \
    GDK_BACKEND=wayland WENDRO_BACKEND=fake WENDRO_APPS_PATH="$source/apps" \
    WENDRO_SHELL_UI="$source/shell/ui" WENDRO_SDK_DIR="$source/sdk" \
    WENDRO_PROMPTS_DIR="$source/prompts" XDG_DATA_HOME="$t/data" XDG_CONFIG_HOME="$t/config" \
    "$(session_command "$session_dir" "$t")" > "$log" 2>&1 &
  session_pid=$!
  local part
  for part in panel launcher desktop; do
    wait_line "wendro-shell: $part ready" 1 60 || return 1
  done
  display=$(cd "$XDG_RUNTIME_DIR" && ls wayland-* 2>/dev/null | grep -v lock | head -n 1)
  sway_socket=$(ls "$XDG_RUNTIME_DIR"/sway-ipc.*.sock 2>/dev/null | head -n 1)
  desktop_shows "$display" "$sway_socket" || fail "no desktop at start: $desktop_seen"
}

# The session's processes named NAME (as the kernel has it, cut to 15 characters).
session_named() {
  local p
  for p in $(session_processes "$sway_socket"); do
    [ "$(cat "/proc/$p/comm" 2>/dev/null)" = "$1" ] && echo "$p"
  done
}

# The web processes whose parent is PID, in the order they started.
web_children() {
  local p
  for p in $(pgrep -P "$1" | sort -n); do
    tr '\0' ' ' < "/proc/$p/cmdline" 2>/dev/null | grep -q WebKitWebProcess && echo "$p"
  done
}

# Every process below PID.
descendants() {
  local child
  for child in $(pgrep -P "$1"); do
    echo "$child"
    descendants "$child"
  done
}

# picture NAME: a picture of the whole screen, kept in $WENDRO_TEST_PICTURES when that is set
# (a folder the test user may write to), for a person to look at.
picture() {
  WAYLAND_DISPLAY=$display grim "$t/$1.png" 2>/dev/null || fail "no picture $1"
  if [ -n "${WENDRO_TEST_PICTURES:-}" ]; then
    mkdir -p "$WENDRO_TEST_PICTURES" && cp "$t/$1.png" "$WENDRO_TEST_PICTURES/" 2>/dev/null
  fi
}

keep_log() {
  [ -n "${WENDRO_TEST_PICTURES:-}" ] && cp "$log" "$WENDRO_TEST_PICTURES/$1.log" 2>/dev/null
  return 0
}

# wait_for SECONDS COMMAND...: runs the command every 0.2 s until it succeeds.
wait_for() {
  local seconds=$1 i
  shift
  for ((i = 0; i < seconds * 5; i++)); do
    "$@" && return 0
    sleep 0.2
  done
  return 1
}

# Whether PID runs (a zombie does not: here nothing may reap what its parent left).
alive() {
  local state
  state=$(sed -n 's/^State:[[:space:]]*\([A-Z]\).*/\1/p' "/proc/$1/status" 2>/dev/null)
  [ -n "$state" ] && [ "$state" != Z ]
}

# At most one swayidle in the session, and none of those in $1 (an earlier shell's). Exactly one
# is not asked for: every shell of the test user stops each swayidle of that user as it starts,
# other sessions' too.
one_swayidle() {
  local now p
  now=$(session_named swayidle)
  (($(wc -w <<< "$now") <= 1)) || return 1
  for p in ${1:-}; do alive "$p" && return 1; done
  return 0
}
daemon_answers() { ctl ping >/dev/null 2>&1; }
new_web_child() { [ -n "$(comm -13 <(sort <<< "$1") <(web_children "$2" | sort))" ]; }

# Each way a part of the desktop dies, once, in one session: every web process of the shell's
# pages, an app's page (twice in a row: the second time the window says so), the daemon and the
# shell itself (three times: then safe mode, saying why). After each the desktop is whole again
# within 15 s, and a picture shows it.
test_heal() {
  local session_dir=$1 bin=$2 source=$3
  need_session_tools "$bin"
  need_programs grim
  case_name="the desktop comes back by itself"
  pointer_program=$(dirname "$bin")/tests/wendro-test-pointer
  need_programs "$pointer_program"
  start_heal_session "$session_dir" "$bin" "$source" && heal_steps
  keep_log heal
  if [ -n "${POINTER_PID:-}" ]; then
    eval "exec ${POINTER[1]}>&-"
    wait "$POINTER_PID" 2>/dev/null
  fi
  end_safe_session
}

heal_steps() {
  local shell web before pid names name n i
  shell=$(session_named wendro-shell)
  [ -n "$shell" ] || { fail "no shell in the session"; return; }

  # Each web process of the shell's pages, killed as the out-of-memory killer would: the pages
  # it held are loaded again in a new one and say ready again.
  web=$(web_children "$shell")
  [ "$(wc -w <<< "$web")" -ge 4 ] || { fail "the shell has web processes [$web]"; return; }
  n=0
  for pid in $web; do
    n=$((n + 1))
    before=$(count_lines ": its web process crashed")
    kill -KILL "$pid"
    wait_line ": its web process crashed" $((before + 1)) 15 || return
    sleep 0.5
    names=$(grep -F ": its web process crashed" "$log" | tail -n +$((before + 1)) |
      sed 's/^wendro-shell: \([a-z]*\): .*/\1/')
    for name in $names; do
      wait_after "$name: its web process crashed" "$name: loading its page again" 5 || return
      wait_after "$name: loading its page again" "wendro-shell: $name ready" 15 || return
    done
    wait_for 15 new_web_child "$web" "$shell" || fail "no new web process after killing $pid ($names)"
    desktop_shows "$display" "$sway_socket" || fail "after the pages of $names ended: $desktop_seen"
    picture "page-$n-$(tr '\n' '-' <<< "$names" | sed 's/-$//')"
  done
  [ "$(count_lines evaluate_script)" -lt 10 ] ||
    fail "pushes kept failing: $(count_lines evaluate_script) evaluate_script lines"

  # The new panel and launcher answer as before: a click on Apps opens a launcher that shows
  # something other than a blank white rectangle.
  local spot spot_before
  spot_before=$(pixel "$display" 226 414)
  click 32 700 || return
  wait_for 15 eval '[ "$(pixel "$display" 226 414)" != "$spot_before" ]' ||
    fail "Apps opened no launcher"
  sleep 0.5
  read -r -a spot <<< "$(pixel "$display" 226 414)"
  [ "${spot[*]}" != "255 255 255" ] || fail "the launcher is a blank white rectangle"
  picture "launcher-open"
  click 32 700 || return
  ! grep -qF "is broken" "$log" || fail "a page that ended once broke its part: $(grep -F 'is broken' "$log")"

  # An app's page: loaded again once; ending again at once, the window says so with Reload.
  local out host app_web
  out=$(ctl launch files) || { fail "launch: $out"; return; }
  host=$(printf '%s' "$out" | python3 -c 'import json,sys; print(json.load(sys.stdin)["pid"])')
  wait_line "wendro-host: files " 1 30 || return
  wait_for 15 eval '[ -n "$(app_web_process "$host")" ]' || { fail "no web process for the app"; return; }
  app_web=$(app_web_process "$host")
  sleep 1
  kill -KILL "$app_web"
  wait_line "wendro-host: files: its page crashed; loading it again" 1 15 || return
  wait_for 15 eval '[ -n "$(app_web_process "$host")" ] && [ "$(app_web_process "$host")" != "$app_web" ]' ||
    fail "no new web process for the app"
  sleep 1
  picture "app-reloaded"
  app_web=$(app_web_process "$host")
  kill -KILL "$app_web"
  wait_line "wendro-host: files: its page crashed again within 15 s; not loading it again" 1 15 ||
    return
  sleep 1
  picture "app-stopped"
  # Its Reload button, at the right end of the bar below the title (the window fills the space
  # above the panel), loads it again.
  local right
  right=$(SWAYSOCK=$sway_socket swaymsg -t get_tree -r | python3 -c '
import json, sys
def walk(node):
    if node.get("app_id") == "wendro.files":
        r = node["rect"]
        print(r["x"] + r["width"])
    for child in node.get("nodes", []) + node.get("floating_nodes", []):
        walk(child)
walk(json.load(sys.stdin))' | head -n 1)
  [ -n "$right" ] || { fail "no window of the app in the tree"; return; }
  app_web=$(app_web_process "$host")
  click $((right - 57)) 67 || return
  wait_line "wendro-host: files: reloading its page" 1 15 || return
  wait_for 15 eval '[ -n "$(app_web_process "$host")" ] && [ "$(app_web_process "$host")" != "$app_web" ]' ||
    fail "no new web process for the app after Reload"
  sleep 1
  picture "app-after-reload"

  # The daemon, killed: a new one answers, and the shell's event stream finds it (a brightness
  # key sent through it reaches the shell).
  local daemon new_daemon keys
  daemon=$(session_named wendrod)
  [ -n "$daemon" ] || { fail "no daemon in the session"; return; }
  kill -KILL "$daemon"
  wait_line "wendro-session: wendrod ended (status 137); starting it again in 0 s" 1 15 || return
  wait_for 15 daemon_answers || fail "no daemon answers ping"
  new_daemon=$(session_named wendrod)
  [ -n "$new_daemon" ] && [ "$new_daemon" != "$daemon" ] || fail "no new daemon ($daemon, then $new_daemon)"
  keys=$(count_lines "wendro-shell: key: ")
  wait_for 15 eval 'ctl session brightness up >/dev/null 2>&1; sleep 0.5; (($(count_lines "wendro-shell: key: ") > keys))' ||
    fail "the shell did not hear the new daemon"
  desktop_shows "$display" "$sway_socket" || fail "after the daemon came back: $desktop_seen"
  picture "daemon"

  # The shell, killed three times: each time it comes back with one swayidle; the third time in
  # safe mode, saying why.
  local round ready idle_before
  for round in 1 2 3; do
    shell=$(session_named wendro-shell)
    ready=$(count_lines "wendro-shell: panel ready")
    idle_before=$(session_named swayidle)
    kill -KILL "$shell"
    wait_line "wendro-session: the shell exited with status 137" "$round" 15 || return
    # Gone with its shell, before the next shell starts (and would stop it).
    wait_for 2 eval '! alive $idle_before' ||
      fail "round $round: swayidle $idle_before outlived its shell"
    wait_line "wendro-shell: panel ready" $((ready + 1)) 15 || return
    wait_for 15 one_swayidle "$idle_before" ||
      fail "round $round: swayidle [$(session_named swayidle | tr '\n' ' ')], the killed shell's [$idle_before]"
    # The third start is safe mode, with its dialog over the desktop.
    ((round < 3)) || wait_after "wendro-shell: SAFE MODE: " "wendro-shell: safe ready" 15 || return
    desktop_shows "$display" "$sway_socket" || fail "round $round: $desktop_seen"
    sleep 1
    picture "shell-$round"
  done
  grep -qxF "wendro-shell: SAFE MODE: The desktop stopped 3 times in a minute." "$log" ||
    fail "the safe-mode reason: $(grep -F 'SAFE MODE' "$log")"
  ! grep -qF -- "--safe" "$log" || fail "the shell was asked for --safe"
}

# click X Y: a click of the test's virtual pointer on the layout of the session.
click() {
  if [ -z "${POINTER_PID:-}" ]; then
    coproc POINTER { WAYLAND_DISPLAY=$display exec "$pointer_program" 1280 720 2>&1; }
    local first
    read -r -t 10 first <&"${POINTER[0]}"
    [ "$first" = ready ] || { fail "the test pointer: ${first:-no answer}"; return 1; }
  fi
  local reply
  echo "click $1 $2" >&"${POINTER[1]}"
  read -r -t 10 reply <&"${POINTER[0]}"
  [ "$reply" = ok ] || { fail "click $1 $2: ${reply:-no answer}"; return 1; }
}

# The web process of the app window started as PID (its sandbox), none while there is none.
app_web_process() {
  local p
  for p in $(descendants "$1"); do
    tr '\0' ' ' < "/proc/$p/cmdline" 2>/dev/null | grep -q WebKitWebProcess && { echo "$p"; return; }
  done
}

# A part whose page ends three times within a minute is broken: the shell exits as for one, and
# the loop brings it back in safe mode with that as the last problem.
test_heal_part() {
  local session_dir=$1 bin=$2 source=$3
  need_session_tools "$bin"
  need_programs grim
  case_name="a panel whose page keeps ending"
  start_heal_session "$session_dir" "$bin" "$source" && heal_part_steps
  keep_log heal-part
  end_safe_session
}

heal_part_steps() {
  local shell web total pid round seen others= idle_before
  shell=$(session_named wendro-shell)
  idle_before=$(session_named swayidle)
  web=$(web_children "$shell")
  total=$(wc -w <<< "$web")
  # Which web process is the panel's shows when it ends; the others come back by themselves.
  for pid in $web; do
    wait_for 15 eval '(($(web_children "$shell" | wc -l) >= total))' || fail "the pages did not come back"
    others=$(web_children "$shell" | grep -vx "$pid")
    seen=$(count_lines ": its web process crashed")
    kill -KILL "$pid"
    wait_line ": its web process crashed" $((seen + 1)) 15 || return
    sleep 0.5
    grep -F ": its web process crashed" "$log" | tail -n +$((seen + 1)) | grep -q " panel: " && break
  done
  wait_line "wendro-shell: panel: its web process crashed" 1 1 || return
  for round in 2 3; do
    wait_line "wendro-shell: panel ready" "$round" 15 || return
    # The panel's new process is the one that was not there when its last one was killed.
    wait_for 15 new_web_child "$others" "$shell" || { fail "no new web process for the panel"; return; }
    pid=$(comm -13 <(sort <<< "$others") <(web_children "$shell" | sort) | tail -n 1)
    others=$(web_children "$shell" | grep -vx "$pid")
    kill -KILL "$pid"
    wait_line "wendro-shell: panel: its web process crashed" "$round" 15 || return
  done
  wait_line "wendro-shell: The panel 1.0 is broken: its page crashed; exiting" 1 15 || return
  wait_line "wendro-session: a shell part is broken; restarting in safe mode" 1 15 || return
  wait_line "wendro-shell: SAFE MODE: " 1 15 || return
  grep -qxF "wendro-shell: SAFE MODE: Safe mode was requested. Last problem: The panel 1.0 is broken: its page crashed" "$log" ||
    fail "the reason: $(grep -F 'SAFE MODE' "$log")"
  wait_after "wendro-shell: SAFE MODE: " "wendro-shell: panel ready" 15 || return
  wait_for 15 one_swayidle "$idle_before" ||
    fail "swayidle [$(session_named swayidle | tr '\n' ' ')] in safe mode, the broken shell's [$idle_before]"
  wait_after "wendro-shell: SAFE MODE: " "wendro-shell: safe ready" 15 || return
  desktop_shows "$display" "$sway_socket" || fail "in safe mode: $desktop_seen"
  sleep 1
  picture "part-broken-safe-mode"
}

mode=${1:-}
case "$mode" in
  sway) shift; test_sway "$@" ;;
  desktop) shift; test_desktop "$@" ;;
  loop) session_dir=${2:-$(dirname "$0")}; test_loop ;;
  install) shift; test_install "$@" ;;
  safe-road) shift; test_safe_road "$@" ;;
  safe-start) shift; test_safe_start "$@" ;;
  heal) shift; test_heal "$@" ;;
  heal-part) shift; test_heal_part "$@" ;;
  *) echo "usage: session_test.sh loop SESSION_DIR | install SOURCE BUILD PREFIX PROGRAM... | sway|safe-road|safe-start SESSION_DIR BIN_DIR SOURCE_DIR" >&2; exit 2 ;;
esac
if [ "$failures" -gt 0 ]; then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "all passed"
