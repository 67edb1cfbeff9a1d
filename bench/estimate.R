# The time a search expects before a long order, against the scan's real
# time, and what progress chunks cost, under the sequential plan:
#   1. the estimate (timed samples) over the real time of the scan, for
#      orders 2 and 3 at a few sizes, on 1 and 4 threads (goal: 1/1.5 to 1.5);
#   2. a scan in progress chunks of about four seconds against one native call
#      with its threads (goal: <= 1.03 x), timed interleaved.
# Run with `Rscript bench/estimate.R [--quick | --biobank]` (--quick: the
# smaller sizes; --biobank: only the biobank plan, 3. below).
suppressPackageStartupMessages(library(Varnok))
V <- asNamespace("Varnok")
future::plan("sequential")
quick <- "--quick" %in% commandArgs(trailingOnly = TRUE)

sizes <- data.frame(n = c(2000, 1000, 2000, 3000), p = c(20000, 1000, 60000, 1500), order = c(2, 3, 2, 3))
if (quick) sizes <- sizes[1:2, ]

fitted <- function(n, p, order, threads) {
  set.seed(1)
  geno <- matrix(rbinom(n * p, 2, 0.3), n, p)
  a <- V$analysisInput(geno, rbinom(n, 1, 0.5), NULL, NULL, NULL, "default", order, 10, NULL, threads)
  list(packed = a$packed, scorer = a$statistic$fit(a$data, V$everyone(a$data)))
}

elapsed <- function(expr) system.time(expr, gcFirst = TRUE)[["elapsed"]]
if (!"--biobank" %in% commandArgs(trailingOnly = TRUE)) for (i in seq_len(nrow(sizes))) {
  for (threads in c(1L, 4L)) {
    s <- sizes[i, ]
    f <- fitted(s$n, s$p, s$order, threads)
    expected <- V$scanSeconds(f$packed, s$order, f$scorer, -1L, threads)
    one <- chunked <- numeric()
    for (round in 1:2) {
      one <- c(one, elapsed(whole <- V$scanOrder(f$packed, s$order, f$scorer, 10, -1L, threads, chunks = 1)))
      chunked <- c(chunked, elapsed(parts <- V$scanOrder(f$packed, s$order, f$scorer, 10, -1L, threads,
                                                        seconds = expected)))
    }
    stopifnot(identical(whole, parts))
    cat(sprintf("N %5d  P %6d  order %d  threads %d  expected %6.2f s  real %6.2f s  ratio %4.2f  chunks %3d  chunked/one %5.3f\n",
                s$n, s$p, s$order, threads, expected, min(one), expected / min(one),
                V$progressChunks(choose(s$p, s$order), threads, expected), sum(chunked) / sum(one)))
  }
}

# 3. The biobank plan (`--biobank` runs only this): 10^6 SNPs x 5 x 10^5
#    individuals on 256 cores, from the pair scan's rate per core measured
#    here at N = 10^5 and 5 x 10^5 (plink1.9 --dummy filesets, 1 % missing;
#    one thread, P so that each scan takes a second or two), the blocks and jobs the planner makes for jobs of 8
#    threads and Varnok.jobMemory = 8192 (and of 32 threads and 32768), the
#    .bed they read and the time to submit the jobs at 0.28 s each (measured
#    on SLURM).
biobankRate <- function() {
  rates <- vapply(c(1e5, 5e5), function(N) {
    p <- if (N > 1e5) 800 else 1500
    prefix <- file.path(tempdir(), sprintf("dummy-%d-%d", N, p))
    system2("plink1.9", c("--dummy", N, p, "0.01", "--seed", "1", "--make-bed", "--out", prefix), stdout = FALSE)
    packed <- readPlink(prefix, threads = 1)$packed
    seconds <- min(replicate(2, elapsed(V$scanOrder(packed, 2, 1, 10, -1L, 1L, chunks = 1))))
    rate <- choose(p, 2) / seconds
    cat(sprintf("N %6d  P %5d  one core: %.3f M pairs/s (%.3g pair-individuals/s)\n", N, p, rate / 1e6, rate * N))
    rate * N
  }, 0)
  rates[2]
}

biobankPlan <- function(rate, snps = 1e6, n = 5e5, cores = 256, threadsPerJob = 8, jobMb = 8192, perWorker = 2) {
  rate <- rate / n  # pairs per core-second at n
  coreHours <- choose(snps, 2) / rate / 3600
  options(Varnok.jobMemory = jobMb, Varnok.futuresPerWorker = perWorker)
  bytesPerSnp <- 3 * 8 * ceiling(n / 64)
  workers <- cores / threadsPerJob
  jobs <- V$blockRowJobs(snps, bytesPerSnp, V$futuresWanted(workers, coreHours * 3600 / threadsPerJob), list())
  blocks <- max(vapply(jobs, `[[`, 0, "row"))
  read <- sum(vapply(jobs, function(j) sum(lengths(j$blocks)), 0)) / snps
  cat(sprintf(paste0("%.0f SNPs x %.0f individuals: %.0f core-hours of pair scan, %.1f h on %d cores ",
                     "(%d jobs of %d threads at a time); %d blocks of %d SNPs (%.1f GB of planes each), ",
                     "%d jobs (%.1f min of submission at 0.28 s each), the .bed read %.1f times\n"),
              snps, n, coreHours, coreHours / cores, cores, workers, threadsPerJob, blocks,
              length(jobs[[1]]$blocks[[1]]), length(jobs[[1]]$blocks[[1]]) * bytesPerSnp / 1e9,
              length(jobs), length(jobs) * 0.28 / 60, read))
}
# Jobs of 8 threads and 8 GB of planes, and jobs of a whole 32-core node
# with 32 GB: the larger blocks read the .bed fewer times.
if ("--biobank" %in% commandArgs(trailingOnly = TRUE)) {
  rate <- biobankRate()
  biobankPlan(rate, threadsPerJob = 8, jobMb = 8192)
  biobankPlan(rate, threadsPerJob = 32, jobMb = 32768)
}
