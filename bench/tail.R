# Calibration of the generalised Pareto tail p-value: on simulated data
# whose overall permutation p lies between 1e-5 and 1e-3, established by a
# long permutation test (`reference` permutations), the tail estimate from a
# test of 1000 permutations (other permutations) should lie within a factor
# 2 of it in at least 90 % of cases. N = 400 individuals, P = 15 SNPs, orders
# 1-2, a planted pair of SNPs whose effect is drawn per data set; a pilot of
# 2e4 permutations keeps the data sets likely to fall in the range.
# Run with `Rscript bench/tail.R [data sets] [reference permutations]`
# (default 40 and 4e5), 4 threads.
# Measured with the defaults: the estimate was used in 38 of 40 data sets and
# within a factor 2 in 7 (18 %, short of the goal); ratios to the reference
# had quartiles 0.02, 0.22 and 0.99 (7 estimates of 0, beyond the fitted end
# point), and the 95 % interval held the reference in 31 of 38. From 10,000
# permutations of the first 19 data sets, 68 % were within a factor 2.
suppressPackageStartupMessages(library(Varnok))
V <- asNamespace("Varnok")

args <- commandArgs(trailingOnly = TRUE)
wanted <- if (length(args) >= 1) as.integer(args[1]) else 40L
reference <- if (length(args) >= 2) as.numeric(args[2]) else 4e5
threads <- 4L
N <- 400L
P <- 15L

simulate <- function(seed) {
  set.seed(seed)
  geno <- matrix(sample(0:2, N * P, replace = TRUE, prob = c(0.36, 0.48, 0.16)), N, P)
  risk <- (geno[, 1] > 0) != (geno[, 2] > 0)
  effect <- runif(1, 1.15, 1.45)
  list(geno = geno, status = rbinom(N, 1, stats::plogis(effect * (risk - 0.5))), effect = effect)
}
test <- function(d, n, seed) {
  mdrPermutationTest(d$geno, d$status, order = 1:2, n = n, seed = seed, threads = threads, tail = FALSE)
}
best <- function(t) list(null = apply(t$null, 1, max), observed = max(t$observed))

cat(sprintf("Tail p from 1000 permutations against %g permutations, N = %d, P = %d, orders 1-2\n",
            reference, N, P))
cat(sprintf("%5s %6s %10s %10s %10s %10s %10s %6s %5s %5s %6s\n", "seed", "effect", "reference", "empirical",
            "tail", "lower", "upper", "used", "exc", "gof", "ratio"))
rows <- list()
seed <- 0L
while (length(rows) < wanted && seed < 50L * wanted) {
  seed <- seed + 1L
  d <- simulate(seed)
  pilot <- test(d, 2e4, seed + 1e5)
  if (pilot$overall > 3e-3) next
  long <- test(d, reference, seed + 2e5)
  if (long$overall < 1e-5 || long$overall > 1e-3) next
  short <- best(test(d, 1000, seed + 3e5))
  got <- V$tailP(short$null, short$observed)
  p <- if (got$used) got$tail else got$empirical
  ratio <- p / long$overall
  rows[[length(rows) + 1L]] <- data.frame(seed = seed, reference = long$overall, p = p, used = got$used,
                                          covered = isTRUE(got$lower <= long$overall & long$overall <= got$upper),
                                          ratio = ratio)
  cat(sprintf("%5d %6.3f %10.3g %10.3g %10.3g %10.3g %10.3g %6s %5d %5.3f %6.2f\n", seed, d$effect, long$overall,
              got$empirical, got$tail, got$lower, got$upper, got$used, got$exceedances, got$gof, ratio))
}
all <- do.call(rbind, rows)
within <- all$ratio >= 0.5 & all$ratio <= 2
cat(sprintf("\n%d data sets; tail estimate used in %d; within a factor 2 of the reference: %d (%.0f %%, goal >= 90 %%)\n",
            nrow(all), sum(all$used), sum(within), 100 * mean(within)))
cat(sprintf("reference inside the tail estimate's 95 %% interval: %d of %d used\n",
            sum(all$covered & all$used), sum(all$used)))
cat(sprintf("median ratio %.2f, quartiles %.2f %.2f\n", median(all$ratio), quantile(all$ratio, 0.25),
            quantile(all$ratio, 0.75)))
