# Wall times of a search, a cross-validation and a permutation test under a
# sequential plan, 4 local worker processes and 4 SLURM workers (batch jobs
# through future.batchtools and the template Varnok ships), on simulated
# genotypes with a planted interacting pair. The results must be identical
# under every plan.
#
# Run on a SLURM submit host, from a working directory on a file system the
# compute nodes share (future.batchtools keeps its job files under .future/
# there). tools/slurm-local.sh starts a single-node SLURM on this machine and
# runs this script inside it:
#   tools/slurm-local.sh start; tools/slurm-local.sh run; tools/slurm-local.sh stop
#
# Environment: VARNOK_BENCH_N, VARNOK_BENCH_P (individuals, SNPs; 2000, 5000),
# VARNOK_BENCH_PERMUTATIONS (200), VARNOK_BENCH_WORKERS (4),
# VARNOK_BENCH_PLANS (which plans, default "sequential,multisession,slurm"),
# VARNOK_BENCH_TASKS (default "search,cv,permutations"),
# VARNOK_BENCH_FUTURES_PER_WORKER (sets option Varnok.futuresPerWorker for
# every plan; 1 is what ?Varnok suggests on SLURM),
# VARNOK_SLURM_TEMPLATE (a template instead of the installed one).
#
# VARNOK_BENCH_TASKS=blocks runs the biobank path instead: a plink1.9
# --dummy fileset of VARNOK_BENCH_N x VARNOK_BENCH_P (1 % missing), read
# with readPlink(genotypes = FALSE) so that the calling session holds no
# genotypes, and a pair search on VARNOK_BENCH_WORKERS SLURM jobs at a time
# of VARNOK_BENCH_THREADS threads (3) that read their blocks from the shared
# .bed (options Varnok.sharedFiles, Varnok.jobMemory = VARNOK_BENCH_JOB_MB,
# 256); then the same search in this session from the genotypes read, which
# it must equal. Reports the jobs, the .bed read by the plan, the session's
# and the jobs' peak memory, and the scan's rate per core.

local({
  file <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
  root <- if (length(file)) normalizePath(file.path(dirname(file[1]), "..")) else getwd()
  # The project's library after those of R_LIBS, before the site's (whose
  # future.batchtools may be too old).
  lib <- file.path(root, ".Rlib")
  first <- strsplit(Sys.getenv("R_LIBS"), ":", fixed = TRUE)[[1]]
  if (dir.exists(lib)) .libPaths(c(first[nzchar(first)], lib))
  assign("sourceRoot", root, envir = globalenv())
})
suppressPackageStartupMessages({
  library(Varnok)
  library(future)
})
if (!requireNamespace("future.batchtools", quietly = TRUE) ||
    utils::packageVersion("future.batchtools") < "0.20.0") {
  stop("future.batchtools (>= 0.20.0, for future >= 1.40) is needed: ",
       "install.packages(\"future.batchtools\")")
}

envNumber <- function(name, default) {
  value <- Sys.getenv(name)
  if (nzchar(value)) as.numeric(value) else default
}
n <- envNumber("VARNOK_BENCH_N", 2000)
p <- envNumber("VARNOK_BENCH_P", 5000)
permutations <- envNumber("VARNOK_BENCH_PERMUTATIONS", 200)
workers <- envNumber("VARNOK_BENCH_WORKERS", 4)
plans <- strsplit(Sys.getenv("VARNOK_BENCH_PLANS", "sequential,multisession,slurm"), ",")[[1]]

template <- Sys.getenv("VARNOK_SLURM_TEMPLATE")
if (!nzchar(template)) template <- system.file("slurm", "varnok.tmpl", package = "Varnok")
if (!nzchar(template)) {
  template <- file.path(sourceRoot, "inst", "slurm", "varnok.tmpl")
  message("the installed Varnok has no SLURM template; using ", template)
}


# The biobank path: genotypes left in a shared .bed, read by the jobs.
if (identical(Sys.getenv("VARNOK_BENCH_TASKS"), "blocks")) {
  threads <- envNumber("VARNOK_BENCH_THREADS", 3)
  jobMb <- envNumber("VARNOK_BENCH_JOB_MB", 256)
  prefix <- file.path(getwd(), sprintf("dummy-%d-%d", n, p))
  if (!file.exists(paste0(prefix, ".bed"))) {
    system2("plink1.9", c("--dummy", n, p, "0.01", "--seed", "1", "--make-bed", "--out", prefix), stdout = FALSE)
  }
  peak <- function() as.numeric(sub("[^0-9]*([0-9]+).*", "\\1", grep("^VmHWM", readLines("/proc/self/status"), value = TRUE))) / 1024
  conf <- file.path(tempdir(), "batchtools")
  dir.create(conf, showWarnings = FALSE)
  writeLines("compress <- FALSE", file.path(conf, "batchtools.conf.R"))
  Sys.setenv(R_BATCHTOOLS_SEARCH_PATH = conf)
  options(Varnok.threads = threads, Varnok.sharedFiles = TRUE, Varnok.jobMemory = jobMb,
          Varnok.futuresPerWorker = envNumber("VARNOK_BENCH_FUTURES_PER_WORKER", 2))
  left <- readPlink(prefix, genotypes = FALSE, threads = threads)
  plan(future.batchtools::batchtools_slurm, template = template, workers = workers, scheduler.latency = 0.1,
       resources = list(ncpus = threads, threads = threads, memory = 2 * jobMb + 1024, walltime = 3600,
                        name = "varnok-blocks"))
  started <- Sys.time()
  slurmTime <- system.time(onJobs <- mdrSearch(left, order = 2, top = 10, threads = threads))[["elapsed"]]
  sessionPeak <- peak()
  V <- asNamespace("Varnok")
  shared <- V$sharedSource(left$source, unname(left$status[!is.na(left$status)]))
  unread <- V$unreadPacked(shared)
  seconds <- V$scanSeconds(unread, 2, V$asScorer(onJobs$threshold), -1L, threads)
  jobs <- V$blockRowJobs(p, V$snpBytes(unread), V$futuresWanted(workers, seconds), shared)
  bedBytes <- ceiling(n / 4) * p
  readBytes <- sum(vapply(jobs, function(j) sum(lengths(j$blocks)), 0)) * ceiling(n / 4)
  accounting <- tryCatch(system2("sacct", c("--name=varnok-blocks", "-S", format(started, "%Y-%m-%dT%H:%M:%S"),
                                            "-n", "-P", "--format=JobID,MaxRSS,Elapsed,State"), stdout = TRUE),
                         error = function(e) character())
  rss <- suppressWarnings(as.numeric(sub("K$", "", sub(".*\\|([0-9]+K)\\|.*", "\\1", accounting))))
  # A job's peak memory: the largest job run as the jobs run it, in a fresh
  # R process (sacct samples memory only every 30 s), against that process
  # with the package loaded and no job.
  largest <- jobs[[which.max(vapply(jobs, function(j) sum(lengths(j$blocks)), 0))]]
  taskFile <- tempfile(fileext = ".rds")
  saveRDS(list(chunk = largest, planes = NULL, shared = shared, p = p, scorer = V$asScorer(onJobs$threshold),
               top = 10, threads = threads), taskFile)
  jobPeak <- function(run) {
    code <- sprintf(paste0("suppressMessages(library(Varnok)); task <- readRDS('%s'); %s; ",
                           "cat(grep('^VmHWM', readLines('/proc/self/status'), value = TRUE))"),
                    taskFile, if (run) "invisible(Varnok:::scanBlockRow(task))" else "invisible(task)")
    out <- system2(file.path(R.home("bin"), "Rscript"), c("-e", shQuote(code)), stdout = TRUE)
    as.numeric(sub("[^0-9]*([0-9]+).*", "\\1", out[length(out)])) / 1024
  }
  idle <- jobPeak(FALSE)
  busy <- jobPeak(TRUE)
  plan(sequential)
  read <- readPlink(prefix, threads = threads)
  localTime <- system.time(here <- mdrSearch(read, order = 2, top = 10, threads = threads))[["elapsed"]]
  withoutCall <- function(x) x[names(x) != "call"]
  stopifnot(identical(withoutCall(onJobs), withoutCall(here)))
  cat(sprintf("%d individuals x %d SNPs (.bed %.0f MB, packed planes %.0f MB), %d jobs at a time of %d threads, %s\n",
              n, p, bedBytes / 1e6, V$snpBytes(unread) * p / 1e6, workers, threads, format(Sys.time())))
  cat(sprintf("jobs: %d (blocks of %d SNPs, %d blocks); .bed read by the jobs: %.0f MB = %.1f x the .bed\n",
              length(jobs), length(jobs[[1]]$blocks[[1]]), max(vapply(jobs, `[[`, 0, "row")), readBytes / 1e6,
              readBytes / bedBytes))
  cat(sprintf("calling session's peak memory (VmHWM) during the SLURM search: %.0f MB (planes of the whole: %.0f MB)\n",
              sessionPeak, V$snpBytes(unread) * p / 1e6))
  cat(sprintf(paste0("largest job (%d blocks of up to %d SNPs, %.0f MB of planes a block) run alone: ",
                     "peak %.0f MB, of which R and the packages %.0f MB\n"),
              length(largest$blocks), max(lengths(largest$blocks)),
              max(lengths(largest$blocks)) * V$snpBytes(unread) / 1e6, busy, idle))
  if (length(rss) && any(!is.na(rss))) {
    cat(sprintf("jobs' peak memory (sacct MaxRSS, sampled every 30 s): max %.0f MB, median %.0f MB over %d steps\n",
                max(rss, na.rm = TRUE) / 1024, stats::median(rss, na.rm = TRUE) / 1024, sum(!is.na(rss))))
  }
  pairs <- choose(p, 2)
  cat(sprintf("SLURM search: %.1f s wall; in this session on %d threads: %.1f s (%.2f M pairs/s per core)\n",
              slurmTime, threads, localTime, pairs / localTime / threads / 1e6))
  cat(sprintf("per-core rate x N: %.3g pair-individuals/s per core; results identical\n",
              pairs * n / localTime / threads))
  quit(save = "no")
}

# 0/1/2 genotypes from per-SNP allele frequencies; the risk of a case is
# raised where the two planted SNPs are both heterozygous or both homozygous.
set.seed(20240607)
planted <- c(11, floor(0.8 * p) + 1)
maf <- stats::runif(p, 0.1, 0.5)
geno <- vapply(maf, function(q) stats::rbinom(n, 2, q), numeric(n))
dimnames(geno) <- list(NULL, sprintf("rs%05d", seq_len(p)))
risk <- (geno[, planted[1]] == 1) == (geno[, planted[2]] == 1)
status <- stats::rbinom(n, 1, ifelse(risk, 0.65, 0.35))

# batchtools gzips every job's files (a chunk's genotypes, several times),
# which costs more than scanning the chunk; its configuration file turns that
# off. The one ?Varnok suggests sits in the working directory; this one is
# found through the search path so that no file is left behind.
local({
  conf <- file.path(tempdir(), "batchtools")
  dir.create(conf, showWarnings = FALSE)
  writeLines("compress <- FALSE", file.path(conf, "batchtools.conf.R"))
  Sys.setenv(R_BATCHTOOLS_SEARCH_PATH = conf)
})
options(Varnok.threads = 1L)
perWorker <- envNumber("VARNOK_BENCH_FUTURES_PER_WORKER", NA)
if (!is.na(perWorker)) options(Varnok.futuresPerWorker = perWorker)
tasks <- list(
  search = function() mdrSearch(geno, status, order = 1:2),
  cv = function() mdrCV(geno, status, order = 1:2, folds = 5, seed = 1),
  permutations = function() mdrPermutationTest(geno, status, order = 1:2, n = permutations, seed = 1)
)
tasks <- tasks[strsplit(Sys.getenv("VARNOK_BENCH_TASKS", paste(names(tasks), collapse = ",")), ",")[[1]]]

setPlan <- function(name) {
  switch(name,
    sequential = plan(sequential),
    multisession = plan(multisession, workers = workers),
    slurm = plan(future.batchtools::batchtools_slurm, template = template, workers = workers,
                 scheduler.latency = 0.1,
                 resources = list(ncpus = 1, threads = 1, memory = 1024, walltime = 1800,
                                  name = "varnok-bench")),
    stop("unknown plan ", name))
}

withoutCall <- function(x) {
  x$call <- NULL
  x
}

cat(sprintf("%d individuals x %d SNPs, %d permutations, %d workers; %s\n",
            n, p, permutations, workers, format(Sys.time())))
cat("SLURM template:", template, "\n")
cat("Varnok from", dirname(find.package("Varnok")), "\n")
cat("futures per worker and scan (option Varnok.futuresPerWorker):",
    format(getOption("Varnok.futuresPerWorker", "default")), "\n")
results <- list()
times <- matrix(NA_real_, length(tasks), length(plans), dimnames = list(names(tasks), plans))
setup <- stats::setNames(rep(NA_real_, length(plans)), plans)
for (name in plans) {
  setup[name] <- system.time(setPlan(name))[["elapsed"]]
  for (task in names(tasks)) {
    elapsed <- system.time(result <- tasks[[task]]())[["elapsed"]]
    times[task, name] <- elapsed
    cat(sprintf("%-12s %-13s %8.2f s\n", name, task, elapsed))
    if (is.null(results[[task]])) {
      results[[task]] <- withoutCall(result)
    } else if (!identical(results[[task]], withoutCall(result))) {
      stop("the ", task, " under ", name, " differs from the one under ", plans[1])
    }
  }
  plan(sequential)
}

if (!is.null(results$search)) {
  found <- results$search$models
  cat("\nbest pair:", found$snps[found$order == 2][1], "(planted:",
      paste(colnames(geno)[planted], collapse = ","), ")\n")
}
cat("results identical under", paste(plans, collapse = ", "), "\n\n")
cat("plan set-up (s):", paste(sprintf("%s %.2f", plans, setup), collapse = ", "), "\n")
cat("wall times (s):\n")
print(round(rbind(times, total = colSums(times)), 2))
if (all(c("multisession", "slurm") %in% plans)) {
  cat("\nSLURM / multisession:\n")
  print(round(times[, "slurm"] / times[, "multisession"], 2))
}
