# What kind of analysis a call runs, as one object: its statistic. Search,
# model, cross-validation and permutation test each have one driver, which
# asks the statistic for what differs between analyses (the null model and
# scores of a training set, the native scan, the cells and scores of a
# model, the testing scores, the permutations, the columns and the lines
# that results print). Results keep their statistic, so their methods ask it
# too instead of asking what kind of analysis made them.
#
# A statistic holds only functions of the package's namespace and plain
# values: results that carry it stay comparable, and the scorers it makes
# ship to future workers as small lists.

# A statistic from its parts; the optional ones default to those of a
# statistic that classifies cases against controls. `counted` names what a
# model plot's bars count.
newStatistic <- function(name, selects, prepare, fit, columns, cells, modelScores, testScores, checkFolds,
                         drawFolds, permute, nullBlock, permutedBest, fields, label, rankColumn, scoreColumns,
                         classifies, who, settings, scoredAs = noText, searchLines, summaryBest = identityBest,
                         summaryLines, modelLines, modelSummaryLines, cvOrders = identityOrders, cvLines,
                         testingText, permutedLabel, drawCell = drawClassCell, legend = classLegend,
                         annotate = identityModels, scoreNew = classScoreNew, counted = "individuals") {
  structure(list(name = name, selects = selects, prepare = prepare, fit = fit, columns = columns, cells = cells,
                 modelScores = modelScores, testScores = testScores, checkFolds = checkFolds,
                 drawFolds = drawFolds, permute = permute, nullBlock = nullBlock, permutedBest = permutedBest,
                 fields = fields, label = label, rankColumn = rankColumn, scoreColumns = scoreColumns,
                 classifies = classifies, who = who, settings = settings, scoredAs = scoredAs,
                 searchLines = searchLines, summaryBest = summaryBest, summaryLines = summaryLines,
                 modelLines = modelLines, modelSummaryLines = modelSummaryLines, cvOrders = cvOrders,
                 cvLines = cvLines, testingText = testingText, permutedLabel = permutedLabel,
                 drawCell = drawCell, legend = legend, annotate = annotate, scoreNew = scoreNew,
                 counted = counted),
            class = "mdrStatistic")
}

noText <- function(x, suffix = "") ""
identityBest <- function(best) best
identityOrders <- function(orders, best) orders
identityModels <- function(models, data, scorer, packed) models

#' @export
print.mdrStatistic <- function(x, ...) {
  cat("MDR statistic \"", x$name, "\", models ranked by ", tolower(x$label), "\n", sep = "")
  invisible(x)
}

# The analyses the user's arguments can ask for, first claim first; the
# ratio of cases to controls is what is left. Built once per session.
analysisStatistics <- function() {
  if (is.null(builtStatistics$all)) {
    builtStatistics$all <- list(survivalStatistic(), quantitativeStatistic(), caseControlStatistic(),
                                ratioStatistic())
  }
  builtStatistics$all
}

builtStatistics <- new.env(parent = emptyenv())

selectStatistic <- function(status, trait, covariates) {
  for (statistic in analysisStatistics()) {
    if (statistic$selects(status, trait, covariates)) return(statistic)
  }
  stop("no statistic takes these arguments")  # the ratio takes every call
}

statisticNamed <- function(name, otherwise = NULL) {
  for (statistic in analysisStatistics()) if (identical(statistic$name, name)) return(statistic)
  if (is.null(otherwise)) stopArg("no analysis is called \"", name, "\"")
  otherwise
}

# A result's statistic, as this session's package defines it: a saved
# result carries the functions of the version that made it, so it is found
# by name (a statistic the package does not list is taken as carried).
# Results saved before they kept one are named by their adjustment.
statisticOf <- function(x) {
  if (inherits(x$analysis, "mdrStatistic")) return(statisticNamed(x$analysis$name, x$analysis))
  statisticNamed(if (is.null(x$adjustment)) "ratio" else x$adjustment$kind)
}

# Everything a user function checks before it runs: the statistic the
# arguments ask for and its data, then the search settings each function
# has (NULL where it has none: `order`, `top`, `anchor`), the threads and,
# with `packing`, the packed genotypes (warning of SNPs without a call;
# with `unread`, see inputPacked()).
# An "mdrData" object's trait stands in for a trait not given.
analysisInput <- function(geno, status, trait, covariates, threshold = NULL, ties = "default", order = NULL,
                          top = NULL, anchor = NULL, threads = NULL, packing = TRUE, statistic = NULL,
                          unread = FALSE) {
  trait <- dataTrait(geno, status, trait)
  if (is.null(statistic)) statistic <- selectStatistic(status, trait, covariates)
  data <- statistic$prepare(geno, status, trait, covariates, threshold, ties, packing)
  snps <- data$input$snps
  if (!is.null(order)) {
    order <- checkOrder(order)
    warnTooFewSnps(order, length(snps))
  }
  if (!is.null(top)) top <- checkTop(top)
  anchor <- checkAnchor(anchor, snps)
  out <- list(statistic = statistic, data = data, snps = snps, order = order, top = top, anchor = anchor,
              anchorColumn = if (is.null(anchor)) -1L else anchor - 1L)
  if (!packing) return(out)
  out$threads <- scanThreads(threads)
  out$packed <- inputPacked(data$input, out$threads, unread)
  if (is.null(out$packed$unread)) warnUngenotyped(out$packed, snps)
  out
}

# The individuals of a data set, all of them.
everyone <- function(data) rep(TRUE, data$n)

# How many individuals, cases and controls a result reports.
whoWithClasses <- function(x) paste0(x$n, " individuals (", x$cases, " cases, ", x$controls, " controls)")
whoCounted <- function(x) paste0(x$n, " individuals")

# Small parts that several statistics share.
selectsAlways <- function(status, trait, covariates) TRUE
selectsCovariates <- function(status, trait, covariates) !is.null(covariates)
selectsTrait <- function(status, trait, covariates) !is.null(trait)
nativeColumns <- function(scores, scorer) scores
classScores <- function(data, scorer, labels) scorePredictions(labels, data$status)
classFolds <- function(folds, data) checkFolds(folds, data$status)
stratifiedDraw <- function(data, folds) stratifiedFolds(data$status, folds)
randomDraw <- function(data, folds) randomFolds(data$n, folds)
caseMaskBlock <- function(data, scorer, packed, perms) caseMasks(packed, perms)
permutationBlock <- function(data, scorer, packed, perms) perms

# The best ranking score of a top list, 0 when it lists nothing.
bestScore <- function(found, scorer) {
  best <- found$scores[, scorer$rankColumn]
  if (length(best)) best[1] else 0
}
