# Weighted scans skip the labels of combinations whose bound (balanced
# accuracy from the cells' counts, t from the cells' sums as far as the top
# weight planes tell) cannot reach the top list. A list longer than the
# combinations skips nothing, so every shorter list must be its head: on
# every CPU path, on 1 and 3 threads, cut inside runs and tiles, anchored,
# with scores tied at the list's end.

weightedScanOf <- function(packed, order, w, kind) {
  function(top, path = -1L, threads = 1L, from = 0, to = Inf, anchor = -1L) {
    .Call("mdrScanWeighted", packed, as.integer(order), as.double(w), as.integer(kind), NA, as.integer(top), from,
          to, as.integer(anchor), as.integer(threads), as.integer(path), PACKAGE = "Varnok")
  }
}

headOf <- function(r, n) {
  n <- min(n, length(r$rank))
  list(snps = r$snps[seq_len(n), , drop = FALSE], rank = r$rank[seq_len(n)], scores = r$scores[seq_len(n), , drop = FALSE])
}
listed <- function(r) r[c("snps", "rank", "scores")]

# Every short list of `scan` against the head of the unpruned list over the
# same ranks, whose ranks lie in [from, to) (and hold the anchor).
expectPrunedHeads <- function(scan, tops, info, from = 0, to = Inf, anchor = -1L) {
  full <- scan(1e6, from = from, to = to, anchor = anchor)
  expect_gt(length(full$rank), 0)
  for (top in tops) {
    want <- headOf(full, top)
    expect_identical(listed(scan(top, from = from, to = to, anchor = anchor)), want, info = paste(info, top))
    expect_identical(listed(scan(top, threads = 3L, from = from, to = to, anchor = anchor)), want,
                     info = paste(info, top, "threads"))
    for (path in .Call("mdrCpuPaths", PACKAGE = "Varnok")) {
      expect_identical(listed(scan(top, path = path, from = from, to = to, anchor = anchor)), want,
                       info = paste(info, top, "path", path))
    }
  }
}

test_that("pruned weighted top lists are the heads of the full lists, ties at their ends included", {
  # Unadjusted scores (status less its mean) without missing calls label each
  # cell as the counts' best labelling does: every case-control bound meets
  # its score, so a margin that failed to cover rounding would show. Copied
  # SNPs tie many combinations at the list's end, kept by rank alone; a
  # quantitative trait and survival-like residuals take the t bound.
  set.seed(211)
  n <- 420
  p <- 30
  geno <- matrix(sample(0:2, n * p, replace = TRUE, prob = c(0.45, 0.4, 0.15)), n, p)
  geno[, c(9, 17, 26)] <- geno[, 4]
  status <- rbinom(n, 1, 0.45)
  cases <- list(
    unadjusted = list(kind = 0L, w = round((status - mean(status)) * 2^20), status = status, missing = 0),
    adjusted = list(kind = 0L, w = round((status - stats::plogis(rnorm(n, -0.2))) * 2^20), status = status,
                    missing = 300),
    quantitative = list(kind = 1L, w = round(rnorm(n) * 2^14 + 2^16), status = rep(0, n), missing = 300),
    survival = list(kind = 2L, w = round((rbinom(n, 1, 0.6) - rexp(n, 1.6)) * 2^16), status = rep(0, n),
                    missing = 300))
  for (name in names(cases)) {
    case <- cases[[name]]
    g <- geno
    g[sample(length(g), case$missing)] <- NA
    packed <- packGenotypes(g, case$status)
    for (k in 1:4) {
      snps <- c(p, p, 14, 10)[k]
      part <- packedSubset(packed, NULL, seq_len(snps))
      scan <- weightedScanOf(part, k, case$w, case$kind)
      count <- choose(snps, k)
      info <- paste(name, k)
      expectPrunedHeads(scan, c(1L, 2L, 5L, 23L, count - 1L, count + 5L), info)
      # Ranges cut inside runs of one prefix (and inside the pair tiles'
      # rows), and anchors.
      expectPrunedHeads(scan, c(1L, 6L), paste(info, "cut"), from = 7, to = count - 11)
      if (k > 1) expectPrunedHeads(scan, c(1L, 6L), paste(info, "anchor"), anchor = 3L)
    }
  }
})

test_that("pruned weighted scans keep the head of a list that every thread shares and of one whose cells all tie", {
  # Lists longer than 4096 are shared by a scan's threads, which prune
  # against its entry as another thread raises it.
  set.seed(223)
  n <- 300
  p <- 110
  geno <- matrix(sample(0:2, n * p, replace = TRUE, prob = c(0.5, 0.4, 0.1)), n, p)
  geno[sample(length(geno), 200)] <- NA
  status <- rbinom(n, 1, 0.5)
  packed <- packGenotypes(geno, status)
  for (kind in 0:1) {
    w <- if (kind == 0L) round((status - stats::plogis(rnorm(n))) * 2^18) else round(rnorm(n) * 2^12)
    scan <- weightedScanOf(if (kind == 0L) packed else packGenotypes(geno, rep(0, n)), 2L, w, kind)
    full <- scan(1e6)
    for (top in c(4100L, 5000L)) {
      expect_identical(listed(scan(top, threads = 3L)), headOf(full, top), info = paste(kind, top))
    }
  }
  # Equal weights label every cell alike: every combination scores the same
  # (or nothing), and the first ranks fill the list.
  for (kind in 0:1) {
    scan <- weightedScanOf(if (kind == 0L) packed else packGenotypes(geno, rep(0, n)), 3L, rep(-7, n), kind)
    full <- scan(1e6, to = 2000)
    for (top in c(1L, 9L)) {
      expect_identical(listed(scan(top, to = 2000)), headOf(full, top), info = paste(kind, top))
      expect_identical(listed(scan(top, threads = 3L, to = 2000)), headOf(full, top), info = paste(kind, top))
    }
  }
})

test_that("a combination tied with the list's end enters when its rank is lower, offered after it from a later tile", {
  # Pairs are offered tile by tile: rows 0 to 15 against the second SNPs of
  # one block (84 at this N), then of the next, so pair (3, 100) comes after
  # (15, 60). With SNP 15 a copy of SNP 3 and SNP 100 of SNP 60 the four
  # pairs of those tie; the planted pair puts them at the top. Weights of K
  # for a case and -C for a control (C cases, K controls) label a cell high
  # exactly where its ratio beats C / K, as the counts' best labelling does:
  # bound and score meet, and only the rounding margin keeps (3, 100).
  set.seed(227)
  n <- 4096
  p <- 130
  geno <- matrix(sample(0:2, n * p, replace = TRUE, prob = c(0.4, 0.45, 0.15)), n, p)
  geno[, 16] <- geno[, 4]
  geno[, 101] <- geno[, 61]
  risk <- (geno[, 4] == 2) != (geno[, 61] == 2)
  status <- rbinom(n, 1, ifelse(risk, 0.7, 0.4))
  w <- ifelse(status == 1, sum(status == 0), -sum(status == 1))
  scan <- weightedScanOf(packGenotypes(geno, status), 2L, w, 0L)
  full <- scan(1e6)
  expect_identical(full$snps[1:4, ], matrix(c(4L, 61L, 4L, 101L, 16L, 61L, 16L, 101L), 4, byrow = TRUE))
  expect_identical(full$scores[2, 7], full$scores[3, 7])
  for (top in 1:5) {
    expect_identical(listed(scan(top)), headOf(full, top), info = top)
    expect_identical(listed(scan(top, threads = 3L)), headOf(full, top), info = top)
  }
})
