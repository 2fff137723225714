#!/usr/bin/env bash
# bench/patch-baselines.sh DIR PORT: what the update from DIR/1/ZIRN.app to DIR/2/ZIRN.app costs
# with the usual tools, written to DIR/baselines.env (shell assignments) with a line per changed
# file in DIR/baselines.txt:
#   rsync_bytes, rsync_s     rsync -z --stats from an rsync daemon on 127.0.0.1:PORT serving
#                            build 2 into a copy of build 1 (bytes the receiver got)
#   zstd_bytes, zstd_s       zstd --patch-from=OLD -19 --long=31 of every changed file, plus
#                            zstd -19 of every new one
#   bsdiff_bytes, bsdiff_s   bsdiff OLD NEW of every changed file, plus zstd -19 of every new one;
#                            where bsdiff is given up (below) zstd's patch counts instead
#   best_bytes               per changed file the smaller of the two patches, plus the new files
#   bsdiff_skipped           changed files bsdiff was given up on: it would need more than half the
#                            available memory (about 17 bytes per byte of the old file), or it ran
#                            for 10 minutes (ZIRN_BSDIFF_SECONDS)
# Every patch is applied again and compared with the new file. Removed files cost nothing.
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: bench/patch-baselines.sh DIR PORT" >&2; exit 2; }
dir=$(realpath "$1") port=$2
old=$dir/1/ZIRN.app new=$dir/2/ZIRN.app
bsdiff_seconds=${ZIRN_BSDIFF_SECONDS:-600}
scratch=$dir/baseline.tmp
rm -rf "$scratch"; mkdir -p "$scratch"
daemon_pid=""
finish() { [ -z "$daemon_pid" ] || kill "$daemon_pid" 2>/dev/null || true; rm -rf "$scratch"; }
trap finish EXIT
now() { date +%s.%N; }
seconds() { echo "scale=2; ($2 - $1) / 1" | bc -l | sed 's/^\./0./'; }

# ---- rsync -z from a daemon on loopback
cat > "$scratch/rsyncd.conf" <<CONF
use chroot = no
pid file = $scratch/rsyncd.pid
[build2]
  path = $dir/2
  read only = yes
CONF
rsync --daemon --no-detach --config="$scratch/rsyncd.conf" --address=127.0.0.1 --port="$port" \
  --log-file="$scratch/rsyncd.log" & daemon_pid=$!
for _ in $(seq 50); do (exec 3<> "/dev/tcp/127.0.0.1/$port") 2>/dev/null && break; sleep 0.1; done
cp -a "$old" "$scratch/ZIRN.app"
start=$(now)
rsync -a -z --delete --stats "rsync://127.0.0.1:$port/build2/ZIRN.app/" "$scratch/ZIRN.app/" > "$scratch/rsync.txt"
rsync_s=$(seconds "$start" "$(now)")
diff -r "$scratch/ZIRN.app" "$new" > /dev/null || { echo "rsync didn't make build 2" >&2; exit 1; }
rsync_bytes=$(sed -n 's/^Total bytes received: \([0-9,]*\).*/\1/p' "$scratch/rsync.txt" | tr -d ,)
rm -rf "$scratch/ZIRN.app"
kill "$daemon_pid"; wait "$daemon_pid" 2>/dev/null || true; daemon_pid=""

# ---- per-file patches
zstd_bytes=0 bsdiff_bytes=0 best_bytes=0 zstd_t=0 bsdiff_t=0 skipped=()
: > "$dir/baselines.txt"
while IFS= read -r -d '' path; do
  a=$old/$path b=$new/$path
  if [ -f "$a" ]; then
    cmp -s "$a" "$b" && continue
    size=$(stat -c %s "$b")
    start=$(now)
    # The window must reach back over the whole old file: --long=31 (2 GiB) does for these.
    # (zstd suggests settings for a smaller patch on stderr at every large file.)
    zstd -q -f --patch-from="$a" -19 --long=31 "$b" -o "$scratch/patch.zst" 2> "$scratch/zstd.txt" ||
      { cat "$scratch/zstd.txt" >&2; exit 1; }
    zstd_t=$(echo "$zstd_t + $(now) - $start" | bc -l)
    zstd -q -d -f --patch-from="$a" --long=31 -M2048MB "$scratch/patch.zst" -o "$scratch/check"
    cmp -s "$scratch/check" "$b" || { echo "zstd's patch of $path doesn't make the new file" >&2; exit 1; }
    z=$(stat -c %s "$scratch/patch.zst") best=$z bs=-
    available=$(awk '/^MemAvailable:/ { printf "%.0f\n", $2 * 1024 }' /proc/meminfo)
    start=$(now)
    if [ $((17 * $(stat -c %s "$a"))) -le $((available / 2)) ] &&
      timeout "$bsdiff_seconds" bsdiff "$a" "$b" "$scratch/patch.bsdiff"; then
      bsdiff_t=$(echo "$bsdiff_t + $(now) - $start" | bc -l)
      bspatch "$a" "$scratch/check" "$scratch/patch.bsdiff"
      cmp -s "$scratch/check" "$b" || { echo "bsdiff's patch of $path doesn't make the new file" >&2; exit 1; }
      bs=$(stat -c %s "$scratch/patch.bsdiff")
      bsdiff_bytes=$((bsdiff_bytes + bs))
      [ "$bs" -ge "$best" ] || best=$bs
    else
      skipped+=("$path")
      rm -f "$scratch/patch.bsdiff"
      bsdiff_bytes=$((bsdiff_bytes + z))
    fi
    zstd_bytes=$((zstd_bytes + z)) best_bytes=$((best_bytes + best))
    printf 'changed %s: %d bytes, zstd %d, bsdiff %s\n' "$path" "$size" "$z" "$bs" >> "$dir/baselines.txt"
  else
    z=$(zstd -q -19 --long=31 -c "$b" | wc -c)
    zstd_bytes=$((zstd_bytes + z)) bsdiff_bytes=$((bsdiff_bytes + z)) best_bytes=$((best_bytes + z))
    printf 'new %s: %d bytes, zstd -19 %d\n' "$path" "$(stat -c %s "$b")" "$z" >> "$dir/baselines.txt"
  fi
done < <(cd "$new" && find . -type f -printf '%P\0' | sort -z)

{
  echo "rsync_bytes=$rsync_bytes rsync_s=$rsync_s"
  echo "zstd_bytes=$zstd_bytes zstd_s=$(seconds 0 "$zstd_t")"
  echo "bsdiff_bytes=$bsdiff_bytes bsdiff_s=$(seconds 0 "$bsdiff_t")"
  echo "best_bytes=$best_bytes"
  printf 'bsdiff_skipped=%q\n' "${skipped[*]}"
} > "$dir/baselines.env"
