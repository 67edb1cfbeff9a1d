# Set-up, build and run from a fresh clone: each target installs what is
# missing (Rcpp, RcppArmadillo, testthat) and installs the package into the
# project-local library .Rlib before it runs.
LIB := $(CURDIR)/.Rlib
export R_LIBS := $(LIB)$(if $(R_LIBS),:$(R_LIBS))

.PHONY: all deps install demo test bench check clean

all: install

deps:
	@sh tools/deps.sh "$(LIB)" Rcpp RcppArmadillo testthat

install: deps
	@R CMD INSTALL --no-multiarch -l "$(LIB)" . >"$(LIB)/install.log" 2>&1 \
	  || { cat "$(LIB)/install.log"; exit 1; }

demo: install
	@Rscript demo/varnok.R

test: install
	@Rscript tools/run-tests.R

bench: install
	@Rscript bench/bench.R

check: deps
	@rm -rf check && mkdir -p check && cd check && R CMD build .. && \
	  _R_CHECK_FORCE_SUGGESTS_=false R CMD check --no-manual Varnok_*.tar.gz

clean:
	@rm -rf "$(LIB)" check src/*.o src/*.so src/*.dll
