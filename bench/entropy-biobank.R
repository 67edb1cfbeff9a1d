# mdrEntropy at biobank numbers of individuals: 20 SNPs (190 pairs) at
# N = 10^5, 2 x 10^5 and 5 x 10^5 with 1% missing calls, without and with
# 1000 permutations, on one thread and on three. The scans are first checked
# to be identical on every CPU path and thread count. Timings alternate
# between one and three threads round by round; the native scan is timed
# apart from the drawing of the relabellings (in R) it is given. Peak memory
# is the process's resident high-water mark after each size. Run with
# `Rscript bench/entropy-biobank.R` after `make install`.
source("bench/common.R")

peakMB <- function() {
  status <- readLines("/proc/self/status")
  as.numeric(sub("[^0-9]*([0-9]+).*", "\\1", grep("^VmHWM", status, value = TRUE))) / 1024
}
study <- function(n, p, seed) {
  set.seed(seed)
  geno <- matrix(rbinom(n * p, 2, 0.3), n, p, dimnames = list(NULL, sprintf("rs%02d", seq_len(p))))
  geno[sample(length(geno), round(length(geno) / 100))] <- NA
  list(geno = geno, status = rbinom(n, 1, 0.5))
}
nativeScan <- function(packed, masks, threads, path = -1L) {
  .Call("mdrEntropyScan", packed, masks, as.integer(path), as.integer(threads), PACKAGE = "Varnok")
}
relabel <- function(packed, count) withSeed(1, Varnok:::relabellingMasks(packed, count))
withSeed <- Varnok:::withSeed

# --- agreement before timing -------------------------------------------------
d <- study(2e5, 8, seed = 1)
packed <- Varnok:::packGenotypes(d$geno, d$status)
masks <- relabel(packed, 100)
one <- nativeScan(packed, masks, 1L, 0L)
for (path in .Call("mdrCpuPaths", PACKAGE = "Varnok")) for (threads in c(1L, 3L)) {
  stopifnot(identical(nativeScan(packed, masks, threads, path), one))
}
say("scans identical on every CPU path and on 1 and 3 threads (N = 200,000, 8 SNPs, 100 permutations)")

# --- timing ------------------------------------------------------------------
rounds <- 3L
say("load before timing: %s", paste(readLines("/proc/loadavg"), collapse = ""))
for (n in c(1e5, 2e5, 5e5)) {
  d <- study(n, 20, seed = 2)
  packed <- Varnok:::packGenotypes(d$geno, d$status)
  draw <- seconds(masks <- relabel(packed, 1000))
  runs <- array(NA_real_, c(rounds, 2, 3), list(NULL, c("one", "three"), c("bare", "scan", "whole")))
  for (r in seq_len(rounds)) {
    for (k in c("one", "three")) {
      threads <- if (k == "one") 1L else 3L
      runs[r, k, "bare"] <- seconds(nativeScan(packed, raw(0), threads))
      runs[r, k, "scan"] <- seconds(nativeScan(packed, masks, threads))
      runs[r, k, "whole"] <- seconds(mdrEntropy(d$geno, d$status, snps = 1:20, permutations = 1000, seed = r,
                                                threads = threads))
    }
  }
  t <- apply(runs, c(2, 3), stats::median)
  say(paste0("N = %d, 20 SNPs: without permutations %.3f s (1 thread) / %.3f s (3), ratio %.2f; ",
             "scan of 1000 permutations %.2f s / %.2f s, ratio %.2f; mdrEntropy(permutations = 1000) %.2f s / %.2f s ",
             "(drawing the 1000 relabellings in R %.2f s); peak memory %.0f MB"),
      n, t["one", "bare"], t["three", "bare"], t["one", "bare"] / t["three", "bare"], t["one", "scan"],
      t["three", "scan"], t["one", "scan"] / t["three", "scan"], t["one", "whole"], t["three", "whole"], draw, peakMB())
  rm(d, packed, masks)
  gc()
}
say("load after timing: %s", paste(readLines("/proc/loadavg"), collapse = ""))
