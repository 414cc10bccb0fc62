#!/bin/sh
# Pipes replay.jsonl through dravel-store-replay with a fixed seed and clock
# and compares every printed line with replay.expected; the final snapshot
# line is checked for what the commands left behind.
# usage: replay_test.sh path/to/dravel-store-replay
set -eu
tool=$1
here=$(cd "$(dirname "$0")" && pwd)
out=$(mktemp)
trap 'rm -f "$out"' EXIT

"$tool" --history --seed 42 --now 1700000000.5 --snapshot < "$here/replay.jsonl" > "$out"

sed '$d' "$out" | diff -u "$here/replay.expected" -

snapshot=$(tail -n 1 "$out")
for expected in '"patch_sequence":6' '"name":"Intro"' '"last_script_update":1700000000.5'; do
    case "$snapshot" in
    *"$expected"*) ;;
    *) echo "snapshot lacks $expected" >&2; exit 1 ;;
    esac
done

# The seed fixes a new scene's ordering key too: a split gives one snapshot.
first=$("$tool" --seed 7 --now 1 --snapshot < "$here/split.jsonl" | tail -n 1)
second=$("$tool" --seed 7 --now 1 --snapshot < "$here/split.jsonl" | tail -n 1)
if [ "$(printf '%s' "$first" | grep -o '"seq"' | wc -l)" -ne 2 ]; then
    echo "the split made no second scene" >&2
    exit 1
fi
if [ "$first" != "$second" ]; then
    echo "--seed 7 gave two different snapshots after a split" >&2
    exit 1
fi

# Without --history the history updates are left out.
if "$tool" < "$here/replay.jsonl" | grep -q '^{"project_id"'; then
    echo "history updates printed without --history" >&2
    exit 1
fi

# Bad arguments are refused with the usage text.
if "$tool" --seed x < /dev/null 2>/dev/null; then
    echo "--seed x was accepted" >&2
    exit 1
fi
