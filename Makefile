# Set-up, build and run from a fresh clone: each target installs what is
# missing (the packages DESCRIPTION imports and links to, testthat, and when
# it can future.apply and genio for the tests, knitr, rmarkdown and pandoc for
# the vignette) and installs the package into the project-local library .Rlib
# before it runs.
# `make check` also installs the other suggested packages and the programs the
# package check runs (qpdf, checkbashisms).
LIB := $(CURDIR)/.Rlib
export R_LIBS := $(LIB)$(if $(R_LIBS),:$(R_LIBS))
VERSION := $(shell sed -n 's/^Version:[[:space:]]*//p' DESCRIPTION)
JOBS := $(shell nproc 2>/dev/null || echo 2)
# R CMD INSTALL compiles the engine's sources in parallel.
COMPILE := MAKEFLAGS=-j$(JOBS)

.PHONY: all deps check-deps install docs demo test sanitize valgrind bench bench-validation bench-scale check clean

all: install

deps:
	@sh tools/deps.sh --fields "Depends Imports LinkingTo" "$(LIB)" testthat
	@sh tools/deps.sh --optional "$(LIB)" future.apply genio knitr rmarkdown
	@sh tools/deps.sh --optional --program pandoc pandoc

check-deps:
	@sh tools/deps.sh --fields "Depends Imports LinkingTo Suggests" "$(LIB)"
	@sh tools/deps.sh --program pandoc pandoc
	@sh tools/deps.sh --program qpdf qpdf
	@sh tools/deps.sh --program checkbashisms devscripts

# With the vignette's tools at hand the package is installed from the tarball
# that R CMD build makes, which holds the built vignette; without them from the
# sources, without the vignette.
install: deps
	@rm -f "$(LIB)"/Varnok_*.tar.gz
	@if Rscript -e 'quit(status = !all(vapply(c("knitr", "rmarkdown"), requireNamespace, NA, quietly = TRUE)) || !rmarkdown::pandoc_available("1.12.3"))' 2>/dev/null; then \
	  (cd "$(LIB)" && $(COMPILE) R CMD build --no-manual --no-resave-data "$(CURDIR)" </dev/null >build.log 2>&1) \
	    || { cat "$(LIB)/build.log"; exit 1; }; \
	  source="$(LIB)/Varnok_$(VERSION).tar.gz"; \
	else \
	  echo "installing Varnok without its vignette: building it needs knitr, rmarkdown and pandoc"; \
	  source=.; \
	fi; \
	$(COMPILE) R CMD INSTALL --no-multiarch -l "$(LIB)" "$$source" </dev/null >"$(LIB)/install.log" 2>&1 \
	  || { cat "$(LIB)/install.log"; exit 1; }

# man/ and NAMESPACE from the roxygen comments in R/, read from the installed
# package so that the example data are documented too.
docs: install
	@sh tools/deps.sh "$(LIB)" roxygen2
	@Rscript -e 'roxygen2::roxygenise(load_code = roxygen2::load_installed)'

# The demo writes its plots to ./demo-output.
demo: install
	@Rscript demo/varnok.R

test: install
	@Rscript tools/run-tests.R

# The suite against a build with AddressSanitizer and UndefinedBehaviorSanitizer.
sanitize: deps
	@sh tools/sanitize.sh

# The tests of every native path under valgrind's memcheck.
valgrind: install
	@sh tools/valgrind.sh

bench: install
	@Rscript bench/bench.R
	@Rscript bench/distances.R
	@Rscript bench/engine.R
	@Rscript bench/counting.R
	@Rscript bench/adjusted.R
	@Rscript bench/filters.R
	@Rscript bench/entropy.R

bench-validation: install
	@Rscript bench/validation.R

# Genome-scale data against PLINK 1.9 (needs plink1.9), the R functions
# against bare scans, and permuted against plain scans.
bench-scale: install
	@Rscript bench/genome.R
	@Rscript bench/workflow.R
	@Rscript bench/permutation.R

# The checks CRAN runs on a submitted tarball, without those that need the
# network (the incoming checks against CRAN and the clock check). The debug
# information of R's default -g is stripped from the shared library before its
# installed size is judged; its symbol table stays for the checks of compiled
# code.
check: check-deps
	@rm -rf check && mkdir -p check && cd check && R CMD build .. && \
	  _R_CHECK_CRAN_INCOMING_=false _R_CHECK_CRAN_INCOMING_REMOTE_=false \
	  _R_CHECK_SYSTEM_CLOCK_=false \
	  _R_SHLIB_STRIP_=true R_STRIP_SHARED_LIB="strip --strip-debug" \
	  R CMD check --as-cran --no-manual Varnok_*.tar.gz

clean:
	@rm -rf "$(LIB)" "$(LIB)-sanitize" check demo-output src/*.o src/*.so src/*.dll
