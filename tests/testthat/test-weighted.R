# The weighted scans: covariate-adjusted and quantitative cell sums, labels
# and tallies against plain-R references on every CPU path, and their
# interrupts.

# A weighted scan's full top list against the plain-R tallies `want` (one
# row per combination: its counts and sums, then its score), the same on
# every CPU path and on 3 threads; returns the list.
expectReferenceScan <- function(scan, want, info) {
  got <- scan()
  # Combinations scoring 0 or less are not listed.
  expect_true(all(want[-(got$rank + 1), 5] < 1e-12), info = info)
  expect_identical(got$scores[, 1:4], want[got$rank + 1, 1:4], info = info)
  expect_equal(got$scores[, 7], want[got$rank + 1, 5], tolerance = 1e-9, info = info)
  for (path in .Call("mdrCpuPaths", PACKAGE = "Varnok")) expect_identical(scan(path), got, info = paste(info, "path", path))
  expect_identical(scan(threads = 3L), got, info = info)
  got
}

test_that("weighted scans are identical on every CPU path and stop promptly on an interrupt", {
  d <- weightedData(700, 30, 61, missingCalls = 400)
  packed <- packGenotypes(d$geno, d$status)
  weighted <- weighting(d$status - mean(d$status), FALSE)
  scan <- function(order, path, threads = 1L, p = packed) {
    .Call("mdrScanWeighted", p, as.integer(order), weighted$weights, 0L, NA, 20L, 0, Inf, -1L,
          as.integer(threads), as.integer(path), PACKAGE = "Varnok")
  }
  for (k in 1:3) {
    portable <- scan(k, 0L)
    for (path in .Call("mdrCpuPaths", PACKAGE = "Varnok")) expect_identical(scan(k, path), portable, info = paste(k, path))
  }
  set.seed(3)
  big <- packGenotypes(matrix(sample(0:2, 2000 * 400, replace = TRUE), 2000, 400), rep(0:1, 1000))
  weighted <- weighting(rnorm(2000), FALSE)
  for (threads in c(1L, 4L)) {
    r <- interrupted(scan(3, -1L, threads, big))
    expect_identical(r$kind, "interrupt", info = threads)
    expect_lt(r$elapsed, 0.3 + 0.5)
  }
})

test_that("weighted labels and tallies are exact where the high weight planes cannot decide a cell", {
  # Weights of one large magnitude with small departures put most cell sums
  # (and cell means) within a few units of the boundary, many exactly on it;
  # negative, zero and equal weights, a largest weight of a power of two,
  # missing calls and status "other" (traits only) besides.
  set.seed(81)
  n <- 260
  geno <- matrix(sample(0:2, n * 7, replace = TRUE, prob = c(0.45, 0.4, 0.15)), n, 7)
  geno[sample(length(geno), 50)] <- NA
  status <- rep(0:1, n / 2)
  big <- 2^19
  weightSets <- list(
    signs = sample(c(-1, 1), n, TRUE) * big + sample(c(-2, -1, 0, 0, 1, 2), n, TRUE),
    cancelling = ifelse(status == 1, big, -big) + sample(c(0, 0, 0, 1, -1), n, TRUE),
    powerOfTwo = c(2^20, sample(c(-3, 0, 3), n - 1, TRUE)),
    equal = rep(-5, n))
  for (quantitative in c(FALSE, TRUE)) {
    packedStatus <- if (quantitative) replace(status, seq(3, n, by = 9), 2) else status
    packed <- packGenotypes(geno, packedStatus)
    for (set in names(weightSets)) {
      w <- weightSets[[set]]
      if (quantitative && set != "equal") w <- w + 2^20 - max(w)  # all of one sign, near the mean
      for (boundary in list(NA, TRUE, FALSE)) {
        boundaryHigh <- if (is.na(boundary)) quantitative else boundary
        for (k in 1:4) {
          info <- paste(quantitative, set, boundary, k)
          want <- referenceWeightedTallies(geno, w, k, status, quantitative, boundaryHigh)
          scan <- function(path = -1L, threads = 1L, from = 0, to = Inf, anchor = -1L, top = 100000L) {
            .Call("mdrScanWeighted", packed, as.integer(k), as.double(w), as.integer(quantitative), boundary,
                  as.integer(top), from, to, as.integer(anchor), as.integer(threads), as.integer(path),
                  PACKAGE = "Varnok")
          }
          got <- expectReferenceScan(scan, want, info)
          # A short top list, which scores only what could enter it, is the
          # head of the full one.
          head <- function(r, n) list(snps = r$snps[seq_len(n), , drop = FALSE], rank = r$rank[seq_len(n)],
                                      scores = r$scores[seq_len(n), , drop = FALSE])
          for (top in c(1L, 4L)) {
            n <- min(top, length(got$rank))
            expect_identical(scan(top = top)[c("snps", "rank", "scores")], head(got, n), info = paste(info, top))
          }
          # A range cut inside a run of one prefix, and an anchor.
          cut <- scan(from = 3, to = nrow(want) - 2)
          expect_identical(cut$scores, got$scores[got$rank >= 3 & got$rank < nrow(want) - 2, , drop = FALSE], info = info)
          if (k > 1) {
            anchored <- scan(anchor = 2L)
            holding <- apply(got$snps, 1, function(s) 3 %in% s)
            expect_identical(anchored$scores, got$scores[holding, , drop = FALSE], info = info)
          }
        }
      }
    }
  }
})

test_that("labels left open by the top planes and decided cell by cell are exact at orders 2 to 4", {
  # Smooth weights of several widths: wide ones leave many cells open after
  # the top planes and decide them over several groups of lower planes, a
  # width of about a dozen planes in one group, narrow ones in the top
  # planes alone; cells of every size. Few SNPs with few missing calls give
  # short runs of last SNPs, many SNPs with many missing calls long runs
  # (missing calls placed by their individuals rather than looked up).
  cases <- data.frame(n = c(600, 300), p = c(10, 25), missing = c(120, 400), orders = c("3:4", "2:3"))
  widths <- c(wide = 2^31, dozen = 2^11, narrow = 40)
  set.seed(97)
  for (i in seq_len(nrow(cases))) {
    n <- cases$n[i]
    p <- cases$p[i]
    geno <- matrix(sample(0:2, n * p, replace = TRUE, prob = c(0.5, 0.4, 0.1)), n, p)
    geno[sample(length(geno), cases$missing[i])] <- NA
    status <- rbinom(n, 1, 0.5)
    for (quantitative in c(FALSE, TRUE)) {
      packed <- packGenotypes(geno, if (quantitative) rep(0, n) else status)
      for (width in names(widths)) {
        w <- round(rnorm(n) * widths[[width]] / 4)
        if (quantitative) w <- w + widths[[width]]  # the trait's mean away from 0
        for (k in eval(parse(text = cases$orders[i]))) {
          info <- paste(i, quantitative, width, k)
          want <- referenceWeightedTallies(geno, w, k, status, quantitative, quantitative)
          scan <- function(path = -1L, threads = 1L) {
            .Call("mdrScanWeighted", packed, as.integer(k), as.double(w), as.integer(quantitative), NA, 100000L,
                  0, Inf, -1L, as.integer(threads), as.integer(path), PACKAGE = "Varnok")
          }
          expectReferenceScan(scan, want, info)
        }
      }
    }
  }
})

test_that("weighted pairs of many rows are exact, cut inside rows and on three threads", {
  # The pairs of 60 SNPs in many rows of first SNPs, parts on threads and
  # range ends falling inside rows; a copied SNP makes pairs tie across
  # rows, ordered by rank alone.
  set.seed(131)
  n <- 3001
  p <- 60
  geno <- matrix(sample(0:2, n * p, replace = TRUE, prob = c(0.5, 0.4, 0.1)), n, p)
  geno[sample(length(geno), 2000)] <- NA
  geno[, c(23, 47)] <- geno[, 5]
  status <- rbinom(n, 1, 0.5)
  w <- round(rnorm(n) * 2^12)
  pairs <- choose(p, 2)
  for (quantitative in c(FALSE, TRUE)) {
    packed <- packGenotypes(geno, if (quantitative) rep(0, n) else status)
    want <- referenceWeightedTallies(geno, w, 2, status, quantitative, quantitative)
    scan <- function(path = -1L, threads = 1L, from = 0, to = Inf, top = 100000L) {
      .Call("mdrScanWeighted", packed, 2L, as.double(w), as.integer(quantitative), NA, as.integer(top), from, to,
            -1L, as.integer(threads), as.integer(path), PACKAGE = "Varnok")
    }
    info <- paste("quantitative", quantitative)
    got <- expectReferenceScan(scan, want, info)
    # Short lists (kept per thread) and a range whose ends fall inside rows.
    for (top in c(1L, 7L)) {
      expect_identical(scan(threads = 3L, top = top)$rank, got$rank[seq_len(top)], info = paste(info, top))
    }
    from <- 250
    to <- pairs - 333
    inside <- got$rank >= from & got$rank < to
    cut <- scan(threads = 3L, from = from, to = to)
    expect_identical(cut$rank, got$rank[inside], info = info)
    expect_identical(cut$scores, got$scores[inside, , drop = FALSE], info = info)
  }
})
