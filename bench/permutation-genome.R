# Permutation tests at genome scale: the peak memory of each worker of a
# pair permutation test spread over 4 workers (goal: no worker holds more
# than its tiles plus 200 MB), and the permuted pair scan of 10^4 SNPs x
# 2000 individuals against the build before, extrapolated to the maxT test
# of 10^5 SNPs on 8 threads (goal: p down to 1e-6, about 1000 permutations
# with tail p-values, within 1 h).
#
#   Rscript bench/permutation-genome.R            # both parts
#   VARNOK_BENCH_PARTS=genome VARNOK_BENCH_BEFORE=/path/to/lib-before Rscript bench/permutation-genome.R
# Environment: VARNOK_BENCH_PARTS ("memory,genome"), VARNOK_BENCH_PLAN
# ("multisession" or "slurm": the memory part's plan; slurm runs inside
# tools/slurm-local.sh, whose `exec` gives the cluster), VARNOK_BENCH_N,
# VARNOK_BENCH_P (4000, 50000), VARNOK_BENCH_PERMUTATIONS (64, the memory
# part), VARNOK_BENCH_SHARED (TRUE: workers read the .bed),
# VARNOK_BENCH_GENOME_PERMUTATIONS (256), VARNOK_BENCH_GENOME_P (10000),
# VARNOK_BENCH_MISSING (0), VARNOK_BENCH_BEFORE, VARNOK_SLURM_TEMPLATE.
# The memory part's fileset comes from plink1.9 --dummy (1 % missing calls).
suppressPackageStartupMessages({
  library(Varnok)
  library(future)
})
envValue <- function(name, default) {
  value <- Sys.getenv(name)
  if (!nzchar(value)) return(default)
  if (is.numeric(default)) as.numeric(value) else value
}
parts <- strsplit(envValue("VARNOK_BENCH_PARTS", "memory,genome"), ",")[[1]]
cat("Varnok from", dirname(find.package("Varnok")), "\n")

# Peak resident memory of this process (VmHWM), MB.
peakMB <- function() {
  line <- grep("^VmHWM:", readLines("/proc/self/status"), value = TRUE)
  as.numeric(sub("^VmHWM:\\s+(\\d+) kB$", "\\1", line)) / 1024
}

if ("memory" %in% parts) {
  n <- envValue("VARNOK_BENCH_N", 4000)
  p <- envValue("VARNOK_BENCH_P", 50000)
  permutations <- envValue("VARNOK_BENCH_PERMUTATIONS", 64)
  planName <- envValue("VARNOK_BENCH_PLAN", "multisession")
  shared <- as.logical(envValue("VARNOK_BENCH_SHARED", "FALSE"))
  dir <- file.path(getwd(), "permutation-genome")
  dir.create(dir, showWarnings = FALSE)
  prefix <- file.path(dir, sprintf("dummy-%d-%d", n, p))
  if (!file.exists(paste0(prefix, ".bed"))) {
    status <- system2("plink1.9", c("--dummy", n, p, "0.01", "--make-bed", "--seed", "7", "--out", prefix),
                      stdout = FALSE)
    if (status != 0) stop("plink1.9 --dummy failed")
  }
  x <- readPlink(prefix)
  bytesPerSnp <- n * 3 / 8
  cat(sprintf("%d individuals x %d SNPs: %.0f MB of planes; %d permutations, plan %s, shared .bed %s\n",
              n, p, p * bytesPerSnp / 2^20, permutations, planName, shared))
  options(Varnok.threads = 1L, Varnok.sharedFiles = shared)
  peaks <- file.path(dir, "peaks.txt")
  unlink(peaks)
  if (planName == "multisession") {
    plan(multisession, workers = 4)
  } else {
    template <- envValue("VARNOK_SLURM_TEMPLATE", system.file("slurm", "varnok.tmpl", package = "Varnok"))
    conf <- file.path(tempdir(), "batchtools")
    dir.create(conf, showWarnings = FALSE)
    writeLines("compress <- FALSE", file.path(conf, "batchtools.conf.R"))
    Sys.setenv(R_BATCHTOOLS_SEARCH_PATH = conf)
    # Each job's R appends its peak resident memory (kB) to `peaks`.
    plan(future.batchtools::batchtools_slurm, template = template, workers = 4, scheduler.latency = 0.1,
         resources = list(ncpus = 1, threads = 1, memory = 2048, walltime = 3600, name = "varnok-bench",
                          rscript = sprintf("/usr/bin/time -a -o %s -f %%M Rscript", peaks)))
  }
  # The workers' memory before the test: R with Varnok loaded.
  baseline <- if (planName == "multisession") {
    value(lapply(1:4, function(i) future({ library(Varnok); Sys.sleep(1); c(Sys.getpid(), peakMB()) })))
  }
  elapsed <- system.time(tested <- mdrPermutationTest(x, order = 2, n = permutations, seed = 1))[["elapsed"]]
  workerPeaks <- if (planName == "multisession") {
    got <- value(lapply(1:4, function(i) future({ Sys.sleep(1); c(Sys.getpid(), peakMB()) })))
    do.call(rbind, got)
  } else {
    cbind(NA, as.numeric(readLines(peaks)) / 1024)
  }
  colnames(workerPeaks) <- c("pid", "peakMB")
  plan(sequential)
  cat(sprintf("permutation test: %.1f s, p = %.3g\n", elapsed, tested$p[[1]]))
  if (!is.null(baseline)) {
    cat(sprintf("worker baseline (R + Varnok): %s MB\n",
                paste(round(vapply(baseline, `[`, 0, 2)), collapse = ", ")))
  }
  cat("peak resident memory of each worker (MB):", paste(round(workerPeaks[, "peakMB"]), collapse = ", "), "\n")
  cat(sprintf("whole packed object: %.0f MB; calling session's peak: %.0f MB\n",
              p * bytesPerSnp / 2^20, peakMB()))
}

# The permuted pair scan of the genome part in this process: every pair of
# the saved data under its case masks on `threads` threads; saves the bests
# and prints the seconds. Run by the genome part, once per build.
if ("scan" %in% parts) {
  d <- readRDS(envValue("VARNOK_BENCH_DATA", ""))
  threads <- as.integer(envValue("VARNOK_BENCH_THREADS", 1))
  V <- asNamespace("Varnok")
  packed <- .Call("mdrPack", d$geno, d$status, PACKAGE = "Varnok")
  masks <- V$caseMasks(packed, d$permutations)
  threshold <- sum(d$status == 1) / sum(d$status == 0)
  seconds <- system.time(best <- .Call("mdrScanPermuted", packed, 2L, threshold, "default", masks, 0, Inf, threads,
                                       -1L, PACKAGE = "Varnok"))[["elapsed"]]
  saveRDS(best, envValue("VARNOK_BENCH_OUT", ""))
  cat(seconds, "\n")
}

# Pairs of 10^4 SNPs x 2000 individuals (no missing calls; with
# VARNOK_BENCH_MISSING, that share of calls missing): the permuted pair scan
# under VARNOK_BENCH_GENOME_PERMUTATIONS masks in this build and, with
# VARNOK_BENCH_BEFORE (a library holding the build before), in that one,
# each in its own R process, in turn (before, after, before, after), on 1 and
# 3 threads, the bests checked identical before any time counts; the rate in
# pair-individual-permutations per core-second; one brief run on 8 threads
# (the load beside it); then the whole test on 3 threads, and the maxT test
# of 10^5 SNPs on 8 threads extrapolated from the measured rates.
if ("genome" %in% parts) {
  plan(sequential)
  n <- 2000
  p <- envValue("VARNOK_BENCH_GENOME_P", 10000)
  permutations <- envValue("VARNOK_BENCH_GENOME_PERMUTATIONS", 256)
  missing <- envValue("VARNOK_BENCH_MISSING", 0)
  before <- envValue("VARNOK_BENCH_BEFORE", "")
  set.seed(3)
  geno <- matrix(as.integer(rbinom(n * p, 2, 0.3)), n, p, dimnames = list(NULL, paste0("rs", seq_len(p))))
  if (missing > 0) geno[sample(length(geno), round(length(geno) * missing))] <- NA
  status <- rbinom(n, 1, 0.5)
  data <- tempfile(fileext = ".rds")
  saveRDS(list(geno = geno, status = status, permutations = replicate(permutations, sample.int(n))), data)
  script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
  libraries <- Sys.getenv("R_LIBS")
  builds <- if (nzchar(before)) c(before = paste(before, libraries, sep = .Platform$path.sep), after = libraries)
            else c(after = libraries)
  scan <- function(build, threads) {
    out <- tempfile(fileext = ".rds")
    env <- c(paste0("R_LIBS=", builds[[build]]), "VARNOK_BENCH_PARTS=scan", paste0("VARNOK_BENCH_DATA=", data),
             paste0("VARNOK_BENCH_THREADS=", threads), paste0("VARNOK_BENCH_OUT=", out))
    seconds <- as.numeric(tail(system2("Rscript", script, env = env, stdout = TRUE), 1))
    list(seconds = seconds, best = readRDS(out))
  }
  pairs <- choose(p, 2)
  rate <- function(seconds, threads) pairs * n * permutations / seconds / threads
  cat(sprintf("\n%d individuals x %d SNPs, %g%% missing calls, pairs under %d case masks\n", n, p, 100 * missing,
              permutations))
  perCore <- c()
  for (threads in c(1L, 3L)) {
    runs <- lapply(rep(names(builds), 2), function(build) c(build = build, scan(build, threads)))
    bests <- lapply(runs, `[[`, "best")
    if (!all(vapply(bests, identical, NA, bests[[1]]))) stop("the builds' per-permutation bests differ")
    seconds <- vapply(names(builds), function(b) median(unlist(lapply(Filter(function(r) r$build == b, runs),
                                                                       `[[`, "seconds"))), 0)
    perCore[as.character(threads)] <- rate(seconds[["after"]], threads)
    cat(sprintf("%d thread(s): %s; bests identical\n", threads,
                paste(sprintf("%s %.2f s (%.3g per core-s)", names(seconds), seconds, rate(seconds, threads)),
                      collapse = ", ")))
    if (nzchar(before)) cat(sprintf("  before / after: %.2f x\n", seconds[["before"]] / seconds[["after"]]))
  }
  eight <- scan("after", 8L)$seconds
  load <- system("uptime", intern = TRUE)
  cat(sprintf("8 threads, once: %.2f s (%.3g per core-s); %s\n", eight, rate(eight, 8), trimws(load)))
  x <- mdrData(geno, status)
  rm(geno)
  search <- system.time(mdrSearch(x, order = 2, threads = 3))[["elapsed"]]
  total <- system.time(tested <- mdrPermutationTest(x, order = 2, n = permutations, seed = 1,
                                                    threads = 3))[["elapsed"]]
  perPermutation <- (total - search) / permutations
  cat(sprintf("whole test, 3 threads: search %.2f s; %d permutations %.1f s, %.3f s each\n",
              search, permutations, total, perPermutation))
  # 10^5 SNPs: 100 times the pairs, each permutation's scan at the rate
  # measured on 8 threads.
  each <- choose(1e5, 2) * n / (rate(eight, 8) * 8)
  cat(sprintf("10^5 SNPs x %d, 8 threads (from the 8-thread rate): %.1f s per permutation\n", n, each))
  for (m in c(1e6, 1e3, 200)) {
    cat(sprintf("  maxT test of %g permutations: %.2f h\n", m, m * each / 3600))
  }
}
