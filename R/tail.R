# Permutation p-values below 1 / (n + 1) from the tail of the null
# statistics (the null maxima of a permutation test), after Knijnenburg,
# Wessels, Reinders and Shmulevich (2009), "Fewer permutations, more accurate
# P-values", Bioinformatics 25:i161. The exceedances z of the null
# statistics above a threshold t, from about 250 down by 10 at a time until
# an Anderson-Darling test accepts their law, give P(X >= x0) = (Nexc / n)
# (1 - F(z0)).
#
# Scale. Balanced accuracy under the ratio rule at the overall ratio of
# cases to controls is 1/2 plus half the difference between the shares of
# cases and of controls in a model's high-risk cells; for a set of cells
# holding half of the individuals that difference has the null variance N /
# (4 A B) (A cases, B controls), so z = 4 (BA - 1/2) sqrt(A B / N) is the
# statistic's normal-approximation z. The best of many combinations then has
# P(max >= x) ~ M Phi(-z(x)) far out, M an effective number of tests (the
# Gumbel limit of the maximum, as in Dudbridge and Koeleman 2004): on the
# scale w = -log Phi(-z) its tail is exponential with rate 1, and only M is
# left to estimate, from the number of exceedances. Where the
# Anderson-Darling test accepts that tail it is used; otherwise, and for
# statistics without such a scale, a generalised Pareto distribution (GPD)
# is fitted by maximum likelihood (on the w scale where there is one). On
# the raw scale of balanced accuracy the maxima's tail is short, and the
# fitted shape, negative and uncertain, puts the fitted end point below
# observed values that the permutations would still reach.
#
# Ties. Balanced accuracy takes values on a lattice (steps of 1 / (2 A) and
# 1 / (2 B)), so null statistics tie. The threshold is always put halfway
# between two distinct null values: the whole group tied with the Nexc-th
# largest value joins the exceedances (so a step may count a few more than
# Nexc, and a step that would give the same threshold again is skipped). The
# fit takes a continuous version of the sample: a group of k tied values is
# spread evenly over the lattice cell around them (half the smallest gap
# between distinct null values either side), and P(X >= x0) is the
# continuous tail from the lower edge of x0's cell, so that the mass tied at
# x0 counts as reaching it.

# Critical values of the Anderson-Darling statistic of a GPD fit with shape
# and scale estimated (Choulakian and Stephens 2001, Technometrics 43:478,
# table 2, whose k is -xi): a row per shape xi of F(z) = 1 - (1 + xi z /
# sigma)^(-1 / xi), a column per upper-tail probability. Light tails
# (negative shapes) have the larger critical values.
kAdShapes <- c(-0.5, -0.4, -0.3, -0.2, -0.1, 0, 0.1, 0.2, 0.5, 0.9)
kAdLevels <- c(0.5, 0.25, 0.1, 0.05, 0.025, 0.01, 0.005, 0.001)
kAdCritical <- matrix(c(
  0.496, 0.735, 1.061, 1.321, 1.590, 1.958, 2.243, 2.922,
  0.468, 0.688, 0.985, 1.221, 1.465, 1.799, 2.058, 2.674,
  0.445, 0.649, 0.924, 1.140, 1.365, 1.672, 1.909, 2.475,
  0.426, 0.617, 0.873, 1.074, 1.283, 1.567, 1.788, 2.314,
  0.410, 0.591, 0.831, 1.020, 1.215, 1.481, 1.687, 2.176,
  0.397, 0.569, 0.796, 0.974, 1.158, 1.409, 1.603, 2.064,
  0.386, 0.550, 0.766, 0.935, 1.110, 1.348, 1.532, 1.966,
  0.376, 0.534, 0.741, 0.903, 1.069, 1.296, 1.471, 1.893,
  0.356, 0.499, 0.685, 0.830, 0.978, 1.180, 1.336, 1.707,
  0.339, 0.471, 0.641, 0.771, 0.905, 1.086, 1.226, 1.559), 10, byrow = TRUE)

# The settings of the tail estimate: exceedances to start from, the step
# down, the fewest exceedances fitted, how many null statistics reaching the
# observed one leave the empirical p standing, and the goodness-of-fit level
# below which a fit is rejected.
kTailStart <- 250L
kTailStep <- 10L
kTailFewest <- 30L
kTailReach <- 10L
kTailGof <- 0.05

# The normal-approximation scale of a test's statistic: c(centre, spread),
# z = spread (x - centre), for balanced accuracy under the ratio rule at the
# overall ratio of cases to controls (see above); NULL for any other (a
# user's threshold, covariates, a trait, a cross-validated statistic).
tailStandard <- function(statistic, kind, data, threshold) {
  if (kind != "accuracy" || statistic$name != "ratio" || !data$cases || !data$controls) return(NULL)
  if (is.null(threshold) || !isTRUE(all.equal(threshold, data$cases / data$controls))) return(NULL)
  c(centre = 0.5, spread = 4 * sqrt(data$cases * data$controls / (data$cases + data$controls)))
}

# The scale the tail is fitted on: w = -log Phi(-z), or x itself.
tailScale <- function(x, standard) {
  if (is.null(standard)) return(x)
  -stats::pnorm(standard[["spread"]] * (x - standard[["centre"]]), lower.tail = FALSE, log.p = TRUE)
}

# Null statistics with equal values made equal: the same balanced accuracy
# reached from other counts of cases and controls can differ in its last
# bits, which would hide the lattice.
tiedKey <- function(x) signif(x, 12)

# The lattice step of null statistics x: the smallest gap between distinct
# values, 0 when they do not tie (a continuous sample).
latticeStep <- function(x) {
  distinct <- unique(x)
  if (length(distinct) == length(x) || length(distinct) < 2L) return(0)
  min(abs(diff(sort(distinct))))
}

# Values with each group of k ties spread evenly over the cell of width
# `step` around them.
spreadTies <- function(x, step) {
  if (step == 0) return(x)
  size <- stats::ave(x, x, FUN = length)
  rank <- stats::ave(x, x, FUN = seq_along)
  x + step * ((rank - 0.5) / size - 0.5)
}

# 1 - F(z) of a GPD; 0 at and beyond the upper end point of a negative shape.
gpdSurvival <- function(z, shape, scale) {
  if (abs(shape) < 1e-12) return(exp(-z / scale))
  w <- shape * z / scale
  out <- numeric(length(z))
  inside <- w > -1
  out[inside] <- exp(-log1p(w[inside]) / shape)
  out
}

# The shape, scale and log-likelihood that maximise the likelihood at a
# given theta = shape / scale: the shape is then mean(log(1 + theta z))
# (Grimshaw 1993), which leaves a likelihood in theta alone.
gpdProfile <- function(theta, z) {
  if (theta == 0) {
    scale <- mean(z)
    return(c(shape = 0, scale = scale, loglik = -length(z) * (log(scale) + 1)))
  }
  shape <- mean(log1p(theta * z))
  scale <- shape / theta
  c(shape = shape, scale = scale, loglik = -length(z) * (log(scale) + shape + 1))
}

# Maximum-likelihood GPD of exceedances z > 0. theta ranges over
# (-1 / max(z), Inf); the likelihood grows without bound towards the lower
# end, where the shape falls below -1, so only shapes of at least -1 count (no
# consistent maximum lies below). A grid in theta max(z) finds the peak, which
# optimize() then refines between its neighbours.
gpdFit <- function(z) {
  top <- max(z)
  grid <- c(-1 + 10^seq(-8, 0, length.out = 60)[-60], 0, 10^seq(-6, 4, length.out = 80)) / top
  profiles <- vapply(grid, gpdProfile, numeric(3), z = z)
  allowed <- which(profiles["shape", ] >= -1 & is.finite(profiles["loglik", ]))
  best <- allowed[which.max(profiles["loglik", allowed])]
  around <- grid[c(max(best - 1L, min(allowed)), min(best + 1L, max(allowed)))]
  if (around[2] > around[1]) {
    peak <- stats::optimize(function(theta) gpdProfile(theta, z)[["loglik"]], around, maximum = TRUE,
                            tol = 1e-10 / top)
    refined <- gpdProfile(peak$maximum, z)
    if (refined[["loglik"]] > profiles["loglik", best] && refined[["shape"]] >= -1) return(refined)
  }
  profiles[, best]
}

# The Anderson-Darling statistic of exceedances against a fitted GPD.
adStatistic <- function(z, shape, scale) {
  s <- gpdSurvival(sort(z), shape, scale)
  n <- length(z)
  -n - sum((2 * seq_len(n) - 1) * (log1p(-s) + log(rev(s)))) / n
}

# Its p-value, read from the table of critical values at the fitted shape
# (interpolated linearly between shapes, the nearest row outside them) and
# interpolated in log p between levels; held within the table's 0.001 to 0.5.
adP <- function(statistic, shape) {
  critical <- apply(kAdCritical, 2, function(column) stats::approx(kAdShapes, column, shape, rule = 2)$y)
  if (!is.finite(statistic)) return(min(kAdLevels))
  exp(stats::approx(critical, log(kAdLevels), statistic, rule = 2)$y)
}

# The exceedances when the tie group of the k-th largest of x (sorted
# decreasing) and everything above it are in the tail: their count and the
# threshold below them; NULL when no lower value is left for the threshold
# or the exceedances are all the same.
exceedancesAt <- function(x, k) {
  count <- sum(x >= x[k])
  if (count >= length(x) || x[1] == x[count]) return(NULL)
  list(count = count, threshold = (x[count] + x[count + 1L]) / 2)
}

# The fit the tail estimate uses: with a standard scale, the exponential
# tail of rate 1 on it if the Anderson-Darling test accepts it at one of the
# steps; else the maximum-likelihood GPD. Each takes exceedances from
# kTailStart (at most a quarter of the null) down by kTailStep to
# kTailFewest, the first fit the test accepts; else the last one tried, not
# accepted. NULL when the null is too small to try any.
tailFit <- function(null, standard = NULL) {
  x <- sort(tiedKey(null[!is.na(null)]), decreasing = TRUE)
  start <- min(kTailStart, length(x) %/% 4L)
  if (start < kTailFewest) return(NULL)
  steps <- function(law) tailSteps(x, seq(start, kTailFewest, by = -kTailStep), standard, law)
  if (!is.null(standard)) {
    unit <- steps(unitTail)
    if (isTRUE(unit$accepted)) return(unit)
  }
  steps(paretoTail)
}

# The first of the exceedance counts `sizes` whose law the Anderson-Darling
# test accepts, else the last one tried: the count, the threshold (on the
# statistic's scale), the exceedances z on the fitted scale, the lattice
# step, the scale's standard and what `law` fits.
tailSteps <- function(x, sizes, standard, law) {
  step <- latticeStep(x)
  last <- NULL
  for (k in sizes) {
    tail <- exceedancesAt(x, k)
    if (is.null(tail) || (!is.null(last) && tail$count == last$count)) next
    values <- spreadTies(x[seq_len(tail$count)], step)
    z <- tailScale(values, standard) - tailScale(tail$threshold, standard)
    last <- c(tail, list(z = z, step = step, standard = standard), law(z))
    if (last$accepted) break
  }
  last
}

# The exponential tail of rate 1 on the standard scale: nothing fitted but
# the exceedance rate; tested against the fully specified law. Its interval
# lets the scale vary as much as the exceedances allow (the variance of the
# log of an exponential's ML scale is 1 / k).
unitTail <- function(z) {
  gof <- adPSpecified(adStatistic(z, 0, 1))
  list(shape = 0, scale = 1, gof = gof, accepted = gof >= kTailGof, standardised = TRUE,
       covariance = diag(c(1 / length(z), 0)))
}

# The maximum-likelihood GPD, with the covariance of (log scale, shape) from
# the observed information (NULL where it is not positive definite).
paretoTail <- function(z) {
  fit <- gpdFit(z)
  gof <- adP(adStatistic(z, fit[["shape"]], fit[["scale"]]), fit[["shape"]])
  list(shape = fit[["shape"]], scale = fit[["scale"]], gof = gof, accepted = gof >= kTailGof,
       standardised = FALSE, covariance = gpdCovariance(z, fit[["shape"]], fit[["scale"]]))
}

gpdCovariance <- function(z, shape, scale) {
  information <- tryCatch(stats::optimHess(c(log(scale), shape), function(par) {
    -gpdLoglik(z, par[2], exp(par[1]))
  }), error = function(e) NULL)
  if (is.null(information) || !all(is.finite(information))) return(NULL)
  covariance <- tryCatch(solve(information), error = function(e) NULL)
  if (is.null(covariance) || !all(eigen(covariance, symmetric = TRUE, only.values = TRUE)$values > 0)) return(NULL)
  covariance
}

# The Anderson-Darling p-value of a fully specified law (no parameter
# estimated): the limit law of the statistic (Marsaglia and Marsaglia 2004,
# J Stat Softw 9(2), their approximation adinf), close to the finite-sample
# law from about 30 values on.
adPSpecified <- function(statistic) {
  if (!is.finite(statistic)) return(0)
  a <- statistic
  below <- if (a < 2) {
    exp(-1.2337141 / a) / sqrt(a) *
      (2.00012 + (0.247105 - (0.0649821 - (0.0347962 - (0.011672 - 0.00168691 * a) * a) * a) * a) * a)
  } else {
    exp(-exp(1.0776 - (2.30695 - (0.43424 - (0.082433 - (0.008056 - 0.0003146 * a) * a) * a) * a) * a))
  }
  1 - below
}

# The tail probability (count / n) (1 - F(z0)) at each observed value, z0
# its distance on the fitted scale from the threshold to the lower edge of
# its lattice cell, with a Wald confidence interval: the range of the
# estimate over the surface of the confidence ellipsoid of (log rate, log
# scale, shape), the rate's variance binomial and the others' the fit's.
# The exponential tail on the normal-approximation scale is that of maxima:
# P(max < x) = exp(-L (1 - F(z0))), L = -log(1 - count / n) the rate of
# exceedances per permutation, so its estimate is 1 - exp(-L (1 - F(z0))).
# Undefined null statistics count as reaching every observed value.
tailEstimate <- function(fit, observed, n, undefined, level) {
  share <- fit$count / n
  z0 <- tailScale(observed - fit$step / 2, fit$standard) - tailScale(fit$threshold, fit$standard)
  if (fit$standardised) {
    rate <- -log1p(-share)
    rateVariance <- share / (n * (1 - share) * rate^2)
    estimate <- function(logRate, logScale, shape) {
      -expm1(-exp(logRate) * gpdSurvival(z0, shape, exp(logScale))) + undefined / n
    }
  } else {
    rate <- share
    rateVariance <- (1 - share) / fit$count
    estimate <- function(logRate, logScale, shape) {
      exp(logRate) * gpdSurvival(z0, shape, exp(logScale)) + undefined / n
    }
  }
  centre <- c(log(rate), log(fit$scale), fit$shape)
  p <- estimate(centre[1], centre[2], centre[3])
  bounds <- matrix(NA_real_, length(observed), 2)
  if (!is.null(fit$covariance)) {
    v <- matrix(0, 3, 3)
    v[1, 1] <- rateVariance
    v[2:3, 2:3] <- fit$covariance
    radius <- stats::qnorm(1 - (1 - level) / 2)
    axes <- eigen(v, symmetric = TRUE)
    root <- axes$vectors %*% diag(sqrt(pmax(axes$values, 0)))
    points <- centre + radius * root %*% sphereDirections()
    values <- apply(points, 2, function(par) estimate(par[1], par[2], par[3]))
    values <- matrix(values, length(observed))
    bounds <- cbind(pmin(apply(values, 1, min), p), pmax(apply(values, 1, max), p))
  }
  list(p = p, lower = bounds[, 1], upper = bounds[, 2])
}

# The GPD log-likelihood of exceedances z, -Inf outside its support.
gpdLoglik <- function(z, shape, scale) {
  if (scale <= 0) return(-Inf)
  if (abs(shape) < 1e-12) return(-length(z) * log(scale) - sum(z) / scale)
  w <- shape * z / scale
  if (any(w <= -1)) return(-Inf)
  -length(z) * log(scale) - (1 + 1 / shape) * sum(log1p(w))
}

# Unit vectors spread evenly over the sphere (a Fibonacci lattice) and the six
# axes, on which the confidence ellipsoid's surface is sampled.
sphereDirections <- function(count = 400L) {
  i <- seq_len(count) - 0.5
  height <- 1 - 2 * i / count
  angle <- pi * (1 + sqrt(5)) * i
  ring <- sqrt(1 - height^2)
  cbind(rbind(ring * cos(angle), ring * sin(angle), height), diag(3), -diag(3))
}

# Empirical and tail p-values of observed statistics against a null sample
# (the null maxima of a permutation test): one row per observed value with
# `observed`; `empirical`, (1 + #{null >= observed}) / (n + 1), undefined
# null values counting as reaching it; `tail`, the tail estimate (NA without
# a fit or at or below its threshold, where plenty reach; 0 beyond the
# upper end point of a fitted negative shape), `lower` and `upper`, its
# confidence interval at `level`; `used`, TRUE where the tail estimate stands
# in for the empirical p (an accepted fit and fewer than kTailReach null
# values reaching the observed one); `gof`, the Anderson-Darling p of the fit
# (of the last one tried when none was accepted); `exceedances`, the number
# of null values it was fitted to; and `standardised`, TRUE for the
# exponential tail of rate 1 on the scale of `standard` (see tailStandard()),
# FALSE for a fitted GPD. The fit's threshold (on the statistic's scale),
# shape and scale (on the fitted one), lattice step and `standardised` are
# the attribute "fit".
tailP <- function(null, observed, level = 0.95, standard = NULL) {
  n <- length(null)
  undefined <- sum(is.na(null))
  defined <- sort(null[!is.na(null)])
  reached <- undefined + length(defined) - findInterval(observed, defined, left.open = TRUE)
  empirical <- ifelse(is.na(observed), NA_real_, (1 + reached) / (n + 1))
  fit <- tailFit(null, standard)
  out <- data.frame(observed = unname(observed), empirical = unname(empirical), tail = NA_real_,
                    lower = NA_real_, upper = NA_real_, used = FALSE, gof = NA_real_,
                    exceedances = NA_integer_, standardised = NA)
  if (is.null(fit)) return(out)
  above <- !is.na(observed) & observed > fit$threshold
  if (any(above)) {
    estimate <- tailEstimate(fit, observed[above], n, undefined, level)
    out$tail[above] <- estimate$p
    out$lower[above] <- estimate$lower
    out$upper[above] <- estimate$upper
  }
  out$used <- fit$accepted & above & reached < kTailReach
  out$gof <- fit$gof
  out$exceedances <- as.integer(fit$count)
  out$standardised <- fit$standardised
  attr(out, "fit") <- c(threshold = fit$threshold, shape = fit$shape, scale = fit$scale, step = fit$step,
                        standardised = fit$standardised)
  out
}

checkTail <- function(tail) {
  if (!is.logical(tail) || length(tail) != 1L || is.na(tail)) stopArg("'tail' must be TRUE or FALSE")
  tail
}

# The tail p-values of a permutation test: `tail`, tailP() of each order
# against its own null, and `tailOverall`, of the best order against the
# best of each permutation (a permutation with an undefined statistic
# reaching it, as for the empirical p). Both NULL when not asked for or when
# there are too few permutations to fit a tail (fewer than 4 kTailFewest).
# `standard`: the statistic's normal-approximation scale (tailStandard()).
permutationTail <- function(observed, null, tail, permutations = rep(nrow(null), ncol(null)), standard = NULL) {
  defined <- !is.na(observed)
  # With early stopping only the rows each order ran are null statistics;
  # the best order's tail takes the rows every order ran.
  common <- seq_len(if (any(defined)) min(permutations[defined]) else nrow(null))
  if (!tail || length(common) < 4L * kTailFewest) return(list(tail = NULL, tailOverall = NULL))
  orders <- do.call(rbind, lapply(seq_along(observed), function(j) {
    tailP(null[seq_len(if (defined[j]) permutations[j] else nrow(null)), j], observed[j], standard = standard)
  }))
  overall <- if (any(defined)) {
    tailP(apply(null[common, defined, drop = FALSE], 1, max), max(observed[defined]), standard = standard)
  } else {
    tailP(rep(NA_real_, nrow(null)), NA_real_, standard = standard)
  }
  list(tail = cbind(order = as.integer(names(observed)), orders), tailOverall = overall)
}

# The columns a permutation test's table gains from its tail p-values.
tailColumns <- function(table, tail) {
  if (is.null(tail)) return(table)
  cbind(table, tailP = tail$tail, tailLower = tail$lower, tailUpper = tail$upper, tailUsed = tail$used,
        gofP = tail$gof, exceedances = tail$exceedances)
}

# The tailP column print() adds, the tail estimate where it is used, and
# (below) the account of the best order's estimate with its interval. An
# estimate of 0 (beyond the end point of the fitted tail) is shown as below
# its interval's upper end, or below the smallest number shown.
tailPrinted <- function(table, x, digits) {
  if (is.null(x$tail) || !any(x$tail$used)) return(table)
  table$tailP <- ifelse(x$tail$used, tailShown(x$tail, digits), "")
  table
}

tailShown <- function(rows, digits) {
  beyond <- rows$tail == 0 & !is.na(rows$upper) & rows$upper > 0
  ifelse(beyond, paste("<", formatP(rows$upper, digits)), formatP(rows$tail, digits))
}

formatTail <- function(row, digits) {
  if (row$tail == 0) return(paste0(tailShown(row, digits), " (beyond the end point of the fitted tail)"))
  paste0(formatP(row$tail, digits), " (", formatP(row$lower, digits), ", ", formatP(row$upper, digits), ")")
}

# What the tail estimates used are, one line per kind: the exponential tail
# on the normal-approximation scale, a fitted generalised Pareto tail.
tailNote <- function(x) {
  if (is.null(x$tail)) return("")
  rows <- rbind(x$tail[names(x$tailOverall)], x$tailOverall)
  kinds <- unique(rows$standardised[rows$used])
  if (!length(kinds)) return("")
  reach <- paste0(" (fewer than ", kTailReach, " permutations reach the observed one)")
  lines <- c(if (TRUE %in% kinds) {
    paste0("tailP: an exponential tail of the largest null statistics on the scale of their ",
           "normal-approximation p-value", reach)
  }, if (FALSE %in% kinds) paste0("tailP: a generalised Pareto fit to the largest null statistics", reach))
  paste0(fitLines(lines), "\n", collapse = "")
}

tailOverallText <- function(x, digits) {
  if (is.null(x$tailOverall) || !x$tailOverall$used) return("")
  paste0(", tail estimate ", formatTail(x$tailOverall, digits))
}
