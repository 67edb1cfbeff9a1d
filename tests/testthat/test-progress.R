# The time estimate before a long scan, and how finely a scan's progress
# moves: the logic against a model timer (no timing of real scans here).

# A timer of a call with a fixed set-up and a time per combination.
modelTimer <- function(setup, perCombination, noise = function(n) 0) {
  sizes <- numeric()
  timer <- function(n) {
    sizes <<- c(sizes, n)
    setup + perCombination * n + noise(n)
  }
  list(time = timer, sizes = function() sizes)
}

test_that("the estimate of a scan's time counts the call's set-up once, not per combination", {
  cases <- data.frame(setup = c(0.03, 0.03, 0, 0.5, 0.01),
                      perCombination = c(1e-8, 5e-9, 2e-8, 1e-6, 1e-9),
                      total = c(1e9, 4e9, 1e8, 1e9, 2e10),
                      first = c(2e4, 8e4, 2e4, 2e4, 8e4))
  for (i in seq_len(nrow(cases))) {
    case <- cases[i, ]
    timer <- modelTimer(case$setup, case$perCombination)
    samples <- growSamples(timer$time, case$first, case$total / 20)
    truth <- case$setup + case$perCombination * case$total
    estimate <- extrapolateSeconds(samples, case$total)
    expect_lt(abs(estimate / truth - 1), 1e-6, label = paste("case", i))
    # Samples grow fourfold from the first, at least two, until one is long
    # enough to time, and never pass a twentieth of the scan.
    sizes <- timer$sizes()
    n <- length(sizes)
    expect_identical(sizes, case$first * 4^(seq_len(n) - 1), info = paste("case", i))
    expect_gte(n, 2)
    expect_true(all(sizes <= case$total / 20), info = paste("case", i))
    long <- case$setup + case$perCombination * sizes >= kLeastSampleSeconds
    expect_false(any(long[seq_len(n - 1)][-1]), info = paste("case", i))
    expect_true(long[n] || 4 * sizes[n] > case$total / 20, info = paste("case", i))
    # The plain ratio of one small sample is what overestimated the scan.
    if (case$setup > 0) {
      ratio <- timer$time(case$first) / case$first * case$total
      expect_gt(ratio / truth, 1.5, label = paste("case", i))
    }
  }
})

test_that("a timer's noise never makes the estimate negative or below the plain ratio's floor", {
  # The second sample timed shorter than the first: the slope is negative,
  # so the larger sample's plain ratio is used.
  samples <- list(sizes = c(1e6, 4e6), seconds = c(0.30, 0.25))
  expect_equal(extrapolateSeconds(samples, 1e9), 0.25 / 4e6 * 1e9)
  expect_equal(extrapolateSeconds(list(sizes = 1e6, seconds = 0.4), 1e8), 40)
  # A slope above the ratio (set-up below zero by noise) counts no set-up.
  expect_equal(extrapolateSeconds(list(sizes = c(1e6, 4e6), seconds = c(0.01, 0.3)), 4e8),
               0.29 / 3e6 * 4e8)
})

test_that("scans too small to sample are not timed", {
  study <- simulateStudy(n = 80, p = 12, seed = 2)
  packed <- packGenotypes(study$geno, study$status)
  expect_identical(scanSeconds(packed, 3, asScorer(1), -1L, 1L), 0)
})

test_that("a scan whose time is known moves its progress every few seconds, with the same result", {
  old <- options(progressr.enable = TRUE)
  on.exit(options(old))
  wide <- simulateStudy(n = 60, p = 40, seed = 5, missing = 20)
  packed <- packGenotypes(wide$geno, wide$status)
  whole <- scanOrder(packed, 3, 1, 12, -1L, 1L, chunks = 1)
  for (seconds in c(1, 9, 60)) {
    for (threads in c(1L, 3L)) {
      got <- progressSteps(scanOrder(packed, 3, 1, 12, -1L, threads, progress = TRUE, seconds = seconds))
      info <- paste(seconds, "s on", threads, "threads")
      expect_identical(got$steps, ceiling(seconds / kProgressSeconds), info = info)
      expect_identical(got$value, whole, info = info)
    }
  }
  # Without a known time, chunks of combinations: one for a small scan.
  expect_identical(progressChunks(choose(40, 3), 1L), 1)
  expect_identical(progressChunks(1e9, 2L), 25)
})

test_that("a long scan on workers is cut into futures of a few seconds, up to a bound per worker", {
  cases <- data.frame(workers = c(2, 4, 4, 8, 3),
                      seconds = c(1, 30, 200, 1e5, 0),
                      wanted = c(4, 8, 40, 128, 6))
  for (i in seq_len(nrow(cases))) {
    expect_identical(futuresWanted(cases$workers[i], cases$seconds[i]), cases$wanted[i], info = i)
  }
  expect_identical(futuresWanted(4), 8)
})
