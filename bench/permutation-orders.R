# Permutation tests of orders 3 and 4 against plain searches of the same
# data: mdrPermutationTest with n permutations against n mdrSearch calls
# (order 3 at N = 1000, P = 400 and N = 2000, P = 200; order 4 at N = 500,
# P = 80; 1 % missing calls), n = 8 and 64, on 1 and 4 threads; and one
# permutation in one mdrScanPermuted call against one mdrSearch. Goals: the
# test costs at most 1.2 x the n searches, one permutation at most 2.
# Before any timing the permuted scan of each size is checked against a
# fresh pack and scan of every permuted status (every CPU path, 1 and 4
# threads, a range cut in three), and the test's null against them.
# Each row alternates its two contenders round by round; figures are medians.
# Run with `Rscript bench/permutation-orders.R [rounds [n ...]]` (default 3, 8 64).
suppressPackageStartupMessages(library(Varnok))
V <- asNamespace("Varnok")

args <- as.integer(commandArgs(trailingOnly = TRUE))
rounds <- if (length(args)) args[1] else 3L
counts <- if (length(args) > 1) args[-1] else c(8L, 64L)
threadCounts <- c(1L, 4L)
sizes <- list(c(order = 3, N = 1000, P = 400), c(order = 3, N = 2000, P = 200), c(order = 4, N = 500, P = 80))
paths <- sort(as.integer(.Call("mdrCpuPaths", PACKAGE = "Varnok")))
goal <- 1.2
single <- 2

simulate <- function(n, p, seed) {
  set.seed(seed)
  geno <- matrix(sample(0:2, n * p, replace = TRUE), n, p)
  geno[sample(length(geno), length(geno) %/% 100)] <- NA  # 1% missing calls
  list(geno = geno, status = rbinom(n, 1, 0.5))
}
pack <- function(geno, status) .Call("mdrPack", geno, status, PACKAGE = "Varnok")
plainBest <- function(packed, k, threshold, threads = 1L) {
  s <- .Call("mdrScan", packed, as.integer(k), threshold, "default", 1L, 0, Inf, -1L, threads, -1L,
             PACKAGE = "Varnok")
  if (length(s$rank)) s$scores[1, 7] else 0
}
permuted <- function(packed, k, threshold, masks, threads, path = -1L, from = 0, to = Inf) {
  .Call("mdrScanPermuted", packed, as.integer(k), threshold, "default", masks, from, to, threads, path,
        PACKAGE = "Varnok")
}
elapsed <- function(expr) system.time(expr)[["elapsed"]]
# Medians of `rounds` rounds, the two contenders taking turns.
race <- function(a, b) {
  times <- replicate(rounds, c(elapsed(a()), elapsed(b())))
  apply(times, 1, stats::median)
}

checkAgreement <- function(d, k) {
  threshold <- sum(d$status) / sum(1 - d$status)
  few <- seq_len(min(ncol(d$geno), 40L))
  small <- pack(d$geno[, few], d$status)
  set.seed(ncol(d$geno))
  permutations <- replicate(6, sample.int(nrow(d$geno)))
  masks <- V$caseMasks(small, permutations)
  fresh <- apply(permutations, 2, function(p) plainBest(pack(d$geno[, few], d$status[p]), k, threshold))
  count <- choose(length(few), k)
  cuts <- c(0, floor(count / 3), floor(2 * count / 3) + 1, count)
  for (path in paths) {
    for (threads in threadCounts) stopifnot(identical(permuted(small, k, threshold, masks, threads, path), fresh))
    parts <- lapply(1:3, function(i) permuted(small, k, threshold, masks, 3L, path, cuts[i], cuts[i + 1]))
    stopifnot(identical(do.call(pmax, parts), fresh))
  }
  # The test's null on the whole data: fresh searches of its permutations.
  tested <- mdrPermutationTest(d$geno, d$status, order = k, n = 3, seed = 5, threads = 4L)
  set.seed(5)
  drawn <- replicate(3, sample.int(nrow(d$geno)))
  whole <- apply(drawn, 2, function(p) plainBest(pack(d$geno, d$status[p]), k, threshold, 4L))
  stopifnot(identical(unname(tested$null[, 1]), whole))
}

cat(sprintf("Permutation tests vs plain searches (goals: test / n searches <= %.1f, one permutation <= %g searches)\n",
            goal, single))
cat(sprintf("%5s %5s %4s %7s %4s %12s %12s %7s\n", "order", "N", "P", "threads", "n", "searches (s)",
            "test (s)", "ratio"))
for (size in sizes) {
  k <- size[["order"]]
  d <- simulate(size[["N"]], size[["P"]], size[["P"]])
  checkAgreement(d, k)
  packed <- pack(d$geno, d$status)
  threshold <- sum(d$status) / sum(1 - d$status)
  for (threads in threadCounts) {
    for (n in counts) {
      t <- race(function() for (i in seq_len(n)) mdrSearch(d$geno, d$status, order = k, threads = threads),
                function() mdrPermutationTest(d$geno, d$status, order = k, n = n, seed = 1, threads = threads))
      cat(sprintf("%5d %5d %4d %7d %4d %12.3f %12.3f %7.3f %s\n", k, size[["N"]], size[["P"]], threads, n, t[1],
                  t[2], t[2] / t[1], if (t[2] / t[1] <= goal) "ok" else "ABOVE GOAL"))
    }
    one <- V$caseMasks(packed, matrix(sample.int(nrow(d$geno)), ncol = 1))
    t <- race(function() mdrSearch(d$geno, d$status, order = k, threads = threads),
              function() permuted(packed, k, threshold, one, threads))
    cat(sprintf("%5d %5d %4d %7d %4s %12.3f %12.3f %7.3f %s\n", k, size[["N"]], size[["P"]], threads, "one",
                t[1], t[2], t[2] / t[1], if (t[2] / t[1] <= single) "ok" else "ABOVE GOAL"))
  }
}
