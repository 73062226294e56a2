# Sourced by the scripts that build and run the suites: the environment every run needs, and
# one build of a kind. Expects to be sourced from the project's root.
here=$(pwd)
export QT_QPA_PLATFORM=offscreen
export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$(mktemp -d)}"
chmod 700 "$XDG_RUNTIME_DIR"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1"
export LSAN_OPTIONS="suppressions=$here/tools/sanitizers/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$here/tools/sanitizers/tsan.supp"

# build_suites KIND: configures and builds build/test-KIND (plain, address or thread).
build_suites() {
  local kind=$1 sanitize
  case "$kind" in
    plain) sanitize="" ;;
    address|thread) sanitize="$kind" ;;
    *) echo "unknown build kind: $kind" >&2; return 2 ;;
  esac
  local dir="build/test-$kind"
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCOMUNICACAO_WERROR=ON -DCOMUNICACAO_SANITIZE="$sanitize" \
    -DCOMUNICACAO_CHECKS=ON -DCOMUNICACAO_CHECKS_ABORT=ON >/dev/null
  cmake --build "$dir" -j "$(nproc)"
}
