# mdrEnsemble: one risk table per combination (a row of `top`, 0-based
# column numbers), built on the training set, used to label the test set and
# scored on it.

resultNames <- c("t", "top", labelEntry, scoreEntry)

# A plain-R risk-table MDR, written from the rules of the method.
# Cell of each individual (0-based storage position, first SNP fastest; the
# four-SNP slice is 3 x fourth code + third code, truncated as a whole), NA
# when one of its codes is not below 3.
refCells <- function(G) {
  k <- ncol(G)
  usable <- rowSums(is.na(G) | G >= 3) == 0
  cell <- trunc(G[, 1])
  if (k >= 2) cell <- cell + 3 * trunc(G[, 2])
  if (k == 3) cell <- cell + 9 * trunc(G[, 3])
  if (k == 4) cell <- cell + 9 * trunc(3 * G[, 4] + G[, 3])
  ifelse(usable, cell, NA)
}
refTable <- function(G, status, t) {
  k <- ncol(G)
  cells <- refCells(G[seq_along(status), , drop = FALSE])
  isControl <- !is.na(status) & status == 0
  count <- function(who) tabulate(cells[!is.na(cells) & who] + 1, nbins = 3^k)
  ratio <- count(!isControl) / count(isControl)
  high <- if (k == 1) ratio >= t else ratio > t
  list(table = as.numeric(!is.na(high) & high), ratio = ratio)
}
refPredict <- function(G, table) {
  cells <- refCells(G)
  ifelse(is.na(cells), 2, table[cells + 1])
}
refScore <- function(G, table, status) {
  cells <- refCells(G)
  pred <- table[cells + 1]
  counted <- !is.na(cells)
  case <- counted & !is.na(status) & status == 1
  control <- counted & !is.na(status) & status == 0
  tp <- sum(case & pred == 1); fn <- sum(case & pred == 0)
  tn <- sum(control & pred == 0); fp <- sum(control & pred == 1)
  sensitivity <- tp / (tp + fn)
  specificity <- tn / (tn + fp)
  c(tp, fp, tn, fn, sensitivity, specificity, (sensitivity + specificity) / 2)
}

# Genotypes 0/1/2 with missing codes (3, NA, NaN, Inf) and fractional codes
# chosen so that no four-SNP slice leaves the table.
simGeno <- function(n, p) {
  g <- matrix(sample(c(0, 1, 2), n * p, TRUE, prob = c(0.45, 0.35, 0.2)), n, p)
  odd <- sample(length(g), round(0.15 * length(g)))
  g[odd] <- sample(c(3, NA, NaN, Inf, 0.5, 0.9, 1.5, 2.2), length(odd), TRUE)
  g
}
simStatus <- function(n, others) {
  s <- sample(c(0, 1), n, TRUE)
  odd <- sample(n, round(0.1 * n))
  s[odd] <- sample(others, length(odd), TRUE)
  s
}

# Small shared fixture: 6 training and 5 test individuals, 3 SNPs.
trainG <- cbind(c(0, 1, 2, 0, 1, 2), c(0, 0, 1, 1, 2, 2), c(2, 1, 0, 0, 1, 2))
trainS <- c(0, 1, 1, 0, 1, 0)
testG <- cbind(c(0, 1, 2, 1, 3), c(0, 1, 1, 2, 0), c(1, 1, 0, 2, 2))
testS <- c(0, 1, 1, 0, 1)

test_that("the result always has its ten entries, shaped by the test set and the combinations", {
  top <- rbind(c(0, 1, 2, 0), c(2, 1, 0, 1), c(1, 2, 0, 2))
  for (order in 0:5) {
    r <- mdrEnsemble(testG, order, testS, 1L, top, trainS, trainG)
    expect_identical(names(r), resultNames)
    expect_identical(r$t, 1)
    expect_identical(r$top, top)
    for (k in 1:4) {
      labels <- r[[labelEntry[k]]]
      scores <- r[[scoreEntry[k]]]
      expect_identical(attributes(labels), list(dim = c(5L, 3L)))
      expect_identical(attributes(scores), list(dim = c(3L, 7L)))
      if (k != order) {
        expect_true(all(labels == 0), info = paste("order", order, "entry", k))
        expect_true(all(scores == 0), info = paste("order", order, "entry", k))
      }
    }
  }
  # One combination of one SNP still gives matrices.
  r <- mdrEnsemble(testG, 1L, testS, 1L, matrix(0), trainS, trainG)
  expect_identical(dim(r$classLableOne), c(5L, 1L))
  expect_identical(dim(r$evalOne), c(1L, 7L))
})

test_that("an order other than 1 to 4 computes nothing and never reads top", {
  badTops <- list(matrix(c(-3, NaN, 1e9, Inf, NA, -1), 3, 2), matrix(0, 3, 0), matrix(99, 3, 1))
  for (order in list(0L, 5L, -1L, NA_integer_, 2147483647L, -2.5, 7.9)) {
    for (top in badTops) {
      r <- mdrEnsemble(testG, order, testS, 1L, top, trainS, trainG)
      expect_identical(names(r), resultNames)
      expect_identical(r$top, top)
      for (k in 1:4) {
        expect_identical(r[[labelEntry[k]]], matrix(0, 5, 3), info = paste("order", order))
        expect_identical(r[[scoreEntry[k]]], matrix(0, 3, 7), info = paste("order", order))
      }
    }
  }
})

test_that("the order is read as an integer", {
  top <- rbind(c(0, 1, 2, 0), c(2, 0, 1, 1))
  for (cs in list(list(arg = 2.7, k = 2L), list(arg = TRUE, k = 1L), list(arg = 4.9, k = 4L),
                  list(arg = matrix(3L), k = 3L), list(arg = 1, k = 1L))) {
    expect_identical(mdrEnsemble(testG, cs$arg, testS, 1L, top, trainS, trainG),
                     mdrEnsemble(testG, cs$k, testS, 1L, top, trainS, trainG),
                     info = format(cs$arg))
  }
})

test_that("a top without rows gives empty label and score matrices", {
  top <- matrix(numeric(0), 0, 3)
  for (order in 0:4) {
    # Not even a genotype matrix without columns is a problem then.
    for (train in list(trainG, matrix(0, 6, 0))) {
      r <- mdrEnsemble(testG, order, testS, 1L, top, trainS, train)
      expect_identical(r$top, top)
      for (k in 1:4) {
        expect_identical(r[[labelEntry[k]]], matrix(0, 5, 0))
        expect_identical(r[[scoreEntry[k]]], matrix(0, 0, 7))
      }
    }
  }
})

test_that("top comes back as doubles with its values and shape, without dimnames", {
  top <- rbind(c(0, 1, NaN, -7), c(2, 0, 1e9, 0.5))
  named <- top
  dimnames(named) <- list(c("a", "b"), c("w", "x", "y", "z"))
  r <- mdrEnsemble(testG, 2L, testS, 1L, named, trainS, trainG)
  expect_identical(r$top, top)
  # Columns past the order are ignored by the computation.
  short <- mdrEnsemble(testG, 2L, testS, 1L, top[, 1:2], trainS, trainG)
  for (e in c(labelEntry, scoreEntry)) expect_identical(r[[e]], short[[e]])

  intTop <- rbind(c(0L, 1L, 2L), c(2L, 2L, 0L))
  r <- mdrEnsemble(testG, 3L, testS, 1L, intTop, trainS, trainG)
  expect_identical(r$top, rbind(c(0, 1, 2), c(2, 2, 0)))
  expect_identical(r, mdrEnsemble(testG, 3L, testS, 1L, r$top, trainS, trainG))
})

test_that("a combination takes the named columns in the row's order, repeats included", {
  swap <- function(g) g[, c(2, 1, 3)]
  for (k in 2:3) {
    top <- rbind(c(1, 0, 2)[1:k])
    same <- mdrEnsemble(swap(testG), k, testS, 1L, rbind(c(0, 1, 2)[1:k]), trainS, swap(trainG))
    r <- mdrEnsemble(testG, k, testS, 1L, top, trainS, trainG)
    expect_identical(r[[labelEntry[k]]], same[[labelEntry[k]]])
    expect_identical(r[[scoreEntry[k]]], same[[scoreEntry[k]]])
  }
  # The first two SNPs in the other order give a different table here:
  # cases only in cells (1, 0), (2, 1) and (1, 2) of the first two columns.
  cells <- unname(as.matrix(expand.grid(0:2, 0:2)))
  tableOf <- function(top) {
    test <- matrix(0, 9, 3)
    test[, top + 1] <- cells  # so the test data are the cells in storage order
    mdrEnsemble(test, 2L, numeric(9), 0L, top, trainS, trainG)$classLableTwo
  }
  high <- matrix(0, 3, 3)
  high[cbind(c(1, 2, 1), c(0, 1, 2)) + 1] <- 1
  expect_identical(tableOf(rbind(c(0, 1))), matrix(high, 9, 1))
  expect_identical(tableOf(rbind(c(1, 0))), matrix(t(high), 9, 1))

  # A row naming column 1 twice works on two copies of that column.
  twice <- function(g) cbind(g[, 2], g[, 2])
  r <- mdrEnsemble(testG, 2L, testS, 1L, rbind(c(1, 1)), trainS, trainG)
  same <- mdrEnsemble(twice(testG), 2L, testS, 1L, rbind(c(0, 1)), trainS, twice(trainG))
  expect_identical(r$classLableTwo, same$classLableTwo)
  expect_identical(r$evalTwo, same$evalTwo)

  # Combinations of one call do not affect each other.
  top <- rbind(c(2, 0), c(1, 1), c(0, 2))
  r <- mdrEnsemble(testG, 2L, testS, 1L, top, trainS, trainG)
  for (i in 1:3) {
    one <- mdrEnsemble(testG, 2L, testS, 1L, top[i, , drop = FALSE], trainS, trainG)
    expect_identical(r$classLableTwo[, i], one$classLableTwo[, 1])
    expect_identical(r$evalTwo[i, ], one$evalTwo[1, ])
  }
})

test_that("a column number is truncated toward zero", {
  for (k in 1:3) {
    for (cs in list(list(x = -0.5, col = 0), list(x = -0.999, col = 0), list(x = 1.9, col = 1),
                    list(x = 2.99, col = 2), list(x = 0.1, col = 0))) {
      for (j in seq_len(k)) {
        top <- rbind(c(2, 0, 1)[1:k])
        exact <- top
        exact[j] <- cs$col
        top[j] <- cs$x
        r <- mdrEnsemble(testG, k, testS, 1L, top, trainS, trainG)
        expect_identical(r$top, top)
        same <- mdrEnsemble(testG, k, testS, 1L, exact, trainS, trainG)
        expect_identical(r[[labelEntry[k]]], same[[labelEntry[k]]], info = paste(k, j, cs$x))
        expect_identical(r[[scoreEntry[k]]], same[[scoreEntry[k]]], info = paste(k, j, cs$x))
      }
    }
  }
})

test_that("a column number outside either genotype matrix fails", {
  train4 <- cbind(trainG, trainG[, 1])  # 4 SNPs in training, 3 in test
  test4 <- cbind(testG, testG[, 1])
  bad <- list(3, 3.5, 4, -1, -1.0001, -2^31, NaN, NA, Inf, -Inf, 1e10, 2^32, 2^32 + 1, 2^33)
  for (k in 1:3) {
    for (j in seq_len(k)) {
      for (x in bad) {
        top <- rbind(c(0, 1, 2)[1:k])
        top[j] <- x
        expect_identical(errorMessage(mdrEnsemble(testG, k, testS, 1L, top, trainS, trainG)),
                         "Mat::col(): index out of bounds", info = paste(k, j, x))
      }
      # Valid in one matrix only.
      top <- rbind(c(0, 1, 2)[1:k])
      top[j] <- 3
      expect_identical(errorMessage(mdrEnsemble(testG, k, testS, 1L, top, trainS, train4)),
                       "Mat::col(): index out of bounds", info = paste(k, j))
      expect_identical(errorMessage(mdrEnsemble(test4, k, testS, 1L, top, trainS, trainG)),
                       "Mat::col(): index out of bounds", info = paste(k, j))
      expect_no_error(mdrEnsemble(test4, k, testS, 1L, top, trainS, train4))
    }
  }
  # Order 4 with the four columns of the wider matrices.
  expect_no_error(mdrEnsemble(test4, 4L, testS, 1L, rbind(c(3, 2, 1, 0)), trainS, train4))
  expect_identical(errorMessage(mdrEnsemble(testG, 4L, testS, 1L, rbind(c(3, 2, 1, 0)), trainS, train4)),
                   "Mat::col(): index out of bounds")
})

test_that("a top with fewer columns than the order fails", {
  for (k in 1:4) {
    for (c in 0:(k - 1)) {
      top <- matrix(c(0, 1, 2)[seq_len(c)], 1, c)
      expect_identical(errorMessage(mdrEnsemble(testG, k, testS, 1L, top, trainS, trainG)),
                       "Mat::operator(): index out of bounds", info = paste(k, c))
    }
  }
  # The column numbers that top has are checked first.
  expect_identical(errorMessage(mdrEnsemble(testG, 2L, testS, 1L, matrix(7), trainS, trainG)),
                   "Mat::col(): index out of bounds")
  expect_identical(errorMessage(mdrEnsemble(testG, 3L, testS, 1L, rbind(c(0, 7)), trainS, trainG)),
                   "Mat::col(): index out of bounds")
})

test_that("each row is checked against training, built, checked against test, then predicted", {
  badTrain <- trainG
  badTrain[1, 1] <- -1  # makes a three-SNP builder fail
  badTest <- testG
  badTest[1, 1] <- -1   # makes a three-SNP predictor fail
  narrowTest <- testG[, 1:2]
  cube <- "Cube::operator(): index out of bounds"
  col <- "Mat::col(): index out of bounds"
  op <- "Mat::operator(): index out of bounds"
  cases <- list(
    # All training columns of a row are checked before its table is built.
    list(test = testG, top = rbind(c(0, 1, 5)), train = badTrain, msg = col),
    list(test = testG, top = rbind(c(0, 1)), train = badTrain, msg = op),
    # The table is built before the test columns are checked.
    list(test = narrowTest, top = rbind(c(0, 1, 2)), train = badTrain, msg = cube),
    list(test = narrowTest, top = rbind(c(0, 1, 2)), train = trainG, msg = col),
    # All test columns are checked before predicting.
    list(test = cbind(badTest[, 1:2]), top = rbind(c(0, 1, 2)), train = trainG, msg = col),
    list(test = badTest, top = rbind(c(0, 1, 2)), train = trainG, msg = cube),
    # Rows go in increasing order.
    list(test = testG, top = rbind(c(0, 1, 2), c(0, 1, 5)), train = badTrain, msg = cube),
    list(test = testG, top = rbind(c(0, 1, 5), c(0, 1, 2)), train = badTrain, msg = col),
    list(test = testG, top = rbind(c(1, 2, 0), c(0, 1, 2), c(0, 1, 5)), train = badTrain, msg = cube)
  )
  for (i in seq_along(cases)) {
    cs <- cases[[i]]
    expect_identical(errorMessage(mdrEnsemble(cs$test, 3L, testS, 1L, cs$top, trainS, cs$train)),
                     cs$msg, info = paste("case", i))
  }
  # A training status longer than the training set fails in the builder,
  # before the test columns are looked at.
  expect_identical(errorMessage(mdrEnsemble(narrowTest, 3L, testS, 1L, rbind(c(0, 1, 2)),
                                         c(trainS, 1), trainG)), op)
  # A test status too short fails in the scorer of row 0, before row 1.
  expect_identical(errorMessage(mdrEnsemble(testG, 2L, testS[1:2], 1L, rbind(c(0, 1), c(0, 9)),
                                         trainS, trainG)), op)
  expect_identical(errorMessage(mdrEnsemble(testG, 2L, testS[1:2], 1L, rbind(c(0, 9), c(0, 1)),
                                         trainS, trainG)), col)
})

test_that("the arguments are converted in a fixed order: test genotypes first, threshold last", {
  good <- list(testG = testG, order = 2L, testS = testS, threshold = 1L,
               top = rbind(c(0, 1)), trainS = trainS, trainG = trainG)
  call <- function(a) mdrEnsemble(a$testG, a$order, a$testS, a$threshold, a$top, a$trainS, a$trainG)
  # Each case spoils one argument and a later one with a different message.
  cases <- list(
    list(bad = list(testG = 1:3, top = matrix("a")), msg = "not a matrix"),
    list(bad = list(testG = 1:3, trainG = matrix("a")), msg = "not a matrix"),
    list(bad = list(top = matrix("a"), trainG = 1:3), msg = "not compatible with REALSXP"),
    list(bad = list(top = 1:2, testS = "a"), msg = "not a matrix"),
    list(bad = list(trainG = 1:3, testS = "a"), msg = "not a matrix"),
    list(bad = list(testS = "a", order = 1:2), msg = "not compatible with REALSXP"),
    list(bad = list(trainS = list(1), order = "a"), msg = "not compatible with REALSXP"),
    list(bad = list(order = 1:2, threshold = "a"), msg = "expecting a single value"),
    list(bad = list(order = "a", threshold = c(1, 2)), msg = "not compatible with INTSXP"),
    list(bad = list(threshold = integer(0)), msg = "expecting a single value"),
    list(bad = list(threshold = "1"), msg = "not compatible with INTSXP")
  )
  for (cs in cases) {
    args <- modifyList(good, cs$bad)
    expect_identical(errorMessage(call(args)), cs$msg, info = paste(names(cs$bad), collapse = ", "))
  }
  expect_no_error(call(good))
})

test_that("the call leaves its arguments as they were", {
  args <- list(testG = testG, order = 3L, testS = c(testS[1:4], NaN), threshold = 0L,
               top = rbind(c(0, 1, 2), c(2, 1, 0)), trainS = c(trainS[1:5], 2),
               trainG = trainG)
  args$testG[2, 2] <- 2.5
  args$trainG[3, 1] <- NA
  kept <- unserialize(serialize(args, NULL))
  call <- function(a) mdrEnsemble(a$testG, a$order, a$testS, a$threshold, a$top, a$trainS, a$trainG)
  r <- call(args)
  expect_identical(args, kept)
  expect_identical(r$top, kept$top)
  # The same after a failure halfway through the rows.
  args$top <- rbind(c(0, 1, 2), c(2, 1, 9))
  kept <- unserialize(serialize(args, NULL))
  expect_identical(errorMessage(call(args)), "Mat::col(): index out of bounds")
  expect_identical(args, kept)
})

test_that("integer genotype matrices and status vectors give the results of their doubles", {
  set.seed(7)
  g <- matrix(sample(c(0L, 1L, 2L, 3L, NA), 60, TRUE), 20, 3)
  s <- sample(c(0L, 1L, NA), 20, TRUE)
  top <- rbind(c(0, 1, 2), c(2, 0, 1))
  for (k in 1:3) {
    expect_identical(mdrEnsemble(g, k, s, 1L, top, s, g),
                     mdrEnsemble(g + 0, k, s + 0, 1L, top, s + 0, g + 0))
  }
})

test_that("on random data every order agrees with a plain-R risk-table MDR", {
  set.seed(20240611)
  p <- 6
  scenarios <- list(list(nTrain = 200, nTest = 150), list(nTrain = 40, nTest = 60))
  ties <- integer(4)
  for (sc in scenarios) {
    trainGeno <- simGeno(sc$nTrain, p)
    testGeno <- simGeno(sc$nTest, p)
    trainStatus <- simStatus(sc$nTrain, c(2, -1, NaN, NA))   # all cases when building
    testStatus <- simStatus(sc$nTest, c(2, 0.5, NaN, NA))    # counted nowhere when scoring
    for (k in 1:4) {
      sets <- t(combn(p, k))
      top <- rbind(sets, sets[, k:1, drop = FALSE], rep(p, k)) - 1
      for (t in c(0L, 1L, 2L)) {
        r <- mdrEnsemble(testGeno, k, testStatus, t, top, trainStatus, trainGeno)
        labels <- matrix(0, sc$nTest, nrow(top))
        scores <- matrix(0, nrow(top), 7)
        for (i in seq_len(nrow(top))) {
          cols <- top[i, ] + 1
          ref <- refTable(trainGeno[, cols, drop = FALSE], trainStatus, t)
          ties[k] <- ties[k] + sum(ref$ratio == t, na.rm = TRUE)
          labels[, i] <- refPredict(testGeno[, cols, drop = FALSE], ref$table)
          scores[i, ] <- refScore(testGeno[, cols, drop = FALSE], ref$table, testStatus)
        }
        info <- paste("order", k, "threshold", t, "training size", sc$nTrain)
        expect_identical(r[[labelEntry[k]]], labels, info = info)
        expect_identical(r[[scoreEntry[k]]], scores, info = info)
        for (other in setdiff(1:4, k)) {
          expect_true(all(r[[labelEntry[other]]] == 0) && all(r[[scoreEntry[other]]] == 0))
        }
      }
    }
  }
  # The data must hold cells whose ratio equals the threshold, where the
  # one-SNP and the other comparisons part ways.
  expect_true(all(ties > 0))
})
