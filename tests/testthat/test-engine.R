# The bit-plane engine under `mdr`: every list entry identical to the kernel
# path's, on every CPU path, over a table of data sets; and each reason the
# engine declines, where `mdr` then behaves exactly as the kernel path.

engineData <- function(N, P, seed, missing = 0, odd = FALSE, ties = FALSE) {
  set.seed(seed)
  g <- matrix(sample(c(0, 1, 2), N * P, replace = TRUE, prob = c(0.5, 0.3, 0.2)), N, P)
  if (ties && P > 1) g[, seq(2, P)] <- g[, 1]
  hit <- sample(N * P, round(missing * N * P))
  g[hit] <- sample(c(NA, NaN, 3, Inf, 7), length(hit), replace = TRUE)
  status <- as.double(rbinom(N, 1, 0.5))
  if (odd && N >= 3) status[sample(N, 3)] <- c(2, 0.5, NaN)
  list(geno = g, status = status)
}

# N, P, missing rate, odd status values, ties, anchor, threshold, topSize, folds
# (N of 2100 and 17000 give class runs long enough for the vector loops and
# for their byte counters to be emptied mid-run. P of 20 gives runs of pairs
# and triples scored as full batches of eight with short tails, and with an
# anchor the pair of the anchor with itself inside a batch.)
cases <- read.table(header = TRUE, text = "
  N   P missing odd  ties  anchor threshold topSize folds
  0   5 0       FALSE FALSE 0     1         3       0
  0   5 0       FALSE FALSE 2     1         3       0
  1   5 0       FALSE FALSE 0     1         3       0
  1   4 0.5     FALSE FALSE 1     0         2       0
  63  6 0       TRUE  FALSE 0     1         5       0
  64  6 0.05    TRUE  FALSE 3     1         5       0
  65  6 0.5     TRUE  FALSE 0     2         4       0
  65  6 0.05    FALSE FALSE 5     -1        4       0
  300 7 0.05    TRUE  FALSE 0     1         8       0
  300 7 0.5     TRUE  FALSE 2     0         8       0
  300 7 0       FALSE FALSE 6     3         1       0
  300 7 0.004   TRUE  FALSE 0     1         6       0
  700 5 0.002   TRUE  FALSE 2     1         6       0
  200 6 0.05    TRUE  FALSE 0     1         4       2
  200 6 0.05    TRUE  FALSE 1     1         4       3
  40  3 0.05    TRUE  FALSE 0     1         5       0
  40  3 0.05    TRUE  FALSE 2     1         5       0
  40  2 0       FALSE FALSE 1     1         5       0
  40  1 0       FALSE FALSE 0     1         5       0
  2100 5 0.01  TRUE  FALSE 0     1         6       0
  2100 5 0.0005 TRUE FALSE 0     1         6       0
  17000 4 0.002 TRUE  FALSE 0     1         6       0
  12  8 0       FALSE TRUE  0     1         6       0
  12  8 0.05    TRUE  TRUE  4     1         6       0
  12  8 0       FALSE TRUE  0     0         40      0
  300 20 0.004  TRUE  FALSE 0     1         6       0
  300 20 0.004  TRUE  FALSE 10    1         6       0
")

test_that("mdr on the engine gives the kernel path's list on every CPU path", {
  for (i in seq_len(nrow(cases))) {
    k <- cases[i, ]
    d <- engineData(k$N, k$P, i, k$missing, k$odd, k$ties)
    args <- list(d$geno, 4L, d$status, k$threshold, k$folds, k$topSize, k$anchor)
    expect_true(do.call(mdrEngineAccepts, args), info = i)
    kernels <- do.call(mdrOnPath, c(-2L, args))
    for (path in c(-1L, cpuPaths)) {
      expect_identical(do.call(mdrOnPath, c(path, args)), kernels, info = paste(i, path))
    }
  }
})

test_that("the few missing calls taken off cell totals land in their own status class", {
  # A third of the individuals of status "other", so that missing calls hit every class.
  d <- engineData(2100, 6, 5, 0.0005)
  d$status[seq(1, 2100, by = 3)] <- 2
  args <- list(d$geno, 3L, d$status, 1, 0L, 6L, 0L)
  kernels <- do.call(mdrOnPath, c(-2L, args))
  for (path in c(-1L, cpuPaths)) {
    expect_identical(do.call(mdrOnPath, c(path, args)), kernels, info = path)
  }
})

test_that("mdr itself gives the kernel path's list for every maxOrder and for integer genotypes", {
  d <- engineData(70, 5, 99, 0.05, TRUE)
  for (maxOrder in c(1L, 2L, 3L)) for (anchor in c(0L, 3L)) {
    kernels <- mdrOnPath(-2L, d$geno, maxOrder, d$status, anchorSnp = anchor)
    expect_identical(mdr(d$geno, maxOrder, d$status, anchorSnp = anchor), kernels)
  }
  # Integer genotype matrices are read as their doubles.
  gi <- d$geno
  gi[is.infinite(gi)] <- NA
  gi <- matrix(as.integer(gi), nrow(gi))
  expect_identical(mdr(gi, 4L, d$status), mdrOnPath(-2L, gi, 4L, d$status))
})

test_that("the engine declines where the kernel path could differ, and mdr then is the kernel path", {
  d <- engineData(30, 5, 7, 0.05)
  fractional <- d$geno; fractional[3, 2] <- 1.5
  negative <- d$geno; negative[4, 5] <- -0.5
  minusInf <- d$geno; minusInf[1, 1] <- -Inf
  declines <- list(
    fractional = list(fractional, 3L, d$status),
    negative = list(negative, 2L, d$status),
    minusInf = list(minusInf, 2L, d$status),
    shortStatus = list(d$geno, 2L, d$status[-1]),
    longStatus = list(d$geno, 2L, c(d$status, 1)),
    topSizeZero = list(d$geno, 2L, d$status, 1L, 0L, 0L),
    topSizeMinusOne = list(d$geno, 2L, d$status, 1L, 0L, -1L),
    negativeFolds = list(d$geno, 2L, d$status, 1L, -1L),
    anchorTooLarge = list(d$geno, 2L, d$status, 1L, 0L, 5L, 5L),
    anchorNegative = list(d$geno, 2L, d$status, 1L, 0L, 5L, -2L),
    # The kernels' pair table store (9 doubles a pair) is past the size
    # limit, though the pair score matrix (7 a pair) is not.
    pairStoreTooLarge = list(matrix(0, 0, 32000), 2L, numeric(0))
  )
  for (name in names(declines)) {
    args <- declines[[name]]
    expect_false(do.call(mdrEngineAccepts, args), info = name)
    expect_identical(run(do.call(mdr, args)), run(do.call(mdrOnPath, c(-2L, args))), info = name)
  }
  # Without the pair step the kernels make no pair table store.
  expect_true(mdrEngineAccepts(matrix(0, 0, 32000), 2L, numeric(0), folds = 1L))
})

test_that("an interrupt stops mdr promptly on either path", {
  # Enough SNPs that the order-4 step of the bit-plane path outlasts the
  # time limit several times over.
  d <- engineData(400, 140, 11, 0.01)
  for (path in c(-2L, -1L)) {
    r <- interrupted(mdrOnPath(path, d$geno, 4L, d$status), after = 0.3)
    expect_identical(r$kind, "interrupt", info = path)
    expect_lt(r$elapsed, 0.8 * timeScale())
  }
})

test_that("runs at vector boundaries, emptied cells and mixed missing calls give the kernel path's list on every CPU path", {
  for (i in seq_len(nrow(boundaries))) {
    b <- boundaries[i, ]
    d <- boundaryData(b$N, b$controls, b$other, 200 + i)
    for (threshold in c(1L, 2L)) {
      args <- list(d$geno, 4L, d$status, threshold, 0L, 10L, 0L)
      expect_true(do.call(mdrEngineAccepts, args), info = i)
      kernels <- do.call(mdrOnPath, c(-2L, args))
      for (path in c(-1L, cpuPaths)) {
        expect_identical(do.call(mdrOnPath, c(path, args)), kernels, info = paste(i, threshold, path))
      }
    }
  }
})
