# calcDistances: squared Euclidean distances between the rows of a matrix,
# upper triangle and diagonal only.

# The same distances in plain R: for every pair i <= k, the squares of the
# differences added one at a time in increasing column order (R's `+` and `*`
# on doubles, never sum(), which accumulates in extended precision); 0 below.
# All pairs advance together, one column at a time. The new square is the
# first operand of each addition: where it and the running sum are both NaN
# (NA against NaN), the square's NaN is the one kept, as in the library.
reference <- function(x) {
  n <- nrow(x)
  s <- matrix(0, n, n)
  for (l in seq_len(ncol(x))) {
    diff <- outer(x[, l], x[, l], "-")
    s <- diff * diff + s
  }
  s[lower.tri(s)] <- 0
  s
}

# expect_identical() does not tell NA from NaN; this does.
expect_same_doubles <- function(actual, expected, info = NULL) {
  expect_identical(actual, expected, info = info)
  expect_identical(is.nan(actual), is.nan(expected), info = paste(info, "(NA or NaN)"))
}

distances <- function(x) calcDistances(x)$distMat

test_that("the three-row example gives squared distances in the upper triangle", {
  r <- calcDistances(rbind(c(0, 0), c(3, 4), c(1, 1)))
  expect_identical(r, list(distMat = rbind(c(0, 25, 2), c(0, 0, 13), c(0, 0, 0))))
})

test_that("empty and one-row matrices", {
  cases <- list(
    list(what = "0 x 3", x = matrix(numeric(0), 0, 3), d = matrix(numeric(0), 0, 0)),
    list(what = "0 x 0", x = matrix(numeric(0), 0, 0), d = matrix(numeric(0), 0, 0)),
    list(what = "4 x 0", x = matrix(numeric(0), 4, 0), d = matrix(0, 4, 4)),
    list(what = "1 x 0", x = matrix(numeric(0), 1, 0), d = matrix(0, 1, 1)),
    list(what = "1 x 3", x = matrix(c(1, -2, 3), 1), d = matrix(0, 1, 1)),
    list(what = "1 x 3 with NA", x = matrix(c(1, NA, 3), 1), d = matrix(NA_real_, 1, 1)),
    list(what = "1 x 3 with NaN", x = matrix(c(1, NaN, 3), 1), d = matrix(NaN, 1, 1)),
    list(what = "1 x 3 with Inf", x = matrix(c(1, Inf, 3), 1), d = matrix(NaN, 1, 1)),
    list(what = "3 x 1", x = matrix(c(1, 4, -1), 3), d = rbind(c(0, 9, 4), c(0, 0, 25), c(0, 0, 0)))
  )
  for (case in cases) {
    expect_identical(distances(case$x), case$d, info = case$what)
  }
})

test_that("the lower triangle is exactly 0 and the upper one is not mirrored", {
  x <- rbind(c(1, 2), c(4, 6), c(0, 0), c(1, 1))
  d <- distances(x)
  expect_identical(d[lower.tri(d)], rep(0, 6))
  expect_identical(d[upper.tri(d, diag = TRUE)], c(0, 25, 0, 5, 52, 0, 1, 34, 2, 0))
})

test_that("missing and infinite values flow through the arithmetic", {
  cases <- list(
    # NA in row 1: the diagonal of row 1 and every pair with row 1 are NA.
    list(what = "NA", x = rbind(c(1, NA), c(2, 3), c(0, 0)),
         d = rbind(c(NA, NA, NA), c(0, 0, 13), c(0, 0, 0))),
    list(what = "NaN", x = rbind(c(2, 3), c(NaN, 1), c(0, 0)),
         d = rbind(c(0, NaN, 13), c(0, NaN, NaN), c(0, 0, 0))),
    # Inf at (1, 1): Inf - Inf on the diagonal; Inf against finite or -Inf is
    # Inf; against the same Inf it is NaN.
    list(what = "Inf", x = rbind(c(Inf, 0), c(1, 0), c(-Inf, 0), c(Inf, 1)),
         d = rbind(c(NaN, Inf, Inf, NaN), c(0, 0, Inf, Inf), c(0, 0, NaN, Inf),
                   c(0, 0, 0, NaN))),
    # Where NA meets NaN, x86-64 arithmetic keeps the NaN of the first
    # operand: x(i) in a difference, the new square in a sum. So the diagonal
    # of row 1 ends in NaN (NA, then the square of Inf - Inf), while
    # NA - NaN stays NA. Elsewhere the platform decides; only which entries
    # are missing is fixed there.
    list(what = "NA and Inf in one row", x = rbind(c(NA, Inf), c(1, 2)),
         d = rbind(c(NaN, NA), c(0, 0)), mixed = TRUE),
    list(what = "NA and NaN in different rows", x = rbind(c(NA, 1), c(NaN, 1), c(0, 1)),
         d = rbind(c(NA, NA, NA), c(0, NaN, NaN), c(0, 0, 0)), mixed = TRUE)
  )
  exactNaN <- R.version$arch %in% c("x86_64", "amd64")
  for (case in cases) {
    d <- distances(case$x)
    if (isTRUE(case$mixed) && !exactNaN) {
      expect_identical(is.na(d), is.na(case$d), info = case$what)
      expect_identical(d[!is.na(d)], case$d[!is.na(case$d)], info = case$what)
    } else {
      expect_same_doubles(d, case$d, info = case$what)
    }
    expect_same_doubles(d, reference(case$x), info = case$what)
    expect_identical(d[lower.tri(d)], rep(0, sum(lower.tri(d))), info = case$what)
  }

  set.seed(11)
  x <- matrix(round(rnorm(8 * 5), 1), 8, 5)
  x[sample(length(x), 8)] <- c(NA, NaN, Inf, -Inf, NA, Inf, NaN, -Inf)
  d <- distances(x)
  expect_same_doubles(d, reference(x))
  expect_identical(d[lower.tri(d)], rep(0, 28))
})

test_that("integer and logical matrices give the double result", {
  i <- matrix(c(3L, -1L, NA, 7L, 0L, 2L), 3, 2)
  expect_identical(calcDistances(i), calcDistances(matrix(as.double(i), 3, 2)))
  expect_identical(distances(i), rbind(c(0, 65, NA), c(0, 0, NA), c(0, 0, NA)))
  l <- matrix(c(TRUE, FALSE, TRUE, TRUE, FALSE, NA), 3, 2)
  expect_identical(calcDistances(l), calcDistances(matrix(as.double(l), 3, 2)))
  expect_identical(distances(l), rbind(c(0, 2, NA), c(0, 0, NA), c(0, 0, NA)))
})

test_that("row and column names are not carried over", {
  x <- matrix(1:6, 3, 2, dimnames = list(c("a", "b", "c"), c("u", "v")))
  r <- calcDistances(x)
  expect_identical(attributes(r$distMat), list(dim = c(3L, 3L)))
  expect_identical(r, calcDistances(unname(x)))
})

test_that("a plain vector and a data frame are refused, without an echo", {
  cases <- list(
    list(what = "plain vector", x = c(1, 2, 3), msg = "not a matrix"),
    list(what = "three-dimensional array", x = array(1, c(2, 2, 2)), msg = "not a matrix"),
    list(what = "data frame", x = data.frame(a = c(1, 2), b = c(3, 4)),
         msg = "not compatible with REALSXP"),
    list(what = "character matrix", x = matrix(c("1", "2"), 1), msg = "not compatible with REALSXP")
  )
  for (case in cases) {
    r <- run(calcDistances(case$x))
    expect_identical(r$message, case$msg, info = case$what)
    expect_identical(r$echo, "", info = case$what)
  }
})

test_that("65536 rows are refused by the size limit before anything is allocated", {
  msg <- "Mat::init(): requested size is too large; suggest to enable ARMA_64BIT_WORD"
  # 65536^2 = 2^32 elements: one more than 32-bit counts allow.
  for (x in list(matrix(numeric(0), 65536, 0), matrix(0, 65536, 2))) {
    r <- run(calcDistances(x))
    expect_null(r$value)
    expect_identical(r$message, msg)
    # An empty line, "error: " with the message, and an empty line.
    expect_identical(r$echo, paste0("\nerror: ", msg, "\n\n"))
  }
  capture.output(type = "message",
    expect_error(calcDistances(matrix(numeric(0), 65536, 0)), msg, fixed = TRUE))
  # The next call works normally.
  after <- run(calcDistances(rbind(c(0, 0), c(3, 4))))
  expect_identical(after$value$distMat, rbind(c(0, 25), c(0, 0)))
  expect_identical(after$echo, "")
})

test_that("a result too large for memory fails as an allocation failure", {
  # 30000^2 doubles are 7.2 GB, beyond the child's 4 GB address space; the
  # input is only 240 kB. The next call in the same process works.
  capped <- inCappedProcess(c(
    big = "calcDistances(matrix(0, 30000, 1))",
    after = "calcDistances(rbind(c(0, 0), c(3, 4)))$distMat"))
  expect_identical(capped$big$result, "error std::bad_alloc")
  expect_true("error: arma::memory::acquire(): out of memory" %in% capped$big$echo)
  expect_identical(capped$after$result,
                   paste("value", paste(deparse(rbind(c(0, 25), c(0, 0))), collapse = "")))
})

test_that("sums of squares are added one at a time in column order, each step rounded", {
  # Squares 1e16, 1, 1: adding left to right loses both ones (1e16 + 1 rounds
  # back to 1e16); any other order or a wider accumulator gives 1e16 + 2.
  x <- rbind(c(1e8, 1, 1), c(0, 0, 0))
  expect_identical(distances(x)[1, 2], 1e16)
  expect_identical(distances(x[, 3:1])[1, 2], 1e16 + 2)

  # Squares 2^-54, 2^-54, then (1 + 2^-30)^2 = 1 + 2^-29 + 2^-60 rounded to
  # 1 + 2^-29. Adding 2^-53 to that is a tie that rounds to even: 1 + 2^-29.
  # A fused multiply-add would keep the 2^-60 and round up instead.
  y <- rbind(c(2^-27, 2^-27, 1 + 2^-30), c(0, 0, 0))
  expect_identical(distances(y)[1, 2], 1 + 2^-29)

  # Differences are taken before squaring: 1e8 + 1 and 1e8 are 1 apart.
  expect_identical(distances(rbind(1e8 + 1, 1e8))[1, 2], 1)
})

test_that("every CPU path matches the plain R computation bit for bit", {
  # Values of every kind: magnitudes over many orders (so rounding shows),
  # huge ones whose squares overflow to Inf, subnormals, -0, NA, NaN, +-Inf.
  special <- c(NA, NaN, Inf, -Inf, -0, 0, 5e-324, -2^-1060, 1e300, -3e200, 1e-160)
  mixedValues <- function(n, p) {
    x <- rnorm(n * p) * 10^runif(n * p, -6, 6)
    hit <- runif(n * p) < 0.15
    x[hit] <- sample(special, sum(hit), replace = TRUE)
    matrix(x, n, p)
  }
  set.seed(42)
  # Row counts around the tile extents (2 to 8 rows) and the row block (128
  # rows); column counts of 0, 1 and a few; wider than the column block (256).
  shapes <- c(lapply(c(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 12, 13, 16, 17, 31), function(n) c(n, 3)),
              list(c(2, 0), c(9, 0), c(1, 1), c(13, 1), c(127, 6), c(128, 2), c(129, 5),
                   c(257, 2), c(21, 300), c(133, 513)))
  for (shape in shapes) {
    x <- mixedValues(shape[1], shape[2])
    expected <- reference(x)
    for (path in cpuPaths) {
      what <- sprintf("%d x %d on path %d", shape[1], shape[2], path)
      expect_same_doubles(calcDistancesOnPath(x, path)$distMat, expected, info = what)
    }
    expect_same_doubles(distances(x), expected, info = paste(shape, collapse = " x "))
  }
  # Genotype codes, the usual input.
  g <- matrix(as.double(sample(0:2, 140 * 25, replace = TRUE)), 140, 25)
  for (path in cpuPaths) {
    expect_identical(calcDistancesOnPath(g, path)$distMat, reference(g), info = path)
  }
})

test_that("the argument is unchanged, also after a refused call", {
  make <- function() matrix(c(0, 3, 1, NA, 0, 4, 1, Inf), 4, 2)
  x <- make()
  calcDistances(x)
  expect_identical(x, make())
  xi <- matrix(1:8, 4)
  calcDistances(xi)
  expect_identical(xi, matrix(1:8, 4))
  v <- c(1, 2, 3)
  run(calcDistances(v))
  expect_identical(v, c(1, 2, 3))
})

test_that("an interrupt stops a large distance matrix promptly with no result", {
  set.seed(7)
  # 3000 x 3000: about 72 MB in and 72 MB out, and several seconds of work.
  x <- matrix(runif(3000 * 3000), 3000, 3000)
  r <- interrupted(calcDistances(x))
  expect_identical(r$kind, "interrupt")
  expect_null(r$value)
  expect_lt(r$elapsed, 2 * timeScale())
  rm(x)
  expect_identical(distances(rbind(c(0, 0), c(3, 4))), rbind(c(0, 25), c(0, 0)))
})
