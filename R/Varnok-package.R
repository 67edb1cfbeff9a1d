#' Varnok: multifactor dimensionality reduction for case-control SNP data
#'
#' Varnok looks for single SNPs and combinations of two, three or four SNPs
#' whose joint genotypes separate cases from controls, by multifactor
#' dimensionality reduction (MDR). The genotypes of a combination of k SNPs
#' split the individuals into 3^k genotype cells; each cell is labelled high
#' risk when its ratio of cases to controls exceeds a threshold, and the
#' labelled risk table is then used as a classifier and scored by its
#' sensitivity, specificity and balanced accuracy. The searches run in a C++
#' engine; results are exact and the same on every platform.
#'
#' @section A session:
#' \itemize{
#'   \item Data: a genotype matrix (one row per individual, one column per SNP,
#'     coded 0, 1, 2 or `NA`) and a case-control status (0 control, 1 case),
#'     or an [mdrData()] object holding both packed as bit planes, which
#'     [readPlink()] reads straight from a PLINK binary fileset of any size;
#'     [varnokExample] is a small simulated data set to try things on.
#'   \item [mdrSearch()] searches all combinations of the chosen orders and
#'     keeps the best of each order.
#'   \item [mdrModel()] builds the risk table of one combination; `plot()`
#'     draws it, `predict()` labels new individuals and [mdrScore()] scores it
#'     on new individuals of known status.
#'   \item [mdrCV()] cross-validates the best models of each order (testing
#'     accuracy, cross-validation consistency) and [mdrPermutationTest()]
#'     gives permutation p-values for them.
#' }
#' The vignette walks through such a session:
#' `vignette("varnok", package = "Varnok")`.
#'
#' @section Options:
#' \describe{
#'   \item{`Varnok.threads`}{the number of threads a search scans with in each
#'     R process (default 1). Set it once per session, e.g.
#'     `options(Varnok.threads = 4)`. With a parallel [future::plan()] every
#'     worker scans with this many threads, so workers x threads should not
#'     exceed the cores.}
#'   \item{`Varnok.futuresPerWorker`}{with a parallel plan, how many futures
#'     (chunks) each scan makes per worker (default 2). Each future then scans
#'     an equal share; more futures balance uneven workers, fewer save the
#'     cost of starting each (on a batch scheduler, a job per future).}
#'   \item{`Varnok.sharedFiles`}{`TRUE` when every worker can read the `.bed`
#'     file of data from [readPlink()] at the same path (one machine, or a
#'     file system the nodes share): each future then receives only the path
#'     and its SNP block and reads the block itself. `FALSE` (the default)
#'     sends each future the packed genotypes of its block.}
#' }
#'
#' @section Parallel and cluster runs:
#' Searches and cross-validations run their scans in chunks, permutation
#' tests in chunks of permutations, and the chunks run as futures under
#' whatever [future::plan()] the user has set: sequential by default,
#' `plan(multisession, workers = 8)` on one machine, `plan(cluster, workers =
#' hosts)` across machines. A pair scan is split into tiles of two blocks of
#' SNPs, a scan of three or four SNPs into ranges of combinations, and each
#' future receives only the SNPs its chunk scans, packed as bit planes (about
#' N x 3 / 8 bytes per SNP), or reads them from the `.bed` file itself (option
#' `Varnok.sharedFiles`); so a worker's memory is bounded by its chunk, not by
#' the number of SNPs. The calling session makes each future only when a
#' worker is free. Chunks send back only top lists, which merge exactly: the
#' results are identical for every plan. Random draws (folds, permutations)
#' are made in the calling session from `seed`, so they do not depend on the
#' plan either. An interrupt (Ctrl-C) cancels the chunks still running on
#' local workers. Progress bars come from \pkg{progressr} and show only once
#' handlers are enabled, e.g. with `progressr::handlers(global = TRUE)`.
#'
#' On a SLURM cluster, the \pkg{future.batchtools} package (not a dependency
#' of Varnok; install it yourself) turns every chunk into a batch job:
#' \preformatted{
#' library(Varnok)
#' library(future.batchtools)
#' # A batchtools template for SLURM, e.g. the one shipped with batchtools:
#' #   system.file("templates", "slurm-simple.tmpl", package = "batchtools")
#' plan(batchtools_slurm, template = "slurm.tmpl",
#'      resources = list(ncpus = 8, memory = "4G", walltime = 3600))
#' options(Varnok.threads = 8)   # threads inside each job
#' found <- mdrSearch(geno, status, order = 2, top = 20)
#' tested <- mdrPermutationTest(geno, status, order = 2, n = 1000, seed = 1)
#' }
#' Each job must find Varnok in its library paths (e.g. `R_LIBS` set in the
#' template or in `~/.Renviron`). Interrupting the calling session stops the
#' local work; jobs already submitted to the scheduler are the scheduler's to
#' cancel (`scancel`).
#'
#' @section The native entry points:
#' Beneath the R functions, three entry points of the native library are
#' callable through `.Call(..., PACKAGE = "Varnok")`: `mdr` (an exhaustive
#' search returning score matrices and top lists), `mdrEnsemble` (classifiers
#' of given combinations built on training and scored on test data) and
#' `calcDistances` (squared Euclidean distances between rows). The README of
#' the package sources describes their arguments and results.
#'
#' @keywords internal
#' @useDynLib Varnok
#' @importFrom Rcpp evalCpp
"_PACKAGE"
