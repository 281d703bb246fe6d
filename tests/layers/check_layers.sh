#!/usr/bin/env bash
# Fails when a file of an engine layer includes a header of a higher layer (or of the
# windows, Code/ui). The order of the layers, lowest first, is read from Code/layers.txt, the
# list CMake builds the layer libraries from.
# Usage: check_layers.sh [SOURCE_DIR]
set -euo pipefail
src=${1:-$(cd "$(dirname "$0")/../.." && pwd)}
mapfile -t layers < <(grep -v '^[[:space:]]*\(#\|$\)' "$src/Code/layers.txt")
layers+=(ui)
declare -A rank
for i in "${!layers[@]}"; do rank[${layers[$i]}]=$i; done

bad=0
for i in "${!layers[@]}"; do
    layer=${layers[$i]}
    [[ $layer == ui ]] && continue
    dir=$src/Code/$layer
    [[ -d $dir ]] || continue
    while IFS= read -r hit; do
        file=${hit%%:*}
        rest=${hit#*:}
        line=${rest%%:*}
        target=$(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^/"]*\)\/.*/\1/p' <<<"${rest#*:}")
        [[ -n $target && -n ${rank[$target]+x} ]] || continue
        if ((rank[$target] > i)); then
            echo "${file#"$src"/}:$line: layer '$layer' includes a header of the higher layer '$target'" >&2
            bad=1
        fi
    done < <(grep -rnH --include='*.h' --include='*.cpp' '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$dir" || true)
done
if ((bad)); then
    echo "Layer order (lowest first): ${layers[*]}" >&2
    exit 1
fi
echo "Layers in order: ${layers[*]}"
