#!/usr/bin/env bash
# The dvol tools side by side with mtools, Debian's command-line tools for FAT
# images, as a yardstick: the same 1,000 directories, 1,000 empty files and
# listings of a 1,000-entry directory on two 64 MiB images, each command a
# process of its own, timed by the wall clock and given per command.
#
#   bench/peer_mtools.sh [BIN_DIR [JSON_OUT]]
#
# Run from the project folder after a build. BIN_DIR defaults to build/bin,
# JSON_OUT to build/bench/peer_mtools.json. Without mtools or the built
# programs the comparison is skipped (status 0) and the JSON says why.
set -euo pipefail

COUNT=1000
BLOCKS=65536
BLOCK_SIZE=1024
SECTORS=131072 # mtools' side: 512-byte sectors, the same 64 MiB
TARGET=0.5     # each dvol tool at most this fraction of mtools' time
CHUNK=50       # commands of one side between two turns of the other
LS_RUNS=20     # listings of the 1,000-entry directory on each side

absolute() {
    case "$1" in
    /*) printf '%s\n' "$1" ;;
    *) printf '%s\n' "$PWD/$1" ;;
    esac
}

bin=$(absolute "${1:-build/bin}")
out=$(absolute "${2:-build/bench/peer_mtools.json}")

say() { printf 'peer_mtools: %s\n' "$*" >&2; }

skip() {
    say "$1"
    say "$2"
    mkdir -p "$(dirname "$out")"
    printf '{"skipped": "%s"}\n' "$1" >"$out"
    say "comparison skipped"
    exit 0
}

for tool in mformat mmd mcopy mdir; do
    command -v "$tool" >/dev/null ||
        skip "mtools not installed ($tool not found)" \
            "install it with: apt-get install mtools"
done
for program in dvol_create server dvol_mkdir dvol_mkfile dvol_ls; do
    [ -x "$bin/$program" ] ||
        skip "$bin/$program not built" "build it with: make build"
done

work=$(mktemp -d)
server_pid=

# The server stops with status 1 on SIGTERM once its clients are gone; one
# that does not stop within five seconds is killed, so no run leaves it behind.
finish() {
    if [ -n "$server_pid" ] && kill -0 "$server_pid" 2>/dev/null; then
        stop_server "$server_pid"
    fi
    if [ -n "${full_pid:-}" ]; then
        stop_server "$full_pid"
    fi
    rm -rf "$work"
}
trap finish EXIT
stop_server() {
    kill -TERM "$1" 2>/dev/null || true
    for _ in $(seq 50); do
        kill -0 "$1" 2>/dev/null || break
        sleep 0.1
    done
    kill -KILL "$1" 2>/dev/null || true
    wait "$1" 2>/dev/null || true
}
trap 'exit 130' INT
trap 'exit 143' TERM

fail() {
    say "$*"
    if [ -s "$work/server.log" ]; then
        say "server said:"
        sed 's/^/  /' "$work/server.log" >&2
    fi
    exit 1
}

# Runs one command quietly, stdin closed so that nothing waits for a
# keyboard; a refusal ends the run, since a failed command costs less time
# than a done one and would make its side look faster.
run() { "$@" </dev/null >/dev/null || fail "failed: $*"; }

# Nanoseconds by the wall clock. Bash 5 reads the clock without starting a
# process, which would otherwise be timed along with every round.
if [ -n "${EPOCHREALTIME:-}" ]; then
    now() { printf '%s000\n' "${EPOCHREALTIME//[!0-9]/}"; }
else
    now() { date +%s%N; }
fi

# ms TOTAL_NANOSECONDS RUNS: milliseconds per run
ms() { awk -v t="$1" -v n="$2" 'BEGIN { printf "%.4f", t / n / 1e6 }'; }
# median NANOSECONDS... in milliseconds: a round slowed by a burst of load
# elsewhere on the machine moves the mean, not the median.
median() {
    printf '%s\n' "$@" | sort -n |
        awk '{ v[NR] = $1 } END { printf "%.4f", (v[int((NR + 1) / 2)] + v[int(NR / 2) + 1]) / 2 / 1e6 }'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
met() { awk -v r="$1" -v t="$TARGET" 'BEGIN { print (r <= t) ? "true" : "false" }'; }

cd "$work"
export MTOOLS_SKIP_CHECK=1

# --- the two volumes ---
run "$bin/dvol_create" dvol.img "$BLOCKS" "$BLOCK_SIZE"
mkdir tmp
# mtools leaves its writes to the page cache, and so does the server here
# (--sync off): the rows compare the same work; what the default mode's
# syncs cost is in the sync.* rows of dvol_bench
"$bin/server" --sync off dvol.img </dev/null >server.log 2>&1 &
server_pid=$!

# A tool finding no server retries for about two minutes, so the socket is
# waited for here, with a dead server noticed at once.
# await_server PID: in the folder the server serves
await_server() {
    for _ in $(seq 100); do
        [ -S tmp/dvolsock ] && break
        kill -0 "$1" 2>/dev/null || fail "the server ended before serving"
        sleep 0.1
    done
    [ -S tmp/dvolsock ] || fail "no tmp/dvolsock after 10 s"
    timeout 10 "$bin/dvol_ls" / </dev/null >/dev/null || fail "the server does not answer"
    run "$bin/dvol_mkdir" /d
    run "$bin/dvol_mkdir" /f
}
await_server "$server_pid"

# Beside it, in full/, a server in its default mode (--sync full), whose
# figure goes beside the rows': what a command costs with its syncs
mkdir full full/tmp
(cd full && run "$bin/dvol_create" dvol.img "$BLOCKS" "$BLOCK_SIZE")
(cd full && exec "$bin/server" dvol.img </dev/null >../server_full.log 2>&1) &
full_pid=$!
(cd full && await_server "$full_pid") || exit 1

run mformat -C -i mt.img -T "$SECTORS" -h 64 -s 32 ::
run mmd -i mt.img ::/d
run mmd -i mt.img ::/f
: >empty

# --- the commands, one process each ---
dvol_mkdir() { run "$bin/dvol_mkdir" "/d/d$1"; }
mt_mkdir() { run mmd -i mt.img "::/d/d$1"; }
dvol_mkfile() { run "$bin/dvol_mkfile" "/f/f$1"; }
mt_mkfile() { run mcopy -i mt.img empty "::/f/f$1"; }
dvol_ls() { "$bin/dvol_ls" /d </dev/null >dvol_ls.out || fail "failed: dvol_ls /d"; }
# the same tools on the default mode's server: a cd, not a subshell, so
# that no extra process is timed
full_mkdir() { cd full && run "$bin/dvol_mkdir" "/d/d$1" && cd ..; }
full_mkfile() { cd full && run "$bin/dvol_mkfile" "/f/f$1" && cd ..; }
mt_ls() { mdir -i mt.img ::/d </dev/null >mdir.out || fail "failed: mdir ::/d"; }

declare -A spent=() rounds=()

# time_chunk SIDE COMMAND FIRST LAST adds the wall time of that side's
# commands FIRST..LAST, one after the other, to spent[SIDE_COMMAND], and the
# time per command of this chunk to the list rounds[SIDE_COMMAND].
time_chunk() {
    local n name start took
    start=$(now)
    for ((n = $3; n <= $4; n++)); do
        printf -v name '%04d' "$n"
        "$1_$2" "$name"
    done
    took=$(($(now) - start))
    spent[$1_$2]=$((${spent[$1_$2]:-0} + took))
    rounds[$1_$2]+=" $((took / ($4 - $3 + 1)))"
}

# The machine's load changes while the benchmark runs (other builds, other
# tests), so the two sides take turns, CHUNK commands at a time, the side that
# starts changing every round: each sees the same load, which a thousand of
# one side followed by a thousand of the other would not.
# measure COMMAND TIMES CHUNK SIDE...
measure() {
    local first last round=0 k n
    local sides=("${@:4}")
    n=${#sides[@]}
    for ((first = 1; first <= $2; first += $3)); do
        last=$((first + $3 - 1 < $2 ? first + $3 - 1 : $2))
        for ((k = 0; k < n; k++)); do
            time_chunk "${sides[(k + round) % n]}" "$1" "$first" "$last"
        done
        round=$((round + 1))
    done
}

measure mkdir "$COUNT" "$CHUNK" dvol mt full
measure mkfile "$COUNT" "$CHUNK" dvol mt full
measure ls "$LS_RUNS" 1 dvol mt
# the default mode's figures, against the same mtools rounds
for command in mkdir mkfile; do
    spent[dvol_$command.full]=${spent[full_$command]}
    spent[mt_$command.full]=${spent[mt_$command]}
    rounds[dvol_$command.full]=${rounds[full_$command]}
    rounds[mt_$command.full]=${rounds[mt_$command]}
done

# The listing's names follow its first line, separated by tabs: . and .. and
# the directories made above; mdir marks each directory <DIR>.
listed=$(tail -n +2 dvol_ls.out | tr '\t' '\n' | grep -c .)
[ "$listed" -eq $((COUNT + 2)) ] ||
    fail "dvol_ls /d listed $listed names, not $((COUNT + 2))"
dirs=$(grep -c '<DIR>' mdir.out || true)
[ "$dirs" -eq $((COUNT + 2)) ] ||
    fail "mdir ::/d listed $dirs directories, not $((COUNT + 2))"

# --- results ---
# The mean is the plain wall time of all the commands over their count; the
# median, over the rounds, is the figure to trust on a busy machine.
json=
printf '%-7s %12s %14s %8s   %13s %14s %8s   %s\n' command "dvol ms/cmd" "mtools ms/cmd" ratio \
    "median dvol" "median mtools" ratio "target (dvol/mtools <= $TARGET)"
for row in "mkdir $COUNT" "mkfile $COUNT" "ls $LS_RUNS" "mkdir.full $COUNT" "mkfile.full $COUNT"; do
    read -r command runs <<<"$row"
    d=$(ms "${spent[dvol_$command]}" "$runs")
    m=$(ms "${spent[mt_$command]}" "$runs")
    r=$(ratio "${spent[dvol_$command]}" "${spent[mt_$command]}")
    # shellcheck disable=SC2086 # the lists are numbers separated by spaces
    {
        dm=$(median ${rounds[dvol_$command]})
        mm=$(median ${rounds[mt_$command]})
    }
    mr=$(ratio "$dm" "$mm")
    ok=$(met "$r")
    ok_median=$(met "$mr")
    verdict="mean ${ok/true/met}, median ${ok_median/true/met}"
    printf '%-7s %12s %14s %8s   %13s %14s %8s   %s\n' "$command" "$d" "$m" "$r" \
        "$dm" "$mm" "$mr" "${verdict//false/missed}"
    json+="${json:+, }\"$command\": {\"runs\": $runs, \"dvol_ms\": $d, \"mtools_ms\": $m, \"ratio\": $r, \"met\": $ok, "
    json+="\"dvol_median_ms\": $dm, \"mtools_median_ms\": $mm, \"median_ratio\": $mr, \"median_met\": $ok_median, \"target\": $TARGET}"
done

mkdir -p "$(dirname "$out")"
printf '{%s}\n' "$json" >"$out"
say "written $out"
