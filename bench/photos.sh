#!/usr/bin/env bash
# Real photographs for the PNG benchmarks, from the distribution's own
# packages: camera photographs shipped as desktop backgrounds and as an image
# library's sample data, 0.1 to 20 megapixels, fetched with `apt-get
# download` (not installed: nothing of theirs runs), unpacked into a cache,
# and converted once to SGI with this build's sgihost. Beside them a set of
# synthetic pictures from the same packages (renders, stripes, scanned text,
# a mask), which the PNG writer must not make larger.
#
#   bench/photos.sh [--cache DIR] [--build DIR]
#
# Prints the folder that holds photo/*.sgi and synthetic/*.sgi. The cache
# (default build/photos) is kept, and made again only when missing.
set -euo pipefail
export LC_ALL=C
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/release
cache=$root/build/photos
while [ $# -gt 0 ]; do
  case $1 in
    --cache) cache=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    *) echo "usage: $0 [--cache DIR] [--build DIR]" >&2; exit 2 ;;
  esac
done
[ -x "$build/sgihost" ] || { echo "missing $build/sgihost (build the release preset)" >&2; exit 1; }

# PACKAGE|PATH IN THE PACKAGE|NAME: the photographs.
photos=(
  "lomiri-wallpapers-16.04|usr/share/backgrounds/Bridge_by_Sander_Klootwijk.jpg|bridge"
  "lomiri-wallpapers-16.04|usr/share/backgrounds/Dragonfly_by_Bolly.jpg|dragonfly"
  "lomiri-wallpapers-16.04|usr/share/backgrounds/Picture_0B_by_freespace.jpg|fig"
  "lomiri-wallpapers-16.04|usr/share/backgrounds/Picture_1A_by_freespace.jpg|brushes"
  "lomiri-wallpapers-16.04|usr/share/backgrounds/Wine_by_Jakkub_Mede.jpg|wine"
  "lomiri-wallpapers-16.04|usr/share/backgrounds/aitzgorri_by_Aitzol_Berasategi.jpg|aitzgorri"
  "lomiri-wallpapers-16.04|usr/share/backgrounds/analogpattern_by_Peter_Nerlich.jpg|analogpattern"
  "lomiri-wallpapers-16.04|usr/share/backgrounds/free_by_Peter_Nerlich.jpg|lamp"
  "lomiri-wallpapers-16.04|usr/share/backgrounds/friends_by_Aitzol_Berasategi.jpg|friends"
  "lomiri-wallpapers-16.04|usr/share/backgrounds/greentock_by_Peter_Nerlich.jpg|clock"
  "lomiri-wallpapers-16.04|usr/share/backgrounds/life_by_Aitzol_Berasategi.jpg|stream"
  "lomiri-wallpapers-16.04|usr/share/backgrounds/picosdeeuropa_by_Aitzol_Berasategi.jpg|picos"
  "lomiri-wallpapers-16.04|usr/share/backgrounds/seeding_by_Clements_Engelhardt.jpg|dandelions"
  "lomiri-wallpapers-16.04|usr/share/backgrounds/sunset_by_Aitzol_Berasategi.jpg|sunset"
  "lomiri-wallpapers-20.04|usr/share/backgrounds/Kleiber_by_Lukas_Baubkus.jpg|nuthatch"
  "mate-backgrounds|usr/share/backgrounds/mate/nature/Blinds.jpg|blinds"
  "mate-backgrounds|usr/share/backgrounds/mate/nature/Dune.jpg|dune"
  "mate-backgrounds|usr/share/backgrounds/mate/nature/FreshFlower.jpg|flower"
  "mate-backgrounds|usr/share/backgrounds/mate/nature/GreenMeadow.jpg|meadow"
  "mate-backgrounds|usr/share/backgrounds/mate/nature/LadyBird.jpg|ladybird"
  "mate-backgrounds|usr/share/backgrounds/mate/nature/Storm.jpg|storm"
  "mate-backgrounds|usr/share/backgrounds/mate/nature/Wood.jpg|wood"
  "plasma-workspace-wallpapers|usr/share/wallpapers/BytheWater/contents/images/2560x1600.jpg|boats"
  "plasma-workspace-wallpapers|usr/share/wallpapers/EveningGlow/contents/images/2560x1600.jpg|glow"
  "plasma-workspace-wallpapers|usr/share/wallpapers/FallenLeaf/contents/images/2560x1600.jpg|leaf"
  "plasma-workspace-wallpapers|usr/share/wallpapers/Path/contents/images/2560x1600.jpg|path"
  "python3-skimage|usr/lib/python3/dist-packages/skimage/data/astronaut.png|astronaut"
  "python3-skimage|usr/lib/python3/dist-packages/skimage/data/chelsea.png|cat"
  "python3-skimage|usr/lib/python3/dist-packages/skimage/data/coffee.png|coffee"
  "python3-skimage|usr/lib/python3/dist-packages/skimage/data/motorcycle_left.png|motorcycle"
  "python3-skimage|usr/lib/python3/dist-packages/skimage/data/rocket.jpg|rocket"
)
# Renders, stripes, scanned text and a mask.
synthetic=(
  "lomiri-wallpapers-20.04|usr/share/backgrounds/Fossa_by_Jasper_Roks.jpg|fossa"
  "lomiri-wallpapers-20.04|usr/share/backgrounds/Painting-Colors_by__herobrine7gamer.jpg|stripes"
  "lomiri-wallpapers-16.04|usr/share/backgrounds/umang_by_Abhishek_Mudgal.jpg|umang"
  "mate-backgrounds|usr/share/backgrounds/mate/desktop/MATE-Stripes-Dark.png|mate-stripes"
  "mate-backgrounds|usr/share/backgrounds/mate/abstract/Flow.png|flow"
  "mate-backgrounds|usr/share/backgrounds/mate/abstract/Arc-Colors-Transparent-Wallpaper.png|arc-alpha"
  "plasma-workspace-wallpapers|usr/share/wallpapers/Kokkini/contents/images/3840x2160.png|kokkini"
  "plasma-workspace-wallpapers|usr/share/wallpapers/Elarun/contents/images/2560x1600.png|elarun"
  "python3-skimage|usr/lib/python3/dist-packages/skimage/data/text.png|text"
  "python3-skimage|usr/lib/python3/dist-packages/skimage/data/page.png|page"
  "python3-skimage|usr/lib/python3/dist-packages/skimage/data/horse.png|horse-mask"
  "python3-skimage|usr/lib/python3/dist-packages/skimage/data/logo.png|logo"
)

mkdir -p "$cache/debs" "$cache/files" "$cache/photo" "$cache/synthetic"
packages=$(printf '%s\n' "${photos[@]}" "${synthetic[@]}" | cut -d'|' -f1 | sort -u)
for p in $packages; do
  if ! ls "$cache/debs/${p}"_*.deb > /dev/null 2>&1; then
    echo "== fetching $p" >&2
    (cd "$cache/debs" && apt-get download "$p" > /dev/null 2>&1) ||
      { echo "cannot fetch $p (apt-get update first?)" >&2; exit 1; }
    dpkg-deb -x "$cache/debs/${p}"_*.deb "$cache/files"
  fi
done
for set in photo synthetic; do
  if [ $set = photo ]; then list=("${photos[@]}"); else list=("${synthetic[@]}"); fi
  for entry in "${list[@]}"; do
    IFS='|' read -r package file name <<< "$entry"
    out=$cache/$set/$name.sgi
    [ -s "$out" ] && continue
    [ -f "$cache/files/$file" ] || dpkg-deb -x "$cache/debs/${package}"_*.deb "$cache/files"
    "$build/sgihost" save "$cache/files/$file" "$out" -q ||
      { echo "cannot convert $file" >&2; exit 1; }
  done
done
echo "$cache"
