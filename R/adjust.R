# Covariate-adjusted (GMDR), quantitative-trait (QMDR) and survival (Cox-MDR)
# analyses. Each individual carries a score: case-control status less the
# probability a logistic null model of the covariates gives it, a
# quantitative trait (less what a linear model of the covariates predicts),
# or the martingale residual of a survival trait under a Cox model of the
# covariates (R/survival.R). Scores are rounded
# once to fixed point, so every sum over a genotype cell is exact, and the
# native scans sum them per cell as weights.

# Fixed point: a score s is held as the whole number round(s x scale), the
# scale a power of two chosen so that the largest magnitude is at most
# kFixedPointMost and at most 2^53 / N^2, N the individuals scored. Every
# cell sum is then below 2^53 / N and every product of a sum with a count of
# individuals (what a quantitative cell is judged by) below 2^53: exact in
# 64-bit integers and in R's doubles alike.
kFixedPointMost <- 2^20

fixedPointScale <- function(scores, n) {
  most <- max(abs(scores), 0)
  limit <- min(kFixedPointMost, floor(2^53 / max(1, n)^2))
  if (most == 0) return(1)
  scale <- 2^floor(log2(limit / most))
  while (most * scale > limit) scale <- scale / 2
  scale
}

fixedPoint <- function(scores, scale) round(scores * scale)

# The side of the boundary a cell whose sum lies exactly on it takes: NA for
# the default of each kind (case-control and survival sums low, quantitative
# means high), TRUE high,
# FALSE low, as the tie rule says. An analysis carries its choice as
# `boundary` of its input (weightedInput()), which every scan and table of it
# takes. The labelling rule itself lives in the native library
# (weightedLabels()), the one place scans and models both take it from.
kDefaultBoundary <- NA
tieBoundary <- function(ties) c(default = kDefaultBoundary, high = TRUE, low = FALSE)[[ties]]

# The kinds of weighted analysis and the codes the native scans know them
# by: how a cell is labelled (sign of its sum, or its mean against the
# overall mean) and how a combination is scored (balanced accuracy or t).
weightedKinds <- c("case-control" = 0L, quantitative = 1L, survival = 2L)

# A kind by name, or FALSE / TRUE for case-control / quantitative.
weightedKind <- function(kind) {
  if (is.logical(kind)) names(weightedKinds)[kind + 1L] else match.arg(kind, names(weightedKinds))
}

# TRUE where a cell is high: `sums` and `counts` are the cells' fixed-point
# sums and individuals.
weightedLabels <- function(sums, counts, kind, boundary = kDefaultBoundary) {
  .Call("mdrWeightedLabels", as.double(sums), as.double(counts), weightedKinds[[weightedKind(kind)]],
        as.logical(boundary), PACKAGE = "Varnok")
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

checkTrait <- function(trait, n) {
  if (!is.numeric(trait) || is.object(trait) || sum(dim(trait) > 1L) > 1L) {
    stopArg("'trait' must be a numeric vector, one value per individual")
  }
  if (length(trait) != n) stopArg("'trait' has ", length(trait), " values but 'geno' has ", n, " rows")
  if (all(is.na(trait))) stopArg("'trait' has no value that is not missing")
  if (any(is.infinite(trait))) stopArg("'trait' has infinite values")
  as.vector(as.double(trait))
}

# The input of an adjusted, quantitative or survival analysis: the
# individuals kept (complete covariates and trait), their genotypes as
# genotypeInput() gives them, their status (0 for everybody of a trait), the
# trait (a survival trait as `time` and `event`), the covariate design and
# the `kind` of analysis. One message says how many were left out.
weightedInput <- function(geno, status, trait, covariates, threshold = NULL, ties = "default") {
  if (!is.null(threshold)) {
    stopArg("'threshold' has no part in a covariate-adjusted or quantitative analysis")
  }
  survival <- isSurvivalTrait(trait)
  quantitative <- !is.null(trait)  # scored against a trait, not a status
  if (quantitative && !is.null(status)) stopArg("give 'status' or 'trait', not both")
  n <- nrow(geno)
  if (is.null(n)) stopArg("'geno' must be a matrix, a data frame or an \"mdrData\" object")
  known <- rep(TRUE, n)
  missing <- character(0)  # what an individual may lack
  if (survival) {
    trait <- survivalTrait(trait, n)
    known <- !is.na(trait$time) & !is.na(trait$event)
    missing <- "trait"
  } else if (quantitative) {
    trait <- checkTrait(trait, n)
    known <- !is.na(trait)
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
  casesLevel <- if (quantitative) NULL else statusCasesLevel(status)
  status <- if (quantitative) rep(0, length(rows)) else if (is.null(status)) NULL else status[rows]
  input <- genotypeInput(kept, status, bothClasses = !quantitative, packing = TRUE)
  time <- event <- NULL
  if (survival) {
    time <- trait$time[rows]
    event <- trait$event[rows]
    checkEvents(event)
    trait <- NULL
  } else if (quantitative) {
    trait <- trait[rows]
    if (length(unique(trait)) < 2L) stopArg("'trait' is constant; a quantitative analysis needs it to vary")
  }
  x <- if (!is.null(design)) design$x[rows, , drop = FALSE]
  kind <- if (survival) "survival" else weightedKind(quantitative)
  list(input = input, status = input$status, trait = trait, time = time, event = event, x = x,
       quantitative = quantitative, kind = kind, covariates = design$names, casesLevel = casesLevel,
       left = sum(!known), ties = ties, boundary = tieBoundary(ties))
}

# The null model's coefficients fitted on some individuals (`train`,
# logical): logistic regression of the status, or linear regression of the
# trait, on an intercept and the covariates; aliased coefficients are 0, so
# predictions stay defined. A survival trait's Cox model is coxNullFit()'s.
nullFit <- function(w, train) {
  if (w$kind == "survival") return(coxNullFit(w, train))
  response <- if (w$quantitative) w$trait[train] else w$status[train]
  x <- nullDesign(w, train)[, -1L, drop = FALSE]
  fit <- if (w$quantitative) {
    if (ncol(x)) stats::lm(response ~ x) else stats::lm(response ~ 1)
  } else {
    fitted <- function() {
      if (ncol(x)) stats::glm(response ~ x, family = stats::binomial())
      else stats::glm(response ~ 1, family = stats::binomial())
    }
    withCallingHandlers(fitted(), warning = function(w) invokeRestart("muffleWarning"))
  }
  coef <- stats::coef(fit)
  coef[is.na(coef)] <- 0
  coef
}

nullDesign <- function(w, rows) {
  n <- sum(rows)
  cbind(rep(1, n), if (!is.null(w$x)) w$x[rows, , drop = FALSE])
}

# Scores of some individuals (`rows`, logical) under a fit: status less the
# fitted probability, the trait less its prediction, or the martingale
# residual of a survival trait.
nullScores <- function(w, coef, rows) {
  if (w$kind == "survival") return(coxResiduals(w, coef, rows))
  link <- as.vector(nullDesign(w, rows) %*% coef)
  if (w$quantitative) w$trait[rows] - link else w$status[rows] - stats::plogis(link)
}

# What a weighted scan needs: fixed-point weights in row order and the kind
# (see weightedKind()).
weighting <- function(scores, kind, boundary = kDefaultBoundary) {
  scale <- fixedPointScale(scores, length(scores))
  kind <- weightedKind(kind)
  list(weights = fixedPoint(scores, scale), scale = scale, kind = kind, quantitative = kind != "case-control",
       boundary = boundary)
}

scanWeightedRange <- function(range, packed, order, top, anchor, threads, weighted) {
  .Call("mdrScanWeighted", packed, as.integer(order), as.double(weighted$weights),
        weightedKinds[[weighted$kind]], as.logical(weighted$boundary), as.integer(top),
        as.double(range[1]), as.double(range[2]), as.integer(anchor), as.integer(threads), -1L,
        PACKAGE = "Varnok")
}

# Column names of the scores of models ranked by t (a quantitative or a
# survival trait): for survival the means are of martingale residuals.
quantitativeNames <- c("nHigh", "nLow", "meanHigh", "meanLow", "t")

# The scores of found models as the columns of a table of models.
weightedScores <- function(scores, weighted) {
  if (!weighted$quantitative) {
    colnames(scores) <- scoreNames
    return(scores)
  }
  out <- cbind(scores[, 1:2, drop = FALSE], scores[, 3] / weighted$scale / scores[, 1],
               scores[, 4] / weighted$scale / scores[, 2], scores[, 7])
  colnames(out) <- quantitativeNames
  out
}

# What the result of an adjusted, quantitative or survival analysis records
# of it.
adjustmentOf <- function(w) list(kind = w$kind, covariates = w$covariates, left = w$left)

adjustmentText <- function(adjustment) {
  kind <- c("case-control" = "case-control", quantitative = "quantitative trait",
            survival = "survival trait (Cox martingale residuals)")[[adjustment$kind]]
  covariates <- if (length(adjustment$covariates)) {
    paste0(", adjusted for ", paste(adjustment$covariates, collapse = ", "))
  } else ", unadjusted"
  paste0(kind, covariates)
}

isQuantitative <- function(x) identical(x$adjustment$kind, "quantitative")
isSurvival <- function(x) identical(x$adjustment$kind, "survival")
# Models of a quantitative or a survival trait are ranked by t, not by
# balanced accuracy, and have no status to be scored against.
rankedByT <- function(x) isQuantitative(x) || isSurvival(x)

# mdrSearch() with covariates or a trait.
adjustedSearch <- function(call, geno, status, trait, covariates, order, top, threshold, anchor, threads,
                           ties = "default") {
  w <- weightedInput(geno, status, trait, covariates, threshold, ties)
  input <- w$input
  snps <- input$snps
  order <- checkOrder(order)
  warnTooFewSnps(order, length(snps))
  top <- checkTop(top)
  anchor <- checkAnchor(anchor, snps)
  threads <- scanThreads(threads)
  packed <- inputPacked(input)
  warnUngenotyped(packed, snps)
  everyone <- rep(TRUE, length(w$status))
  weighted <- weighting(nullScores(w, nullFit(w, everyone), everyone), w$kind, w$boundary)
  shared <- sharedSource(input$source, w$status)
  anchorColumn <- if (is.null(anchor)) -1L else anchor - 1L
  tops <- lapply(order, function(k) {
    scanOrder(packed, k, 1, top, anchorColumn, threads, progress = TRUE, shared = shared, weighted = weighted)
  })
  found <- structure(list(
    models = modelsFrame(tops, order, snps, function(scores) weightedScores(scores, weighted)),
    call = call, n = length(w$status),
    cases = if (!w$quantitative) sum(w$status == 1), controls = if (!w$quantitative) sum(w$status == 0),
    snps = snps, threshold = NULL, ties = ties, order = order,
    anchor = if (is.null(anchor)) NULL else snps[anchor],
    combinations = stats::setNames(vapply(order, function(k) {
      combinationCount(length(snps), k, anchorColumn)
    }, numeric(1)), order),
    casesLevel = w$casesLevel, adjustment = adjustmentOf(w), scale = weighted$scale
  ), class = "mdrSearch")
  if (w$kind == "survival") found$logRank <- bestLogRanks(found$models, packed, snps, w, weighted)
  found
}

weightedSearchHeader <- function(x) {
  who <- if (rankedByT(x)) paste0(x$n, " individuals")
         else paste0(x$n, " individuals (", x$cases, " cases, ", x$controls, " controls)")
  headerText(paste0("MDR search of ", who, ", ", length(x$snps), " SNP", if (length(x$snps) != 1L) "s",
         ", order", if (length(x$order) > 1L) "s", " ", paste(x$order, collapse = ", "),
         tiesText(x$ties), if (!is.null(x$anchor)) paste0(", anchor ", x$anchor), "\n",
         "Scored as ", adjustmentText(x$adjustment)))
}

weightedModelLines <- function(x, digits) {
  models <- x$models
  if (!rankedByT(x)) {
    return(c(modelLines(models, digits), bestLine(models, digits)))
  }
  if (!nrow(models)) return("No combination has a t statistic above 0.")
  shown <- models[c("order", "rank", "snps", "t", "meanHigh", "meanLow", "nHigh", "nLow")]
  if (isSurvival(x)) {
    return(c(tableLines(shown, digits), paste0("t: two-sample t statistic of the martingale residuals, high ",
                                               "against low cells; meanHigh, meanLow: their means"),
             bestLogRankLines(x, digits)))
  }
  c(tableLines(shown, digits),
    "t: two-sample t statistic of the trait, high against low cells; meanHigh, meanLow: their means")
}

# The lines of a weighted model's header and cells.
weightedModelHeader <- function(x, digits) {
  headerText(paste0("MDR model ", paste(x$snps, collapse = " x "), " built from ", x$n, " individuals",
                    if (!rankedByT(x)) paste0(" (", x$cases, " cases, ", x$controls, " controls)"),
                    tiesText(x$ties), "\nScored as ", adjustmentText(x$adjustment)))
}

printWeightedModel <- function(x, digits) {
  cat(weightedModelHeader(x, digits), sep = "\n")
  cat(casesLine(x))
  cells <- x$cells
  cells$risk <- ifelse(cells$highRisk, "high", "low")
  cells$highRisk <- NULL
  cells$sum <- NULL
  print(cells[cells$n > 0, , drop = FALSE], digits = digits, row.names = FALSE)
  weightedScoreLines(x, modelAssociation(x), digits)
  invisible(x)
}

weightedScoreLines <- function(x, association, digits) {
  if (rankedByT(x)) {
    s <- x$scores
    cat("On these individuals: t ", format(s[["t"]], digits = digits), ", mean high ",
        format(s[["meanHigh"]], digits = digits), " (", s[["nHigh"]], "), mean low ",
        format(s[["meanLow"]], digits = digits), " (", s[["nLow"]], ")\n", sep = "")
    if (isSurvival(x)) cat(logRankLine(x$logRank, digits), "\n", sep = "")
  } else {
    cat(scoresLine(x$scores, digits), "\n", associationLine(association, digits), "\n", sep = "")
  }
}

printWeightedModelSummary <- function(x, digits) {
  cat(weightedModelHeader(x, digits), sep = "\n")
  cat(casesLine(x))
  cat("Cells: ", x$cells[["high"]], " high, ", x$cells[["low"]], " low, ", x$cells[["empty"]], " empty\n", sep = "")
  weightedScoreLines(x, x$association, digits)
  invisible(x)
}

# The two-sample t statistic (pooled variance) of `y` between the
# individuals labelled high and low (NA: unclassified), with the sizes and
# means of the groups.
twoSampleT <- function(high, y) {
  ok <- !is.na(high)
  a <- y[ok & high]
  b <- y[ok & !high]
  t <- if (length(a) && length(b) && length(a) + length(b) > 2) {
    pooled <- (sum((a - mean(a))^2) + sum((b - mean(b))^2)) / (length(a) + length(b) - 2)
    (mean(a) - mean(b)) / sqrt(pooled * (1 / length(a) + 1 / length(b)))
  } else 0
  c(nHigh = length(a), nLow = length(b), meanHigh = mean(a), meanLow = mean(b), t = t)
}

# The cells of a model from fixed-point weights: sums, counts and labels.
weightedTable <- function(cell, weights, size, kind, boundary = kDefaultBoundary) {
  ok <- !is.na(cell)
  sums <- vapply(split(weights[ok], factor(cell[ok], levels = seq_len(size))), sum, 0)
  counts <- tabulate(cell[ok], size)
  list(sum = sums, n = counts, high = weightedLabels(sums, counts, kind, boundary))
}

# mdrModel() with covariates or a trait.
adjustedModel <- function(call, geno, status, trait, covariates, snps, threshold, ties, dots) {
  choice <- modelDots(dots)
  chosen <- chosenSnps(snps, choice$order, choice$rank)
  # A model rebuilt from a search or cross-validation keeps its tie rule.
  if (is.null(ties)) ties <- if (is.null(chosen$ties)) "default" else chosen$ties
  w <- weightedInput(geno, status, trait, covariates, threshold, ties)
  input <- w$input
  columns <- checkSnps(splitSnps(chosen$snps, input$snps), input$snps)
  everyone <- rep(TRUE, length(w$status))
  fit <- nullFit(w, everyone)
  scores <- nullScores(w, fit, everyone)
  weighted <- weighting(scores, w$kind, w$boundary)
  cell <- cellIndex(inputColumns(input, columns))
  size <- 3L^length(columns)
  table <- weightedTable(cell, weighted$weights, size, w$kind, w$boundary)
  genotypes <- expand.grid(rep(list(0:2), length(columns)), KEEP.OUT.ATTRS = FALSE)
  names(genotypes) <- input$snps[columns]
  cells <- if (w$kind == "survival") {
    survivalCells(genotypes, cell, size, w$event, scores, table, weighted$scale)
  } else if (w$quantitative) {
    data.frame(genotypes, n = table$n, mean = table$sum / weighted$scale / table$n, sum = table$sum,
               highRisk = table$high, check.names = FALSE)
  } else {
    data.frame(genotypes, cases = tabulate(cell[w$status == 1], size),
               controls = tabulate(cell[w$status == 0], size), n = table$n,
               score = table$sum / weighted$scale, sum = table$sum, highRisk = table$high, check.names = FALSE)
  }
  model <- structure(list(snps = input$snps[columns], columns = columns, threshold = NULL, ties = ties,
                          cells = cells,
                          scores = NULL, n = length(w$status),
                          cases = if (!w$quantitative) sum(w$status == 1),
                          controls = if (!w$quantitative) sum(w$status == 0),
                          snpCount = length(input$snps), call = call, casesLevel = w$casesLevel,
                          adjustment = adjustmentOf(w), scale = weighted$scale),
                     class = "mdrModel")
  labels <- riskLabels(model, cell)
  if (w$kind == "survival") {
    model$scores <- twoSampleT(labels == 1L, weighted$weights / weighted$scale)
    model$logRank <- logRankTest(labels == 1L, w$time, w$event)
    model$null <- survivalNull(fit, w$x)
  } else if (w$quantitative) {
    model$scores <- twoSampleT(labels == 1L, weighted$weights / weighted$scale)
  } else {
    model$scores <- scorePredictions(labels, w$status)
    model$association <- riskAssociation(model$scores)
  }
  model
}

# Folds of a quantitative trait: individuals shuffled and dealt round-robin.
randomFolds <- function(n, folds) {
  fold <- integer(n)
  fold[sample.int(n)] <- (seq_len(n) - 1L) %% folds + 1L
  fold
}

checkWeightedFolds <- function(folds, w) {
  if (!w$quantitative) return(checkFolds(folds, w$status))
  n <- length(w$status)
  if (!is.numeric(folds) || length(folds) != 1L || is.na(folds) || folds != round(folds) ||
      folds < 2 || folds > n) {
    stopArg("'folds' must be a whole number from 2 to ", n, " (the individuals), not ",
            listSome(as.character(folds)))
  }
  as.integer(folds)
}

# Folds of a survival trait are stratified by event, so that every training
# set holds its share of the events.
weightedFolds <- function(w, folds) {
  switch(w$kind, survival = stratifiedFolds(w$event, folds), quantitative = randomFolds(length(w$trait), folds),
         stratifiedFolds(w$status, folds))
}

# The same individuals in another order of their status, trait and
# covariates (row i takes those of row perm[i]): the genotypes stay.
permutedWeighting <- function(w, perm) {
  w$status <- w$status[perm]
  if (!is.null(w$trait)) w$trait <- w$trait[perm]
  if (!is.null(w$time)) {
    w$time <- w$time[perm]
    w$event <- w$event[perm]
  }
  if (!is.null(w$x)) w$x <- w$x[perm, , drop = FALSE]
  w
}

# The cross-validation of an adjusted or quantitative analysis for given
# folds: per fold the null model is fitted on the training individuals, the
# search scans their scores, and the testing individuals' scores come from
# the training fit. Testing score: balanced accuracy, or the t statistic of
# the testing individuals' scores between the high and low cells.
weightedCrossValidate <- function(packed, snps, w, fold, order, top, anchor, threads) {
  folds <- max(fold)
  anchorColumn <- if (is.null(anchor)) -1L else anchor - 1L
  progress <- progressBar(folds * length(order))
  models <- vector("list", folds)
  for (f in seq_len(folds)) {
    train <- fold != f
    coef <- nullFit(w, train)
    weighted <- weighting(nullScores(w, coef, train), w$kind, w$boundary)
    testScores <- fixedPoint(nullScores(w, coef, !train), weighted$scale)
    status <- if (w$quantitative) rep(0, sum(train)) else w$status[train]
    training <- packedSubset(packed, which(train), NULL, status)
    models[[f]] <- do.call(rbind, lapply(order, function(k) {
      found <- scanOrder(training, k, 1, top, anchorColumn, threads, weighted = weighted)
      progress(sprintf("fold %d, order %d", f, k))
      if (!nrow(found$snps)) return(NULL)
      tested <- t(apply(found$snps, 1, function(columns) {
        genotypes <- unpackGenotypes(packed, NULL, columns)
        cell <- cellIndex(genotypes)
        table <- weightedTable(cell[train], weighted$weights, 3L^length(columns), w$kind, w$boundary)
        labels <- as.integer(table$high)[cell[!train]]
        if (w$quantitative) twoSampleT(labels == 1L, testScores / weighted$scale)
        else scorePredictions(labels, w$status[!train])
      }))
      key <- if (w$quantitative) "t" else "balancedAccuracy"
      data.frame(fold = f, order = k, rank = seq_len(nrow(found$snps)),
                 columns = I(split(found$snps, row(found$snps))),
                 training = found$scores[, 7], testing = tested[, key],
                 TP = if (w$quantitative) NA_real_ else tested[, 1], FP = if (w$quantitative) NA_real_ else tested[, 2],
                 TN = if (w$quantitative) NA_real_ else tested[, 3], FN = if (w$quantitative) NA_real_ else tested[, 4])
    }))
  }
  c(foldsSummary(models, snps, fold, order),
    list(n = length(w$status), cases = if (!w$quantitative) sum(w$status == 1),
         controls = if (!w$quantitative) sum(w$status == 0)))
}

# mdrCV() with covariates or a trait.
adjustedCV <- function(call, geno, status, trait, covariates, order, folds, seed, top, threshold, threads,
                       ties, dots) {
  w <- weightedInput(geno, status, trait, covariates, threshold, ties)
  input <- w$input
  dots <- checkDots(dots, "anchor", c(names(formals(mdrCV)), "anchor"))
  order <- checkOrder(order)
  warnTooFewSnps(order, length(input$snps))
  top <- checkTop(top)
  folds <- checkWeightedFolds(folds, w)
  anchor <- checkAnchor(dots$anchor, input$snps)
  threads <- scanThreads(threads)
  fold <- withSeed(seed, weightedFolds(w, folds))
  packed <- inputPacked(input)
  warnUngenotyped(packed, input$snps)
  result <- weightedCrossValidate(packed, input$snps, w, fold, order, top, anchor, threads)
  result$call <- call
  result$threshold <- NULL
  result$ties <- ties
  result$snps <- input$snps
  result$casesLevel <- w$casesLevel
  result$adjustment <- adjustmentOf(w)
  structure(result, class = "mdrCV")
}

# The best score of each order on the data, and under every permutation of
# the individuals' status, trait, covariates and scores together against
# their genotypes.
weightedAccuracyNull <- function(packed, w, order, n, seed, threads) {
  everyone <- rep(TRUE, length(w$status))
  weighted <- weighting(nullScores(w, nullFit(w, everyone), everyone), w$kind, w$boundary)
  perms <- withSeed(seed, lapply(seq_len(n), function(.) sample.int(length(w$status))))
  scanned <- order[order <= packed$snps]
  best <- function(p, k) {
    found <- scanOrder(p, k, 1, 1L, -1L, threads, weighted = weighted)$scores[, 7]
    if (length(found)) found else 0
  }
  observed <- vapply(scanned, function(k) best(packed, k), numeric(1))
  progress <- progressBar(n)
  null <- t(vapply(perms, function(perm) {
    # Row i gets the genotypes of row perm[i] and keeps its own scores.
    permuted <- packedSubset(packed, perm, NULL, if (w$quantitative) rep(0, length(perm)) else w$status)
    out <- vapply(scanned, function(k) best(permuted, k), numeric(1))
    progress()
    out
  }, numeric(length(scanned))))
  null <- matrix(null, n, length(scanned))
  at <- match(scanned, order)
  all <- matrix(NA_real_, n, length(order))
  all[, at] <- null
  list(observed = replace(rep(NA_real_, length(order)), at, observed), null = all)
}

weightedCvNull <- function(packed, snps, w, order, n, seed, dots, threads) {
  folds <- if (is.null(dots$folds)) 10L else checkWeightedFolds(dots$folds, w)
  top <- if (is.null(dots$top)) 1L else checkTop(dots$top)
  anchor <- checkAnchor(dots$anchor, snps)
  draws <- withSeed(seed, {
    first <- weightedFolds(w, folds)
    list(first = first, rest = lapply(seq_len(n), function(i) {
      permuted <- permutedWeighting(w, sample.int(length(w$status)))
      list(w = permuted, fold = weightedFolds(permuted, folds))
    }))
  })
  testing <- function(d) weightedCrossValidate(packed, snps, d$w, d$fold, order, top, anchor, threads)$orders$testing
  statisticNull(testing, list(w = w, fold = draws$first), draws$rest, length(order))
}

# mdrPermutationTest() with covariates or a trait.
adjustedPermutationTest <- function(call, geno, status, trait, covariates, order, n, seed, statistic,
                                    threshold, threads, ties, dots) {
  w <- weightedInput(geno, status, trait, covariates, threshold, ties)
  input <- w$input
  order <- checkOrder(order)
  warnTooFewSnps(order, length(input$snps))
  n <- checkPermutations(n)
  threads <- scanThreads(threads)
  checkPermutationDots(dots, statistic)
  packed <- inputPacked(input)
  warnUngenotyped(packed, input$snps)
  test <- if (statistic == "accuracy") {
    weightedAccuracyNull(packed, w, order, n, seed, threads)
  } else {
    weightedCvNull(packed, input$snps, w, order, n, seed, dots, threads)
  }
  permutationResult(test, list(n = n, statistic = statistic, order = order, threshold = NULL, ties = ties,
                               call = call, casesLevel = w$casesLevel, adjustment = adjustmentOf(w)))
}

# The name of the score that ranks models: plots and tables label by it.
statisticLabel <- function(x) {
  if (rankedByT(x)) "t statistic" else "Balanced accuracy"
}

weightedCvHeader <- function(x) {
  who <- if (rankedByT(x)) paste0(x$n, " individuals")
         else paste0(x$n, " individuals (", x$cases, " cases, ", x$controls, " controls)")
  headerText(paste0(x$folds, "-fold cross-validation of ", who, ", ", length(x$snps), " SNPs, order",
         if (length(x$order) > 1L) "s", " ", paste(x$order, collapse = ", "), tiesText(x$ties), "\n",
         "Scored as ", adjustmentText(x$adjustment), "; null model fitted on each training set"))
}

quantitativeCvLines <- function(orders, folds, digits) {
  shown <- data.frame(order = orders$order, snps = orders$snps,
                      consistency = paste0(orders$consistency, "/", folds),
                      training = orders$training, testing = orders$testing,
                      testingSD = orders$testingSD, stringsAsFactors = FALSE)
  c(tableLines(shown, digits),
    "training, testing: mean t statistic of the folds' best models; testingSD: its spread over the folds")
}

# The summary of a quantitative or survival search: its best model of each
# order (for survival with its log-rank test).
quantitativeSummary <- function(object) {
  best <- object$models[object$models$rank == 1L, c("order", "snps", quantitativeNames), drop = FALSE]
  rownames(best) <- NULL
  best$combinations <- unname(object$combinations[as.character(best$order)])
  if (!is.null(object$logRank)) {
    tests <- object$logRank[match(best$order, object$logRank$order), , drop = FALSE]
    best <- cbind(best, tests[c("observedHigh", "expectedHigh", "chiSquare", "p")])
    rownames(best) <- NULL
  }
  summary <- object[c("n", "snps", "order", "anchor", "combinations", "adjustment")]
  summary$best <- best
  structure(summary, class = "summary.mdrSearch")
}

printQuantitativeSummary <- function(x, digits) {
  cat(weightedSearchHeader(x), "\n", "Best model of each order:\n", sep = "")
  tested <- !is.null(x$best$chiSquare)
  shown <- x$best[setdiff(names(x$best), c("observedHigh", "expectedHigh", "chiSquare", "p"))]
  if (nrow(x$best)) cat(tableLines(shown, digits), sep = "\n") else cat("No combination has a t statistic above 0.\n")
  if (nrow(x$best) && tested) {
    cat("Log-rank test of survival, high against low cells:\n")
    cat(logRankLines(x$best, digits), sep = "\n")
  }
  cat("Combinations searched: ", paste0("order ", x$order, ": ", x$combinations, collapse = ", "), "\n", sep = "")
  invisible(x)
}
