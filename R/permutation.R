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
#' A permutation keeps the number of individuals in every genotype cell, so
#' for `statistic = "accuracy"` the genotypes are packed once and each cell's
#' individuals are counted once per combination; only its cases are recounted
#' for every permutation. Permutations are spread in chunks over the
#' [future::plan()] the user has set (each worker receives the packed
#' genotypes and its permutations' case masks). For `statistic = "cv"` the
#' permutations run one after the other and each cross-validation's scans are
#' chunked as in [mdrCV()]. The permuted scan itself runs on one thread per
#' process (option `Varnok.threads` applies to the scans of the data and of
#' cross-validations); its parallelism comes from the plan's workers.
#'
#' All permutations (and their folds) are drawn in the calling session, from
#' `seed` when given, so the result is the same for any plan, number of
#' workers or threads.
#'
#' @inheritParams mdrSearch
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
#'     \item{n, statistic, order, threshold, call}{the settings.}
#'   }
#'   It has `print()` and `plot()` methods.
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
                               statistic = c("accuracy", "cv"), threshold = NULL, threads = NULL, ...) {
  call <- match.call()
  statistic <- match.arg(statistic)
  input <- genotypeInput(geno, status, packing = TRUE)
  status <- input$status
  order <- checkOrder(order)
  n <- checkPermutations(n)
  threads <- scanThreads(threads)
  packed <- inputPacked(input)
  if (statistic == "accuracy") {
    if (...length()) stopArg("'...' is only for statistic = \"cv\"")
    threshold <- checkThreshold(threshold, status)
    test <- accuracyNull(packed, status, order, n, seed, threshold, threads)
  } else {
    if (!is.null(threshold)) threshold <- checkThreshold(threshold, status)
    test <- cvNull(packed, input$snps, status, order, n, seed, threshold, list(...), threads, input$source)
  }
  observed <- test$observed
  null <- test$null
  dimnames(null) <- list(NULL, order)
  names(observed) <- order
  structure(list(
    observed = observed, null = null,
    p = stats::setNames((1 + colSums(null >= rep(observed, each = n))) / (n + 1), order),
    overall = (1 + sum(apply(null, 1, max) >= max(observed))) / (n + 1),
    n = n, statistic = statistic, order = order, threshold = threshold, call = call
  ), class = "mdrPermutationTest")
}

checkPermutations <- function(n) {
  if (!is.numeric(n) || length(n) != 1L || is.na(n) || n != round(n) || n < 1 || n > 1e7) {
    stopArg("'n' must be a whole number of permutations from 1 to 1e7, not ",
            listSome(as.character(n)))
  }
  as.integer(n)
}

# Best balanced accuracy of each order on the data and on every permutation,
# the permutations given to the native scan as case masks in chunks.
accuracyNull <- function(packed, status, order, n, seed, threshold, threads) {
  chunks <- permutationChunks(n)
  # Drawn in order and kept only as case masks, 1 bit per individual.
  masks <- withSeed(seed, lapply(chunks, function(i) {
    caseMasks(packed, vapply(i, function(.) sample.int(length(status)), integer(length(status))))
  }))
  observed <- vapply(order, function(k) {
    best <- scanOrder(packed, k, threshold, 1L, -1L, threads)$scores[, 7]
    if (length(best)) best else 0
  }, numeric(1))
  progress <- progressBar(length(chunks))
  null <- future.apply::future_lapply(masks, scanPermuted, packed = packed, order = order,
                                      threshold = threshold, progress = progress,
                                      future.seed = NULL)
  list(observed = observed, null = do.call(rbind, null))
}

# One chunk of permutations on a worker: permutations x orders.
scanPermuted <- function(masks, packed, order, threshold, progress) {
  best <- lapply(order, function(k) {
    .Call("mdrScanPermuted", packed, as.integer(k), as.double(threshold), masks, -1L, PACKAGE = "Varnok")
  })
  progress()
  matrix(unlist(best), ncol = length(order))
}

# Enough chunks to keep every worker busy and the progress bar moving, few
# enough that each carries many permutations.
permutationChunks <- function(n) {
  chunks <- min(n, max(4L * future::nbrOfWorkers(), 10L))
  split(seq_len(n), cut(seq_len(n), chunks, labels = FALSE))
}

# Mean testing accuracy of each order in a cross-validation of the data and
# of every permutation; folds of each permutation stratified by its status.
cvNull <- function(packed, snps, status, order, n, seed, threshold, dots, threads, source = NULL) {
  folds <- if (is.null(dots$folds)) 10L else checkFolds(dots$folds, status)
  top <- if (is.null(dots$top)) 1L else checkTop(dots$top)
  dots$folds <- dots$top <- NULL
  anchor <- checkAnchor(searchDots(dots), snps)
  draws <- withSeed(seed, {
    first <- stratifiedFolds(status, folds)
    list(first = first, rest = lapply(seq_len(n), function(i) {
      permuted <- status[sample.int(length(status))]
      list(status = permuted, fold = stratifiedFolds(permuted, folds))
    }))
  })
  testing <- function(s, fold) crossValidate(packed, snps, s, fold, order, top, threshold, anchor, threads, source)$orders$testing
  observed <- testing(status, draws$first)
  progress <- progressBar(n)
  null <- t(vapply(draws$rest, function(d) {
    out <- testing(d$status, d$fold)
    progress()
    out
  }, numeric(length(order))))
  list(observed = observed, null = matrix(null, n, length(order)))
}

#' @describeIn mdrPermutationTest Prints the observed statistic and p-value of
#'   each order; returns `x` invisibly.
#' @param x An `"mdrPermutationTest"` object.
#' @param digits Significant digits.
#' @export
print.mdrPermutationTest <- function(x, digits = 4, ...) {
  what <- if (x$statistic == "accuracy") "best balanced accuracy" else "cross-validated testing accuracy"
  cat("Permutation test of the ", what, ", ", x$n, " permutations\n", sep = "")
  table <- data.frame(order = x$order, observed = x$observed,
                      nullMean = colMeans(x$null), null95 = apply(x$null, 2, stats::quantile, 0.95),
                      p = x$p)
  print(table, digits = digits, row.names = FALSE)
  cat("Best order over all orders: p = ", format(x$overall, digits = digits), "\n", sep = "")
  invisible(x)
}

#' @describeIn mdrPermutationTest Histograms of the null distribution of each
#'   order with the observed value as a vertical line; returns `x` invisibly.
#' @param col Fill of the histogram bars and colour of the observed line.
#' @export
plot.mdrPermutationTest <- function(x, col = c(null = "grey80", observed = "black"), ...) {
  k <- length(x$order)
  old <- graphics::par(mfrow = c(1, k))
  on.exit(graphics::par(old))
  for (j in seq_len(k)) {
    null <- x$null[, j]
    range <- range(c(null, x$observed[j]), na.rm = TRUE)
    graphics::hist(null, breaks = 30, xlim = range, col = col[1], border = "white",
                   main = paste("Order", x$order[j]),
                   xlab = if (x$statistic == "accuracy") "Best balanced accuracy" else "Testing accuracy",
                   sub = paste("p =", format(x$p[j], digits = 3)), ...)
    graphics::abline(v = x$observed[j], col = col[2], lwd = 2)
  }
  invisible(x)
}
