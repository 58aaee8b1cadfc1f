#!/usr/bin/env bash
# Runs every benchmark on the photo corpus and prints each figure with its ratio against a
# reference measured in the same run.
#
#   bench/run.sh [--metapixel] [--runs N] [--only NAME]...
#
#   --metapixel   also run the (slow, about two minutes) comparisons with metapixel: the speed
#                 section metapixel and the likeness section quality
#   --runs N      best of N runs for the short timings (default 3)
#   --only NAME   run only the named sections: thumbnail, build, faces, reuse, diskfaces, large,
#                 png, pdf, memory, bombs, megapixels, viewport, stop, window, metapixel, quality,
#                 facesizes
#
# The quality section measures with Debian's python3-skimage, which it installs with
# scripts/setup --bench when it is missing.
#
# Environment: QV_CORPUS (default /tmp/qv-corpus, made by bench/make-corpus.sh when
# absent), QV_BENCH_BUILD (build folder, default build-bench in the repository; configured and
# built here in Release mode unless QV_BENCH_NO_BUILD=1).
# Everything is written into a temporary folder that is removed at the end; the photos are only
# read.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
corpus=${QV_CORPUS:-/tmp/qv-corpus}
build=${QV_BENCH_BUILD:-$repo/build-bench}
runs=3
metapixel=0
only=()
while [ $# -gt 0 ]; do
  case "$1" in
    --metapixel) metapixel=1 ;;
    --runs) runs=$2; shift ;;
    --only) only+=("$2"); shift ;;
    -h|--help) sed -n '2,21p' "$0"; exit 0 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
  shift
done
[ ${#only[@]} -eq 0 ] && only=(thumbnail build faces facesizes reuse diskfaces large png pdf memory bombs megapixels viewport stop window) && [ $metapixel -eq 1 ] && only+=(metapixel quality)
wanted() { local s; for s in "${only[@]}"; do [ "$s" = "$1" ] && return 0; done; return 1; }

if [ ! -d "$corpus/tiles" ]; then
  echo "making the photo corpus in $corpus" >&2
  CORPUS=$corpus bash "$repo/bench/make-corpus.sh"
fi
main="$corpus/main.jpg"
tiles="$corpus/tiles"

if [ "${QV_BENCH_NO_BUILD:-0}" != 1 ]; then
  cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVEL_BUILD_APP=ON \
    -DQUORVEL_BUILD_TESTS=OFF -DQUORVEL_BUILD_FUZZ=OFF >/dev/null
  cmake --build "$build" --target bench_build bench_decode bench_faces bench_face_sizes bench_png \
    bench_thumbnail bench_viewport quorvel-cli quorvel >/dev/null
fi
bb="$build/bench/bench_build"
bfs="$build/bench/bench_face_sizes"
bd="$build/bench/bench_decode"
bf="$build/bench/bench_faces"
bp="$build/bench/bench_png"
bt="$build/bench/bench_thumbnail"
bv="$build/bench/bench_viewport"
cli="$build/cli/quorvel-cli"
program="$build/app/quorvel"

tmp=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-bench.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
# The programs measured keep their caches, settings and runtime files in the temporary folder,
# never in the caller's home: a face cache left there would also make later runs warm.
mkdir -p "$tmp/home/.config" "$tmp/home/.cache" "$tmp/home/.local/share" "$tmp/runtime"
chmod 700 "$tmp/runtime"
export HOME="$tmp/home" XDG_CONFIG_HOME="$tmp/home/.config" XDG_CACHE_HOME="$tmp/home/.cache" \
  XDG_DATA_HOME="$tmp/home/.local/share" XDG_RUNTIME_DIR="$tmp/runtime"

cores=$(nproc)
# The reference for the allocator settings the engine makes at start-up: glibc's own. Any MALLOC_
# variable makes the engine leave glibc's allocator as the environment configures it, and this
# one is glibc's own arena limit on 64-bit systems, so it changes nothing else.
glibc_defaults=(env "MALLOC_ARENA_MAX=$((8 * cores))")
mapfile -d '' photos < <(find "$tiles" -type f \( -iname '*.jpg' -o -iname '*.jpeg' \) -print0 | sort -z)
count=${#photos[@]}
echo "machine: $cores cores; corpus: $count photos in $tiles; best of $runs runs"

now() { date +%s.%N; }
# best_of N command...: the smallest wall time in seconds of N runs of the command.
best_of() {
  local n=$1; shift
  local best="" t0 t1 t
  for ((i = 0; i < n; i++)); do
    t0=$(now); "$@" >/dev/null; t1=$(now)
    t=$(echo "$t1 - $t0" | bc -l)
    if [ -z "$best" ] || (( $(echo "$t < $best" | bc -l) )); then best=$t; fi
  done
  printf '%.3f' "$best"
}
ratio() { printf '%.3f' "$(echo "$1 / $2" | bc -l)"; }
field() { sed -n "s/.*$1=\([0-9.]*\).*/\1/p"; }
# build_best N args...: best total and analysis time of N builds.
build_once() { "$bb" "$@" --runs "$runs"; }

size=$("$bb" "$main" --geometry --columns 60 --inches 18)

vipsthumbnail_all() {
  rm -rf "$tmp/vt" && mkdir "$tmp/vt"
  printf '%s\0' "${photos[@]}" | xargs -0 -n 1 -P "$cores" vipsthumbnail -s "$size" -o "$tmp/vt/%s.jpg"
}
djpeg_all() {
  printf '%s\0' "${photos[@]}" | xargs -0 -n 1 -P "$cores" djpeg -scale 1/8 -outfile /dev/null
}

if wanted thumbnail; then
  # Single-threaded decoding of every photo at 360 pixels against vipsthumbnail -s 360.
  "$bt" "$tiles" 360 "$runs"
fi

min() { if [ -z "$1" ] || (( $(echo "$2 < $1" | bc -l) )); then echo "$2"; else echo "$1"; fi; }

if wanted build || wanted metapixel; then
  # With the build section, each build alternates with one under glibc's malloc defaults, so
  # that both meet the same load.
  build_s=""; analysis_s=""; default_s=""; decode_s=""; cells_line=""
  for ((r = 0; r < runs; r++)); do
    line=$("$bb" "$main" "$tiles" --columns 60 --inches 18)
    if [ -z "$build_s" ] || (( $(echo "$(echo "$line" | field total_s) < $build_s" | bc -l) )); then
      cells_line=$line
    fi
    build_s=$(min "$build_s" "$(echo "$line" | field total_s)")
    analysis_s=$(min "$analysis_s" "$(echo "$line" | field analysis_s)")
    if wanted build; then
      line=$("${glibc_defaults[@]}" "$bb" "$main" "$tiles" --columns 60 --inches 18)
      default_s=$(min "$default_s" "$(echo "$line" | field total_s)")
      decode_s=$(min "$decode_s" "$("$bd" "$tiles" "$size" --runs 1 | field decode_s)")
    fi
  done
  echo "build 60 columns, 18 in, faces off: $build_s s (analysis until the first placement $analysis_s s; the cells of the best run $(echo "$cells_line" | field cells_s) s on $(echo "$cells_line" | field cells_cores) cores)"
fi

if wanted build; then
  vt_s=$(best_of "$runs" vipsthumbnail_all)
  dj_s=$(best_of "$runs" djpeg_all)
  echo "reference vipsthumbnail -s $size of every photo, xargs -P $cores: $vt_s s"
  echo "reference djpeg -scale 1/8 of every photo, xargs -P $cores: $dj_s s"
  echo "RATIO build-vs-vipsthumbnail $(ratio "$build_s" "$vt_s") (goal < 1)"
  echo "RATIO build-vs-djpeg $(ratio "$build_s" "$dj_s") (goal <= 2)"
  echo "reference libjpeg-turbo alone in one process: every photo decoded at the analysis's scale for $size pixels on $cores threads (in turn with the builds): $decode_s s"
  echo "RATIO build-vs-in-process-decode $(ratio "$build_s" "$decode_s") (goal <= 1.5)"
  echo "same build with glibc's malloc defaults: $default_s s"
  echo "RATIO build-vs-glibc-malloc-defaults $(ratio "$build_s" "$default_s") (goal <= 1.05)"
fi

if wanted faces; then
  off=""; on=""
  for ((r = 0; r < runs; r++)); do  # in turn, so that both meet the same load
    off=$(min "$off" "$("$bb" "$main" "$tiles" --columns 60 --inches 18 | field total_s)")
    on=$(min "$on" "$("$bb" "$main" "$tiles" --columns 60 --inches 18 --faces | field total_s)")
  done
  echo "build faces off: $off s, faces on: $on s"
  echo "RATIO faces-on-vs-off $(ratio "$on" "$off") (goal <= 2.0)"
  # The detector alone on every photo's tile thumbnail, with each instruction set it is built
  # for; the builds choose the fastest one the processor runs.
  "$bf" "$tiles" "$size" --runs "$runs"
fi

if wanted reuse; then
  # A build with faces on, then one with another clarity in the same process, which takes the
  # first one's tile library instead of analysing again. Each run starts with an empty cache
  # folder of its own.
  cold=""; again=""
  for ((r = 0; r < runs; r++)); do
    rm -rf "$tmp/reuse-cache"
    line=$("$bb" "$main" "$tiles" --columns 60 --inches 18 --faces --cache "$tmp/reuse-cache" --regenerate)
    [ "$(echo "$line" | field reused)" = 1 ] || { echo "the second build analysed again: $line" >&2; exit 1; }
    cold=$(min "$cold" "$(echo "$line" | field cold_s)")
    again=$(min "$again" "$(echo "$line" | field regenerate_s)")
  done
  rm -rf "$tmp/reuse-cache"
  echo "build faces on: $cold s; the same photos again with another clarity in the same process: $again s"
  echo "RATIO regenerate-vs-cold-build $(ratio "$again" "$cold") (goal <= 0.25)"
fi

if wanted diskfaces; then
  # A new process on a folder whose faces an earlier process kept on disk, faces on, against a
  # build with faces off and no cache; in turn.
  rm -rf "$tmp/disk-cache"
  "$bb" "$main" "$tiles" --columns 60 --inches 18 --faces --cache "$tmp/disk-cache" >/dev/null
  warm=""; off=""; detected=""
  for ((r = 0; r < runs; r++)); do
    line=$("$bb" "$main" "$tiles" --columns 60 --inches 18 --faces --cache "$tmp/disk-cache")
    warm=$(min "$warm" "$(echo "$line" | field total_s)")
    detected=$(echo "$line" | field faces_detected)
    off=$(min "$off" "$("$bb" "$main" "$tiles" --columns 60 --inches 18 | field total_s)")
  done
  echo "new process, faces on, faces from the disk cache ($(du -sk "$tmp/disk-cache" | cut -f1) KiB, $detected photos detected again): $warm s; faces off, no cache: $off s"
  echo "RATIO cached-faces-vs-faces-off $(ratio "$warm" "$off") (goal <= 1.3)"
  rm -rf "$tmp/disk-cache"
fi

if wanted metapixel; then
  mkdir -p "$tmp/mp-src" "$tmp/mp-lib"
  for p in "${photos[@]}"; do ln -s "$p" "$tmp/mp-src/$(basename "$p")"; done
  width=$(vipsheader -f width "$main")
  scale=$(echo "60 * 64 / $width" | bc -l)
  t0=$(now)
  metapixel-prepare --width=64 --height=64 "$tmp/mp-src" "$tmp/mp-lib" >/dev/null 2>&1
  t1=$(now)
  metapixel --metapixel "$main" "$tmp/mp.png" -l "$tmp/mp-lib" -w 64 -h 64 -s "$scale" >/dev/null 2>&1
  t2=$(now)
  prep=$(echo "$t1 - $t0" | bc -l); mosaic=$(echo "$t2 - $t1" | bc -l); total=$(echo "$t2 - $t0" | bc -l)
  prepared=$(find "$tmp/mp-lib" -type f ! -name '*.mxt' | wc -l)
  if [ ! -s "$tmp/mp.png" ]; then echo "metapixel made no mosaic" >&2; exit 1; fi
  printf 'reference metapixel: prepare %.1f s (%d photos) + mosaic %.1f s (%s, 60 columns of 64 px) = %.1f s\n' \
    "$prep" "$prepared" "$mosaic" "$(vipsheader -f width "$tmp/mp.png")x$(vipsheader -f height "$tmp/mp.png")" "$total"
  echo "RATIO metapixel-vs-build $(ratio "$total" "$build_s") (goal >= 50)"
fi

if wanted quality; then
  # How much the mosaics look like the main image: the standard and the fine matching at 60 and
  # 100 columns (18 in, faces off), at 60 also with a use limit of 5, each against the main
  # image resized to the print (bench/quality.py), and metapixel at the same grids, plain and
  # with its 50 % overlay of the main image, from one prepared library of 64-pixel tiles.
  /usr/bin/python3 -c 'import skimage' 2>/dev/null || bash "$repo/scripts/setup" --bench || true
  if ! /usr/bin/python3 -c 'import skimage' 2>/dev/null; then
    echo "quality: skipped, python3-skimage could not be installed (scripts/setup --bench)"
  else
    q() { /usr/bin/python3 "$repo/bench/quality.py" "$@"; }
    for columns in 60 100; do
      std_s=""; fine_s=""
      for ((r = 0; r < runs; r++)); do  # in turn, so that both meet the same load
        std_s=$(min "$std_s" "$("$bb" "$main" "$tiles" --columns "$columns" --inches 18 | field total_s)")
        fine_s=$(min "$fine_s" "$("$bb" "$main" "$tiles" --columns "$columns" --inches 18 --fine | field total_s)")
      done
      # A use limit of 5 leaves too few uses for 100 columns of this corpus.
      for uses in 0 $([ "$columns" = 60 ] && echo 5); do
        for matching in standard fine; do
          out="$tmp/q-$matching-$columns-$uses"
          "$cli" make "$main" "$tiles" --columns "$columns" --inches 18 --no-faces --no-cache \
            --max-uses "$uses" --matching "$matching" --png "$out.png" --records "$out.json" --quiet
          echo "quality $matching $columns columns, max uses $uses: $(q "$main" "$out.png" "$out.json" "$columns")"
        done
      done
      echo "quality build time $columns columns: standard $std_s s, fine $fine_s s"
      echo "RATIO fine-vs-standard-build-$columns $(ratio "$fine_s" "$std_s") (goal <= 1.5 at 60 columns)"
      rm -f "$tmp"/q-*.png "$tmp"/q-*.json
    done
    if command -v metapixel >/dev/null; then
      mkdir -p "$tmp/qmp-src" "$tmp/qmp-lib"
      for p in "${photos[@]}"; do ln -s "$p" "$tmp/qmp-src/$(basename "$p")"; done
      metapixel-prepare --width=64 --height=64 "$tmp/qmp-src" "$tmp/qmp-lib" >/dev/null 2>&1
      width=$(vipsheader -f width "$main")
      for columns in 60 100; do
        scale=$(echo "$columns * 64 / $width" | bc -l)
        for cheat in 0 50; do
          metapixel --metapixel "$main" "$tmp/qmp.png" -l "$tmp/qmp-lib" -w 64 -h 64 -s "$scale" \
            --distance 5 --cheat="$cheat" >/dev/null 2>&1
          echo "quality metapixel $columns columns, --distance 5 --cheat=$cheat: $(q "$main" "$tmp/qmp.png")"
        done
      done
      rm -rf "$tmp/qmp-src" "$tmp/qmp-lib" "$tmp/qmp.png"
    else
      echo "quality: metapixel skipped, it is not installed (scripts/setup)"
    fi
  fi
fi

if wanted facesizes; then
  # How small a face the face-aware crop keeps: the test face pasted near an end of every
  # twelfth photo of the corpus (none of them shows a face) at 10, 15, 25 and 40 % of its shorter
  # side, at the tile thumbnail size of every print size and column count the window offers.
  mapfile -t sample < <(printf '%s\n' "${photos[@]}" | grep -v -E 'friends|astronaut|camera' | awk 'NR % 12 == 0')
  # The test face's face box as labelled once (the box an earlier detector found), so that every
  # version of the detector is measured on the same composites.
  "$bfs" --face-box 0.3426,0.1585,0.1863,0.1863 "$main" "$repo/tests/data/face/face.jpg" "${sample[@]}" > "$tmp/facesizes"
  grep -E '^(worst|false|time)' "$tmp/facesizes"
  echo "RATIO faces-kept-15-percent $(sed -n 's/^worst 15%: //p' "$tmp/facesizes") (goal >= 0.9)"
  echo "RATIO faces-kept-10-percent $(sed -n 's/^worst 10%: //p' "$tmp/facesizes") (goal >= 0.5)"
  # Across the whole corpus: the photos whose crop a build with faces moves, at 60 columns and
  # 18 in and at 30 columns and 24 in. Only photos that show a face belong there.
  for grid in "60 18" "30 24"; do
    read -r columns inches <<< "$grid"
    for f in faces no-faces; do
      "$cli" make "$main" "$tiles" --columns "$columns" --inches "$inches" "--$f" --no-cache \
        --png "$tmp/crops.png" --records "$tmp/crops-$f.json" 2>/dev/null
    done
    python3 - "$tmp/crops-faces.json" "$tmp/crops-no-faces.json" "$columns" "$inches" <<'PY'
import json, os, sys
on, off = ({r["source"]: r["crop"] for r in json.load(open(p))["records"]} for p in sys.argv[1:3])
both = set(on) & set(off)
moved = sorted(os.path.basename(s) for s in both if on[s] != off[s])
print("crops moved by faces, %s columns, %s in: %d of the %d photos placed with and without faces (%s)"
      % (sys.argv[3], sys.argv[4], len(moved), len(both), ", ".join(moved) or "none"))
PY
  done
fi

if wanted large; then
  # Libraries larger than the render cache: folders of hard links to the corpus's photos (in
  # subfolders of at most one corpus each) of 2,000, 8,000 and 20,000 photos, built at 18 in
  # (the cache holds about 3,100 tile renderings) and 2,000 at 24 in (about 1,750), faces off,
  # in turn. Each build runs under /usr/bin/time for its peak memory.
  make_links() {  # make_links COUNT FOLDER
    local n=$1 dir=$2 i=0 part
    mkdir -p "$dir"
    while [ "$i" -lt "$n" ]; do
      part=$(( n - i < count ? n - i : count ))
      mkdir -p "$dir/$(printf 'c%03d' $((i / count)))"
      printf '%s\0' "${photos[@]:0:part}" | xargs -0 ln -t "$dir/$(printf 'c%03d' $((i / count)))" || return 1
      i=$((i + part))
    done
  }
  if ! make_links 2000 "$tmp/links2000" 2>/dev/null; then
    echo "large: skipped, $tmp cannot hold hard links to $tiles (another file system)"
  else
    make_links 8000 "$tmp/links8000"
    make_links 20000 "$tmp/links20000"
    declare -A best_s cells_s cores_s rss first_rss
    cases=("2000 18" "8000 18" "20000 18" "2000 24")
    for ((r = 0; r < runs; r++)); do
      for c in "${cases[@]}"; do
        read -r n inches <<<"$c"
        out=$( { /usr/bin/time -f 'rss_kb=%M' "$bb" "$main" "$tmp/links$n" --columns 60 --inches "$inches"; } 2>&1 )
        key="$n@$inches"
        t=$(echo "$out" | field total_s)
        if [ -z "${best_s[$key]:-}" ] || (( $(echo "$t < ${best_s[$key]}" | bc -l) )); then
          best_s[$key]=$t
          cells_s[$key]=$(echo "$out" | field cells_s)
          cores_s[$key]=$(echo "$out" | field cells_cores)
        fi
        m=$(echo "$out" | sed -n 's/.* rss_kb=\([0-9]*\).*/\1/p; s/^rss_kb=\([0-9]*\)$/\1/p' | tail -1)
        if [ -z "${rss[$key]:-}" ] || [ "$m" -lt "${rss[$key]}" ]; then rss[$key]=$m; fi
        f=$(echo "$out" | field first_rss_kb)
        if [ -z "${first_rss[$key]:-}" ] || [ "$f" -lt "${first_rss[$key]}" ]; then first_rss[$key]=$f; fi
      done
    done
    for c in "${cases[@]}"; do
      read -r n inches <<<"$c"
      key="$n@$inches"
      echo "large: $n photos at $inches in: build ${best_s[$key]} s, cells ${cells_s[$key]} s on ${cores_s[$key]} cores, peak RSS $(( ${rss[$key]} / 1024 )) MiB ($(( ${first_rss[$key]} / 1024 )) MiB resident at the first placement)"
    done
    echo "RATIO large-8000-vs-4x2000 $(ratio "${best_s[8000@18]}" "$(echo "4 * ${best_s[2000@18]}" | bc -l)") (goal <= 1.15)"
    echo "RATIO large-20000-vs-10x2000 $(ratio "${best_s[20000@18]}" "$(echo "10 * ${best_s[2000@18]}" | bc -l)") (goal <= 1.15)"
    # What may grow per photo: its 48-pixel fallback and a few dozen bytes of numbers, plus its
    # rendering in the render cache while the cache is below its limit.
    tile_bytes=$("$bb" "$main" --tile-bytes --columns 60 --inches 18)
    cache_limit=$((96 * 1024 * 1024))
    per_photo=$((48 * 48 * 4 + 256))
    estimate() { local held=$(( $1 < cache_limit / tile_bytes ? $1 : cache_limit / tile_bytes )); echo $(( $1 * per_photo + held * tile_bytes )); }
    for pair in "2000 8000" "8000 20000" "2000 20000"; do
      read -r a b <<<"$pair"
      grown=$(( (${rss[$b@18]} - ${rss[$a@18]}) * 1024 ))
      allowed=$(( $(estimate "$b") - $(estimate "$a") ))
      echo "large: peak memory from $a to $b photos grew $((grown / 1048576)) MiB, $(( grown / (b - a) )) bytes a photo; the estimate (fallback and numbers $per_photo bytes a photo, cache entries of $tile_bytes bytes below the limit) $((allowed / 1048576)) MiB, $(( allowed / (b - a) )) bytes a photo"
      echo "RATIO large-memory-growth-$a-to-$b-vs-estimate $(ratio "$grown" "$allowed")$([ "$pair" = "2000 20000" ] && echo " (goal <= 1.05)")"
    done
    # A stop half-way through the cells of the 8,000-photo build, while photos are decoded
    # ahead for the cells that miss the cache.
    half=$(echo "${cells_s[8000@18]} / 2" | bc -l)
    line=$("$bb" "$main" "$tmp/links8000" --columns 60 --inches 18 --runs "$runs" --stop-in-cells "$half")
    echo "large: a stop $(printf '%.2f' "$half") s into the cells of the 8000-photo build ($(echo "$line" | field cells) cells placed) ends it in $(echo "$line" | field latency_s) s"
    echo "RATIO large-stop-latency-vs-build $(ratio "$(echo "$line" | field latency_s)" "${best_s[8000@18]}") (goal <= 0.1)"
    rm -rf "$tmp/links2000" "$tmp/links8000" "$tmp/links20000"
  fi
fi

if wanted png; then
  "$bp" "$tiles" 5400 3600
  "$bp" "$tiles" 7200 5400
fi

if wanted pdf; then
  # The PDF export of a 24-inch print of the 3:2 main image (7200 × 4800) against the PNG
  # export of the same print: in the engine, and as quorvel-cli exports a saved project.
  "$bp" "$tiles" 7200 4800 | grep -E '^(png|pdf) .* to a file|^RATIO pdf-'
  "$cli" make "$main" "$tiles" --columns 60 --inches 24 --project "$tmp/p24.qvrz" --quiet
  png_s=""; pdf_s=""
  for ((r = 0; r < runs; r++)); do  # in turn, so that both meet the same load
    png_s=$(min "$png_s" "$(best_of 1 "$cli" export "$tmp/p24.qvrz" --png "$tmp/p24.png")")
    pdf_s=$(min "$pdf_s" "$(best_of 1 "$cli" export "$tmp/p24.qvrz" --pdf "$tmp/p24.pdf")")
  done
  png_b=$(stat -c %s "$tmp/p24.png"); pdf_b=$(stat -c %s "$tmp/p24.pdf")
  echo "quorvel-cli export of a 24 in project: PNG $png_s s $(echo "$png_b / 1000000" | bc -l | xargs printf '%.1f') MB, PDF $pdf_s s $(echo "$pdf_b / 1000000" | bc -l | xargs printf '%.1f') MB"
  echo "RATIO cli-pdf-export-vs-png-export $(ratio "$pdf_s" "$png_s") (goal <= 1.1)"
  echo "RATIO cli-pdf-size-vs-png $(ratio "$pdf_b" "$png_b") (goal <= 1.05)"
  rm -f "$tmp/p24.qvrz" "$tmp/p24.png" "$tmp/p24.pdf"
fi

# A square main image makes a 24-inch build 7200 × 7200.
square() {
  [ -f "$tmp/square.jpg" ] ||
    vips crop "$main" "$tmp/square.jpg" 0 0 "$(vipsheader -f height "$main")" "$(vipsheader -f height "$main")"
}

if wanted memory; then
  square
  # rss FOLDER [env ...]: the smallest and the largest peak RSS in KiB of $runs builds of FOLDER.
  rss() {
    local folder=$1 low="" high="" r i
    shift
    for ((i = 0; i < runs; i++)); do
      r=$("$@" /usr/bin/time -f '%M' "$bb" "$tmp/square.jpg" "$folder" --columns 60 --inches 24 2>&1 >/dev/null | tail -1)
      if [ -z "$low" ] || [ "$r" -lt "$low" ]; then low=$r; fi
      if [ -z "$high" ] || [ "$r" -gt "$high" ]; then high=$r; fi
    done
    echo "$low $high"
  }
  read -r rss_all rss_all_high < <(rss "$tiles")
  canvas=$((7200 * 7200 * 4))
  cache=$((96 * 1024 * 1024))
  limit=$(( (canvas + cache + 200 * 1024 * 1024) / 1024 ))
  mib() { echo "$(( $1 / 1024 ))"; }
  echo "peak RSS 7200x7200 build of $count photos: $(mib "$rss_all") MiB ($(mib "$rss_all")-$(mib "$rss_all_high") MiB over $runs runs); limit canvas + 96 MiB + 200 MiB = $((limit / 1024)) MiB"
  echo "RATIO memory-vs-limit $(ratio "$rss_all" "$limit") (goal <= 1)"
  read -r d_all d_all_high < <(rss "$tiles" "${glibc_defaults[@]}")
  echo "with glibc's malloc defaults: $(mib "$d_all")-$(mib "$d_all_high") MiB"
  # The growth with the number of photos is measured between libraries of 2,000 and 20,000
  # photos (section large).
fi

if wanted bombs; then
  # Tiny files that decode to huge pictures, among 100 ordinary photos: 16 GIFs of 35 bytes that
  # declare 11000 x 11000 pixels (cut short, so refused before the decoder takes its 600 MB for
  # each), 12 progressive JPEGs of
  # 20000 x 20000 (over the 1 GiB decoder limit on their own) and 12 of 12000 x 12000 (430 MB of
  # coefficients each). The decoders share one budget: the build's peak may exceed that of the
  # same build without them by at most the budget.
  mkdir -p "$tmp/normal" "$tmp/bombs"
  for p in "${photos[@]:0:100}"; do
    ln "$p" "$tmp/normal/" 2>/dev/null || cp "$p" "$tmp/normal/"
    ln "$p" "$tmp/bombs/" 2>/dev/null || cp "$p" "$tmp/bombs/"
  done
  gif='GIF89a\xf8\x2a\xf8\x2a\x80\x00\x00\x00\x00\x00\xff\xff\xff,\x00\x00\x00\x00\xf8\x2a\xf8\x2a\x00\x02\x02\x44\x01\x00;'
  for i in $(seq -w 1 16); do printf "$gif" > "$tmp/bombs/bomb-$i.gif"; done
  vips black "$tmp/p20k.jpg[interlace]" 20000 20000 --bands 3
  vips black "$tmp/p12k.jpg[interlace]" 12000 12000 --bands 3
  for i in $(seq -w 1 12); do
    cp "$tmp/p20k.jpg" "$tmp/bombs/huge-$i.jpg"
    cp "$tmp/p12k.jpg" "$tmp/bombs/large-$i.jpg"
  done
  budget=$("$bb" --decoder-budget)
  peak() { /usr/bin/time -f '%M' "$bb" "$main" "$1" --columns 60 --inches 18 2>&1 >/dev/null | tail -1; }
  peak_normal=$(peak "$tmp/normal")
  t0=$(now)
  peak_bombs=$(peak "$tmp/bombs")
  t1=$(now)
  over=$(( (peak_bombs - peak_normal) * 1024 ))
  printf 'peak RSS 100 photos: %d MiB; with 16 GIF and 24 JPEG bombs: %d MiB (%.1f s); decoder budget %d MiB\n' \
    $((peak_normal / 1024)) $((peak_bombs / 1024)) "$(echo "$t1 - $t0" | bc -l)" $((budget / 1048576))
  echo "RATIO bombs-extra-peak-vs-budget $(ratio "$over" "$budget") (goal <= 1)"
fi

if wanted megapixels; then
  # The same 60 photos upscaled to 12 and to 48 megapixels (portrait ones keep their EXIF
  # orientation), then analysed by the same build.
  mkdir -p "$tmp/mp12" "$tmp/mp48"
  make_set() {  # photo megapixels folder
    local w h s
    w=$(vipsheader -f width "$1"); h=$(vipsheader -f height "$1")
    s=$(echo "sqrt($2 * 1000000 / ($w * $h))" | bc -l)
    vips resize "$1" "$3/$(basename "$1")[Q=90]" "$s"
  }
  export -f make_set
  printf '%s\0' "${photos[@]:0:60}" | xargs -0 -P "$cores" -I{} bash -c 'make_set "$1" 12 "$2"' _ {} "$tmp/mp12"
  printf '%s\0' "${photos[@]:0:60}" | xargs -0 -P "$cores" -I{} bash -c 'make_set "$1" 48 "$2"' _ {} "$tmp/mp48"
  a12=$(build_once "$main" "$tmp/mp12" --columns 60 --inches 18 | field analysis_s)
  a48=$(build_once "$main" "$tmp/mp48" --columns 60 --inches 18 | field analysis_s)
  echo "analysis of 60 photos: 12 MP $a12 s ($(du -sm "$tmp/mp12" | cut -f1) MB of JPEG), 48 MP $a48 s ($(du -sm "$tmp/mp48" | cut -f1) MB)"
  echo "RATIO analysis-48mp-vs-12mp $(ratio "$a48" "$a12") (goal <= 1.5)"
  # The decoder's own limit on the same files: every coefficient is entropy-decoded even at 1/8.
  djpeg_dir() { find "$1" -name '*.jpg' -print0 | xargs -0 -n 1 -P "$cores" djpeg -scale 1/8 -outfile /dev/null; }
  d12=$(best_of "$runs" djpeg_dir "$tmp/mp12")
  d48=$(best_of "$runs" djpeg_dir "$tmp/mp48")
  echo "reference djpeg -scale 1/8 of the same photos: 12 MP $d12 s, 48 MP $d48 s"
  echo "RATIO djpeg-48mp-vs-12mp $(ratio "$d48" "$d12") (the decoder's limit for the ratio above)"
fi

if wanted viewport; then
  # Repaint time and fidelity of the viewport at device pixel ratio 1 and 2, on fine stripes and
  # on a real 7200 × 7200 mosaic of the corpus, against one smooth drawImage of the whole print.
  square
  "$cli" make "$tmp/square.jpg" "$tiles" --png "$tmp/viewport.png" --columns 60 --inches 24 >/dev/null 2>&1
  "$bv" --mosaic "$tmp/viewport.png" --scale 1 --runs "$((runs * 10))"
  "$bv" --mosaic "$tmp/viewport.png" --scale 2 --runs "$((runs * 10))"
fi

if wanted stop; then
  # A 24-inch build of 100 columns with faces on, asked to stop halfway through the photo
  # analysis and halfway through the cells (counted from its first placement event, so that
  # the stop always comes during the cells): how long it takes to end, against the whole build.
  line=$(build_once "$main" "$tiles" --columns 100 --inches 24 --faces)
  full=$(echo "$line" | field total_s); analysis=$(echo "$line" | field analysis_s)
  early=$(echo "$analysis / 2" | bc -l)
  late=$(echo "$(echo "$line" | field cells_s) / 2" | bc -l)
  a=$("$bb" "$main" "$tiles" --columns 100 --inches 24 --faces --runs "$runs" --stop-after "$early")
  b=$("$bb" "$main" "$tiles" --columns 100 --inches 24 --faces --runs "$runs" --stop-in-cells "$late")
  a_s=$(echo "$a" | field latency_s); b_s=$(echo "$b" | field latency_s)
  printf 'build 100 columns, 24 in, faces on: %s s (analysis %s s); a stop after %.2f s ends it in %s s, %.3f s after its first placement (%s cells placed) in %s s\n' \
    "$full" "$analysis" "$early" "$a_s" "$late" "$(echo "$b" | field cells)" "$b_s"
  worst=$(echo "if ($a_s > $b_s) $a_s else $b_s" | bc -l)
  echo "RATIO stop-latency-vs-build $(ratio "$worst" "$full") (goal <= 0.1, and below 1 s)"
fi

if wanted window; then
  # The desktop program on a virtual X server, driven by a step script (QUORVEL_STEPS). While a
  # build of the whole corpus with faces on runs and its animation plays at the automatic
  # speed, a 5 ms timer on the GUI thread measures the longest time the thread was away from
  # its event loop, and the placed count gives the animation's rate against the one its speed
  # sets. The same with three windows of one process building the corpus at once (each with
  # faces on, automatic speed), against the same 50 ms and each window's own rate. Then the
  # time from starting quorvel to its first painted window, against the start of
  # `quorvel-cli --help` (a process of the same libraries that paints nothing), in turn.
  if ! command -v xvfb-run >/dev/null; then
    echo "window: skipped, xvfb-run is not installed (scripts/setup)"
  else
    cat > "$tmp/window-inner.sh" <<'INNER'
set -euo pipefail
program=$1; cli=$2; main=$3; tiles=$4; tmp=$5; runs=$6
now() { date +%s.%N; }
for ((r = 0; r < runs; r++)); do
  cat > "$tmp/steps-build" <<STEPS
timeout 600
size 1100 780
wait painted
main $main
folder $tiles
faces on
speed 0
measure start
create
wait finished
measure stop $tmp/window-$r.json
quit
STEPS
  QUORVEL_STEPS="$tmp/steps-build" "$program"
  # Three windows: each gets its inputs, they are drawn once, and then all three start.
  rm -rf "$tmp/home/.cache"
  {
    echo "timeout 900"
    for w in 1 2 3; do
      [ "$w" = 1 ] && printf 'size 1100 780\nwait painted\n' || printf 'window new\nsize 1100 780\n'
      printf 'main %s\nfolder %s\nfaces on\nspeed 0\n' "$main" "$tiles"
    done
    echo "sleep 1000"
    echo "measure start"
    for w in 1 2 3; do printf 'window %d\ncreate\n' "$w"; done
    for w in 1 2 3; do printf 'window %d\nwait finished\n' "$w"; done
    echo "measure stop $tmp/window3-$r.json"
    echo "quit"
  } > "$tmp/steps-three"
  QUORVEL_STEPS="$tmp/steps-three" "$program"
done
printf 'wait painted\npainted %s\nquit\n' "$tmp/painted" > "$tmp/steps-paint"
for ((r = 0; r < runs * 3; r++)); do
  t0=$(now); QUORVEL_STEPS="$tmp/steps-paint" "$program"
  echo "$(echo "$(cat "$tmp/painted") - $t0" | bc -l)" >> "$tmp/start-program"
  t0=$(now); "$cli" --help >/dev/null; t1=$(now)
  echo "$(echo "$t1 - $t0" | bc -l)" >> "$tmp/start-cli"
done
INNER
    env -u QT_QPA_PLATFORMTHEME HOME="$tmp/home" XDG_CONFIG_HOME="$tmp/home/.config" \
      XDG_RUNTIME_DIR="$tmp/runtime" QT_QPA_PLATFORM=xcb \
      xvfb-run -a -s "-screen 0 1600x1200x24" \
      bash "$tmp/window-inner.sh" "$program" "$cli" "$main" "$tiles" "$tmp" "$runs" 2>/dev/null
    python3 - "$tmp" "$runs" "$count" <<'REPORT'
import json, sys
tmp, runs, count = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
ms = [json.load(open("%s/window-%d.json" % (tmp, r))) for r in range(runs)]
gap = max(m["max_gap_ms"] for m in ms)
rate = min(m["placed_per_second"] / m["expected_per_second"] for m in ms)
m = ms[0]
print("window: %d photos, faces on, %d tiles at the automatic speed (%.0f a second): "
      "longest GUI-thread stall %s ms, animation %s tiles a second, %d ticks in %.1f s"
      % (count, m["total"], m["expected_per_second"],
         " / ".join("%.1f" % x["max_gap_ms"] for x in ms),
         " / ".join("%.1f" % x["placed_per_second"] for x in ms), m["ticks"], m["seconds"]))
worst = max(ms, key=lambda x: x["max_gap_ms"])
print("window: longest gaps of the worst run (GUI-thread CPU time in the gap, tiles placed, status): "
      + "; ".join("%.1f ms (%.1f ms CPU, %d, %s)" % (g["ms"], g["busy_ms"], g["placed"],
                                                     g["status"].split("•")[0].strip())
                  for g in worst["longest_gaps"][:3]))
print("RATIO window-stall-vs-50ms %.3f (goal <= 1; the worst run)" % (gap / 50))
print("RATIO window-animation-rate-vs-speed %.3f (goal >= 0.95; the slowest run)" % rate)
three = [json.load(open("%s/window3-%d.json" % (tmp, r))) for r in range(runs)]
gap3 = max(m["max_gap_ms"] for m in three)
rates3 = [w["placed_per_second"] / w["expected_per_second"] for m in three for w in m["windows"]]
print("window: three windows of one process building at once: longest GUI-thread stall %s ms, "
      "animations %s tiles a second (each %.0f expected)"
      % (" / ".join("%.1f" % m["max_gap_ms"] for m in three),
         " / ".join(",".join("%.1f" % w["placed_per_second"] for w in m["windows"]) for m in three),
         three[0]["windows"][0]["expected_per_second"]))
worst3 = max(three, key=lambda x: x["max_gap_ms"])
print("window: three windows, longest gaps of the worst run: "
      + "; ".join("%.1f ms (%.1f ms CPU, %d, %s)" % (g["ms"], g["busy_ms"], g["placed"],
                                                     g["status"].split("•")[0].strip())
                  for g in worst3["longest_gaps"][:3]))
print("RATIO window-three-stall-vs-50ms %.3f (goal <= 1; the worst run)" % (gap3 / 50))
print("RATIO window-three-animation-rate-vs-speed %.3f (goal >= 0.95; the slowest window)"
      % min(rates3))
program = sorted(float(x) for x in open(tmp + "/start-program"))
cli = sorted(float(x) for x in open(tmp + "/start-cli"))
print("window: quorvel started to first painted window %.3f s (best; median %.3f s); "
      "quorvel-cli --help %.3f s (best; median %.3f s)"
      % (program[0], program[len(program) // 2], cli[0], cli[len(cli) // 2]))
print("RATIO window-first-paint-vs-cli-start %.2f (best of each; medians %.2f)"
      % (program[0] / cli[0], program[len(program) // 2] / cli[len(cli) // 2]))
REPORT
  fi
fi
