# Shared by the scripts: build folder, configuration and the display/driver
# environment that windows and Vulkan need on a machine without a GPU.
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VELTRANE_BUILD_DIR:-$root/build}"
jobs="${VELTRANE_JOBS:-$(nproc 2>/dev/null || echo 2)}"

export VK_ICD_FILENAMES=/usr/share/vulkan/icd.d/lvp_icd.json
if [ -z "${XDG_RUNTIME_DIR:-}" ] || [ ! -d "${XDG_RUNTIME_DIR}" ]; then
    XDG_RUNTIME_DIR="$(mktemp -d /tmp/veltrane-runtime.XXXXXX)"
    chmod 700 "$XDG_RUNTIME_DIR"
    export XDG_RUNTIME_DIR
    trap 'rm -rf "$XDG_RUNTIME_DIR"' EXIT
fi

configure() {
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release "$@"
}

# Runs the command under a virtual X server when no display is set.
with_display() {
    if [ -n "${DISPLAY:-}" ]; then
        "$@"
    else
        xvfb-run -a -s "-screen 0 1920x1080x24" "$@"
    fi
}

# The demo and everything it opens: the character, its texture, the shader
# families and post effects, the font. Each asset is made again only when
# its tool or source changed.
build_demo() {
    cmake --build "$build" -j "$jobs" --target Animation demo_assets
}
