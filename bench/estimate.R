# The time a search expects before a long order, against the scan's real
# time, and what progress chunks cost, under the sequential plan:
#   1. the estimate (timed samples) over the real time of the scan, for
#      orders 2 and 3 at a few sizes, on 1 and 4 threads (goal: 1/1.5 to 1.5);
#   2. a scan in progress chunks of about four seconds against one native call
#      with its threads (goal: <= 1.03 x), timed interleaved.
# Run with `Rscript bench/estimate.R [--quick]` (--quick: the smaller sizes).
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
for (i in seq_len(nrow(sizes))) {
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
