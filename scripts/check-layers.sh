#!/usr/bin/env bash
# Fails when an engine or game source includes a header of a higher layer, or of another folder of
# its own layer, or another folder's internal header (`*_internal.h`), or when the game includes
# anything of the engine but its public header (lifecycle/engine_api.h). The layers, lowest first:
#   platform < core < image < softrender < graphics < font, sound, movie < lifecycle < game
# With includes only pointing down, no include cycle can span two folders.
# Also fails on weak symbols: a call not built yet is an ordinary function in its own module.
set -euo pipefail
cd "$(dirname "$0")/.."

dirs=(platform core image softrender graphics font sound movie lifecycle game)
present=()
for d in "${dirs[@]}"; do [ -d "$d" ] && present+=("$d"); done

status=0
grep -rnE --include='*.cpp' --include='*.h' '^\s*#\s*include\s*"[^"/]+/' "${present[@]}" |
  awk -F: '
    BEGIN {
      split("platform:0 core:1 image:2 softrender:3 graphics:4 font:5 sound:5 movie:5 lifecycle:6 game:7", pairs, " ")
      for (i in pairs) { split(pairs[i], kv, ":"); rank[kv[1]] = kv[2] }
    }
    {
      file = $1; line = $2
      split(file, parts, "/"); from = parts[1]
      text = $0; sub(/^[^"]*"/, "", text); sub(/".*$/, "", text)
      split(text, inc, "/"); to = inc[1]
      if (!(to in rank)) next
      if (from == "game" && to != "game" && text != "lifecycle/engine_api.h") {
        printf "%s:%s: the game includes only the engine header lifecycle/engine_api.h\n", file, line; bad = 1
      } else if (rank[to] > rank[from] || (rank[to] == rank[from] && to != from)) {
        printf "%s:%s: %s must not include %s/ (layers point down only)\n", file, line, from, to; bad = 1
      } else if (to != from && text ~ /_internal\.h$/) {
        printf "%s:%s: %s is internal to %s/\n", file, line, text, to; bad = 1
      }
    }
    END { exit bad }' || status=1

engine=()
for d in "${present[@]}"; do [ "$d" != platform ] && engine+=("$d"); done
if grep -rnE --include='*.cpp' --include='*.h' '__attribute__\s*\(\(\s*weak' "${engine[@]}"; then
  echo "weak symbols above: a call not built yet is an ordinary function in its own module"
  status=1
fi
[ "$status" -eq 0 ] && echo "Layers: every include points down."
exit "$status"
