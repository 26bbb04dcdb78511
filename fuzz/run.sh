#!/usr/bin/env bash
# Runs one fuzz target for as long as asked, from its checked-in seeds.
#
#   fuzz/run.sh TARGET SECONDS [LIBFUZZER OPTIONS...]
#
# TARGET is a name of fuzz/corpus/ (stream_input, stream_info, convert, codec,
# play, smf_roundtrip).  The target is built first in build/fuzz (the `fuzz`
# preset; WQMD_FUZZ_NO_BUILD=1 skips that, WQMD_FUZZ_JOBS sets the build jobs).
# New inputs go to build/fuzz/corpus/TARGET, never into the seeds; a finding
# is written to build/fuzz/findings/TARGET/ and the run fails.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() { echo "usage: fuzz/run.sh TARGET SECONDS [LIBFUZZER OPTIONS...]" >&2; exit 2; }
if [ "${1:-}" = -h ] || [ "${1:-}" = --help ]; then
  sed -n '2,10s/^# \{0,1\}//p' "$0"
  exit 0
fi
[ $# -ge 2 ] || usage
target=$1 seconds=$2
shift 2
case $target in ''|*[!a-z_]*) usage ;; esac
case $seconds in ''|*[!0-9]*) usage ;; esac
[ -d "fuzz/corpus/$target" ] || { echo "fuzz/run.sh: no target named $target" >&2; exit 2; }

if [ -z "${WQMD_FUZZ_NO_BUILD:-}" ]; then
  cmake --preset fuzz >/dev/null
  cmake --build --preset fuzz -j "${WQMD_FUZZ_JOBS:-$(nproc)}" --target "fuzz_$target" >/dev/null
fi

work=build/fuzz/corpus/$target
findings=build/fuzz/findings/$target
mkdir -p "$work" "$findings"
# The library starts itself on load; the simulation keeps it off real devices.
export WQMD_PLATFORM=sim
exec "build/fuzz/fuzz/fuzz_$target" -max_total_time="$seconds" -print_final_stats=1 \
  -artifact_prefix="$findings/" -timeout=25 -rss_limit_mb=2048 "$@" "$work" "fuzz/corpus/$target"
