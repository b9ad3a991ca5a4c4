# Sourced by the benchmarks that measure the program's web view: runs them
# on a display (testing/e2e/web_view_env.sh) and, without a GPU, rasterises
# on the CPU: the engine's GPU rasteriser would run on an emulated one,
# which measures the emulation, and CPU rasterising is what a machine
# without a GPU does. BQ_BENCH_GPU=1 leaves the engine's own choice.
source "$(dirname "${BASH_SOURCE[0]}")/../testing/e2e/web_view_env.sh"
if [[ ${BQ_BENCH_GPU:-0} != 1 ]]; then
  export WEBKIT_SKIA_ENABLE_CPU_RENDERING=1
  echo "rasterising on the CPU (BQ_BENCH_GPU=1 for the engine's default)"
fi

# Checks that the tools named are installed, then makes the benchmark's
# scratch folder $dir, removed on exit, with its input folder $dir/in.
bench_scratch() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "$tool is missing" >&2; exit 1; }
  done
  dir=$(mktemp -d)
  trap 'rm -rf "$dir"' EXIT
  mkdir -p "$dir/in"
}
