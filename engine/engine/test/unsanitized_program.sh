# Sourced by the tests that run the program under an address-space limit:
# require_address_limits SANITIZED skips the test (status 77) for a
# sanitized program, which reserves terabytes of shadow address space and
# cannot start under any such limit, and fails it without prlimit.
require_address_limits() {
  if [ "$1" = ON ]; then
    echo "skipped: a sanitizer build reserves terabytes of shadow address space; configure the tests with -DVK_UNSANITIZED_PROGRAM=PATH (quarrytide without sanitizers) or -DVK_SANITIZE=OFF to run this"
    exit 77
  fi
  command -v prlimit >/dev/null || { echo "FAILED: prlimit (util-linux) is missing"; exit 1; }
}
