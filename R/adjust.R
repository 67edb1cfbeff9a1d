# The weighted statistics: covariate-adjusted case-control (GMDR) and
# quantitative-trait (QMDR) analyses, and the template they share. Each
# individual carries a score: case-control status less the probability a
# logistic null model of the covariates gives it, or a quantitative trait
# (less what a linear model of the covariates predicts). Scores are rounded
# once to fixed point, so every sum over a genotype cell is exact, and the
# native scans sum them per cell as weights.

# Fixed point: a score s is held as the whole number round(s x scale), the
# scale a power of two chosen so that the largest magnitude is at most
# kFixedPointMost and at most 2^53 / N, N the individuals scored. Every cell
# sum and every total of sums (as R's model tables add them) is then within
# 2^53: exact in 64-bit integers and in R's doubles alike. The products of a
# sum with a count of individuals that a quantitative cell is judged by are
# formed natively in 128 bits, never in R. Up to N = 2^33 the scale is
# limited by kFixedPointMost alone.
kFixedPointMost <- 2^20

fixedPointScale <- function(scores, n) {
  most <- max(abs(scores), 0)
  limit <- min(kFixedPointMost, floor(2^53 / max(1, n)))
  if (most == 0) return(1)
  scale <- 2^floor(log2(limit / most))
  while (most * scale > limit) scale <- scale / 2
  scale
}

fixedPoint <- function(scores, scale) round(scores * scale)

# The side of the boundary a cell whose sum lies exactly on it takes: NA for
# the default of each kind (case-control and survival sums low,
# quantitative means high), TRUE high, FALSE low, as the tie rule says. An
# analysis carries its choice as `boundary` of its input (weightedInput()),
# which every scan and table of it takes. The labelling rule itself lives
# in the native library (weightedLabels()), the one place scans and models
# both take it from.
kDefaultBoundary <- NA
tieBoundary <- function(ties) c(default = kDefaultBoundary, high = TRUE, low = FALSE)[[ties]]

# TRUE where a cell is high: `sums` and `counts` are the cells' fixed-point
# sums and individuals; `kind` is the native kind of analysis (see
# weightedKinds()).
weightedLabels <- function(sums, counts, kind, boundary = kDefaultBoundary) {
  .Call("mdrWeightedLabels", as.double(sums), as.double(counts), as.integer(kind),
        as.logical(boundary), FALSE, PACKAGE = "Varnok")
}

# The checked covariates as a numeric design matrix without intercept, one
# row per individual (factors and text expanded as model.matrix() does);
# rows with a missing value stay NA.
covariateMatrix <- function(covariates, n) {
  if (is.data.frame(covariates)) {
    if (!ncol(covariates)) stopArg("'covariates' has no columns")
    ok <- vapply(covariates, function(x) is.numeric(x) || is.factor(x) || is.character(x) || is.logical(x), TRUE)
    if (!all(ok)) stopArg("'covariates' columns must be numeric, logical, factors or text; not ",
                          listSome(names(covariates)[!ok]))
    complete <- stats::complete.cases(covariates)
    if (!any(complete)) stopArg("no individual has every covariate")
    frame <- covariates[complete, , drop = FALSE]
    design <- stats::model.matrix(~ ., stats::model.frame(~ ., frame, na.action = stats::na.pass))
    design <- design[, colnames(design) != "(Intercept)", drop = FALSE]
    x <- matrix(NA_real_, nrow(covariates), ncol(design), dimnames = list(NULL, colnames(design)))
    x[complete, ] <- design
    names <- names(covariates)
  } else if ((is.numeric(covariates) || is.logical(covariates)) && length(dim(covariates)) <= 2L) {
    x <- as.matrix(covariates)
    storage.mode(x) <- "double"
    if (!ncol(x)) stopArg("'covariates' has no columns")
    if (is.null(colnames(x))) colnames(x) <- paste0("covariate", seq_len(ncol(x)))
    names <- colnames(x)
  } else {
    stopArg("'covariates' must be a numeric matrix or a data frame, one row per individual")
  }
  if (nrow(x) != n) stopArg("'covariates' has ", nrow(x), " rows but 'geno' has ", n, " rows")
  if (any(is.infinite(x))) stopArg("'covariates' has infinite values")
  list(x = x, names = names, complete = stats::complete.cases(covariates))
}

# A quantitative trait checked, with the individuals who have it.
checkTrait <- function(trait, n) {
  if (!is.numeric(trait) || is.object(trait) || sum(dim(trait) > 1L) > 1L) {
    stopArg("'trait' must be a numeric vector, one value per individual")
  }
  if (length(trait) != n) stopArg("'trait' has ", length(trait), " values but 'geno' has ", n, " rows")
  if (all(is.na(trait))) stopArg("'trait' has no value that is not missing")
  if (any(is.infinite(trait))) stopArg("'trait' has infinite values")
  trait <- as.vector(as.double(trait))
  list(value = trait, known = !is.na(trait))
}

# The input of a weighted analysis: the individuals kept (complete
# covariates and trait), their genotypes as genotypeInput() gives them,
# their status (0 for everybody of a trait), the trait and the covariate
# design. One message says how many were left out. `traitOf(trait, n)`
# checks a trait (its `value` and which individuals are `known`); NULL for
# a case-control analysis.
weightedInput <- function(geno, status, trait, covariates, threshold = NULL, ties = "default", packing = TRUE,
                          traitOf = NULL) {
  if (!is.null(threshold)) {
    stopArg("'threshold' has no part in a covariate-adjusted, quantitative or survival analysis")
  }
  withTrait <- !is.null(traitOf)
  if (withTrait && !is.null(status)) stopArg("give 'status' or 'trait', not both")
  n <- nrow(geno)
  if (is.null(n)) stopArg("'geno' must be a matrix, a data frame or an \"mdrData\" object")
  known <- rep(TRUE, n)
  missing <- character(0)  # what an individual may lack
  if (withTrait) {
    checked <- traitOf(trait, n)
    trait <- checked$value
    known <- checked$known
    missing <- "trait"
  } else if (is.null(status) && inherits(geno, "mdrData")) {
    status <- geno$status
    known <- !is.na(status)
    missing <- "status"
  }
  design <- if (!is.null(covariates)) covariateMatrix(covariates, n)
  if (!is.null(design)) {
    known <- known & design$complete
    missing <- c(missing, "covariate")
  }
  if (!any(known)) stopArg("no individual has every ", paste(missing, collapse = " and "))
  if (!all(known)) {
    message(sum(!known), " individual", if (sum(!known) > 1) "s", " with a missing ",
            paste(missing, collapse = " or "), " left out")
  }
  rows <- which(known)
  kept <- if (all(known)) geno else geno[rows, , drop = FALSE]
  casesLevel <- if (withTrait) NULL else statusCasesLevel(status)
  status <- if (withTrait) rep(0, length(rows)) else if (is.null(status)) NULL else status[rows]
  input <- genotypeInput(kept, status, bothClasses = !withTrait, packing = packing)
  if (withTrait) trait <- if (is.null(dim(trait))) trait[rows] else trait[rows, , drop = FALSE]
  status <- input$status
  list(input = input, status = status, n = length(status), cases = if (!withTrait) sum(status == 1),
       controls = if (!withTrait) sum(status == 0), casesLevel = casesLevel, trait = trait,
       x = if (!is.null(design)) design$x[rows, , drop = FALSE], covariates = design$names, left = sum(!known),
       ties = ties, boundary = tieBoundary(ties), rows = rows)
}

caseControlPrepare <- function(geno, status, trait, covariates, threshold, ties, packing) {
  c(weightedInput(geno, status, NULL, covariates, threshold, ties, packing), list(kind = "case-control"))
}

quantitativePrepare <- function(geno, status, trait, covariates, threshold, ties, packing) {
  data <- weightedInput(geno, status, trait, covariates, threshold, ties, packing, traitOf = checkTrait)
  if (length(unique(data$trait)) < 2L) stopArg("'trait' is constant; a quantitative analysis needs it to vary")
  c(data, list(kind = "quantitative"))
}

# The null models: coefficients fitted on some individuals (`train`,
# logical), aliased ones 0 so that predictions stay defined, and the scores
# they give any individuals (`rows`): the status less its fitted
# probability (logistic regression on the covariates), or the trait less
# its prediction (linear regression).
logisticNull <- function(data, train) {
  response <- data$status[train]
  x <- nullDesign(data, train)[, -1L, drop = FALSE]
  checkNullSize(ncol(x) + 1L, length(response), "the status")
  fitted <- function() {
    if (ncol(x)) stats::glm(response ~ x, family = stats::binomial())
    else stats::glm(response ~ 1, family = stats::binomial())
  }
  got <- fitCollecting(fitted)
  coef <- stats::coef(got$fit)
  if (ncol(x)) {
    names(coef) <- c("(Intercept)", colnames(x))
    p <- stats::fitted(got$fit)
    # A null model that predicts every status leaves no score to scan.
    if (all(abs(response - p) < 1e-6)) {
      stopArg("the covariates (", listSome(data$covariates), ") separate cases from controls completely: ",
              "the null model predicts every status, so nothing is left to adjust. Leave out the ",
              "covariates that determine the status")
    }
    # A probability this near 0 or 1 (a linear predictor beyond about 14)
    # comes of coefficients running off to infinity, as under separation,
    # whether or not glm() noticed.
    eps <- 1e-6
    affected <- userRows(data, which(train)[p > 1 - eps | p < eps])
    aliased <- colnames(x)[is.na(coef[-1L])]
    involved <- setdiff(if (length(got$said) || length(affected)) runawayCovariates(coef[-1L], x), aliased)
    signalNull(nullWarning(got$said, aliased, involved, affected, "the status"))
  }
  nullCoefficients(got$fit)
}

logisticScores <- function(data, coef, rows) {
  data$status[rows] - stats::plogis(as.vector(nullDesign(data, rows) %*% coef))
}

linearNull <- function(data, train) {
  response <- data$trait[train]
  x <- nullDesign(data, train)[, -1L, drop = FALSE]
  checkNullSize(ncol(x) + 1L, length(response), "the trait")
  fit <- if (ncol(x)) stats::lm(response ~ x) else stats::lm(response ~ 1)
  if (ncol(x)) {
    # Covariates that predict the trait exactly leave no score to scan.
    if (all(abs(stats::residuals(fit)) <= 1e-8 * max(abs(response - mean(response))))) {
      stopArg("the covariates (", listSome(data$covariates), ") predict the trait exactly: nothing is left ",
              "to adjust. Leave out the covariates that determine the trait")
    }
    aliased <- colnames(x)[is.na(stats::coef(fit)[-1L])]
    signalNull(nullWarning(character(0), aliased, character(0), integer(0), "the trait"))
  }
  nullCoefficients(fit)
}

linearScores <- function(data, coef, rows) data$trait[rows] - as.vector(nullDesign(data, rows) %*% coef)

nullCoefficients <- function(fit) {
  coef <- stats::coef(fit)
  coef[is.na(coef)] <- 0
  coef
}

nullDesign <- function(data, rows) {
  n <- sum(rows)
  cbind(rep(1, n), if (!is.null(data$x)) data$x[rows, , drop = FALSE])
}

# The native kinds of weighted analysis, by their number: how the scans
# label cells and score combinations, and the score columns they return
# (the ranking score last).
quantitativeNames <- c("nHigh", "nLow", "meanHigh", "meanLow", "t")
weightedKinds <- function() {
  tNames <- c("nHigh", "nLow", "sumHigh", "sumLow", "spare1", "spare2", "t")
  list(list(kind = 0L, scoreNames = scoreNames, rankColumn = "balancedAccuracy"),  # sign of the sum, accuracy
       list(kind = 1L, scoreNames = tNames, rankColumn = "t"),  # mean against the overall mean, two-sample t
       list(kind = 2L, scoreNames = tNames, rankColumn = "t"))  # sign of the sum, two-sample t (survival)
}

# The scorer of a weighted scan: fixed-point weights in row order, the
# native kind (0 or FALSE case-control, 1 or TRUE quantitative, 2
# survival) and the side of the boundary; `null` and `scoresOf` are the
# null model fitted and the function that scores any individuals under it
# (for testing sets); `offset` is what the scores' means add to be on the
# scale of the trait (its mean when the trait is only centred).
weighting <- function(scores, kind, boundary = kDefaultBoundary, null = NULL, scoresOf = NULL, offset = 0) {
  scale <- fixedPointScale(scores, length(scores))
  native <- weightedKinds()[[as.integer(kind) + 1L]]
  structure(list(scan = scanWeightedRange, tile = NULL, rankColumn = native$rankColumn,
                 scoreNames = native$scoreNames, weights = fixedPoint(scores, scale), scale = scale,
                 kind = native$kind, boundary = boundary, null = null, scoresOf = scoresOf,
                 offset = offset),
            class = "mdrScorer")
}

# A statistic's fit: its null model on the training individuals, their
# scores as weights.
weightedFit <- function(data, train, fitNull, scoresOf, kind, offsetOf = noOffset) {
  null <- fitNull(data, train)
  weighting(scoresOf(data, null, train), kind, data$boundary, null, scoresOf, offsetOf(data, null))
}

noOffset <- function(data, null) 0

# Without covariates a trait is only centred on its training mean (the null
# model's intercept), which its means add back; with covariates they stay
# means of the trait less its covariate prediction, the scale the scan uses.
traitOffset <- function(data, null) if (is.null(data$x)) null[[1]] else 0

caseControlFit <- function(data, train) weightedFit(data, train, logisticNull, logisticScores, 0L)
quantitativeFit <- function(data, train) weightedFit(data, train, linearNull, linearScores, 1L, traitOffset)

scanWeightedRange <- function(scorer, range, packed, order, top, anchor, threads) {
  out <- .Call("mdrScanWeighted", packed, as.integer(order), as.double(scorer$weights), as.integer(scorer$kind),
               as.logical(scorer$boundary), as.integer(top), as.double(range[1]), as.double(range[2]),
               as.integer(anchor), as.integer(threads), -1L, PACKAGE = "Varnok")
  namedScores(out, scorer$scoreNames)
}

# What a scorer's means add to be on the trait's scale; 0 for scorers made
# before they carried it.
scorerOffset <- function(scorer) if (is.null(scorer$offset)) 0 else scorer$offset

# The scores of found quantitative models as the columns of a table of models.
quantitativeColumns <- function(scores, scorer) {
  offset <- scorerOffset(scorer)
  out <- cbind(scores[, c("nHigh", "nLow"), drop = FALSE],
               scores[, "sumHigh"] / scorer$scale / scores[, "nHigh"] + offset,
               scores[, "sumLow"] / scorer$scale / scores[, "nLow"] + offset, scores[, "t"])
  colnames(out) <- quantitativeNames
  out
}

weightedFields <- function(data, scorer) {
  list(threshold = NULL, ties = data$ties, adjustment = adjustmentOf(data), scale = scorer$scale)
}

# What the result of a weighted analysis records of it.
adjustmentOf <- function(data) list(kind = data$kind, covariates = data$covariates, left = data$left)

covariatesText <- function(adjustment) {
  if (length(adjustment$covariates)) paste0(", adjusted for ", paste(adjustment$covariates, collapse = ", "))
  else ", unadjusted"
}

caseControlScoredAs <- function(x, suffix = "") {
  paste0("\nScored as case-control", covariatesText(x$adjustment), suffix)
}

# Means of a trait with covariates are of its residuals: prints that show
# means (searches and models) say so.
quantitativeScoredAs <- function(x, suffix = "") {
  showsMeans <- !inherits(x, c("mdrCV", "mdrPermutationTest", "summary.mdrCV", "summary.mdrPermutationTest"))
  scale <- if (showsMeans && length(x$adjustment$covariates)) "; means are of the trait less its covariate prediction"
  paste0("\nScored as quantitative trait", covariatesText(x$adjustment), suffix, scale)
}

weightedSettings <- function(x, digits = 4) tiesText(x$ties)

# The two-sample t statistic (pooled variance) of `y` between the
# individuals labelled high and low (NA: unclassified), with the sizes and
# means of the groups (plus `offset`). t is NaN where it is undefined (a
# side empty, or no degree of freedom for the pooled variance) and infinite
# where the pooled variance is 0 and the means differ.
twoSampleT <- function(high, y, offset = 0) {
  ok <- !is.na(high)
  a <- y[ok & high]
  b <- y[ok & !high]
  t <- if (length(a) && length(b) && length(a) + length(b) > 2) {
    pooled <- (sum((a - mean(a))^2) + sum((b - mean(b))^2)) / (length(a) + length(b) - 2)
    (mean(a) - mean(b)) / sqrt(pooled * (1 / length(a) + 1 / length(b)))
  } else NaN
  c(nHigh = length(a), nLow = length(b), meanHigh = mean(a) + offset, meanLow = mean(b) + offset, t = t)
}

# The cells of a model from fixed-point weights: sums, counts and labels.
weightedTable <- function(cell, weights, size, kind, boundary = kDefaultBoundary) {
  ok <- !is.na(cell)
  sums <- vapply(split(weights[ok], factor(cell[ok], levels = seq_len(size))), sum, 0)
  counts <- tabulate(cell[ok], size)
  list(sum = sums, n = counts, high = weightedLabels(sums, counts, kind, boundary))
}

caseControlCells <- function(data, scorer, cell, size, genotypes) {
  table <- weightedTable(cell, scorer$weights, size, scorer$kind, scorer$boundary)
  data.frame(genotypes, cases = tabulate(cell[data$status == 1], size),
             controls = tabulate(cell[data$status == 0], size), n = table$n, score = table$sum / scorer$scale,
             sum = table$sum, highRisk = table$high, check.names = FALSE)
}

quantitativeCells <- function(data, scorer, cell, size, genotypes) {
  table <- weightedTable(cell, scorer$weights, size, scorer$kind, scorer$boundary)
  data.frame(genotypes, n = table$n, mean = table$sum / scorer$scale / table$n + scorerOffset(scorer), sum = table$sum,
             highRisk = table$high, check.names = FALSE)
}

# A quantitative model's scores: t of its individuals' scores between high and low.
quantitativeScores <- function(data, scorer, labels) {
  twoSampleT(labels == 1L, scorer$weights / scorer$scale, scorerOffset(scorer))
}

# Testing scores of combinations (1-based columns, one per row): each
# table's cells labelled from the training individuals' weights, the testing
# individuals scored by the training fit and judged by `tested(data,
# labels, train, weights, scale)`.
weightedTestScores <- function(data, scorer, packed, train, combos, tested) {
  testing <- fixedPoint(scorer$scoresOf(data, scorer$null, !train), scorer$scale)
  out <- t(apply(combos, 1, function(columns) {
    cell <- cellIndex(unpackGenotypes(packed, NULL, columns))
    table <- weightedTable(cell[train], scorer$weights, 3L^length(columns), scorer$kind, scorer$boundary)
    tested(data, as.integer(table$high)[cell[!train]], train, testing, scorer$scale)
  }))
  matrix(out, nrow(combos), dimnames = list(NULL, c("testing", "TP", "FP", "TN", "FN")))
}

caseControlTested <- function(data, labels, train, weights, scale) {
  s <- scorePredictions(labels, data$status[!train])
  c(s[["balancedAccuracy"]], s[c("TP", "FP", "TN", "FN")])
}

quantitativeTested <- function(data, labels, train, weights, scale) {
  c(twoSampleT(labels == 1L, weights / scale)[["t"]], rep(NA_real_, 4))
}

caseControlTestScores <- function(data, scorer, packed, train, combos) {
  weightedTestScores(data, scorer, packed, train, combos, caseControlTested)
}

quantitativeTestScores <- function(data, scorer, packed, train, combos) {
  weightedTestScores(data, scorer, packed, train, combos, quantitativeTested)
}

# Folds of a trait: individuals shuffled and dealt round-robin.
randomFolds <- function(n, folds) {
  fold <- integer(n)
  fold[sample.int(n)] <- (seq_len(n) - 1L) %% folds + 1L
  fold
}

countFolds <- function(folds, data) {
  n <- data$n
  if (!isWholeNumber(folds, 2, n)) {
    stopArg("'folds' must be a whole number from 2 to ", n, " (the individuals), not ",
            listSome(as.character(folds)))
  }
  as.integer(folds)
}

# The same individuals in another order of their status, trait and
# covariates (row i takes those of row perm[i]): the genotypes stay.
permutedWeighting <- function(data, perm) {
  data$status <- data$status[perm]
  if (!is.null(data$trait)) data$trait <- if (is.null(dim(data$trait))) data$trait[perm] else data$trait[perm, , drop = FALSE]
  if (!is.null(data$x)) data$x <- data$x[perm, , drop = FALSE]
  data
}

# The best score of each order (a column) under every permutation (a row),
# in order: each permutation gives the genotypes of row perm[i] to row i,
# which keeps its own scores, and is packed once and scanned as a search is.
# Each order's time is sampled once (`schedule`, see permutationSchedule()):
# a permutation costs what the scan of the data does.
weightedPermutedBest <- function(data, scorer, packed, orders, blocks, sizes, threads, progress, schedule = NULL) {
  seconds <- lapply(orders, function(k) {
    if (!is.null(schedule)) {
      schedule$perPermutation(packed, k, scorer, threads, function() scanSeconds(packed, k, scorer, -1L, threads))
    }
  })
  best <- lapply(blocks, function(perms) {
    lapply(seq_len(ncol(perms)), function(j) {
      permuted <- packedSubset(packed, perms[, j], NULL, data$status)
      vapply(seq_along(orders), function(i) {
        out <- bestScore(scanOrder(permuted, orders[i], scorer, 1L, -1L, threads, seconds = seconds[[i]]), scorer)
        progress()
        out
      }, numeric(1))
    })
  })
  matrix(unlist(best), sum(sizes), length(orders), byrow = TRUE)
}

tLabel <- function(statistic) {
  if (statistic == "accuracy") "best t statistic" else "cross-validated testing t statistic"
}

# The cells of a weighted model as print() lists them, then its scores.
printWeightedCells <- function(x, digits) {
  cells <- x$cells
  cells$risk <- ifelse(cells$highRisk, "high", "low")
  cells$highRisk <- NULL
  cells$sum <- NULL
  print(cells[cells$n > 0, , drop = FALSE], digits = digits, row.names = FALSE)
}

weightedCellCounts <- function(x) {
  cat("Cells: ", x$cells[["high"]], " high, ", x$cells[["low"]], " low, ", x$cells[["empty"]], " empty\n", sep = "")
}

caseControlScoreLines <- function(x, association, digits) {
  cat(scoresLine(x$scores, digits), "\n", associationLine(association, digits), "\n", sep = "")
}

quantitativeScoreLines <- function(x, digits) {
  s <- x$scores
  cat("On these individuals: t ", format(s[["t"]], digits = digits), ", mean high ",
      format(s[["meanHigh"]], digits = digits), " (", s[["nHigh"]], "), mean low ",
      format(s[["meanLow"]], digits = digits), " (", s[["nLow"]], ")\n", sep = "")
}

printCaseControlModel <- function(x, digits) {
  printWeightedCells(x, digits)
  caseControlScoreLines(x, modelAssociation(x), digits)
}

printCaseControlModelSummary <- function(x, digits) {
  weightedCellCounts(x)
  caseControlScoreLines(x, x$association, digits)
}

printQuantitativeModel <- function(x, digits) {
  printWeightedCells(x, digits)
  quantitativeScoreLines(x, digits)
}

printQuantitativeModelSummary <- function(x, digits) {
  weightedCellCounts(x)
  quantitativeScoreLines(x, digits)
}

quantitativeSearchLines <- function(models, digits) {
  if (!nrow(models)) return("No combination has a t statistic above 0.")
  shown <- models[c("order", "rank", "snps", "t", "meanHigh", "meanLow", "nHigh", "nLow")]
  c(tableLines(shown, digits),
    "t: two-sample t statistic of the trait, high against low cells; meanHigh, meanLow: their means")
}

quantitativeSummaryLines <- function(best, digits) {
  if (nrow(best)) tableLines(best, digits) else "No combination has a t statistic above 0."
}

quantitativeCvLines <- function(orders, folds, digits) {
  shown <- data.frame(order = orders$order, snps = orders$snps,
                      consistency = paste0(orders$consistency, "/", folds),
                      training = orders$training, testing = orders$testing,
                      testingSD = orders$testingSD, stringsAsFactors = FALSE)
  c(tableLines(shown, digits),
    "training, testing: mean t statistic of the folds' best models; testingSD: its spread over the folds")
}

# Covariate-adjusted case-control: a cell is high risk when its scores (the
# status less the null model's probability) sum above 0; models are ranked
# by balanced accuracy against the status, as without covariates.
caseControlStatistic <- function() {
  newStatistic(
    name = "case-control", selects = selectsCovariates,
    prepare = caseControlPrepare, fit = caseControlFit, columns = nativeColumns,
    cells = caseControlCells, modelScores = classScores,
    testScores = caseControlTestScores, checkFolds = classFolds,
    drawFolds = stratifiedDraw, permute = permutedWeighting,
    nullBlock = permutationBlock, permutedBest = weightedPermutedBest,
    fields = weightedFields, label = "Balanced accuracy", rankColumn = "balancedAccuracy",
    scoreColumns = scoreNames, classifies = TRUE, who = whoWithClasses, settings = weightedSettings,
    scoredAs = caseControlScoredAs, searchLines = classSearchLines, summaryBest = classSummaryBest,
    summaryLines = classSummaryLines, modelLines = printCaseControlModel,
    modelSummaryLines = printCaseControlModelSummary, cvOrders = classCvOrders, cvLines = classCvLines,
    testingText = ", testing accuracy ", permutedLabel = accuracyLabel)
}

# A quantitative trait: a cell is high when the mean of its scores (the
# trait less its null prediction) is at least that of everybody genotyped;
# models are ranked by the two-sample t statistic between high and low.
quantitativeStatistic <- function() {
  newStatistic(
    name = "quantitative", selects = selectsTrait,
    prepare = quantitativePrepare, fit = quantitativeFit, columns = quantitativeColumns,
    cells = quantitativeCells, modelScores = quantitativeScores, testScores = quantitativeTestScores,
    checkFolds = countFolds, drawFolds = randomDraw,
    permute = permutedWeighting, nullBlock = permutationBlock,
    permutedBest = weightedPermutedBest, fields = weightedFields, label = "t statistic", rankColumn = "t",
    scoreColumns = quantitativeNames, classifies = FALSE, who = whoCounted, settings = weightedSettings,
    scoredAs = quantitativeScoredAs, searchLines = quantitativeSearchLines, summaryLines = quantitativeSummaryLines,
    modelLines = printQuantitativeModel, modelSummaryLines = printQuantitativeModelSummary,
    cvLines = quantitativeCvLines, testingText = ", testing t ", permutedLabel = tLabel,
    drawCell = drawMeanCell, legend = meanLegend, scoreNew = quantitativeScoreNew)
}

# mdrScore() of a quantitative model, which it does not score.
quantitativeScoreNew <- function(model, newdata, status, trait, covariates) {
  stopArg("mdrScore() scores case-control models; 'model' is of a quantitative trait")
}
