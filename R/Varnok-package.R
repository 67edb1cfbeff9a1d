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
#'   \item [mdrFilter()] narrows many SNPs down to those worth a search, by
#'     Relief-family scores (MultiSURF, SURF, SURF*, ReliefF, TuRF) that also
#'     catch SNPs without a marginal effect.
#'   \item [mdrSearch()] searches all combinations of the chosen orders and
#'     keeps the best of each order.
#'   \item [mdrModel()] builds the risk table of one combination; `plot()`
#'     draws it, `predict()` labels new individuals and [mdrScore()] scores it
#'     on new individuals of known status.
#'   \item [mdrCV()] cross-validates the best models of each order (testing
#'     accuracy, cross-validation consistency) and [mdrPermutationTest()]
#'     gives permutation p-values for them, and family-wise adjusted
#'     p-values for every model listed; [mdrSignificance()] attaches these
#'     to a search.
#'   \item [mdrEntropy()] measures the information each SNP and each pair
#'     gives about status, against a permutation reference for its bias;
#'     `plot()` draws the pairs beyond it as an interaction graph.
#' }
#' The vignette walks through such a session:
#' `vignette("varnok", package = "Varnok")`.
#'
#' @section Options:
#' \describe{
#'   \item{`Varnok.threads`}{the default of the `threads` argument of the
#'     functions that scan: how many threads each scan runs on in each R
#'     process. Unset, they use the cores this process may use
#'     ([parallelly::availableCores()], which honours CPU affinity, cgroups,
#'     batch allocations and R CMD check's limit), divided among the workers of
#'     a parallel [future::plan()] so that workers x threads stays within them.
#'     Results never depend on it.}
#'   \item{`Varnok.futuresPerWorker`}{with a parallel plan, how many futures
#'     (chunks) each scan makes per worker (default 2). Each future then scans
#'     an equal share; more futures balance uneven workers, fewer save the
#'     cost of starting each (on a batch scheduler, a job per future).}
#'   \item{`Varnok.sharedFiles`}{`TRUE` when every worker can read the `.bed`
#'     file of data from [readPlink()] at the same path (one machine, or a
#'     file system the nodes share): each future then receives only the path
#'     and its SNP block and reads the block itself. `FALSE` (the default)
#'     sends each future the packed genotypes of its block.}
#'   \item{`Varnok.jobMemory`}{with `Varnok.sharedFiles`, the MB of packed
#'     genotypes (about N x 3 / 8 bytes per SNP) a search's job may hold at
#'     its peak (default 1024), which sets the size of its SNP blocks: the
#'     larger it is, the fewer blocks and the less of the `.bed` file the
#'     jobs read in all. Give the jobs this much memory and a few hundred MB
#'     more for R.}
#' }
#'
#' @section Parallel and cluster runs:
#' Searches, cross-validations and permutation tests run their scans in
#' chunks, and the chunks run as futures under
#' whatever [future::plan()] the user has set: sequential by default,
#' `plan(multisession, workers = 8)` on one machine, `plan(cluster, workers =
#' hosts)` across machines. The SNPs are cut into blocks. A pair search is
#' split into block rows: a future takes one block and scans it against a
#' run of the SNPs after it, a quarter block at a time; a search of three
#' SNPs (and a pair search with `covariates` or `trait`) into block
#' windows: a future takes one or two blocks for the first SNPs of its
#' combinations and a window of up to four blocks after them. Each future receives only the
#' SNPs of its blocks, packed as bit planes (about N x 3 / 8 bytes per SNP),
#' or reads them from the `.bed` file itself (option `Varnok.sharedFiles`),
#' so its memory is bounded by its blocks (a pair future holds its row
#' block, a quarter block of its run and the pair of them packed together,
#' about three blocks at its peak; a window future up to six blocks and
#' their reading), not by the number of SNPs. With shared files the blocks
#' are as large as option `Varnok.jobMemory` allows, and the futures of a
#' pair search read the `.bed` file about (blocks - 1) / 2 + futures /
#' blocks times in all. Searches of four SNPs, anchored searches
#' and the permuted scans of a permutation test go in ranges of
#' combinations instead, each holding every SNP from its first
#' combination's first SNP on (all of them in an anchored search; for
#' triples in equal ranges, three quarters of the SNPs on average, all of
#' them for the first range); permuted pair
#' scans go in tiles of two blocks. A permutation test's futures carry the
#' case masks of their permutations (N / 8 bytes each) and return the best
#' statistic of each. The calling session makes each future only when a
#' worker is free; with data from `readPlink(genotypes = FALSE)` and shared
#' files it never holds the genotypes of the whole search, only the `.bim`
#' and `.fam` tables, the status and the first SNPs it times the scan on. Chunks send back only top lists or bests, which merge
#' exactly: the results are identical for every plan. Random draws (folds, permutations)
#' are made in the calling session from `seed`, so they do not depend on the
#' plan either. An interrupt (Ctrl-C) cancels the chunks still running on
#' local workers. Progress bars come from \pkg{progressr} and show only once
#' handlers are enabled, e.g. with `progressr::handlers(global = TRUE)` at the
#' console. In a script (`Rscript`) or a batch job, \pkg{progressr} is off
#' until enabled: set `options(progressr.enable = TRUE)` and then call
#' `progressr::handlers(global = TRUE)`, or wrap one call in
#' `progressr::with_progress(..., enable = TRUE)`; the bar goes to the
#' standard error stream (the job's log). A long scan moves its bar every few
#' seconds: in one process it runs in chunks of about four seconds, and on
#' workers in futures of about five seconds each (at most 16 per worker;
#' a permutation test's futures never shorter). Before an order expected to
#' take over a minute, a search or a permutation test prints the number of
#' combinations (and permutations) and the time it expects, from timed
#' samples of the scan.
#'
#' @section SLURM clusters:
#' With \pkg{future.batchtools} (version 0.20.0 or later; not a dependency of
#' Varnok, install it yourself) every future becomes a SLURM batch job. Varnok
#' ships a batchtools template for it,
#' `system.file("slurm", "varnok.tmpl", package = "Varnok")`, whose header
#' describes its resources: `ncpus` (`--cpus-per-task`), `memory` (MB for the
#' whole job, not per CPU: `--mem`; a string such as `"4G"` is passed as it
#' is), `walltime` (seconds, or a string in SLURM's format such as
#' `"2:00:00"`: `--time`), `threads` (the threads of the scans in each job,
#' default `ncpus`), `name` (the job name, default `"varnok"`), `libs` (the
#' jobs' `R_LIBS`, default the calling session's `.libPaths()` but R's own
#' site and system libraries), `workdir` (`--chdir`, default the calling
#' session's working directory) and `partition`, `account`, `qos`; copy and
#' edit it for what a site needs besides. Start R on the submit host in a
#' directory that the compute nodes share, then:
#' \preformatted{
#' library(Varnok)
#' library(future)
#' # batchtools gzips the files of every job (the chunk's genotypes), which
#' # costs more than scanning them; its configuration file turns that off.
#' writeLines("compress <- FALSE", "batchtools.conf.R")
#' plan(future.batchtools::batchtools_slurm,
#'      template = system.file("slurm", "varnok.tmpl", package = "Varnok"),
#'      workers = 8,              # jobs at a time: e.g. 4 nodes x 2
#'      scheduler.latency = 0.1,  # not 1 s of sleep after each job submitted
#'      resources = list(ncpus = 4, threads = 4, memory = 2048,
#'                       walltime = 3600))
#' options(Varnok.threads = 4)   # the scans' threads, taken from this session
#' options(Varnok.futuresPerWorker = 1)  # a scan makes one job per worker
#' found <- mdrSearch(geno, status, order = 3)
#' options(Varnok.threads = 1)
#' plan(future.batchtools::batchtools_slurm,
#'      template = system.file("slurm", "varnok.tmpl", package = "Varnok"),
#'      workers = 32, scheduler.latency = 0.1,
#'      resources = list(ncpus = 1, memory = 2048, walltime = 7200))
#' tested <- mdrPermutationTest(geno, status, order = 1:2, n = 1000, seed = 1)
#' }
#' \describe{
#'   \item{Workers and chunks}{`workers` is how many jobs are queued or running
#'     at once. A scan makes about `workers` x
#'     `getOption("Varnok.futuresPerWorker", 2)` futures, each a batch job, so
#'     that option sets the size of the chunks: 1 gives the fewest, longest
#'     jobs, which suits jobs that get CPUs of their own; more balance nodes
#'     of uneven speed. Every job costs seconds of its own (the queue,
#'     starting R, loading packages, its files), and future.batchtools'
#'     default of 100 workers makes a search into a hundred tiny jobs
#'     submitted one after the other.
#'     Keep `workers` at the number of nodes times a small number, and spread
#'     over jobs only work that takes minutes: permutation tests, orders 3 and
#'     4, large SNP panels. A permutation test sizes its jobs from the
#'     timed sample of its permuted scans: no job shorter than about five
#'     seconds, so a short test makes few jobs or runs in the calling session. A search or cross-validation of seconds is faster
#'     in one job: submit the R script itself (`sbatch --cpus-per-task=16`)
#'     and use `plan(multicore, workers = 16)` in it. A scan estimated (from
#'     a timed sample) to take less than a few seconds is not sent to the
#'     workers at all.}
#'   \item{Threads}{every scan, permuted scans included, runs with the
#'     calling session's `threads` argument or `Varnok.threads` option; set it
#'     to the CPUs of a job (`ncpus`) and give the template the same `threads`,
#'     which it exports to the job (`OMP_NUM_THREADS`, option
#'     `Varnok.threads`).}
#'   \item{Memory}{a job holds R, the packages and the packed genotypes of its
#'     blocks (about N x 3 / 8 bytes per SNP; with shared files at most
#'     `Varnok.jobMemory` MB; for quads, anchored scans and permutation tests
#'     those from the chunk's first SNP on) and, in a permutation test, the
#'     case masks of its permutations (N / 8 bytes each), so 2048 MB suits
#'     most data sets.}
#'   \item{Shared files}{future.batchtools writes every job's files and
#'     results under `.future/` in the working directory (option
#'     `future.cache.path`), so that directory must be on a file system the
#'     nodes share. The jobs load Varnok, future and batchtools from the template's `libs`, by default the calling session's
#'     library paths, which then must be shared too. With data from
#'     [readPlink()] on a shared file system, `options(Varnok.sharedFiles =
#'     TRUE)` has each job read its SNPs from the `.bed` file instead of
#'     receiving them, and `readPlink(prefix, genotypes = FALSE)` keeps the
#'     calling session from reading them at all. At biobank size (say 10^6
#'     SNPs of 5 x 10^5 individuals, 188 GB of packed genotypes) that is the
#'     only way. A pair search of it is about 740 core-hours (one core scans
#'     about 0.19 million pairs a second at that N), some 3 to 3.5 hours on
#'     256 cores. With 32 jobs at a time of 8 threads,
#'     `options(Varnok.jobMemory = 8192)` and jobs of `memory = 9000` MB, it
#'     makes 66 blocks of 15,270 SNPs and 537 jobs (under three minutes of
#'     submission), which read the 125 GB `.bed` file about 40 times in all;
#'     with 8 jobs at a time of 32 threads (a node each) and
#'     `Varnok.jobMemory = 32768`, 17 blocks, 137 jobs and about 16 reads.
#'     `bench/estimate.R` in the package sources redoes these numbers.}
#'   \item{Accounting}{future.batchtools asks `sacct` about the state of its
#'     jobs, so the cluster needs accounting (slurmdbd), and `USER` must be set
#'     in the calling session's environment.}
#'   \item{Clean-up}{an interrupt (Ctrl-C) in the calling session cancels its
#'     jobs. When the session is killed, up to `workers` jobs stay queued or
#'     running: cancel them by the job name the template sets,
#'     `scancel --user=$USER --name=varnok` (or the `name` given in
#'     `resources`; `scancel --user=$USER` cancels all your jobs), and remove
#'     what they left under `.future/`.}
#' }
#'
#' @section The native entry points:
#' Beneath the R functions, three entry points of the native library are
#' meant to be called directly through `.Call(..., PACKAGE = "Varnok")`: `mdr` (an exhaustive
#' search returning score matrices and top lists), `mdrEnsemble` (classifiers
#' of given combinations built on training and scored on test data) and
#' `calcDistances` (squared Euclidean distances between rows). The README of
#' the package sources describes their arguments and results. The library's
#' other entry points serve the package's own R functions and may change
#' between versions.
#'
#' @keywords internal
#' @useDynLib Varnok
#' @importFrom Rcpp evalCpp
"_PACKAGE"
