# The `mdr` search: result lists per maxOrder, the score-row layouts of the
# exhaustive and anchored modes, the folds rule, N = 0, the size limits and the
# failures with the step at which they occur, and a cross-check of every score
# row against `mdrEnsemble` and against a plain-R MDR.

# ---- local helpers -----------------------------------------------------------

words <- c("One", "Two", "Three", "Four")

# The combinations a step examines, as 0-based columns, in examination order.
combos <- function(P, k) {
  if (k == 0) return(matrix(0, 1, 0))
  if (P < k) return(matrix(0, 0, k))
  t(utils::combn(P, k)) - 1
}
examined <- function(P, k, anchor = 0) {
  if (anchor == 0) return(combos(P, k))
  rest <- combos(P, k - 1)
  cbind(rep(anchor, nrow(rest)), rest)
}

# Scores of the given combinations computed by the ensemble entry point with
# the training set equal to the test set.
ensembleScores <- function(geno, status, threshold, comb) {
  k <- ncol(comb)
  mdrEnsemble(geno, k, status, threshold, comb, status, geno)[[paste0("eval", words[k])]]
}

# Plain-R MDR score of one combination: codes below 3 are usable and truncated
# toward zero; building counts status 0 as control and anything else as case;
# order 1 labels a cell high risk when cases/controls >= t, higher orders when
# > t; scoring counts status exactly 0 and exactly 1 only. (Four-SNP cells are
# modelled for whole codes only.)
scoreR <- function(g, status, t) {
  g <- as.matrix(g)
  k <- ncol(g)
  usable <- rowSums(!is.na(g) & g < 3) == k
  gu <- trunc(g[usable, , drop = FALSE])
  id <- as.vector(gu %*% 3^(seq_len(k) - 1)) + 0
  st <- status[usable]
  high <- vapply(id, function(cell) {
    ratio <- sum(st[id == cell] != 0) / sum(st[id == cell] == 0)
    isTRUE(if (k == 1) ratio >= t else ratio > t)
  }, logical(1))
  tp <- sum(high & st == 1); fp <- sum(high & st == 0)
  tn <- sum(!high & st == 0); fn <- sum(!high & st == 1)
  sensitivity <- tp / (tp + fn)
  specificity <- tn / (tn + fp)
  as.numeric(c(tp, fp, tn, fn, sensitivity, specificity, (sensitivity + specificity) * 0.5))
}
scoreRows <- function(geno, status, t, comb) {
  m <- matrix(0, nrow(comb), 7)
  for (r in seq_len(nrow(comb))) m[r, ] <- scoreR(geno[, comb[r, ] + 1, drop = FALSE], status, t)
  m
}

# Random genotypes with missing codes (3 and NA) and some fractional codes.
randomGeno <- function(N, P, seed) {
  set.seed(seed)
  g <- matrix(sample(c(0, 1, 2), N * P, replace = TRUE, prob = c(0.4, 0.4, 0.2)), N, P)
  g[sample(N * P, N * P %/% 12)] <- 3
  g[sample(N * P, N * P %/% 12)] <- NA
  g[sample(N * P, N * P %/% 15)] <- rep_len(c(0.5, 1.7, 2.9, -0.5), N * P %/% 15)
  g
}
randomStatus <- function(N, seed) {
  set.seed(seed)
  sample(c(0, 1, 1, 0, 2), N, replace = TRUE)
}

scoreRowNaN <- c(0, 0, 0, 0, NaN, NaN, NaN)

# ---- result lists --------------------------------------------------------------

namesOne <- c("classifierOne", "evalOne", "topOnePrec", "topOneIndex")
namesTwo <- c("classifierTwo", "evalTwo", "topTwoPrec", "topTwoIndex1", "topTwoIndex2")
namesThree <- c("evalThree", "topThreePrec", "topThreeIndex1", "topThreeIndex2", "topThreeIndex3")
namesFour <- c("evalFour", "topFourPrec", paste0("topFourIndex", 1:4))
namesCV <- c("evalOneCVTrain", "evalOneCVTest")

test_that("the result list holds exactly the entries of the orders searched, in order", {
  geno <- randomGeno(30, 6, 1)
  status <- randomStatus(30, 2)
  one <- c(namesOne, namesCV)
  two <- c(namesOne, namesTwo, namesCV)
  three <- c(namesOne, namesTwo, namesThree, namesCV)
  four <- c(namesOne, namesTwo, namesThree, namesFour, namesCV)
  cases <- list(
    list(maxOrder = 1L, names = one, n = 6),
    list(maxOrder = 0L, names = one, n = 6),
    list(maxOrder = -3L, names = one, n = 6),
    list(maxOrder = NA_integer_, names = one, n = 6),
    list(maxOrder = 2L, names = two, n = 11),
    list(maxOrder = 2.9, names = two, n = 11),
    list(maxOrder = 3L, names = three, n = 16),
    list(maxOrder = 4L, names = four, n = 22),
    list(maxOrder = 9L, names = four, n = 22)
  )
  for (case in cases) {
    res <- mdr(geno, case$maxOrder, status)
    expect_length(res, case$n)
    expect_identical(names(res), case$names, label = paste("names for maxOrder", case$maxOrder))
  }
  # Out-of-range orders behave exactly as the nearest one.
  expect_identical(mdr(geno, 0L, status), mdr(geno, 1L, status))
  expect_identical(mdr(geno, -3L, status), mdr(geno, 1L, status))
  expect_identical(mdr(geno, 9L, status), mdr(geno, 4L, status))
})

test_that("every entry has the shape its order and topSize give, with only a dim attribute", {
  P <- 6L
  geno <- randomGeno(25, P, 3)
  status <- randomStatus(25, 4)
  for (S in c(1L, 4L)) {
    res <- mdr(geno, 4L, status, topSize = S)
    expect_identical(res$classifierOne, 1)
    expect_identical(res$classifierTwo, 1)
    expect_identical(dim(res$evalOne), c(P, 7L))
    expect_identical(dim(res$evalTwo), c(as.integer(choose(P, 2)) + 1L, 7L))
    expect_identical(dim(res$evalThree), c(as.integer(choose(P, 3)), 7L))
    expect_identical(dim(res$evalFour), c(1L, 7L))
    tops <- grep("^top", names(res), value = TRUE)
    expect_length(tops, 2 + 3 + 4 + 5)
    for (name in tops) {
      expect_identical(dim(res[[name]]), c(S + 1L, 1L), label = name)
      expect_identical(res[[name]][S + 1], 0, label = paste(name, "reserve slot"))
    }
    for (name in setdiff(names(res), c("classifierOne", "classifierTwo"))) {
      expect_identical(names(attributes(res[[name]])), "dim", label = name)
      expect_type(res[[name]], "double")
    }
    expect_null(attributes(res$classifierOne))
    for (name in namesCV) expect_identical(dim(res[[name]]), c(0L, 0L, 0L))
  }
})

test_that("the threshold is read as an integer and returned in both classifier entries", {
  geno <- randomGeno(40, 4, 5)
  status <- randomStatus(40, 6)
  # `same` is an integer threshold that must give the same scores.
  cases <- list(list(arg = 1.9, t = 1, same = 1L), list(arg = 0L, t = 0, same = 0L),
                list(arg = -2.7, t = -2, same = -2L), list(arg = TRUE, t = 1, same = 1L),
                list(arg = NA, t = -2147483648, same = NA_integer_))
  for (case in cases) {
    res <- mdr(geno, 2L, status, threshold = case$arg)
    expect_identical(res$classifierOne, case$t)
    expect_identical(res$classifierTwo, case$t)
    expect_identical(res[-c(1, 5)], mdr(geno, 2L, status, threshold = case$same)[-c(1, 5)])
  }
  # The fraction is really lost: 1.9 scores as 1, not as 2.
  expect_identical(mdr(geno, 2L, status, threshold = 1.9)$evalTwo,
                   mdr(geno, 2L, status, threshold = 1L)$evalTwo)
})

test_that("the two unread arguments accept anything and change nothing", {
  geno <- randomGeno(20, 4, 7)
  status <- randomStatus(20, 8)
  reference <- mdr(geno, 3L, status)
  expect_identical(mdr(geno, 3L, status, unread6 = "x", unread8 = list(1, 2)), reference)
  expect_identical(mdr(geno, 3L, status, unread6 = new.env(), unread8 = sum), reference)
})

test_that("arguments are converted in the order geno, status, then the five integers", {
  g <- matrix(0, 2, 2)
  cases <- list(
    list(call = quote(mdr(1:4, "x", "y")), message = "not a matrix"),
    list(call = quote(mdr(g, "x", "y")), message = "not compatible with REALSXP"),
    list(call = quote(mdr(g, NULL, c(0, 1), threshold = "t")), message = "expecting a single value"),
    list(call = quote(mdr(g, 1L, c(0, 1), threshold = "t", folds = NULL)), message = "not compatible with INTSXP"),
    list(call = quote(mdr(g, 1L, c(0, 1), folds = 1:2, topSize = "s")), message = "expecting a single value"),
    list(call = quote(mdr(g, 1L, c(0, 1), topSize = "s", anchorSnp = NULL)), message = "not compatible with INTSXP"),
    list(call = quote(mdr(g, 1L, c(0, 1), anchorSnp = integer(0))), message = "expecting a single value")
  )
  for (case in cases) {
    f <- failureOf(eval(case$call))
    expect_identical(f$message, case$message, label = deparse(case$call))
    expect_false(any(grepl("^error: ", f$echo)), label = paste("no echo for", deparse(case$call)))
  }
})

test_that("the caller's genotype matrix and status are unchanged", {
  geno <- randomGeno(20, 5, 9)
  status <- randomStatus(20, 10)
  g0 <- geno + 0
  s0 <- status + 0
  invisible(mdr(geno, 4L, status, anchorSnp = 2L))
  invisible(mdr(geno, 3L, status))
  expect_identical(geno, g0)
  expect_identical(status, s0)
})

# ---- score-row layouts: exhaustive mode ---------------------------------------

# A small hand-checked fixture: 12 individuals, 5 SNPs, no missing codes.
fixGeno <- cbind(c(0, 0, 1, 1, 2, 2, 0, 1, 2, 0, 1, 2),
                 c(0, 1, 2, 0, 1, 2, 2, 2, 0, 1, 0, 1),
                 c(1, 1, 0, 0, 2, 2, 2, 0, 1, 1, 0, 2),
                 c(2, 0, 0, 1, 1, 0, 2, 1, 2, 0, 0, 1),
                 c(0, 2, 1, 1, 0, 2, 1, 0, 0, 2, 2, 1))
fixStatus <- c(1, 1, 0, 0, 1, 0, 1, 0, 1, 0, 0, 1)

test_that("the pair steps of a hand-checked fixture score as counted by hand", {
  # Columns 0 and 1 with status: cells (g1, g2) and their case/control counts
  #   (0,0) 1/0  (0,1) 1/1  (1,2) 0/2  (1,0) 0/2  (2,1) 2/0  (2,2) 0/1
  #   (0,2) 1/0  (2,0) 1/0
  # With t = 1 (ratio > 1 high): high cells (0,0), (2,1), (0,2), (2,0): TP 5,
  # FP 0; (0,1) is 1/1, not above 1: low, so 1 FN and 1 TN there; TN 6 in all.
  res <- mdr(fixGeno, 2L, fixStatus)
  expect_identical(res$evalTwo[1, ], c(5, 0, 6, 1, 5 / 6, 1, (5 / 6 + 1) * 0.5))
  # One-SNP column 0: cells 0: 3 cases 1 control, 1: 0/4, 2: 3/1 -> high, low, high.
  expect_identical(res$evalOne[1, ], c(6, 2, 4, 0, 1, 4 / 6, (1 + 4 / 6) * 0.5))
})

# Layout data: 40 individuals, 5 SNPs, in which the score rows of each order
# and mode are pairwise distinct (checked below), so a row landing in the wrong
# place cannot go unnoticed.
set.seed(71)
layGeno <- matrix(sample(0:2, 40 * 5, replace = TRUE), 40, 5) + 0
layStatus <- rep(c(0, 1), 20)

test_that("the layout data tells every combination of a step apart", {
  for (a in 0:4) {
    for (k in if (a == 0) 1:3 else 2:3) {
      rows <- scoreRows(layGeno, layStatus, 1, examined(5, k, anchor = a))
      expect_identical(anyDuplicated(rows), 0L, label = sprintf("k = %d, anchor %d", k, a))
    }
  }
  # Of the five quadruples only the last, (1, 2, 3, 4), scores differently.
  four <- scoreRows(layGeno, layStatus, 1, examined(5, 4))
  expect_false(any(apply(four[1:4, ], 1, identical, four[5, ])))
})

test_that("exhaustive score rows follow the examination order, with the last pair row left 0", {
  for (P in 1:5) {
    geno <- layGeno[, seq_len(P), drop = FALSE]
    res <- mdr(geno, 3L, layStatus)
    for (k in 1:3) {
      comb <- examined(P, k)
      scores <- res[[paste0("eval", words[k])]]
      expected <- scoreRows(geno, layStatus, 1, comb)
      if (k == 2) expected <- rbind(expected, 0)
      expect_identical(scores, expected, label = sprintf("eval%s for P = %d", words[k], P))
    }
  }
  # The pair (i, j) of P = 5 sits in row i(2P - i - 1)/2 + (j - i - 1), 0-based.
  res <- mdr(layGeno, 2L, layStatus)
  for (i in 0:3) for (j in (i + 1):4) {
    r <- i * (2 * 5 - i - 1) / 2 + (j - i - 1)
    expect_identical(res$evalTwo[r + 1, ], scoreR(layGeno[, c(i, j) + 1], layStatus, 1))
  }
  expect_identical(res$evalTwo[11, ], rep(0, 7))
})

test_that("a one-SNP row whose balanced accuracy is NaN stays in its column's row", {
  geno <- cbind(fixGeno[, 1], ifelse(fixStatus == 0, 3, fixGeno[, 2]), fixGeno[, 3])
  res <- mdr(geno, 1L, fixStatus)
  expect_identical(res$evalOne[2, 1:4], c(6, 0, 0, 0))
  expect_true(is.nan(res$evalOne[2, 6]) && is.nan(res$evalOne[2, 7]))
  expect_identical(res$evalOne, scoreRows(geno, fixStatus, 1, examined(3, 1)))
})

test_that("the four-SNP score matrix keeps the last quadruple only", {
  res <- mdr(layGeno, 4L, layStatus)
  last <- matrix(c(1, 2, 3, 4), 1)
  expect_identical(res$evalFour, ensembleScores(layGeno, layStatus, 1L, last))
  expect_identical(res$evalFour[1, ], scoreR(layGeno[, 2:5], layStatus, 1))
  # It is not the first quadruple's score (the layout data tells them apart).
  expect_false(identical(res$evalFour[1, ], scoreR(layGeno[, 1:4], layStatus, 1)))
  # The order-4 top list saw all five quadruples: its best entry is the best of them.
  all4 <- scoreRows(layGeno, layStatus, 1, examined(5, 4))
  expect_identical(res$topFourPrec[5], max(all4[, 7]))
  # With fewer SNPs than four there is no quadruple: all zero.
  small <- mdr(layGeno[, 1:3], 4L, layStatus)
  expect_identical(small$evalFour, matrix(0, 1, 7))
  for (name in c("topFourPrec", paste0("topFourIndex", 1:4))) {
    expect_identical(small[[name]], matrix(0, 6, 1), label = name)
  }
})

# ---- score-row layouts: anchored mode -----------------------------------------

test_that("anchored one-SNP step fills only the anchor's row", {
  res <- mdr(layGeno, 1L, layStatus, anchorSnp = 2L)
  expected <- matrix(0, 5, 7)
  expected[3, ] <- scoreR(layGeno[, 3], layStatus, 1)
  expect_identical(res$evalOne, expected)
  expect_identical(res$topOneIndex, matrix(c(0, 0, 0, 0, 3, 0), 6, 1))
  expect_identical(res$topOnePrec, matrix(c(0, 0, 0, 0, expected[3, 7], 0), 6, 1))
})

test_that("anchored pairs (a, c2) land in row c2, the anchor paired with itself included", {
  geno <- layGeno[, 1:3]
  res <- mdr(geno, 2L, layStatus, anchorSnp = 1L)
  pairs <- rbind(c(1, 0), c(1, 1), c(1, 2))
  expect_identical(examined(3, 2, anchor = 1), pairs)
  expected <- rbind(scoreRows(geno, layStatus, 1, pairs), 0)
  expect_identical(res$evalTwo, expected)
  # The pair (1, 1) hands column 1 twice to the kernels.
  expect_identical(res$evalTwo[2, ], scoreR(cbind(geno[, 2], geno[, 2]), layStatus, 1))
  # SNP numbers offered are (2, 1), (2, 2), (2, 3): vector 1 holds the anchor's
  # SNP number in every filled slot, vector 2 the partner's.
  filled <- res$topTwoPrec > 0
  expect_true(any(filled))
  expect_true(all(res$topTwoIndex1[filled] == 2))
  expect_true(all(res$topTwoIndex2[filled] %in% 1:3))
  expect_true(all(res$topTwoIndex1[!filled] == 0))
  # The order-1 step ran for the anchor alone.
  expect_identical(res$evalOne[c(1, 3), ], matrix(0, 2, 7))
})

test_that("anchored triples fill max(C(P,3), C(P,2)) rows, P = 2 to 5", {
  for (P in 2:5) {
    geno <- layGeno[, seq_len(P), drop = FALSE]
    for (a in seq_len(P - 1)) {
      res <- mdr(geno, 3L, layStatus, anchorSnp = a)
      comb <- examined(P, 3, anchor = a)
      expect_identical(nrow(comb), as.integer(choose(P, 2)))
      expect_identical(dim(res$evalThree), c(as.integer(max(choose(P, 3), choose(P, 2))), 7L))
      expected <- scoreRows(geno, layStatus, 1, comb)
      if (nrow(expected) < nrow(res$evalThree)) {
        expected <- rbind(expected, matrix(0, nrow(res$evalThree) - nrow(expected), 7))
      }
      expect_identical(res$evalThree, expected, label = sprintf("anchored evalThree, P = %d, a = %d", P, a))
    }
  }
  # The worked layout for a = 2, P = 5: ten triples, rows 0 to 9, all rows.
  ten <- rbind(c(2, 0, 1), c(2, 0, 2), c(2, 0, 3), c(2, 0, 4), c(2, 1, 2),
               c(2, 1, 3), c(2, 1, 4), c(2, 2, 3), c(2, 2, 4), c(2, 3, 4))
  expect_identical(examined(5, 3, anchor = 2), ten)
  res <- mdr(layGeno, 3L, layStatus, anchorSnp = 2L)
  expect_identical(res$evalThree, ensembleScores(layGeno, layStatus, 1L, ten))
})

test_that("anchored quadruples: P = 3, a = 1 is the single combination (1, 0, 1, 2)", {
  geno <- layGeno[, 1:3]
  res <- mdr(geno, 4L, layStatus, anchorSnp = 1L)
  only <- matrix(c(1, 0, 1, 2), 1)
  expect_identical(examined(3, 4, anchor = 1), only)
  expect_identical(res$evalFour, ensembleScores(geno, layStatus, 1L, only))
  expect_identical(res$evalFour[1, ], scoreR(geno[, c(2, 1, 2, 3)], layStatus, 1))
  expect_gt(res$topFourPrec[5], 0)
  expect_identical(c(res$topFourIndex1[5], res$topFourIndex2[5], res$topFourIndex3[5],
                     res$topFourIndex4[5]), c(2, 1, 2, 3))
  expect_identical(res$topFourPrec[-5], rep(0, 5))
  # With P = 5, a = 2 the last combination examined is (2, 2, 3, 4).
  res5 <- mdr(layGeno, 4L, layStatus, anchorSnp = 2L)
  expect_identical(res5$evalFour, ensembleScores(layGeno, layStatus, 1L, matrix(c(2, 2, 3, 4), 1)))
})

# ---- N = 0 -------------------------------------------------------------------

test_that("with no individuals every written row is 0,0,0,0,NaN,NaN,NaN and the top lists stay 0", {
  P <- 4
  geno <- matrix(numeric(0), 0, P)
  for (anchor in c(0L, 1L, 3L)) {
    res <- mdr(geno, 4L, numeric(0), anchorSnp = anchor)
    rowsOne <- if (anchor == 0) 1:P else anchor + 1
    rowsTwo <- if (anchor == 0) 1:choose(P, 2) else 1:P
    rowsThree <- 1:choose(P, if (anchor == 0) 3 else 2)
    for (k in 1:3) {
      scores <- res[[paste0("eval", words[k])]]
      written <- list(rowsOne, rowsTwo, rowsThree)[[k]]
      expected <- matrix(0, nrow(scores), 7)
      expected[written, ] <- rep(scoreRowNaN, each = length(written))
      expect_identical(scores, expected, label = sprintf("eval%s, anchor %d", words[k], anchor))
    }
    expect_identical(res$evalFour, matrix(scoreRowNaN, 1))
    for (name in grep("^top", names(res), value = TRUE)) {
      expect_identical(res[[name]], matrix(0, 6, 1), label = name)
    }
  }
  # No columns at all: every object is empty or zero and nothing fails.
  res <- mdr(matrix(numeric(0), 0, 0), 4L, numeric(0))
  expect_identical(dim(res$evalOne), c(0L, 7L))
  expect_identical(res$evalTwo, matrix(0, 1, 7))
  expect_identical(dim(res$evalThree), c(0L, 7L))
  expect_identical(res$evalFour, matrix(0, 1, 7))
})

# ---- folds and the anchored mode ------------------------------------------------

test_that("a non-zero folds skips the one-SNP step and the exhaustive pair step only", {
  P <- 5
  geno <- randomGeno(40, P, 11)
  status <- randomStatus(40, 12)
  plain <- mdr(geno, 3L, status)
  res <- mdr(geno, 2L, status, folds = 2L)
  expect_identical(res$evalOne, matrix(0, P, 7))
  expect_identical(res$evalTwo, matrix(0, choose(P, 2) + 1, 7))
  for (name in c("topOnePrec", "topOneIndex", "topTwoPrec", "topTwoIndex1", "topTwoIndex2")) {
    expect_identical(res[[name]], matrix(0, 6, 1), label = name)
  }
  for (name in namesCV) expect_identical(res[[name]], array(0, c(P, 7, 2)), label = name)
  # The three-SNP step runs whatever folds is.
  res3 <- mdr(geno, 3L, status, folds = 2L)
  expect_true(any(res3$evalThree != 0))
  expect_identical(res3[namesThree], plain[namesThree])
  # Anchored mode: the order-1 objects stay 0, the pair step runs.
  anchoredPlain <- mdr(geno, 2L, status, anchorSnp = 3L)
  anchored <- mdr(geno, 2L, status, folds = 2L, anchorSnp = 3L)
  expect_identical(anchored$evalOne, matrix(0, P, 7))
  expect_identical(anchored$topOnePrec, matrix(0, 6, 1))
  expect_true(any(anchored$evalTwo != 0))
  expect_identical(anchored[namesTwo], anchoredPlain[namesTwo])
  # folds = 1: P x 7 x 1 arrays of zeros.
  expect_identical(mdr(geno, 1L, status, folds = 1L)$evalOneCVTest, array(0, c(P, 7, 1)))
  # No columns: the arrays are empty, with all three extents 0.
  empty <- mdr(matrix(numeric(0), 4, 0), 2L, c(0, 1, 0, 1), folds = 3L)
  for (name in namesCV) expect_identical(dim(empty[[name]]), c(0L, 0L, 0L))
})

test_that("an anchor outside the columns fails at the first step that runs, not before", {
  P <- 4
  geno <- randomGeno(20, P, 13)
  status <- randomStatus(20, 14)
  colError <- "Mat::col(): index out of bounds"
  expect_mdr_failure(mdr(geno, 1L, status, anchorSnp = P), colError)
  expect_mdr_failure(mdr(geno, 1L, status, anchorSnp = -1L), colError)
  expect_mdr_failure(mdr(geno, 1L, status, anchorSnp = NA), colError)
  # The order-1 step checks the anchor even with no columns.
  expect_mdr_failure(mdr(matrix(numeric(0), 3, 0), 1L, c(0, 1, 0), anchorSnp = 1L), colError)
  # With folds not 0 and maxOrder 1 no step runs: success, all zeros.
  res <- mdr(geno, 1L, status, folds = 1L, anchorSnp = P)
  expect_identical(res$evalOne, matrix(0, P, 7))
  expect_identical(res$topOneIndex, matrix(0, 6, 1))
  # ... but the anchored pair step runs whatever folds is.
  expect_mdr_failure(mdr(geno, 2L, status, folds = 1L, anchorSnp = P), colError)
  expect_mdr_failure(mdr(geno, 3L, status, folds = 1L, anchorSnp = 100L), colError)
})

# ---- failures and size limits ------------------------------------------------------

test_that("a genotype code of -1 or less fails in the step that meets it", {
  geno <- randomGeno(20, 4, 15)
  status <- randomStatus(20, 16)
  geno[5, 1] <- 0
  geno[5, 2] <- 0
  geno[5, 3] <- -1
  geno[5, 4] <- 0
  matError <- "Mat::operator(): index out of bounds"
  expect_mdr_failure(mdr(geno, 1L, status), matError)
  # With folds not 0 the one- and two-SNP steps do not run; the code is met by
  # the three-SNP step, inside the triple's table (third SNP: the slice index).
  expect_identical(failureOf(mdr(geno, 2L, status, folds = 1L))$message, NA_character_)
  expect_mdr_failure(mdr(geno, 3L, status, folds = 1L), "Cube::operator(): index out of bounds")
  # Anchored on another column: the one-SNP step never reads column 2, the pair
  # (a, 2) meets it.
  expect_identical(failureOf(mdr(geno, 1L, status, anchorSnp = 1L))$message, NA_character_)
  expect_mdr_failure(mdr(geno, 2L, status, anchorSnp = 1L), matError)
  # -Inf is usable and fails too; -0.5 truncates to 0 and does not.
  geno[5, 3] <- -Inf
  expect_mdr_failure(mdr(geno, 1L, status), matError)
  geno[5, 3] <- -0.5
  expect_identical(failureOf(mdr(geno, 3L, status))$message, NA_character_)
})

test_that("missing codes (3, NA, NaN, +Inf) leave the individual out in every step", {
  geno <- layGeno
  geno[2, 1] <- NA
  geno[3, 2] <- NaN
  geno[4, 3] <- Inf
  geno[5, 4] <- 3
  res <- mdr(geno, 4L, layStatus)
  expect_identical(res$evalOne, scoreRows(geno, layStatus, 1, examined(5, 1)))
  expect_identical(res$evalTwo[1:10, ], scoreRows(geno, layStatus, 1, examined(5, 2)))
  expect_identical(res$evalThree, scoreRows(geno, layStatus, 1, examined(5, 3)))
  expect_identical(res$evalFour[1, ], scoreR(geno[, 2:5], layStatus, 1))
  # The left-out individual counts nowhere: column 0 has 39 individuals left.
  expect_identical(sum(res$evalOne[1, 1:4]), 39)
})

test_that("negative or oversized folds fail when the cross-validation arrays are made", {
  cubeError <- "Cube::init(): requested size is too large; suggest to enable ARMA_64BIT_WORD"
  geno <- matrix(c(0, 1, 2, 0), 4, 1)
  status <- c(0, 1, 1, 0)
  expect_mdr_failure(mdr(geno, 1L, status, folds = -1L), cubeError)
  expect_mdr_failure(mdr(geno, 1L, status, folds = NA), cubeError)
  expect_mdr_failure(mdr(geno, 1L, status, folds = -2147483647L), cubeError)
  # 1 x 7 x 613566757 is just above the 32-bit element limit.
  expect_mdr_failure(mdr(geno, 1L, status, folds = 613566757L), cubeError)
  # The arrays come before any step: a code of -1 is never met, nor an offer to
  # a list without entries.
  expect_mdr_failure(mdr(matrix(-1, 4, 1), 1L, status, folds = -1L), cubeError)
  expect_mdr_failure(mdr(geno, 1L, status, folds = -1L, topSize = -1L), cubeError)
  # ... and before the allocations of the higher orders.
  expect_mdr_failure(mdr(matrix(numeric(0), 0, 40000), 3L, numeric(0), folds = -1L), cubeError)
  # Without SNPs the arrays have no elements, whatever folds is: 0 x 0 x 0,
  # and no slice table is set up for the billions of slices -1 wraps to.
  for (folds in list(-1L, NA_integer_)) {
    res <- mdr(matrix(numeric(0), 0, 0), 2L, numeric(0), folds = folds)
    expect_identical(res$evalOneCVTrain, array(0, c(0, 0, 0)))
    expect_identical(res$evalOneCVTest, array(0, c(0, 0, 0)))
  }
})

test_that("a single-SNP scan of more than 1291 SNPs succeeds and takes no pair or triple objects", {
  # 1292 SNPs: a triple score matrix would be C(1292, 3) x 7 doubles, 20 GB,
  # which an eager allocation could really try to take; the calls run in a
  # capped child process. Up to order 2 nothing of order 3 is allocated either
  # (folds 1: the exhaustive pair step and its store are left out).
  capped <- inCappedProcess(c(
    one = "r <- mdr(matrix(numeric(0), 0, 1292), 1L, numeric(0)); list(names(r), dim(r$evalOne), r$evalOne[c(1, 1292), ], r$topOnePrec)",
    two = "r <- mdr(matrix(numeric(0), 0, 1292), 2L, numeric(0), folds = 1L); list(dim(r$evalTwo), any(r$evalTwo != 0))"
  ))
  expect_identical(capped$one$result,
                   paste("value", paste(deparse(list(c(namesOne, namesCV), c(1292L, 7L),
                                                     matrix(scoreRowNaN, 2, 7, byrow = TRUE),
                                                     matrix(0, 6, 1))), collapse = "")))
  expect_identical(capped$two$result,
                   paste("value", paste(deparse(list(c(as.integer(choose(1292, 2)) + 1L, 7L), FALSE)),
                                        collapse = "")))
  # Sizes where any triple score matrix is refused before memory is taken run
  # here directly.
  for (P in c(1600L, 40000L)) {
    res <- mdr(matrix(numeric(0), 0, P), 1L, numeric(0))
    expect_identical(dim(res$evalOne), c(P, 7L))
    expect_identical(res$evalOne[c(1, P), ], matrix(scoreRowNaN, 2, 7, byrow = TRUE))
    expect_identical(res$topOnePrec, matrix(0, 6, 1))
  }
  # A real scan of many SNPs succeeds too.
  set.seed(17)
  geno <- matrix(sample(0:2, 4 * 1600, replace = TRUE), 4, 1600) + 0
  res <- mdr(geno, 1L, c(0, 1, 0, 1))
  expect_identical(res$evalOne[1600, ], scoreR(geno[, 1600], c(0, 1, 0, 1), 1))
  expect_identical(res$evalOne[1, ], scoreR(geno[, 1], c(0, 1, 0, 1), 1))
})

test_that("an order whose score matrix would exceed the element limit fails when it is allocated", {
  matInit <- "Mat::init(): requested size is too large; suggest to enable ARMA_64BIT_WORD"
  # C(1600, 3) x 7 > 2^32 - 1. folds 1 keeps the exhaustive pair step (and its
  # store) out, so the call takes only the ~70 MB order-2 score matrix.
  P3 <- 1600
  expect_gt(choose(P3, 3) * 7, 2^32 - 1)
  big3 <- matrix(numeric(0), 0, P3)
  expect_mdr_failure(mdr(big3, 3L, numeric(0), folds = 1L), matInit)
  expect_mdr_failure(mdr(big3, 4L, numeric(0), folds = 1L), matInit)
  # The refusal is at allocation, before the three-SNP step offers anything:
  # a list without entries would fail at the first offer.
  expect_mdr_failure(mdr(big3, 3L, numeric(0), folds = 1L, topSize = -1L), matInit)
  # With folds 0 the one-SNP step runs first and meets that empty list first.
  expect_mdr_failure(mdr(big3, 3L, numeric(0), topSize = -1L), "Mat::operator(): index out of bounds")
  # The order-2 objects: (C(35100, 2) + 1) x 7 > 2^32 - 1 for the score matrix,
  # and 9 times that count for the pair table store, which comes first when the
  # pair step runs; maxOrder 1 with the same columns succeeds.
  P2 <- 35100L
  expect_gt((choose(P2, 2) + 1) * 7, 2^32 - 1)
  big2 <- matrix(numeric(0), 0, P2)
  cubeInit <- "Cube::init(): requested size is too large; suggest to enable ARMA_64BIT_WORD"
  expect_mdr_failure(mdr(big2, 2L, numeric(0)), cubeInit)
  expect_mdr_failure(mdr(big2, 2L, numeric(0), anchorSnp = 1L), cubeInit)
  expect_mdr_failure(mdr(big2, 2L, numeric(0), folds = 1L), matInit)
  expect_identical(dim(mdr(big2, 1L, numeric(0))$evalOne), c(P2, 7L))
})

# ---- the cross-check --------------------------------------------------------------

test_that("every score row of orders 1 to 4 equals the ensemble score of its combination", {
  N <- 60
  P <- 7
  for (seed in 1:3) {
    geno <- randomGeno(N, P, 100 + seed)
    status <- randomStatus(N, 200 + seed)
    for (threshold in c(0L, 1L, 2L)) {
      res <- mdr(geno, 4L, status, threshold = threshold)
      for (k in 1:3) {
        comb <- examined(P, k)
        scores <- res[[paste0("eval", words[k])]]
        rows <- seq_len(nrow(comb))
        expect_identical(scores[rows, , drop = FALSE], ensembleScores(geno, status, threshold, comb),
                         label = sprintf("exhaustive eval%s, seed %d, t = %d", words[k], seed, threshold))
        expect_false(any(scores[-rows, ] != 0))
      }
      expect_identical(res$evalFour,
                       ensembleScores(geno, status, threshold, matrix(c(3, 4, 5, 6), 1)))
      for (a in c(1L, 4L, P - 1L)) {
        res <- mdr(geno, 4L, status, threshold = threshold, anchorSnp = a)
        one <- matrix(0, P, 7)
        one[a + 1, ] <- ensembleScores(geno, status, threshold, matrix(a, 1))
        expect_identical(res$evalOne, one)
        for (k in 2:3) {
          comb <- examined(P, k, anchor = a)
          scores <- res[[paste0("eval", words[k])]]
          rows <- seq_len(nrow(comb))
          expect_identical(scores[rows, , drop = FALSE], ensembleScores(geno, status, threshold, comb),
                           label = sprintf("anchored eval%s, a = %d, seed %d, t = %d", words[k], a, seed, threshold))
          expect_false(any(scores[-rows, ] != 0))
        }
        expect_identical(res$evalFour,
                         ensembleScores(geno, status, threshold, matrix(c(a, 4, 5, 6), 1)))
      }
    }
  }
})

test_that("the score rows also agree with a plain-R MDR on random data with missing codes", {
  N <- 50
  P <- 6
  geno <- randomGeno(N, P, 300)
  status <- randomStatus(N, 301)
  for (threshold in c(1L, 0L)) {
    res <- mdr(geno, 3L, status, threshold = threshold)
    expect_identical(res$evalOne, scoreRows(geno, status, threshold, examined(P, 1)))
    expect_identical(res$evalTwo[-16, ], scoreRows(geno, status, threshold, examined(P, 2)))
    expect_identical(res$evalThree, scoreRows(geno, status, threshold, examined(P, 3)))
    anchored <- mdr(geno, 3L, status, threshold = threshold, anchorSnp = 2L)
    expect_identical(anchored$evalTwo[1:P, ], scoreRows(geno, status, threshold, examined(P, 2, anchor = 2)))
    expect_identical(anchored$evalThree[1:15, ], scoreRows(geno, status, threshold, examined(P, 3, anchor = 2)))
  }
})
