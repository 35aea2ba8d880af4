#!/bin/sh
# The module exports PlugInMain and nothing else.
set -eu
module=$1
exports=$(nm -D --defined-only "$module" | awk '{print $3}' | sort)
if [ "$exports" != "PlugInMain" ]; then
  echo "exports of $module:"; echo "$exports"
  exit 1
fi
case "$(basename "$module")" in
  vorn.api) ;;
  *) echo "module file is $(basename "$module"), not vorn.api"; exit 1 ;;
esac
echo "exports: PlugInMain only"
