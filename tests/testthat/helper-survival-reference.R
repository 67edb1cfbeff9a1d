# Plain-R Cox-MDR on small data, written apart from the package: martingale
# residuals of coxph() fitted on a data frame, rounded to fixed point
# (referenceScale() of the weighted reference), cell sums by tapply(),
# labels by the sign of the sum, t.test() statistics between high and low
# and survdiff() log-rank tests. Uses the survival package.

# The individuals kept (trait and covariates complete) and their rounded
# martingale residuals under the null model of the covariates.
referenceSurvivalWeights <- function(time, event, covariates = NULL) {
  frame <- if (is.null(covariates)) data.frame(row.names = seq_along(time)) else as.data.frame(covariates)
  keep <- stats::complete.cases(frame) & !is.na(time) & !is.na(event)
  data <- cbind(frame[keep, , drop = FALSE], .time = time[keep], .event = event[keep])
  fit <- survival::coxph(survival::Surv(.time, .event) ~ ., data = data)
  residuals <- unname(stats::residuals(fit, type = "martingale"))
  scale <- referenceScale(residuals)
  list(keep = keep, weights = round(residuals * scale), scale = scale, time = time[keep], event = event[keep])
}

# The high cells of one combination: each individual's label (NA where a
# call is missing), from the sums of the weights `w` of its cell.
referenceSurvivalLabels <- function(geno, w, snps, ties = "default") {
  genotypes <- as.data.frame(geno[, snps, drop = FALSE])
  cell <- interaction(lapply(genotypes, factor, levels = 0:2))
  sums <- tapply(w, cell, sum)
  high <- sums > 0 | (sums == 0 & ties == "high")
  unname(high[as.integer(cell)])
}

# Scores of one combination: individuals high and low, mean residuals of
# each, t (0 when a group is empty) and the log-rank test of high against low.
referenceSurvivalScores <- function(geno, w, snps, scale, time, event, ties = "default") {
  high <- referenceSurvivalLabels(geno, w, snps, ties)
  known <- !is.na(high)
  y <- w[known] / scale
  predicted <- high[known]
  t <- if (all(predicted) || !any(predicted)) 0 else {
    unname(stats::t.test(y[predicted], y[!predicted], var.equal = TRUE)$statistic)
  }
  logRank <- if (all(predicted) || !any(predicted)) c(NaN, NA) else {
    test <- survival::survdiff(survival::Surv(time[known], event[known]) ~ predicted)
    c(test$chisq, stats::pchisq(test$chisq, 1, lower.tail = FALSE))
  }
  c(nHigh = sum(predicted), nLow = sum(!predicted), meanHigh = mean(y[predicted]),
    meanLow = mean(y[!predicted]), t = t, chiSquare = logRank[1], p = logRank[2])
}

# Every combination of one order, the listed ones (t above 0) best first,
# ties to the earlier.
referenceSurvivalTop <- function(geno, w, order, scale, time, event, ties = "default") {
  combos <- utils::combn(ncol(geno), order)
  scores <- t(apply(combos, 2, function(snps) referenceSurvivalScores(geno, w, snps, scale, time, event, ties)))
  listed <- which(scores[, "t"] > 0)
  best <- listed[order(-scores[listed, "t"], listed)]
  list(snps = t(combos[, best, drop = FALSE]), scores = scores[best, , drop = FALSE])
}

# One fold of a survival cross-validation (kept rows only): coxph() fitted
# on the training rows, their residuals, the best training model of one
# order, and its testing t from the training cells' labels and the testing
# rows' residuals: event less the events predict.coxph() expects (or, with no
# covariate, less the null model's cumulative hazard from summary.survfit()).
referenceSurvivalFold <- function(geno, train, order, time, event, covariates = NULL) {
  frame <- if (is.null(covariates)) data.frame(row.names = seq_along(time)) else as.data.frame(covariates)
  data <- cbind(frame, .time = time, .event = event)
  fit <- survival::coxph(survival::Surv(.time, .event) ~ ., data = data[train, , drop = FALSE])
  expected <- if (is.null(covariates)) {
    curve <- survival::survfit(fit)
    vapply(time[!train], function(t) summary(curve, times = t, extend = TRUE)$cumhaz, 0)
  } else {
    stats::predict(fit, newdata = data[!train, , drop = FALSE], type = "expected")
  }
  residuals <- numeric(length(time))
  residuals[train] <- stats::residuals(fit, type = "martingale")
  residuals[!train] <- event[!train] - expected
  scale <- referenceScale(residuals[train])
  w <- round(residuals * scale)
  best <- referenceSurvivalTop(geno[train, , drop = FALSE], w[train], order, scale, time[train], event[train])
  snps <- best$snps[1, ]
  genotypes <- as.data.frame(geno[, snps, drop = FALSE])
  cell <- interaction(lapply(genotypes, factor, levels = 0:2))
  sums <- tapply(w[train], cell[train], sum)
  sums[is.na(sums)] <- 0
  tested <- !train & !is.na(cell)
  label <- unname(sums[as.integer(cell[tested])] > 0)
  y <- w[tested] / scale
  testing <- if (all(label) || !any(label)) 0 else unname(stats::t.test(y[label], y[!label], var.equal = TRUE)$statistic)
  list(snps = snps, training = unname(best$scores[1, "t"]), testing = testing)
}
