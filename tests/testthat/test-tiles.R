# Pair scans of one tile: two blocks of SNPs packed together, block I in the
# first `split` columns and block J in the rest, scoring only the cross pairs.
# Checked against one scan of every pair of all SNPs, and against the kernels.

# Odd N, missing calls of every kind, statuses other than 0 and 1, and an
# associated SNP copied into other blocks, so that the best pairs tie across
# tiles and only the rank orders them. 9001 individuals make column blocks
# of a few dozen second SNPs, so a tile of 60 SNPs spans several row groups
# and column blocks.
tileData <- function(N = 9001, P = 64, seed = 11) {
  set.seed(seed)
  g <- matrix(sample(c(0, 1, 2), N * P, replace = TRUE), N, P)
  status <- as.double(rbinom(N, 1, 0.5))
  g[status == 1 & runif(N) < 0.2, 2] <- 2
  status[sample(N, 4)] <- c(2, 0.5, NaN, NA)
  g[sample(N * P, round(0.03 * N * P))] <- sample(c(NA, NaN, 3, Inf), round(0.03 * N * P), replace = TRUE)
  g[, c(9, 30, 41)[c(9, 30, 41) <= P]] <- g[, 2]
  list(geno = g, status = status)
}

# Blocks of uneven sizes whose edges miss the quads of four SNPs, one of a
# single SNP.
tileBlocks <- function(P) {
  sizes <- c(21, 1, 18, P - 40)
  split(seq_len(P), rep(seq_along(sizes), sizes))
}

# 0-based rank of 1-based pairs (x < y) among all pairs of P, as combn lists them.
pairRank <- function(x, y, P) (x - 1) * (P - 1) - (x - 1) * (x - 2) / 2 + (y - x) - 1

# A tile's list with its packed columns taken back to the global SNPs of
# blocks I and J.
globalEntries <- function(tile, I, J) {
  cols <- c(I, J)
  list(snps = matrix(cols[tile$snps], ncol = 2), scores = tile$scores)
}

# The tile of the packed SNPs' columns 1..split against split+1..m, as it
# must come out of a full scan of every pair that lists all of them.
expectedTile <- function(full, m, split, topSize) {
  x <- full$snps[, 1]; y <- full$snps[, 2]
  keep <- head(which(x <= split & y > split), topSize)
  list(snps = full$snps[keep, , drop = FALSE], rank = (x[keep] - 1) * (m - split) + (y[keep] - 1 - split),
       scores = full$scores[keep, , drop = FALSE], scanned = as.double(split * (m - split)))
}

test_that("a tile's cross pairs have the scores and order of a scan of all SNPs, on every path and thread count", {
  d <- tileData()
  P <- ncol(d$geno)
  blocks <- tileBlocks(P)
  packed <- mdrPack(d$geno, d$status)
  # The kernels score every pair independently of the bit planes.
  kernels <- mdrOnPath(-2L, d$geno, 2L, d$status, 1L, topSize = 1L)$evalTwo[seq_len(choose(P, 2)), ]
  tiles <- list(c(1, 3), c(1, 4), c(3, 4), c(2, 4))
  for (path in cpuPaths) {
    full <- mdrScan(packed, 2L, 1, choose(P, 2), cpuPath = path)
    for (tile in tiles) {
      I <- blocks[[tile[1]]]; J <- blocks[[tile[2]]]
      tilePacked <- mdrPack(d$geno[, c(I, J), drop = FALSE], d$status)
      cross <- which(full$snps[, 1] %in% I & full$snps[, 2] %in% J)
      for (threads in c(1L, 3L)) for (topSize in c(length(I) * length(J), 7L)) {
        info <- paste("path", path, "blocks", tile[1], tile[2], "threads", threads, "top", topSize)
        got <- mdrScanPairTile(packed = tilePacked, threshold = 1, topSize = topSize, split = length(I),
                               threads = threads, cpuPath = path)
        keep <- head(cross, topSize)
        expect_identical(globalEntries(got, I, J), list(snps = full$snps[keep, , drop = FALSE],
                                                        scores = full$scores[keep, , drop = FALSE]), info = info)
        expect_identical(got$rank, (got$snps[, 1] - 1) * length(J) + (got$snps[, 2] - 1 - length(I)), info = info)
        expect_identical(got$scanned, as.double(length(I) * length(J)), info = info)
        g <- globalEntries(got, I, J)$snps
        expect_identical(got$scores, kernels[pairRank(g[, 1], g[, 2], P) + 1, , drop = FALSE], info = info)
      }
    }
  }
})

test_that("the tiles of every pair of blocks merge into the top list of a scan of all SNPs", {
  d <- tileData()
  P <- ncol(d$geno)
  blocks <- tileBlocks(P)
  packed <- mdrPack(d$geno, d$status)
  topSize <- 25L
  for (threshold in c(1, 0.8)) for (path in cpuPaths) for (threads in c(1L, 3L)) {
    info <- paste("threshold", threshold, "path", path, "threads", threads)
    whole <- mdrScan(packed, 2L, threshold, topSize, threads = threads, cpuPath = path)
    parts <- list()
    for (i in seq_along(blocks)) for (j in i:length(blocks)) {
      I <- blocks[[i]]
      cols <- if (i == j) I else c(I, blocks[[j]])
      tile <- mdrScanPairTile(mdrPack(d$geno[, cols, drop = FALSE], d$status), threshold, topSize,
                              if (i == j) 0L else length(I), threads, path)
      snps <- matrix(cols[tile$snps], ncol = 2)
      parts[[length(parts) + 1]] <- list(snps = snps, rank = pairRank(snps[, 1], snps[, 2], P),
                                         scores = tile$scores, scanned = tile$scanned)
    }
    snps <- do.call(rbind, lapply(parts, `[[`, "snps"))
    rank <- unlist(lapply(parts, `[[`, "rank"))
    scores <- do.call(rbind, lapply(parts, `[[`, "scores"))
    keep <- head(order(-scores[, 7], rank), topSize)
    merged <- list(snps = snps[keep, , drop = FALSE], rank = rank[keep], scores = scores[keep, , drop = FALSE],
                   scanned = sum(vapply(parts, `[[`, 0, "scanned")))
    expect_identical(merged, whole, info = info)
    # Copied columns make equal accuracies, so ranks decided the order.
    expect_true(anyDuplicated(whole$scores[, 7]) > 0, info = info)
  }
})

test_that("splits at 0, 1, m - 1 and m give the cross pairs of a scan of every pair, or all pairs for 0", {
  d <- tileData(N = 601, P = 13, seed = 12)
  m <- ncol(d$geno)
  packed <- mdrPack(d$geno, d$status)
  for (path in cpuPaths) for (threads in c(1L, 3L)) {
    info <- paste("path", path, "threads", threads)
    full <- mdrScan(packed, 2L, 1, choose(m, 2), cpuPath = path)
    expect_identical(mdrScanPairTile(packed, 1, 9L, 0L, threads, path),
                     mdrScan(packed, 2, 1, 9L, 0, Inf, -1L, threads, path), info = info)
    for (split in c(1L, 2L, 5L, m - 1L, m)) for (topSize in c(choose(m, 2), 3L)) {
      expect_identical(mdrScanPairTile(packed, 1, topSize, split, threads, path),
                       expectedTile(full, m, split, topSize), info = paste(info, "split", split, "top", topSize))
    }
  }
  # The first row of all pairs is the tile of the first SNP against the rest.
  expect_identical(mdrScanPairTile(packed, 1, 50L, 1L), mdrScan(packed, 2L, 1, 50L, 0, m - 1))
  # Nothing to pair: an empty list of the same shape.
  empty <- mdrScanPairTile(packed, 1, 5L, m)
  expect_identical(dim(empty$snps), c(0L, 2L))
  expect_identical(dim(empty$scores), c(0L, 7L))
  expect_identical(empty$scanned, 0)
})

test_that("a split past the packed SNPs and bad counts are refused", {
  d <- tileData(N = 31, P = 6, seed = 13)
  packed <- mdrPack(d$geno, d$status)
  expect_error(mdrScanPairTile(packed, 1, 5L, 7L), "'split' \\(7\\) must not exceed the 6 packed SNPs")
  expect_error(mdrScanPairTile(packed, 1, 5L, -1L), "'split' must be 0 or more")
  expect_error(mdrScanPairTile(packed, 1, 5L, NA_integer_), "'split' must be 0 or more")
  expect_error(mdrScanPairTile(packed, 1, 5L, 3L, threads = 0L), "'threads' must be at least 1")
  expect_error(mdrScanPairTile(packed, 1, 0L, 3L), "'topSize' must be at least 1")
  expect_error(mdrScanPairTile(list(), 1, 5L, 0L))
  # A thread count beyond the cap is cut, not refused.
  expect_identical(mdrScanPairTile(packed, 1, 5L, 3L, threads = 1000L), mdrScanPairTile(packed, 1, 5L, 3L))
})
