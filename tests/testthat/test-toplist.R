# The ranked top lists that `mdr` keeps per order: entry only above the lowest
# ranked accuracy, later equals settling below earlier ones, the reserve slot
# never written, and the failures for topSize 0, -1 and below.

# ---- local helpers -----------------------------------------------------------

words <- c("One", "Two", "Three", "Four")
indexNames <- function(k) {
  if (k == 1) "topOneIndex" else paste0("top", words[k], "Index", seq_len(k))
}

# The top list of order k in a result: accuracies and a matrix of SNP numbers
# (one column per SNP of the combination), slot by slot.
topList <- function(res, k) {
  list(accuracy = as.vector(res[[paste0("top", words[k], "Prec")]]),
       snps = do.call(cbind, lapply(indexNames(k), function(n) as.vector(res[[n]]))))
}

combos <- function(P, k) {
  if (P < k) return(matrix(0, 0, k))
  t(utils::combn(P, k)) - 1
}
examined <- function(P, k, anchor = 0) {
  if (anchor == 0) return(combos(P, k))
  if (k == 1) return(matrix(anchor, 1, 1))
  rest <- combos(P, k - 1)
  cbind(rep(anchor, nrow(rest)), rest)
}

# Plain-R model of the ranking rule, written as a sort rather than as the
# shifting loop: the list holds topSize entries, empty ones being accuracy 0;
# an offer enters only when strictly above the lowest entry, which it replaces;
# entries rank by accuracy, and among equal accuracies the earlier offer ranks
# higher (so the later one sits in the lower slot). A reserve slot of 0 closes
# every vector.
rankModel <- function(accuracy, snps, topSize) {
  k <- ncol(snps)
  acc <- rep(0, topSize)
  when <- rep(0, topSize)
  num <- matrix(0, topSize, k)
  for (i in seq_along(accuracy)) {
    v <- accuracy[i]
    if (isTRUE(v > acc[1])) {
      acc[1] <- v
      when[1] <- i
      num[1, ] <- snps[i, ]
      o <- order(acc, -when)
      acc <- acc[o]
      when <- when[o]
      num <- num[o, , drop = FALSE]
    }
  }
  list(accuracy = c(acc, 0), snps = rbind(num, 0))
}

# A column whose one-SNP risk table (threshold 1) has exactly the given
# confusion counts: genotype 0 holds tp cases and fp controls (high risk as
# long as tp >= fp), genotype 1 holds fn cases and tn controls (low risk as
# long as fn < tn, or empty). Individuals: ten cases, then ten controls.
designStatus <- c(rep(1, 10), rep(0, 10))
designColumn <- function(tp, fp) {
  stopifnot(tp >= fp)
  c(rep(0, tp), rep(1, 10 - tp), rep(0, fp), rep(1, 10 - fp))
}
# Balanced accuracy of such a column, computed as the scorer defines it.
designAccuracy <- function(tp, fp) ((tp / 10) + ((10 - fp) / 10)) * 0.5

# Columns with the accuracies 0.6, 0.7, 0.6, 0.65 and 0.5.
designCounts <- list(c(6, 4), c(7, 3), c(6, 4), c(7, 4), c(10, 10))
designGeno <- sapply(designCounts, function(x) designColumn(x[1], x[2])) + 0
designAcc <- sapply(designCounts, function(x) designAccuracy(x[1], x[2]))
# A column no individual can be classified by: its accuracy is NaN.
nanColumn <- rep(3, 20)

# ---- the worked offer sequence ---------------------------------------------------

test_that("the designed columns have the balanced accuracies they were built for", {
  res <- mdr(designGeno, 1L, designStatus)
  expect_identical(res$evalOne[, 7], designAcc)
  expect_equal(designAcc, c(0.6, 0.7, 0.6, 0.65, 0.5))
  expect_identical(res$evalOne[2, ], c(7, 3, 7, 3, 0.7, 0.7, designAcc[2]))
  expect_identical(res$evalOne[5, 1:6], c(10, 10, 0, 0, 1, 0))
})

test_that("three slots fed 0.6, 0.7, 0.6, 0.65, 0.5 rank as the tie and entry rules say", {
  # The list after each offer: a search of the first P columns has made
  # exactly P offers, in column order.
  after <- list(c(0, 0, 0.6, 0), c(0, 0.6, 0.7, 0), c(0.6, 0.6, 0.7, 0),
                c(0.6, 0.65, 0.7, 0), c(0.6, 0.65, 0.7, 0))
  snpsAfter <- list(c(0, 0, 1, 0), c(0, 1, 2, 0), c(3, 1, 2, 0), c(1, 4, 2, 0), c(1, 4, 2, 0))
  for (P in 1:5) {
    res <- mdr(designGeno[, seq_len(P), drop = FALSE], 1L, designStatus, topSize = 3L)
    expect_equal(as.vector(res$topOnePrec), after[[P]], label = sprintf("accuracies after %d offers", P))
    expect_identical(as.vector(res$topOneIndex), snpsAfter[[P]], label = sprintf("SNPs after %d offers", P))
  }
  # The final list exactly: SNP 3 entered below SNP 1 (equal accuracy, offered
  # later) and was pushed out by SNP 4; SNP 5 was rejected.
  res <- mdr(designGeno, 1L, designStatus, topSize = 3L)
  expect_identical(as.vector(res$topOnePrec), c(designAcc[1], designAcc[4], designAcc[2], 0))
  expect_identical(as.vector(res$topOneIndex), c(1, 4, 2, 0))
  expect_identical(topList(res, 1), rankModel(designAcc, matrix(1:5), 3))
})

test_that("the same sequence spread over nine columns, with NaN columns in between", {
  # Nine columns: the accuracies sit on columns 1, 2, 4, 5 and 9 and every other
  # column scores NaN, which no list accepts. Offers still go in column order,
  # so the sequence is SNP 1 (0.6), SNP 2 (0.7), SNP 4 (0.6), SNP 5 (0.65),
  # SNP 9 (0.5).
  geno <- cbind(designGeno[, 1:2], nanColumn, designGeno[, 3:4], nanColumn, nanColumn, nanColumn,
                designGeno[, 5])
  res <- mdr(geno, 1L, designStatus, topSize = 3L)
  expect_true(all(is.nan(res$evalOne[c(3, 6:8), 7])))
  expect_identical(as.vector(res$topOnePrec), c(designAcc[1], designAcc[4], designAcc[2], 0))
  expect_identical(as.vector(res$topOneIndex), c(1, 5, 2, 0))
})

test_that("small lists: S = 1 keeps the first of the best, S = 5 fills from the top", {
  cases <- list(
    # S = 1: the first offered among equal best accuracies stays.
    list(cols = c(1, 2, 2), S = 1L, acc = c(designAcc[2], 0), snps = c(2, 0)),
    # S = 5 with only two positive accuracies, the smaller offered first.
    list(cols = c(0, 1, 0, 2), S = 5L, acc = c(0, 0, 0, designAcc[1], designAcc[2], 0),
         snps = c(0, 0, 0, 2, 4, 0)),
    # A full list rejects an offer equal to its lowest accuracy.
    list(cols = c(1, 2, 3), S = 2L, acc = c(designAcc[1], designAcc[2], 0), snps = c(1, 2, 0)),
    # An offer above all others takes the top slot and pushes every entry down.
    list(cols = c(5, 1, 4, 2), S = 3L, acc = c(designAcc[1], designAcc[4], designAcc[2], 0),
         snps = c(2, 3, 4, 0))
  )
  for (case in cases) {
    # Column code 0 in `cols` stands for a NaN column.
    geno <- sapply(case$cols, function(j) if (j == 0) nanColumn else designGeno[, j]) + 0
    res <- mdr(geno, 1L, designStatus, topSize = case$S)
    label <- paste("columns", paste(case$cols, collapse = ","), "S =", case$S)
    expect_identical(as.vector(res$topOnePrec), case$acc, label = label)
    expect_identical(as.vector(res$topOneIndex), case$snps, label = label)
  }
})

test_that("lists stay all 0 when every accuracy is NaN", {
  for (S in c(0L, 1L, 4L)) {
    # No individual, or only cases: every score is NaN in every step.
    for (data in list(list(g = matrix(numeric(0), 0, 5), s = numeric(0)),
                      list(g = designGeno[1:10, ], s = rep(1, 10)))) {
      res <- mdr(data$g, 4L, data$s, topSize = S)
      expect_true(all(is.nan(res$evalOne[, 7])))
      for (name in grep("^top", names(res), value = TRUE)) {
        expect_identical(res[[name]], matrix(0, S + 1, 1), label = paste(name, "S =", S))
      }
    }
  }
})

# ---- the ranking rule on random data, every order and mode --------------------------

# Small data so that equal accuracies, and so ties, are frequent.
randomData <- function(N, P, seed) {
  set.seed(seed)
  g <- matrix(sample(c(0, 1, 2, 3, NA), N * P, replace = TRUE, prob = c(0.3, 0.3, 0.25, 0.1, 0.05)), N, P)
  list(geno = g, status = sample(c(0, 1), N, replace = TRUE))
}

test_that("every top list equals the plain-R ranking of the offers in examination order", {
  P <- 6
  for (seed in 1:4) {
    d <- randomData(14, P, 40 + seed)
    for (anchor in c(0L, 2L)) {
      for (S in c(1L, 2L, 3L, 7L, 40L)) {
        res <- mdr(d$geno, 4L, d$status, topSize = S, anchorSnp = anchor)
        for (k in 1:4) {
          comb <- examined(P, k, anchor)
          if (k == 4) {
            # Only the last quadruple's row is kept: take the offered
            # accuracies from the ensemble entry point.
            scores <- mdrEnsemble(d$geno, 4L, d$status, 1L, comb, d$status, d$geno)$evalFour
          } else {
            scores <- res[[paste0("eval", words[k])]]
            if (k == 1 && anchor != 0) scores <- scores[anchor + 1, , drop = FALSE]
          }
          offered <- scores[seq_len(nrow(comb)), 7]
          expect_identical(topList(res, k), rankModel(offered, comb + 1, S),
                           label = sprintf("order %d, anchor %d, S = %d, seed %d", k, anchor, S, seed))
        }
      }
    }
  }
})

test_that("ties are frequent in the random data, so the tie rule is exercised", {
  d <- randomData(14, 6, 41)
  acc <- mdr(d$geno, 2L, d$status)$evalTwo[1:15, 7]
  expect_true(anyDuplicated(acc[!is.nan(acc)]) > 0)
})

test_that("a pair list keeps each pair's two SNP numbers in the same slot", {
  d <- randomData(30, 6, 77)
  res <- mdr(d$geno, 2L, d$status, topSize = 4L)
  top <- topList(res, 2)
  pairs <- examined(6, 2) + 1
  for (slot in 1:4) {
    if (top$accuracy[slot] > 0) {
      r <- which(pairs[, 1] == top$snps[slot, 1] & pairs[, 2] == top$snps[slot, 2])
      expect_length(r, 1)
      expect_identical(res$evalTwo[r, 7], top$accuracy[slot])
    }
  }
  anchored <- topList(mdr(d$geno, 2L, d$status, topSize = 4L, anchorSnp = 3L), 2)
  filled <- anchored$accuracy > 0
  expect_true(all(anchored$snps[filled, 1] == 4))
  expect_true(all(anchored$snps[!filled, ] == 0))
})

# ---- topSize failures -----------------------------------------------------------------

test_that("topSize 0 fails at the first offer above 0, and only then", {
  matError <- "Mat::operator(): index out of bounds"
  expect_mdr_failure(mdr(designGeno, 1L, designStatus, topSize = 0L), matError)
  # Only NaN offers: nothing fails, the lists have their single reserve entry.
  res <- mdr(cbind(nanColumn, nanColumn), 2L, designStatus, topSize = 0L)
  expect_identical(res$topTwoPrec, matrix(0, 1, 1))
  # With folds not 0 the exhaustive one- and two-SNP steps make no offer; the
  # three-SNP step does, and fails there.
  expect_identical(failureOf(mdr(designGeno, 2L, designStatus, folds = 1L, topSize = 0L))$message,
                   NA_character_)
  expect_mdr_failure(mdr(designGeno, 3L, designStatus, folds = 1L, topSize = 0L), matError)
  # Anchored mode runs the pair step whatever folds is.
  expect_mdr_failure(mdr(designGeno, 2L, designStatus, folds = 1L, topSize = 0L, anchorSnp = 1L),
                     matError)
})

test_that("topSize -1 fails at the first scored combination, whatever its accuracy", {
  matError <- "Mat::operator(): index out of bounds"
  # A NaN accuracy is offered too, and the list has no entry to compare with.
  expect_mdr_failure(mdr(matrix(numeric(0), 0, 3), 1L, numeric(0), topSize = -1L), matError)
  expect_mdr_failure(mdr(designGeno, 1L, designStatus, topSize = -1L), matError)
  # No step runs: success, every list vector without entries.
  res <- mdr(designGeno, 2L, designStatus, folds = 1L, topSize = -1L)
  for (name in grep("^top", names(res), value = TRUE)) {
    expect_identical(dim(res[[name]]), c(0L, 1L), label = name)
  }
  expect_mdr_failure(mdr(designGeno, 3L, designStatus, folds = 1L, topSize = -1L), matError)
  expect_mdr_failure(mdr(designGeno, 4L, designStatus, folds = 1L, topSize = -1L, anchorSnp = 4L),
                     matError)
})

test_that("topSize -2 or less, NA included, fails with an allocation failure before anything runs", {
  # Such a list would need 2^32 + topSize + 1 entries per vector (NA: 2^31 + 1,
  # 17 GB): the calls run in a capped child process, so that an attempt to
  # take that memory cannot exhaust the machine.
  calls <- c(
    empty = "mdr(matrix(numeric(0), 0, 0), 1L, numeric(0), topSize = %s)",
    noStep = "mdr(matrix(c(0, 1, 2, 1), 4, 2), 1L, c(0, 1, 0, 1), folds = 1L, topSize = %s)",
    search = "mdr(matrix(c(0, 1, 2, 1), 4, 2), 4L, c(0, 1, 0, 1), topSize = %s)",
    # The order-1 list comes before the cross-validation arrays and the
    # one-SNP step: a negative folds or a code of -1 is never reached.
    beforeFolds = "mdr(matrix(c(0, 1, 2, 1), 4, 2), 1L, c(0, 1, 0, 1), folds = -1L, topSize = %s)",
    beforeStep = "mdr(matrix(c(-1, 1, 2, 1), 4, 2), 1L, c(0, 1, 0, 1), topSize = %s)"
  )
  sizes <- c("-2L", "-3L", "-2147483647L", "NA_integer_", "NA")
  cases <- character(0)
  for (S in sizes) cases[paste(names(calls), S)] <- sprintf(calls, S)
  capped <- inCappedProcess(cases)
  expect_setequal(names(capped), names(cases))
  for (name in names(cases)) {
    expect_identical(capped[[name]]$result, "error std::bad_alloc", label = name)
    expect_true("error: arma::memory::acquire(): out of memory" %in% capped[[name]]$echo,
                label = paste("echo of", name))
  }
})

test_that("the largest topSize asks for 2^31 slots per vector and fails to get them", {
  # 16 GB per vector: in a capped child process, so that the attempt fails there.
  capped <- inCappedProcess(c(
    largest = "mdr(matrix(c(0, 1, 2, 1), 4, 2), 1L, c(0, 1, 0, 1), topSize = .Machine$integer.max)"))
  expect_identical(capped$largest$result, "error std::bad_alloc")
  expect_true("error: arma::memory::acquire(): out of memory" %in% capped$largest$echo)
})
