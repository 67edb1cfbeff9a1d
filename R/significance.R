# Family-wise adjusted p-values of the models a search lists, from the best
# statistic of every permutation (single-step maxT): a model's p-value is the
# share of permutations (the data counted as one) whose best combination
# reaches the model's statistic. The best of each order controls the
# family-wise error over all combinations of that order; the best over all
# orders, over every combination of every order tested.

# Columns the adjusted p-values add to a table of models.
adjustedColumns <- c("pAdjusted", "pAdjustedOverall")

# (1 + #{permutations reaching v}) / (n + 1) for every value v, where `null`
# holds one statistic per permutation and an undefined one (NA) reaches
# every value, which keeps the p-value conservative; NA for an undefined v.
# With early stopping after h reaching permutations, a value reached h
# times has Besag and Clifford's h / L, L the permutation of its h-th, as
# if its own test had stopped there: the best model of an order then has
# the order's p-value.
maxTP <- function(null, values, stopAfter = NULL) {
  defined <- sort(null)
  reaching <- sum(is.na(null)) + length(defined) - findInterval(values, defined, left.open = TRUE)
  p <- (1 + reaching) / (length(null) + 1)
  if (!is.null(stopAfter)) {
    for (i in which(!is.na(values) & reaching >= stopAfter)) {
      p[i] <- stopAfter / stopRow(reaching(null, values[i]), stopAfter)
    }
  }
  p[is.na(values)] <- NA_real_
  p
}

# The best statistic of each permutation over the columns (orders) of
# `null`; undefined where any of them is.
nullMaximum <- function(null) {
  best <- if (ncol(null)) do.call(pmax, unname(as.data.frame(null))) else rep(NA_real_, nrow(null))
  best[rowSums(is.na(null)) > 0] <- NA_real_
  best
}

# A table of models with its adjusted p-values: within the model's order and
# over the orders whose observed statistic is defined (those the overall
# p-value of the test covers). `rankColumn` is the statistic the null holds.
# Of each order only its first `permutations` rows were run (fewer than all
# with early stopping); the overall p-value takes the rows every order ran.
withAdjustedP <- function(models, rankColumn, order, observed, null,
                          permutations = rep(nrow(null), ncol(null)), stopAfter = NULL) {
  score <- models[[rankColumn]]
  column <- match(models$order, order)
  within <- rep(NA_real_, nrow(models))
  for (j in unique(column)) {
    within[column == j] <- maxTP(null[seq_len(permutations[j]), j], score[column == j], stopAfter)
  }
  defined <- !is.na(observed)
  common <- seq_len(if (any(defined)) min(permutations[defined]) else 0)
  models$pAdjusted <- within
  models$pAdjustedOverall <- maxTP(nullMaximum(null[common, defined, drop = FALSE]), score, stopAfter)
  models
}

# The data's models of every order scanned (a search's table with the
# test's top lists) with their adjusted p-values; NULL without top lists
# (a cross-validated statistic).
testedModels <- function(a, tops, scorer, order, observed, null, permutations, stopAfter = NULL) {
  if (is.null(tops)) return(NULL)
  models <- newSearch(a, tops, scorer, NULL)$models
  withAdjustedP(models, a$statistic$rankColumn, order, observed, null, permutations, stopAfter)
}

#' Family-wise adjusted p-values of a search's models
#'
#' Gives every model of a search the family-wise adjusted p-values of a
#' permutation test of the same data and settings: `pAdjusted`, `(1 +
#' #{permutations whose best statistic of the model's order reaches the
#' model's}) / (n + 1)`, and `pAdjustedOverall`, the same against the best
#' statistic over all orders the test covers. This is the single-step maxT
#' adjustment: a model with `pAdjusted` at most `alpha` is a finding at a
#' family-wise error of at most `alpha` over all combinations of its order
#' that the search scanned (the chance that noise alone makes any of them
#' look as good), and with `pAdjustedOverall` at most `alpha` over all
#' combinations of all orders tested. The best model of each order has the
#' test's p-value of that order, and the best over all orders the test's
#' overall p-value; the p-values of a search's further models come from the
#' same permutations, at no cost. [mdrPermutationTest()] gives them for the
#' models of its own `top` lists; this function is for a search that lists
#' more, or was run before the test.
#'
#' The test's statistic must be the one the search ranks by (`statistic =
#' "accuracy"`: balanced accuracy, or the t statistic of a trait) on the
#' same individuals, SNPs, status or trait, covariates, threshold and tie
#' rule, with every order of the search among the test's orders and no
#' `anchor`. The best model of each order is checked against the test's
#' observed statistic, which catches other data; a mismatch is an error that
#' names it.
#'
#' Step-down (Westfall-Young) p-values, never larger and for all but the
#' best model possibly smaller, would need, for every permutation, the best
#' statistic over the combinations not yet rejected, so a top list of every
#' permutation rather than its best alone; they are not given. They differ
#' only where a permutation's best combination is one of the models ranked
#' above, which is rare when few models are listed among many combinations.
#'
#' @param search An `"mdrSearch"` object from [mdrSearch()].
#' @param test An `"mdrPermutationTest"` object from [mdrPermutationTest()] of
#'   the same data and settings, with `statistic = "accuracy"`.
#' @return `search` with the columns `pAdjusted` and `pAdjustedOverall` added
#'   to its `models` and the element `significance` (`n`, the permutations,
#'   `NULL` for a test with early stopping, whose orders each ran their own
#'   number; and `order`, the orders `pAdjustedOverall` covers). Its `print()`,
#'   `summary()` and `as.data.frame()` show them.
#' @seealso [mdrPermutationTest()], [mdrSearch()].
#' @examples
#' set.seed(1)
#' geno <- matrix(sample(0:2, 300 * 6, replace = TRUE), 300, 6,
#'                dimnames = list(NULL, paste0("rs", 1:6)))
#' risk <- (geno[, 2] == 2) != (geno[, 5] == 2)
#' status <- rbinom(300, 1, ifelse(risk, 0.8, 0.3))
#' found <- mdrSearch(geno, status, order = 1:2, top = 15)
#' tested <- mdrPermutationTest(geno, status, order = 1:2, n = 99, seed = 7)
#' mdrSignificance(found, tested)
#' @export
mdrSignificance <- function(search, test) {
  if (!inherits(search, "mdrSearch")) stopArg("'search' must be an \"mdrSearch\" object from mdrSearch()")
  if (!inherits(test, "mdrPermutationTest")) {
    stopArg("'test' must be an \"mdrPermutationTest\" object from mdrPermutationTest()")
  }
  checkSameSearch(search, test)
  search$models <- withAdjustedP(search$models[setdiff(names(search$models), adjustedColumns)],
                                 statisticOf(search)$rankColumn, test$order, test$observed, test$null,
                                 if (is.null(test$permutations)) rep(nrow(test$null), ncol(test$null))
                                 else test$permutations, test$stopAfter)
  search$significance <- list(n = if (is.null(test$stopAfter)) test$n, order = test$order[!is.na(test$observed)])
  search
}

# Refuses a test that is not of the search's data and settings, naming the
# first difference.
checkSameSearch <- function(search, test) {
  refuse <- function(...) stopArg("'test' is not of the data and settings of 'search': ", ...)
  if (test$statistic != "accuracy") {
    stopArg("'test' permuted the cross-validated statistic, which is not the best of the combinations; ",
            "adjusted p-values need a test with statistic = \"accuracy\"")
  }
  if (is.null(test$snps)) stopArg("'test' does not record its data (made by an older Varnok); run it again")
  kinds <- c(statisticOf(search)$name, statisticOf(test)$name)
  if (kinds[1] != kinds[2]) refuse("the search's analysis is \"", kinds[1], "\", the test's \"", kinds[2], "\"")
  if (!identical(search$snps, test$snps)) {
    refuse(if (length(search$snps) != length(test$snps)) {
      paste0("the search has ", length(search$snps), " SNPs, the test ", length(test$snps))
    } else {
      at <- which(search$snps != test$snps)[1]
      paste0("SNP ", at, " is ", search$snps[at], " in the search, ", test$snps[at], " in the test")
    })
  }
  counted <- c(n = "individuals", cases = "cases", controls = "controls")
  for (field in names(counted)) {
    tested <- test[[counted[[field]]]]
    if (!identical(search[[field]], tested)) {
      refuse("the search has ", format(search[[field]]), " ", counted[[field]], ", the test ", format(tested))
    }
  }
  settings <- c("casesLevel", "threshold", "ties", "adjustment")
  differ <- settings[!vapply(settings, function(s) identical(search[[s]], test[[s]]), NA)]
  if (length(differ)) refuse("their ", paste0("'", differ, "'", collapse = ", "), " differ")
  if (!is.null(search$anchor)) {
    refuse("the search holds the anchor ", search$anchor, ", the test scanned every combination")
  }
  missing <- setdiff(search$order, test$order)
  if (length(missing)) refuse("the test has no order ", paste(missing, collapse = ", "))
  rankColumn <- statisticOf(search)$rankColumn
  for (k in search$order) {
    tested <- test$observed[[as.character(k)]]
    if (is.na(tested)) next
    scores <- search$models[[rankColumn]][search$models$order == k]
    best <- if (length(scores)) scores[1] else 0
    if (!identical(best, tested)) {
      refuse("the best ", tolower(statisticOf(search)$label), " of order ", k, " is ", format(best, digits = 7),
             " in the search, ", format(tested, digits = 7), " in the test")
    }
  }
}

# The lines that print a table's adjusted p-values: each model with its
# statistic and both p-values, then what they control.
# `n`: how many permutations the p-values count, or NULL where each order
# ran its own number (early stopping).
adjustedLines <- function(models, rankColumn, n, digits) {
  if (!nrow(models)) return(NULL)
  shown <- models[c("order", "rank", "snps", rankColumn)]
  shown$pAdj <- formatP(models$pAdjusted, digits)
  shown$pAdjAll <- formatP(models$pAdjustedOverall, digits)
  counted <- if (is.null(n)) "the permutations each order ran" else paste(n, "permutations")
  fitLines(c(paste0("Family-wise adjusted p-values (single-step maxT, ", counted, "):"),
             tableLines(shown, digits),
             paste0("pAdj: over every combination of the model's order; pAdjAll: over every combination of ",
                    "every order tested")))
}

# How many of the listed models of each order, and of all, are findings at
# a family-wise error of `alpha`: lines within the table width, never
# breaking a count apart.
significantLine <- function(models, alpha = 0.05) {
  if (is.null(models) || !nrow(models)) return(NULL)
  orders <- sort(unique(models$order))
  counts <- vapply(orders, function(k) {
    paste0("order ", k, ": ", sum(models$pAdjusted[models$order == k] <= alpha), " of ", sum(models$order == k))
  }, "")
  counts <- paste0(counts, c(rep(",", length(counts) - 1L), ";"))
  fitPieces(c(paste0("Models listed at family-wise error ", alpha, ":"), counts,
              paste0("over all orders: ", sum(models$pAdjustedOverall <= alpha), " of ", nrow(models))))
}
