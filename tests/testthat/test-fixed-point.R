# Fixed-point weights at large N: the scale as a function of N, the
# quantitative label rule against exact integer arithmetic where its
# products pass 2^53 and 2^64, and a weighted search of many individuals
# against a plain-R reference of the same rounded weights.

# Exact products of whole numbers below 2^54 in magnitude, as base-2^18
# limbs (least significant first): each limb product is below 2^36, so every
# sum here is exact in doubles.
limbs <- function(x) {
  out <- numeric(3)
  for (i in 1:3) {
    out[i] <- x %% 2^18
    x <- (x - out[i]) / 2^18
  }
  stopifnot(x == 0)
  out
}
limbProduct <- function(a, b) {
  x <- limbs(a); y <- limbs(b)
  out <- numeric(7)
  for (i in 1:3) for (j in 1:3) out[i + j - 1] <- out[i + j - 1] + x[i] * y[j]
  for (i in 1:6) {
    carry <- out[i] %/% 2^18
    out[i] <- out[i] - carry * 2^18
    out[i + 1] <- out[i + 1] + carry
  }
  out
}
# The sign of a x b - c x d, all whole numbers (b and d not negative).
productSign <- function(a, b, c, d) {
  left <- sign(a) * (b != 0); right <- sign(c) * (d != 0)
  if (left != right) return(sign(left - right))
  if (left == 0) return(0)
  x <- limbProduct(abs(a), b); y <- limbProduct(abs(c), d)
  for (i in 7:1) if (x[i] != y[i]) return(left * sign(x[i] - y[i]))
  0
}
# A quantitative cell of `count` individuals and weight sum `sum` among
# `everyone` individuals of weight total `total` is high when its mean is
# above the overall mean (or on it, with boundaryHigh).
exactHigh <- function(sum, count, total, everyone, boundaryHigh) {
  s <- productSign(sum, everyone, total, count)
  count > 0 && (s > 0 || (s == 0 && boundaryHigh))
}

# The sum of squared whole weights of magnitude at most 2^20, rounded once:
# their high and low parts (each square split at 2^20) add up exactly.
exactSquares <- function(w) {
  high <- (w^2) %/% 2^20
  sum(high) * 2^20 + sum(w^2 - high * 2^20)
}
# The pooled-variance t from group sizes, weight sums and the sum of
# squares, in the engine's order of operations.
pooledT <- function(nHigh, nLow, sumHigh, sumLow, squares) {
  meanHigh <- sumHigh / nHigh
  meanLow <- sumLow / nLow
  within <- squares - sumHigh * meanHigh - sumLow * meanLow
  spread <- within / (nHigh + nLow - 2) * (1 / nHigh + 1 / nLow)
  (meanHigh - meanLow) / sqrt(spread)
}

labels <- function(sums, counts, boundary, halves) {
  .Call("mdrWeightedLabels", as.double(sums), as.double(counts), 1L, boundary, halves, PACKAGE = "Varnok")
}

test_that("the fixed-point scale keeps 2^-20 of the largest score whatever N up to 10^6", {
  # The scale for N up to 92,681 as it was (2^53 / N^2 never bound there),
  # and past it the same scale, no longer coarsened with N.
  cases <- data.frame(most = c(0.75, 3, 1, 2^-30, 0.75, 3, 0.75, 3, 1, 3),
                      n = c(1, 1, 1000, 1000, 92681, 92681, 92682, 150000, 1e6, 2^34),
                      scale = c(2^20, 2^18, 2^20, 2^50, 2^20, 2^18, 2^20, 2^18, 2^20, 2^17))
  for (i in seq_len(nrow(cases))) {
    scores <- c(-cases$most[i], cases$most[i] / 3, 0)
    expect_identical(fixedPointScale(scores, cases$n[i]), cases$scale[i], info = i)
  }
  expect_identical(fixedPointScale(c(0, 0), 10), 1)
  # A weighted scorer of many individuals scales by the largest score alone.
  set.seed(5)
  scorer <- weighting(c(-1.5, runif(149999, -1, 1)), TRUE)
  expect_identical(scorer$scale, 2^19)
  expect_identical(max(abs(scorer$weights)), 1.5 * 2^19)
})

test_that("the quantitative label rule is exact where its products pass 2^53 and 2^64", {
  set.seed(29)
  # One probe cell and the rest of everybody as a second cell, so the total
  # and everyone are as drawn; the probe's sum within a few units of its
  # boundary count x total / everyone, half the draws with that boundary a
  # whole number. Sizes range from the old limit (products near 2^53) past
  # 2^63 and 2^64 to the new one (2^53 x 2^53 at most).
  seen <- c(high = 0, low = 0, onBoundary = 0)
  for (draw in 1:160) {
    everyone <- floor(2^runif(1, 20, 53))
    count <- max(1, floor(everyone * runif(1)))
    total <- sample(c(-1, 1), 1) * floor(2^runif(1, 20, 51))
    if (draw %% 2 == 0) {
      # count x total / everyone whole: everyone = count x d, total = d x m.
      d <- max(1, floor(everyone / count))
      everyone <- count * d
      total <- d * round(total / d)
    }
    middle <- round(count * (total / everyone))
    for (offset in -3:3) {
      sums <- c(middle + offset, total - middle - offset)
      counts <- c(count, everyone - count)
      for (boundaryHigh in c(TRUE, FALSE)) {
        want <- vapply(1:2, function(i) exactHigh(sums[i], counts[i], total, everyone, boundaryHigh), TRUE)
        info <- paste(draw, offset, boundaryHigh)
        expect_identical(labels(sums, counts, boundaryHigh, FALSE), want, info = info)
        expect_identical(labels(sums, counts, boundaryHigh, TRUE), want, info = info)
        seen["high"] <- seen["high"] + want[1]
        seen["low"] <- seen["low"] + !want[1]
      }
      seen["onBoundary"] <- seen["onBoundary"] + (productSign(sums[1], everyone, total, count) == 0)
    }
  }
  # The draws reach both sides of the boundary and land exactly on it.
  expect_true(all(seen > 20), info = paste(seen, collapse = " "))
  # Sums and counts whose magnitudes add up past 2^53 are refused.
  expect_error(labels(c(2^52, 2^52 + 2), c(1, 1), NA, FALSE), "add up to at most 2\\^53")
  expect_error(labels(c(1, 1), c(2^52, 2^52 + 2), NA, FALSE), "add up to at most 2\\^53")
  expect_error(labels(1, 1, NA, NA), "'halves' must be TRUE or FALSE")
})

test_that("a weighted search of 150,000 individuals labels and sums as exact plain-R arithmetic", {
  set.seed(150)
  n <- 150000
  geno <- matrix(sample(0:2, n * 4, replace = TRUE, prob = c(0.5, 0.35, 0.15)), n, 4)
  geno[sample(length(geno), 3000)] <- NA
  status <- rep(0:1, n / 2)
  packed <- packGenotypes(geno, replace(status, seq(5, n, by = 11), 2))
  # Weights of magnitude 2^20 (past the old bound of 2^53 / N^2, about 2^18.6)
  # departing by a few units: cell means lie within units of the overall
  # mean, so labels turn on the products' last bits (near 2^55). Their t
  # comes from sums of squares near 2^57 whose spread is 2^-40 of them: the
  # pooled-variance formula keeps only a few digits there, so it is checked
  # closely on weights of a wide spread instead.
  weightSets <- list(near = list(w = 2^20 - sample(0:3, n, TRUE), tolerance = 1e-4),
                     spread = list(w = pmax(pmin(round(rnorm(n) * 2^18), 2^20), -2^20), tolerance = 1e-9))
  expect_identical(fixedPointScale(weightSets$near$w / 2^20, n), 2^20)
  paths <- .Call("mdrCpuPaths", PACKAGE = "Varnok")
  for (set in names(weightSets)) {
    w <- weightSets[[set]]$w
    for (k in 1:3) {
      info <- paste(set, k)
      combos <- utils::combn(4, k)
      want <- t(apply(combos, 2, function(snps) {
        known <- stats::complete.cases(geno[, snps, drop = FALSE])
        cell <- interaction(as.data.frame(geno[known, snps, drop = FALSE]), drop = TRUE)
        sums <- tapply(w[known], cell, sum)
        counts <- tapply(w[known], cell, length)
        total <- sum(w[known]); everyone <- sum(known)
        high <- vapply(seq_along(sums), function(i) exactHigh(sums[[i]], counts[[i]], total, everyone, TRUE), TRUE)
        member <- high[as.integer(cell)]
        y <- w[known] / 2^20
        t <- unname(stats::t.test(y[member], y[!member], var.equal = TRUE)$statistic)
        c(sum(member), sum(!member), sum(w[known][member]), sum(w[known][!member]), t,
          pooledT(sum(member), sum(!member), sum(w[known][member]), sum(w[known][!member]), exactSquares(w[known])))
      }))
      scan <- function(path = -1L, threads = 1L) {
        .Call("mdrScanWeighted", packed, as.integer(k), w, 1L, NA, 100L, 0, Inf, -1L, as.integer(threads),
              as.integer(path), PACKAGE = "Varnok")
      }
      got <- scan()
      listed <- want[, 5] > 0
      expect_identical(sort(got$rank), which(listed) - 1, info = info)
      expect_identical(got$scores[, 1:4], want[got$rank + 1, 1:4, drop = FALSE], info = info)
      expect_equal(got$scores[, 7], want[got$rank + 1, 5], tolerance = weightSets[[set]]$tolerance, info = info)
      expect_identical(got$scores[, 7], want[got$rank + 1, 6], info = info)
      for (path in paths) expect_identical(scan(path), got, info = paste(info, "path", path))
      expect_identical(scan(threads = 3L), got, info = info)
    }
  }
})
