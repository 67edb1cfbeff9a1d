# Permutation scans of pairs against plain scans of the same data: n
# permutations in one mdrScanPermuted call against n mdrScan calls (order 2,
# top list of 1, every pair), at N = 2000 and P = 200, 5000 and 20,000, on 1
# and 8 threads. Goal: the permutations cost at most 1.2 x the plain scans.
# Before any timing the permuted scan is checked against a fresh pack and
# scan of every permuted status (every CPU path, 1 and 8 threads, split
# ranges), and every timed permuted result against the 1-thread one.
# Run with `Rscript bench/permutation.R [P ...]` (default 200 5000 20000).
suppressPackageStartupMessages(library(Varnok))
V <- asNamespace("Varnok")

args <- commandArgs(trailingOnly = TRUE)
sizes <- if (length(args)) as.integer(args) else c(200L, 5000L, 20000L)
threadCounts <- unique(c(1L, min(8L, parallel::detectCores())))
N <- 2000L
goal <- 1.2

simulate <- function(n, p, seed) {
  set.seed(seed)
  geno <- matrix(sample(0:2, n * p, replace = TRUE), n, p)
  geno[sample(length(geno), length(geno) %/% 200)] <- NA  # 0.5% missing calls
  list(geno = geno, status = rbinom(n, 1, 0.5))
}
pack <- function(geno, status) .Call("mdrPack", geno, status, PACKAGE = "Varnok")
plain <- function(packed, threshold, threads, from = 0, to = Inf) {
  s <- .Call("mdrScan", packed, 2L, threshold, "default", 1L, from, to, -1L, threads, -1L, PACKAGE = "Varnok")
  if (length(s$rank)) s$scores[1, 7] else 0
}
permuted <- function(packed, threshold, masks, threads, path = -1L, from = 0, to = Inf) {
  .Call("mdrScanPermuted", packed, 2L, threshold, "default", masks, from, to, threads, path, PACKAGE = "Varnok")
}
# Seconds per run, repeated until a second has passed (small sizes run fast).
seconds <- function(expr) {
  expr <- substitute(expr)
  env <- parent.frame()
  runs <- 0
  start <- proc.time()[["elapsed"]]
  repeat {
    eval(expr, env)
    runs <- runs + 1
    spent <- proc.time()[["elapsed"]] - start
    if (spent >= 1) return(spent / runs)
  }
}

cat(sprintf("Permutations of pairs vs plain scans, N = %d (goal: ratio <= %.1f)\n", N, goal))
cat(sprintf("%7s %7s %4s %12s %12s %7s\n", "P", "threads", "n", "plain (s)", "permuted (s)", "ratio"))
for (P in sizes) {
  d <- simulate(N, P, P)
  threshold <- sum(d$status) / sum(1 - d$status)
  packed <- pack(d$geno, d$status)
  # A full block of 64: fewer than 24 permutations of pairs are scanned
  # repacked, as plain scans are, and would not time the pair permuter.
  n <- 64L
  set.seed(P + 1)
  permutations <- replicate(n, sample.int(N))
  masks <- V$caseMasks(packed, permutations)

  # Agreement on the first 300 SNPs: fresh scans of each permuted status.
  few <- seq_len(min(P, 300L))
  small <- pack(d$geno[, few], d$status)
  smallMasks <- V$caseMasks(small, permutations)
  fresh <- apply(permutations, 2, function(p) plain(pack(d$geno[, few], d$status[p]), threshold, 1L))
  count <- choose(length(few), 2)
  cut <- floor(count / 3)
  for (path in 0:2) {
    for (threads in threadCounts) {
      stopifnot(identical(permuted(small, threshold, smallMasks, threads, path), fresh))
    }
    parts <- pmax(permuted(small, threshold, smallMasks, 1L, path, 0, cut),
                  permuted(small, threshold, smallMasks, 3L, path, cut, count))
    stopifnot(identical(parts, fresh))
  }

  reference <- NULL
  for (threads in threadCounts) {
    tPlain <- seconds(for (i in seq_len(n)) plain(packed, threshold, threads))
    tPermuted <- seconds(best <- permuted(packed, threshold, masks, threads))
    if (is.null(reference)) reference <- best
    stopifnot(identical(best, reference))
    cat(sprintf("%7d %7d %4d %12.3f %12.3f %7.3f %s\n", P, threads, n, tPlain, tPermuted, tPermuted / tPlain,
                if (tPermuted / tPlain <= goal) "ok" else "ABOVE GOAL"))
  }
}
