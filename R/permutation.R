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
#' With `statistic = "cv"` a permutation's statistic can be undefined (`NA`),
#' e.g. when no testing case is genotyped at a fold's model; it then counts
#' as reaching the observed value, which keeps the p-value conservative, and
#' `$undefined` reports how many there were. An order with more SNPs than
#' `geno` has, or without any model, has no statistic and no p-value.
#'
#' A permutation keeps the number of individuals in every genotype cell, so
#' for `statistic = "accuracy"` the genotypes are packed once; for single SNPs
#' and pairs each cell's individuals are counted once per combination and only
#' its cases are recounted for every permutation, while triples and quads are
#' scanned as a search scans them, on the genotypes packed again under each
#' permutation. Permutations are spread in chunks over the
#' [future::plan()] the user has set (each worker receives the packed
#' genotypes and its permutations' case masks), in groups of permutations
#' and, when there are few, also in ranges of combinations. For `statistic =
#' "cv"` the permutations run one after the other and each cross-validation's
#' scans are chunked as in [mdrCV()]. Every scan runs on `threads` threads.
#'
#' All permutations (and their folds) are drawn in the calling session, from
#' `seed` when given, so the result is the same for any plan, number of
#' workers or threads.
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
#' @param ... For `statistic = "cv"`: `folds` (default 10) and the other
#'   `top` and `anchor` as in [mdrCV()].
#' @return An object of class `"mdrPermutationTest"`, a list with
#'   \describe{
#'     \item{observed}{the statistic of each order on the data, named by order.}
#'     \item{null}{an `n` x orders matrix: the statistic of every permutation.}
#'     \item{p}{the p-value of each order.}
#'     \item{overall}{the p-value of the best order.}
#'     \item{undefined}{the number of undefined permuted statistics of each
#'       order, counted as reaching the observed value.}
#'     \item{casesLevel}{for a factor `status`, the level taken as the cases;
#'       otherwise `NULL`.}
#'     \item{n, statistic, order, threshold, ties, call}{the settings.}
#'   }
#'   It has `print()`, `summary()`, `as.data.frame()` and `plot()` methods.
#' @seealso [mdrSearch()], [mdrCV()].
#' @examples
#' set.seed(1)
#' geno <- matrix(sample(0:2, 300 * 6, replace = TRUE), 300, 6,
#'                dimnames = list(NULL, paste0("rs", 1:6)))
#' risk <- (geno[, 2] == 2) != (geno[, 5] == 2)
#' status <- rbinom(300, 1, ifelse(risk, 0.8, 0.3))
#' tested <- mdrPermutationTest(geno, status, order = 1:2, n = 99, seed = 7)
#' tested
#' plot(tested)
#' @export
mdrPermutationTest <- function(geno, status = NULL, order = 1:2, n = 1000, seed = NULL,
                               statistic = c("accuracy", "cv"), threshold = NULL, threads = NULL,
                               ties = c("default", "high", "low"), ..., covariates = NULL, trait = NULL) {
  call <- match.call()
  statistic <- match.arg(statistic)
  if (!is.null(covariates) || !is.null(trait)) {
    return(adjustedPermutationTest(call, geno, status, trait, covariates, order, n, seed, statistic,
                                   threshold, threads, checkTies(ties), list(...)))
  }
  input <- genotypeInput(geno, status, packing = TRUE)
  casesLevel <- statusCasesLevel(status)
  status <- input$status
  order <- checkOrder(order)
  warnTooFewSnps(order, length(input$snps))
  n <- checkPermutations(n)
  ties <- checkTies(ties)
  threads <- scanThreads(threads)
  checkPermutationDots(list(...), statistic)
  packed <- inputPacked(input)
  warnUngenotyped(packed, input$snps)
  if (statistic == "accuracy") {
    threshold <- checkThreshold(threshold, status)
    test <- accuracyNull(packed, status, order, n, seed, threshold, threads, ties)
  } else {
    if (!is.null(threshold)) threshold <- checkThreshold(threshold, status)
    test <- cvNull(packed, input$snps, status, order, n, seed, threshold, list(...), threads, input$source, ties)
  }
  permutationResult(test, list(n = n, statistic = statistic, order = order, threshold = threshold, ties = ties,
                               call = call, casesLevel = casesLevel))
}

# A permutation test's result: the observed statistic and the null of each
# order, named by order, their p-values, then the test's settings.
permutationResult <- function(test, settings) {
  observed <- stats::setNames(test$observed, settings$order)
  null <- test$null
  dimnames(null) <- list(NULL, settings$order)
  structure(c(list(observed = observed, null = null), permutationP(observed, null), settings),
            class = "mdrPermutationTest")
}

# The arguments that statistic = "cv" passes on to the cross-validation.
cvDots <- c("folds", "top", "anchor")

checkPermutationDots <- function(dots, statistic) {
  checkDots(dots, cvDots, c(names(formals(mdrPermutationTest)), cvDots))
  if (statistic == "accuracy" && length(dots)) {
    stopArg(paste0("'", names(dots), "'", collapse = ", "), if (length(dots) > 1L) " are" else " is",
            " only for statistic = \"cv\"")
  }
}

# P-values of each order and of the best order. A permuted statistic that is
# undefined counts as reaching the observed one (conservative); orders whose
# observed statistic is undefined have no p-value and no part in the overall
# one.
permutationP <- function(observed, null) {
  n <- nrow(null)
  reaches <- is.na(null) | null >= rep(observed, each = n)
  p <- (1 + colSums(reaches)) / (n + 1)
  p[is.na(observed)] <- NA
  defined <- !is.na(observed)
  overall <- if (!any(defined)) NA_real_ else {
    rows <- null[, defined, drop = FALSE]
    (1 + sum(rowSums(is.na(rows)) > 0 | apply(rows, 1, max) >= max(observed[defined]))) / (n + 1)
  }
  list(p = stats::setNames(p, names(observed)), overall = overall,
       undefined = stats::setNames(as.integer(colSums(is.na(null))), names(observed)))
}

checkPermutations <- function(n) {
  if (!is.numeric(n) || length(n) != 1L || is.na(n) || n != round(n) || n < 1 || n > 1e7) {
    stopArg("'n' must be a whole number of permutations from 1 to 1e7, not ",
            listSome(as.character(n)))
  }
  as.integer(n)
}

# Best balanced accuracy of each order on the data and on every permutation,
# the permutations given to the native scan as case masks: groups of many
# permutations per native call, and on several workers also ranges of
# combinations, so that a few permutations of many SNPs still spread.
accuracyNull <- function(packed, status, order, n, seed, threshold, threads, ties = "default") {
  groups <- permutationGroups(n)
  # Drawn in order and kept only as case masks, 1 bit per individual.
  masks <- withSeed(seed, lapply(groups, function(i) {
    caseMasks(packed, vapply(i, function(.) sample.int(length(status)), integer(length(status))))
  }))
  # An order with more SNPs than there are has no combination and no statistic.
  scanned <- order[order <= packed$snps]
  observed <- vapply(scanned, function(k) {
    best <- scanOrder(packed, k, threshold, 1L, -1L, threads, ties = ties)$scores[, 7]
    if (length(best)) best else 0
  }, numeric(1))
  progress <- progressBar(n * length(scanned))
  null <- vapply(scanned, function(k) {
    permutedBest(packed, k, threshold, masks, lengths(groups), threads, progress, ties)
  }, numeric(n))
  at <- match(scanned, order)
  all <- matrix(NA_real_, n, length(order))
  all[, at] <- null
  list(observed = replace(rep(NA_real_, length(order)), at, observed), null = all)
}

# The best accuracy of one order under every permutation, in order.
permutedBest <- function(packed, order, threshold, masks, sizes, threads, progress, ties = "default") {
  workers <- future::nbrOfWorkers()
  total <- combinationCount(packed$snps, order, -1L)
  pieces <- if (workers > 1) ceiling(workers * futuresPerWorker() / length(masks)) else 1
  ranges <- rankRanges(total, min(pieces, max(1, ceiling(total / 20000))))
  tasks <- unlist(lapply(seq_along(masks), function(g) {
    lapply(ranges, function(r) list(group = g, range = r, masks = masks[[g]], size = sizes[g]))
  }), recursive = FALSE)
  scan <- function(task, packed, order, threshold, ties, threads, progress) {
    best <- .Call("mdrScanPermuted", packed, as.integer(order), as.double(threshold), ties, task$masks,
                  as.double(task$range[1]), as.double(task$range[2]), as.integer(threads), -1L,
                  PACKAGE = "Varnok")
    progress(amount = task$size / length(ranges))
    best
  }
  best <- if (workers > 1 && length(tasks) > 1) {
    future.apply::future_lapply(tasks, scan, packed = packed, order = order, threshold = threshold,
                                ties = ties, threads = threads, progress = progress, future.seed = NULL,
                                future.scheduling = Inf)
  } else {
    lapply(tasks, scan, packed = packed, order = order, threshold = threshold, ties = ties, threads = threads,
           progress = progress)
  }
  group <- vapply(tasks, `[[`, 0, "group")
  unlist(lapply(seq_along(masks), function(g) do.call(pmax, best[group == g])))
}

# Permutations in groups of up to 64 (a block of masks the permuted scan
# counts at once), in order.
permutationGroups <- function(n) split(seq_len(n), (seq_len(n) - 1L) %/% 64L)

# Mean testing accuracy of each order in a cross-validation of the data and
# of every permutation; folds of each permutation stratified by its status.
cvNull <- function(packed, snps, status, order, n, seed, threshold, dots, threads, source = NULL,
                   ties = "default") {
  folds <- if (is.null(dots$folds)) 10L else checkFolds(dots$folds, status)
  top <- if (is.null(dots$top)) 1L else checkTop(dots$top)
  anchor <- checkAnchor(dots$anchor, snps)
  draws <- withSeed(seed, {
    first <- stratifiedFolds(status, folds)
    list(first = first, rest = lapply(seq_len(n), function(i) {
      permuted <- status[sample.int(length(status))]
      list(status = permuted, fold = stratifiedFolds(permuted, folds))
    }))
  })
  testing <- function(d) {
    crossValidate(packed, snps, d$status, d$fold, order, top, threshold, anchor, threads, source, ties)$orders$testing
  }
  statisticNull(testing, list(status = status, fold = draws$first), draws$rest, length(order))
}

# A statistic (one value per order) of the data and of every permutation,
# each drawn beforehand, with a progress bar over the permutations.
statisticNull <- function(statistic, data, permutations, orders) {
  observed <- statistic(data)
  progress <- progressBar(length(permutations))
  null <- t(vapply(permutations, function(d) {
    out <- statistic(d)
    progress()
    out
  }, numeric(orders)))
  list(observed = observed, null = matrix(null, length(permutations), orders))
}

#' @describeIn mdrPermutationTest Prints the observed statistic and p-value of
#'   each order; returns `x` invisibly. The table has one row per order:
#'   `order`, `observed` (the statistic on the data), `nullMean` and `null95`
#'   (the mean and the 95th percentile of the statistic over the
#'   permutations) and `p`, the order's p-value.
#' @param x An `"mdrPermutationTest"` object.
#' @param digits Significant digits.
#' @export
print.mdrPermutationTest <- function(x, digits = 4, ...) {
  cat("Permutation test of the ", permutedStatistic(x), ", ", x$n, " permutations", tiesText(x$ties), "\n",
      sep = "")
  if (!is.null(x$adjustment)) cat("Scored as ", adjustmentText(x$adjustment), "\n", sep = "")
  cat(casesLine(x))
  table <- permutationTable(x)
  table$p <- formatP(table$p, digits)
  print(table, digits = digits, row.names = FALSE)
  counted <- !is.na(x$observed) & x$undefined > 0
  if (any(counted)) {
    cat("Undefined permuted statistics, counted as reaching the observed one: ",
        paste0("order ", x$order[counted], ": ", x$undefined[counted], collapse = ", "), "\n", sep = "")
  }
  cat("Best order over all orders: p = ", formatP(x$overall, digits), "\n", sep = "")
  invisible(x)
}

permutedStatistic <- function(x) {
  if (isQuantitative(x)) return(if (x$statistic == "accuracy") "best t statistic" else "cross-validated testing t statistic")
  if (x$statistic == "accuracy") "best balanced accuracy" else "cross-validated testing accuracy"
}

permutationTable <- function(x) {
  data.frame(order = x$order, observed = unname(x$observed), nullMean = unname(colMeans(x$null, na.rm = TRUE)),
             null95 = unname(apply(x$null, 2, stats::quantile, 0.95, na.rm = TRUE)), p = unname(x$p))
}

#' @describeIn mdrPermutationTest A short account of the test, an object of class
#'   `"summary.mdrPermutationTest"` with its own `print()` method: the
#'   settings, `table` (the data frame that `print()` shows), `overall`, and
#'   `nullRange`, the smallest and largest statistic over all permutations of
#'   each order.
#' @param object An `"mdrPermutationTest"` object.
#' @export
summary.mdrPermutationTest <- function(object, ...) {
  summary <- object[c("n", "statistic", "order", "threshold", "overall", "adjustment")]
  summary$ties <- object$ties
  summary$casesLevel <- object$casesLevel
  summary$table <- permutationTable(object)
  summary$nullRange <- apply(object$null, 2, function(v) {
    if (all(is.na(v))) c(NA_real_, NA_real_) else range(v, na.rm = TRUE)
  })
  dimnames(summary$nullRange) <- list(c("min", "max"), object$order)
  structure(summary, class = "summary.mdrPermutationTest")
}

#' @rdname mdrPermutationTest
#' @export
print.summary.mdrPermutationTest <- function(x, digits = 4, ...) {
  cat("Permutation test of the ", permutedStatistic(x), ", ", x$n, " permutations, threshold ",
      if (is.null(x$threshold)) "of each training set" else format(x$threshold, digits = digits),
      tiesText(x$ties), "\n", sep = "")
  cat(casesLine(x))
  table <- x$table
  table$nullMin <- x$nullRange["min", ]
  table$nullMax <- x$nullRange["max", ]
  table$p <- formatP(table$p, digits)
  print(table[c("order", "observed", "nullMin", "nullMean", "null95", "nullMax", "p")],
        digits = digits, row.names = FALSE)
  cat("nullMin, nullMean, null95, nullMax: smallest, mean, 95th percentile and largest",
      "statistic over the permutations\n")
  cat("Best order over all orders: p = ", formatP(x$overall, digits), "\n", sep = "")
  invisible(x)
}

#' @describeIn mdrPermutationTest The table that `print()` shows, one row per
#'   order.
#' @param row.names,optional As in [base::as.data.frame()].
#' @export
as.data.frame.mdrPermutationTest <- function(x, row.names = NULL, optional = FALSE, ...) {
  table <- permutationTable(x)
  if (!is.null(row.names)) rownames(table) <- row.names
  table
}
