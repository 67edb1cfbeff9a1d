# The threshold rule in integers: whole or not, the engine's rule and every
# path's tally kernel label each cell of up to N individuals as the
# division cases / controls held against the threshold labels it.

mdrCellLabels <- function(threshold, ties, individuals, cases, controls, path = -1L) {
  .Call("mdrCellLabels", threshold, ties, as.integer(individuals), as.integer(cases), as.integer(controls),
        as.integer(path), PACKAGE = "Varnok")
}

# The labels of the kernels: the IEEE ratio, +Inf without controls, NaN
# (never high) for the empty cell.
divisionLabels <- function(threshold, ties, cases, controls) {
  ratio <- cases / controls
  high <- if (ties == "high") ratio >= threshold else ratio > threshold
  !is.na(high) & high
}

# Ratios of counts a cell can hold, the doubles just beside them, and
# thresholds between, below and above every ratio.
thresholdsFor <- function(n) {
  set.seed(n)
  m <- sample(seq_len(n), 12, TRUE)
  k <- vapply(m, function(x) sample(0:(n - x), 1), 0)
  ratios <- c(k / m, 503 / 497, 1 / 3, 2 / 3, 0.5)
  beside <- c(ratios * (1 - .Machine$double.eps), ratios * (1 + .Machine$double.eps))
  c(ratios, beside, runif(6, 0, 3), 1e-300, -0.5, -1e-300, 0, 1, 2, -1, n - 0.5, n, n + 0.5, 1.5 * n, 1e10)
}

test_that("every cell of up to N individuals is labelled as the division labels it, on every path", {
  for (n in c(1, 7, 60, 97)) {
    cells <- expand.grid(cases = 0:n, controls = 0:n)
    cells <- cells[cells$cases + cells$controls <= n, ]
    for (threshold in thresholdsFor(n)) for (ties in c("high", "low")) {
      expected <- divisionLabels(threshold, ties, cells$cases, cells$controls)
      info <- sprintf("N = %d, threshold %.17g, ties %s", n, threshold, ties)
      for (path in intersect(cpuPaths, mdrCpuPaths())) {
        got <- mdrCellLabels(threshold, ties, n, cells$cases, cells$controls, path)
        expect_identical(got$rule, expected, info = info)
        # Small samples always take the kernels' 32-bit form.
        expect_identical(got$kernel, expected, info = paste(info, "path", path))
      }
    }
  }
})

test_that("a ratio threshold too fine for 32 bits at large N still labels exactly", {
  n <- 100000L
  set.seed(3)
  cases <- c(sample(0:50000, 2000, TRUE), 50123L, 0L, 5L)
  controls <- c(sample(0:50000, 2000, TRUE), 49877L, 7L, 0L)
  for (ties in c("high", "low")) {
    threshold <- 50123 / 49877
    got <- mdrCellLabels(threshold, ties, n, cases, controls)
    expect_null(got$kernel)
    expect_identical(got$rule, divisionLabels(threshold, ties, cases, controls))
    # A whole threshold keeps the 32-bit form at this size.
    got <- mdrCellLabels(2, ties, n, cases, controls)
    expect_identical(got$kernel, divisionLabels(2, ties, cases, controls))
  }
})
