#!/bin/sh
# Builds the package with AddressSanitizer and UndefinedBehaviorSanitizer
# into its own library (.Rlib-sanitize) and runs the whole test suite
# against that build. Fails when the suite fails or when any sanitizer
# reports anything, in this process or in the child R processes the tests
# start.
#
# The tests see VARNOK_TEST_SANITIZER=address,undefined. Only the R test
# code reads it, to adapt what cannot work under AddressSanitizer: child
# processes that must fail to allocate many gigabytes lose their address-
# space cap (ulimit -v; the sanitizer reserves terabytes of shadow memory)
# and rely on the sanitizer's own cap on single allocations instead, and
# resident-memory measurements are skipped (freed memory stays in quarantine).
# Usage: tools/sanitize.sh  (from the package root; make sanitize)
set -eu
root=$(pwd)
lib="$root/.Rlib-sanitize"
# Rcpp, RcppArmadillo and testthat come from the ordinary project library.
export R_LIBS="$root/.Rlib${R_LIBS:+:$R_LIBS}"
work=$(mktemp -d "${TMPDIR:-/tmp}/varnok-sanitize.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$lib" "$work/build" "$work/reports"

# Build from a copy of the sources so that the instrumented objects never
# mix with those of the ordinary build in src/. The instrumented library
# loads only with the sanitizer runtimes preloaded, hence no test load here.
(cd "$work/build" && R CMD build --no-build-vignettes --no-manual "$root" >"$work/build.log" 2>&1) \
  || { cat "$work/build.log"; exit 1; }
R_MAKEVARS_USER="$root/tools/sanitize.mk" \
  R CMD INSTALL --no-multiarch --no-test-load -l "$lib" "$work"/build/Varnok_*.tar.gz >"$lib/install.log" 2>&1 \
  || { cat "$lib/install.log"; exit 1; }

# R itself is not built for leak checking, so leaks are not reported. Each
# report also goes to a file per process, so that the reports of child
# processes (whose output the tests capture) are seen. An allocation above
# 4 GB fails the ordinary way (a null pointer, so std::bad_alloc), not as a
# sanitizer abort.
export LD_PRELOAD="$(gcc -print-file-name=libasan.so) $(gcc -print-file-name=libubsan.so)"
export ASAN_OPTIONS="detect_leaks=0:allocator_may_return_null=1:max_allocation_size_mb=4000:log_path=$work/reports/asan"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:log_path=$work/reports/ubsan"
export VARNOK_TEST_SANITIZER=address,undefined
export R_LIBS="$lib:$R_LIBS"

# The suite must run on the instrumented library, with the runtimes loaded.
Rscript -e 'library(Varnok)
  ok <- startsWith(getLoadedDLLs()[["Varnok"]][["path"]], commandArgs(TRUE)[1]) &&
    any(grepl("libasan", readLines("/proc/self/maps")))
  if (!ok) stop("the sanitizer build is not the one loaded")' "$lib"

status=0
Rscript tools/run-tests.R >"$work/tests.log" 2>&1 || status=$?
unset LD_PRELOAD
[ "$status" -eq 0 ] || cat "$work/tests.log"

found=$(cat "$work"/reports/* "$work/tests.log" 2>/dev/null | \
  grep -cE "runtime error:|ERROR: AddressSanitizer|SUMMARY: (Address|UndefinedBehavior)Sanitizer" || true)
cat "$work"/reports/* 2>/dev/null | head -n 200
echo "sanitizer reports: $found"
tail -n 1 "$work/tests.log"
[ "$status" -eq 0 ] && [ "$found" -eq 0 ]
