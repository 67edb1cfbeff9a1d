# The MDR kernels (risk-table builders, predictors and scorers) seen through
# mdrEnsemble, which for each combination builds a table on the training set,
# labels the test set with it and scores it against the test status.


asGeno <- function(x) if (is.matrix(x)) x else matrix(x, ncol = 1)

# One combination of order k made of the first k columns of both sets.
runOne <- function(k, trainGeno, trainStatus, testGeno,
                   testStatus = rep(0, nrow(asGeno(testGeno))), threshold = 1L) {
  r <- mdrEnsemble(asGeno(testGeno), k, testStatus, threshold,
                   matrix(seq_len(k) - 1, nrow = 1), trainStatus, asGeno(trainGeno))
  list(labels = r[[labelEntry[k]]][, 1], scores = r[[scoreEntry[k]]][1, ])
}

# Every genotype cell of order k, one per row, the first SNP varying fastest:
# row r is the cell stored at position r - 1 of the risk table.
cellGrid <- function(k) unname(as.matrix(expand.grid(rep(list(c(0, 1, 2)), k))))

# The risk table built from the training data, read back by predicting one
# test individual in each cell; in storage order (first SNP fastest).
riskTable <- function(k, trainGeno, trainStatus, threshold = 1L) {
  runOne(k, trainGeno, trainStatus, cellGrid(k), threshold = threshold)$labels
}

# Storage position of the cell with whole-number genotypes g (first SNP first).
cellPosition <- function(g) sum(g * 3^(seq_along(g) - 1))

# The cell into which the builder puts one individual with codes `row`: it is
# the only case of the training set, so its cell alone is high risk. NA when
# the individual is left out (the table is then all low risk).
builtCell <- function(row) {
  tab <- riskTable(length(row), matrix(row, nrow = 1), 1)
  if (all(tab == 0)) NA_real_ else if (sum(tab == 1) == 1) which(tab == 1) - 1 else -99
}

# The cells into which the predictor and the scorer put one test individual
# with codes `row`: one combination per cell of the order, each trained on a
# single case standing in that cell (every other training row is left out by
# a code of 3), so combination c is high risk in cell c only. The individual
# is a case, so the scorer counts it as a true positive for its own cell only.
# NA when it is not classified.
testedCells <- function(row) {
  k <- length(row)
  cells <- cellGrid(k)
  nc <- nrow(cells)
  train <- matrix(3, nc, k * nc)
  for (c in seq_len(nc)) train[c, (c - 1) * k + seq_len(k)] <- cells[c, ]
  test <- matrix(rep(row, nc), nrow = 1)
  top <- matrix(seq_len(k * nc) - 1, nc, k, byrow = TRUE)
  r <- mdrEnsemble(test, k, 1, 1L, top, rep(1, nc), train)
  labels <- r[[labelEntry[k]]][1, ]
  scores <- r[[scoreEntry[k]]]
  predicted <- if (all(labels == 2)) NA_real_
               else if (sum(labels == 1) == 1 && all(labels %in% c(0, 1))) which(labels == 1) - 1
               else -99
  scored <- if (all(scores[, 1:4] == 0)) NA_real_
            else if (sum(scores[, 1]) == 1 && all(scores[, 1] + scores[, 4] == 1)) which(scores[, 1] == 1) - 1
            else -99
  c(predicted = predicted, scored = scored)
}

test_that("a one-SNP table labels a cell high risk when its case/control ratio reaches the threshold", {
  # Controls (1, 0, 1) and cases (0, 1, 1) per genotype: ratios 0, Inf and 1.
  codes <- c(0, 1, 2, 2)
  status <- c(0, 1, 1, 0)
  expect_identical(riskTable(1, codes, status, 1L), c(0, 1, 1))

  # Scoring that table on the same individuals: predictions (0, 1, 1, 1).
  res <- runOne(1, codes, status, codes, status, 1L)
  expect_identical(res$labels, c(0, 1, 1, 1))
  expect_identical(res$scores, c(2, 1, 1, 0, 1, 0.5, 0.75))

  # Codes 3 and NaN are not classified and keep the label 2.
  res <- runOne(1, codes, status, c(0, 1, 2, 3, NaN), c(0, 1, 1, 0, 1), 1L)
  expect_identical(res$labels, c(0, 1, 1, 2, 2))
  expect_identical(res$scores, c(2, 0, 1, 0, 1, 1, 1))
})

test_that("from two SNPs on, a cell whose ratio equals the threshold is low risk", {
  geno <- cbind(c(0, 1, 2, 2), 0)
  status <- c(0, 1, 1, 0)
  expected <- matrix(0, 3, 3)
  expected[2, 1] <- 1  # cell (1, 0): a case and no control
  expect_identical(matrix(riskTable(2, geno, status, 1L), 3, 3), expected)
  # The same individuals on one SNP: cell 2 (ratio 1) is high risk there.
  expect_identical(riskTable(1, geno[, 1], status, 1L), c(0, 1, 1))
})

test_that("the threshold comparison is >= for one SNP and > for two to four", {
  # First SNP: genotype 0 holds 2 controls, genotype 1 a case and a control
  # (ratio 1), genotype 2 three cases; the other SNPs are 0.
  first <- c(0, 0, 1, 1, 2, 2, 2)
  status <- c(0, 0, 1, 0, 1, 1, 1)
  cases <- list(
    list(t = -1L, one = c(1, 1, 1), more = c(1, 1, 1)),
    list(t = 0L, one = c(1, 1, 1), more = c(0, 1, 1)),
    list(t = 1L, one = c(0, 1, 1), more = c(0, 0, 1)),
    list(t = 2L, one = c(0, 0, 1), more = c(0, 0, 1)),
    list(t = 2147483647L, one = c(0, 0, 1), more = c(0, 0, 1)),
    # NA becomes the most negative integer: every non-empty cell is high risk.
    list(t = NA_integer_, one = c(1, 1, 1), more = c(1, 1, 1))
  )
  for (cs in cases) {
    for (k in 1:4) {
      geno <- cbind(first, matrix(0, length(first), k - 1))
      expected <- numeric(3^k)
      expected[1:3] <- if (k == 1) cs$one else cs$more
      expect_identical(riskTable(k, geno, status, cs$t), expected,
                       info = paste("order", k, "threshold", cs$t))
    }
  }
})

test_that("the threshold argument is read as an integer", {
  # Genotype 0: 2 controls; 1: a case and a control; 2: 3 cases.
  first <- c(0, 0, 1, 1, 2, 2, 2)
  status <- c(0, 0, 1, 0, 1, 1, 1)
  cases <- list(
    list(arg = 1.9, t = 1, warns = FALSE),
    list(arg = -0.5, t = 0, warns = FALSE),
    list(arg = -2.7, t = -2, warns = FALSE),
    list(arg = TRUE, t = 1, warns = FALSE),
    list(arg = matrix(2L), t = 2, warns = FALSE),
    # Values without an integer become R's integer NA, the most negative int.
    list(arg = NaN, t = -2147483648, warns = FALSE),
    list(arg = NA, t = -2147483648, warns = FALSE),
    list(arg = Inf, t = -2147483648, warns = TRUE),
    list(arg = 3e9, t = -2147483648, warns = TRUE)
  )
  # What a table on these data looks like at each whole-number threshold.
  high <- function(t, k) {
    ratio <- c(0, 1, Inf)
    if (k == 1) as.numeric(ratio >= t) else as.numeric(ratio > t)
  }
  for (cs in cases) {
    for (k in 1:4) {
      geno <- cbind(first, matrix(0, length(first), k - 1))
      call <- function() mdrEnsemble(cellGrid(k), k, rep(0, 3^k), cs$arg,
                                     matrix(seq_len(k) - 1, 1), status, geno)
      if (cs$warns) expect_warning(r <- call()) else expect_silent(r <- call())
      expect_identical(r$t, cs$t)
      expected <- numeric(3^k)
      expected[1:3] <- high(cs$t, k)
      expect_identical(r[[labelEntry[k]]][, 1], expected,
                       info = paste("order", k, "threshold", format(cs$arg)))
    }
  }
})

test_that("a cell with cases only is high risk and an empty cell low risk at any reachable threshold", {
  for (k in 1:4) {
    geno <- matrix(0, 2, k)
    geno[2, 1] <- 1
    # Cell 0: a case only; cell 1: a control only; the rest are empty.
    for (t in list(-1L, 0L, 1L, 1000L, 2147483647L, NA_integer_)) {
      tab <- riskTable(k, geno, c(1, 0), t)
      controlsOnly <- if (is.na(t) || t < 0 || (k == 1 && t == 0)) 1 else 0
      expected <- numeric(3^k)
      expected[1:2] <- c(1, controlsOnly)
      expect_identical(tab, expected, info = paste("order", k, "threshold", t))
    }
  }
})

test_that("building takes a status of 0 as a control and every other status as a case", {
  statuses <- list(
    list(s = 0, case = FALSE), list(s = -0, case = FALSE),
    list(s = 1, case = TRUE), list(s = 2, case = TRUE), list(s = -1, case = TRUE),
    list(s = 0.5, case = TRUE), list(s = 1e-300, case = TRUE), list(s = Inf, case = TRUE),
    list(s = NaN, case = TRUE), list(s = NA, case = TRUE)
  )
  for (st in statuses) {
    for (k in 1:4) {
      # One individual in cell 0: its ratio is Inf as a case, 0 as a control.
      expected <- numeric(3^k)
      expected[1] <- as.numeric(st$case)
      expect_identical(riskTable(k, matrix(0, 1, k), st$s), expected,
                       info = paste("order", k, "status", st$s))
    }
  }
  # Mixed statuses add up: 1 control and 2 cases give ratio 2 in cell 0.
  expect_identical(riskTable(1, c(0, 0, 0), c(0, 2, NaN), 2L), c(1, 0, 0))
  expect_identical(riskTable(2, matrix(0, 3, 2), c(0, 2, NaN), 2L), numeric(9))
  expect_identical(riskTable(2, matrix(0, 3, 2), c(0, 2, NaN), 1L), c(1, numeric(8)))
})

test_that("scoring counts only a status of exactly 0 or exactly 1", {
  # Trained so that first genotype 1 is high risk and 0 low risk.
  tested <- data.frame(
    code = c(1, 1, 0, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 3, 3),
    status = c(1, 0, 0, 1, -0, -0, 2, 2, -1, NaN, NA, 0.5, 1 + 1e-9, 1e-300, 1, 1, 0),
    counted = c("TP", "FP", "TN", "FN", "FP", "TN", rep("", 8), "TP", "", "")
  )
  count <- function(what) sum(tested$counted == what)
  tp <- count("TP"); fp <- count("FP"); tn <- count("TN"); fn <- count("FN")
  expected <- c(tp, fp, tn, fn, tp / (tp + fn), tn / (tn + fp),
                (tp / (tp + fn) + tn / (tn + fp)) / 2)
  expect_identical(expected[1:4], c(2, 2, 2, 1))
  for (k in 1:4) {
    train <- matrix(0, 2, k)
    train[, 1] <- c(0, 1)
    test <- matrix(0, nrow(tested), k)
    test[, 1] <- tested$code
    res <- runOne(k, train, c(0, 1), test, tested$status, 1L)
    expect_identical(res$labels, c(1, 0, 2)[match(tested$code, c(1, 0, 3))], info = paste("order", k))
    expect_identical(res$scores, expected, info = paste("order", k))
  }
})

test_that("scores without cases, without controls or without anyone give NaN ratios", {
  for (k in 1:4) {
    train <- matrix(0, 2, k)
    train[, 1] <- c(0, 1)  # genotype 1 high risk, 0 low risk
    test <- matrix(0, 3, k)
    test[, 1] <- c(1, 0, 1)
    onlyCases <- runOne(k, train, c(0, 1), test, c(1, 1, 1))$scores
    expect_identical(onlyCases, c(2, 0, 0, 1, 2 / 3, NaN, NaN), info = paste("order", k))
    onlyControls <- runOne(k, train, c(0, 1), test, c(0, 0, 0))$scores
    expect_identical(onlyControls, c(0, 2, 1, 0, NaN, 1 / 3, NaN), info = paste("order", k))
    perfect <- runOne(k, train, c(0, 1), test, c(1, 0, 1))$scores
    expect_identical(perfect, c(2, 0, 1, 0, 1, 1, 1), info = paste("order", k))

    # Nobody classified: no failure even though the test status is empty.
    test[, 1] <- 3
    res <- runOne(k, train, c(0, 1), test, numeric(0))
    expect_identical(res$labels, c(2, 2, 2))
    expect_identical(res$scores, c(0, 0, 0, 0, NaN, NaN, NaN), info = paste("order", k))
  }
})

test_that("genotype codes fall into cells by truncation; codes of 3 or more are left out", {
  # Codes and the genotype they stand for: NA for "left out", a message
  # for a failure. Codes not below 3 (NaN and NA included) leave the
  # individual out in every kernel, the one-SNP builder included.
  codes <- list(
    list(x = 0, g = 0), list(x = 0.999, g = 0), list(x = -0.5, g = 0), list(x = -0.999, g = 0),
    list(x = 1, g = 1), list(x = 1.5, g = 1), list(x = 2, g = 2), list(x = 2.7, g = 2),
    list(x = 2.9999, g = 2),
    list(x = 3, g = NA), list(x = 9, g = NA), list(x = Inf, g = NA), list(x = NaN, g = NA),
    list(x = NA, g = NA), list(x = 2^31, g = NA), list(x = 2^32, g = NA), list(x = 1e300, g = NA),
    list(x = -1, fails = TRUE), list(x = -1.5, fails = TRUE), list(x = -Inf, fails = TRUE),
    list(x = -2^31, fails = TRUE), list(x = -2^32, fails = TRUE), list(x = -1e300, fails = TRUE)
  )
  for (k in 1:4) {
    message <- if (k <= 2) "Mat::operator(): index out of bounds" else "Cube::operator(): index out of bounds"
    # The fourth code of four is folded into the slice: see the next test.
    for (pos in seq_len(min(k, 3))) {
      for (cd in codes) {
        row <- numeric(k)
        row[pos] <- cd$x
        info <- paste0("order ", k, ", code ", cd$x, " for SNP ", pos)
        if (isTRUE(cd$fails)) {
          expect_identical(errorMessage(builtCell(row)), message, info = info)
          expect_identical(errorMessage(testedCells(row)), message, info = info)
        } else {
          g <- numeric(k)
          g[pos] <- cd$g
          cell <- if (is.na(cd$g)) NA_real_ else cellPosition(g)
          expect_identical(builtCell(row), cell, info = info)
          expect_identical(testedCells(row), c(predicted = cell, scored = cell), info = info)
        }
      }
    }
  }
})

test_that("the first code that is not usable leaves the individual out before any cell is computed", {
  rows <- list(
    c(-1, 3), c(-1, NaN), c(-Inf, NA), c(3, -1), c(NaN, -Inf), c(-5, 0, 9), c(0, -1, Inf),
    c(0, 0, 2.5, NaN), c(0, 0, 2.5, 3), c(-1, 0, 0, Inf), c(0, 0, -1, 3)
  )
  for (row in rows) {
    info <- paste(row, collapse = ", ")
    expect_identical(builtCell(row), NA_real_, info = info)
    expect_identical(testedCells(row), c(predicted = NA_real_, scored = NA_real_), info = info)
  }
  # Fractional codes on several SNPs truncate each.
  expect_identical(builtCell(c(2.7, 0.7)), cellPosition(c(2, 0)))
  expect_identical(testedCells(c(0.7, 2.9)), c(predicted = 1, scored = 1) * cellPosition(c(0, 2)))
  expect_identical(builtCell(c(1.2, -0.3, 2.01)), cellPosition(c(1, 0, 2)))
})

test_that("a four-SNP slice is 3 x fourth code + third code, truncated as a whole", {
  # Slice s holds genotypes (third, fourth) = (s %% 3, s %/% 3).
  slices <- list(
    list(c3 = 0.5, c4 = 0.5, s = 2),  # each code alone would give slice 0
    list(c3 = 1.5, c4 = 1.5, s = 6),  # each code alone would give slice 4
    list(c3 = 0.4, c4 = 0.9, s = 3),
    list(c3 = 2.9, c4 = 0, s = 2),
    list(c3 = 0, c4 = 2.9, s = 8),
    list(c3 = 2.2, c4 = 2.2, s = 8),
    list(c3 = 2, c4 = 2, s = 8),
    list(c3 = 1, c4 = 2, s = 7),
    list(c3 = -1, c4 = 1, s = 2),     # a third code of -1 does not fail here
    list(c3 = -2, c4 = 1, s = 1),
    list(c3 = -3.5, c4 = 1, s = 0),
    list(c3 = -0.5, c4 = 0, s = 0),
    list(c3 = 2.5, c4 = 2.5, s = NULL),  # slice 10
    list(c3 = 0.5, c4 = 2.9, s = NULL),  # slice 9.2
    list(c3 = -1, c4 = 0, s = NULL),
    list(c3 = 0, c4 = -0.5, s = NULL),
    list(c3 = 0, c4 = -1, s = NULL),
    list(c3 = -Inf, c4 = 2, s = NULL),
    list(c3 = 2, c4 = -Inf, s = NULL)
  )
  for (sl in slices) {
    row <- c(0, 0, sl$c3, sl$c4)
    info <- paste0("third ", sl$c3, ", fourth ", sl$c4)
    if (is.null(sl$s)) {
      expect_identical(errorMessage(builtCell(row)), "Cube::operator(): index out of bounds", info = info)
      expect_identical(errorMessage(testedCells(row)), "Cube::operator(): index out of bounds", info = info)
    } else {
      cell <- cellPosition(c(0, 0, sl$s %% 3, sl$s %/% 3))
      expect_identical(builtCell(row), cell, info = info)
      expect_identical(testedCells(row), c(predicted = cell, scored = cell), info = info)
    }
  }
})

test_that("the table layout puts the first SNP fastest, as a 3 x 3 x 3 x 3 array would", {
  # A case in a cell with distinct genotypes per SNP lands in one place only,
  # so mixing up the SNPs would show.
  for (k in 2:4) {
    for (g in list(c(1, 2, 0, 1), c(2, 0, 1, 2), c(0, 1, 2, 0))) {
      expect_identical(builtCell(g[1:k]), cellPosition(g[1:k]), info = paste(k, g[1:k]))
      expect_identical(testedCells(g[1:k]), c(predicted = 1, scored = 1) * cellPosition(g[1:k]))
    }
  }
})

test_that("the builder reads as many individuals as the training status has entries", {
  for (k in 1:4) {
    geno <- matrix(0, 3, k)
    geno[, 1] <- c(0, 1, 2)
    # A shorter status: the remaining genotype rows are not read.
    expected <- numeric(3^k)
    expected[1] <- 1
    expect_identical(riskTable(k, geno, 1), expected, info = paste("order", k))
    # An empty status counts nobody, even without genotype rows.
    expect_identical(riskTable(k, geno, numeric(0)), numeric(3^k))
    expect_identical(riskTable(k, geno[0, , drop = FALSE], numeric(0)), numeric(3^k))
    # More status entries than genotype rows fail before anything is read,
    # even for an individual that would be left out.
    expect_identical(errorMessage(riskTable(k, geno, c(1, 1, 1, 1))),
                     "Mat::operator(): index out of bounds", info = paste("order", k))
    expect_identical(errorMessage(riskTable(k, geno[0, , drop = FALSE], 1)),
                     "Mat::operator(): index out of bounds", info = paste("order", k))
    left <- geno
    left[, 1] <- 3
    expect_identical(errorMessage(riskTable(k, left, c(1, 1, 1, 1))),
                     "Mat::operator(): index out of bounds", info = paste("order", k))
  }
})

test_that("the scorer needs a status entry for every classified test individual only", {
  for (k in 1:4) {
    train <- matrix(0, 2, k)
    train[, 1] <- c(0, 1)  # genotype 1 high risk, 0 low risk
    test <- matrix(0, 4, k)
    test[, 1] <- c(1, 0, 3, NaN)
    # The two last individuals are not classified: two status entries suffice.
    expect_identical(runOne(k, train, c(0, 1), test, c(1, 0))$scores,
                     c(1, 0, 1, 0, 1, 1, 1), info = paste("order", k))
    # Extra status entries are ignored.
    expect_identical(runOne(k, train, c(0, 1), test, c(1, 0, 1, 1, 0, 1))$scores,
                     c(1, 0, 1, 0, 1, 1, 1), info = paste("order", k))
    # A classified individual beyond the end of the status fails.
    expect_identical(errorMessage(runOne(k, train, c(0, 1), test, 1)),
                     "Mat::operator(): index out of bounds", info = paste("order", k))
    expect_identical(errorMessage(runOne(k, train, c(0, 1), test, numeric(0))),
                     "Mat::operator(): index out of bounds", info = paste("order", k))
  }
})

test_that("a test set without individuals gives no labels and empty counts", {
  for (k in 1:4) {
    res <- runOne(k, matrix(0, 2, k), c(0, 1), matrix(0, 0, k), numeric(0))
    expect_identical(res$labels, numeric(0))
    expect_identical(res$scores, c(0, 0, 0, 0, NaN, NaN, NaN), info = paste("order", k))
  }
})
