# Permutation tests at genome scale: the peak memory of each worker of a
# pair permutation test spread over 4 workers (goal: no worker holds more
# than its tiles plus 200 MB), and the seconds per permutation of pairs of
# 10^4 SNPs x 2000 individuals on 4 threads, extrapolated to the maxT test
# of 10^5 SNPs on 8 threads.
#
#   Rscript bench/permutation-genome.R            # both parts
# Environment: VARNOK_BENCH_PARTS ("memory,genome"), VARNOK_BENCH_PLAN
# ("multisession" or "slurm": the memory part's plan; slurm runs inside
# tools/slurm-local.sh, whose `exec` gives the cluster), VARNOK_BENCH_N,
# VARNOK_BENCH_P (4000, 50000), VARNOK_BENCH_PERMUTATIONS (64, the memory
# part), VARNOK_BENCH_SHARED (TRUE: workers read the .bed),
# VARNOK_BENCH_GENOME_PERMUTATIONS (256), VARNOK_SLURM_TEMPLATE.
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

if ("genome" %in% parts) {
  plan(sequential)
  n <- 2000
  p <- 10000
  permutations <- envValue("VARNOK_BENCH_GENOME_PERMUTATIONS", 256)
  set.seed(3)
  geno <- matrix(as.integer(rbinom(n * p, 2, 0.3)), n, p, dimnames = list(NULL, paste0("rs", seq_len(p))))
  status <- rbinom(n, 1, 0.5)
  x <- mdrData(geno, status)
  rm(geno)
  search <- system.time(mdrSearch(x, order = 2, threads = 4))[["elapsed"]]
  total <- system.time(tested <- mdrPermutationTest(x, order = 2, n = permutations, seed = 1,
                                                    threads = 4))[["elapsed"]]
  perPermutation <- (total - search) / permutations
  cat(sprintf("\n%d individuals x %d SNPs, pairs, 4 threads: search %.2f s; %d permutations %.1f s, %.3f s each\n",
              n, p, search, permutations, total, perPermutation))
  # Pairs grow as P^2; 8 threads of the same cores at about 1.8 x 4.
  scale <- (1e5 / p)^2 / 1.8
  each <- perPermutation * scale
  cat(sprintf("10^5 SNPs x %d, 8 threads (extrapolated): %.1f s per permutation\n", n, each))
  for (m in c(1e6, 1e3, 200)) {
    cat(sprintf("  maxT test of %g permutations: %.1f h\n", m, m * each / 3600))
  }
}
