#!/usr/bin/env bash
# Checks that no #include in src/ runs from a lower folder to a higher one.
# The order, top to bottom: entry, host, isolation, module, then editor, mfx,
# engine and endpoints (one level), then containment. A folder may include
# its own level and those below it; a folder of src/ with no level here fails
# the check, so a new one is placed in the order before it is used.
# Usage: include_order_test.sh <src folder>
set -u
src=${1:?usage: include_order_test.sh <src folder>}
cd "$src" || exit 2

level() {
  case "$1" in
    entry) echo 0 ;;
    host) echo 1 ;;
    isolation) echo 2 ;;
    module) echo 3 ;;
    editor | mfx | engine | endpoints) echo 4 ;;
    containment) echo 5 ;;
    *) echo "" ;;
  esac
}

faults=0
for folder in */; do
  folder=${folder%/}
  if [ -z "$(level "$folder")" ]; then
    echo "src/$folder has no place in the include order"
    faults=$((faults + 1))
  fi
done

# Includes are written from src/ ("host/DxiModule.h"); those without a folder
# of src/ in front (the contract, winkit, the platform) are not ranked.
while IFS= read -r file; do
  from=${file%%/*}
  from_level=$(level "$from")
  [ -z "$from_level" ] && continue
  while IFS= read -r included; do
    to=${included%%/*}
    [ "$to" = "$included" ] && continue
    to_level=$(level "$to")
    [ -z "$to_level" ] && continue
    if [ "$to_level" -lt "$from_level" ]; then
      echo "src/$file includes \"$included\": $from is below $to"
      faults=$((faults + 1))
    fi
  done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
done < <(find . -mindepth 2 -type f \( -name '*.h' -o -name '*.cpp' -o -name '*.c' -o -name '*.S' \) | sed 's|^\./||' | sort)

if [ "$faults" -ne 0 ]; then
  echo "$faults include(s) out of order"
  exit 1
fi
echo "every include in src/ runs down the order"
