# The null statistics of a permutation test: relabellings drawn in order,
# in groups and waves, and scanned as each statistic scans them.

# The best score of each order on the data and under every permutation of
# the individuals' status (and scores) against their genotypes. The
# permutations are drawn in order, in blocks of up to 64, each kept only as
# what the statistic's permuted scans need (for the ratio rule one case mask,
# 1 bit per individual, per permutation). With `stopAfter` they are drawn
# and scanned in waves until each order's test has stopped
# (sequentialStop()); the rows an order did not keep are NA. The data's
# `top` best models of each order come along as `tops`.
accuracyNull <- function(statistic, data, scorer, packed, order, n, seed, threads, stopAfter = NULL,
                         shared = NULL, top = 1L) {
  # An order with more SNPs than there are has no combination and no statistic.
  scanned <- order[order <= packed$snps]
  tops <- lapply(order, function(k) scanOrder(packed, k, scorer, top, -1L, threads, shared = shared))
  observed <- vapply(tops[order <= packed$snps], bestScore, numeric(1), scorer = scorer)
  draw <- permutationStream(seed)
  schedule <- permutationSchedule(shared, n)
  progress <- progressBar(n * length(scanned))
  null <- matrix(NA_real_, n, length(scanned))
  ran <- integer(length(scanned))
  stop <- sequentialStop(observed, n, stopAfter)
  for (groups in permutationWaves(n, stopAfter)) {
    running <- stop$running(null, ran)
    if (!any(running)) break
    blocks <- draw(function() lapply(groups, function(i) {
      statistic$nullBlock(data, scorer, packed, vapply(i, function(.) sample.int(data$n), integer(data$n)))
    }))
    rows <- unlist(groups)
    null[rows, running] <- statistic$permutedBest(data, scorer, packed, scanned[running], blocks, lengths(groups),
                                                  threads, progress, schedule)
    ran[running] <- max(rows)
  }
  kept <- stop$kept(null, ran)
  at <- match(scanned, order)
  all <- matrix(NA_real_, n, length(order))
  all[, at] <- kept$null
  list(observed = replace(rep(NA_real_, length(order)), at, observed), null = all,
       permutations = replace(integer(length(order)), at, kept$permutations), tops = tops)
}

# Permutations in groups of 64 (a block of masks the permuted scan counts at
# once), in order; a short last group joins the one before, so that pairs'
# permuted scans count its cases too rather than pack the genotypes again
# for each of its masks.
permutationGroups <- function(n) {
  group <- (seq_len(n) - 1L) %/% 64L
  last <- group[n]
  if (last > 0 && sum(group == last) < kFewestPairMasks) group[group == last] <- last - 1L
  split(seq_len(n), group)
}

# The groups of permutations in the waves they are drawn and scanned in:
# all at once, or with early stopping in waves of 1, 1, 2, 4, ... groups, so
# that about as many permutations at most run past a stop as before it.
permutationWaves <- function(n, stopAfter = NULL) {
  groups <- permutationGroups(n)
  if (is.null(stopAfter)) return(list(groups))
  ends <- unique(pmin(2^(0:ceiling(log2(length(groups)))), length(groups)))
  unname(split(groups, findInterval(seq_along(groups), ends, left.open = TRUE)))
}

# What the permuted scans of a test keep across its waves: the shared .bed
# source (sharedSource()) and each order's time per permutation, sampled
# once by `estimate` and announced before a long run of `n` permutations.
permutationSchedule <- function(shared, n) {
  seconds <- list()
  list(shared = shared, perPermutation = function(packed, order, scorer, threads, estimate) {
    key <- as.character(order)
    if (is.null(seconds[[key]])) {
      seconds[[key]] <<- estimate()
      announceLongScan(packed, order, scorer, -1L, threads, seconds = seconds[[key]] * n, permutations = n)
    }
    seconds[[key]]
  })
}

# Draws made a few at a time, each from where the last left off, exactly as
# one run of them all: from `seed` (the session's random numbers left as
# they were), or from the session's random numbers, left where the last
# draw ended.
permutationStream <- function(seed) {
  state <- NULL
  function(draws) {
    withSeed(seed, {
      if (!is.null(state)) assign(".Random.seed", state, envir = globalenv())
      out <- draws()
      state <<- get(".Random.seed", envir = globalenv(), inherits = FALSE)
      out
    })
  }
}

# Mean testing score of each order in a cross-validation of the data and of
# every permutation; folds of each permutation drawn from its permuted data
# (stratified by its status for a classifier).
cvNull <- function(statistic, data, packed, snps, order, n, seed, dots, threads, stopAfter = NULL) {
  folds <- if (is.null(dots$folds)) 10L else statistic$checkFolds(dots$folds, data)
  top <- if (is.null(dots$top)) 1L else checkTop(dots$top)
  anchor <- checkAnchor(dots$anchor, snps)
  anchorColumn <- if (is.null(anchor)) -1L else anchor - 1L
  draw <- permutationStream(seed)
  first <- draw(function() statistic$drawFolds(data, folds))
  permutation <- function() draw(function() {
    permuted <- statistic$permute(data, sample.int(data$n))
    list(data = permuted, fold = statistic$drawFolds(permuted, folds))
  })
  testing <- function(d) {
    crossValidate(statistic, d$data, packed, snps, d$fold, order, top, anchorColumn, threads)$orders$testing
  }
  statisticNull(testing, list(data = data, fold = first), permutation, n, length(order), stopAfter)
}

# A statistic (one value per order) of the data and of `n` permutations,
# each drawn by `permutation()` just before it is scored, with a progress bar
# over the permutations; with `stopAfter`, until every order has stopped
# (sequentialStop()).
statisticNull <- function(statistic, data, permutation, n, orders, stopAfter = NULL) {
  observed <- statistic(data)
  progress <- progressBar(n)
  null <- matrix(NA_real_, n, orders)
  ran <- integer(orders)
  stop <- sequentialStop(observed, n, stopAfter)
  for (i in seq_len(n)) {
    if (!any(stop$running(null, ran))) break
    null[i, ] <- quietNullWarnings(statistic(permutation()))
    ran[] <- i
    progress()
  }
  kept <- stop$kept(null, ran)
  list(observed = observed, null = kept$null, permutations = kept$permutations)
}
