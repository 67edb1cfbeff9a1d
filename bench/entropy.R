# Entropies of every pair of SNPs against a plain-R count of the same tables
# (split() of the status by genotype cells, as the package once computed
# them): 200 SNPs at N = 1000 and 2000 with 1% missing calls, without and
# with a permutation reference. The values are first checked against the
# plain-R count and to be the same on every CPU path; the plain-R count is
# timed on 30 SNPs and scaled by the number of pairs. One core. Goal: all
# pairs of 200 SNPs well under a second (at most 0.25 s) without
# permutations, and under a second with 1000. Run with `make bench`.
source("bench/common.R")

plainEntropy <- function(s) {
  p <- table(s) / length(s)
  -sum(p * log2(p))
}
plainGain <- function(by, s) {
  cells <- split(s, by, drop = TRUE)
  plainEntropy(s) - sum(vapply(cells, function(x) length(x) * plainEntropy(x), 0)) / length(s)
}
plainPairs <- function(g, status) {
  pairs <- utils::combn(ncol(g), 2)
  apply(pairs, 2, function(ab) {
    known <- !is.na(g[, ab[1]]) & !is.na(g[, ab[2]])
    s <- status[known]
    a <- g[known, ab[1]]
    b <- g[known, ab[2]]
    plainGain(list(a, b), s) - plainGain(list(a), s) - plainGain(list(b), s)
  })
}
study <- function(n, p, seed) {
  d <- simulate(n, p, seed)
  d$geno[d$geno == 3] <- NA
  colnames(d$geno) <- sprintf("rs%03d", seq_len(p))
  d
}

# --- agreement before timing -------------------------------------------------
d <- study(1000, 30, seed = 1)
native <- mdrEntropy(d$geno, d$status, permutations = 0)$interaction$bits
stopifnot(isTRUE(all.equal(native, plainPairs(d$geno, d$status), tolerance = 1e-10)))
packed <- .Call("mdrPack", d$geno, d$status, PACKAGE = "Varnok")
masks <- Varnok:::caseMasks(packed, vapply(1:300, function(.) sample.int(1000), integer(1000)))
scans <- lapply(.Call("mdrCpuPaths", PACKAGE = "Varnok"),
                function(path) .Call("mdrEntropyScan", packed, masks, path, 1L, PACKAGE = "Varnok"))
stopifnot(all(vapply(scans, identical, NA, scans[[1]])))
say("pair entropies equal to the plain-R count (N = 1000, P = 30, 1%% missing) and identical on every CPU path")

# --- timing ------------------------------------------------------------------
rounds <- 3L
for (n in c(1000, 2000)) {
  d <- study(n, 200, seed = 2)
  small <- d$geno[, 1:30]
  plain <- best(1, function() plainPairs(small, d$status)) * choose(200, 2) / choose(30, 2)
  times <- c(none = NA, hundred = NA, thousand = NA)
  counts <- c(none = 0, hundred = 100, thousand = 1000)
  # The contenders alternate round by round.
  runs <- matrix(NA_real_, rounds, 3, dimnames = list(NULL, names(counts)))
  for (r in seq_len(rounds)) {
    for (k in names(counts)) {
      runs[r, k] <- seconds(mdrEntropy(d$geno, d$status, snps = 1:200, permutations = counts[[k]], seed = r))
    }
  }
  times <- apply(runs, 2, stats::median)
  say("N = %d, P = 200 (19900 pairs): plain-R count %.1f s (estimated from 30 SNPs); native %.3f s (%.0fx faster), with 100 permutations %.3f s, with 1000 %.3f s; goals %s",
      n, plain, times[["none"]], plain / times[["none"]], times[["hundred"]], times[["thousand"]],
      if (times[["none"]] <= 0.25 && times[["thousand"]] < 1) "met" else "NOT met")
}
