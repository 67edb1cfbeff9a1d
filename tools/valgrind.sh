#!/bin/sh
# Runs the tests of every native path under valgrind's memcheck, on the
# ordinary build in .Rlib (make valgrind installs it first). Fails on any
# invalid read or write, use of uninitialised memory, invalid free or
# definite leak, and when a test fails.
#
# It runs a subset of the suite, since memcheck is 20-50 times slower: the
# files whose names match $files below, which between them reach every
# entry point (the three .Call ones, packing and scanning, every CPU path of
# the distances), conversion, step, kernel and failure path; the fuzz test
# runs a twentieth of its calls (VARNOK_TEST_FUZZ_SCALE). Left out: the
# kernel and top-list files (their paths are reached through the search and
# ensemble files), the R-level files (input checks, models, plots), the
# interrupt and memory tests (which time or measure the process) and the
# files whose calls run in child processes that valgrind does not follow.
# The tests see VARNOK_TEST_SANITIZER=valgrind.
# Usage: tools/valgrind.sh  (from the package root; make valgrind)
set -eu
files="(^|-)(boundary|distances|ensemble|mdr|scan|fuzz)$"
work=$(mktemp -d "${TMPDIR:-/tmp}/varnok-valgrind.XXXXXX")
trap 'rm -rf "$work"' EXIT

export VARNOK_TEST_SANITIZER=valgrind
export VARNOK_TEST_FUZZ_SCALE=0.05
status=0
R -d "valgrind --error-exitcode=86 --leak-check=full --show-leak-kinds=definite --errors-for-leak-kinds=definite --log-file=$work/valgrind.%p" \
  --vanilla --slave -f tools/run-tests.R --args "$files" >"$work/tests.log" 2>&1 || status=$?
[ "$status" -eq 0 ] || cat "$work/tests.log"
cat "$work"/valgrind.* | grep -E "ERROR SUMMARY|definitely lost" || true
if [ "$status" -eq 86 ]; then cat "$work"/valgrind.*; echo "valgrind reported errors"; fi
tail -n 1 "$work/tests.log"
[ "$status" -eq 0 ]
