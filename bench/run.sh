#!/usr/bin/env bash
# bench/run.sh [SECTION...]: measures the launcher against what a user could do by hand, on data
# made here, and prints one table. Sections: install (S1 first install beside curl and the naive
# pipeline, interface-thread stalls), big (peak memory of a 4 GiB first install, interface-thread
# stalls while it downloads and while it installs), update (S2
# bytes and time beside casync and zsync), uptodate
# (20,000 small files), cost (a 100 KiB change to a 1 GiB and a 4 GiB build: time and peak extra
# disk beside cp -al + curl, and on a file system with 48 MiB free; as root, the 1 GiB update also
# on loop-mounted btrfs and XFS images beside cp -a --reflink=always + curl; on each file system the
# 1 GiB update (also with 1 GiB of another program's data unwritten) and S1's first install with
# each ZIRN_DURABILITY mode), chunks (chunk sizes under 30 ms
# of added round trip), publish (zirn-publish release of the 1 GiB and 4 GiB builds beside tar | pigz,
# verify beside inflate and openssl, prune of 20 releases), repair (launcher --verify of the installed S1 beside openssl on two processes;
# --repair of five broken files, bytes beside what those files need), rate (the speed limit: every
# 10 s of a limited download beside the limit, and the speed shown), micro (Google Benchmark),
# patches (updates between real releases of three Debian packages, fetched once from
# deb.debian.org: bytes and requests with and without per-file patches beside rsync -z and the best
# of zstd --patch-from and bsdiff, publish time, peak memory; a first install over a 200 ms, 20 Mbit/s
# link between two network namespaces beside one curl stream, as root).
# Default: all of them but patches, which fetches packages.
#
# Environment: ZIRN_BENCH_DIR (work folder, /tmp/zirn-bench), ZIRN_BENCH_BUILD (build folder,
# build-bench), ZIRN_BENCH_RUNS (runs per timed row, 3), ZIRN_BENCH_LAUNCHER and ZIRN_BENCH_STALL
# (other binaries to measure, e.g. an older build's), ZIRN_BENCH_PORT (8431).
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)

sections=("$@")
[ ${#sections[@]} -gt 0 ] || sections=(install big update uptodate cost chunks publish repair rate micro)
want() { [[ " ${sections[*]} " == *" $1 "* ]]; }

work=${ZIRN_BENCH_DIR:-/tmp/zirn-bench}
build=${ZIRN_BENCH_BUILD:-build-bench}
runs=${ZIRN_BENCH_RUNS:-3}
port=${ZIRN_BENCH_PORT:-8431}
key=$repo/tests/keys/test-release-key.pem
MiB=1048576

# ---------------------------------------------------------------- packages and build
scripts/setup.sh
extra=(casync zsync pigz libdeflate-dev libisal-dev libbenchmark-dev time bc curl openssl nginx-light jq)
# The cost section makes btrfs and XFS images when run as root.
if want cost && [ "$(id -u)" -eq 0 ]; then extra+=(btrfs-progs xfsprogs); fi
# The patches section: the baselines' tools, and tc for the shaped link.
if want patches; then extra+=(bsdiff rsync zstd iproute2); fi
missing=()
for p in "${extra[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""; [ "$(id -u)" -eq 0 ] || sudo=sudo
  echo "Installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZIRN_BENCH=ON > /dev/null
cmake --build "$build" -j2 --target zirn-launcher zirn-publish zirn-bench-data zirn-bench-inflate \
  zirn-bench-delay zirn-bench-stall zirn-microbench zirn-launcher-rooted
launcher=${ZIRN_BENCH_LAUNCHER:-$repo/$build/zirn-launcher}
stallprobe=${ZIRN_BENCH_STALL:-$repo/$build/bench/zirn-bench-stall}
publish=$repo/$build/zirn-publish
tools=$repo/$build/bench

mkdir -p "$work/server"
cd "$work"
log=/tmp/zirn-nginx-$port/access.log
results=$work/results.txt
: > "$results"

say() { printf '\n\033[1m== %s\033[0m\n' "$*" >&2; }
row() { printf '%s\n' "$*" >> "$results"; }

echo "Load before the run: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores" | tee -a "$results"

# ---------------------------------------------------------------- data and servers
# The data are deterministic; they are made again (and republished) when this number changes, as
# it must whenever zirn-bench-data writes other bytes.
stamp=data-3
# The same for what zirn-publish made of them: change it whenever zirn-publish lays out objects or
# cuts chunks otherwise.
published=$stamp+chunks-6
data() { # NAME ARGS...: data/NAME/ZIRN.app
  local name=$1; shift
  if [ "$(cat "data/$name.stamp" 2>/dev/null)" != "$stamp" ]; then
    say "Making $name"
    mkdir -p "data/$name"
    "$tools/zirn-bench-data" "$@" "data/$name"
    echo "$stamp" > "data/$name.stamp"
  fi
}

# publish SERVER APPDIR BUILD [AVG]: publishes into server/SERVER; AVG sets min AVG/4, max AVG*4.
publish() {
  local out=server/$1 app=$2 build=$3 avg=${4:-}
  local sizes=()
  [ -z "$avg" ] || sizes=(--min-chunk $((avg / 4)) --avg-chunk "$avg" --max-chunk $((avg * 4)))
  "$publish" release --key "$key" --app "$app" --build "$build" --out "$out" --date 2024-01-01 "${sizes[@]}" > /dev/null
}

# s1_publish: server/s1 offers S1 (data/s1) as build 1.
s1_publish() {
  [ -f server/s1/mac/latest.json ] && [ "$(cat server/s1.stamp 2>/dev/null)" = "$published" ] || {
    say "Publishing S1"; rm -rf server/s1; publish s1 data/s1/ZIRN.app 1; echo "$published" > server/s1.stamp; }
}

serve() { mkdir -p "$work/server"; "$repo/scripts/serve.sh" "$work/server" "$port" > /dev/null; }
stop_serving() { "$repo/scripts/serve.sh" --stop "$port"; }
delay_pid=""
# File systems mounted here (loop images, the small tmpfs), the loop devices attached for them and
# their image files: undone at the end, on failure and on interruption.
mounted=(); loops=(); images=()
unmount_all() {
  local m l
  cd "$work" 2>/dev/null || cd /
  for m in "${mounted[@]}"; do
    if mountpoint -q "$m" 2>/dev/null; then umount "$m" 2>/dev/null || umount -l "$m" || true; fi
    rmdir "$m" 2>/dev/null || true
  done
  for l in "${loops[@]}"; do losetup -d "$l" 2>/dev/null || true; done
  for l in "${images[@]}"; do rm -f "$l"; rmdir "$(dirname "$l")" 2>/dev/null || true; done
  mounted=(); loops=(); images=()
}
# The patches section's network namespaces and the nginx serving in one of them.
netns=()
netns_nginx=""
netns_down() {
  local n
  [ -z "$netns_nginx" ] || { [ -f "$netns_nginx/nginx.pid" ] && kill "$(cat "$netns_nginx/nginx.pid")" 2>/dev/null || true; }
  netns_nginx=""
  for n in "${netns[@]}"; do ip netns del "$n" 2>/dev/null || true; done
  netns=()
}
cleanup() {
  stop_serving || true
  [ -z "$delay_pid" ] || kill "$delay_pid" 2>/dev/null || true
  unmount_all
  netns_down
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Bytes and requests nginx logged under a path prefix since the log was last emptied.
served_bytes() { awk -v p="$1" 'index($7, p) == 1 { s += $10 } END { print s + 0 }' "$log"; }
served_requests() { awk -v p="$1" 'index($7, p) == 1 { n++ } END { print n + 0 }' "$log"; }

# ---------------------------------------------------------------- measuring
# measure NAME PREP CMD...: runs PREP (untimed) and CMD $runs times; prints the median wall, the
# median CPU (user + system) and the largest peak RSS, and keeps them as wall_NAME etc.
declare -A wall cpu rss packed
measure() {
  local name=$1 prep=$2; shift 2
  local walls=() cpus=() peak=0 i
  for ((i = 0; i < runs; i++)); do
    eval "$prep"
    sync
    # What must still be unwritten when the run starts (another program's writes).
    [ -z "${unsynced:-}" ] || eval "$unsynced"
    # Wall time to the nanosecond (time's own is in hundredths, too coarse for the short rows).
    local start end
    start=$(date +%s%N)
    if ! /usr/bin/time -f '%e %U %S %M' -o "$work/time.txt" "$@" > "$work/out.txt" 2>&1; then
      echo "$name failed:" >&2; tail -5 "$work/out.txt" >&2; exit 1
    fi
    end=$(date +%s%N)
    read -r w u s m < <(tail -1 "$work/time.txt")
    w=$(echo "scale=4; ($end - $start) / 1000000000" | bc -l | sed 's/^\./0./')
    walls+=("$w"); cpus+=("$(echo "$u + $s" | bc -l)")
    [ "$m" -gt "$peak" ] && peak=$m
  done
  wall[$name]=$(printf '%s\n' "${walls[@]}" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')
  cpu[$name]=$(printf '%s\n' "${cpus[@]}" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')
  rss[$name]=$(echo "scale=1; $peak / 1024" | bc -l)
  echo "  $name: walls ${walls[*]}" >&2
}
ratio() { echo "scale=2; $1 / $2" | bc -l | sed 's/^\./0./'; }
line() { # NAME LABEL [RATIO-TEXT]
  printf '%-48s %8.3f %8.2f %9.1f  %s\n' "$2" "${wall[$1]}" "${cpu[$1]}" "${rss[$1]}" "${3:-}" | tee -a "$results"
}
header() {
  printf '\n%s\n%-48s %8s %8s %9s  %s\n' "$1" "row" "wall s" "CPU s" "RSS MiB" "ratio" | tee -a "$results"
}

# stall_probe SERVERPATH GAMEDIR: the stall probe's line for a first install into GAMEDIR;
# probe_field NAME LINE: one figure of it.
stall_probe() { env ZIRN_UPDATES="http://127.0.0.1:$port/$1/" ZIRN_GAME_DIR="$2" "$stallprobe"; }
probe_field() { echo "$2" | sed "s/.* $1 \([0-9.]*\).*/\1/"; }
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

# launcher_cmd SERVERPATH GAMEDIR: sets `cmd` to the launcher's headless run.
launcher_cmd() { cmd=(env ZIRN_UPDATES="http://127.0.0.1:$port/$1/" ZIRN_GAME_DIR="$2" "$launcher" --headless); }
launch() { launcher_cmd "$@"; "${cmd[@]}"; }

serve

# ---------------------------------------------------------------- S1: first install
# s1_floor_prepare: floor/ holds what the naive pipelines run: curl.cfg (every object S1's first
# install fetches, into floor/objects), the lists to inflate and hash, naive.sh and
# naive-durable.sh; they name floor/ relatively, so they run in any folder with a copy of it.
s1_floor_prepare() {
  objects=(server/s1/mac/files/*)
  object_bytes=$(du -cb "${objects[@]}" | tail -1 | cut -f1)
  # The floors fetch exactly the objects the launcher fetches.
  rm -rf floor && mkdir -p floor/objects floor/content
  : > floor/curl.cfg; : > floor/inflate.list; : > floor/hash.list
  for f in "${objects[@]}"; do
    name=$(basename "$f")
    printf 'url = "http://127.0.0.1:%s/s1/mac/files/%s"\noutput = "floor/objects/%s"\n' "$port" "$name" "$name" >> floor/curl.cfg
    if [[ $name == *.z ]]; then
      echo "floor/objects/$name floor/content/${name%.z}" >> floor/inflate.list
      echo "floor/content/${name%.z}" >> floor/hash.list
    else
      echo "floor/objects/$name" >> floor/hash.list
    fi
  done
  cat > floor/naive.sh <<'NAIVE'
set -e
curl --parallel --parallel-max 4 -s -K floor/curl.cfg
"$1" < floor/inflate.list
xargs openssl dgst -sha256 < floor/hash.list > /dev/null
NAIVE
  # The same, durable: a launcher flushes what it installed before it trusts it.
  { cat floor/naive.sh; echo 'sync -f floor/content'; } > floor/naive-durable.sh
}

if want install; then
  data s1 s1
  s1_publish
  s1_floor_prepare

  say "S1: launcher first install ($runs runs)"
  launcher_cmd s1 "$work/game-s1"
  measure s1_launcher 'rm -rf game-s1' "${cmd[@]}"
  grep -q "ready: Up to date" out.txt || { echo "The launcher didn't finish the install" >&2; exit 1; }
  say "S1: curl --parallel-max 4 to disk"
  measure s1_curl 'rm -rf floor/objects/* floor/content/*' curl --parallel --parallel-max 4 -s -K floor/curl.cfg
  say "S1: naive pipeline curl, inflate, openssl dgst"
  measure s1_naive 'rm -rf floor/objects/* floor/content/*' bash floor/naive.sh "$tools/zirn-bench-inflate"
  say "S1: the naive pipeline, then sync -f of its output"
  measure s1_naive_durable 'rm -rf floor/objects/* floor/content/*' bash floor/naive-durable.sh "$tools/zirn-bench-inflate"

  say "S1: interface-thread stalls ($runs runs)"
  p99s=(); maxes=(); installing=()
  for ((i = 0; i < runs; i++)); do
    rm -rf game-s1; sync
    out=$(stall_probe s1 "$work/game-s1")
    echo "  $out" >&2
    p99s+=("$(probe_field stall_p99_ms "$out")")
    maxes+=("$(probe_field stall_max_ms "$out")")
    installing+=("$(probe_field installing_stall_max_ms "$out")")
  done
  rm -rf game-s1 floor/objects/* floor/content/*

  header "S1: first install of 1 GiB in 301 files ($(echo "scale=0; $object_bytes / 1000000" | bc) MB of objects in ${#objects[@]} objects; median of $runs)"
  line s1_launcher "launcher --headless, nothing to ready (durable)" \
    "$(ratio "${wall[s1_launcher]}" "${wall[s1_naive_durable]}")x naive durable, $(ratio "${wall[s1_launcher]}" "${wall[s1_naive]}")x naive, $(ratio "${wall[s1_launcher]}" "${wall[s1_curl]}")x curl"
  line s1_curl "curl --parallel --parallel-max 4 to disk"
  line s1_naive "naive: curl p4, then inflate, then openssl sha256"
  line s1_naive_durable "naive, then sync -f of its output"
  row "interface-thread lateness while downloading (5 ms timer): p99 $(median "${p99s[@]}") ms (median of runs), max $(printf '%s\n' "${maxes[@]}" | sort -g | tail -1) ms; while installing: max $(printf '%s\n' "${installing[@]}" | sort -g | tail -1) ms"
  tail -1 "$results"
fi

# ---------------------------------------------------------------- 4 GiB: memory
if want big; then
  data big s1 4
  [ -f server/big/mac/latest.json ] && [ "$(cat server/big.stamp 2>/dev/null)" = "$published" ] || {
    say "Publishing the 4 GiB build"; rm -rf server/big; publish big data/big/ZIRN.app 1; echo "$published" > server/big.stamp; }
  say "4 GiB: launcher first install (one run)"
  launcher_cmd big "$work/game-big"
  runs_before=$runs; runs=1
  measure big_launcher 'rm -rf game-big' "${cmd[@]}"
  runs=$runs_before
  rm -rf game-big
  say "4 GiB: interface-thread stalls (one run)"
  sync
  big_stalls=$(stall_probe big "$work/game-big")
  echo "  $big_stalls" >&2
  rm -rf game-big
  header "4 GiB build of 1,200 files: first install (one run)"
  line big_launcher "launcher --headless, nothing to ready" \
    "$([ -n "${rss[s1_launcher]:-}" ] && echo "peak RSS $(ratio "${rss[big_launcher]}" "${rss[s1_launcher]}")x S1's")"
  row "interface-thread lateness (5 ms timer): downloading max $(probe_field stall_max_ms "$big_stalls") ms (p99 $(probe_field stall_p99_ms "$big_stalls") ms), installing max $(probe_field installing_stall_max_ms "$big_stalls") ms (the phase $(probe_field installing_s "$big_stalls") s)"
  tail -1 "$results"
fi

# ---------------------------------------------------------------- S2: update
s2_prepare() { # AVG: server/s2-AVG with build 2 offered and game-s2-AVG.v1 holding build 1
  local avg=$1 dir=s2-$1
  if [ "$(cat "server/$dir.stamp" 2>/dev/null)" != "$published" ] || [ ! -d "game-$dir.v1" ]; then
    say "Publishing S2 at ${avg} bytes average"
    rm -rf "server/$dir" "game-$dir.v1"
    publish "$dir" data/s2v1/ZIRN.app 1 "$avg"
    launch "$dir" "$work/game-$dir.v1" > /dev/null
    publish "$dir" data/s2v2/ZIRN.app 2 "$avg"
    echo "$published" > "server/$dir.stamp"
  fi
}
# casync_prepare AVG: a store holding both versions, as a server would
casync_prepare() {
  local avg=$1 dir=server/casync-$1
  if [ "$(cat "$dir.stamp" 2>/dev/null)" != "$stamp" ]; then
    say "casync make at ${avg} bytes average"
    rm -rf "$dir"; mkdir -p "$dir"
    local sizes=()
    [ "$avg" = default ] || sizes=(--chunk-size="$((avg / 4)):$avg:$((avg * 4))")
    casync make "${sizes[@]}" --store="$dir/store" "$dir/v1.caibx" data/s2v1/ZIRN.app/Contents/Resources/world.pak > /dev/null
    casync make "${sizes[@]}" --store="$dir/store" "$dir/v2.caibx" data/s2v2/ZIRN.app/Contents/Resources/world.pak > /dev/null
    echo "$stamp" > "$dir.stamp"
  fi
}
declare -A s2_bytes s2_requests
if want update || want chunks; then
  data s2v1 s2 1
  data s2v2 s2 2
fi
if want update; then
  header "S2: update of one 500 MiB file (ten 100 KiB regions overwritten, 1,000,000 bytes inserted; median of $runs)"
  printf '%-48s %8s %8s %9s  %s\n' "" "" "" "" "MB on the wire (requests)" >> "$results"
  for avg in 65536 262144 1048576; do
    s2_prepare $avg
    : > "$log"
    launcher_cmd "s2-$avg" "$work/game-s2"
    measure "s2_$avg" "rm -rf game-s2; cp -a game-s2-$avg.v1 game-s2; : > $log" "${cmd[@]}"
    grep -q "ready: Up to date" out.txt || { echo "The S2 update didn't finish" >&2; exit 1; }
    s2_bytes[$avg]=$(served_bytes "/s2-$avg/"); s2_requests[$avg]=$(served_requests "/s2-$avg/")
    files=$(served_bytes "/s2-$avg/mac/files/")
    line "s2_$avg" "launcher, chunks $((avg / 4096))K/$((avg / 1024))K/$((avg / 256))K avg" \
      "$(echo "scale=2; ${s2_bytes[$avg]} / 1000000" | bc) MB (${s2_requests[$avg]}), objects $(echo "scale=2; $files / 1000000" | bc) MB"
  done
  rm -rf game-s2
  for avg in default 65536 262144 1048576; do
    casync_prepare $avg
    label=$([ $avg = default ] && echo "default 16K/64K/256K" || echo "$((avg / 4096))K/$((avg / 1024))K/$((avg / 256))K")
    measure "casync_$avg" "rm -f casync-out.pak; : > $log" casync extract \
      --store="http://127.0.0.1:$port/casync-$avg/store" --seed=data/s2v1/ZIRN.app/Contents/Resources/world.pak \
      "http://127.0.0.1:$port/casync-$avg/v2.caibx" casync-out.pak
    cmp -s casync-out.pak data/s2v2/ZIRN.app/Contents/Resources/world.pak || { echo "casync extracted wrong bytes" >&2; exit 1; }
    line "casync_$avg" "casync extract --seed, $label" \
      "$(echo "scale=2; $(served_bytes "/casync-$avg/") / 1000000" | bc) MB ($(served_requests "/casync-$avg/"))"
  done
  rm -f casync-out.pak
  if [ ! -f server/zsync/v2.pak.zsync ] || [ "$(cat server/zsync.stamp 2>/dev/null)" != "$stamp" ]; then
    rm -rf server/zsync; mkdir -p server/zsync
    cp data/s2v2/ZIRN.app/Contents/Resources/world.pak server/zsync/v2.pak
    (cd server/zsync && zsyncmake -u "http://127.0.0.1:$port/zsync/v2.pak" -o v2.pak.zsync v2.pak > /dev/null)
    echo "$stamp" > server/zsync.stamp
  fi
  measure zsync "rm -f zsync-out.pak*; : > $log" zsync -q -i data/s2v1/ZIRN.app/Contents/Resources/world.pak \
    -o zsync-out.pak "http://127.0.0.1:$port/zsync/v2.pak.zsync"
  cmp -s zsync-out.pak data/s2v2/ZIRN.app/Contents/Resources/world.pak || { echo "zsync produced wrong bytes" >&2; exit 1; }
  line zsync "zsync -i v1 (default block size)" \
    "$(echo "scale=2; $(served_bytes /zsync/) / 1000000" | bc) MB ($(served_requests /zsync/)), control file $(echo "scale=2; $(stat -c %s server/zsync/v2.pak.zsync) / 1000000" | bc) MB"
  rm -f zsync-out.pak*
fi

# ---------------------------------------------------------------- up-to-date check
if want uptodate; then
  data small small 20000
  if [ "$(cat server/small.stamp 2>/dev/null)" != "$published" ] || [ ! -f game-small/installed.json ]; then
    say "Publishing and installing 20,000 small files"
    rm -rf server/small game-small
    publish small data/small/ZIRN.app 1
    launch small "$work/game-small" > /dev/null
    echo "$published" > server/small.stamp
  fi
  say "Up-to-date check of 20,000 files"
  launcher_cmd small "$work/game-small"
  measure uptodate_launcher ':' "${cmd[@]}"
  grep -q "ready: Up to date" out.txt || { echo "The up-to-date check failed" >&2; exit 1; }
  cat > floor-uptodate.sh <<FLOOR
curl -s -o /dev/null http://127.0.0.1:$port/small/mac/latest.json
curl -s -o /dev/null http://127.0.0.1:$port/small/mac/latest.json.sig
find "$work/game-small/ZIRN.app" -type f -printf '%s\n' > /dev/null
FLOOR
  measure uptodate_floor ':' bash floor-uptodate.sh
  # The same check by a launcher built with the test root key, over a copy of the tree whose
  # manifest expires and that offers a list of release keys: two small requests more, at once.
  say "Up-to-date check of 20,000 files with a root key"
  rm -rf server/small-rooted && cp -al server/small server/small-rooted
  rm server/small-rooted/mac/latest.json* # replaced by the refresh below, never written through
  cp server/small/mac/latest.json server/small/mac/latest.json.sig server/small-rooted/mac/
  "$publish" refresh server/small-rooted --key "$key" --expires 30 > /dev/null
  "$publish" keys server/small-rooted --root-key "$repo/tests/keys/test-root-key.pem" \
    --release-key "$(cat "$repo/tests/keys/test-release-key.pub")" --expires 30 > /dev/null
  rm -rf game-small-rooted && cp -al game-small game-small-rooted && rm game-small-rooted/installed.json &&
    cp game-small/installed.json game-small-rooted/
  rooted_cmd=(env ZIRN_UPDATES="http://127.0.0.1:$port/small-rooted/" ZIRN_GAME_DIR="$work/game-small-rooted"
    "$repo/$build/tests/main/zirn-launcher-rooted" --headless)
  "${rooted_cmd[@]}" > out.txt # the first check keeps what it trusts; the measured ones write nothing
  measure uptodate_rooted ':' "${rooted_cmd[@]}"
  grep -q "ready: Up to date" out.txt || { echo "The up-to-date check with a root key failed" >&2; exit 1; }

  # The same check by a launcher that follows a channel whose build is the live one: its manifest
  # and signature, two requests more, one after the other.
  say "Up-to-date check of 20,000 files on a channel"
  mkdir -p server/small/mac/channels/beta
  cp server/small/mac/latest.json server/small/mac/latest.json.sig server/small/mac/channels/beta/
  : > "$log"
  env ZIRN_UPDATES="http://127.0.0.1:$port/small/" ZIRN_GAME_DIR="$work/game-small" \
    "$launcher" --headless --channel beta > out.txt
  grep -q "ready: Up to date" out.txt || { echo "The up-to-date check on a channel failed" >&2; exit 1; }
  channel_requests=$(served_requests /small/)
  : > "$log"
  "${cmd[@]}" > out.txt
  plain_requests=$(served_requests /small/)
  measure uptodate_channel ':' env ZIRN_UPDATES="http://127.0.0.1:$port/small/" ZIRN_GAME_DIR="$work/game-small" \
    "$launcher" --headless --channel beta
  rm -rf server/small/mac/channels

  header "Up-to-date check of an installed build of 20,000 files (median of $runs)"
  line uptodate_launcher "launcher --headless, already up to date" \
    "$(ratio "${wall[uptodate_launcher]}" "${wall[uptodate_floor]}")x floor, $plain_requests requests"
  line uptodate_rooted "the same, built with a root key (keys.json)" \
    "$(ratio "${wall[uptodate_rooted]}" "${wall[uptodate_launcher]}")x without"
  line uptodate_channel "the same, following a channel at the live build" \
    "$(ratio "${wall[uptodate_channel]}" "${wall[uptodate_launcher]}")x without, $channel_requests requests"
  line uptodate_floor "two curl requests + stat of every file"
fi

# ---------------------------------------------------------------- update cost
# cost_prepare NAME DATA: server/NAME offers build 2 of DATA (build 1 plus one 100 KiB file and a
# changed Info.plist), game-NAME.v1 holds build 1 as the launcher installed it.
cost_prepare() {
  local name=$1 data=$2
  if [ "$(cat "server/$name.stamp" 2>/dev/null)" != "$published" ] || [ ! -d "game-$name.v1" ]; then
    say "Publishing and installing build 1 of $name"
    rm -rf "server/$name" "game-$name.v1" "data/$name-b2"
    publish "$name" "data/$data/ZIRN.app" 1
    launch "$name" "$work/game-$name.v1" > /dev/null
    # Build 2 shares build 1's files by hard links; what changes is replaced, never written through.
    mkdir -p "data/$name-b2" && cp -al "data/$data/ZIRN.app" "data/$name-b2/ZIRN.app"
    head -c 102400 < <(openssl enc -aes-128-ctr -nosalt -pass "pass:$name" -pbkdf2 < /dev/zero 2>/dev/null) \
      > "data/$name-b2/ZIRN.app/Contents/Resources/patch-2.pak"
    sed 's/<\/dict>/<key>ZIRNPatch<\/key><string>2<\/string><\/dict>/' "data/$data/ZIRN.app/Contents/Info.plist" \
      > "data/$name-b2/plist" && mv "data/$name-b2/plist" "data/$name-b2/ZIRN.app/Contents/Info.plist"
    publish "$name" "data/$name-b2/ZIRN.app" 2
    echo "$published" > "server/$name.stamp"
  fi
}
# peak_disk DIR CMD...: runs CMD while sampling the used bytes of DIR's file system every 5 ms;
# sets `peak_extra` to the most used beyond what was used before, in bytes.
peak_disk() {
  local dir=$1; shift
  local before peak used
  sync
  before=$(df -B1 --output=used "$dir" | tail -1)
  peak=$before
  "$@" > "$work/out.txt" 2>&1 &
  local pid=$!
  while kill -0 "$pid" 2>/dev/null; do
    used=$(df -B1 --output=used "$dir" | tail -1)
    [ "$used" -gt "$peak" ] && peak=$used
    sleep 0.005
  done
  wait "$pid"
  peak_extra=$((peak - before))
}
# cost_floor_cfg NAME: floor-NAME.cfg in the work folder asks curl for build 2's manifest, its
# signature and the objects build 1 lacks, into floor-NAME/ of the folder curl runs in.
cost_floor_cfg() {
  local name=$1 o f
  : > "$work/floor-$name.cfg"
  for f in latest.json latest.json.sig; do
    printf 'url = "http://127.0.0.1:%s/%s/mac/%s"\noutput = "floor-%s/%s"\n' "$port" "$name" "$f" "$name" "$f" >> "$work/floor-$name.cfg"
  done
  digests() { grep -o '"sha256":"[0-9a-f]*"' "$work/server/$name/mac/builds/$1.json" | cut -d'"' -f4 | sort -u; }
  for o in $(comm -13 <(digests 1) <(digests 2)); do
    f=$(ls "$work/server/$name/mac/files/$o"* 2>/dev/null | head -1 || true)
    [ -n "$f" ] || continue # a chunked file's own digest names no object
    printf 'url = "http://127.0.0.1:%s/%s/mac/files/%s"\noutput = "floor-%s/%s"\n' "$port" "$name" "$(basename "$f")" "$name" "$(basename "$f")" >> "$work/floor-$name.cfg"
  done
}
# cost_update NAME KEY COPY...: in the current folder (the file system measured), which holds
# game-NAME.v1 (build 1 as the launcher installed it), the update of a copy of it made by COPY
# (cp -al, or cp -a --reflink=always) to build 2, its peak extra disk, and the floor: the bundle
# copied the same way, the manifest, its signature and the new objects by curl, then everything
# flushed. Keeps wall[KEY_launcher], wall[KEY_floor] and peak_of[KEY].
declare -A peak_of
cost_update() {
  local name=$1 key=$2; shift 2
  local copy="$*" here
  here=$(pwd)
  launcher_cmd "$name" "$here/game-$name"
  measure "${key}_launcher" "rm -rf game-$name; $copy game-$name.v1 game-$name" "${cmd[@]}"
  grep -q "ready: Up to date Build 2" "$work/out.txt" || { echo "The $name update didn't finish ($key)" >&2; exit 1; }
  rm -rf "game-$name"; $copy "game-$name.v1" "game-$name"
  peak_disk "$here" "${cmd[@]}"
  peak_of[$key]=$peak_extra
  cost_floor_cfg "$name"
  cat > "$work/floor-$key.sh" <<FLOOR
set -e
$copy game-$name.v1/ZIRN.app floor-$name/ZIRN.app
curl --parallel --parallel-max 4 -s -K $work/floor-$name.cfg
sync -f floor-$name
FLOOR
  measure "${key}_floor" "rm -rf floor-$name; mkdir floor-$name" bash "$work/floor-$key.sh"
  rm -rf "floor-$name" "game-$name"
}
# durability_modes FS: the ZIRN_DURABILITY modes worth measuring there ("commit" is btrfs's own).
durability_modes() { if [ "$1" = btrfs ]; then echo each commit barrier; else echo each barrier; fi; }
# durability_update FS COPY...: in the current folder, as cost_update, the 1 GiB update with each
# ZIRN_DURABILITY mode, on a quiet file system and with 1 GiB of another program's data still
# unwritten when it starts; keeps wall[dur_upd_FS_MODE] and wall[dur_busy_FS_MODE].
durability_update() {
  local fs=$1 mode here; shift
  local copy="$*"
  here=$(pwd)
  for mode in $(durability_modes "$fs"); do
    say "Durability on $fs: the 1 GiB update, ZIRN_DURABILITY=$mode ($runs runs)"
    launcher_cmd cost1 "$here/game-cost1"
    measure "dur_upd_${fs}_$mode" "rm -rf game-cost1; $copy game-cost1.v1 game-cost1" env ZIRN_DURABILITY=$mode "${cmd[@]}"
    grep -q "ready: Up to date Build 2" "$work/out.txt" || { echo "The 1 GiB update ($fs, $mode) didn't finish" >&2; exit 1; }
    say "Durability on $fs: the same with 1 GiB of another program's data unwritten (3 runs)"
    local runs_here=$runs
    runs=3
    unsynced="head -c 1G /dev/zero > other-program.bin"
    measure "dur_busy_${fs}_$mode" "rm -rf game-cost1 other-program.bin; $copy game-cost1.v1 game-cost1" \
      env ZIRN_DURABILITY=$mode "${cmd[@]}"
    unsynced=""
    runs=$runs_here
    rm -f other-program.bin
  done
  rm -rf game-cost1
}
# durability_install FS: in the current folder, S1's first install with ZIRN_DURABILITY=each and
# =barrier, and the naive pipeline then sync -f (a copy of floor/ from s1_floor_prepare); keeps
# wall[dur_ins_FS_MODE] and wall[dur_ins_FS_naive].
durability_install() {
  local fs=$1 mode here
  here=$(pwd)
  for mode in $(durability_modes "$fs"); do
    say "Durability on $fs: S1's first install, ZIRN_DURABILITY=$mode ($runs runs)"
    launcher_cmd s1 "$here/game-s1"
    measure "dur_ins_${fs}_$mode" 'rm -rf game-s1' env ZIRN_DURABILITY=$mode "${cmd[@]}"
    grep -q "ready: Up to date" "$work/out.txt" || { echo "S1's first install ($fs, $mode) didn't finish" >&2; exit 1; }
  done
  rm -rf game-s1
  say "Durability on $fs: S1's naive pipeline, then sync -f ($runs runs)"
  if [ "$here" != "$work" ]; then
    rm -rf floor && mkdir -p floor/objects floor/content
    cp "$work"/floor/{curl.cfg,inflate.list,hash.list,naive-durable.sh} floor/
  fi
  measure "dur_ins_${fs}_naive" 'rm -rf floor/objects/* floor/content/*' bash floor/naive-durable.sh "$tools/zirn-bench-inflate"
  rm -rf floor/objects/* floor/content/*
  [ "$here" = "$work" ] || rm -rf floor
}
# fs_mount TYPE: a 4 GiB sparse image (room for the 1 GiB game twice, and for the naive pipeline's
# objects beside its output) formatted TYPE (btrfs or xfs) on a loop device, mounted on fs/TYPE;
# sets `mnt`. Needs root.
fs_mount() {
  local type=$1 img=$work/fs/$1.img l
  mnt=$work/fs/$type
  mkdir -p "$mnt"
  # What an interrupted run may have left.
  mountpoint -q "$mnt" && umount "$mnt"
  for l in $(losetup -j "$img" -O NAME -n 2>/dev/null); do losetup -d "$l"; done
  rm -f "$img"; truncate -s 4G "$img"
  images+=("$img")
  # Direct I/O: the image's writes reach the disk when the file system flushes, not a second
  # page cache in between.
  l=$(losetup -f --show --direct-io=on --sector-size 4096 "$img")
  loops+=("$l")
  case $type in
    btrfs) mkfs.btrfs -q -f "$l" > /dev/null 2>&1 ;;
    xfs) mkfs.xfs -q -f -m reflink=1 "$l" ;;
  esac
  mount "$l" "$mnt"
  mounted+=("$mnt")
  [ "$type" != xfs ] || xfs_info "$mnt" | grep -q 'reflink=1' || { echo "$mnt: XFS without reflink" >&2; exit 1; }
}
if want cost; then
  data s1 s1
  data big s1 4
  cost_prepare cost1 s1
  cost_prepare cost4 big
  # Rows of a tenth of a second vary more from run to run: more runs for their medians.
  runs_before=$runs
  runs=$(( runs > 7 ? runs : 7 ))
  header "Update cost: build 2 adds one 100 KiB file and changes Info.plist (median of $runs)"
  for name in cost1 cost4; do
    say "Update cost: $name"
    cost_update "$name" "$name" cp -al
    line "${name}_launcher" "launcher, $([ $name = cost1 ] && echo 1 || echo 4) GiB build" \
      "$(ratio "${wall[${name}_launcher]}" "${wall[${name}_floor]}")x floor, peak extra disk $(echo "scale=1; ${peak_of[$name]} / $MiB" | bc) MiB"
    line "${name}_floor" "floor: cp -al, curl manifest + signature + new objects, sync -f"
  done
  row "4 GiB update: $(ratio "${wall[cost4_launcher]}" "${wall[cost1_launcher]}")x the 1 GiB update's time (the floor's own: $(ratio "${wall[cost4_floor]}" "${wall[cost1_floor]}")x)"
  tail -1 "$results"
  runs=$runs_before
  # The same 1 GiB update on a file system with 48 MiB free: a tmpfs holding build 1, shrunk to
  # that margin (needs root).
  if [ "$(id -u)" -eq 0 ]; then
    say "Update cost: the 1 GiB update with 48 MiB free"
    mkdir -p small-disk && mount -t tmpfs -o size=2g zirn-bench small-disk
    mounted+=("$work/small-disk")
    cp -a game-cost1.v1 small-disk/game
    used=$(df -B1 --output=used small-disk | tail -1)
    mount -o remount,size=$(( (used + 48 * MiB) / 4096 * 4096 )) small-disk
    free=$(df -B1 --output=avail small-disk | tail -1)
    if env ZIRN_UPDATES="http://127.0.0.1:$port/cost1/" ZIRN_GAME_DIR="$work/small-disk/game" "$launcher" --headless > out.txt 2>&1 &&
      grep -q "ready: Up to date Build 2" out.txt; then
      row "1 GiB update with $((free / MiB)) MiB free: done ($(tail -1 out.txt))"
    else
      row "1 GiB update with $((free / MiB)) MiB free: FAILED ($(tail -1 out.txt))"
    fi
    tail -1 "$results"
    umount small-disk && rmdir small-disk
    unset 'mounted[-1]'
  fi

  # The 1 GiB update on btrfs and XFS (loop-mounted images, as root), where build 1 is cloned
  # (cp -a --reflink=always) for the launcher and for the floor instead of linked; and on each file
  # system, the update and S1's first install with each durability mode.
  s1_publish
  s1_floor_prepare
  rm -rf floor/objects/* floor/content/*
  here_fs=$(findmnt -n -o FSTYPE -T "$work" || echo work)
  # The work folder's rows keep their own names if it is on btrfs or XFS itself.
  [ "$here_fs" != btrfs ] && [ "$here_fs" != xfs ] || here_fs="$here_fs-work"
  filesystems=("$here_fs")
  cost_runs=$(( runs > 7 ? runs : 7 ))
  runs_before=$runs
  runs=$cost_runs
  durability_update "$here_fs" cp -al
  runs=$runs_before
  durability_install "$here_fs"
  if [ "$(id -u)" -eq 0 ]; then
    for type in btrfs xfs; do
      say "Update cost on $type: a 4 GiB image, build 1 copied in"
      fs_mount "$type"
      cp -a game-cost1.v1 "$mnt/game-cost1.v1"
      cd "$mnt"
      runs=$cost_runs
      say "Update cost on $type: the 1 GiB update ($runs runs)"
      cost_update cost1 "cost1_$type" cp -a --reflink=always
      durability_update "$type" cp -a --reflink=always
      runs=$runs_before
      rm -rf game-cost1.v1
      durability_install "$type"
      cd "$work"
      unmount_all
      filesystems+=("$type")
    done
    fs_label() { case $1 in btrfs) echo btrfs ;; xfs) echo XFS ;; *) echo "$1" ;; esac; }
    header "Update cost on btrfs and XFS: the 1 GiB update on a loop-mounted 4 GiB image, build 1 cloned by cp -a --reflink=always (median of $cost_runs)"
    for type in btrfs xfs; do
      line "cost1_${type}_launcher" "launcher, 1 GiB build, $(fs_label $type)" \
        "$(ratio "${wall[cost1_${type}_launcher]}" "${wall[cost1_${type}_floor]}")x floor, peak extra disk $(echo "scale=1; ${peak_of[cost1_$type]} / $MiB" | bc) MiB"
      line "cost1_${type}_floor" "floor: cp -a --reflink=always, curl, sync -f"
    done
  else
    row "Update cost on btrfs and XFS: skipped (mounting loop images needs root)"
    tail -1 "$results"
  fi
  wall[cost1_${here_fs}_launcher]=${wall[cost1_launcher]}; wall[cost1_${here_fs}_floor]=${wall[cost1_floor]}
  peak_of[cost1_$here_fs]=${peak_of[cost1]}
  for type in "${filesystems[@]}"; do
    row "$(printf '1 GiB update on %-6s launcher %6.3f s, floor %6.3f s: %5sx floor (target 4x), peak extra disk %5s MiB (target 16)' \
      "$type:" "${wall[cost1_${type}_launcher]}" "${wall[cost1_${type}_floor]}" \
      "$(ratio "${wall[cost1_${type}_launcher]}" "${wall[cost1_${type}_floor]}")" \
      "$(echo "scale=1; ${peak_of[cost1_$type]} / $MiB" | bc | sed 's/^\./0./')")"
    tail -1 "$results"
  done

  header "Durability per file system (ZIRN_DURABILITY): the 1 GiB update (median of $cost_runs), S1's first install (median of $runs)"
  # each: a flush per written file, clone and folder; commit: a flush per written file, then one
  # btrfs transaction commit; barrier: one syncfs, which also writes out other programs' data.
  mode_label() { case $1 in each) echo "each file flushed" ;; commit) echo "files, then one commit" ;; *) echo "one syncfs" ;; esac; }
  for type in "${filesystems[@]}"; do
    for mode in $(durability_modes "$type"); do
      line "dur_upd_${type}_$mode" "$type: 1 GiB update, $(mode_label $mode)" \
        "$(ratio "${wall[dur_upd_${type}_$mode]}" "${wall[dur_upd_${type}_each]}")x each"
    done
    for mode in $(durability_modes "$type"); do
      line "dur_busy_${type}_$mode" "$type: the same, 1 GiB of others unwritten, $mode" \
        "$(ratio "${wall[dur_busy_${type}_$mode]}" "${wall[dur_busy_${type}_each]}")x each"
    done
    for mode in $(durability_modes "$type"); do
      line "dur_ins_${type}_$mode" "$type: S1 first install, $(mode_label $mode)" \
        "$(ratio "${wall[dur_ins_${type}_$mode]}" "${wall[dur_ins_${type}_each]}")x each, $(ratio "${wall[dur_ins_${type}_$mode]}" "${wall[dur_ins_${type}_naive]}")x naive durable"
    done
    line "dur_ins_${type}_naive" "$type: S1 naive pipeline, then sync -f"
  done
fi

# ---------------------------------------------------------------- chunk sizes under latency
if want chunks; then
  say "Chunk sizes with 30 ms of added round trip"
  dport=$((port + 1))
  "$tools/zirn-bench-delay" "$dport" "$port" 15 & delay_pid=$!
  sleep 0.3
  header "Chunk size trade-off, 30 ms added round trip (delaying proxy), one run each"
  printf '%-14s %14s %12s %14s %14s %12s\n' "avg chunk" "S1 requests" "S1 install s" "S2 MB" "S2 requests" "S2 update s" | tee -a "$results"
  for avg in 65536 262144 1048576; do
    [ "$(cat "server/s1-$avg.stamp" 2>/dev/null)" = "$published" ] || {
      rm -rf "server/s1-$avg"; publish "s1-$avg" data/s1/ZIRN.app 1 "$avg"; echo "$published" > "server/s1-$avg.stamp"; }
    s2_prepare $avg
    rm -rf game-s1; sync; : > "$log"
    start=$(date +%s.%N)
    env ZIRN_UPDATES="http://127.0.0.1:$dport/s1-$avg/" ZIRN_GAME_DIR="$work/game-s1" "$launcher" --headless > out.txt
    s1_time=$(echo "$(date +%s.%N) - $start" | bc -l)
    s1_req=$(served_requests "/s1-$avg/")
    rm -rf game-s1 game-s2; cp -a "game-s2-$avg.v1" game-s2; sync; : > "$log"
    start=$(date +%s.%N)
    env ZIRN_UPDATES="http://127.0.0.1:$dport/s2-$avg/" ZIRN_GAME_DIR="$work/game-s2" "$launcher" --headless > out.txt
    s2_time=$(echo "$(date +%s.%N) - $start" | bc -l)
    printf '%-14s %14s %12.2f %14.2f %14s %12.2f\n' "$((avg / 1024)) KiB" "$s1_req" "$s1_time" \
      "$(echo "scale=2; $(served_bytes "/s2-$avg/") / 1000000" | bc)" "$(served_requests "/s2-$avg/")" "$s2_time" | tee -a "$results"
    rm -rf game-s1 game-s2
  done
  kill "$delay_pid"; delay_pid=""
fi

# ---------------------------------------------------------------- zirn-publish: verify and prune
if want publish; then
  data s1 s1
  s1_publish
  # The floor of a check from disk: every DEFLATE object inflated (libdeflate), then the content of
  # every object hashed by openssl, each on one core.
  rm -rf check && mkdir -p check/content
  : > check/inflate.list; : > check/hash.list
  for f in server/s1/mac/files/*; do
    name=$(basename "$f")
    if [[ $name == *.z ]]; then
      echo "$f check/content/${name%.z}" >> check/inflate.list
      echo "check/content/${name%.z}" >> check/hash.list
    else
      echo "$f" >> check/hash.list
    fi
  done
  cat > check/floor.sh <<'FLOOR'
set -e
"$1" < check/inflate.list
xargs openssl dgst -sha256 < check/hash.list > /dev/null
FLOOR
  cat server/s1/mac/files/* > /dev/null # both read from the page cache
  say "Verify: the floor, zirn-publish verify from disk and over HTTP, the launcher's first install"
  measure verify_floor 'rm -rf check/content/*' bash check/floor.sh "$tools/zirn-bench-inflate"
  measure verify_disk '' "$publish" verify server/s1 --public-key "$(cat "$repo/tests/keys/test-release-key.pub")"
  measure verify_http '' "$publish" verify "http://127.0.0.1:$port/s1/"
  launcher_cmd s1 "$work/game-s1"
  measure verify_install 'rm -rf game-s1' "${cmd[@]}"
  rm -rf game-s1 check

  # Twenty releases of S1; each rewrites three of its 1-16 MiB files and patches a 200 MiB one, with
  # bytes that depend only on the build number.
  if [ "$(cat server/prune20.stamp 2>/dev/null)" != "$published" ]; then
    say "Publishing 20 releases"
    rm -rf server/prune20 data/prune20; cp -a data/s1 data/prune20
    publish prune20 data/prune20/ZIRN.app 1
    mapfile -t middle < <(find data/prune20/ZIRN.app -type f -size +1M -size -17M | sort)
    mapfile -t large < <(find data/prune20/ZIRN.app -type f -size +100M | sort)
    for b in $(seq 2 20); do
      for k in 0 1 2; do
        f=${middle[$(( (b * 3 + k) % ${#middle[@]} ))]}
        head -c "$(stat -c %s "$f")" < <(openssl enc -aes-128-ctr -nosalt -pass "pass:$b-$k" -pbkdf2 < /dev/zero 2>/dev/null) > "$f.new"
        mv "$f.new" "$f"
      done
      printf 'patch %d' "$b" | dd of="${large[$(( b % ${#large[@]} ))]}" bs=1 conv=notrunc status=none \
        seek=$(( (b * 7919 * 4096) % (150 * MiB) + MiB ))
      publish prune20 data/prune20/ZIRN.app "$b"
    done
    echo "$published" > server/prune20.stamp
  fi
  say "Prune: --keep 3 of 20 releases (on a hard-linked copy)"
  prune_before=$(du -sb server/prune20/mac/files | cut -f1)
  measure prune20 'rm -rf server/prune20-copy; cp -al server/prune20 server/prune20-copy' \
    "$publish" prune server/prune20-copy --keep 3
  prune_line=$(grep '^Removed .* objects' out.txt)
  prune_after=$(du -sb server/prune20-copy/mac/files | cut -f1)
  rm -rf server/prune20-copy

  # A release into a fresh tree beside the floor of packing the same files by hand, on every core:
  # tar piped through pigz at zlib's default level, both from the page cache.
  say "Release into a fresh tree: zirn-publish beside tar | pigz -6"
  data big s1 4
  release_packed() { find release-tree/mac/files -type f -printf '%s\n' | awk '{ s += $1 } END { printf "%d\n", s }'; }
  for name in s1 big; do
    find "data/$name" -type f -exec cat {} + > /dev/null
    runs_before=$runs; [ "$name" = big ] && runs=1
    measure "release_$name" 'rm -rf release-tree' \
      "$publish" release --key "$key" --app "data/$name/ZIRN.app" --build 1 --out release-tree --date 2024-01-01
    packed[$name]=$(release_packed)
    measure "pigz_$name" 'rm -f release.tgz' bash -c "tar -C data/$name -cf - ZIRN.app | pigz -6 > release.tgz"
    runs=$runs_before
    rm -rf release-tree release.tgz
  done

  header "zirn-publish: verify of S1 ($(ls server/s1/mac/files | wc -l) objects), prune of 20 releases (median of $runs)"
  line release_s1 "release of S1 (1 GiB) into a fresh tree" \
    "$(ratio "${wall[release_s1]}" "${wall[pigz_s1]}")x floor; objects $((packed[s1] / MiB)) MiB"
  line pigz_s1 "floor: tar | pigz -6 on $(nproc) cores"
  line release_big "release of the 4 GiB build (one run)" \
    "$(ratio "${wall[release_big]}" "${wall[pigz_big]}")x floor; objects $((packed[big] / MiB)) MiB"
  line pigz_big "floor: tar | pigz -6 on $(nproc) cores (one run)"
  line verify_disk "verify from disk" "$(ratio "${wall[verify_disk]}" "${wall[verify_floor]}")x floor"
  line verify_floor "floor: inflate (libdeflate), then openssl sha256"
  line verify_http "verify over loopback HTTP (nginx)" \
    "$(ratio "${wall[verify_http]}" "${wall[verify_install]}")x first install"
  line verify_install "launcher --headless first install"
  line prune20 "prune --keep 3 of 20 releases"
  row "prune: ${prune_line%.}; mac/files $((prune_before / MiB)) MiB before, $((prune_after / MiB)) MiB after"
  tail -1 "$results"
fi

# ---------------------------------------------------------------- S1: verify and repair
if want repair; then
  data s1 s1
  s1_publish
  say "S1: installing for verify and repair"
  rm -rf game-verify; launch s1 "$work/game-verify" > out.txt
  grep -q "ready: Up to date" out.txt || { echo "The launcher didn't install S1" >&2; exit 1; }
  # The floor: openssl over every file of the bundle, the files dealt largest first to two processes
  # in turn, so that both have about half the bytes.
  (cd game-verify/ZIRN.app && find . -type f -printf '%s %p\n') | sort -rn | cut -d' ' -f2- |
    awk '{ print > ("floor-verify." (NR % 2)) }'
  cat > floor-verify.sh <<'FLOOR'
cd game-verify/ZIRN.app
xargs -d '\n' openssl dgst -sha256 < ../../floor-verify.0 > /dev/null &
xargs -d '\n' openssl dgst -sha256 < ../../floor-verify.1 > /dev/null
wait
FLOOR
  say "S1: launcher --verify beside openssl on two processes ($runs runs; load $(cut -d' ' -f1 /proc/loadavg))"
  measure verify_launcher ':' env ZIRN_GAME_DIR="$work/game-verify" "$launcher" --verify
  grep -q "Game files intact" out.txt || { echo "--verify didn't find S1 intact:" >&2; tail -3 out.txt >&2; exit 1; }
  measure verify_openssl ':' bash floor-verify.sh

  # Three files damaged in place, one missing, one with the wrong mode, picked from the record.
  manifest=game-verify/installed.json
  mapfile -t picked < <(jq -r '.files | sort_by(-.size) | .[1, 7, 40, 90, 150] | .path' "$manifest")
  broken=("${picked[@]:0:4}")
  repair_prep() {
    rm -rf game-repair; cp -a game-verify game-repair
    local app=game-repair/ZIRN.app f
    for f in "${picked[@]:0:3}"; do
      printf 'damage' | dd of="$app/$f" bs=1 seek=4096 conv=notrunc status=none
    done
    rm "$app/${picked[3]}"
    if [ -x "$app/${picked[4]}" ]; then chmod a-x "$app/${picked[4]}"; else chmod a+x "$app/${picked[4]}"; fi
    sync; : > "$log"
  }
  say "S1: launcher --repair of five broken files ($runs runs)"
  launcher_cmd s1 "$work/game-repair"; cmd[-1]=--repair
  measure repair_launcher 'repair_prep' "${cmd[@]}"
  grep -q "ready: Up to date" out.txt || { echo "--repair didn't finish:" >&2; tail -3 out.txt >&2; exit 1; }
  repair_bytes=$(served_bytes /s1/)
  repair_requests=$(served_requests /s1/)
  # What those files need: the packed size of each distinct object of theirs, and the two manifest files.
  needed=$(jq --argjson paths "$(printf '%s\n' "${broken[@]}" | jq -R . | jq -s .)" '
    [.files[] | select(.path as $p | $paths | index($p)) | (.chunks // [{sha256, packed}])[]]
    | unique_by(.sha256) | map(.packed) | add' "$manifest")
  signed=$(( $(stat -c %s server/s1/mac/latest.json) + $(stat -c %s server/s1/mac/latest.json.sig) ))
  env ZIRN_GAME_DIR="$work/game-repair" "$launcher" --verify > /dev/null ||
    { echo "the repaired game didn't verify" >&2; exit 1; }
  rm -rf game-repair

  header "S1: verify and repair of the installed 1 GiB build (median of $runs; load before: see top)"
  line verify_launcher "launcher --verify" "$(ratio "${wall[verify_launcher]}" "${wall[verify_openssl]}")x floor"
  line verify_openssl "floor: openssl dgst -sha256, two processes"
  line repair_launcher "launcher --repair: 3 damaged, 1 missing, 1 mode"
  row "repair downloaded $repair_bytes bytes in $repair_requests requests; the broken files need $needed bytes of objects + $signed of manifest and signature = $((needed + signed)) ($(ratio "$repair_bytes" "$((needed + signed))")x)"
  tail -1 "$results"
fi

# ---------------------------------------------------------------- rate: the speed limit
# S1's first install under --limit-rate for 30 s at each limit: the average of every 10-second
# window of the download (bytes on the wire, read off the launcher's own progress lines, stamped as
# they come), and the speed the launcher shows, beside the limit.
if want rate; then
  data s1 s1
  s1_publish
  serve
  header_rate() { printf '\n%s\n%-28s %10s %10s %10s  %s\n' "$1" "limit" "min 10 s" "max 10 s" "shown" "within" | tee -a "$results"; }
  header_rate "Speed limit: S1's first install for 30 s (MB = 1,048,576 bytes, as the launcher shows)"
  for limit in 2M 5M 20M; do
    say "Speed limit $limit: 30 s of S1's first install"
    rm -rf game-rate
    env ZIRN_UPDATES="http://127.0.0.1:$port/s1/" ZIRN_GAME_DIR="$work/game-rate" \
      timeout -s INT 32 "$launcher" --headless --limit-rate "$limit" 2>&1 |
      while IFS= read -r l; do printf '%s\t%s\n' "$(date +%s.%N)" "$l"; done > rate.txt || true
    mib=${limit%M}
    # Bytes done at each progress line ("12 MB of 1.0 GB · 5 MB/s"), then every window of at least
    # 10 s between two lines, from the first line of the download on.
    awk -F'\t' -v mib="$mib" 'BEGIN { n = 0 }
      match($2, /[0-9.]+ (MB|GB) of /) {
        split(substr($2, RSTART, RLENGTH), a, " ");
        t[n] = $1; b[n] = a[1] * (a[2] == "GB" ? 1024 : 1); n++;
        if (match($2, /· [0-9.]+ MB\/s/)) { s = substr($2, RSTART + 3); sub(/ MB\/s.*/, "", s); shown[s]++ }
      }
      END {
        lo = 1e18; hi = 0;
        for (i = 0; i < n; i++) for (j = i + 1; j < n; j++) if (t[j] - t[i] >= 10) {
          r = (b[j] - b[i]) / (t[j] - t[i]); if (r < lo) lo = r; if (r > hi) hi = r; break }
        best = ""; for (s in shown) if (best == "" || shown[s] > shown[best]) best = s;
        ok = (lo >= 0.9 * mib && hi <= 1.1 * mib) ? "yes" : "NO";
        printf "%-28s %7.2f MB %7.2f MB %7s MB  %s (of %d lines)\n", mib " MB/s", lo, hi, best, ok, n
      }' rate.txt | tee -a "$results"
  done
  rm -rf game-rate
fi

# ---------------------------------------------------------------- patches: updates between real releases
# Three pairs of releases of Debian packages made builds by bench/release-pair.sh: NAME PACKAGE
# VERSION1 VERSION2 MAIN (the package's file that becomes the bundle's executable): a security fix
# of a large shared library, two point releases of a JDK (lib/modules, its 130 MB class archive,
# changed in places) and six major versions of a 280 MB executable. The versions are those
# deb.debian.org offered when this was written; their .deb files stay in $work/pairs/NAME/debs.
patch_pairs=(
  "ghostscript libgs10 10.0.0~dfsg-11+deb12u8 10.0.0~dfsg-11+deb12u9 usr/lib/x86_64-linux-gnu/libgs.so.10.*"
  "jdk openjdk-17-jre-headless 17.0.19+10-1~deb12u2 17.0.21.1+2-1~deb12u1 usr/lib/jvm/java-17-openjdk-amd64/bin/java"
  "chromium chromium 150.0.7871.100-1~deb12u1 156.0.8078.149-1~deb12u1 usr/lib/chromium/chromium"
)
# Change it whenever release-pair.sh lays out the builds or patch-baselines.sh measures otherwise.
pairs_stamp=pairs-1
MB() { echo "scale=2; $1 / 1000000" | bc | sed 's/^\./0./'; }

# rss_watch PID: the peak RssAnon (memory beyond the page cache) of process PID in KiB, read from
# /proc every 20 ms until it ends.
rss_watch() {
  local pid=$1 peak=0 line value
  while [ -r "/proc/$pid/status" ]; do
    while IFS= read -r line; do
      [[ $line == RssAnon:* ]] || continue
      value=${line//[!0-9]/}
      [ "$value" -le "$peak" ] || peak=$value
      break
    done < "/proc/$pid/status" 2>/dev/null || true
    sleep 0.02
  done
  echo "$peak"
}

# patch_update NAME MODE: publishes pair NAME's build 1 into server/patch-NAME-MODE, installs it,
# publishes build 2 (timed) and updates to it, counting what the update fetched. MODE chunks
# publishes with --no-patches, patches as zirn-publish does by default.
declare -A upd_bytes upd_requests upd_anon upd_hwm upd_wall
patch_update() {
  local name=$1 mode=$2 tree=patch-$1-$2 opts=() tpid hwm
  [ "$mode" = patches ] || [ "$publish_has_no_patches" = no ] || opts=(--no-patches)
  say "$name: build 1, then build 2 published ($mode) and the update"
  rm -rf "server/$tree" game-patch
  "$publish" release --key "$key" --app "pairs/$name/1/ZIRN.app" --build 1 --out "server/$tree" \
    --date 2024-01-01 "${opts[@]}" > /dev/null
  launch "$tree" "$work/game-patch" > out.txt
  grep -q "ready: Up to date" out.txt || { echo "The launcher didn't install $name's build 1" >&2; exit 1; }
  local runs_before=$runs; runs=1
  measure "publish_${name}_$mode" '' "$publish" release --key "$key" --app "pairs/$name/2/ZIRN.app" \
    --build 2 --out "server/$tree" --date 2024-01-01 "${opts[@]}"
  runs=$runs_before
  sync; : > "$log"; rm -f launcher.pid
  launcher_cmd "$tree" "$work/game-patch"
  local start; start=$(date +%s%N)
  # shellcheck disable=SC2016 # the inner shell expands them
  /usr/bin/time -f '%M' -o time.txt bash -c 'echo $$ > launcher.pid; exec "$@"' _ "${cmd[@]}" > out.txt 2>&1 &
  tpid=$!
  until [ -s launcher.pid ]; do sleep 0.005; done
  upd_anon[$name-$mode]=$(rss_watch "$(cat launcher.pid)")
  wait "$tpid" || { echo "$name's update failed:" >&2; tail -5 out.txt >&2; exit 1; }
  upd_wall[$name-$mode]=$(echo "scale=2; ($(date +%s%N) - $start) / 1000000000" | bc | sed 's/^\./0./')
  grep -q "ready: Up to date" out.txt || { echo "The launcher didn't update $name" >&2; tail -3 out.txt >&2; exit 1; }
  diff -rq game-patch/ZIRN.app "pairs/$name/2/ZIRN.app" > /dev/null ||
    { echo "$name's update didn't install build 2's bytes" >&2; exit 1; }
  upd_hwm[$name-$mode]=$(tail -1 time.txt)
  upd_bytes[$name-$mode]=$(served_bytes "/$tree/"); upd_requests[$name-$mode]=$(served_requests "/$tree/")
  rm -rf game-patch launcher.pid
}

# netns_link: two network namespaces joined by a veth pair, each end shaped to 20 Mbit/s (tbf);
# nginx serves $work/server in the first at 10.231.0.1:$port, and in the second a delaying proxy
# on 127.0.0.1:$((port + 1)) holds every byte 100 ms each way (this kernel has no netem). Sets
# `link` to the command prefix that runs a program in the second namespace.
netns_link() {
  local srv=zirn-srv-$port cli=zirn-cli-$port n
  for n in "$srv" "$cli"; do ip netns del "$n" 2>/dev/null || true; ip netns add "$n"; netns+=("$n"); done
  ip link add "zs$port" netns "$srv" type veth peer name "zc$port" netns "$cli"
  ip -n "$srv" addr add 10.231.0.1/24 dev "zs$port"
  ip -n "$cli" addr add 10.231.0.2/24 dev "zc$port"
  for n in "$srv:zs$port" "$cli:zc$port"; do
    ip -n "${n%%:*}" link set lo up
    ip -n "${n%%:*}" link set "${n#*:}" up
    ip netns exec "${n%%:*}" tc qdisc add dev "${n#*:}" root tbf rate 20mbit burst 64kb limit 1mb
  done
  netns_nginx=/tmp/zirn-nginx-netns-$port
  mkdir -p "$netns_nginx"
  cat > "$netns_nginx/nginx.conf" <<CONF
user root;
worker_processes 1;
pid $netns_nginx/nginx.pid;
error_log $netns_nginx/error.log;
events { worker_connections 256; }
http {
  access_log $netns_nginx/access.log;
  client_body_temp_path $netns_nginx; proxy_temp_path $netns_nginx; fastcgi_temp_path $netns_nginx; uwsgi_temp_path $netns_nginx; scgi_temp_path $netns_nginx;
  sendfile on; tcp_nopush on;
  default_type application/octet-stream;
  server {
    listen 10.231.0.1:$port;
    root $work/server;
    location / { try_files \$uri =404; }
    location ~ /latest\.json\$ { gzip_static on; }
  }
}
CONF
  : > "$netns_nginx/access.log"
  ip netns exec "$srv" nginx -c "$netns_nginx/nginx.conf" -e "$netns_nginx/error.log"
  ip netns exec "$cli" "$tools/zirn-bench-delay" "$((port + 1))" "$port" 100 10.231.0.1 & delay_pid=$!
  link=(ip netns exec "$cli")
  for _ in $(seq 100); do "${link[@]}" curl -s -o /dev/null "http://127.0.0.1:$((port + 1))/" && break; sleep 0.05; done
}

if want patches; then
  "$publish" release --help > usage.txt 2>&1 || true
  publish_has_no_patches=no; grep -q -- --no-patches usage.txt && publish_has_no_patches=yes
  mkdir -p pairs
  for spec in "${patch_pairs[@]}"; do
    read -r name package v1 v2 main <<< "$spec"
    if [ "$(cat "pairs/$name/pair.stamp" 2>/dev/null)" != "$pairs_stamp $package $v1 $v2" ]; then
      say "$name: fetching $package $v1 and $v2"
      "$repo/bench/release-pair.sh" "pairs/$name" "$package" "$v1" "$v2" "$main"
      rm -f "pairs/$name/baselines.stamp"
      echo "$pairs_stamp $package $v1 $v2" > "pairs/$name/pair.stamp"
    fi
    if [ "$(cat "pairs/$name/baselines.stamp" 2>/dev/null)" != "$pairs_stamp" ]; then
      say "$name: rsync -z, zstd --patch-from and bsdiff (slow, done once)"
      nice "$repo/bench/patch-baselines.sh" "pairs/$name" "$((port + 2))"
      echo "$pairs_stamp" > "pairs/$name/baselines.stamp"
    fi
  done

  printf '\n%s\n%-12s %-70s %17s %17s %8s\n' "Release pairs (MB = 1,000,000 bytes; files changed or new in build 2)" \
    "pair" "package: build 1 to build 2" "build 1 MB (files)" "build 2 MB (files)" "changed" | tee -a "$results"
  for spec in "${patch_pairs[@]}"; do
    read -r name package v1 v2 main <<< "$spec"
    printf '%-12s %-70s %10s (%4d) %10s (%4d) %8d\n' "$name" "$package: $v1 to $v2" \
      "$(MB "$(du -sb "pairs/$name/1" | cut -f1)")" "$(find "pairs/$name/1" -type f | wc -l)" \
      "$(MB "$(du -sb "pairs/$name/2" | cut -f1)")" "$(find "pairs/$name/2" -type f | wc -l)" \
      "$(grep -c . "pairs/$name/baselines.txt")" | tee -a "$results"
  done
  printf '\n%s\n%-12s %18s %18s %18s %10s  %s\n' \
    "Baselines: build 1 to build 2 (MB; s: the tool's own time; rsync 3.2+ -z compresses with zstd -3; the patches: every changed file's on one core, plus zstd -19 of new files)" \
    "pair" "rsync -z (s)" "zstd -19 patch (s)" "bsdiff (s)" "best MB" "bsdiff given up on" | tee -a "$results"
  for spec in "${patch_pairs[@]}"; do
    read -r name _ <<< "$spec"
    # shellcheck disable=SC1090
    . "pairs/$name/baselines.env"
    printf '%-12s %9s (%5s) %9s (%5s) %9s (%5s) %10s  %s\n' "$name" "$(MB "$rsync_bytes")" "$rsync_s" \
      "$(MB "$zstd_bytes")" "$zstd_s" "$(MB "$bsdiff_bytes")" "$bsdiff_s" "$(MB "$best_bytes")" \
      "${bsdiff_skipped:-none}" | tee -a "$results"
  done

  for spec in "${patch_pairs[@]}"; do
    read -r name _ <<< "$spec"
    patch_update "$name" chunks
    patch_update "$name" patches
  done
  rm -rf server/patch-*
  printf '\n%s\n%s\n%-12s %16s %16s %9s %9s %8s %9s %9s %9s\n' \
    "Updates between the pairs' builds: launcher --headless over loopback nginx (MB (requests); one run each)" \
    "$([ "$publish_has_no_patches" = yes ] && echo "chunks: published with --no-patches; patches: as published by default" ||
      echo "zirn-publish has no --no-patches yet: both rows are its chunk plan")" \
    "pair" "chunks" "patches" "best" "rsync -z" "÷best" "publish s" "RssAnon" "VmHWM" | tee -a "$results"
  for spec in "${patch_pairs[@]}"; do
    read -r name _ <<< "$spec"
    # shellcheck disable=SC1090
    . "pairs/$name/baselines.env"
    printf '%-12s %9s (%4d) %9s (%4d) %9s %9s %7sx %9.1f %5s MiB %5s MiB\n' "$name" \
      "$(MB "${upd_bytes[$name-chunks]}")" "${upd_requests[$name-chunks]}" \
      "$(MB "${upd_bytes[$name-patches]}")" "${upd_requests[$name-patches]}" \
      "$(MB "$best_bytes")" "$(MB "$rsync_bytes")" "$(ratio "${upd_bytes[$name-patches]}" "$best_bytes")" \
      "${wall[publish_${name}_patches]}" "$((upd_anon[$name-patches] / 1024))" "$((upd_hwm[$name-patches] / 1024))" |
      tee -a "$results"
  done
  for spec in "${patch_pairs[@]}"; do
    read -r name _ <<< "$spec"
    . "pairs/$name/baselines.env"
    b=${upd_bytes[$name-patches]}
    row "$(printf '%-12s patches ÷ best %sx (target ≤ 1.2x), ÷ chunks %sx (target ≤ 1); chunks: publish %s s, update %s s, RssAnon %s MiB; patches: update %s s' \
      "$name" "$(ratio "$b" "$best_bytes")" "$(ratio "$b" "${upd_bytes[$name-chunks]}")" "${wall[publish_${name}_chunks]}" \
      "${upd_wall[$name-chunks]}" "$((upd_anon[$name-chunks] / 1024))" "${upd_wall[$name-patches]}")"
    tail -1 "$results"
  done
  # The target for publishing, on the pair with the largest executable.
  biggest=0
  for spec in "${patch_pairs[@]}"; do
    read -r name _ <<< "$spec"
    size=$(stat -c %s "pairs/$name/2/ZIRN.app/Contents/MacOS/ZIRN")
    [ "$size" -le "$biggest" ] || { biggest=$size; biggest_name=$name; }
  done
  row "publish of build 2 with a $(MB "$biggest") MB changed executable ($biggest_name): ${wall[publish_${biggest_name}_patches]} s on $(nproc) cores (target for 300 MB: under 600 s)"
  tail -1 "$results"

  # A first install over a slow link: the launcher beside one stream of as many bytes.
  if [ "$(id -u)" -eq 0 ]; then
    data mixed mixed
    [ -f server/mixed/mac/latest.json ] && [ "$(cat server/mixed.stamp 2>/dev/null)" = "$published" ] || {
      say "Publishing the mixed build"; rm -rf server/mixed; publish mixed data/mixed/ZIRN.app 1; echo "$published" > server/mixed.stamp; }
    netns_link
    say "First install at 200 ms round trip and 20 Mbit/s ($runs runs each)"
    cmd=("${link[@]}" env ZIRN_UPDATES="http://127.0.0.1:$((port + 1))/mixed/" ZIRN_GAME_DIR="$work/game-mixed" "$launcher" --headless)
    : > "$netns_nginx/access.log"
    measure slow_launcher 'rm -rf game-mixed' "${cmd[@]}"
    grep -q "ready: Up to date" out.txt || { echo "The launcher didn't install the mixed build" >&2; exit 1; }
    slow_bytes=$(awk '{ s += $10 } END { print s / '"$runs"' }' "$netns_nginx/access.log")
    slow_requests=$(awk 'END { print NR / '"$runs"' }' "$netns_nginx/access.log")
    head -c "${slow_bytes%.*}" /dev/urandom > server/one-stream.bin
    measure slow_curl 'rm -f one-stream.bin' "${link[@]}" curl -s -o "$work/one-stream.bin" "http://127.0.0.1:$((port + 1))/one-stream.bin"
    rm -rf game-mixed one-stream.bin server/one-stream.bin
    netns_down
    kill "$delay_pid" 2>/dev/null || true; delay_pid=""
    header "First install of $(find data/mixed -type f | wc -l) files ($(find server/mixed/mac/files -type f | wc -l) objects, $(MB "${slow_bytes%.*}") MB in $slow_requests requests) at 200 ms round trip, 20 Mbit/s (median of $runs)"
    line slow_launcher "launcher --headless" "$(ratio "${wall[slow_launcher]}" "${wall[slow_curl]}")x one stream (target 1.15x)"
    line slow_curl "one stream: curl of one file of as many bytes"
  else
    row "First install at 200 ms round trip: skipped (network namespaces need root)"
    tail -1 "$results"
  fi
fi

# ---------------------------------------------------------------- micro-benchmarks
if want micro; then
  say "Micro-benchmarks"
  "$tools/zirn-microbench" --benchmark_min_time=0.5 2>/dev/null | tee -a "$results"
fi

echo "Load after the run: $(cut -d' ' -f1-3 /proc/loadavg)" | tee -a "$results"
say "Results"
cat "$results"
