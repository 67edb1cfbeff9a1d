# Covariate-adjusted (GMDR), quantitative-trait (QMDR) and survival
# (Cox-MDR) scans on one core against the plain count scan of the same data:
# pairs at N = 2000, P = 3000 (three covariates) and against PLINK 1.9's
# --epistasis (logistic pair test, which ignores covariates); then orders 2
# to 4 with four covariates and 1 % missing calls (N = 2000, P = 1500 and
# 150; N = 1000, P = 45), goal at most 4 times the count scan. Every timing
# follows an agreement check. Run with
# `make bench`; without `plink1.9` on the PATH that comparison is skipped.
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1])),
                 "common.R"))
weighting <- Varnok:::weighting
scanWeighted <- function(packed, weighted, threads = 1L, topSize = 10L, order = 2L) {
  weighted$scan(weighted, c(0, Inf), packed, order, topSize, -1L, threads)
}

n <- 2000; p <- 3000
d <- simulate(n, p, 2)
d$geno[d$geno == 3] <- NA
set.seed(3)
covariates <- matrix(rnorm(n * 3), n, 3)
status <- rbinom(n, 1, stats::plogis(covariates %*% c(0.5, -0.3, 0.2)))
trait <- as.vector(covariates %*% c(1, 0.5, 0) + rnorm(n))
fitted <- stats::fitted(stats::glm(status ~ covariates, family = stats::binomial()))
caseControl <- weighting(status - fitted, FALSE)
quantitative <- weighting(stats::residuals(stats::lm(trait ~ covariates)), TRUE)
onset <- stats::rexp(n, 0.1 * exp(as.vector(covariates %*% c(0.4, 0, -0.2))))
followUp <- stats::runif(n, 0, 20)
event <- as.integer(onset <= followUp)
stopifnot(requireNamespace("survival", quietly = TRUE))
tCox <- system.time(cox <- survival::coxph(survival::Surv(pmin(onset, followUp), event) ~ covariates))[["elapsed"]]
survival <- weighting(stats::residuals(cox, type = "martingale"), 2L)
packed <- Varnok:::packGenotypes(d$geno, status)
packedTrait <- Varnok:::packGenotypes(d$geno, rep(0, n))

# Agreement: every pair of the first 40 SNPs against cell sums in plain R,
# and the full scans on 1 and 4 threads.
check <- function(packed, weighted, labelled) {
  part <- Varnok:::packedSubset(packed, NULL, 1:40)
  got <- scanWeighted(part, weighted, topSize = 780L)
  for (i in seq_len(nrow(got$snps))) {
    g <- d$geno[, got$snps[i, ]]
    cell <- factor(g[, 1] + 3 * g[, 2])
    known <- !is.na(cell)
    sums <- tapply(weighted$weights[known], cell[known], sum)
    counts <- tapply(weighted$weights[known], cell[known], length)
    high <- labelled(sums, counts, sum(weighted$weights[known]), sum(known))[as.integer(cell[known])]
    score <- if (weighted$rankColumn == "t") {
      y <- weighted$weights[known]
      stats::t.test(y[high], y[!high], var.equal = TRUE)$statistic
    } else {
      truth <- status[known] == 1
      (mean(high[truth]) + mean(!high[!truth])) / 2
    }
    stopifnot(abs(unname(score) - got$scores[i, weighted$rankColumn]) < 1e-9)
  }
}
check(packed, caseControl, function(s, m, total, all) s > 0)
check(packedTrait, quantitative, function(s, m, total, all) s * all >= m * total)
check(packedTrait, survival, function(s, m, total, all) s > 0)
stopifnot(identical(scanWeighted(packed, caseControl, 4L), scanWeighted(packed, caseControl, 1L)),
          identical(scanWeighted(packedTrait, quantitative, 4L), scanWeighted(packedTrait, quantitative, 1L)),
          identical(scanWeighted(packedTrait, survival, 4L), scanWeighted(packedTrait, survival, 1L)))
pairs <- choose(p, 2)
say("pairs, N = %d, P = %d (%.0f pairs): weighted scans agree with plain-R cell sums and across threads", n, p, pairs)
say("  fixed-point scales: case-control 2^%d, quantitative 2^%d, survival 2^%d", log2(caseControl$scale),
    log2(quantitative$scale), log2(survival$scale))

tCount <- best(3, function() scan(packed, 2L))
tAdjusted <- best(3, function() scanWeighted(packed, caseControl))
tTrait <- best(3, function() scanWeighted(packedTrait, quantitative))
tSurvival <- best(3, function() scanWeighted(packedTrait, survival))
say("  count scan (unadjusted)                    %6.2f s  %6.2f M pairs/s", tCount, pairs / tCount / 1e6)
say("  adjusted case-control scan                 %6.2f s  %6.2f M pairs/s (goal >= 1)", tAdjusted, pairs / tAdjusted / 1e6)
say("  quantitative-trait scan (adjusted)         %6.2f s  %6.2f M pairs/s (goal >= 1)", tTrait, pairs / tTrait / 1e6)
say("  survival scan (adjusted)                   %6.2f s  %6.2f M pairs/s (Cox null fit %.2f s)", tSurvival,
    pairs / tSurvival / 1e6, tCox)

if (nzchar(Sys.which("plink1.9"))) {
  # PLINK's logistic pair test is slow: timed on the pairs of the first 500
  # SNPs and given as a rate.
  dir <- tempfile("plink"); dir.create(dir)
  stem <- file.path(dir, "d")
  few <- 500
  writePlink(list(geno = replace(d$geno[, 1:few], is.na(d$geno[, 1:few]), 3), status = status), stem)
  plink <- function() system2("plink1.9", c("--bfile", stem, "--epistasis", "--epi1", "1", "--threads", "1",
                                            "--allow-no-sex", "--out", stem), stdout = FALSE, stderr = FALSE)
  stopifnot(plink() == 0, file.exists(paste0(stem, ".epi.cc")))
  tPlink <- best(1, function() plink())
  rate <- choose(few, 2) / tPlink
  say("  PLINK 1.9 --epistasis --threads 1 (%d SNPs) %6.2f s  %6.3f M pairs/s (no covariates)", few, tPlink, rate / 1e6)
  say("  adjusted scan / PLINK: %.1fx", pairs / tAdjusted / rate)
  unlink(dir, recursive = TRUE)
} else {
  say("  plink1.9 not found: PLINK comparison skipped")
}

# Orders 2 to 4, four covariates. Agreement: the top lists on 1 and 4
# threads, and the best combinations' scores against plain-R cell sums.
say("orders 2-4, four covariates, 1%% missing calls, one core (goal: weighted / count <= 4)")
for (cf in list(c(2, 2000, 1500), c(3, 2000, 150), c(4, 1000, 45))) {
  k <- cf[1]; n <- cf[2]; p <- cf[3]
  d <- simulate(n, p, 10 + k)
  d$geno[d$geno == 3] <- NA
  set.seed(20 + k)
  covariates <- matrix(rnorm(n * 4), n, 4)
  status <- rbinom(n, 1, stats::plogis(covariates %*% c(0.5, -0.3, 0.2, 0.1)))
  trait <- as.vector(covariates %*% c(1, 0.5, 0, 0.2) + rnorm(n))
  fitted <- stats::fitted(stats::glm(status ~ covariates, family = stats::binomial()))
  kinds <- list(adjusted = list(weighted = weighting(status - fitted, FALSE),
                                packed = Varnok:::packGenotypes(d$geno, status)),
                quantitative = list(weighted = weighting(stats::residuals(stats::lm(trait ~ covariates)), TRUE),
                                    packed = Varnok:::packGenotypes(d$geno, rep(0, n))))
  onset <- stats::rexp(n, 0.1 * exp(as.vector(covariates %*% c(0.4, 0, -0.2, 0.1))))
  followUp <- stats::runif(n, 0, 20)
  cox <- survival::coxph(survival::Surv(pmin(onset, followUp), as.integer(onset <= followUp)) ~ covariates)
  kinds$survival <- list(weighted = weighting(stats::residuals(cox, type = "martingale"), 2L),
                         packed = kinds$quantitative$packed)
  tCount <- best(3, function() scan(kinds$adjusted$packed, as.integer(k)))
  for (kind in names(kinds)) {
    w <- kinds[[kind]]$weighted
    packed <- kinds[[kind]]$packed
    got <- scanWeighted(packed, w, topSize = 5L, order = as.integer(k))
    stopifnot(identical(scanWeighted(packed, w, 4L, topSize = 5L, order = as.integer(k)), got))
    for (i in seq_len(nrow(got$snps))) {
      g <- d$geno[, got$snps[i, ], drop = FALSE]
      known <- stats::complete.cases(g)
      cell <- interaction(as.data.frame(g[known, , drop = FALSE]), drop = TRUE)
      y <- w$weights[known]
      sums <- tapply(y, cell, sum)
      counts <- tapply(y, cell, length)
      byMean <- w$kind == 1L  # else by the sign of the sum
      side <- if (byMean) sums * sum(known) - counts * sum(y) else sums
      high <- (side > 0 | (side == 0 & byMean))[as.integer(cell)]
      want <- if (w$rankColumn == "t") c(sum(high), sum(!high), sum(y[high]), sum(y[!high])) else {
        truth <- status[known] == 1
        c(sum(high & truth), sum(high & !truth), sum(!high & !truth), sum(!high & truth))
      }
      stopifnot(identical(unname(got$scores[i, 1:4]), as.double(want)))
    }
    tWeighted <- best(3, function() scanWeighted(packed, w, order = as.integer(k)))
    say("  order %d, N = %d, P = %d, %-12s %6.2f s, count scan %5.2f s: %5.1fx", k, n, p, kind, tWeighted, tCount,
        tWeighted / tCount)
  }
}

# Permutation tests of adjusted data keep only each permutation's best, so
# their scans skip the labels of nearly every combination: n permutations
# against n adjusted searches of the same data (goal at most 1.2), one core,
# four covariates, 1 % missing calls. Agreement: the test's observed best is
# the search's.
say("permutation tests, four covariates, 1%% missing calls, one core (goal: test / n searches <= 1.2)")
for (cf in list(c(2, 2000, 600), c(3, 1000, 80))) {
  k <- cf[1]; n <- cf[2]; p <- cf[3]
  d <- simulate(n, p, 30 + k)
  d$geno[d$geno == 3] <- NA
  set.seed(40 + k)
  covariates <- matrix(rnorm(n * 4), n, 4)
  status <- rbinom(n, 1, stats::plogis(covariates %*% c(0.5, -0.3, 0.2, 0.1)))
  trait <- as.vector(covariates %*% c(1, 0.5, 0, 0.2) + rnorm(n))
  for (kind in c("adjusted", "quantitative")) {
    outcome <- if (kind == "adjusted") list(status = status) else list(trait = trait)
    search <- function() do.call(mdrSearch, c(list(d$geno, order = k, covariates = covariates, threads = 1), outcome))
    test <- function(m) {
      do.call(mdrPermutationTest, c(list(d$geno, order = k, n = m, seed = 1, covariates = covariates, threads = 1),
                                    outcome))
    }
    column <- if (kind == "adjusted") "balancedAccuracy" else "t"
    stopifnot(isTRUE(all.equal(unname(test(2)$observed), unname(search()$models[[column]][1]))))
    for (m in c(8, 64)) {
      tSearch <- best(3, search)
      tTest <- best(1, function() test(m))
      say("  order %d, N = %d, P = %d, %-12s n = %2d: test %6.2f s, search %5.3f s: %4.2fx n searches", k, n, p,
          kind, m, tTest, tSearch, tTest / (m * tSearch))
    }
  }
}
