# The Relief-family filters against the exhaustive pair search of the same
# data, one thread and eight: MultiSURF and TuRF at N = 2000 with 10^4 SNPs,
# MultiSURF with 10^5. Scores are first checked to be the same for every
# thread count and CPU path. At 10^5 SNPs the pair search (5 x 10^9 pairs)
# is estimated from a timed search of 10^4 of the SNPs, scaled by the number
# of pairs. Run with `make bench`.
source("bench/common.R")

relief <- function(packed, method, threads, cpuPath = -1L) {
  .Call("mdrReliefScores", packed, NULL, method, 10L, as.integer(threads), as.integer(cpuPath), Inf, PACKAGE = "Varnok")
}
# Packed genotypes of n individuals and p SNPs with 1% missing calls, made
# as an integer matrix (half the memory of simulate()'s doubles at 10^5 SNPs).
asData <- function(n, p, seed) {
  set.seed(seed)
  geno <- matrix(rbinom(n * p, 2, 0.3), n, p, dimnames = list(NULL, paste0("rs", seq_len(p))))
  geno[sample(length(geno), round(length(geno) / 100))] <- NA
  mdrData(geno, rbinom(n, 1, 0.5))
}

# --- agreement before timing -------------------------------------------------
small <- asData(300, 2000, seed = 1)
for (method in c("multisurf", "surf", "surfstar", "relieff")) {
  one <- relief(small$packed, method, 1L, 0L)
  for (path in .Call("mdrCpuPaths", PACKAGE = "Varnok")) {
    stopifnot(identical(relief(small$packed, method, 8L, path), one))
  }
}
say("scores identical on every CPU path and thread count (N = 300, P = 2000, 1%% missing calls)")

pairs <- function(p) p * (p - 1) / 2
for (p in c(1e4, 1e5)) {
  data <- asData(2000, p, seed = 2)
  gc()
  for (threads in c(1, 8)) {
    multisurf <- best(2, function() mdrFilter(data, keep = 100, threads = threads))
    turf <- if (p <= 1e4) best(1, function() mdrFilter(data, method = "turf", keep = 100, drop = 0.5,
                                                        threads = threads)) else NA
    subset <- min(p, 1e4)
    search <- best(1, function() mdrSearch(data[, seq_len(subset)], order = 2, top = 10, threads = threads))
    search <- search * pairs(p) / pairs(subset)
    say("N = 2000, P = %g, %d thread%s: MultiSURF %.2f s, TuRF (halving to 100) %s, pair search %s%.1f s; MultiSURF / search = %.3f",
        p, threads, if (threads > 1) "s" else "", multisurf, if (is.na(turf)) "not timed" else sprintf("%.2f s", turf),
        if (subset < p) "(estimated) " else "", search, multisurf / search)
  }
}
say("scikit-rebate is not compared: it is in neither the Debian nor the CRAN registry, and it weights hits and misses by their share of the neighbours, so its scores differ in scale")
