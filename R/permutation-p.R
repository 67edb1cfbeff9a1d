# The p-values of a permutation test from its null statistics, and early
# stopping (Besag and Clifford's sequential p-value).

# P-values of each order and of the best order. A permuted statistic that is
# undefined counts as reaching the observed one (conservative); orders whose
# observed statistic is undefined have no p-value and no part in the overall
# one. Of each order only its first `permutations` rows were run (all
# without early stopping). With `stopAfter` = h, a test whose h-th reaching
# statistic came at permutation L has p = h / L (Besag and Clifford); one
# that ran all n without h has the usual (1 + #) / (n + 1).
permutationP <- function(observed, null, permutations = rep(nrow(null), ncol(null)), stopAfter = NULL) {
  n <- nrow(null)
  sequentialP <- function(reached) {
    at <- stopRow(reached, stopAfter)
    if (is.na(at)) (1 + sum(reached)) / (n + 1) else stopAfter / at
  }
  p <- vapply(seq_along(observed), function(j) {
    if (is.na(observed[j])) NA_real_ else sequentialP(reaching(null[seq_len(permutations[j]), j], observed[j]))
  }, numeric(1))
  defined <- !is.na(observed)
  overall <- if (!any(defined)) NA_real_ else {
    sequentialP(overallReaching(observed, null[seq_len(min(permutations[defined])), , drop = FALSE]))
  }
  undefined <- vapply(seq_along(observed), function(j) {
    sum(is.na(null[seq_len(if (is.na(observed[j])) n else permutations[j]), j]))
  }, integer(1))
  list(p = stats::setNames(p, names(observed)), overall = overall,
       undefined = stats::setNames(undefined, names(observed)))
}

checkStopAfter <- function(stopAfter, n) {
  if (is.null(stopAfter)) return(NULL)
  if (!isWholeNumber(stopAfter, 1, n)) {
    stopArg("'stopAfter' must be NULL or a whole number of permutations from 1 to 'n' (", n, "), not ",
            listSome(as.character(stopAfter)))
  }
  as.integer(stopAfter)
}

# Early stopping (Besag and Clifford's sequential p-value): the test of an
# order stops at the permutation where the `stopAfter`-th null statistic
# reaches the observed one, the overall test likewise on the best order of
# each permutation. An order (with an observed statistic) runs on while it
# or the overall test has not stopped, and keeps its first max(its stop,
# the overall stop) rows, or all `n`: rows a run without stopping has as
# well, whatever the waves. `ran` counts the rows each order has run.
sequentialStop <- function(observed, n, stopAfter) {
  defined <- !is.na(observed)
  stops <- function(null, ran) {
    each <- vapply(seq_along(observed), function(j) {
      if (!defined[j]) return(NA_real_)
      stopRow(reaching(null[seq_len(ran[j]), j], observed[j]), stopAfter)
    }, numeric(1))
    common <- if (any(defined)) min(ran[defined]) else 0
    list(each = each, overall = stopRow(overallReaching(observed, null[seq_len(common), , drop = FALSE]), stopAfter))
  }
  list(running = function(null, ran) {
    if (is.null(stopAfter)) return(ran < n)
    s <- stops(null, ran)
    defined & ran < n & (is.na(s$each) | is.na(s$overall))
  }, kept = function(null, ran) {
    if (is.null(stopAfter)) return(list(null = null, permutations = as.integer(ran)))
    s <- stops(null, ran)
    rows <- ifelse(defined, pmax(ifelse(is.na(s$each), n, s$each), if (is.na(s$overall)) n else s$overall), 0)
    for (j in seq_along(observed)) null[seq_len(n) > rows[j], j] <- NA
    list(null = null, permutations = as.integer(rows))
  })
}

# TRUE where a permuted statistic reaches the observed one; an undefined one
# counts as reaching.
reaching <- function(null, observed) is.na(null) | null >= observed

# The same for the best of every order with an observed statistic in each
# permutation (a row) against the best observed.
overallReaching <- function(observed, null) {
  defined <- !is.na(observed)
  if (!any(defined)) return(logical(nrow(null)))
  rows <- null[, defined, drop = FALSE]
  rowSums(is.na(rows)) > 0 | apply(rows, 1, max) >= max(observed[defined])
}

# The row of the `h`-th TRUE of `reached`; NA when there are fewer (or no h).
stopRow <- function(reached, h) {
  if (is.null(h)) return(NA_real_)
  at <- which(cumsum(reached) == h)
  if (length(at)) at[1] else NA_real_
}
