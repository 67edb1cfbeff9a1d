# Family-wise adjusted p-values of listed models.
#   1. Cost: a permutation test listing the top 100 models of each order
#      with adjusted p-values against one listing the best model only
#      (pairs and singles of N = 2000, P = 3000, n = 199), timed interleaved
#      on 4 threads, as a ratio; and the part of the time the listing takes
#      itself (the models' table and their p-values). Goal: at most 2 %.
#   2. Calibration under the global null: 400 simulated data sets (N = 500,
#      P = 50, status independent of the genotypes), orders 1 and 2, n = 199
#      permutations each; the family-wise error of the adjusted p-values at
#      0.05 (the share of data sets in which any listed model has an
#      adjusted p at most 0.05), per order and over all orders, with its
#      exact binomial 95 % interval. Goal: within [0.03, 0.07].
# Every timing follows a check that the listed models' p-values are those
# of a plain count over the null. Run with `Rscript bench/significance.R
# [cost] [calibration]` (both by default); at most 4 cores are used.
suppressPackageStartupMessages(library(Varnok))
V <- asNamespace("Varnok")
args <- commandArgs(trailingOnly = TRUE)
parts <- if (length(args)) args else c("cost", "calibration")
cores <- min(4L, parallel::detectCores())
say <- function(...) cat(sprintf(...), "\n", sep = "")

simulateNull <- function(n, p, seed) {
  set.seed(seed)
  maf <- stats::runif(p, 0.1, 0.5)
  geno <- matrix(stats::rbinom(n * p, 2, rep(maf, each = n)), n, p,
                 dimnames = list(NULL, paste0("snp", seq_len(p))))
  geno[sample(length(geno), length(geno) %/% 100)] <- NA
  list(geno = geno, status = stats::rbinom(n, 1, 0.5))
}

# The adjusted p-values of a test's models by a plain count over its null.
checkCounts <- function(tested) {
  s <- tested$models$balancedAccuracy
  j <- match(tested$models$order, tested$order)
  n <- nrow(tested$null)
  within <- vapply(seq_along(s), function(i) (1 + sum(tested$null[, j[i]] >= s[i])) / (n + 1), 0)
  overall <- vapply(s, function(v) (1 + sum(apply(tested$null, 1, max) >= v)) / (n + 1), 0)
  stopifnot(identical(tested$models$pAdjusted, within), identical(tested$models$pAdjustedOverall, overall))
}

if ("cost" %in% parts) {
  d <- simulateNull(2000, 3000, 1)
  run <- function(top) {
    V$mdrPermutationTest(d$geno, d$status, order = 1:2, n = 199, seed = 1, top = top, threads = cores)
  }
  listed <- run(100L)
  checkCounts(listed)
  stopifnot(identical(listed$null, run(1L)$null), nrow(listed$models) == 200L)
  say("cost: N = 2000, P = 3000, orders 1-2, n = 199 permutations, %d threads; p-values checked", cores)
  # Elapsed and CPU seconds (every thread's, less moved by other load on a
  # shared machine), rounds interleaved.
  rounds <- 7L
  timeRun <- function(top) {
    t <- system.time(run(top), gcFirst = TRUE)
    c(elapsed = t[["elapsed"]], cpu = t[["user.self"]] + t[["sys.self"]])
  }
  times <- array(NA_real_, c(rounds, 2, 2), list(NULL, c("top1", "top100"), c("elapsed", "cpu")))
  for (r in seq_len(rounds)) for (top in c(1L, 100L)) times[r, paste0("top", top), ] <- timeRun(top)
  for (clock in c("elapsed", "cpu")) {
    ratios <- times[, "top100", clock] / times[, "top1", clock]
    say("  %-7s best model only %6.2f s, top 100 listed %6.2f s (medians of %d); ratio per round %s;",
        clock, stats::median(times[, "top1", clock]), stats::median(times[, "top100", clock]), rounds,
        paste(sprintf("%.3f", ratios), collapse = " "))
    say("          median ratio %.3f (goal <= 1.02)", stats::median(ratios))
  }
  # The listing itself: the data's top lists of 100 against those of 1, and
  # the table of models with their p-values from the test's null.
  a <- V$analysisInput(d$geno, d$status, NULL, NULL, NULL, "default", 1:2, threads = cores)
  scorer <- a$statistic$fit(a$data, V$everyone(a$data))
  scanTops <- function(top) lapply(1:2, function(k) V$scanOrder(a$packed, k, scorer, top, -1L, cores))
  reps <- 20L
  t1 <- system.time(for (i in seq_len(reps)) scanTops(1L))[["elapsed"]] / reps
  t100 <- system.time(for (i in seq_len(reps)) tops <- scanTops(100L))[["elapsed"]] / reps
  tTable <- system.time(for (i in seq_len(reps)) {
    V$testedModels(a, tops, scorer, 1:2, listed$observed, listed$null)
  })[["elapsed"]] / reps
  extra <- (t100 - t1) + tTable
  say("  listing alone: data scans %.3f s (top 100) vs %.3f s (top 1), table and p-values %.4f s:",
      t100, t1, tTable)
  say("    %.2f %% of the test (goal <= 2 %%)", 100 * extra / stats::median(times[, "top1", "elapsed"]))
}

if ("calibration" %in% parts) {
  sets <- 400L
  alpha <- 0.05
  start <- proc.time()[["elapsed"]]
  one <- function(i) {
    d <- simulateNull(500, 50, 1000 + i)
    tested <- V$mdrPermutationTest(d$geno, d$status, order = 1:2, n = 199, seed = i, threads = 1L)
    if (i <= 5) checkCounts(tested)
    m <- tested$models
    c(order1 = any(m$pAdjusted[m$order == 1] <= alpha), order2 = any(m$pAdjusted[m$order == 2] <= alpha),
      overall = any(m$pAdjustedOverall <= alpha), false1 = sum(m$pAdjusted[m$order == 1] <= alpha),
      false2 = sum(m$pAdjusted[m$order == 2] <= alpha))
  }
  results <- parallel::mclapply(seq_len(sets), one, mc.cores = cores, mc.set.seed = FALSE)
  failed <- vapply(results, inherits, NA, "try-error")
  if (any(failed)) stop("data set ", which(failed)[1], ": ", results[[which(failed)[1]]])
  results <- do.call(rbind, results)
  say("calibration: %d null data sets, N = 500, P = 50, orders 1-2, n = 199, %d processes, %.0f s", sets, cores,
      proc.time()[["elapsed"]] - start)
  for (family in c("order1", "order2", "overall")) {
    hits <- sum(results[, family])
    ci <- stats::binom.test(hits, sets)$conf.int
    say("  family-wise error at %.2f, %-8s %3d / %d = %.4f (95%% CI %.4f-%.4f; goal within 0.03-0.07)%s",
        alpha, family, hits, sets, hits / sets, ci[1], ci[2],
        if (hits / sets >= 0.03 && hits / sets <= 0.07) "" else "  OUT OF GOAL")
  }
  say("  listed models at adjusted p <= %.2f per data set: order 1 mean %.3f, order 2 mean %.3f", alpha,
      mean(results[, "false1"]), mean(results[, "false2"]))
}
