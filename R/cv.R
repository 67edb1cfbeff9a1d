#' Cross-validation of MDR models
#'
#' Splits the individuals into `folds` folds stratified by status, and for
#' every fold finds the best model of each order on the other folds (the
#' training individuals) and scores it on the fold (its testing individuals).
#' This is how MDR judges a model found by searching many combinations: the
#' training accuracy of the best of many is optimistic, the testing accuracy
#' is not.
#'
#' Folds are stratified: the cases, in random order, are dealt to the folds
#' one at a time (fold 1, 2, ..., `folds`, 1, 2, ...), and the controls, in
#' random order, are dealt on from the fold where the cases stopped. Every
#' fold thus holds its share of cases and of controls, and fold sizes differ
#' by one at most.
#'
#' In each fold the search is exactly [mdrSearch()] on the training
#' individuals (with `threshold = NULL` the training set's own ratio of cases
#' to controls). The fold's best model of each order is its first: highest
#' balanced accuracy, ties to the combination listed first (lowest columns).
#' Its risk table, built on the training individuals with the tie rule
#' `ties`, labels the testing individuals; with a whole-number threshold and
#' the default tie rule the scores come from the package's classifier kernels
#' (the `mdrEnsemble` entry point), otherwise from the same risk table in R
#' ([mdrModel()] and [mdrScore()]), which labels cells by the same rule and
#' gives the same scores.
#'
#' For every order the result reports the model chosen in most folds and its
#' cross-validation consistency (the number of folds that chose it); ties
#' between models chosen equally often go to the one with the higher mean
#' testing accuracy over the folds that chose it, then to the lower columns.
#' The order's training and testing accuracy are the means over the folds of
#' each fold's best model (folds where a score is not defined, e.g. no
#' testing case was genotyped at its SNPs, or a trait's testing t is `NaN`
#' because a side of the testing set is empty or it holds only two
#' individuals, are left out; an order with no defined fold has `NaN`). The
#' null model of `covariates` is fitted on every training set, and its
#' warnings are given once for all folds (see [mdrSearch()]). The overall model
#' is that of the order with the highest mean testing accuracy, ties broken
#' by the higher consistency, then by the lower order.
#'
#' The scans run in chunks under the user's [future::plan()], as in
#' [mdrSearch()]; folds are drawn in the calling session, so with a `seed` the
#' result is the same for any plan, number of workers or threads.
#'
#' @inheritParams mdrSearch
#' @param folds The number of folds, from 2 to the smaller of the numbers of
#'   cases and controls.
#' @param seed `NULL` to draw the folds from the session's random numbers, or
#'   a whole number: the folds drawn from that seed, leaving the session's
#'   random number state as it was.
#' @param top How many of the best models of each order and fold are scored
#'   on the testing individuals (listed in `$models`); the first is the
#'   fold's choice.
#' @param threshold The ratio of cases to controls above which a genotype cell
#'   is high risk (at which, see `ties`), as for [mdrSearch()]. `NULL` (the default) takes each training set's own ratio
#'   of cases to controls, which its folds' stratification keeps close to
#'   the overall ratio.
#' @param ... Further arguments of [mdrSearch()]: `anchor`.
#'
#' @return An object of class `"mdrCV"`, a list with
#'   \describe{
#'     \item{orders}{a data frame, one row per order: `order`, `snps` (the
#'       chosen model, names joined by ","), `consistency`, `training` and
#'       `testing` (mean balanced accuracies).}
#'     \item{best}{the row of `orders` of the overall model.}
#'     \item{models}{a data frame of the models scored: `fold`, `order`,
#'       `rank`, `snps`, `snp1` ..., `training` and `testing` balanced
#'       accuracy and the testing counts `TP`, `FP`, `TN`, `FN`.}
#'     \item{fold}{the fold of every individual.}
#'     \item{notes}{a character vector, one line for each order without a
#'       model in some or all folds (its `snps` are then `NA` and its
#'       accuracies `NaN` when no fold has one).}
#'     \item{casesLevel}{for a factor `status`, the level taken as the cases;
#'       otherwise `NULL`.}
#'     \item{analysis}{the kind of analysis (the ratio rule, covariate-adjusted
#'       case-control or a quantitative trait), which the methods consult.}
#'     \item{folds, order, threshold, ties, n, cases, controls, snps, call}{the
#'       settings and the data's sizes and SNP names.}
#'   }
#'   It has `print()`, `summary()`, `as.data.frame()` and `plot()` methods.
#' @seealso [mdrSearch()], [mdrPermutationTest()].
#' @examples
#' set.seed(1)
#' geno <- matrix(sample(0:2, 400 * 6, replace = TRUE), 400, 6,
#'                dimnames = list(NULL, paste0("rs", 1:6)))
#' risk <- (geno[, 2] == 2) != (geno[, 5] == 2)
#' status <- rbinom(400, 1, ifelse(risk, 0.8, 0.3))
#' cv <- mdrCV(geno, status, order = 1:2, folds = 5, seed = 42)
#' cv
#' summary(cv)
#' plot(cv)
#' @export
mdrCV <- function(geno, status = NULL, order = 1:2, folds = 10, seed = NULL, top = 1, threshold = NULL,
                  threads = NULL, ties = c("default", "high", "low"), ..., covariates = NULL, trait = NULL) {
  call <- match.call()
  dots <- checkDots(list(...), "anchor", c(names(formals(mdrCV)), "anchor"))
  a <- analysisInput(geno, status, trait, covariates, threshold, checkTies(ties), order, top, dots$anchor, threads)
  folds <- a$statistic$checkFolds(folds, a$data)
  fold <- withSeed(seed, a$statistic$drawFolds(a$data, folds))
  newCV(a, crossValidate(a$statistic, a$data, a$packed, a$snps, fold, a$order, a$top, a$anchorColumn, a$threads),
        call)
}

# The result of a cross-validation from its checked input and the folds'
# summary (crossValidate()).
newCV <- function(a, result, call) {
  fields <- a$statistic$fields(a$data, NULL)
  result$call <- call
  result$threshold <- fields$threshold
  result$ties <- fields$ties
  result$snps <- a$snps
  result$casesLevel <- a$data$casesLevel
  structure(c(result, fields[setdiff(names(fields), c("threshold", "ties", "scale"))], list(analysis = a$statistic)),
            class = "mdrCV")
}

checkFolds <- function(folds, status) {
  counts <- c(cases = sum(status == 1), controls = sum(status == 0))
  smaller <- names(which.min(counts))
  most <- counts[[smaller]]
  if (most < 2) {
    stopArg("cross-validation needs at least 2 cases and 2 controls, so that each fold's testing part ",
            "has both; there ", if (most == 1) "is 1 " else paste("are", most, ""),
            if (most == 1) sub("s$", "", smaller) else smaller)
  }
  if (!isWholeNumber(folds, 2, most)) {
    stopArg("'folds' must be a whole number from 2 to ", most, ", the number of ", smaller,
            " (the smaller class: every fold tests at least one of them), not ",
            listSome(as.character(folds)))
  }
  as.integer(folds)
}

# Cases shuffled and dealt round-robin to the folds, then the controls
# shuffled and dealt on from the next fold.
stratifiedFolds <- function(status, folds) {
  cases <- which(status == 1)
  controls <- which(status == 0)
  fold <- integer(length(status))
  fold[cases[sample.int(length(cases))]] <- (seq_along(cases) - 1L) %% folds + 1L
  fold[controls[sample.int(length(controls))]] <- (length(cases) + seq_along(controls) - 1L) %% folds + 1L
  fold
}

# The whole cross-validation for given folds: the statistic and its data,
# the packed genotypes of those individuals (in any packing), the result list
# (without call and settings) out. In every fold the statistic is fitted on
# the training individuals, their genotypes are packed from the packed ones
# (never from a genotype matrix) and scanned, and the testing individuals
# are scored from the training fit.
crossValidate <- function(statistic, data, packed, snps, fold, order, top, anchor, threads) {
  folds <- max(fold)
  progress <- progressBar(folds * length(order))
  models <- vector("list", folds)
  gatherNullWarnings(for (f in seq_len(folds)) {
    train <- fold != f
    scorer <- statistic$fit(data, train)
    status <- data$status[train]
    training <- packedSubset(packed, which(train), NULL, status)
    shared <- sharedSource(sourceRows(data$input$source, which(train)), status)
    models[[f]] <- do.call(rbind, lapply(order, function(k) {
      found <- scanOrder(training, k, scorer, top, anchor, threads, shared = shared)
      progress(sprintf("fold %d, order %d", f, k))
      if (!nrow(found$snps)) return(NULL)
      tested <- statistic$testScores(data, scorer, packed, train, found$snps)
      data.frame(fold = f, order = k, rank = seq_len(nrow(found$snps)),
                 columns = I(split(found$snps, row(found$snps))),
                 training = found$scores[, scorer$rankColumn], testing = tested[, "testing"],
                 TP = tested[, "TP"], FP = tested[, "FP"], TN = tested[, "TN"], FN = tested[, "FN"])
    }))
  }, folds)
  c(foldsSummary(models, snps, fold, order), list(n = data$n, cases = data$cases, controls = data$controls))
}

# The chosen model of each order and the overall model from the folds'
# models (one data frame per fold, NULL for a fold without any).
foldsSummary <- function(models, snps, fold, order) {
  folds <- max(fold)
  models <- do.call(rbind, c(list(noModels), models))
  orders <- do.call(rbind, lapply(order, function(k) orderSummary(models[models$order == k, ], k)))
  models <- namedModels(models, snps, max(order))
  orders$snps <- vapply(orders$columns, function(cols) {
    if (length(cols)) paste(snps[cols], collapse = ",") else NA_character_
  }, "")
  notes <- unscoredNotes(models, order, folds, length(snps))
  orders <- orders[c("order", "snps", "consistency", "training", "testing")]
  rownames(orders) <- NULL
  list(orders = orders, best = overallModel(orders), models = models, fold = fold, folds = folds, order = order,
       notes = notes)
}

# The models of no fold and order, so that orders without any model still
# have the columns of the others.
noModels <- data.frame(fold = integer(0), order = integer(0), rank = integer(0), columns = I(list()),
                       training = numeric(0), testing = numeric(0), TP = numeric(0), FP = numeric(0),
                       TN = numeric(0), FN = numeric(0))

# One line for every order whose best model is missing in some fold: too
# few SNPs, or no combination above a balanced accuracy of 0 there.
unscoredNotes <- function(models, order, folds, p) {
  found <- vapply(order, function(k) length(unique(models$fold[models$order == k])), 0)
  notes <- ifelse(order > p, paste0("order ", order, ": too few SNPs (", p, ") for a model"),
                  paste0("order ", order, ": no model with a balanced accuracy above 0 in ",
                         folds - found, " of ", folds, " folds"))
  notes[found < folds]
}

# One order's chosen model: most folds, then higher mean testing accuracy
# over those folds, then the lower columns.
orderSummary <- function(models, k) {
  best <- models[models$rank == 1L, ]
  if (!nrow(best)) {
    return(data.frame(order = k, columns = I(list(integer(0))), consistency = 0L, training = NaN,
                      testing = NaN))
  }
  key <- vapply(best$columns, function(cols) paste(sprintf("%010d", cols), collapse = " "), "")
  chosen <- data.frame(key = unique(key), stringsAsFactors = FALSE)
  chosen$count <- vapply(chosen$key, function(x) sum(key == x), 0)
  chosen$testing <- vapply(chosen$key, function(x) meanDefined(best$testing[key == x]), 0)
  pick <- chosen$key[base::order(-chosen$count, -chosen$testing, chosen$key)[1]]
  data.frame(order = k, columns = I(best$columns[match(pick, key)]),
             consistency = sum(key == pick), training = meanDefined(best$training),
             testing = meanDefined(best$testing))
}

# Highest mean testing accuracy, then higher consistency, then lower order.
overallModel <- function(orders) {
  orders[base::order(-orders$testing, -orders$consistency, orders$order)[1], ]
}

meanDefined <- function(x) if (all(is.na(x))) NaN else mean(x, na.rm = TRUE)

namedModels <- function(models, names, width) {
  snpColumns <- t(vapply(models$columns, function(cols) names[c(cols, rep(NA, width - length(cols)))],
                         character(width)))
  if (width == 1L) snpColumns <- matrix(snpColumns, ncol = 1L)
  colnames(snpColumns) <- paste0("snp", seq_len(width))
  out <- data.frame(models[c("fold", "order", "rank")],
                    snps = vapply(models$columns, function(cols) paste(names[cols], collapse = ","), ""),
                    snpColumns, models[c("training", "testing", "TP", "FP", "TN", "FN")],
                    stringsAsFactors = FALSE)
  rownames(out) <- NULL
  out
}

# The level taken as the cases, and the orders without a model in some folds.
cvNotes <- function(x) {
  if (length(x$notes)) cat(paste0("Note: ", x$notes), sep = "\n")
}

# The overall model in lines within tableWidth: its SNPs broken after
# commas under one another, then its order and scores.
overallLine <- function(best, more = "") {
  if (is.na(best$snps)) return("Overall model: none (no order has a model)")
  lead <- "Overall model: "
  snps <- breakAfterCommas(best$snps, tableWidth - nchar(lead))
  lines <- paste0(c(lead, rep(strrep(" ", nchar(lead)), length(snps) - 1L)), snps)
  tail <- paste0(" (order ", best$order, more, ")")
  last <- length(lines)
  if (nchar(lines[last]) + nchar(tail) <= tableWidth) {
    lines[last] <- paste0(lines[last], tail)
  } else {
    lines <- c(lines, paste0(strrep(" ", nchar(lead)), sub("^ ", "", tail)))
  }
  lines
}

cvHeader <- function(x) {
  statistic <- statisticOf(x)
  headerText(paste0(x$folds, "-fold cross-validation of ", statistic$who(x), ", ", length(x$snps), " SNPs, ",
                    ordersText(x$order), statistic$settings(x),
                    statistic$scoredAs(x, "; null model fitted on each training set")))
}

#' @describeIn mdrCV Prints the chosen model of each order and the overall
#'   model; returns `x` invisibly. The table has one row per order: `order`,
#'   the chosen model's `snps`, its `consistency` (folds that chose it, out
#'   of all folds), the mean `training` and `testing` balanced accuracy of
#'   the folds' best models, `testingSD` the standard deviation of their
#'   testing accuracies over the folds, and the odds ratio (`OR`, with its
#'   95\% confidence interval `CI95`), `chiSquare` and its p-value `p` of the
#'   pooled testing table: every individual labelled once, in its own fold,
#'   by that fold's best model of the order (as in [mdrModel()]).
#' @param x,object An `"mdrCV"` object.
#' @param digits Significant digits of the accuracies.
#' @export
print.mdrCV <- function(x, digits = 4, ...) {
  cat(cvHeader(x), "\n", casesLine(x), sep = "")
  cat(fitLines(statisticOf(x)$cvLines(cvOrders(x), x$folds, digits)), sep = "\n")
  cvNotes(x)
  testing <- statisticOf(x)$testingText
  cat(overallLine(x$best, paste0(testing, format(x$best$testing, digits = digits), ", consistency ",
                                 x$best$consistency, "/", x$folds)), sep = "\n")
  invisible(x)
}

# The chosen models of each order with the spread of the folds' testing
# scores, and what the statistic adds (the association of the pooled
# testing table of a classifier).
cvOrders <- function(x) {
  best <- x$models[x$models$rank == 1L, , drop = FALSE]
  spread <- vapply(x$orders$order, function(k) {
    testing <- best$testing[best$order == k]
    if (sum(!is.na(testing)) < 2L) NA_real_ else stats::sd(testing, na.rm = TRUE)
  }, numeric(1))
  statisticOf(x)$cvOrders(data.frame(x$orders, testingSD = spread), best)
}

classCvOrders <- function(orders, best) {
  counts <- c("TP", "FP", "TN", "FN")
  pooled <- t(vapply(orders$order, function(k) {
    colSums(best[best$order == k, counts, drop = FALSE])
  }, numeric(length(counts))))
  colnames(pooled) <- counts
  data.frame(orders, associationColumns(as.data.frame(pooled)))
}

classCvLines <- function(orders, folds, digits) {
  shown <- data.frame(order = orders$order, snps = orders$snps,
                      consistency = paste0(orders$consistency, "/", folds),
                      training = orders$training, testing = orders$testing,
                      testingSD = orders$testingSD, OR = formatEach(orders$oddsRatio, digits),
                      CI95 = intervalText(orders$lower, orders$upper, digits),
                      chiSquare = formatEach(orders$chiSquare, digits), p = formatP(orders$p, digits),
                      stringsAsFactors = FALSE)
  c(tableLines(shown[1:6], digits),
    tableLines(shown[c("order", "OR", "CI95", "chiSquare", "p")], digits),
    "testingSD: standard deviation of testing accuracy over the folds",
    "OR: odds ratio of high risk, CI95: its 95% confidence interval (Woolf),",
    "chiSquare and p: test of independence, all folds' testing individuals pooled")
}

#' @describeIn mdrCV The chosen models with the best model of every fold, an
#'   object of class `"summary.mdrCV"` with its own `print()` method: the
#'   settings, `perFold` (fold, order, snps, training and testing accuracy
#'   of every fold's best model), `orders` (the table `print()` shows, with
#'   the association columns `oddsRatio`, `lower`, `upper`, `chiSquare`, `p`)
#'   and `best`.
#' @export
summary.mdrCV <- function(object, ...) {
  summary <- object[c("n", "cases", "controls", "snps", "threshold", "order", "folds", "best", "notes")]
  summary$ties <- object$ties
  summary$orders <- cvOrders(object)
  summary$casesLevel <- object$casesLevel
  summary$adjustment <- object$adjustment
  summary$analysis <- statisticOf(object)
  perFold <- object$models[object$models$rank == 1L, ]
  summary$perFold <- perFold[c("fold", "order", "snps", "training", "testing")]
  rownames(summary$perFold) <- NULL
  structure(summary, class = "summary.mdrCV")
}

#' @rdname mdrCV
#' @export
print.summary.mdrCV <- function(x, digits = 4, ...) {
  cat(cvHeader(x), "\n", casesLine(x), "Best model of every fold:\n", sep = "")
  cat(tableLines(x$perFold, digits), sep = "\n")
  cat("Chosen model of each order:\n")
  cat(fitLines(statisticOf(x)$cvLines(x$orders, x$folds, digits)), sep = "\n")
  cvNotes(x)
  cat(overallLine(x$best, paste0(", consistency ", x$best$consistency, "/", x$folds)), sep = "\n")
  invisible(x)
}

#' @describeIn mdrCV The chosen model of each order as a plain data frame.
#' @param row.names,optional As in [base::as.data.frame()].
#' @export
as.data.frame.mdrCV <- function(x, row.names = NULL, optional = FALSE, ...) {
  orders <- x$orders
  if (!is.null(row.names)) rownames(orders) <- row.names
  orders
}
