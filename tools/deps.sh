#!/bin/sh
# Installs the R packages the build and the tests need, when they are missing:
# first from the configured CRAN mirror into the project-local library (no root
# needed), then, as root on Debian, from apt's r-cran-* packages.
# Usage: tools/deps.sh LIBDIR PKG...
set -eu
lib=$1; shift
mkdir -p "$lib"
export R_LIBS="$lib${R_LIBS:+:$R_LIBS}"

missing() {
  Rscript -e 'lib <- commandArgs(TRUE)[1]; pkgs <- commandArgs(TRUE)[-1]
    .libPaths(c(lib, .libPaths()))
    have <- vapply(pkgs, requireNamespace, logical(1), quietly = TRUE)
    cat(pkgs[!have])' "$lib" "$@"
}

need=$(missing "$@")
[ -z "$need" ] && exit 0

echo "installing from CRAN into $lib: $need"
Rscript -e 'args <- commandArgs(TRUE); repos <- getOption("repos")
  if (!length(repos) || any(repos == "@CRAN@")) quit(status = 3)
  Sys.setenv(MAKEFLAGS = paste0("-j", max(1L, parallel::detectCores())))
  install.packages(args[-1], lib = args[1], repos = repos, quiet = TRUE)' "$lib" $need || true

need=$(missing "$@")
[ -z "$need" ] && exit 0

if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
  debs=$(for p in $need; do printf 'r-cran-%s ' "$(echo "$p" | tr 'A-Z' 'a-z')"; done)
  echo "installing with apt: $debs"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq && apt-get install -y -qq $debs || true
fi

need=$(missing "$@")
if [ -n "$need" ]; then
  echo "could not install: $need" >&2
  echo "set a CRAN mirror with options(repos = ...) in ~/.Rprofile, or install them yourself" >&2
  exit 1
fi
