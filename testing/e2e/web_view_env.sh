# Sourced by the scripts that run the program's web view. Without a display
# it runs the calling script again under Xvfb (and skips, exit 77, when
# xvfb-run is missing too); then it sets what WebKit needs in containers and
# CI runners, which often cannot start its bubblewrap sandbox or a GPU.
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  if ! command -v xvfb-run >/dev/null; then echo "no display and no xvfb-run: skipped"; exit 77; fi
  exec xvfb-run -a -s "-screen 0 1280x900x24" bash "$0" "$@"
fi
export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1
export LIBGL_ALWAYS_SOFTWARE=1
