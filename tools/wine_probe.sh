# Shared by the reference probes' regenerate.sh scripts (sourced, not run).
# wine_probe_build NAME SOURCE LIBS...: installs what is missing (MinGW-w64, Wine, and the packages
# in WINE_PROBE_EXTRA_PACKAGES), builds SOURCE into $work/probe.exe, and points WINEPREFIX at a
# prefix of the probe's own (made on first use).

wine_probe_build() {
    local name=$1 source=$2
    shift 2
    local need=()
    command -v x86_64-w64-mingw32-g++ >/dev/null || need+=(mingw-w64)
    command -v wine >/dev/null || need+=(wine wine64)
    need+=(${WINE_PROBE_EXTRA_PACKAGES:-})
    if ((${#need[@]})); then
        local sudo=""
        [ "$(id -u)" -eq 0 ] || sudo=sudo
        $sudo apt-get update -qq
        DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${need[@]}"
    fi
    x86_64-w64-mingw32-g++ -std=c++20 -O1 -Wall -Wextra -static -o "$work/probe.exe" "$source" "$@"
    export WINEPREFIX="${WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/quillorn-$name-probe-wine}"
    export WINEDEBUG=-all
    mkdir -p "$WINEPREFIX"
}
