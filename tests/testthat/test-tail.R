# Tail p-values of a permutation test: the generalised Pareto fit against a
# direct optimisation of its log-likelihood, the Anderson-Darling test
# against its textbook form, the rules that decide between the tail
# estimate and the empirical p, and the permutation test's fields.

# Independent references: a GPD's quantile function to simulate from, its
# CDF and a direct optim() of the negative log-likelihood in (log scale,
# shape) from several starts.
rgpdReference <- function(n, shape, scale) {
  u <- stats::runif(n)
  if (shape == 0) -scale * log(u) else scale * (u^(-shape) - 1) / shape
}
pgpdReference <- function(z, shape, scale) {
  if (shape == 0) return(1 - exp(-z / scale))
  1 - pmax(1 + shape * z / scale, 0)^(-1 / shape)
}
fitReference <- function(z) {
  nll <- function(par) {
    scale <- exp(par[1])
    shape <- par[2]
    y <- 1 + shape * z / scale
    if (any(y <= 0)) return(1e300)
    length(z) * log(scale) + (1 + 1 / shape) * sum(log(y))
  }
  starts <- list(c(log(mean(z)), 0.01), c(log(mean(z)), -0.3), c(log(mean(z)), 0.3))
  fits <- lapply(starts, function(s) stats::optim(s, nll, control = list(reltol = 1e-15, maxit = 5000)))
  best <- fits[[which.min(vapply(fits, function(f) f$value, 0))]]
  c(shape = best$par[2], scale = exp(best$par[1]), loglik = -best$value)
}

tailSamples <- function() {
  set.seed(20)
  list(gpdNegative = rgpdReference(250, -0.3, 1), gpdExponential = rgpdReference(250, 0, 2),
       gpdHeavy = rgpdReference(200, 0.25, 0.5), gpdFew = rgpdReference(30, -0.1, 1),
       normalMaxima = {
         m <- replicate(1000, max(stats::rnorm(40)))
         top <- sort(m, decreasing = TRUE)
         top[1:250] - (top[250] + top[251]) / 2
       })
}

test_that("the profile-likelihood fit is the maximum of a direct optimisation of the GPD likelihood", {
  samples <- tailSamples()
  for (name in names(samples)) {
    z <- samples[[name]]
    got <- gpdFit(z)
    want <- fitReference(z)
    expect_equal(got[["shape"]], want[["shape"]], tolerance = 1e-4, info = name)
    expect_equal(got[["scale"]], want[["scale"]], tolerance = 1e-4, info = name)
    # No better point: the direct optimisation does not beat the fit.
    expect_gte(got[["loglik"]], want[["loglik"]] - 1e-8)
    expect_equal(got[["loglik"]], -length(z) * log(got[["scale"]]) -
                   (1 + 1 / got[["shape"]]) * sum(log1p(got[["shape"]] * z / got[["scale"]])),
                 tolerance = 1e-10, info = name)
  }
})

test_that("the Anderson-Darling statistic and its p-value follow their definitions", {
  samples <- tailSamples()
  for (name in names(samples)) {
    z <- samples[[name]]
    fit <- gpdFit(z)
    # The statistic summed over each ordered point once.
    u <- sort(pgpdReference(z, fit[["shape"]], fit[["scale"]]))
    n <- length(u)
    i <- seq_len(n)
    want <- -n - sum((2 * i - 1) * log(u) + (2 * n + 1 - 2 * i) * log(1 - u)) / n
    expect_equal(adStatistic(z, fit[["shape"]], fit[["scale"]]), want, tolerance = 1e-10, info = name)
  }
  # The table against simulation: the statistic's median and 90th
  # percentile over fits of samples from a GPD of a light, an exponential and
  # a heavy tail read as p-values of about 0.5 and 0.1 at that shape.
  set.seed(11)
  for (shape in c(-0.4, 0, 0.4)) {
    a <- replicate(300, {
      z <- rgpdReference(100, shape, 1)
      fit <- gpdFit(z)
      adStatistic(z, fit[["shape"]], fit[["scale"]])
    })
    expect_gt(adP(stats::median(a), shape), 0.4)
    expect_true(abs(adP(stats::quantile(a, 0.9, names = FALSE), shape) - 0.1) < 0.04, label = shape)
  }
  # At the table's own entries the p-value is the entry's level; between
  # levels it falls as the statistic grows; beyond them it is held.
  for (row in c(1, 5, 10)) {
    for (column in seq_along(kAdLevels)) {
      expect_equal(adP(kAdCritical[row, column], kAdShapes[row]), kAdLevels[column], tolerance = 1e-12)
    }
  }
  expect_true(all(diff(vapply(seq(0.3, 3, by = 0.05), adP, 0, shape = -0.15)) <= 0))
  expect_equal(c(adP(0.01, 0), adP(50, 0), adP(Inf, 0)), c(0.5, 0.001, 0.001), tolerance = 1e-12)
  # A shape between rows interpolates their critical values.
  mid <- (kAdCritical[5, 4] + kAdCritical[6, 4]) / 2
  expect_equal(adP(mid, -0.05), 0.05, tolerance = 1e-12)
})

test_that("the tail estimate is (exceedances / n) (1 - F(x0 - t)) of the fit, its interval around it", {
  set.seed(5)
  null <- 3 + rgpdReference(1000, -0.2, 1)
  observed <- c(4.6, 5.5, 7, 50)
  got <- tailP(null, observed)
  fit <- attr(got, "fit")
  top <- sort(null, decreasing = TRUE)
  expect_identical(got$exceedances, rep(250L, 4))
  expect_equal(fit[["threshold"]], (top[250] + top[251]) / 2)
  want <- fitReference(top[1:250] - fit[["threshold"]])
  expect_equal(unname(fit[c("shape", "scale")]), unname(want[c("shape", "scale")]), tolerance = 1e-4)
  expect_equal(got$tail, 250 / 1000 * (1 - pgpdReference(observed - fit[["threshold"]], fit[["shape"]], fit[["scale"]])),
               tolerance = 1e-6)
  expect_identical(got$empirical, (1 + vapply(observed, function(o) sum(null >= o), 0)) / 1001)
  ok <- got$tail > 0
  expect_true(all(got$lower[ok] < got$tail[ok] & got$tail[ok] < got$upper[ok]))
  # Far beyond the fitted end point (a negative shape) the estimate is 0, as
  # is its lower bound; the row is still reported, beside its empirical p.
  beyond <- got[4, ]
  expect_true(beyond$tail == 0 && beyond$lower == 0 && beyond$used)
  expect_identical(beyond$empirical, 1 / 1001)
  # So far out that the whole interval is beyond it: below the smallest shown.
  expect_identical(beyond$upper, 0)
  expect_identical(tailShown(beyond, 4), "< 2.2e-16")
  expect_identical(tailShown(got[1, ], 4), format.pval(got$tail[1], digits = 4))
  expect_match(formatTail(beyond, 4), "beyond the end point of the fitted tail", fixed = TRUE)
  # The true tail probability of the simulated GPD lies in the interval.
  truth <- 1 - pgpdReference(observed[1:2] - 3, -0.2, 1)
  expect_true(all(got$lower[1:2] <= truth & truth <= got$upper[1:2]))
})

test_that("the tail estimate is used only for an accepted fit and few null values reaching the observed one", {
  set.seed(6)
  smooth <- rgpdReference(1000, -0.1, 1)
  top <- sort(smooth, decreasing = TRUE)
  # Each case: the null, observed values, which of them use the tail estimate.
  cases <- list(
    # Ten or more reach the observed value: the empirical p stands.
    reached = list(null = smooth, observed = c(top[10], top[11], top[1] + 0.01, top[3]),
                   used = c(FALSE, FALSE, TRUE, TRUE)),
    # Too few permutations to fit a tail at all.
    small = list(null = smooth[1:119], observed = max(smooth) + 1, used = FALSE),
    # A tail of two values far apart, which no GPD fits.
    rejected = list(null = c(stats::runif(700), rep(c(5, 9), 150)), observed = 10, used = FALSE),
    # The observed value is undefined.
    undefined = list(null = smooth, observed = NA_real_, used = FALSE))
  for (name in names(cases)) {
    cs <- cases[[name]]
    got <- tailP(cs$null, cs$observed)
    expect_identical(got$used, cs$used, info = name)
    expect_identical(got$observed, cs$observed, info = name)
    expect_identical(got$empirical, ifelse(is.na(cs$observed), NA_real_,
                                           (1 + vapply(cs$observed, function(o) sum(cs$null >= o), 0)) /
                                             (length(cs$null) + 1)), info = name)
  }
  expect_true(all(is.na(tailP(smooth[1:119], 2)[c("tail", "gof", "exceedances")])))
  rejected <- tailP(cases$rejected$null, 10)
  expect_lt(rejected$gof, kTailGof)
  # Both tie groups are above every threshold the steps reach (the top 150
  # alone are all the same): the one fit tried is reported, rejected.
  expect_identical(rejected$exceedances, 300L)

  # A GPD tail of 130 above a uniform bulk: the fits from 250 down to 140
  # take in the bulk and are rejected, the step down to 130 is accepted.
  set.seed(2)
  mixed <- c(stats::runif(870), 1 + rgpdReference(130, -0.1, 1))
  got <- tailP(mixed, 6)
  expect_true(got$used)
  expect_identical(got$exceedances, 130L)
  expect_gte(got$gof, kTailGof)
  x <- sort(mixed, decreasing = TRUE)
  for (k in seq(250, 140, by = -10)) {
    z <- x[1:k] - (x[k] + x[k + 1]) / 2
    fit <- fitReference(z)
    expect_lt(adP(adStatistic(z, fit[["shape"]], fit[["scale"]]), fit[["shape"]]), kTailGof, label = k)
  }
})

test_that("ties at the threshold join the exceedances and undefined null values count as reaching", {
  # Balanced accuracies on a grid: many ties, the 250th largest inside a
  # group of equal values.
  set.seed(8)
  null <- round(0.55 + abs(stats::rnorm(1000, 0, 0.02)), 3)
  top <- sort(null, decreasing = TRUE)
  got <- tailP(null, max(null) + 0.004)
  fit <- attr(got, "fit")
  count <- got$exceedances
  # The threshold lies halfway between two distinct values, with everything
  # tied with the last exceedance above it.
  expect_true(count >= 30 && count < 1000)
  expect_gt(top[count], top[count + 1])
  expect_equal(fit[["threshold"]], (top[count] + top[count + 1]) / 2)
  expect_identical(sum(null > fit[["threshold"]]), count)
  # Undefined values: the empirical p counts them, the tail estimate adds them.
  holed <- c(null, NA, NA)
  withNa <- tailP(holed, max(null) + 0.004)
  expect_identical(withNa$empirical, 3 / 1003)
  sharp <- attr(withNa, "fit")
  # The tail from the lower edge of the observed value's lattice cell.
  expect_equal(withNa$tail, got$exceedances / 1002 * (1 - pgpdReference(max(null) + 0.004 - 0.0005 - sharp[["threshold"]],
                                                                         sharp[["shape"]], sharp[["scale"]])) +
                 2 / 1002, tolerance = 1e-6)
  # The fit is to the continuous version of the exceedances: the lattice step
  # is the grid's 0.001, and each group of k ties is spread evenly over its
  # cell, at v - 0.0005 + 0.001 (i - 1/2) / k.
  expect_equal(fit[["step"]], 0.001, tolerance = 1e-9)
  spread <- unlist(lapply(split(top[1:count], top[1:count]), function(v) {
    v[1] - 0.0005 + 0.001 * (seq_along(v) - 0.5) / length(v)
  }))
  expect_equal(unname(fit[c("shape", "scale")]),
               unname(fitReference(spread - fit[["threshold"]])[c("shape", "scale")]), tolerance = 1e-4)
  expect_identical(latticeStep(c(3, 1, 2.5, 1)), 0.5)
  expect_identical(latticeStep(c(3, 1, 2.5)), 0)
  # Accuracies of 200 cases and 200 controls, (tp / 200 + tn / 200) / 2:
  # equal values from other counts differ in their last bits, and the
  # lattice step found is still 1 / 400.
  set.seed(9)
  tp <- 100 + stats::rbinom(1000, 40, 0.5)
  tn <- 100 + stats::rbinom(1000, 40, 0.5)
  accuracy <- (tp / 200 + tn / 200) / 2
  expect_gt(length(unique(accuracy)), length(unique(tp + tn)))
  expect_equal(attr(tailP(accuracy, max(accuracy) + 0.01), "fit")[["step"]], 1 / 400, tolerance = 1e-9)
})

test_that("the tail counts the null mass tied at the observed value on a lattice", {
  # Null maxima on a lattice of step h, from a continuous law F whose tail is
  # exponential above the median: the share reaching a lattice value v is
  # 1 - F(v - h / 2), which the estimate should match, and 1 - F(v), the
  # tail past v alone, falls short of it by the factor exp(-h / 2) = 0.67.
  h <- 0.8
  lattice <- function(x) h * round(x / h)
  set.seed(12)
  null <- lattice(stats::rexp(4000))
  for (v in c(3.2, 4)) {
    got <- tailP(null, v)
    truth <- exp(-(v - h / 2))
    expect_true(abs(log(got$tail / truth)) < 0.18, label = v)
    expect_true(got$lower <= truth && truth <= got$upper, label = v)
  }
})

test_that("a permutation test reports the tail p of each order and of the best order beside the empirical ones", {
  set.seed(3)
  n <- 300
  geno <- matrix(sample(0:2, n * 6, replace = TRUE), n, 6)
  status <- rbinom(n, 1, ifelse((geno[, 1] == 2) != (geno[, 2] == 0), 0.75, 0.35))
  tested <- mdrPermutationTest(geno, status, order = 1:2, n = 200, seed = 4, tail = TRUE)
  # Balanced accuracy at the overall ratio: its normal-approximation scale.
  standard <- c(centre = 0.5, spread = 4 * sqrt(sum(status) * sum(1 - status) / n))
  expect_identical(tested$tail$order, 1:2)
  for (k in 1:2) {
    expect_identical(tested$tail[k, -1], tailP(tested$null[, k], tested$observed[[k]], standard = standard),
                     ignore_attr = TRUE)
    expect_identical(tested$tail$empirical[k], unname(tested$p[k]))
  }
  expect_identical(tested$tailOverall, tailP(apply(tested$null, 1, max), max(tested$observed), standard = standard))
  expect_identical(tested$tailOverall$empirical, tested$overall)
  expect_true(tested$tail$used[2] && tested$tailOverall$used)
  expect_true(all(tested$tail$standardised) && tested$tailOverall$standardised)
  table <- as.data.frame(tested)
  expect_identical(names(table), c("order", "observed", "nullMean", "null95", "p", "tailP", "tailLower",
                                   "tailUpper", "tailUsed", "gofP", "exceedances"))
  expect_identical(table$tailP, tested$tail$tail)
  for (lines in list(capture.output(print(tested)), capture.output(print(summary(tested))))) {
    expect_true(any(grepl("tailP", lines[2:3])))
    expect_true(any(grepl("^tailP: an exponential tail of the largest null statistics", lines)))
    expect_false(any(grepl("generalised Pareto", lines)))
    # The exponential tail has no end point: the best order far beyond the
    # null gets a small estimate with its interval.
    at <- grep("^Best order over all orders", lines)
    best <- paste0(lines[at], if (startsWith(lines[at + 1], "  ")) sub("^ +", " ", lines[at + 1]))
    row <- tested$tailOverall
    expect_identical(best, paste0("Best order over all orders: p = ", format.pval(tested$overall, digits = 4),
                                  ", tail estimate ", format.pval(row$tail, digits = 4), " (",
                                  formatP(row$lower, 4), ", ", formatP(row$upper, 4), ")"))
  }
  expect_true(row$lower < row$tail && row$tail < row$upper && row$upper < 1 / 201)
  # A threshold of the user's own has no normal-approximation scale: the
  # generalised Pareto fit, whose end point the best order lies beyond; its
  # estimate of 0 is shown below the upper end of its interval.
  own <- mdrPermutationTest(geno, status, order = 1:2, n = 200, seed = 4, tail = TRUE, threshold = 1)
  for (k in 1:2) expect_identical(own$tail[k, -1], tailP(own$null[, k], own$observed[[k]]), ignore_attr = TRUE)
  expect_false(any(own$tail$standardised) || own$tailOverall$standardised)
  for (lines in list(capture.output(print(own)), capture.output(print(summary(own))))) {
    expect_true(any(grepl("^tailP: a generalised Pareto fit", lines)))
    at <- grep("^Best order over all orders", lines)
    best <- paste0(lines[at], if (startsWith(lines[at + 1], "  ")) sub("^ +", " ", lines[at + 1]))
    expect_identical(best, paste0("Best order over all orders: p = ", format.pval(own$overall, digits = 4),
                                  ", tail estimate < ", format.pval(own$tailOverall$upper, digits = 4),
                                  " (beyond the end point of the fitted tail)"))
    expect_true(endsWith(grep("^ +2 ", lines, value = TRUE)[1], paste("<", format.pval(own$tail$upper[2], digits = 4))))
  }
  expect_true(own$tailOverall$tail == 0 && own$tailOverall$upper > 0)
  expect_identical(own$tail$tail[2], 0)
  expect_identical(summary(tested)$tailOverall, tested$tailOverall)
  # Without the tail (the default), or with too few permutations for one, the
  # test and its table are as they were; the permutations are the same.
  for (plain in list(mdrPermutationTest(geno, status, order = 1:2, n = 200, seed = 4),
                     mdrPermutationTest(geno, status, order = 1:2, n = 200, seed = 4, tail = FALSE),
                     mdrPermutationTest(geno, status, order = 1:2, n = 119, seed = 4, tail = TRUE))) {
    expect_null(plain$tail)
    expect_null(plain$tailOverall)
    expect_identical(names(as.data.frame(plain)), c("order", "observed", "nullMean", "null95", "p"))
    expect_false(any(grepl("tail", capture.output(print(plain)))))
  }
  expect_identical(mdrPermutationTest(geno, status, order = 1:2, n = 200, seed = 4, tail = FALSE)$null, tested$null)
  for (bad in list(NA, "yes", c(TRUE, FALSE))) {
    expect_error(mdrPermutationTest(geno, status, n = 200, tail = bad), "'tail' must be TRUE or FALSE")
  }
})

test_that("the Anderson-Darling p of a fully specified law follows the statistic's limit law", {
  # Its classical critical values (10 %, 5 %, 1 %) and the simulated law of
  # the statistic of 100 unit exponentials.
  expect_equal(vapply(c(1.933, 2.492, 3.857), adPSpecified, 0), c(0.10, 0.05, 0.01), tolerance = 2e-3)
  set.seed(13)
  a <- replicate(2000, adStatistic(stats::rexp(100), 0, 1))
  for (level in c(0.5, 0.1, 0.05)) {
    expect_true(abs(adPSpecified(stats::quantile(a, 1 - level, names = FALSE)) - level) < 0.25 * level, label = level)
  }
  expect_identical(adPSpecified(Inf), 0)
  expect_true(all(diff(vapply(seq(0.2, 6, by = 0.1), adPSpecified, 0)) < 0))
})

test_that("on the normal-approximation scale the maxima's tail is exponential of rate 1", {
  # Null maxima of M independent statistics with a normal null, on the
  # scale of balanced accuracy: P(max >= x) = 1 - Phi(z(x))^M exactly.
  standard <- c(centre = 0.5, spread = 4 * sqrt(200 * 200 / 400))
  toAccuracy <- function(z) 0.5 + z / standard[["spread"]]
  exact <- function(x, M) 1 - stats::pnorm(standard[["spread"]] * (x - 0.5))^M
  set.seed(14)
  for (M in c(20, 500)) {
    null <- toAccuracy(apply(matrix(stats::rnorm(1000 * M), M), 2, max))
    observed <- toAccuracy(stats::qnorm(1 - c(1e-4, 1e-6) / M))
    got <- tailP(null, observed, standard = standard)
    fit <- attr(got, "fit")
    expect_true(all(got$standardised & got$used), label = M)
    expect_identical(unname(fit[c("shape", "scale")]), c(0, 1))
    # The estimate against a plain-R form of it: maxima whose exceedances
    # come at the rate L = -log(1 - share above the threshold) per
    # permutation, exp(-(w0 - wt)) of them reaching w0, w = -log Phi(-z).
    w <- function(x) -stats::pnorm(standard[["spread"]] * (x - 0.5), lower.tail = FALSE, log.p = TRUE)
    L <- -log(1 - got$exceedances / 1000)
    expect_equal(got$tail, 1 - exp(-L * exp(-(w(observed - fit[["step"]] / 2) - w(fit[["threshold"]])))),
                 tolerance = 1e-10)
    truth <- exact(observed, M)
    expect_true(all(abs(log(got$tail / truth)) < log(1.6)), label = M)
    expect_true(all(got$lower <= truth & truth <= got$upper), label = M)
  }
  # A scale that does not hold (the spread halved: the exceedances of w
  # decay four times too fast) is rejected, and a GPD is fitted on it.
  set.seed(15)
  null <- toAccuracy(apply(matrix(stats::rnorm(1000 * 50), 50), 2, max))
  wrong <- c(centre = 0.5, spread = standard[["spread"]] / 2)
  got <- tailP(null, max(null) + 0.01, standard = wrong)
  fit <- attr(got, "fit")
  expect_false(got$standardised)
  top <- sort(null, decreasing = TRUE)
  w <- function(x) -stats::pnorm(wrong[["spread"]] * (x - 0.5), lower.tail = FALSE, log.p = TRUE)
  want <- fitReference(w(top[seq_len(got$exceedances)]) - w(fit[["threshold"]]))
  expect_equal(unname(fit[c("shape", "scale")]), unname(want[c("shape", "scale")]), tolerance = 1e-4)
  unit <- tailSteps(top, got$exceedances, wrong, unitTail)
  expect_lt(unit$gof, kTailGof)
  # Largest values all tied: no threshold below them at any step, no fit.
  tied <- tailP(c(rep(0.6, 300), seq(0.4, 0.5, length.out = 700)), 0.7, standard = standard)
  expect_true(is.na(tied$tail) && !tied$used && is.na(tied$standardised))
  expect_identical(tied$empirical, 1 / 1001)
})

test_that("only balanced accuracy at the overall ratio of cases to controls has the normal-approximation scale", {
  ratio <- list(name = "ratio")
  data <- list(cases = 150, controls = 250)
  expect_equal(tailStandard(ratio, "accuracy", data, 150 / 250), c(centre = 0.5, spread = 4 * sqrt(150 * 250 / 400)))
  cases <- list(cv = list(ratio, "cv", data, 150 / 250), threshold = list(ratio, "accuracy", data, 1),
                unset = list(ratio, "accuracy", data, NULL), trait = list(list(name = "quantitative"), "accuracy", data, 0.6),
                covariates = list(list(name = "case-control"), "accuracy", data, 150 / 250),
                noControls = list(ratio, "accuracy", list(cases = 10, controls = 0), Inf))
  for (name in names(cases)) expect_null(do.call(tailStandard, cases[[name]]), info = name)
})
