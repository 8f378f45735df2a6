# Sourced by the extras: skip WHAT MISSING says that the extra WHAT was not
# built because MISSING is not there, or fails under scripts/build --all.
skip() {
  if [ "${TARNIC_BUILD_ALL:-no}" = yes ]; then
    echo "build: $1 needs $2, which is missing" >&2
    exit 1
  fi
  echo "$1 (no $2)" > "${TARNIC_BUILD_SKIP_NOTE:-/dev/stderr}"
  exit 77
}
