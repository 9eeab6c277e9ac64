#!/usr/bin/env bash
# Fails when an engine or game source includes a header of a higher layer, or of another folder of
# its own layer. The layers, lowest first:
#   platform < core < image < softrender < graphics < font, sound, movie < lifecycle < game
# With includes only pointing down, no include cycle can span two folders.
# Also fails on weak symbols: a call not built yet is an ordinary function in its own module.
set -euo pipefail
cd "$(dirname "$0")/.."

declare -A rank=([platform]=0 [core]=1 [image]=2 [softrender]=3 [graphics]=4
                 [font]=5 [sound]=5 [movie]=5 [lifecycle]=6 [game]=7)
status=0
for dir in "${!rank[@]}"; do
  [ -d "$dir" ] || continue
  while IFS= read -r hit; do
    file=${hit%%:*}
    rest=${hit#*:}
    line=${rest%%:*}
    target=$(sed -E 's/^[^"]*"([^/"]+)\/.*$/\1/' <<<"${rest#*:}")
    [ -n "${rank[$target]+x}" ] || continue
    if [ "${rank[$target]}" -gt "${rank[$dir]}" ] ||
       { [ "${rank[$target]}" -eq "${rank[$dir]}" ] && [ "$target" != "$dir" ]; }; then
      echo "$file:$line: $dir must not include $target/ (layer order above)"
      status=1
    fi
  done < <(grep -rnE --include='*.cpp' --include='*.h' '^\s*#\s*include\s*"[^"/]+/' "$dir" || true)
  if [ "$dir" != platform ]; then
    if grep -rnE --include='*.cpp' --include='*.h' '__attribute__\s*\(\(\s*weak' "$dir"; then
      echo "weak symbols above: use an ordinary function in the module that will hold the real one"
      status=1
    fi
  fi
done
[ "$status" -eq 0 ] && echo "Layers: every include points down."
exit "$status"
