# The classic MDR statistic: a genotype cell is high risk when its ratio of
# cases to controls is above the threshold (a tie by the tie rule), and
# models are ranked by balanced accuracy. It takes every call that asks for
# no other analysis.

ratioStatistic <- function() {
  newStatistic(
    name = "ratio", selects = selectsAlways, prepare = ratioPrepare, fit = ratioFit,
    columns = nativeColumns, cells = ratioCells,
    modelScores = classScores,
    testScores = ratioTestScores, checkFolds = classFolds,
    drawFolds = stratifiedDraw, permute = permutedStatus,
    nullBlock = caseMaskBlock, permutedBest = ratioPermutedBest,
    fields = ratioFields, label = "Balanced accuracy", rankColumn = "balancedAccuracy", scoreColumns = scoreNames,
    classifies = TRUE, who = whoWithClasses, settings = ratioSettings, searchLines = classSearchLines,
    summaryBest = classSummaryBest, summaryLines = classSummaryLines, modelLines = printRatioModel,
    modelSummaryLines = printRatioModelSummary, cvOrders = classCvOrders, cvLines = classCvLines,
    testingText = ", testing accuracy ", permutedLabel = accuracyLabel)
}

# The genotypes and status; a threshold given is checked, none is taken from
# each fit's individuals.
ratioPrepare <- function(geno, status, trait, covariates, threshold, ties, packing) {
  casesLevel <- statusCasesLevel(status)
  input <- genotypeInput(geno, status, packing = packing)
  status <- input$status
  if (!is.null(threshold)) threshold <- checkThreshold(threshold, status)
  list(input = input, status = status, n = length(status), cases = sum(status == 1), controls = sum(status == 0),
       casesLevel = casesLevel, threshold = threshold, ties = ties)
}

# The threshold given, or the ratio of cases to controls of the individuals
# fitted on.
ratioFit <- function(data, train) {
  threshold <- if (is.null(data$threshold)) checkThreshold(NULL, data$status[train]) else data$threshold
  ratioScorer(threshold, data$ties)
}

ratioScorer <- function(threshold, ties = "default") {
  structure(list(scan = scanRatioRange, tile = scanRatioTile, rankColumn = "balancedAccuracy",
                 scoreNames = scoreNames, threshold = threshold, ties = ties),
            class = "mdrScorer")
}

scanRatioRange <- function(scorer, range, packed, order, top, anchor, threads) {
  out <- .Call("mdrScan", packed, as.integer(order), as.double(scorer$threshold), scorer$ties, as.integer(top),
               as.double(range[1]), as.double(range[2]), as.integer(anchor), as.integer(threads), -1L,
               PACKAGE = "Varnok")
  namedScores(out, scoreNames)
}

# The cross pairs of two SNP blocks packed together (`split` SNPs in the
# first; 0: every pair of one block).
scanRatioTile <- function(scorer, packed, top, split, threads) {
  out <- .Call("mdrScanPairTile", packed, as.double(scorer$threshold), scorer$ties, as.integer(top),
               as.integer(split), as.integer(threads), -1L, PACKAGE = "Varnok")
  namedScores(out, scoreNames)
}

# A native top list with its score columns named.
namedScores <- function(found, names) {
  colnames(found$scores) <- names
  found
}

ratioFields <- function(data, scorer) {
  list(threshold = if (is.null(scorer)) data$threshold else scorer$threshold, ties = data$ties)
}

# The high-risk cells of a table of `order` SNPs from their counts, by the
# native library's rule, the one the scans apply: cases / controls against
# the threshold, a tie by the tie rule; a cell with cases and no controls
# high, an empty one low.
ratioLabels <- function(cases, controls, threshold, order, ties = "default") {
  .Call("mdrRiskLabels", as.double(threshold), ties, as.integer(order), as.integer(sum(cases) + sum(controls)),
        as.integer(cases), as.integer(controls), PACKAGE = "Varnok")
}

ratioCells <- function(data, scorer, cell, size, genotypes) {
  cases <- tabulate(cell[data$status == 1], size)
  controls <- tabulate(cell[data$status == 0], size)
  data.frame(genotypes, cases = cases, controls = controls, ratio = cases / controls,
             highRisk = ratioLabels(cases, controls, scorer$threshold, ncol(genotypes), scorer$ties),
             check.names = FALSE)
}

ratioTestScores <- function(data, scorer, packed, train, combos) {
  tested <- testScores(packed, data$status, train, combos, scorer$threshold, scorer$ties)
  cbind(testing = tested[, "balancedAccuracy"], tested[, c("TP", "FP", "TN", "FN"), drop = FALSE])
}

# Testing scores of combinations (1-based columns, one per row) whose risk
# tables are built on the training individuals. The classifier kernels label
# ties only by the default rule and need a whole threshold; other rules
# label the same tables in R.
testScores <- function(packed, status, train, combos, threshold, ties = "default") {
  used <- sort(unique(as.vector(combos)))
  local <- matrix(match(combos, used), nrow(combos))
  part <- unpackGenotypes(packed, NULL, used)
  if (ties == "default" && isWholeNumber(threshold, 1, .Machine$integer.max - 1)) {
    kernels <- replace(part, is.na(part), 3)  # the kernels' code of a missing call
    out <- .Call("mdrEnsemble", kernels[!train, , drop = FALSE], ncol(combos), status[!train],
                 as.integer(threshold), local - 1, status[train], kernels[train, , drop = FALSE],
                 PACKAGE = "Varnok")
    tested <- out[[c("evalOne", "evalTwo", "evalThree", "evalFour")[ncol(combos)]]]
    return(`colnames<-`(tested, scoreNames))
  }
  tested <- t(apply(local, 1, function(snps) {
    cell <- cellIndex(part[, snps, drop = FALSE])
    trained <- cell[train]
    size <- 3L^length(snps)
    high <- ratioLabels(tabulate(trained[status[train] == 1], size), tabulate(trained[status[train] == 0], size),
                        threshold, length(snps), ties)
    scorePredictions(as.integer(high)[cell[!train]], status[!train])
  }))
  `colnames<-`(tested, scoreNames)
}

permutedStatus <- function(data, perm) {
  data$status <- data$status[perm]
  data
}

# The best accuracy of each order (a column) under every permutation (a
# row), in order: blocks of case masks, each order's scanned in chunks of
# masks and combinations (permutedOrderBest()), spread over the workers
# when the run is long. `schedule` (permutationSchedule()) holds the
# shared .bed source and keeps each order's time per permutation.
ratioPermutedBest <- function(data, scorer, packed, orders, blocks, sizes, threads, progress, schedule = NULL) {
  matrix(vapply(orders, function(k) {
    seconds <- if (!is.null(schedule)) sum(sizes) * schedule$perPermutation(packed, k, scorer, threads, function() {
      permutedSeconds(packed, k, scorer$threshold, scorer$ties, blocks[[1]], sizes[1], threads)
    })
    permutedOrderBest(packed, k, scorer$threshold, blocks, sizes, threads, progress, scorer$ties, schedule$shared,
                      seconds)
  }, numeric(sum(sizes))), sum(sizes), length(orders))
}

accuracyLabel <- function(statistic) {
  if (statistic == "accuracy") "best balanced accuracy" else "cross-validated testing accuracy"
}

ratioSettings <- function(x, digits = 4) {
  paste0(", threshold ", if (is.null(x$threshold)) "of each training set" else format(x$threshold, digits = digits),
         tiesText(x$ties))
}

printRatioModel <- function(x, digits) {
  cells <- x$cells
  cells$risk <- ifelse(cells$highRisk, "high", "low")
  cells$highRisk <- NULL
  print(cells[cells$cases + cells$controls > 0, , drop = FALSE], digits = digits, row.names = FALSE)
  empty <- sum(x$cells$cases + x$cells$controls == 0)
  if (empty) cat(empty, " empty cell", if (empty > 1) "s", " (low risk) not shown\n", sep = "")
  cat(scoresLine(x$scores, digits), "\n", associationLine(modelAssociation(x), digits), "\n", sep = "")
}

printRatioModelSummary <- function(x, digits) {
  cat("Cells: ", x$cells[["high"]], " high risk, ", x$cells[["low"]], " low risk, ",
      x$cells[["empty"]], " empty\n", sep = "")
  print(structure(x$scores, class = "mdrScores"), digits = digits)
  cat(scoresLine(x$scores, digits), "\n", associationLine(x$association, digits), "\n", sep = "")
}
