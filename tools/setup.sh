# Shared by ./play and ./test: installs the missing Debian packages of
# tools/packages.txt and configures and builds the game in Release into build/.
# Sourced from the repository root.

# kalvoro_install_packages play|test
kalvoro_install_packages() {
    local kind=$1 package who missing=()
    while read -r package who _; do
        case "$package" in '' | '#'*) continue ;; esac
        if [ "$kind" = play ] && [ "$who" != play ]; then
            continue
        fi
        if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
            missing+=("$package")
        fi
    done < tools/packages.txt
    [ ${#missing[@]} -eq 0 ] && return 0

    echo "Installing missing packages: ${missing[*]}"
    local run=()
    if [ "$(id -u)" -ne 0 ]; then
        if ! command -v sudo >/dev/null 2>&1; then
            echo "Please install these packages as root: ${missing[*]}" >&2
            return 1
        fi
        run=(sudo)
    fi
    "${run[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update &&
        "${run[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y "${missing[@]}"
}

# kalvoro_build ON|OFF [target]: with or without the tests and benchmarks
# (with them, warnings are errors; without, that choice is left as it was);
# everything, or only the target named.
kalvoro_build() {
    local withTests=$1 target=() strict=()
    [ $# -ge 2 ] && target=(--target "$2")
    [ "$withTests" = ON ] && strict=(-DKALVORO_WERROR=ON)
    cmake -S . -B build -DCMAKE_BUILD_TYPE=Release \
        -DKALVORO_TESTS="$withTests" -DKALVORO_BENCH="$withTests" "${strict[@]}" &&
        cmake --build build -j "$(nproc)" "${target[@]}"
}
