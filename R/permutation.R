#' Permutation test of the best MDR models
#'
#' How good would the best model be if status had nothing to do with the
#' genotypes? The status is permuted `n` times; each permutation is searched
#' like the data, and the best balanced accuracy of each order (or, with
#' `statistic = "cv"`, the mean testing accuracy of a cross-validation, see
#' [mdrCV()]) forms the null distribution. The p-value of an order is
#' `(1 + #{null >= observed}) / (n + 1)`, counting the data as one of the
#' permutations, so it is never 0. The overall p-value compares the best
#' statistic over all orders with the same maximum of every permutation, which
#' corrects for having tried several orders.
#'
#' Every model of the data's top list of each order (the `top` best, as
#' [mdrSearch()] lists them) also gets family-wise adjusted p-values from the
#' same permutations (single-step maxT): `pAdjusted`, `(1 + #{permutations
#' whose best statistic of the model's order reaches the model's}) / (n +
#' 1)`, and `pAdjustedOverall`, the same against each permutation's best over
#' all orders. A model with `pAdjusted` at most `alpha` is a finding at a
#' family-wise error of at most `alpha` over all combinations of its order
#' (the chance that noise makes any of them look as good); with
#' `pAdjustedOverall` at most `alpha`, over all combinations of all orders.
#' The best model of an order has the order's p-value. With early stopping
#' the adjusted p-values count the permutations the order ran, and a model
#' whose statistic `stopAfter` of them reach has `stopAfter / L`, `L` the
#' permutation of the last of those, as if its own test had stopped there
#' (the order's p-value for its best model). [mdrSignificance()]
#' gives the same p-values to the models of a search run apart, and says
#' why step-down p-values are not given. With `statistic = "cv"` no model
#' gets one: an order's cross-validated statistic is the testing accuracy of
#' the models its folds chose, not the best score of the combinations, so
#' no single model's statistic can be set against it.
#'
#' With `statistic = "cv"` a permutation's statistic can be undefined (`NA`),
#' e.g. when no testing case is genotyped at a fold's model; it then counts
#' as reaching the observed value, which keeps the p-value conservative, and
#' `$undefined` reports how many there were. An order with more SNPs than
#' `geno` has, or without any model, has no statistic and no p-value.
#'
#' A permutation keeps the number of individuals in every genotype cell, so
#' for `statistic = "accuracy"` the genotypes are packed once; for single SNPs
#' and pairs each cell's individuals are counted once per combination and only
#' its cases are recounted for every permutation (in groups of 24 or more),
#' while triples, quads and a few pairs' permutations are scanned as a search
#' scans them, on the genotypes packed again under each permutation. The
#' permuted scans of an order are chunked as a search's scan is: in one
#' process in ranges of combinations of a few seconds each (a progress bar
#' moves with them), and under a parallel [future::plan()], when they take
#' long enough for two futures or more, in futures of at least about five seconds each:
#' pairs in tiles of two SNP blocks, higher orders in ranges of
#' combinations, each future receiving only its chunk's SNPs (or reading them
#' from the shared `.bed`, see [Varnok]) and the case masks of its
#' permutations, and returning each permutation's best, merged by the
#' maximum. Before an order whose permutations will take more than a minute,
#' a message gives the time expected. For `statistic = "cv"` the
#' permutations run one after the other and each cross-validation's scans
#' are chunked as in [mdrCV()]. Every scan runs on `threads` threads.
#'
#' With `stopAfter = h`, the test of an order stops at the permutation L
#' where the h-th null statistic reaches the observed one, and its p-value is
#' the sequential one of Besag and Clifford (1991), `h / L`; an order that
#' runs all `n` permutations without h of them reaching it has the usual
#' `(1 + #) / (n + 1)`. The overall p-value stops alike on the best order of
#' each permutation, and every order runs on until the overall test has
#' stopped too. Permutations are drawn exactly as without stopping, so the
#' rows of `$null` that ran are those a run without stopping has; clearly
#' non-significant orders then cost a few dozen permutations instead of
#' `n`.
#'
#' All permutations (and their folds) are drawn in the calling session, from
#' `seed` when given, so the result is the same for any plan, number of
#' workers or threads.
#'
#' An empirical p-value cannot fall below `1 / (n + 1)`. With `tail = TRUE`
#' and at least 120 permutations, each order's null (and the best over all
#' orders) also gets a tail estimate after Knijnenburg et al. (2009, "Fewer
#' permutations, more accurate P-values", Bioinformatics 25:i161): the
#' largest null statistics above a threshold, from 250 exceedances (at most a
#' quarter of the permutations) down by 10 to 30 until an Anderson-Darling
#' test accepts their law at the 5 % level, give the estimate. For balanced
#' accuracy with the default `threshold` (the overall ratio of cases to
#' controls), the null statistics are first put on the scale of their
#' normal-approximation p-value, `z = 4 (accuracy - 1/2) sqrt(cases controls
#' / N)` and `w = -log(1 - pnorm(z))`: there the tail of the best of many
#' combinations is exponential with rate 1 (an effective number of tests
#' times the normal p-value; Dudbridge and Koeleman, 2004), so only the rate
#' of exceedances is estimated, and the estimate is `1 - exp(-L exp(-(w(x) -
#' w(threshold))))`, `L = -log(1 - exceedances / n)`, at the observed `x`.
#' The test checks the exceedances against that fully specified law (its
#' p-value from the statistic's limit law, Marsaglia and Marsaglia, 2004).
#' Where it rejects the law at every step, and for other statistics (a
#' threshold of one's own, covariates, a trait, `statistic = "cv"`), a
#' generalised Pareto distribution is fitted by maximum likelihood instead
#' (on that scale where there is one), accepted by the Anderson-Darling test
#' with its p-value read from the table of Choulakian and Stephens (2001, so
#' held within 0.001 to 0.5), and the estimate is `(exceedances / n) (1 -
#' F(x - threshold))`; the column `standardised` of `$tail` says which law
#' was used. The estimate has a 95 % Wald interval over the exceedance
#' rate's and the law's uncertainty (for the exponential tail, a scale as
#' uncertain as the exceedances leave it), and stands in for the empirical p
#' where the law was accepted and fewer than 10 permutations reach the
#' observed statistic (column `tailUsed`); the empirical p stays beside it.
#' Balanced accuracy takes values on a lattice, so null statistics tie: the
#' threshold always lies halfway between two distinct null values, a group of
#' values tied at it joins the exceedances, each group of ties is spread
#' evenly over its lattice cell (half the smallest gap between distinct null
#' values either side) for the fit, and the estimate is the tail from the
#' lower edge of the observed value's cell, so that null statistics tied with
#' it count as reaching it. A fitted negative shape has an upper end point;
#' an observed statistic beyond it gets the estimate 0, printed as below the
#' upper end of its interval (`< 2.2e-16` when that is 0 too), the empirical
#' p beside it. On the raw scale of balanced accuracy, whose maxima have a
#' short tail, that was frequent, and fits with a negative shape fell well
#' below the p-value. On simulated pairs (400 individuals, 15 SNPs) whose
#' p-value lies between 1e-5 and 1e-3 (from 4e5 permutations), the estimate
#' from 1000 permutations was within a factor 2 of it in 38 of 40 data sets
#' (the median estimate 0.7 times the p-value), and its interval held it in
#' all 40; the raw scale's generalised Pareto fit had been within a factor 2
#' in 7 of 40. It is an extrapolation all the same, and asked for, not given
#' by default.
#'
#' @inheritParams mdrSearch
#' @param threshold The ratio of cases to controls above which a genotype cell
#'   is high risk (at which, see `ties`), as for [mdrSearch()]. `NULL` (the default) takes the
#'   overall ratio of cases to controls in `status` for `statistic =
#'   "accuracy"`, and each training set's own ratio for `statistic = "cv"`
#'   (as [mdrCV()] does).
#' @param n The number of permutations.
#' @param seed `NULL` to draw the permutations from the session's random
#'   numbers, or a whole number: drawn from that seed, leaving the session's
#'   random number state as it was.
#' @param statistic `"accuracy"`: the best balanced accuracy of each order on
#'   all individuals; `"cv"`: the mean testing accuracy of each order in a
#'   cross-validation.
#' @param tail `TRUE` to add the tail estimate of each p-value (see
#'   Details); it takes some hundredths of a second per order,
#'   leaves the empirical p-values as they are, and is shown only where it is
#'   used. `FALSE` (the default) leaves it out: the estimate is an
#'   extrapolation beyond the permutations (see Details).
#' @param ... `top`: how many of the best models of each order; with
#'   `statistic = "accuracy"`, those listed with adjusted p-values (default
#'   10, as [mdrSearch()] keeps; a list of 100 adds well under 2 % to the
#'   test's time), with `statistic = "cv"` those each fold scores, as in
#'   [mdrCV()] (default 1). For `statistic = "cv"` also `folds` (default 10)
#'   and `anchor` as in [mdrCV()].
#' @param stopAfter `NULL` (the default) to run all `n` permutations, or a
#'   whole number h from 1 to `n`: stop the test of an order once h
#'   permutations have reached its observed statistic (early stopping, see
#'   Details). 10 to 20 is usual.
#' @return An object of class `"mdrPermutationTest"`, a list with
#'   \describe{
#'     \item{observed}{the statistic of each order on the data, named by order.}
#'     \item{null}{an `n` x orders matrix: the statistic of every permutation;
#'       with early stopping `NA` in the rows after those an order ran.}
#'     \item{p}{the p-value of each order.}
#'     \item{overall}{the p-value of the best order.}
#'     \item{tail}{with `tail = TRUE` and at least 120 permutations, a data
#'       frame with a row per order: `order`, `observed`, `empirical` (= `p`),
#'       `tail` (the estimate; `NA` at or below the fitted threshold or without
#'       a fit), `lower` and `upper` (its 95 % interval), `used`, `gof` (the
#'       Anderson-Darling p of the fit, of the last one tried when none was
#'       accepted), `exceedances` and `standardised` (`TRUE` for the
#'       exponential tail on the normal-approximation scale, `FALSE` for a
#'       fitted generalised Pareto tail); otherwise `NULL`.}
#'     \item{tailOverall}{the same for the best order (`empirical` =
#'       `overall`), or `NULL`.}
#'     \item{models}{with `statistic = "accuracy"`, the data's top list of
#'       each order as [mdrSearch()] gives it (its `models`), with the
#'       columns `pAdjusted` and `pAdjustedOverall`; `NULL` with `statistic
#'       = "cv"`.}
#'     \item{undefined}{the number of undefined permuted statistics of each
#'       order, counted as reaching the observed value.}
#'     \item{casesLevel}{for a factor `status`, the level taken as the cases;
#'       otherwise `NULL`.}
#'     \item{analysis}{the kind of analysis (the ratio rule, covariate-adjusted
#'       case-control or a quantitative trait), which the methods consult.}
#'     \item{permutations}{the number of permutations each order ran (its
#'       first rows of `null`): `n`, fewer with early stopping, 0 for an
#'       order without a statistic.}
#'     \item{n, statistic, order, top, threshold, ties, call, stopAfter}{the
#'       settings (`top` is `NULL` for `statistic = "cv"`).}
#'     \item{snps, individuals, cases, controls}{the SNP names and the
#'       numbers of individuals, cases and controls tested, which
#'       [mdrSignificance()] checks a search against.}
#'   }
#'   It has `print()`, `summary()`, `as.data.frame()` and `plot()` methods.
#' @seealso [mdrSearch()], [mdrCV()], [mdrSignificance()].
#' @examples
#' set.seed(1)
#' geno <- matrix(sample(0:2, 300 * 6, replace = TRUE), 300, 6,
#'                dimnames = list(NULL, paste0("rs", 1:6)))
#' risk <- (geno[, 2] == 2) != (geno[, 5] == 2)
#' status <- rbinom(300, 1, ifelse(risk, 0.8, 0.3))
#' tested <- mdrPermutationTest(geno, status, order = 1:2, n = 99, seed = 7)
#' tested
#' as.data.frame(tested, what = "models")
#' plot(tested)
#' @export
mdrPermutationTest <- function(geno, status = NULL, order = 1:2, n = 1000, seed = NULL,
                               statistic = c("accuracy", "cv"), threshold = NULL, threads = NULL,
                               ties = c("default", "high", "low"), tail = FALSE, ..., covariates = NULL,
                               trait = NULL, stopAfter = NULL) {
  call <- match.call()
  statistic <- match.arg(statistic)
  tail <- checkTail(tail)
  a <- analysisInput(geno, status, trait, covariates, threshold, checkTies(ties), order, threads = threads)
  n <- checkPermutations(n)
  stopAfter <- checkStopAfter(stopAfter, n)
  dots <- checkPermutationDots(list(...), statistic)
  top <- NULL
  if (statistic == "accuracy") {
    top <- if (is.null(dots$top)) kListedTop else checkTop(dots$top)
    scorer <- a$statistic$fit(a$data, everyone(a$data))
    shared <- sharedSource(a$data$input$source, a$data$status)
    test <- accuracyNull(a$statistic, a$data, scorer, a$packed, a$order, n, seed, a$threads, stopAfter, shared, top)
  } else {
    scorer <- NULL
    test <- cvNull(a$statistic, a$data, a$packed, a$snps, a$order, n, seed, dots, a$threads, stopAfter)
  }
  newPermutationTest(a, test, scorer, list(n = n, statistic = statistic, order = a$order, top = top, call = call,
                                           tail = tail, stopAfter = stopAfter))
}

# The models of each order a test lists with adjusted p-values by default:
# as many as a search keeps by default, so that a default test covers a
# default search's table.
kListedTop <- 10L

# A permutation test's result: the observed statistic and the null of each
# order, named by order, their p-values, then the test's settings and what
# the analysis records of itself.
newPermutationTest <- function(a, test, scorer, settings) {
  observed <- stats::setNames(test$observed, settings$order)
  null <- test$null
  dimnames(null) <- list(NULL, settings$order)
  permutations <- stats::setNames(test$permutations, settings$order)
  fields <- a$statistic$fields(a$data, scorer)
  tail <- isTRUE(settings$tail)
  settings <- c(settings[c("n", "statistic", "order", "top")],
                list(threshold = fields$threshold, ties = fields$ties),
                settings["call"], list(casesLevel = a$data$casesLevel),
                # A test predicts nothing: a survival fit's `null` would only hide
                # behind the null distribution of the same name.
                fields[setdiff(names(fields), c("threshold", "ties", "scale", "null"))], list(analysis = a$statistic),
                list(stopAfter = settings$stopAfter, permutations = permutations),
                list(snps = a$snps, individuals = a$data$n, cases = a$data$cases, controls = a$data$controls))
  models <- testedModels(a, test$tops, scorer, settings$order, observed, null, permutations, settings$stopAfter)
  structure(c(list(observed = observed, null = null),
              permutationP(observed, null, permutations, settings$stopAfter),
              permutationTail(observed, null, tail, permutations,
                              tailStandard(a$statistic, settings$statistic, a$data, fields$threshold)),
              list(models = models), settings),
            class = "mdrPermutationTest")
}

# The arguments that statistic = "cv" passes on to the cross-validation;
# `top` also sets how many models statistic = "accuracy" lists.
cvDots <- c("folds", "top", "anchor")

checkPermutationDots <- function(dots, statistic) {
  checkDots(dots, cvDots, c(names(formals(mdrPermutationTest)), cvDots))
  cvOnly <- setdiff(names(dots), "top")
  if (statistic == "accuracy" && length(cvOnly)) {
    stopArg(paste0("'", cvOnly, "'", collapse = ", "), if (length(cvOnly) > 1L) " are" else " is",
            " only for statistic = \"cv\"")
  }
  dots
}

checkPermutations <- function(n) {
  if (!isWholeNumber(n, 1, 1e7)) {
    stopArg("'n' must be a whole number of permutations from 1 to 1e7, not ",
            listSome(as.character(n)))
  }
  as.integer(n)
}

#' @describeIn mdrPermutationTest Prints the observed statistic and p-value of
#'   each order; returns `x` invisibly. The table has one row per order:
#'   `order`, `observed` (the statistic on the data), with early stopping
#'   `permutations` (how many the order ran), `nullMean` and `null95` (the
#'   mean and the 95th percentile of the statistic over the permutations) and
#'   `p`, the order's p-value; and `tailP`, the tail estimate, where one is
#'   used. A second table lists the models with their
#'   adjusted p-values, `pAdj` (`pAdjusted`) and `pAdjAll`
#'   (`pAdjustedOverall`).
#' @param x An `"mdrPermutationTest"` object.
#' @param digits Significant digits.
#' @export
print.mdrPermutationTest <- function(x, digits = 4, ...) {
  cat(headerText(paste0("Permutation test of the ", permutedStatistic(x), ", ", permutationsText(x),
                        tiesText(x$ties))), "\n", sep = "")
  scored <- statisticOf(x)$scoredAs(x)
  if (nzchar(scored)) cat(sub("^\n", "", scored), "\n", sep = "")
  cat(casesLine(x))
  table <- permutationTable(x)
  table$p <- formatP(table$p, digits)
  print(tailPrinted(table, x, digits), digits = digits, row.names = FALSE)
  counted <- !is.na(x$observed) & x$undefined > 0
  if (any(counted)) {
    cat("Undefined permuted statistics, counted as reaching the observed one: ",
        paste0("order ", x$order[counted], ": ", x$undefined[counted], collapse = ", "), "\n", sep = "")
  }
  cat(tailNote(x))
  cat(fitLines(paste0("Best order over all orders: p = ", formatP(x$overall, digits), tailOverallText(x, digits))),
      sep = "\n")
  if (!is.null(x$models)) {
    cat(adjustedLines(x$models, statisticOf(x)$rankColumn, if (is.null(x$stopAfter)) x$n, digits), sep = "\n")
  }
  invisible(x)
}

permutedStatistic <- function(x) statisticOf(x)$permutedLabel(x$statistic)

# How many permutations ran: n, or with early stopping up to n.
permutationsText <- function(x) {
  if (is.null(x$stopAfter)) return(paste(x$n, "permutations"))
  paste0("up to ", x$n, " permutations, an order stopped once ", x$stopAfter, " reach its observed statistic")
}

# One row per order; with early stopping, the permutations each order ran.
permutationTable <- function(x) {
  table <- data.frame(order = x$order, observed = unname(x$observed),
                      nullMean = unname(colMeans(x$null, na.rm = TRUE)),
                      null95 = unname(apply(x$null, 2, stats::quantile, 0.95, na.rm = TRUE)), p = unname(x$p))
  if (!is.null(x$stopAfter)) table <- cbind(table[1:2], permutations = unname(x$permutations), table[-(1:2)])
  table
}

#' @describeIn mdrPermutationTest A short account of the test, an object of class
#'   `"summary.mdrPermutationTest"` with its own `print()` method: the
#'   settings, `table` (the data frame that `print()` shows), `overall`,
#'   `nullRange`, the smallest and largest statistic over all permutations of
#'   each order, and `models` (`order`, `rank`, `snps`, the statistic and the
#'   adjusted p-values of the models listed; `NULL` for `statistic = "cv"`),
#'   and the test's `tail` and `tailOverall`.
#'   Its print-out counts the models at a family-wise error of 0.05.
#' @param object An `"mdrPermutationTest"` object.
#' @export
summary.mdrPermutationTest <- function(object, ...) {
  summary <- object[c("n", "statistic", "order", "threshold", "overall", "adjustment", "stopAfter")]
  summary$analysis <- statisticOf(object)
  summary$ties <- object$ties
  summary$casesLevel <- object$casesLevel
  summary$table <- permutationTable(object)
  summary$tail <- object$tail
  summary$tailOverall <- object$tailOverall
  summary$nullRange <- apply(object$null, 2, function(v) {
    if (all(is.na(v))) c(NA_real_, NA_real_) else range(v, na.rm = TRUE)
  })
  dimnames(summary$nullRange) <- list(c("min", "max"), object$order)
  if (!is.null(object$models)) {
    summary$models <- object$models[c("order", "rank", "snps", statisticOf(object)$rankColumn, adjustedColumns)]
  }
  structure(summary, class = "summary.mdrPermutationTest")
}

#' @rdname mdrPermutationTest
#' @export
print.summary.mdrPermutationTest <- function(x, digits = 4, ...) {
  cat(headerText(paste0("Permutation test of the ", permutedStatistic(x), ", ", permutationsText(x),
                        statisticOf(x)$settings(x, digits))), "\n", sep = "")
  scored <- statisticOf(x)$scoredAs(x)
  if (nzchar(scored)) cat(sub("^\n", "", scored), "\n", sep = "")
  cat(casesLine(x))
  table <- x$table
  table$nullMin <- x$nullRange["min", ]
  table$nullMax <- x$nullRange["max", ]
  table$p <- formatP(table$p, digits)
  shown <- intersect(c("order", "observed", "permutations", "nullMin", "nullMean", "null95", "nullMax", "p"),
                     names(table))
  print(tailPrinted(table[shown], x, digits), digits = digits, row.names = FALSE)
  cat("nullMin, nullMean, null95, nullMax: smallest, mean, 95th percentile and largest",
      "statistic over the permutations\n")
  cat(tailNote(x))
  cat(fitLines(paste0("Best order over all orders: p = ", formatP(x$overall, digits), tailOverallText(x, digits))),
      sep = "\n")
  counted <- significantLine(x$models)
  if (!is.null(counted)) cat(fitLines(counted), sep = "\n")
  invisible(x)
}

#' @describeIn mdrPermutationTest With `what = "orders"` (the default) the
#'   table that `print()` shows, one row per order (with tail estimates, also
#'   `tailP`, `tailLower`, `tailUpper`, `tailUsed`, `gofP` and `exceedances`,
#'   the columns of `tail`); with `what = "models"`
#'   the models listed with their adjusted p-values, one row per model (the
#'   element `models`).
#' @param row.names,optional As in [base::as.data.frame()].
#' @param what `"orders"` or `"models"`.
#' @export
as.data.frame.mdrPermutationTest <- function(x, row.names = NULL, optional = FALSE, what = c("orders", "models"),
                                             ...) {
  what <- match.arg(what)
  table <- if (what == "orders") tailColumns(permutationTable(x), x$tail) else {
    if (is.null(x$models)) {
      stopArg(if (x$statistic == "cv") {
        "a test of the cross-validated statistic lists no models: their adjusted p-values need statistic = \"accuracy\""
      } else {
        "'x' lists no models (made by an older Varnok); run the test again"
      })
    }
    x$models
  }
  if (!is.null(row.names)) rownames(table) <- row.names
  table
}
