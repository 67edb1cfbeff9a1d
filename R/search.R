#' Search SNP combinations by multifactor dimensionality reduction
#'
#' For every order asked for, builds the risk table of every combination of
#' that many SNPs from all individuals, scores it on the same individuals and
#' keeps the `top` combinations with the highest balanced accuracy. A genotype
#' cell is high risk when its ratio of cases to controls is above `threshold`
#' (a cell at exactly `threshold` is labelled by `ties`: by default high risk
#' for single SNPs, low for combinations); individuals with a missing
#' genotype in a combination are left out of that combination only.
#'
#' The search runs in chunks of combinations under the [future::plan()] the
#' user has set (sequential by default), so `future::plan(multisession)` or a
#' cluster plan spreads it over several processes; the results do not depend
#' on the plan. Inside each chunk the scan runs on `threads` threads. Before
#' an order whose scan will take more than a minute (estimated from a timed
#' sample of it), a message gives the number of combinations and the time
#' (`suppressMessages()` silences it); a progress bar counts the combinations
#' scanned once \pkg{progressr} handlers are enabled.
#'
#' @param geno Genotypes: a numeric or integer matrix, or a data frame of
#'   numeric columns, with one row per individual and one column per SNP,
#'   holding 0, 1, 2 (e.g. counts of the minor allele) or `NA` for a missing
#'   call. Column names are the SNP names; without them SNPs are called
#'   `SNP1`, `SNP2`, ... Or an `"mdrData"` object from [readPlink()] or
#'   [mdrData()], packed genotypes that need no matrix at all.
#' @param status Case-control status, one entry per row of `geno`: 0 (control)
#'   and 1 (case), a logical vector (`TRUE` = case) or a factor of two levels.
#'   A factor's levels are recognised by name in either order and whatever
#'   their upper or lower case: `case`/`control`, `cases`/`controls`,
#'   `affected`/`unaffected`, `1`/`0`, and `2`/`1` (PLINK's codes: 2 case, 1
#'   control); with any other two levels the first is the controls. The
#'   level taken as the cases is kept in the result. No missing values. For an `"mdrData"`
#'   object, `NULL` (the default) takes the object's status and leaves out
#'   the individuals whose status is missing.
#' @param order The orders to search: whole numbers from 1 to 4.
#' @param top How many of the best combinations to keep for each order.
#' @param threshold The ratio of cases to controls above which a genotype cell
#'   is high risk (at which, see `ties`): any positive number. `NULL` (the
#'   default) takes the overall ratio of cases to controls in `status`, as MDR
#'   tools do.
#' @param ties What a genotype cell whose ratio of cases to controls equals
#'   `threshold` exactly (a tie) is. `"default"` (the default) labels it high
#'   risk in the table of a single SNP and low risk in that of a combination
#'   of two to four SNPs, as this package always has. `"high"` labels it high
#'   risk at every order, as scikit-mdr's default `tie_break` and other MDR
#'   tools do; `"low"` labels it low risk at every order. Ties are common on
#'   balanced data, where the threshold is 1: a cell with as many cases as
#'   controls. For a whole-number threshold the ratio is compared exactly
#'   (cases against `threshold` times controls), otherwise as the quotient of
#'   the two counts in double precision. Whatever the rule, a cell with cases
#'   and no controls (ratio `Inf`) is high risk, a cell with controls and no
#'   cases (ratio 0) is low risk, and a cell without individuals (ratio
#'   `NaN`) is low risk, which changes no score since it holds nobody. The
#'   rule is kept in the result as `ties`, and its print-out names it when it
#'   is not `"default"`. An unambiguous abbreviation is taken. With
#'   `covariates` or `trait` a tie is a cell whose scores sum to exactly 0
#'   (case-control or a survival trait; low risk by default) or whose mean
#'   equals the overall mean exactly (a quantitative trait; high by
#'   default): `"high"` and `"low"` choose its side there too.
#' @param anchor `NULL`, or one SNP (a name or a column number of `geno`):
#'   only the combinations that contain it are searched, each once.
#' @param threads The number of threads each scan runs on. `NULL` (the
#'   default) takes the option `Varnok.threads`, or where it is unset the
#'   cores this R process may use ([parallelly::availableCores()]), divided
#'   among the workers of a parallel [future::plan()]. Results do not depend
#'   on it.
#' @param covariates `NULL`, or covariates to adjust for: a numeric matrix
#'   or a data frame (factors and text expanded as [stats::model.matrix()]
#'   does), one row per individual. The analysis becomes a generalised MDR:
#'   a null model of the status (logistic, [stats::glm()]) or of `trait`
#'   (linear, [stats::lm()]) on an intercept and the covariates is fitted
#'   once on the individuals used (in a cross-validation, on each training
#'   set, the testing individuals scored by the training fit), and each
#'   individual's score is its status less its fitted probability, or its
#'   trait less its prediction. A genotype cell is high risk when the sum of
#'   its individuals' case-control scores is above 0; models are scored by
#'   balanced accuracy against the status, as without covariates.
#'   `threshold` has no part. Individuals with a missing covariate are left
#'   out, with a message saying how many. A null model that fails says so in
#'   one warning (of class `"mdrNullWarning"`) naming the covariates involved
#'   and the individuals affected: when the fit warns (no convergence, fitted
#'   probabilities of 0 or 1, a coefficient that may be infinite), when a
#'   covariate is aliased (collinear with others or constant; it is left
#'   out) or when individuals are fitted at a probability within 10^-6 of 0
#'   or 1, as a covariate level holding only cases or only controls gives. A
#'   cross-validation gives one such warning for all its training folds; a
#'   permutation test gives that of the observed data only, since permuted
#'   data keep each individual's covariates with its status or trait. A null
#'   model with more parameters than individuals, or covariates that predict
#'   every status (complete separation) or the trait exactly, is an error.
#' @param trait `NULL`, or a quantitative trait (a numeric vector, one value
#'   per individual) to analyse in place of `status` (give one of them): a
#'   cell is high when the mean of its individuals' scores (the trait, less
#'   its prediction from `covariates` when given, else less its mean) is at
#'   least the mean of every individual genotyped at the combination, and a
#'   model is scored by the two-sample t statistic (pooled variance) of the
#'   scores between individuals in high and in low cells. Individuals with a
#'   missing trait are left out. The table of models then has the columns
#'   `nHigh`, `nLow`, `meanHigh`, `meanLow` and `t` in place of the
#'   case-control scores, ranked by `t`; it lists only models with `t` above
#'   0. `meanHigh` and `meanLow` are means of the trait itself without
#'   covariates (the centring undone), and with covariates means of the
#'   trait less its covariate prediction, as the print-out says. A pooled
#'   variance of 0 gives `t = Inf` (or `NaN` when the means are equal too);
#'   where t is undefined (a side without individuals, or only two
#'   individuals) it is `NaN`.
#'
#'   Or a right-censored survival trait, `survival::Surv(time, event)` (Cox
#'   MDR; needs the \pkg{survival} package): the null model is a Cox
#'   proportional-hazards model ([survival::coxph()], Efron's ties) of the
#'   trait on `covariates`, or on none, fitted on the individuals used, and
#'   each individual's score is its martingale residual, its event (1 or 0)
#'   less the events the model expects of it by its time. A cell is high
#'   when its residuals sum above 0 (more events than expected); models are
#'   ranked by the two-sample t statistic of the residuals between high and
#'   low cells (the columns as for a quantitative trait, the means being of
#'   residuals), and the best model of each order is also judged by the
#'   log-rank test of survival in high against low cells
#'   ([survival::survdiff()]). A testing individual of a cross-validation is
#'   scored from the training fit: its event less exp(its linear predictor)
#'   times the training baseline cumulative hazard at its time; folds are
#'   stratified by event. A `Surv` with start and stop times (counting
#'   process), of another type than right-censored, or without events among
#'   the individuals used is an error; individuals with a missing time or
#'   event are left out.
#'
#' @details With `covariates` or `trait`, every score is rounded once to
#'   fixed point, a whole multiple of 1 / `scale` (the result's `scale`, a
#'   power of two: the largest for which the largest score magnitude times
#'   it stays within 2^20 and within 2^53 / N, N the individuals scored),
#'   so that every cell sum is exact whatever the order of addition: results
#'   do not depend on threads, chunks or the future plan. Cells are labelled
#'   by these rounded sums, so a cell whose exact sum is 0 may round to a
#'   sum just above or below it and take that side whatever `ties` says; a
#'   model's `cells$score` is the rounded sum divided by `scale`. The result records
#'   the kind of analysis and the covariates in `adjustment`, and prints
#'   them. The table of models of a survival trait also has the log-rank
#'   test of each model: `eventsHigh` and `expectedHigh` (the events in its
#'   high cells and the events expected there under equal survival),
#'   `logRankChiSquare` (1 degree of freedom) and `logRankP`; the print-out
#'   shows the test of the best model of the highest order, the summary
#'   those of the best model of every order. The result keeps the Cox null
#'   fit as `null`.
#'
#' @return An object of class `"mdrSearch"`, a list with
#'   \describe{
#'     \item{models}{a data frame, one row per kept combination, ordered by
#'       order and then best first: `order`, `rank` (1 = best of its order),
#'       `snps` (the SNP names joined by ","), `snp1` ... `snp4` (one column per
#'       position, `NA` past the combination's order), the counts `TP`, `FP`,
#'       `TN`, `FN` and `sensitivity`, `specificity` and `balancedAccuracy`.
#'       Combinations whose balanced accuracy is not above 0 are not listed.}
#'     \item{call}{the matched call.}
#'     \item{n, cases, controls}{the numbers of individuals, cases and controls.}
#'     \item{snps}{the names of all SNPs of `geno`.}
#'     \item{threshold}{the threshold used.}
#'     \item{ties}{the tie rule used.}
#'     \item{order}{the orders searched.}
#'     \item{anchor}{the name of the anchor SNP, or `NULL`.}
#'     \item{combinations}{the number of combinations scanned for each order.}
#'     \item{casesLevel}{for a factor `status`, the level taken as the cases;
#'       otherwise `NULL`.}
#'     \item{analysis}{the kind of analysis (the ratio rule, covariate-adjusted
#'       case-control or a quantitative trait), which the methods consult.}
#'   }
#'   It has `print()`, `summary()`, `format()`, `as.data.frame()`, `head()`,
#'   `tail()` and `plot()` methods; [mdrModel()] builds the risk table of any
#'   of its models from it.
#'
#' @seealso [mdrModel()] for the risk table of one combination,
#'   [plot.mdrSearch()].
#' @examples
#' set.seed(1)
#' geno <- matrix(sample(0:2, 300 * 8, replace = TRUE), 300, 8,
#'                dimnames = list(NULL, paste0("rs", 1:8)))
#' risk <- (geno[, 2] == 2) != (geno[, 5] == 2)
#' status <- rbinom(300, 1, ifelse(risk, 0.8, 0.3))
#' found <- mdrSearch(geno, status, order = 1:2, top = 5)
#' found
#' summary(found)
#' head(as.data.frame(found))
#' mdrSearch(geno, status, order = 2, anchor = "rs5", threshold = 1)
#' # A right-censored time to onset, sooner for the planted pair (Cox MDR).
#' if (requireNamespace("survival", quietly = TRUE)) {
#'   onset <- rexp(300, ifelse(risk, 0.2, 0.05))
#'   followUp <- runif(300, 5, 25)
#'   onsetSeen <- survival::Surv(pmin(onset, followUp), onset <= followUp)
#'   mdrSearch(geno, trait = onsetSeen, order = 2, top = 3)
#' }
#' @export
mdrSearch <- function(geno, status = NULL, order = 1:2, top = 10, threshold = NULL, anchor = NULL,
                      threads = NULL, ties = c("default", "high", "low"), covariates = NULL, trait = NULL) {
  call <- match.call()
  a <- analysisInput(geno, status, trait, covariates, threshold, checkTies(ties), order, top, anchor, threads,
                     unread = TRUE)
  scorer <- a$statistic$fit(a$data, everyone(a$data))
  shared <- sharedSource(a$data$input$source, a$data$status)
  tops <- lapply(a$order, function(k) {
    seconds <- announceLongScan(a$packed, k, scorer, a$anchorColumn, a$threads)
    scanOrder(a$packed, k, scorer, a$top, a$anchorColumn, a$threads, progress = TRUE, shared = shared,
              seconds = seconds)
  })
  newSearch(a, tops, scorer, call)
}

# The result of a search from its checked input (analysisInput()), the top
# list of each order and the scorer they were scanned with.
newSearch <- function(a, tops, scorer, call) {
  statistic <- a$statistic
  data <- a$data
  models <- modelsFrame(tops, a$order, a$snps, function(scores) statistic$columns(scores, scorer))
  fields <- statistic$fields(data, scorer)
  packed <- a$packed
  if (!is.null(packed$unread) && !identical(statistic$annotate, identityModels)) {
    # Only the SNPs of the models kept are read for their annotations.
    columns <- sort(unique(unlist(lapply(tops, function(found) as.vector(found$snps)))))
    packed <- readBedSnps(packed$unread, packed$unread$status, columns)
    data$input$snps <- a$snps[columns]
  }
  structure(c(list(
    models = statistic$annotate(models, data, scorer, packed),
    call = call, n = data$n, cases = data$cases, controls = data$controls, snps = a$snps,
    threshold = fields$threshold, ties = fields$ties, order = a$order,
    anchor = if (is.null(a$anchor)) NULL else a$snps[a$anchor],
    combinations = stats::setNames(vapply(a$order, function(k) {
      combinationCount(length(a$snps), k, a$anchorColumn)
    }, numeric(1)), a$order),
    casesLevel = data$casesLevel
  ), fields[setdiff(names(fields), c("threshold", "ties"))], list(analysis = statistic)), class = "mdrSearch")
}

scoreNames <- c("TP", "FP", "TN", "FN", "sensitivity", "specificity", "balancedAccuracy")

# The table of models of the top lists of each order; `columnsOf` turns a
# top list's score matrix into the table's score columns.
modelsFrame <- function(tops, order, names, columnsOf = nativeColumns) {
  width <- max(order)
  frames <- Map(function(found, k) {
    m <- nrow(found$snps)
    snpColumns <- matrix(NA_character_, m, width, dimnames = list(NULL, paste0("snp", seq_len(width))))
    snpColumns[, seq_len(k)] <- names[found$snps]
    scores <- columnsOf(found$scores)
    data.frame(order = rep(k, m), rank = seq_len(m),
               snps = apply(snpColumns[, seq_len(k), drop = FALSE], 1, paste, collapse = ","),
               snpColumns, scores, stringsAsFactors = FALSE)
  }, tops, order)
  models <- do.call(rbind, frames)
  rownames(models) <- NULL
  models
}

#' @describeIn mdrSearch The lines that `print()` writes: a header with the
#'   data searched, the table of models (`order`, `rank`, `snps`, `balAcc`
#'   the balanced accuracy, `sensit` the sensitivity, `specif` the
#'   specificity and the counts `TP`, `FP`, `TN`, `FN`; SNP names too long
#'   for the console go on over further lines) and the odds ratio with its
#'   95\% confidence interval and the chi-square test of the best model of
#'   the highest order (as in [mdrModel()]); with the adjusted p-values of
#'   [mdrSignificance()], a table of the models with them.
#' @param x,object An `"mdrSearch"` object.
#' @param digits Significant digits of the scores.
#' @param ... Passed on (`as.data.frame()`, `print()`, `head()`, `tail()`) or
#'   unused.
#' @export
format.mdrSearch <- function(x, digits = 4, ...) {
  none <- as.integer(names(x$combinations)[x$combinations == 0])
  tooFew <- if (length(none)) {
    paste0("Order ", none, ": no combination of ", none, " among ", length(x$snps), " SNP",
           if (length(x$snps) != 1L) "s", if (!is.null(x$anchor)) " holding the anchor", ".")
  }
  models <- if (nrow(x$models) || length(none) < length(x$order)) {
    fitLines(statisticOf(x)$searchLines(x$models, digits))
  }
  c(headerLines(searchHeader(x)), if (!is.null(x$casesLevel)) sub("\n$", "", casesLine(x)), tooFew, models,
    if (!is.null(x$significance)) {
      adjustedLines(x$models, statisticOf(x)$rankColumn, x$significance$n, digits)
    })
}

# The table of models and the association of the best model of a statistic
# that classifies cases against controls.
classSearchLines <- function(models, digits) c(modelLines(models, digits), bestLine(models, digits))

# The table of models in the width of a console: balanced accuracy first,
# short headers explained underneath.
modelLines <- function(models, digits) {
  if (!nrow(models)) return("No combination has a balanced accuracy above 0.")
  shown <- models[c("order", "rank", "snps", "balancedAccuracy", "sensitivity", "specificity",
                    "TP", "FP", "TN", "FN")[c(TRUE, "rank" %in% names(models), rep(TRUE, 8))]]
  names(shown)[names(shown) %in% c("balancedAccuracy", "sensitivity", "specificity")] <-
    c("balAcc", "sensit", "specif")
  c(tableLines(shown, digits),
    "balAcc: balanced accuracy; sensit, specif: sensitivity, specificity")
}

# The association of the best model of the highest order kept.
bestLine <- function(models, digits) {
  if (!nrow(models)) return(NULL)
  best <- models[models$order == max(models$order) & models$rank == 1L, , drop = FALSE][1, ]
  lead <- paste0("Best model of order ", best$order, ": ")
  snps <- breakAfterCommas(best$snps, tableWidth - nchar(lead))
  c(paste0(c(lead, rep(strrep(" ", nchar(lead)), length(snps) - 1L)), snps),
    paste0("  ", associationLine(riskAssociation(unlist(best[scoreNames])), digits)))
}

# The odds ratio, interval and chi-square test of every row of a table of
# models, as columns.
associationColumns <- function(models) {
  if (!nrow(models)) {
    return(data.frame(oddsRatio = numeric(0), lower = numeric(0), upper = numeric(0),
                      chiSquare = numeric(0), p = numeric(0)))
  }
  counts <- c("TP", "FP", "TN", "FN")
  rows <- lapply(seq_len(nrow(models)), function(i) riskAssociation(unlist(models[i, counts])))
  as.data.frame(do.call(rbind, rows))
}

searchHeader <- function(x) {
  statistic <- statisticOf(x)
  headerText(paste0("MDR search of ", statistic$who(x), ", ", length(x$snps), " SNP", if (length(x$snps) != 1L) "s",
                    ", ", ordersText(x$order), statistic$settings(x),
                    if (!is.null(x$anchor)) paste0(", anchor ", x$anchor), statistic$scoredAs(x)))
}

ordersText <- function(order) {
  paste0("order", if (length(order) > 1L) "s", " ", paste(order, collapse = ", "))
}

#' @describeIn mdrSearch Prints the header and the table; returns `x` invisibly.
#' @export
print.mdrSearch <- function(x, digits = 4, ...) {
  cat(format(x, digits = digits), sep = "\n")
  invisible(x)
}

#' @describeIn mdrSearch The models as a plain data frame, one row per model.
#' @param row.names,optional As in [base::as.data.frame()].
#' @export
as.data.frame.mdrSearch <- function(x, row.names = NULL, optional = FALSE, ...) {
  models <- x$models
  if (!is.null(row.names)) rownames(models) <- row.names
  models
}

#' @describeIn mdrSearch The first `n` rows of the table of models, a data
#'   frame.
#' @param n The number of rows, as in [utils::head()].
#' @importFrom utils head tail
#' @export
head.mdrSearch <- function(x, n = 6L, ...) utils::head(x$models, n, ...)

#' @describeIn mdrSearch The last `n` rows of the table of models, a data
#'   frame.
#' @export
tail.mdrSearch <- function(x, n = 6L, ...) utils::tail(x$models, n, ...)

#' @describeIn mdrSearch The best model of each order, an object of class
#'   `"summary.mdrSearch"` (the search's header elements and `best`, a data
#'   frame of one row per order with the columns of the table of models, the
#'   number of `combinations` searched and the association columns
#'   `oddsRatio`, `lower`, `upper` (its 95\% confidence interval),
#'   `chiSquare` and `p`, as in [mdrModel()]; with the adjusted p-values of
#'   [mdrSignificance()] also `models`, the models with them, whose count at
#'   a family-wise error of 0.05 its print-out gives) with its own `print()`
#'   method.
#' @export
summary.mdrSearch <- function(object, ...) {
  statistic <- statisticOf(object)
  models <- object$models
  best <- models[models$rank == 1L, c("order", "snps", statistic$scoreColumns), drop = FALSE]
  rownames(best) <- NULL
  best$combinations <- unname(object$combinations[as.character(best$order)])
  summary <- object[c("n", "cases", "controls", "snps", "threshold", "order", "anchor", "combinations")]
  summary$ties <- object$ties
  summary$casesLevel <- object$casesLevel
  summary$adjustment <- object$adjustment
  summary$best <- statistic$summaryBest(best)
  summary$analysis <- statistic
  if (!is.null(object$significance)) {
    summary$models <- models[c("order", "rank", "snps", statistic$rankColumn, adjustedColumns)]
  }
  structure(summary, class = "summary.mdrSearch")
}

# The best models with the association of high risk with status.
classSummaryBest <- function(best) cbind(best, associationColumns(best))

#' @rdname mdrSearch
#' @export
print.summary.mdrSearch <- function(x, digits = 4, ...) {
  cat(searchHeader(x), "\n", casesLine(x), "Best model of each order:\n", sep = "")
  cat(fitLines(statisticOf(x)$summaryLines(x$best, digits)), sep = "\n")
  cat("Combinations searched: ", paste0("order ", x$order, ": ", x$combinations,
                                         collapse = ", "), "\n", sep = "")
  counted <- significantLine(x$models)
  if (!is.null(counted)) cat(fitLines(counted), sep = "\n")
  invisible(x)
}

classSummaryLines <- function(best, digits) {
  c(modelLines(best, digits),
    if (nrow(best)) c("Association of high risk with status:", associationLines(best, digits)))
}

# A table of the association columns: OR with its interval, chi-square, p.
associationLines <- function(models, digits) {
  shown <- data.frame(order = models$order, snps = models$snps,
                      OR = formatEach(models$oddsRatio, digits),
                      CI95 = intervalText(models$lower, models$upper, digits),
                      chiSquare = formatEach(models$chiSquare, digits),
                      p = formatP(models$p, digits), stringsAsFactors = FALSE)
  c(tableLines(shown, digits),
    "OR: odds ratio of high risk; CI95: its 95% confidence interval (Woolf)")
}
