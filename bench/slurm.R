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
