# Validation and scale benchmarks: pair scans over threads and workers,
# permutation tests (recounting against fresh scans) sequential and on
# workers, and a pair scan of 10^5 SNPs with its memory. Every section checks
# that the paths it times agree before it times them.
# Run with `make bench-validation`, or one section: Rscript bench/validation.R permutations
suppressPackageStartupMessages(library(Varnok))
sections <- commandArgs(TRUE)
if (!length(sections)) sections <- c("threads", "permutations", "genome")
cores <- parallel::detectCores()
V <- asNamespace("Varnok")

simulate <- function(n, p, seed) {
  set.seed(seed)
  geno <- matrix(as.double(rbinom(n * p, 2, 0.3)), n, p)
  geno[sample(length(geno), length(geno) %/% 100)] <- NA   # 1% missing
  list(geno = geno, status = rbinom(n, 1, 0.5))
}
seconds <- function(expr) system.time(expr)[["elapsed"]]
load <- function() sprintf("load average %s", paste(readLines("/proc/loadavg"), collapse = ""))
peakMB <- function(pid = Sys.getpid()) {
  line <- grep("^VmHWM", readLines(sprintf("/proc/%d/status", pid)), value = TRUE)
  as.numeric(gsub("[^0-9]", "", line)) / 1024
}
scan <- function(packed, from, to, threads) {
  .Call("mdrScan", packed, 2L, 1, "default", 1L, from, to, -1L, as.integer(threads), -1L, PACKAGE = "Varnok")
}
cat("Machine:", cores, "cores;", load(), "\n\n")

# --- pairs at N = 2000, P = 20,000, top-only, over threads and workers --------
if ("threads" %in% sections) {
  d <- simulate(2000, 20000, 1)
  packed <- V$packGenotypes(d$geno, d$status)
  pairs <- choose(20000, 2)
  # Agreement: chunks merged equal one scan, on a sub-range.
  whole <- scan(packed, 0, 2e6, 1L)
  parts <- lapply(list(c(0, 7e5), c(7e5, 1.3e6), c(1.3e6, 2e6)), function(r) scan(packed, r[1], r[2], 1L))
  stopifnot(identical(V$mergeTopLists(parts, 2, 1)[c("snps", "rank", "scores")],
                      whole[c("snps", "rank", "scores")]))
  one <- NULL
  cat("Pairs, N = 2000, P = 20,000 (", format(pairs, big.mark = ","), " pairs), top 1\n", sep = "")
  for (threads in c(1, 2, 4, 8)) {
    t <- tryCatch(seconds(r <- scan(packed, 0, Inf, threads)), error = function(e) conditionMessage(e))
    if (is.character(t)) {
      cat(sprintf("  threads %d: %s\n", threads, t))
      next
    }
    if (is.null(one)) one <- list(t = t, r = r) else stopifnot(identical(r, one$r))
    cat(sprintf("  threads %d: %7.2f s, %6.1f M pairs/s, speed-up %.2f (goal %.1f)\n",
                threads, t, pairs / t / 1e6, one$t / t, 0.8 * threads))
  }
  # The same scan spread over future workers (chunks of ranks, packed genotypes shipped once per chunk).
  serial <- seconds(V$packGenotypes(V$checkGeno(d$geno), d$status))
  cat(sprintf("  input checks and packing in the calling session: %.2f s\n", serial))
  reference <- NULL
  for (workers in c(1, 2, 4, 8)) {
    future::plan("multisession", workers = workers)
    invisible(future.apply::future_lapply(seq_len(workers), function(i) NULL))  # start the workers
    t <- seconds(found <- mdrSearch(d$geno, d$status, order = 2, top = 1, threshold = 1))
    if (is.null(reference)) reference <- list(t = t, found = found$models)
    stopifnot(identical(found$models, reference$found))
    cat(sprintf("  multisession %d workers: %7.2f s (with packing), speed-up %.2f (goal %.1f); %s\n",
                workers, t, reference$t / t, 0.8 * workers, load()))
  }
  future::plan("sequential")
  cat("\n")
}

# --- 1000 permutations of pairs at N = 2000, P = 200 --------------------------
if ("permutations" %in% sections) {
  d <- simulate(2000, 200, 2)
  threshold <- sum(d$status) / sum(1 - d$status)
  packed <- V$packGenotypes(d$geno, d$status)
  set.seed(3)
  permutations <- replicate(1000, sample.int(2000), simplify = FALSE)
  masks <- V$caseMasks(packed, do.call(cbind, permutations))
  # Agreement: the recount equals a fresh pack and scan of every tenth permutation.
  recount <- .Call("mdrScanPermuted", packed, 2L, threshold, "default", masks, 0, Inf, 1L, -1L, PACKAGE = "Varnok")
  fresh <- function(p) {
    .Call("mdrScan", .Call("mdrPack", d$geno, d$status[p], PACKAGE = "Varnok"), 2L, threshold, "default", 1L,
          0, Inf, -1L, 1L, -1L, PACKAGE = "Varnok")$scores[1, 7]
  }
  checked <- seq(1, 1000, by = 10)
  stopifnot(identical(recount[checked], vapply(permutations[checked], fresh, 0)))
  cat("Permutations of pairs, N = 2000, P = 200 (19,900 pairs)\n")
  tRecount <- seconds(.Call("mdrScanPermuted", packed, 2L, threshold, "default", masks, 0, Inf, 1L, -1L,
                            PACKAGE = "Varnok"))
  tFresh <- seconds(for (p in permutations[1:200]) fresh(p)) / 200
  tScan <- seconds(for (i in 1:200) .Call("mdrScan", packed, 2L, threshold, "default", 1L, 0, Inf, -1L, 1L, -1L,
                                           PACKAGE = "Varnok")) / 200
  cat(sprintf("  recount, one chunk of 1000: %.3f s, %.2f ms per permutation\n", tRecount, tRecount))
  cat(sprintf("  fresh pack + scan per permutation: %.2f ms (scan alone %.2f ms): recount %.2f x cheaper\n",
              tFresh * 1e3, tScan * 1e3, tFresh / (tRecount / 1000)))
  future::plan("sequential")
  tSeq <- seconds(a <- mdrPermutationTest(d$geno, d$status, order = 2, n = 1000, seed = 1))
  workers <- min(8, cores)
  future::plan("multisession", workers = workers)
  invisible(future.apply::future_lapply(seq_len(workers), function(i) NULL))
  tPar <- seconds(b <- mdrPermutationTest(d$geno, d$status, order = 2, n = 1000, seed = 1))
  stopifnot(identical(a[names(a) != "call"], b[names(b) != "call"]))
  future::plan("sequential")
  cat(sprintf("  mdrPermutationTest(n = 1000): sequential %.2f s, multisession %d workers %.2f s (%.2f x); %s\n\n",
              tSeq, workers, tPar, tSeq / tPar, load()))
}

# --- pairs of 10^5 SNPs at N = 2000 on all cores (at most 12) -----------------
if ("genome" %in% sections && nzchar(Sys.which("plink1.9"))) {
  p <- 1e5
  workers <- min(12, cores)
  dir <- file.path(tempdir(), "genome")
  dir.create(dir, showWarnings = FALSE)
  prefix <- file.path(dir, "d")
  system2("plink1.9", c("--dummy", 2000, p, 0.01, "--make-bed", "--out", prefix), stdout = FALSE)
  x <- readPlink(prefix)
  # Agreement: tiles on workers equal one scan in this session, on a part of the SNPs.
  part <- x[, 1:3000]
  serial <- mdrSearch(part, order = 2, top = 5, threshold = 1)$models
  future::plan("multisession", workers = workers)
  pids <- unlist(future.apply::future_lapply(seq_len(workers), function(i) Sys.getpid()))
  stopifnot(identical(mdrSearch(part, order = 2, top = 5, threshold = 1)$models, serial))
  cat(sprintf("Pairs of %s SNPs, N = 2000: packed genotypes %.0f MB\n", format(p, big.mark = ","),
              as.numeric(object.size(x$packed)) / 2^20))
  total <- choose(p, 2)
  t <- seconds(best <- mdrSearch(x, order = 2, top = 1, threshold = 1))
  workerPeak <- vapply(unique(pids), peakMB, 0)
  future::plan("sequential")
  cat(sprintf("  %s pairs on %d workers, in tiles of SNP blocks: %.1f s, %.1f M pairs/s\n",
              format(total, big.mark = ","), workers, t, total / t / 1e6))
  cat(sprintf("  best pair %s, balanced accuracy %.4f\n", best$models$snps, best$models$balancedAccuracy))
  cat(sprintf("  peak memory: calling session %.0f MB, each worker at most %.0f MB; %s\n",
              peakMB(), max(workerPeak), load()))
}
