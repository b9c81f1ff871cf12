#!/usr/bin/env bash
# Checks the Debian packages that scripts/package.sh built.
#
#   package_test.sh contents BUILD_DIR SOURCE_DIR   files, control fields,
#       lintian, desktop entries, icons, man pages, the programs start
#   package_test.sh install BUILD_DIR SOURCE_DIR    install, upgrade, remove
#       and purge in a throwaway root (dpkg --root, maintainer scripts run
#       with DPKG_ROOT), never touching this system's users or services
set -euo pipefail

check=${1:?usage: package_test.sh contents|install BUILD_DIR SOURCE_DIR}
build=$(cd "${2:?build folder}" && pwd)
source_dir=$(cd "${3:?packaging source folder}" && pwd)
project=$(cd "$source_dir/.." && pwd)

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
finish() {
  if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
  fi
  echo "all checks passed"
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Which package carries which program; every program of apps/ must be in one.
declare -A package_of=(
  [Orlix_srv]=orlix-service [Orlix_ctl]=orlix-service [Orlix_passwd]=orlix-service
  [Orlix]=orlix-desktop [Orlix_client]=orlix-desktop [KB2_Config]=orlix-desktop
  [devsim]=orlix-tools
)
declare -A man_section=(
  [Orlix_srv]=8 [Orlix_passwd]=8
  [Orlix_ctl]=1 [Orlix]=1 [Orlix_client]=1 [KB2_Config]=1 [devsim]=1
)
packages=(orlix-service orlix-desktop orlix-tools)
icon_sizes=(16 22 24 32 48 64 128 256)
desktop_entries=(orlix orlix-client kb2-config)

programs_of() {
  local dir name
  for dir in "$project"/apps/*/; do
    name=$(basename "$dir")
    [ "${package_of[$name]:-}" = "$1" ] && echo "$name"
  done
  return 0
}

deb_of() {
  local found=("$build"/"$1"_*.deb)
  if [ ${#found[@]} -ne 1 ] || [ ! -f "${found[0]}" ]; then
    echo "FAIL: expected one $build/$1_*.deb, found: ${found[*]}" >&2
    exit 1
  fi
  echo "${found[0]}"
}

# The files a package must hold, sorted; directories are not listed.
expected_files() {
  local pkg=$1 program size icon
  {
    for program in $(programs_of "$pkg"); do
      echo "./usr/bin/$program"
      echo "./usr/share/man/man${man_section[$program]}/$program.${man_section[$program]}.gz"
    done
    echo "./usr/share/doc/$pkg/changelog.gz"
    echo "./usr/share/doc/$pkg/copyright"
    case $pkg in
      orlix-service)
        echo "./lib/systemd/system/Orlix_Service.service"
        echo "./usr/lib/sysusers.d/orlix.conf"
        echo "./usr/lib/tmpfiles.d/orlix.conf"
        ;;
      orlix-desktop)
        echo "./usr/share/orlix/Orlix.ini"
        for icon in "${desktop_entries[@]}"; do
          echo "./usr/share/applications/$icon.desktop"
          echo "./usr/share/icons/hicolor/scalable/apps/$icon.svg"
          for size in "${icon_sizes[@]}"; do
            echo "./usr/share/icons/hicolor/${size}x$size/apps/$icon.png"
          done
        done
        ;;
    esac
  } | sort
}

png_size() {
  python3 -c 'import struct, sys
data = open(sys.argv[1], "rb").read(24)
assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
print("%dx%d" % struct.unpack(">II", data[16:24]))' "$1"
}

check_package() {
  local pkg=$1 deb root field depends program page line
  deb=$(deb_of "$pkg")
  root=$work/$pkg
  mkdir -p "$root"
  dpkg-deb -x "$deb" "$root"
  echo "== $pkg: $(basename "$deb")"

  # Files.
  local actual
  actual=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | sort)
  if [ "$actual" != "$(expected_files "$pkg")" ]; then
    fail "$pkg: file list differs (- expected, + packaged):"
    diff <(expected_files "$pkg") <(echo "$actual") | grep '^[<>]' | sed 's/^</-/; s/^>/+/' >&2 || true
  fi

  # Control fields.
  [ "$(dpkg-deb -f "$deb" Package)" = "$pkg" ] || fail "$pkg: Package field"
  [ "$(dpkg-deb -f "$deb" Architecture)" = "$(dpkg --print-architecture)" ] ||
    fail "$pkg: Architecture is not $(dpkg --print-architecture)"
  for field in Version Maintainer Description Section Priority; do
    [ -n "$(dpkg-deb -f "$deb" "$field")" ] || fail "$pkg: no $field"
  done
  depends=$(dpkg-deb -f "$deb" Depends)
  echo "Depends: $depends"
  # Computed from the programs' libraries: versioned, and only what they link.
  [[ $depends =~ libc6\ \(\>=\ [0-9] ]] || fail "$pkg: Depends lacks a computed libc6 (>= ...)"
  case $pkg in
    orlix-service)
      [[ $depends =~ libqt6core6 ]] || fail "$pkg: Depends lacks libqt6core6"
      [[ $depends =~ libqt6network6 ]] || fail "$pkg: Depends lacks libqt6network6"
      [[ $depends =~ libqt6(gui|widgets)6|libx11|libgl ]] &&
        fail "$pkg: a headless server package depends on GUI libraries: $depends"
      [[ $depends =~ (^|\ )systemd(,|$) ]] || fail "$pkg: Depends lacks systemd"
      ;;
    orlix-desktop)
      [[ $depends =~ libqt6widgets6 ]] || fail "$pkg: Depends lacks libqt6widgets6"
      [[ $depends =~ libqt6serialport6 ]] || fail "$pkg: Depends lacks libqt6serialport6"
      ;;
  esac

  # Lintian: no errors; warnings are shown.
  local report
  report=$(lintian --tag-display-limit 0 "$deb" 2>&1 || true)
  [ -z "$report" ] || echo "$report"
  if grep -q '^E: ' <<<"$report"; then
    fail "$pkg: lintian reports errors"
  fi

  # Man pages: one per program, rendered without a warning.
  for program in $(programs_of "$pkg"); do
    page=$root/usr/share/man/man${man_section[$program]}/$program.${man_section[$program]}.gz
    [ -f "$page" ] || continue # reported with the file list
    local warnings
    warnings=$(MANWIDTH=80 LC_ALL=C.UTF-8 man --warnings -l "$page" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "$pkg: man page of $program: $warnings"
    MANWIDTH=80 man -l "$page" 2>/dev/null | grep -q "^NAME" || fail "$pkg: man page of $program renders no NAME"
  done

  # The programs find their libraries and start (a stripped, optimised
  # build is not the one the unit tests ran).
  for program in $(programs_of "$pkg"); do
    if ldd "$root/usr/bin/$program" | grep -q "not found"; then
      fail "$program misses libraries: $(ldd "$root/usr/bin/$program" | grep "not found")"
    fi
  done
  for program in $(programs_of "$pkg"); do
    case $program in
      devsim)
        if "$root/usr/bin/devsim" >"$work/out" 2>&1; then fail "devsim without arguments succeeded"; fi
        grep -q "usage: devsim" "$work/out" || fail "devsim prints no usage"
        ;;
      KB2_Config) ;; # a window without options: its libraries are checked below
      *)
        QT_QPA_PLATFORM=offscreen "$root/usr/bin/$program" --help >"$work/out" 2>&1 ||
          fail "$program --help failed: $(cat "$work/out")"
        grep -q "$program" "$work/out" || grep -qi usage "$work/out" ||
          fail "$program --help says nothing about itself"
        check_page_covers_help "$program" "$root/usr/share/man/man${man_section[$program]}/$program.${man_section[$program]}.gz"
        ;;
    esac
  done

  case $pkg in
    orlix-service) check_service_files "$root" ;;
    orlix-desktop) check_desktop_files "$root" ;;
  esac
}

# The manual page names every option (and, for Orlix_ctl, every command)
# that the program's --help lists, so that the two cannot drift apart.
check_page_covers_help() {
  local program=$1 page=$2 text word
  [ -f "$page" ] || return 0
  text=$(MANWIDTH=200 man -l "$page" 2>/dev/null | sed 's/\xe2\x80\x90//g')
  for word in $(grep -o -- '--[a-z][a-z-]*' "$work/out" | sort -u); do
    grep -q -- "$word" <<<"$text" || fail "man page of $program lacks $word"
  done
  if [ "$program" = Orlix_ctl ]; then
    for word in $(sed -n '/^Commands:/,/^$/s/^  \([a-z][a-z]*\) .*/\1/p' "$work/out"); do
      grep -Eq "^ +$word( |\$)" <<<"$text" || fail "man page of $program lacks the command $word"
    done
  fi
}

check_service_files() {
  local root=$1 unit exec
  unit=$root/lib/systemd/system/Orlix_Service.service
  exec=$(sed -n 's/^ExecStart=\([^ ]*\).*/\1/p' "$unit")
  [ "$exec" = /usr/bin/Orlix_srv ] || fail "unit starts '$exec', not the installed /usr/bin/Orlix_srv"
  if command -v systemd-analyze >/dev/null; then
    # Only the unit's own syntax: the program lives in the unpacked tree.
    local out
    out=$(systemd-analyze verify --man=no "$unit" 2>&1 | grep -v "Orlix_srv\|is not executable\|Command .* not found" || true)
    [ -z "$out" ] || echo "systemd-analyze: $out"
  fi
  smoke_engine "$root"
}

# The packaged engine runs: it answers the packaged Orlix_ctl and writes its
# configuration back when stopped.
smoke_engine() {
  local root=$1 port pid i code
  port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  mkdir -p "$work/engine"
  printf '[GENERAL]\nControlPort=%s\nDestDir=%s\nSrcDir=%s\n' "$port" "$work/engine" "$work/engine" \
    >"$work/engine/Orlix.ini"
  "$root/usr/bin/Orlix_srv" --ini "$work/engine/Orlix.ini" --log "$work/engine/Orlix_srv.log" \
    --listen 127.0.0.1 >"$work/engine/out" 2>&1 &
  pid=$!
  for i in $(seq 600); do
    "$root/usr/bin/Orlix_ctl" -p "$port" list >"$work/engine/list" 2>&1 && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  "$root/usr/bin/Orlix_ctl" -p "$port" list >"$work/engine/list" 2>&1 ||
    fail "packaged Orlix_ctl cannot reach the packaged Orlix_srv: $(cat "$work/engine/list" "$work/engine/out")"
  kill -TERM "$pid" 2>/dev/null || true
  code=0
  wait "$pid" || code=$?
  [ "$code" -eq 0 ] || fail "Orlix_srv ended with $code on SIGTERM: $(cat "$work/engine/out")"
  grep -q "Store actual configuration" "$work/engine/Orlix_srv.log" ||
    fail "Orlix_srv did not write its configuration back"
}

check_desktop_files() {
  local root=$1 entry icon size program
  for entry in "$root"/usr/share/applications/*.desktop; do
    desktop-file-validate "$entry" || fail "$(basename "$entry") does not validate"
    program=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$entry")
    [ -x "$root/usr/bin/$program" ] || fail "$(basename "$entry") starts '$program', which is not packaged"
    icon=$(sed -n 's/^Icon=//p' "$entry")
    for size in "${icon_sizes[@]}"; do
      local png=$root/usr/share/icons/hicolor/${size}x$size/apps/$icon.png
      [ -f "$png" ] || continue # reported with the file list
      [ "$(png_size "$png")" = "${size}x$size" ] || fail "$icon.png in ${size}x$size is $(png_size "$png")"
    done
  done
  # The example configuration leaves the folders to the program's defaults
  # (empty values would mean the program's own folder, /usr/bin).
  local ini=$root/usr/share/orlix/Orlix.ini
  grep -q '^\[GENERAL\]' "$ini" || fail "example Orlix.ini has no [GENERAL]"
  if grep -Eq '^(DestDir|SrcDir)=' "$ini"; then fail "example Orlix.ini sets DestDir or SrcDir"; fi

  # Orlix seeds a new user's configuration from the installed example.
  local home=$work/home seeded pid i
  seeded=$home/config/Quarvel/Orlix/Orlix.ini
  mkdir -p "$home/runtime"
  chmod 700 "$home/runtime"
  HOME=$home XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data XDG_DATA_DIRS=$root/usr/share \
    XDG_RUNTIME_DIR=$home/runtime QT_QPA_PLATFORM=offscreen \
    "$root/usr/bin/Orlix" >"$work/orlix.out" 2>&1 &
  pid=$!
  for i in $(seq 600); do
    [ -s "$seeded" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -TERM "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  if [ -s "$seeded" ]; then
    [ "$(stat -c %a "$seeded")" = 600 ] || fail "the seeded Orlix.ini has mode $(stat -c %a "$seeded")"
    grep -q '^\[GENERAL\]' "$seeded" || fail "the seeded Orlix.ini has no [GENERAL]"
  else
    fail "Orlix did not seed ~/.config/Quarvel/Orlix/Orlix.ini from the installed example: $(cat "$work/orlix.out")"
  fi
}

# --- install into a throwaway root ------------------------------------------

new_root() {
  local root=$1
  mkdir -p "$root"/etc "$root"/var/lib/dpkg/{info,updates,triggers} "$root"/var/log
  : >"$root/var/lib/dpkg/status"
  : >"$root/var/lib/dpkg/available"
  echo 'root:x:0:0:root:/root:/bin/bash' >"$root/etc/passwd"
  echo 'root:x:0:' >"$root/etc/group"
}

in_root() {
  # --force-script-chrootless: the maintainer scripts run here with
  # DPKG_ROOT set, so the root needs no shell or tools of its own.
  dpkg --root="$root" --force-script-chrootless --force-depends --force-not-root \
    --log=/dev/null "$@"
}

unit_value() {
  sed -n "s/^$1=//p" "$root/lib/systemd/system/Orlix_Service.service" | tail -1
}

owner_of() { stat -c %u:%g "$1"; }

check_install() {
  root=$work/root
  new_root "$root"
  local service desktop tools
  service=$(deb_of orlix-service)
  desktop=$(deb_of orlix-desktop)
  tools=$(deb_of orlix-tools)

  in_root -i "$service" "$desktop" "$tools" >"$work/dpkg.out" 2>&1 ||
    fail "dpkg -i into the throwaway root failed: $(cat "$work/dpkg.out")"
  for pkg in "${packages[@]}"; do
    dpkg-query --root="$root" -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" ||
      fail "$pkg is not installed in the throwaway root"
  done

  # The user and the folders the unit names, as the unit expects them.
  local user group home uid gid shell state logs workdir ini log
  user=$(unit_value User)
  group=$(unit_value Group)
  [ "$user" = orlix ] && [ "$group" = orlix ] || fail "unit runs as '$user:$group'"
  IFS=: read -r _ _ uid gid _ home shell < <(grep "^$user:" "$root/etc/passwd") ||
    fail "no user '$user' in the root's /etc/passwd"
  grep -q "^$group:x:$gid:" "$root/etc/group" || fail "no group '$group' with id $gid"
  [ "${uid:-1000}" -lt 1000 ] || fail "'$user' is no system user (uid $uid)"
  [ "$shell" = /usr/sbin/nologin ] || fail "'$user' has the shell '$shell'"
  grep -q "^$user:" "/etc/passwd" && echo "note: this system has a user '$user' of its own"
  workdir=$(unit_value WorkingDirectory)
  [ "$home" = "$workdir" ] || fail "home of '$user' ($home) is not the unit's WorkingDirectory ($workdir)"
  state=/var/lib/$(unit_value StateDirectory)
  logs=/var/log/$(unit_value LogsDirectory)
  for dir in "$state" "$logs" "$workdir"; do
    [ -d "$root$dir" ] || { fail "$dir was not created"; continue; }
    [ "$(owner_of "$root$dir")" = "$uid:$gid" ] || fail "$dir is owned by $(owner_of "$root$dir"), not $user"
    [ "$(stat -c %a "$root$dir")" = 750 ] || fail "$dir has mode $(stat -c %a "$root$dir")"
  done
  ini=$(unit_value ExecStart | sed -n 's/.*--ini \([^ ]*\).*/\1/p')
  log=$(unit_value ExecStart | sed -n 's/.*--log \([^ ]*\).*/\1/p')
  [ "$(dirname "$ini")" = "$state" ] || fail "--ini $ini is not in $state"
  [ "$(dirname "$log")" = "$logs" ] || fail "--log $log is not in $logs"
  [ -x "$root$(unit_value ExecStart | cut -d' ' -f1)" ] || fail "ExecStart program not installed"
  if [ -f "$root$ini" ]; then
    [ "$(owner_of "$root$ini")" = "$uid:$gid" ] || fail "$ini is not owned by $user"
    [ "$(stat -c %a "$root$ini")" = 600 ] || fail "$ini has mode $(stat -c %a "$root$ini")"
    local key dir
    for key in DestDir SrcDir; do
      dir=$(sed -n "s/^$key=//p" "$root$ini")
      [ -n "$dir" ] && [ -d "$root$dir" ] && [ "$(owner_of "$root$dir")" = "$uid:$gid" ] ||
        fail "$key '$dir' of $ini is no folder of $user"
    done
  else
    fail "no first configuration $ini"
  fi
  local wants=$root/etc/systemd/system/multi-user.target.wants/Orlix_Service.service
  [ ! -e "$wants" ] && [ ! -L "$wants" ] || fail "the service was enabled without being asked"

  # Upgrade (reinstall) on request to enable: the administrator's files stay.
  echo "Password=kept" >>"$root$ini"
  echo "received" >"$root$state/data/Demo.txt"
  echo "logged" >"$root$log"
  cp "$root$ini" "$work/ini.before"
  ORLIX_ENABLE_SERVICE=1 in_root -i "$service" >"$work/dpkg.out" 2>&1 ||
    fail "reinstalling failed: $(cat "$work/dpkg.out")"
  cmp -s "$work/ini.before" "$root$ini" || fail "reinstalling changed $ini"
  [ "$(grep -c "^$user:" "$root/etc/passwd")" -eq 1 ] || fail "reinstalling added '$user' again"
  [ -L "$wants" ] || fail "ORLIX_ENABLE_SERVICE=1 did not enable the service"

  # Remove and purge: programs and unit go, the user's data stays.
  in_root -r orlix-service >"$work/dpkg.out" 2>&1 || fail "dpkg -r failed: $(cat "$work/dpkg.out")"
  [ ! -e "$root/usr/bin/Orlix_srv" ] || fail "Orlix_srv is still there after removal"
  [ ! -e "$root/lib/systemd/system/Orlix_Service.service" ] || fail "the unit is still there after removal"
  in_root -P orlix-service >"$work/dpkg.out" 2>&1 || fail "dpkg -P failed: $(cat "$work/dpkg.out")"
  cmp -s "$work/ini.before" "$root$ini" || fail "purging touched $ini"
  [ "$(cat "$root$state/data/Demo.txt" 2>/dev/null)" = received ] || fail "purging touched the data"
  [ "$(cat "$root$log" 2>/dev/null)" = logged ] || fail "purging touched the log"
  grep -q "^$user:" "$root/etc/passwd" || fail "purging removed the user that owns the kept data"
  [ ! -L "$wants" ] || fail "purging left the service enabled"

  in_root -P orlix-desktop orlix-tools >"$work/dpkg.out" 2>&1 || fail "purging the others failed"
  [ ! -e "$root/usr/share/orlix/Orlix.ini" ] || fail "the example configuration stayed"
}

case $check in
  contents)
    for pkg in "${packages[@]}"; do check_package "$pkg"; done
    ;;
  install)
    if [ "$(id -u)" -ne 0 ]; then
      echo "skipped: setting the owners of the installed folders needs root"
      exit 77
    fi
    check_install
    ;;
  *)
    echo "unknown check '$check'" >&2
    exit 2
    ;;
esac
finish
