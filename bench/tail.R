# Calibration of the generalised Pareto tail p-value: on simulated data
# whose overall permutation p lies between 1e-5 and 1e-3, established by a
# long permutation test (`reference` permutations), the tail estimate from a
# test of 1000 permutations (other permutations) should lie within a factor
# 2 of it in at least 90 % of cases. N individuals (400 by default), P = 15
# SNPs, orders 1-2, a planted pair of SNPs whose effect is drawn per data set
# (its range shrinks as 1 / sqrt(N) so that the p-values stay in range); a
# pilot of 2e4 permutations keeps the data sets likely to fall in the range.
# Run with `Rscript bench/tail.R [data sets] [reference permutations] [N]
# [cache directory]` (defaults 40, 4e5, 400 and none), 3 threads. With a
# cache directory the pilot and reference runs of each data set are kept
# there (with the largest 5000 null maxima of the reference), so that a
# second run only redoes the tests of 1000 permutations.
# Measured with the defaults, the estimate on the normal-approximation scale
# of balanced accuracy (an exponential tail of rate 1 there): used in 40 of
# 40 data sets, within a factor 2 of the reference in 38 (95 %; by reference
# 20 of 22 in [1e-5, 1e-4), 18 of 18 in [1e-4, 1e-3)); ratios to the
# reference had quartiles 0.61, 0.70 and 0.81, and the two outside, 0.46 and
# 0.22, were the only two data sets with as many cases as controls (seeds 55
# and 58), whose accuracies lie on a lattice of step 1 / 400; the 95 %
# interval held the reference in 40 of 40. The same data sets with a generalised Pareto fit on
# the raw scale: used in 38, within a factor 2 in 7 (18 %), quartiles 0.02,
# 0.22 and 0.99, 7 estimates of 0 beyond the fitted end point, the interval
# holding the reference in 31 of 38. Part of the misses at the low end is the
# reference's own error (about 4 permutations of 4e5 reach a p of 1e-5).
suppressPackageStartupMessages(library(Varnok))
V <- asNamespace("Varnok")

args <- commandArgs(trailingOnly = TRUE)
wanted <- if (length(args) >= 1) as.integer(args[1]) else 40L
reference <- if (length(args) >= 2) as.numeric(args[2]) else 4e5
N <- if (length(args) >= 3) as.integer(args[3]) else 400L
cache <- if (length(args) >= 4) args[4] else ""
threads <- 3L
P <- 15L

simulate <- function(seed) {
  set.seed(seed)
  geno <- matrix(sample(0:2, N * P, replace = TRUE, prob = c(0.36, 0.48, 0.16)), N, P)
  risk <- (geno[, 1] > 0) != (geno[, 2] > 0)
  effect <- runif(1, 1.15, 1.45) * sqrt(400 / N)
  list(geno = geno, status = rbinom(N, 1, stats::plogis(effect * (risk - 0.5))), effect = effect)
}
test <- function(d, n, seed, tail = FALSE) {
  mdrPermutationTest(d$geno, d$status, order = 1:2, n = n, seed = seed, threads = threads, tail = tail)
}
best <- function(t) list(null = apply(t$null, 1, max), observed = max(t$observed))

# The pilot and reference of a data set, from the cache when it holds them.
long <- function(d, seed) {
  file <- if (nzchar(cache)) file.path(cache, sprintf("N%d-ref%g-seed%d.rds", N, reference, seed))
  if (!is.null(file) && file.exists(file)) return(readRDS(file))
  pilot <- test(d, 2e4, seed + 1e5)$overall
  out <- list(pilot = pilot, reference = NA_real_)
  if (pilot <= 3e-3) {
    run <- best(test(d, reference, seed + 2e5))
    out$reference <- (1 + sum(run$null >= run$observed)) / (reference + 1)
    out$observed <- run$observed
    out$top <- sort(run$null, decreasing = TRUE)[1:5000]
  }
  if (!is.null(file)) saveRDS(out, file)
  out
}

cat(sprintf("Tail p from 1000 permutations against %g permutations, N = %d, P = %d, orders 1-2\n",
            reference, N, P))
cat(sprintf("%5s %6s %10s %10s %10s %10s %10s %6s %4s %5s %5s %6s\n", "seed", "effect", "reference", "empirical",
            "tail", "lower", "upper", "used", "std", "exc", "gof", "ratio"))
rows <- list()
seed <- 0L
while (length(rows) < wanted && seed < 50L * wanted) {
  seed <- seed + 1L
  d <- simulate(seed)
  ref <- long(d, seed)
  if (is.na(ref$reference) || ref$reference < 1e-5 || ref$reference > 1e-3) next
  got <- test(d, 1000, seed + 3e5, tail = TRUE)$tailOverall
  p <- if (got$used) got$tail else got$empirical
  ratio <- p / ref$reference
  rows[[length(rows) + 1L]] <- data.frame(seed = seed, reference = ref$reference, p = p, used = got$used,
                                          standardised = isTRUE(got$standardised),
                                          covered = isTRUE(got$lower <= ref$reference & ref$reference <= got$upper),
                                          ratio = ratio)
  cat(sprintf("%5d %6.3f %10.3g %10.3g %10.3g %10.3g %10.3g %6s %4s %5d %5.3f %6.2f\n", seed, d$effect, ref$reference,
              got$empirical, got$tail, got$lower, got$upper, got$used, substr(got$standardised, 1, 1),
              got$exceedances, got$gof, ratio))
}
all <- do.call(rbind, rows)
within <- all$ratio >= 0.5 & all$ratio <= 2
cat(sprintf("\n%d data sets; tail estimate used in %d; within a factor 2 of the reference: %d (%.0f %%, goal >= 90 %%)\n",
            nrow(all), sum(all$used), sum(within), 100 * mean(within)))
cat(sprintf("reference inside the tail estimate's 95 %% interval: %d of %d used\n",
            sum(all$covered & all$used), sum(all$used)))
cat(sprintf("median ratio %.2f, quartiles %.2f %.2f\n", median(all$ratio), quantile(all$ratio, 0.25),
            quantile(all$ratio, 0.75)))
# The reference's own error: at p = 1e-5 a reference of 4e5 permutations
# counts about 4 reaching the observed value, a relative standard error of
# about 50 %, so that part of the range cannot be judged to a factor 2.
for (range in list(c(1e-5, 1e-4), c(1e-4, 1e-3))) {
  part <- all$reference >= range[1] & all$reference < range[2]
  cat(sprintf("reference in [%g, %g): %d data sets, within a factor 2: %d (%.0f %%)\n", range[1], range[2],
              sum(part), sum(within[part]), 100 * mean(within[part])))
}
