# The scan entry points: packing, ranges of ranks and their top lists, checked
# against `mdr` and against a plain-R MDR with a real-valued threshold.

# Plain-R scores of one combination of columns: codes 0, 1, 2 only; tables
# count status 0 as controls and everything else as cases; scoring counts
# status exactly 0 and exactly 1.
plainScores <- function(geno, status, cols, threshold) {
  g <- geno[, cols, drop = FALSE]
  usable <- rowSums(is.na(g) | g >= 3) == 0
  cell <- factor(apply(g[usable, , drop = FALSE], 1, paste, collapse = ":"))
  control <- status[usable] %in% 0
  case <- status[usable] %in% 1
  controls <- table(cell[control])
  cases <- table(cell[!control])
  ratio <- as.vector(cases) / as.vector(controls)
  high <- if (length(cols) == 1) ratio >= threshold else ratio > threshold
  high <- !is.na(high) & high
  label <- high[as.integer(cell)]
  tp <- sum(label & case); fp <- sum(label & control)
  tn <- sum(!label & control); fn <- sum(!label & case)
  sensitivity <- tp / (tp + fn); specificity <- tn / (tn + fp)
  as.numeric(c(tp, fp, tn, fn, sensitivity, specificity, (sensitivity + specificity) * 0.5))
}

# Every combination a scan enumerates, as 1-based columns in rank order.
scanCombinations <- function(P, order, anchor = -1) {
  if (anchor < 0) return(t(combn(P, order)))
  others <- setdiff(seq_len(P), anchor + 1)
  rest <- if (order == 1) matrix(0L, 1, 0) else t(combn(length(others), order - 1))
  rows <- lapply(seq_len(nrow(rest)), function(r) sort(c(anchor + 1, others[rest[r, ]])))
  do.call(rbind, rows)
}

# The top list a scan must give, from plain-R scores.
plainTop <- function(geno, status, order, threshold, topSize, anchor = -1) {
  comb <- scanCombinations(ncol(geno), order, anchor)
  scores <- t(apply(comb, 1, function(cols) plainScores(geno, status, cols, threshold)))
  keep <- which(scores[, 7] > 0 & !is.na(scores[, 7]))
  keep <- head(keep[order(-scores[keep, 7], keep)], topSize)
  list(snps = matrix(as.integer(comb[keep, ]), length(keep)), rank = keep - 1,
       scores = scores[keep, , drop = FALSE], scanned = as.double(nrow(comb)))
}

# Concatenated top lists ordered by accuracy, then rank, cut to topSize.
mergeTops <- function(parts, topSize) {
  snps <- do.call(rbind, lapply(parts, `[[`, "snps"))
  rank <- unlist(lapply(parts, `[[`, "rank"))
  scores <- do.call(rbind, lapply(parts, `[[`, "scores"))
  keep <- head(order(-scores[, 7], rank), topSize)
  list(snps = snps[keep, , drop = FALSE], rank = rank[keep], scores = scores[keep, , drop = FALSE],
       scanned = sum(unlist(lapply(parts, `[[`, "scanned"))))
}

scanData <- function(N, P, seed, missing = 0.05, ties = FALSE) {
  set.seed(seed)
  g <- matrix(sample(c(0, 1, 2), N * P, replace = TRUE), N, P)
  if (ties) g[, seq(2, P, by = 2)] <- g[, 1]
  g[sample(N * P, round(missing * N * P))] <- sample(c(NA, NaN, 3, Inf, 7), 1)
  status <- as.double(rbinom(N, 1, 0.5))
  status[sample(N, 3)] <- c(2, 0.5, NaN)
  list(geno = g, status = status)
}

test_that("a scan's top list and scores match a plain-R MDR for real, infinite, NaN and huge thresholds, in both modes", {
  d <- scanData(90, 7, 1)
  packed <- mdrPack(d$geno, d$status)
  for (order in 1:4) for (anchor in c(-1, 2)) for (threshold in c(0.6, 1.25, -0.5, NaN, Inf, 3e9)) {
    expected <- plainTop(d$geno, d$status, order, threshold, 6L, anchor)
    for (path in cpuPaths) {
      got <- mdrScan(packed, order, threshold, 6L, anchor = anchor, cpuPath = path)
      expect_identical(got, expected, info = paste(order, anchor, threshold, path))
    }
  }
})

test_that("every CPU path gives the portable path's and plain R's top lists at vector boundaries and with emptied cells", {
  # The data of test-engine.R's boundary cases: class runs of 512k +- 1
  # individuals, a copied SNP, a SNP without genotype 1, and SNPs with and
  # without missing calls side by side.
  for (i in seq_len(nrow(boundaries))) {
    b <- boundaries[i, ]
    d <- boundaryData(b$N, b$controls, b$other, 200 + i)
    packed <- mdrPack(d$geno, d$status)
    for (order in 1:4) for (threshold in c(1, 0.8)) {
      portable <- mdrScan(packed, order, threshold, 12L, cpuPath = 0L)
      info <- paste(i, order, threshold)
      expect_identical(portable, plainTop(d$geno, d$status, order, threshold, 12L), info = info)
      for (path in cpuPaths) {
        expect_identical(mdrScan(packed, order, threshold, 12L, cpuPath = path), portable, info = paste(info, path))
      }
    }
  }
})

test_that("top lists of ranges merge into the top list of their union", {
  d <- scanData(150, 9, 2, missing = 0.3, ties = TRUE)
  packed <- mdrPack(d$geno, d$status)
  for (order in 2:4) for (anchor in c(-1, 4)) {
    whole <- mdrScan(packed, order, 1, 7L, anchor = anchor)
    total <- whole$scanned
    cuts <- sort(unique(c(0, 1, 5, floor(total / 3), total - 1, total)))
    parts <- lapply(seq_len(length(cuts) - 1),
                    function(i) mdrScan(packed, order, 1, 7L, cuts[i], cuts[i + 1], anchor = anchor))
    expect_identical(mergeTops(parts, 7L), whole, info = paste(order, anchor))
    # `to` past the end is clamped; an empty range scans nothing.
    expect_identical(mdrScan(packed, order, 1, 7L, 0, total + 10, anchor = anchor), whole)
    expect_identical(mdrScan(packed, order, 1, 7L, total, total + 3, anchor = anchor)$scanned, 0)
  }
})

test_that("pairs tallied four last SNPs at a time keep plain R's scores for whole thresholds, wherever a range cuts", {
  # SNPs 5 to 8 make a quad without missing calls, tallied pair by pair;
  # the other quads, and the short one at the end, hold missing calls.
  d <- scanData(120, 11, 5, missing = 0.04)
  quad <- d$geno[, 5:8]
  quad[!(quad %in% 0:2)] <- 0
  d$geno[, 5:8] <- quad
  packed <- mdrPack(d$geno, d$status)
  total <- choose(11, 2)
  cuts <- c(0, 1, 6, 13, 22, 39, total)
  for (threshold in c(1, 2, 0, -1)) {
    expected <- plainTop(d$geno, d$status, 2L, threshold, total)
    for (path in cpuPaths) {
      info <- paste(threshold, path)
      expect_identical(mdrScan(packed, 2L, threshold, total, cpuPath = path), expected, info = info)
      parts <- lapply(seq_len(length(cuts) - 1),
                      function(i) mdrScan(packed, 2L, threshold, total, cuts[i], cuts[i + 1], cpuPath = path))
      expect_identical(mergeTops(parts, total), expected, info = info)
    }
  }
})

test_that("orders 3 and 4 scored eight last SNPs at a time keep plain R's scores wherever blocks and ranges end", {
  # 13 SNPs: blocks of eight last SNPs hold SNPs 1-8 and 9-13, so late
  # prefixes have fewer than eight last SNPs and runs start inside a block.
  # Missing calls at no SNP, at SNPs in some lanes of each block only, at
  # the first SNPs (prefix SNPs of most combinations), or anywhere; status
  # "other" as a third class in some cases.
  cases <- list(list(missingAt = integer(0), other = FALSE),
                list(missingAt = c(3L, 11L), other = FALSE),
                list(missingAt = c(1L, 2L), other = TRUE),
                list(missingAt = 1:13, other = TRUE))
  for (k in seq_along(cases)) {
    d <- scanData(110, 13, 20 + k, missing = 0)
    for (j in cases[[k]]$missingAt) d$geno[sample(110, 3 + j %% 4), j] <- NA
    status <- if (cases[[k]]$other) d$status else ifelse(d$status %in% 1, 1, 0)
    packed <- mdrPack(d$geno, status)
    for (order in 3:4) {
      total <- choose(13, order)
      cuts <- c(0, 3, 17, floor(total / 2) + 3, total - 5, total)
      for (threshold in c(1, 2, 0.7)) {
        expected <- plainTop(d$geno, status, order, threshold, total)
        for (path in cpuPaths) {
          info <- paste(k, order, threshold, path)
          for (cells in c("every", "few")) {
            got <- mdrScanCountingCells(packed, order, cells, threshold, total, cpuPath = path)
            expect_identical(got, expected, info = paste(info, cells))
          }
          parts <- lapply(seq_len(length(cuts) - 1),
                          function(i) mdrScan(packed, order, threshold, total, cuts[i], cuts[i + 1], cpuPath = path))
          expect_identical(mergeTops(parts, total), expected, info = paste(info, "ranges"))
        }
      }
    }
  }
})

test_that("pairs scanned in tiles of rows and column blocks list every pair with mdr's scores", {
  # 12,000 individuals make blocks of a few dozen second SNPs, so 60 SNPs
  # give several row and column blocks; the cuts fall inside rows and blocks.
  d <- scanData(12000, 60, 4, missing = 0.01, ties = TRUE)
  packed <- mdrPack(d$geno, d$status)
  pairs <- choose(60, 2)
  scores <- mdr(d$geno, 2L, d$status, 1L, topSize = 1L)$evalTwo[seq_len(pairs), ]
  keep <- which(scores[, 7] > 0)
  keep <- keep[order(-scores[keep, 7], keep)]
  for (path in cpuPaths) {
    whole <- mdrScan(packed, 2L, 1, pairs, cpuPath = path)
    expect_identical(whole$rank, keep - 1, info = path)
    expect_identical(whole$scores, scores[keep, ], info = path)
    expect_identical(whole$snps, matrix(as.integer(t(combn(60, 2))[keep, ]), length(keep)), info = path)
    cuts <- c(0, 3, 500, 1001, pairs)
    parts <- lapply(1:4, function(i) mdrScan(packed, 2L, 1, pairs, cuts[i], cuts[i + 1], cpuPath = path))
    expect_identical(mergeTops(parts, pairs), whole, info = path)
  }
})

test_that("pairs counted over ranges of individuals and summed keep plain R's scores", {
  # Ranges of 1 to 8 words cut the class runs anywhere (every call missing
  # at one SNP, "other" status, few cells without missing calls), and 64
  # words hold the whole plane; the rank cuts fall inside rows and quads.
  sets <- list(missing = scanData(300, 13, 21, missing = 0.06),
               complete = list(geno = matrix(sample(0:2, 333 * 13, TRUE), 333, 13), status = rep(0:1, length.out = 333)))
  sets$missing$geno[, 3] <- NA
  total <- choose(13, 2)
  cuts <- c(0, 5, 17, 40, total)
  for (name in names(sets)) for (threshold in c(1, 0.7)) {
    d <- sets[[name]]
    packed <- mdrPack(d$geno, d$status)
    expected <- plainTop(d$geno, d$status, 2L, threshold, total)
    for (path in cpuPaths) for (words in c(1, 3, 8, 64)) {
      info <- paste(name, threshold, path, words)
      expect_identical(mdrScanWordRanges(packed, 2L, words, threshold, total, cpuPath = path), expected, info = info)
      parts <- lapply(seq_len(length(cuts) - 1), function(i) {
        mdrScanWordRanges(packed, 2L, words, threshold, total, cuts[i], cuts[i + 1], cpuPath = path)
      })
      expect_identical(mergeTops(parts, total), expected, info = info)
    }
  }
})

test_that("pairs counted over ranges of individuals equal the whole count across tiles, threads and anchors", {
  # 150 SNPs make several tiles of rows and column blocks; the boundary
  # data put class runs at and either side of vector ends.
  d <- scanData(2000, 150, 22, missing = 0.01)
  d$geno[, 70:77] <- ifelse(is.na(d$geno[, 70:77]), 0, d$geno[, 70:77])  # quads without missing calls
  packed <- mdrPack(d$geno, d$status)
  pairs <- choose(150, 2)
  for (path in cpuPaths) {
    whole <- mdrScan(packed, 2L, 1, 400L, cpuPath = path)
    anchored <- mdrScan(packed, 2L, 1, 20L, anchor = 71L, cpuPath = path)
    for (words in c(5, 24)) {
      info <- paste(path, words)
      expect_identical(mdrScanWordRanges(packed, 2L, words, 1, 400L, cpuPath = path), whole, info = info)
      expect_identical(mdrScanWordRanges(packed, 2L, words, 1, 400L, threads = 3L, cpuPath = path), whole, info = info)
      cuts <- c(0, 31, 2000, 5555, pairs)
      parts <- lapply(1:4, function(i) mdrScanWordRanges(packed, 2L, words, 1, 400L, cuts[i], cuts[i + 1], cpuPath = path))
      expect_identical(mergeTops(parts, 400L), whole, info = info)
      expect_identical(mdrScanWordRanges(packed, 2L, words, 1, 20L, anchor = 71L, cpuPath = path), anchored, info = info)
    }
  }
  for (i in seq_len(nrow(boundaries))) {
    b <- boundaries[i, ]
    e <- boundaryData(b$N, b$controls, b$other, 300 + i)
    packed <- mdrPack(e$geno, e$status)
    portable <- mdrScan(packed, 2L, 1, 28L, cpuPath = 0L)
    for (path in cpuPaths) for (words in c(1, 2, 7)) {
      expect_identical(mdrScanWordRanges(packed, 2L, words, 1, 28L, cpuPath = path), portable, info = paste(i, path, words))
    }
  }
  expect_error(mdrScanWordRanges(packed, 2L, 0), "'words' must be at least 1")
})

test_that("for an integer threshold a full scan's top list is mdr's, read best first", {
  d <- scanData(120, 8, 3)
  words <- c("One", "Two", "Three", "Four")
  for (threshold in c(1L, 0L, 2L)) {
    res <- mdr(d$geno, 4L, d$status, threshold, topSize = 6L)
    packed <- mdrPack(d$geno, d$status)
    for (order in 1:4) {
      got <- mdrScan(packed, order, threshold, 6L)
      m <- nrow(got$scores)
      slots <- rev(seq_len(6))[seq_len(m)]
      expect_identical(got$scores[, 7], res[[paste0("top", words[order], "Prec")]][slots])
      index <- if (order == 1) "topOneIndex" else paste0("top", words[order], "Index", seq_len(order))
      snps <- sapply(index, function(e) res[[e]][slots])
      expect_identical(got$snps, matrix(as.integer(snps), m))
    }
  }
})

test_that("packing rejects codes without a genotype and mismatched status, and scans check their settings", {
  g <- matrix(c(0, 1, 2, NA, 3, Inf, NaN, 9), 4, 2)
  packed <- mdrPack(g, c(0, 1, 1, 0))
  expect_identical(mdrScan(packed, 2L)$scanned, 1)
  gi <- matrix(c(0L, 1L, 2L, NA, 3L, 5L, NA, 9L), 4, 2)
  expect_identical(mdrPack(gi, c(0, 1, 1, 0)), packed)
  for (bad in c(0.5, -1, -Inf, 2.5)) {
    expect_error(mdrPack(cbind(g, c(0, bad, 1, 1)), c(0, 1, 1, 0)), "genotype codes must be 0, 1, 2 or missing")
  }
  expect_error(mdrPack(g, c(0, 1, 1)), "'status' must have one entry per row of 'geno'")
  expect_error(mdrPack(c(0, 1), c(0, 1)), "not a matrix")
  expect_error(mdrPack(matrix("a", 1, 1), 0), "not compatible")
  expect_error(mdrScan(packed, 5L), "'order' must be 1, 2, 3 or 4")
  expect_error(mdrScan(packed, 2L, topSize = 0L), "'topSize' must be at least 1")
  expect_error(mdrScan(packed, 2L, from = -1), "'from' must be a whole rank")
  expect_error(mdrScan(packed, 2L, anchor = 2L), "'anchor' must be -1 or")
  expect_error(mdrScan(packed, 2L, threads = 0L), "'threads' must be at least 1")
  # Nobody to count, or no SNP to scan.
  empty <- mdrScan(mdrPack(matrix(0, 0, 3), numeric(0)), 2L)
  expect_identical(list(dim(empty$snps), empty$scanned), list(c(0L, 2L), 3))
  expect_identical(mdrScan(mdrPack(matrix(0, 4, 0), c(0, 1, 0, 1)), 1L)$scanned, 0)
  broken <- packed
  broken$missing[1] <- 10000L
  expect_error(mdrScan(broken, 2L), "'packed' field 'missing'")
  expect_error(mdrScan(list(), 2L), "'packed' is not a list made by mdrPack")
})

test_that("any number of threads gives the single-threaded scan", {
  d <- scanData(200, 12, 4, missing = 0.05, ties = TRUE)
  packed <- mdrPack(d$geno, d$status)
  for (order in 2:3) for (anchor in c(-1, 5)) {
    one <- mdrScan(packed, order, 1, 9L, 3, 150, anchor = anchor)
    for (threads in c(2L, 3L, 7L, 200L)) {
      expect_identical(mdrScan(packed, order, 1, 9L, 3, 150, anchor = anchor, threads = threads), one,
                       info = paste(order, anchor, threads))
    }
  }
})

test_that("long top lists, shared by the threads, equal the single-threaded list", {
  d <- scanData(120, 40, 8, ties = TRUE)
  packed <- mdrPack(d$geno, d$status)
  for (order in 3:4) {
    one <- mdrScan(packed, order, 1, 6000L, threads = 1L)
    expect_gt(length(one$rank), 4096)  # longer than a list kept per thread
    for (threads in c(2L, 5L)) expect_identical(mdrScan(packed, order, 1, 6000L, threads = threads), one)
  }
})

test_that("a thread count far beyond the cores is cut, not started", {
  d <- scanData(20, 460, 5)
  packed <- mdrPack(d$geno, d$status)  # 105570 pairs: enough ranks for every thread asked for
  expect_identical(mdrScan(packed, 2L, 1, 5L, threads = 100000L), mdrScan(packed, 2L, 1, 5L))
})

test_that("a threaded scan stops promptly on an interrupt", {
  skip_under_valgrind("it runs one thread at a time, so the workers see the stop late")
  d <- scanData(1000, 900, 5)  # about a second of work for two threads of a fast processor
  packed <- mdrPack(d$geno, d$status)
  outcome <- interrupted(mdrScan(packed, 3L, threads = 2L), after = 0.3)
  expect_identical(outcome$kind, "interrupt")
  expect_lt(outcome$elapsed, 0.8 * timeScale())
})

test_that("cells taken from the tables of smaller combinations equal the counted ones", {
  # SNPs without missing calls, whose combinations are mostly derived, mixed
  # with SNPs that have some; a SNP with no genotype 2 and a monomorphic one
  # empty out cells; status "other" fills a third class.
  set.seed(31)
  N <- 130; P <- 9
  g <- matrix(sample(c(0, 1, 2), N * P, replace = TRUE, prob = c(0.5, 0.3, 0.2)), N, P)
  g[, 3] <- sample(c(0, 1), N, replace = TRUE)
  g[, 7] <- 1
  g[sample(N, 4), 5] <- NA
  g[sample(N, 2), 9] <- 3
  status <- as.double(rbinom(N, 1, 0.5))
  status[sample(N, 5)] <- 2
  packed <- mdrPack(g, status)
  for (order in 2:4) {
    expected <- plainTop(g, status, order, 1, 12L)
    total <- expected$scanned
    for (path in cpuPaths) {
      expect_identical(mdrScan(packed, order, 1, 12L, cpuPath = path), expected, info = paste(order, path))
      # Ranges that start past the first SNPs, threaded, merge into the whole.
      cuts <- c(0, floor(total / 2), total - 3, total)
      parts <- lapply(1:3, function(i) mdrScan(packed, order, 1, 12L, cuts[i], cuts[i + 1], threads = 3L, cpuPath = path))
      expect_identical(mergeTops(parts, 12L), expected, info = paste(order, path, "ranges"))
    }
  }
  # Whole-number and fractional thresholds take different tallies.
  for (threshold in c(0, 2, 0.8)) {
    expect_identical(mdrScan(packed, 3L, threshold, 12L), plainTop(g, status, 3L, threshold, 12L), info = threshold)
  }
})

test_that("few cells with missing calls taken off equal every cell counted, and plain R", {
  # Missing calls at most SNPs, some individuals missing at two SNPs of one
  # combination; status "other" as a third class.
  # Without status "other" pairs take a shorter way.
  d <- scanData(140, 8, 7, missing = 0.04)
  d$geno[1:3, 2:4] <- NA
  caseControl <- ifelse(d$status %in% 1, 1, 0)
  for (status in list(d$status, caseControl)) {
    packed <- mdrPack(d$geno, status)
    for (order in 2:4) for (threshold in c(1, 0.7)) {
      expected <- plainTop(d$geno, status, order, threshold, 15L)
      for (path in cpuPaths) for (cells in c("every", "few")) {
        got <- mdrScanCountingCells(packed, order, cells, threshold, 15L, threads = 2L, cpuPath = path)
        expect_identical(got, expected, info = paste(order, threshold, path, cells))
      }
    }
  }
  # Every pair listed: whole quads of last SNPs from few cells, with
  # individuals missing at the first SNP, at the second or at both.
  packed <- mdrPack(d$geno, caseControl)
  total <- choose(ncol(d$geno), 2)
  for (threshold in c(1, 2)) {
    expected <- plainTop(d$geno, caseControl, 2L, threshold, total)
    for (path in cpuPaths) {
      got <- mdrScanCountingCells(packed, 2L, "few", threshold, total, cpuPath = path)
      expect_identical(got, expected, info = paste("every pair", threshold, path))
    }
  }
  expect_error(mdrScanCountingCells(packed, 2L, "some"), "'cells' must be")
})
