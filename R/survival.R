# Survival traits (Cox-MDR). Each individual's score is its martingale
# residual under a Cox proportional-hazards null model of the covariates:
# its event (1 or 0) less the events the model expects of it by its time.
# A genotype cell is high when its residuals sum above 0, more events than
# expected; models are ranked by the two-sample t statistic of the residuals
# between high and low cells, and the best are also judged by the log-rank
# test of high against low. The residuals go to the weighted scans as the
# fixed-point scores of the other weighted analyses do.

# The survival package, which fits the null model and the log-rank test.
needSurvival <- function() {
  if (!requireNamespace("survival", quietly = TRUE)) {
    stopArg("a survival trait needs the package 'survival' (install.packages(\"survival\"))")
  }
}

isSurvivalTrait <- function(trait) inherits(trait, "Surv")

# The times and event indicators (1 event, 0 censored) of a right-censored
# Surv trait, one per individual; NA where either is missing.
survivalTrait <- function(trait, n) {
  needSurvival()
  type <- attr(trait, "type")
  if (identical(type, "counting")) {
    stopArg("'trait' has start and stop times (a counting process); a survival trait must be ",
            "right-censored, Surv(time, event)")
  }
  if (!identical(type, "right")) {
    stopArg("'trait' is a Surv object of type \"", type, "\"; a survival trait must be right-censored, ",
            "Surv(time, event)")
  }
  if (nrow(trait) != n) stopArg("'trait' has ", nrow(trait), " values but 'geno' has ", n, " rows")
  time <- as.vector(unclass(trait)[, "time"])
  if (any(is.infinite(time))) stopArg("'trait' has infinite times")
  list(time = time, event = as.vector(unclass(trait)[, "status"]))
}

checkEvents <- function(event) {
  if (!any(event == 1)) stopArg("'trait' has no events among the individuals used; a survival analysis needs some")
}

# The Cox null model fitted on the individuals `train` (logical) of `w`
# (times, events, covariate design): coefficients (aliased ones 0), the
# covariate means the model is centred at, its baseline cumulative hazard at
# those means as a step function of time (Efron's estimate for tied times,
# as coxph() fits), and the martingale residuals of the individuals it was
# fitted on. Without covariates it is the model of no covariate at all.
coxNullFit <- function(w, train) {
  time <- w$time[train]
  event <- w$event[train]
  checkEvents(event)
  x <- if (!is.null(w$x)) w$x[train, , drop = FALSE]
  y <- survival::Surv(time, event)
  fitted <- function() if (!is.null(x)) survival::coxph(y ~ x) else survival::coxph(y ~ 1)
  # A covariate that alone separates events makes coxph() warn of infinite
  # coefficients; the fit still gives residuals, as glm() does for status.
  fit <- withCallingHandlers(fitted(), warning = function(w) invokeRestart("muffleWarning"))
  coef <- if (is.null(x)) numeric(0) else stats::coef(fit)
  coef[is.na(coef)] <- 0
  curve <- survival::survfit(fit, se.fit = FALSE)
  list(coef = unname(coef), means = if (is.null(x)) numeric(0) else unname(fit$means),
       hazardTimes = curve$time, cumulativeHazard = curve$cumhaz, train = train,
       residuals = unname(stats::residuals(fit, type = "martingale")))
}

# The martingale residuals of some individuals (`rows`, logical) under a
# Cox null fit: those it was fitted on keep their own; any other is its
# event less its expected events, exp(linear predictor) times the baseline
# cumulative hazard at its time.
coxResiduals <- function(w, fit, rows) {
  out <- numeric(length(rows))
  own <- rows & fit$train
  out[own] <- fit$residuals[cumsum(fit$train)[own]]
  other <- rows & !fit$train
  if (any(other)) {
    out[other] <- w$event[other] - coxExpected(fit, w$time[other], w$x[other, , drop = FALSE])
  }
  out[rows]
}

# Expected events of individuals of given times and covariates (a design
# with the fit's columns, or NULL) under a Cox fit.
coxExpected <- function(fit, time, x) {
  at <- findInterval(time, fit$hazardTimes)
  hazard <- c(0, fit$cumulativeHazard)[at + 1L]
  if (!length(fit$coef)) return(hazard)
  lp <- as.vector(sweep(x, 2L, fit$means) %*% fit$coef)
  exp(lp) * hazard
}

# The log-rank test of the individuals labelled high (TRUE) against those
# labelled low (NA: unclassified, left out): events observed and expected in
# high cells, the chi-square statistic (1 degree of freedom) and its
# p-value; NaN and NA when one group is empty.
logRankTest <- function(high, time, event) {
  ok <- !is.na(high)
  group <- factor(high[ok], levels = c(TRUE, FALSE))
  if (any(table(group) == 0L)) {
    return(c(observedHigh = sum(event[ok][group == "TRUE"]), expectedHigh = NaN, chiSquare = NaN, p = NA_real_))
  }
  test <- survival::survdiff(survival::Surv(time[ok], event[ok]) ~ group)
  c(observedHigh = test$obs[1], expectedHigh = test$exp[1], chiSquare = test$chisq,
    p = stats::pchisq(test$chisq, 1, lower.tail = FALSE))
}

logRankLine <- function(test, digits) {
  paste0("Log-rank test, high against low: ", format(test[["observedHigh"]]), " events in high cells, ",
         format(test[["expectedHigh"]], digits = digits), " expected; chi-square ",
         format(test[["chiSquare"]], digits = digits), ", p ", pvalueText(test[["p"]], digits))
}

# The cells of a survival model: individuals, events, the events the null
# model expects of them, their residual sum (observed less expected, from
# the fixed-point sums the labels come from) and that sum in fixed point.
survivalCells <- function(genotypes, cell, size, event, residuals, table, scale) {
  ok <- !is.na(cell)
  expected <- vapply(split((event - residuals)[ok], factor(cell[ok], levels = seq_len(size))), sum, 0)
  data.frame(genotypes, n = table$n, events = tabulate(cell[ok & event == 1], size), expected = expected,
             score = table$sum / scale, sum = table$sum, highRisk = table$high, check.names = FALSE)
}

# What a survival model keeps of its null fit to score new individuals:
# the Cox fit without the residuals of those it was fitted on, and the
# names of the covariate design's columns.
survivalNull <- function(fit, x) {
  fit$residuals <- NULL
  fit$train <- NULL
  fit$columns <- colnames(x)
  fit
}

# TRUE where an individual's cell of the combination `columns` is high, NA
# where a call is missing, as a search with `weighted` labels it.
weightedHigh <- function(packed, columns, weighted) {
  cell <- cellIndex(unpackGenotypes(packed, NULL, columns))
  table <- weightedTable(cell, weighted$weights, 3L^length(columns), weighted$kind, weighted$boundary)
  table$high[cell]
}

# The log-rank test of the best model of each order of a survival search,
# one row per order that has one.
bestLogRanks <- function(models, packed, snps, w, weighted) {
  best <- models[models$rank == 1L, , drop = FALSE]
  tests <- lapply(seq_len(nrow(best)), function(i) {
    columns <- match(rowSnps(best[i, , drop = FALSE]), snps)
    logRankTest(weightedHigh(packed, columns, weighted), w$time, w$event)
  })
  data.frame(order = best$order, snps = best$snps, do.call(rbind, c(list(matrix(numeric(0), 0, 4,
             dimnames = list(NULL, c("observedHigh", "expectedHigh", "chiSquare", "p")))), tests)),
             stringsAsFactors = FALSE)
}

# The log-rank test of the best model of the highest order, under a search's
# table of models.
bestLogRankLines <- function(x, digits) {
  if (is.null(x$logRank) || !nrow(x$logRank)) return(NULL)
  test <- x$logRank[which.max(x$logRank$order), ]
  lead <- paste0("Best model of order ", test$order, ": ")
  snps <- breakAfterCommas(test$snps, tableWidth - nchar(lead))
  c(paste0(c(lead, rep(strrep(" ", nchar(lead)), length(snps) - 1L)), snps),
    paste0("  ", logRankLine(unlist(test[c("observedHigh", "expectedHigh", "chiSquare", "p")]), digits)))
}

# mdrScore() of a survival model: the new individuals' martingale residuals
# under the model's null fit (rounded to its fixed point, as a
# cross-validation scores its testing individuals), their t statistic
# between high and low cells and the log-rank test. Individuals with a
# missing call, time, event or covariate are not counted.
survivalScore <- function(model, newdata, trait, covariates) {
  high <- stats::predict(model, newdata) == 1L
  n <- length(high)
  if (!isSurvivalTrait(trait)) stopArg("'trait' must be the survival trait of 'newdata', Surv(time, event)")
  surv <- survivalTrait(trait, n)
  known <- !is.na(high) & !is.na(surv$time) & !is.na(surv$event)
  x <- NULL
  if (!is.null(model$null$columns)) {
    if (is.null(covariates)) {
      stopArg("'covariates' are needed: the model is adjusted for ", paste(model$adjustment$covariates, collapse = ", "))
    }
    design <- covariateMatrix(covariates, n)$x
    lacking <- setdiff(model$null$columns, colnames(design))
    if (length(lacking)) stopArg("'covariates' lack the columns ", listSome(lacking), " of the model's null model")
    x <- design[, model$null$columns, drop = FALSE]
    known <- known & stats::complete.cases(x)
    x <- x[known, , drop = FALSE]
  } else if (!is.null(covariates)) {
    stopArg("'covariates' have no part: the model is unadjusted")
  }
  residuals <- surv$event[known] - coxExpected(model$null, surv$time[known], x)
  y <- fixedPoint(residuals, model$scale) / model$scale
  c(twoSampleT(high[known], y), logRankTest(high[known], surv$time[known], surv$event[known]))
}

# A table of log-rank tests of models: events observed and expected in high
# cells, chi-square, p.
logRankLines <- function(models, digits) {
  shown <- data.frame(order = models$order, snps = models$snps, eventsHigh = models$observedHigh,
                      expectedHigh = signif(models$expectedHigh, digits), chiSquare = signif(models$chiSquare, digits),
                      p = formatP(models$p, digits), stringsAsFactors = FALSE)
  tableLines(shown, digits)
}
