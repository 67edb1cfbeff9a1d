#!/bin/sh
# Installs what the build, the tests and the package check need, when it is
# missing. R packages come first from the configured CRAN mirror into the
# project-local library (no root needed), then, as root on Debian, from apt's
# r-cran-* packages. Programs such as pandoc come from apt, as root.
#
# Usage: tools/deps.sh [--optional] [--fields "FIELD..."] LIBDIR PKG...
#          --optional  a package that cannot be installed is reported, not fatal
#          --fields    also the packages that these fields of DESCRIPTION name
#                      (e.g. "Imports LinkingTo Suggests"), except R's own
#        tools/deps.sh [--optional] --program COMMAND DEBIAN-PACKAGE
set -eu

aptInstall() {
  [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1 || return 0
  echo "installing with apt: $*"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq </dev/null && apt-get install -y -qq --no-install-recommends "$@" </dev/null || true
}

optional=false
program=false
fields=
while :; do
  case "${1:-}" in
    --optional) optional=true; shift ;;
    --program) program=true; shift ;;
    --fields) fields=$2; shift 2 ;;
    *) break ;;
  esac
done

if $program; then
  command -v "$1" >/dev/null 2>&1 && exit 0
  aptInstall "$2"
  command -v "$1" >/dev/null 2>&1 && exit 0
  if $optional; then
    echo "$1 is not installed (the parts that need it are left out): install the system package $2, e.g. apt-get install $2, and run make again"
    exit 0
  fi
  echo "could not install $1: install the system package $2 yourself" >&2
  exit 1
fi
lib=$1; shift
mkdir -p "$lib"
export R_LIBS="$lib${R_LIBS:+:$R_LIBS}"

if [ -n "$fields" ]; then
  set -- "$@" $(Rscript -e 'fields <- read.dcf("DESCRIPTION", strsplit(commandArgs(TRUE), " ")[[1]])
    pkgs <- trimws(sub("[(].*", "", unlist(strsplit(fields[!is.na(fields)], ","))))
    own <- c("R", rownames(installed.packages(priority = "base")))
    cat(setdiff(pkgs[nzchar(pkgs)], own))' "$fields")
fi
[ $# -eq 0 ] && exit 0

# The packages not installed, or older than the version DESCRIPTION asks for.
missing() {
  Rscript -e 'lib <- commandArgs(TRUE)[1]; pkgs <- commandArgs(TRUE)[-1]
    .libPaths(c(lib, .libPaths()))
    fields <- read.dcf("DESCRIPTION", c("Depends", "Imports", "LinkingTo", "Suggests"))
    deps <- trimws(unlist(strsplit(fields[!is.na(fields)], ",")))
    minimum <- ifelse(grepl(">=", deps), sub(".*>=[[:space:]]*([0-9.-]+).*", "\\1", deps), NA)
    names(minimum) <- trimws(sub("[(].*", "", deps))
    ok <- vapply(pkgs, function(p) {
      if (!requireNamespace(p, quietly = TRUE)) return(FALSE)
      is.na(minimum[p]) || utils::packageVersion(p) >= minimum[p]
    }, logical(1))
    cat(pkgs[!ok])' "$lib" "$@"
}

need=$(missing "$@")
[ -z "$need" ] && exit 0

echo "installing from CRAN into $lib: $need"
Rscript -e 'args <- commandArgs(TRUE); repos <- getOption("repos")
  if (!length(repos) || any(repos == "@CRAN@")) quit(status = 3)
  Sys.setenv(MAKEFLAGS = paste0("-j", max(1L, parallel::detectCores())))
  install.packages(args[-1], lib = args[1], repos = repos, quiet = TRUE)' "$lib" $need \
  </dev/null || true

need=$(missing "$@")
[ -z "$need" ] && exit 0

aptInstall $(for p in $need; do printf 'r-cran-%s ' "$(echo "$p" | tr 'A-Z' 'a-z')"; done)

need=$(missing "$@")
[ -z "$need" ] && exit 0
if $optional; then
  echo "not installed (the parts that need them are skipped): $need"
  exit 0
fi
echo "could not install: $need" >&2
echo "set a CRAN mirror with options(repos = ...) in ~/.Rprofile, or install them yourself" >&2
exit 1
