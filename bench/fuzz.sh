#!/usr/bin/env bash
# Fuzzes the request body reader (bench/fuzz/body.cpp), the batch value
# resolver (bench/fuzz/batch.cpp) and the sheet reader (bench/fuzz/xlsx.cpp)
# with libFuzzer, ASan and UBSan, SECONDS each (default 60); naming targets
# runs only those. Corpora grow under build-fuzz/corpus/ from run to run;
# inputs that crash, hang or run out of memory land in build-fuzz/findings/
# and are replayed by passing the file to the target, e.g.
# build-fuzz/bench/fuzz/fuzz_body build-fuzz/findings/body/crash-...
#   bench/fuzz.sh [SECONDS [TARGET...]]
set -euo pipefail
cd "$(dirname "$0")/.."
usage() { echo "usage: bench/fuzz.sh [SECONDS [body|batch|xlsx]...]" >&2; exit 2; }
seconds=${1:-60}
[[ $seconds =~ ^[0-9]+$ ]] || usage
targets=("${@:2}")
((${#targets[@]})) || targets=(body batch xlsx)
for target in "${targets[@]}"; do [[ $target =~ ^(body|batch|xlsx)$ ]] || usage; done

# clang 16: clang 14's libFuzzer would do, but clang 14 cannot compile libstdc++ 12's std::expected.
scripts/deps
need=()
for p in clang-16 libclang-rt-16-dev; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || need+=("$p")
done
if ((${#need[@]})); then
  sudo=""; [ "$(id -u)" = 0 ] || sudo=sudo
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${need[@]}"
fi

cmake -S . -B build-fuzz -G Ninja -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTMRD_FUZZ=ON -DBUILD_TESTING=OFF -DTMRD_BENCH=OFF >/dev/null
ninja -C build-fuzz -j"${JOBS:-1}" "${targets[@]/#/fuzz_}"

fuzzer=""
trap '[ -z "$fuzzer" ] || kill -TERM "$fuzzer" 2>/dev/null || true' EXIT
export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
status=0
summary=()
for target in "${targets[@]}"; do
  corpus=build-fuzz/corpus/$target findings=build-fuzz/findings/$target
  # Workbooks are zips of several parts: longer inputs than JSON bodies.
  dict=bench/fuzz/json.dict max_len=8192
  [ "$target" != xlsx ] || dict=bench/fuzz/xlsx.dict max_len=16384
  mkdir -p "$corpus" "$findings"
  cp -n bench/fuzz/seeds/$target/* "$corpus/"
  log=build-fuzz/fuzz-$target.log
  echo "fuzz_$target: ${seconds}s, corpus $corpus, log $log"
  # -timeout: one input taking this long is a finding (a hang), not a stall of the run;
  # -rss_limit_mb: so is one that needs this much memory.
  build-fuzz/bench/fuzz/fuzz_$target -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -max_len="$max_len" -dict="$dict" -artifact_prefix="$findings/" -print_final_stats=1 "$corpus" >"$log" 2>&1 &
  fuzzer=$!
  rc=0; wait "$fuzzer" || rc=$?
  fuzzer=""
  runs=$(awk '/stat::number_of_executed_units/ {print $2}' "$log")
  cov=$(grep -Eo 'cov: [0-9]+' "$log" | tail -1 || true)
  if [ "$rc" = 0 ]; then
    summary+=("fuzz_$target: ${runs:-?} runs, ${cov:-cov: ?}, corpus $(ls "$corpus" | wc -l) inputs, nothing found")
  else
    status=1
    found=$(grep -Eo "$findings/[a-z-]+-[0-9a-f]+" "$log" | tail -1 || true)
    summary+=("fuzz_$target: FOUND (exit $rc) ${found:-see $log}")
    grep -E 'ERROR:|runtime error|invariant broken|SUMMARY' "$log" | head -5 | sed 's/^/    /' || true
  fi
done
printf '%s\n' "${summary[@]}"
exit $status
