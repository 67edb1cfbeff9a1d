# The survival statistic (Cox-MDR). Each individual's score is its
# martingale residual under a Cox proportional-hazards null model of the
# covariates: its event (1 or 0) less the events the model expects of it by
# its time. A genotype cell is high when its residuals sum above 0, more
# events than expected; models are ranked by the two-sample t statistic of
# the residuals between high and low cells, and also judged by the log-rank
# test of survival in high against low cells. The residuals are weights of
# the weighted scans, rounded to fixed point as the other weighted
# statistics' scores are (R/adjust.R), scanned with the native kind that
# labels by the sign of the sum and scores by t.

# The survival package, which fits the null model and the log-rank test.
needSurvival <- function() {
  if (!requireNamespace("survival", quietly = TRUE)) {
    stopArg("a survival trait needs the package 'survival' (install.packages(\"survival\"))")
  }
}

selectsSurvival <- function(status, trait, covariates) inherits(trait, "Surv")

# A right-censored Surv trait checked: its times and event indicators (1
# event, 0 censored) as a two-column matrix, with the individuals who have
# both.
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
  value <- unclass(trait)[, c("time", "status"), drop = FALSE]
  dimnames(value) <- list(NULL, c("time", "event"))
  if (any(is.infinite(value[, "time"]))) stopArg("'trait' has infinite times")
  list(value = value, known = stats::complete.cases(value))
}

checkEvents <- function(event) {
  if (!any(event == 1)) stopArg("'trait' has no events among the individuals used; a survival analysis needs some")
}

survivalPrepare <- function(geno, status, trait, covariates, threshold, ties, packing) {
  data <- weightedInput(geno, status, trait, covariates, threshold, ties, packing, traitOf = survivalTrait)
  checkEvents(data$trait[, "event"])
  c(data, list(kind = "survival"))
}

# The Cox null model fitted on the individuals `train` (logical): its
# coefficients (aliased ones 0), the covariate means it is centred at, its
# baseline cumulative hazard at those means as a step function of time
# (Efron's estimate for tied times, as coxph() fits), and the martingale
# residuals of the individuals it was fitted on. Without covariates it is
# the model of no covariate at all.
coxNullFit <- function(data, train) {
  time <- data$trait[train, "time"]
  event <- data$trait[train, "event"]
  checkEvents(event)
  x <- if (!is.null(data$x)) data$x[train, , drop = FALSE]
  y <- survival::Surv(time, event)
  if (!is.null(x)) checkNullSize(ncol(x), length(time), "the survival trait")
  fitted <- function() if (!is.null(x)) survival::coxph(y ~ x) else survival::coxph(y ~ 1)
  # A covariate that alone separates events makes coxph() warn of infinite
  # coefficients; the fit still gives residuals, as glm() does for status,
  # and the warning is passed on as the null model's.
  got <- fitCollecting(fitted)
  fit <- got$fit
  coef <- if (is.null(x)) numeric(0) else stats::coef(fit)
  if (!is.null(x)) {
    aliased <- colnames(x)[is.na(coef)]
    involved <- if (length(got$said)) setdiff(runawayCovariates(coef, x), aliased)
    signalNull(nullWarning(got$said, aliased, involved, integer(0), "the survival trait"))
  }
  coef[is.na(coef)] <- 0
  curve <- survival::survfit(fit, se.fit = FALSE)
  list(coef = unname(coef), means = if (is.null(x)) numeric(0) else unname(fit$means),
       columns = colnames(x), hazardTimes = curve$time, cumulativeHazard = curve$cumhaz, train = train,
       residuals = unname(stats::residuals(fit, type = "martingale")))
}

# The martingale residuals of some individuals (`rows`, logical) under a
# Cox null fit: those it was fitted on keep their own; any other is its
# event less its expected events.
coxResiduals <- function(data, fit, rows) {
  out <- numeric(length(rows))
  own <- rows & fit$train
  out[own] <- fit$residuals[cumsum(fit$train)[own]]
  other <- rows & !fit$train
  if (any(other)) {
    x <- if (!is.null(data$x)) data$x[other, , drop = FALSE]
    out[other] <- data$trait[other, "event"] - coxExpected(fit, data$trait[other, "time"], x)
  }
  out[rows]
}

# Expected events of individuals of given times and covariates (a design
# with the fit's columns, or NULL) under a Cox fit: exp(linear predictor)
# times the baseline cumulative hazard at their times.
coxExpected <- function(fit, time, x) {
  at <- findInterval(time, fit$hazardTimes)
  hazard <- c(0, fit$cumulativeHazard)[at + 1L]
  if (!length(fit$coef)) return(hazard)
  exp(as.vector(sweep(x, 2L, fit$means) %*% fit$coef)) * hazard
}

survivalFit <- function(data, train) weightedFit(data, train, coxNullFit, coxResiduals, 2L)

# The columns of the log-rank test of high against low cells: events in
# high cells, the events expected there under equal survival, the
# chi-square statistic (1 degree of freedom) and its p-value.
logRankNames <- c("eventsHigh", "expectedHigh", "logRankChiSquare", "logRankP")

# The log-rank test of the individuals labelled high (TRUE) against those
# labelled low (NA: unclassified, left out); NaN and NA when a group is empty.
logRankTest <- function(high, time, event) {
  ok <- !is.na(high)
  if (all(high[ok]) || !any(high[ok])) {
    return(stats::setNames(c(sum(event[ok][high[ok]]), NaN, NaN, NA), logRankNames))
  }
  group <- 2L - high[ok]  # 1 high, 2 low: survdiff() lists the high group first
  test <- survival::survdiff(survival::Surv(time[ok], event[ok]) ~ group)
  stats::setNames(c(test$obs[1], test$exp[1], test$chisq, stats::pchisq(test$chisq, 1, lower.tail = FALSE)),
                  logRankNames)
}

# A model's scores: t of its individuals' residuals between high and low,
# and the log-rank test.
survivalScores <- function(data, scorer, labels) {
  c(twoSampleT(labels == 1L, scorer$weights / scorer$scale),
    logRankTest(labels == 1L, data$trait[, "time"], data$trait[, "event"]))
}

# The table of models with the log-rank test of each, its cells labelled as
# the scan labelled them.
survivalAnnotate <- function(models, data, scorer, packed) {
  tests <- vapply(seq_len(nrow(models)), function(i) {
    columns <- match(rowSnps(models[i, , drop = FALSE]), data$input$snps)
    cell <- cellIndex(unpackGenotypes(packed, NULL, columns))
    table <- weightedTable(cell, scorer$weights, 3L^length(columns), scorer$kind, scorer$boundary)
    logRankTest(table$high[cell], data$trait[, "time"], data$trait[, "event"])
  }, numeric(length(logRankNames)))
  cbind(models, matrix(tests, nrow(models), length(logRankNames), byrow = TRUE,
                       dimnames = list(NULL, logRankNames)))
}

# The cells of a survival model: individuals, events, the events the null
# model expects of them, their residual sum (observed less expected, from
# the fixed-point sums the labels come from) and that sum in fixed point.
survivalCells <- function(data, scorer, cell, size, genotypes) {
  table <- weightedTable(cell, scorer$weights, size, scorer$kind, scorer$boundary)
  event <- data$trait[, "event"]
  residuals <- scorer$scoresOf(data, scorer$null, everyone(data))
  ok <- !is.na(cell)
  expected <- vapply(split((event - residuals)[ok], factor(cell[ok], levels = seq_len(size))), sum, 0)
  data.frame(genotypes, n = table$n, events = tabulate(cell[ok & event == 1], size), expected = expected,
             score = table$sum / scorer$scale, sum = table$sum, highRisk = table$high, check.names = FALSE)
}

# A survival result keeps the null fit that scores new individuals, without
# the residuals of those it was fitted on.
survivalFields <- function(data, scorer) {
  fields <- weightedFields(data, scorer)
  if (!is.null(scorer)) fields$null <- scorer$null[c("coef", "means", "columns", "hazardTimes", "cumulativeHazard")]
  fields
}

survivalScoredAs <- function(x, suffix = "") {
  paste0("\nScored as survival trait (Cox martingale residuals)", covariatesText(x$adjustment), suffix)
}

# The log-rank test as a line of a model's print-out.
logRankLine <- function(scores, digits) {
  paste0("Log-rank test, high against low: ", format(scores[["eventsHigh"]]), " events in high cells, ",
         format(scores[["expectedHigh"]], digits = digits), " expected; chi-square ",
         format(scores[["logRankChiSquare"]], digits = digits), ", p ", pvalueText(scores[["logRankP"]], digits))
}

survivalSearchLines <- function(models, digits) {
  if (!nrow(models)) return("No combination has a t statistic above 0.")
  shown <- models[c("order", "rank", "snps", "t", "meanHigh", "meanLow", "nHigh", "nLow")]
  best <- models[models$order == max(models$order) & models$rank == 1L, , drop = FALSE][1, ]
  lead <- paste0("Best model of order ", best$order, ": ")
  snps <- breakAfterCommas(best$snps, tableWidth - nchar(lead))
  c(tableLines(shown, digits),
    "t: two-sample t statistic of the martingale residuals, high against low cells; meanHigh, meanLow: their means",
    paste0(c(lead, rep(strrep(" ", nchar(lead)), length(snps) - 1L)), snps),
    paste0("  ", logRankLine(unlist(best[logRankNames]), digits)))
}

survivalSummaryLines <- function(best, digits) {
  if (!nrow(best)) return("No combination has a t statistic above 0.")
  tests <- data.frame(order = best$order, snps = best$snps, eventsHigh = best$eventsHigh,
                      expectedHigh = formatEach(best$expectedHigh, digits), chiSquare = formatEach(best$logRankChiSquare, digits),
                      p = formatP(best$logRankP, digits), stringsAsFactors = FALSE)
  c(tableLines(best[setdiff(names(best), logRankNames)], digits), "Log-rank test of survival, high against low cells:",
    tableLines(tests, digits))
}

printSurvivalModel <- function(x, digits) {
  printWeightedCells(x, digits)
  quantitativeScoreLines(x, digits)
  cat(logRankLine(x$scores, digits), "\n", sep = "")
}

printSurvivalModelSummary <- function(x, digits) {
  weightedCellCounts(x)
  quantitativeScoreLines(x, digits)
  cat(logRankLine(x$scores, digits), "\n", sep = "")
}

# Folds stratified by event, so that every training set holds its share of
# the events.
eventDraw <- function(data, folds) stratifiedFolds(data$trait[, "event"], folds)

# A survival cell of the model plot: its events and the events the null
# model expects of its individuals, on the scale of the largest cell.
drawEventsCell <- function(cells, i, column, row, tallest, col) {
  height <- 0.85 * pmin(c(cells$events[i], cells$expected[i]) / tallest, 1)
  graphics::rect(column + c(0.18, 0.52), row + 0.05, column + c(0.48, 0.82), row + 0.05 + height,
                 col = col[1:2], border = "black")
}

eventsLegend <- function(col) {
  graphics::legend("bottom", legend = c("events", "expected events", "high cell"), fill = col,
                   border = c("black", "black", "grey40"), horiz = TRUE, bty = "n", cex = 0.85)
}

# mdrScore() of a survival model: the new individuals' martingale residuals
# under the model's null fit (rounded to its fixed point, as a
# cross-validation scores its testing individuals), their t statistic
# between high and low cells and the log-rank test. Individuals with a
# missing call, time, event or covariate are not counted.
survivalScoreNew <- function(model, newdata, status, trait, covariates) {
  if (!is.null(status)) stopArg("a survival model is scored against 'trait', not 'status'")
  high <- stats::predict(model, newdata) == 1L
  n <- length(high)
  if (!selectsSurvival(NULL, trait, NULL)) stopArg("'trait' must be the survival trait of 'newdata', Surv(time, event)")
  surv <- survivalTrait(trait, n)
  known <- !is.na(high) & surv$known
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
  time <- surv$value[known, "time"]
  event <- surv$value[known, "event"]
  y <- fixedPoint(event - coxExpected(model$null, time, x), model$scale) / model$scale
  c(twoSampleT(high[known], y), logRankTest(high[known], time, event))
}

survivalStatistic <- function() {
  newStatistic(
    name = "survival", selects = selectsSurvival,
    prepare = survivalPrepare, fit = survivalFit, columns = quantitativeColumns,
    cells = survivalCells, modelScores = survivalScores, testScores = quantitativeTestScores,
    checkFolds = countFolds, drawFolds = eventDraw, permute = permutedWeighting, nullBlock = permutationBlock,
    permutedBest = weightedPermutedBest, fields = survivalFields, label = "t statistic", rankColumn = "t",
    scoreColumns = c(quantitativeNames, logRankNames), classifies = FALSE, who = whoCounted,
    settings = weightedSettings, scoredAs = survivalScoredAs, searchLines = survivalSearchLines,
    summaryLines = survivalSummaryLines, modelLines = printSurvivalModel,
    modelSummaryLines = printSurvivalModelSummary, cvLines = quantitativeCvLines, testingText = ", testing t ",
    permutedLabel = tLabel, drawCell = drawEventsCell, legend = eventsLegend, annotate = survivalAnnotate,
    scoreNew = survivalScoreNew, counted = "events")
}
