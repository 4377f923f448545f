#!/bin/sh
# The processor (the folder given) includes nothing of the window (editor/),
# the plug-in formats (binding/) or the loudness analysis (analysis/): they
# use the processor, never the reverse. Names each offending line.
[ -d "$1" ] || { echo "no such folder: $1"; exit 1; }
found=$(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"](editor|binding|analysis)/' "$1")
if [ -n "$found" ]; then
    echo "$found"
    echo "processor/ must not include editor/, binding/ or analysis/ headers"
    exit 1
fi
exit 0
