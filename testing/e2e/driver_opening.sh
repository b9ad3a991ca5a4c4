# Sourced first by a test that runs a front-end driver program (its first
# argument) in the real web view: sets driver, dir (a fresh temporary folder,
# removed on exit unless the test sets keep=1) and shots (the screenshots'
# folder: $BQ_E2E_SHOTS, or one under dir), then brings in web_view_env.sh,
# which runs the test again under Xvfb when there is no display.
driver=$1
dir=$(mktemp -d)
shots=${BQ_E2E_SHOTS:-$dir/shots}
source "$(dirname "${BASH_SOURCE[0]}")/../secrets/remove_private_tree.sh"
cleanup() { [[ ${keep:-0} == 1 ]] || remove_private_tree "$dir"; }
trap cleanup EXIT

source "$(dirname "${BASH_SOURCE[0]}")/web_view_env.sh"
