#!/usr/bin/env bash
# Runs a command on one of Mesa's OpenGL drivers through the windowless EGL
# path, after checking that the driver asked for is the one in use.
#   renderer_env.sh RENDERER INTRO-RENDER [COMMAND [ARGS ...]]
# RENDERER is one of
#   llvmpipe  Mesa's LLVM software rasteriser (the pictures of record)
#   zink      OpenGL on Vulkan, here on lavapipe (Vulkan on llvmpipe's core)
#   softpipe  Mesa's reference rasteriser, which offers OpenGL 3.3: GL and
#             GLSL 4.3 are claimed for it (about 100 s a frame)
# The software drivers are chosen even where a GPU is present. Before the
# command, INTRO-RENDER draws the noise pass on the driver and prints the
# renderer's name; unless that names the driver (for zink: zink over
# llvmpipe, that is lavapipe), the script exits 77 with the reason and the
# command does not run. Without a command it prints the environment, one
# NAME=VALUE a line. Otherwise the exit status is the command's.
set -u
renderer=${1:-}
render=${2:-}
shift 2 2>/dev/null || { echo "usage: renderer_env.sh RENDERER INTRO-RENDER [COMMAND ...]" >&2; exit 2; }

# The environment of each driver, and what its renderer string must hold.
case $renderer in
  llvmpipe) vars=(LIBGL_ALWAYS_SOFTWARE=1 GALLIUM_DRIVER=llvmpipe); want='^llvmpipe ' ;;
  zink) vars=(LIBGL_ALWAYS_SOFTWARE=1 GALLIUM_DRIVER=zink); want='^zink \(llvmpipe ' ;;
  softpipe)
    vars=(LIBGL_ALWAYS_SOFTWARE=1 GALLIUM_DRIVER=softpipe MESA_GL_VERSION_OVERRIDE=4.3COMPAT
          MESA_GLSL_VERSION_OVERRIDE=430)
    want='^softpipe$' ;;
  *) echo "renderer_env.sh: unknown renderer '$renderer' (llvmpipe, zink or softpipe)" >&2; exit 2 ;;
esac

if [ $# -eq 0 ]; then
  printf '%s\n' "${vars[@]}"
  exit 0
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if ! env "${vars[@]}" "$render" frame --time 1 --pass noise --renderer --out "$work/noise.png" \
    >"$work/out" 2>"$work/err"; then
  echo "SKIP: no OpenGL context on $renderer: $(grep -v '^error: XDG_RUNTIME_DIR' "$work/err" | tail -n 3)"
  exit 77
fi
name=$(sed -n 's/^renderer: //p' "$work/out")
if ! grep -Eq "$want" <<<"$name"; then
  echo "SKIP: asked for $renderer, but the renderer in use is '$name'"
  exit 77
fi
echo "renderer: $name"
rm -rf "$work"
trap - EXIT
exec env "${vars[@]}" "$@"
