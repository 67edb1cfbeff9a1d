# The Relief-family filters against plain-R references (helper-relief.R),
# across methods, CPU paths and thread counts, on data with ties in distance
# and missing calls; the planted pair without a marginal effect; the
# entropies; the argument checks.

# Few SNPs and few genotype values: many ties in distance. `missing` calls
# are set at random, plus one individual genotyped at one SNP only, who
# shares no SNP with those missing there.
reliefData <- function(n, p, missing = 0, seed = 1) {
  set.seed(seed)
  g <- matrix(sample(0:2, n * p, replace = TRUE), n, p, dimnames = list(NULL, paste0("s", seq_len(p))))
  status <- rep(0:1, length.out = n)
  if (missing > 0) {
    g[sample(length(g), round(missing * length(g)))] <- NA
    g[1, -1] <- NA
    g[2:3, 1] <- NA
  }
  list(geno = g, status = status)
}

# `blocks`: more targets than the filter chooses neighbours for at once, the
# last block short. `many`: more SNPs than a table of the distinct distances
# serves, so that they are found by sorting.
reliefCases <- list(ties = reliefData(30, 5), missing = reliefData(36, 9, missing = 0.15, seed = 2),
                    wider = reliefData(25, 70, missing = 0.05, seed = 3),
                    blocks = reliefData(300, 6, missing = 0.05, seed = 4),
                    many = reliefData(24, 520, missing = 0.05, seed = 5))

test_that("distances count the SNPs both individuals are genotyped at and differ at", {
  for (case in names(reliefCases)) {
    x <- reliefCases[[case]]
    packed <- mdrPack(x$geno, x$status)
    want <- refDistances(x$geno)
    for (path in mdrCpuPaths()) for (threads in c(1L, 2L)) {
      expect_identical(mdrReliefDistances(packed, NULL, threads, path), want, info = paste(case, path, threads))
    }
    some <- c(5L, 1L, 3L)
    expect_identical(mdrReliefDistances(packed, some), refDistances(x$geno[, some]), info = case)
  }
})

test_that("distances and scores are the same where worker threads cannot start", {
  # Where none starts, the calling thread turns the genotypes around and
  # measures: the distances are never left at zero.
  for (case in c("missing", "wider")) {
    x <- reliefCases[[case]]
    packed <- mdrPack(x$geno, x$status)
    want <- refDistances(x$geno)
    scores <- mdrReliefScores(packed, NULL, "multisurf", 10L, threads = 1L)
    for (startable in 0:3) {
      info <- paste(case, "startable", startable)
      expect_identical(mdrReliefDistancesStartingThreads(packed, 3L, startable), want, info = info)
      expect_identical(mdrReliefScoresStartingThreads(packed, NULL, "multisurf", 10L, 3L, startable), scores,
                       info = info)
    }
  }
})

for (method in c("relieff", "surf", "surfstar", "multisurf")) {
  test_that(sprintf("%s neighbours and scores match a plain-R reference, on every path and thread count", method), {
    for (case in names(reliefCases)) {
      x <- reliefCases[[case]]
      packed <- mdrPack(x$geno, x$status)
      for (k in if (method == "relieff") c(3L, 10L) else 10L) {
        neighbours <- refNeighbours(x$geno, x$status, method, k)
        want <- refScores(x$geno, neighbours)
        info <- paste(case, "k =", k)
        one <- mdrReliefScores(packed, NULL, method, k, threads = 1L)
        expect_identical(one[-1], refSetSizes(neighbours), info = info)
        expect_equal(one$scores, want, tolerance = 1e-12, info = info)
        for (path in mdrCpuPaths()) {
          expect_identical(mdrReliefScores(packed, NULL, method, k, threads = 3L, cpuPath = path), one,
                           info = paste(info, "path", path))
        }
      }
    }
  })
}

test_that("distances exactly at SURF's mean or MultiSURF's cut-off fall on the side exact rationals put them", {
  # Small data with missing calls, so that distances have different
  # denominators, each with a distance exactly on the cut-off; extended
  # precision put them on the wrong side.
  cases <- list(
    list(geno = rbind(c(1, 2, 1), c(2, NA, NA), c(1, 2, 2), c(NA, 0, 2), c(1, NA, 2), c(0, 1, 2)),
         status = c(1, 0, 1, 1, 0, 0), methods = c("surf", "surfstar")),
    list(geno = cbind(c(2, 0, 2, 2, 1, 1), c(2, NA, 0, 1, 1, 2), c(2, NA, 0, 1, 2, 0)),
         status = c(0, 1, 0, 1, 0, 1), methods = "multisurf"),
    list(geno = cbind(c(1, NA, NA, 0, 1, NA), c(1, 0, 1, 1, 2, 1), c(0, 1, 0, 2, 2, 2)),
         status = c(0, 1, 0, 1, 0, 1), methods = c("surf", "surfstar"))
  )
  for (case in cases) for (method in case$methods) {
    neighbours <- refNeighbours(case$geno, case$status, method)
    info <- paste(method, deparse(case$geno))
    expect_true(any(unlist(lapply(neighbours, `[[`, "sides")) == 0), info = info)
    want <- refScores(case$geno, neighbours)
    packed <- mdrPack(case$geno, case$status)
    for (path in mdrCpuPaths()) for (threads in c(1L, 3L)) {
      got <- mdrReliefScores(packed, NULL, method, threads = threads, cpuPath = path)
      expect_identical(got[-1], refSetSizes(neighbours)[names(got)[-1]], info = paste(info, path, threads))
      expect_equal(got$scores, want, tolerance = 1e-12, info = paste(info, path, threads))
    }
    expect_equal(mdrFilter(case$geno, case$status, method = method, keep = 1, threads = 1)$scores$score, want,
                 tolerance = 1e-12, info = info)
  }
  # The first case by hand: the mean of the 15 distances is 2/3, and rows 3
  # and 6 are 2/3 apart, so neither is the other's neighbour. Row 3 (a case)
  # is nearer than that to rows 1 and 4 (cases) and 5 (a control); row 6 (a
  # control) to rows 5 (a control) and 4 (a case).
  surf <- mdrReliefScores(mdrPack(cases[[1]]$geno, cases[[1]]$status), NULL, "surf")
  expect_identical(surf$nearHits[c(3, 6)], c(2L, 1L))
  expect_identical(surf$nearMisses[c(3, 6)], c(1L, 1L))
})

test_that("ties at ReliefF's k-th neighbour go to the earlier rows", {
  # Every individual at the same distance from every other: the nearest are
  # the first rows of each class.
  g <- cbind(a = c(0, 1, 2, 0, 1, 2), b = c(0, 1, 2, 1, 2, 0))
  status <- c(0, 0, 0, 1, 1, 1)
  neighbours <- refNeighbours(g, status, "relieff", k = 1)
  expect_identical(neighbours[[6]]$nearHit, 4L)
  expect_identical(neighbours[[6]]$nearMiss, 1L)
  one <- mdrReliefScores(mdrPack(g, status), NULL, "relieff", 1L)
  expect_equal(one$scores, refScores(g, neighbours), tolerance = 1e-12)
})

test_that("mdrFilter scores every SNP, keeps the best and accepts every form of input", {
  x <- reliefCases$missing
  for (method in c("relieff", "surf", "surfstar", "multisurf")) {
    f <- mdrFilter(x$geno, x$status, method = method, keep = 4, k = 5, threads = 1)
    want <- refScores(x$geno, refNeighbours(x$geno, x$status, method, k = 5))
    expect_equal(f$scores$score, want, tolerance = 1e-12, info = method)
    best <- order(-want, seq_along(want))[1:4]
    expect_identical(f$snps, colnames(x$geno)[sort(best)], info = method)
    expect_identical(f$scores$rank[best], 1:4, info = method)
  }
  f <- mdrFilter(x$geno, x$status, keep = 4, threads = 2)
  expect_identical(mdrFilter(as.data.frame(x$geno), x$status, keep = 4, threads = 1)$scores, f$scores)
  data <- mdrData(rbind(x$geno, x$geno[1:3, ]), c(x$status, NA, NA, NA))
  expect_identical(mdrFilter(data, keep = 4, threads = 1)$scores, f$scores)
  expect_identical(as.data.frame(f), f$scores)
  expect_identical(dim(data[, f$snps]), c(nrow(data), 4L))
  expect_output(print(f), "MultiSURF filter: 36 individuals \\(18 cases, 18 controls\\), 9 SNPs scored, 4 kept")
})

test_that("TuRF drops the worst SNPs round by round, rescoring those left", {
  x <- reliefCases$wider
  f <- mdrFilter(x$geno, x$status, method = "turf", keep = 10, base = "surf", drop = 0.25, threads = 2)
  left <- seq_len(ncol(x$geno))
  round <- 0L
  scores <- rep(NA_real_, length(left))
  repeat {
    round <- round + 1L
    g <- x$geno[, left]
    scores[left] <- refScores(g, refNeighbours(g, x$status, "surf"))
    if (length(left) <= 10) break
    # The bottom of the round's ranking: worst score first, of tied scores the later column.
    gone <- left[order(scores[left], -left)][seq_len(min(max(1, floor(0.25 * length(left))), length(left) - 10))]
    expect_identical(f$scores$round[gone], rep(round, length(gone)))
    left <- setdiff(left, gone)
  }
  expect_identical(f$rounds, round)
  expect_identical(f$snps, colnames(x$geno)[left])
  expect_equal(f$scores$score, scores, tolerance = 1e-12)
  counted <- mdrFilter(x$geno, x$status, method = "turf", keep = 10, drop = 7, threads = 1)
  expect_identical(counted$rounds, 10L)
  expect_identical(mdrFilter(x$geno, x$status, method = "turf", keep = 100, threads = 1)$rounds, 1L)
})

test_that("TuRF drops, of SNPs tied at the worst score, the one its ranking puts last, and prints kept SNPs as kept", {
  # Columns a and b are the same SNP: tied in every round.
  g5 <- cbind(a = c(0, 1, 0, 1, 2, 2, 0, 1), b = c(0, 1, 0, 1, 2, 2, 0, 1), c = c(0, 0, 1, 1, 2, 2, 1, 0),
              d = c(2, 1, 0, 0, 1, 2, 0, 1))
  status <- c(0, 0, 0, 0, 1, 1, 1, 1)
  cases <- list(
    list(keep = 3, snps = c("a", "b", "c"), round = c(NA, NA, NA, 1L), rank = 1:4, rounds = 2L),
    list(keep = 2, snps = c("a", "b"), round = c(NA, NA, 2L, 1L), rank = 1:4, rounds = 3L),
    list(keep = 1, snps = "a", round = c(NA, 3L, 2L, 1L), rank = 1:4, rounds = 4L)
  )
  for (case in cases) {
    f <- mdrFilter(g5, status, method = "turf", base = "multisurf", keep = case$keep, drop = 1, threads = 1)
    expect_identical(f$snps, case$snps, info = case$keep)
    expect_identical(f$scores$round, case$round, info = case$keep)
    expect_identical(f$scores$rank, case$rank, info = case$keep)
    expect_identical(f$rounds, case$rounds, info = case$keep)
    expect_identical(f$scores$kept, is.na(case$round), info = case$keep)
  }
  printed <- capture.output(print(f))
  expect_match(printed[3], "^1 +a +0\\.0+ +1 +TRUE +kept$")
  expect_match(printed[4], "^2 +b +0\\.0+ +2 +FALSE +3$")
  # A fraction drops the floor of its share of the SNPs left, at least one.
  expect_identical(vapply(c(3, 10, 25), function(left) turfDrop(0.25, left, 1L), integer(1)), c(1L, 2L, 6L))
  expect_identical(turfDrop(0.5, 10, 8L), 2L)
})

test_that("MultiSURF and TuRF keep a planted pair without marginal effect that a chi-square filter drops", {
  set.seed(7)
  n <- 600
  p <- 100
  g <- matrix(rbinom(n * p, 2, 0.5), n, p, dimnames = list(NULL, paste0("rs", seq_len(p))))
  # With allele frequency 1/2 a heterozygote is as likely as not, so either
  # SNP alone leaves the risk at 1/2: no marginal effect.
  risk <- (g[, 11] == 1) != (g[, 42] == 1)
  status <- rbinom(n, 1, ifelse(risk, 0.9, 0.1))
  chisq <- apply(g, 2, function(s) suppressWarnings(stats::chisq.test(table(s, status))$statistic))
  marginal <- colnames(g)[order(-chisq)[1:10]]
  expect_false(all(c("rs11", "rs42") %in% marginal))
  for (method in c("multisurf", "turf")) {
    expect_true(all(c("rs11", "rs42") %in% mdrFilter(g, status, method = method, keep = 10, threads = 2)$snps),
                info = method)
  }
})

test_that("entropies match a plain-R count, with missing calls left out pair by pair", {
  x <- reliefCases$missing
  e <- mdrEntropy(x$geno, x$status, snps = c("s1", "s4", "s6"))
  g <- x$geno
  for (a in 1:3) {
    s <- c(1, 4, 6)[a]
    known <- !is.na(g[, s])
    expect_equal(e$gain$bits[a], refGain(x$status[known], g[known, s]), tolerance = 1e-12)
    expect_identical(e$gain$n[a], as.double(sum(known)))
  }
  pairs <- list(c(1, 4), c(1, 6), c(4, 6))
  for (k in seq_along(pairs)) {
    ab <- pairs[[k]]
    known <- !is.na(g[, ab[1]]) & !is.na(g[, ab[2]])
    s <- x$status[known]
    want <- refGain(s, g[known, ab[1]], g[known, ab[2]]) - refGain(s, g[known, ab[1]]) - refGain(s, g[known, ab[2]])
    expect_equal(e$interaction$bits[k], want, tolerance = 1e-12)
    expect_identical(c(e$interaction$snp1[k], e$interaction$snp2[k]), paste0("s", ab))
  }
  expect_equal(e$entropy, 1)
  frame <- as.data.frame(e)
  expect_identical(frame$type, rep(c("gain", "interaction"), c(3, 3)))
  expect_identical(frame$bits, c(e$gain$bits, e$interaction$bits))
  kept <- mdrFilter(x$geno, x$status, keep = 3, threads = 1)
  expect_identical(mdrEntropy(x$geno, x$status, snps = kept)$gain$snp, kept$snps)
  found <- mdrSearch(x$geno, x$status, order = 2, top = 2, threads = 1)
  expect_identical(mdrEntropy(x$geno, x$status, snps = found)$gain$snp,
                   unique(unlist(strsplit(found$models$snps, ","))))
})

test_that("a planted synergy is the graph's widest edge", {
  set.seed(3)
  g <- matrix(rbinom(800 * 4, 2, 0.5), 800, 4, dimnames = list(NULL, paste0("rs", 1:4)))
  status <- rbinom(800, 1, ifelse((g[, 2] == 1) != (g[, 3] == 1), 0.85, 0.15))
  e <- mdrEntropy(g, status, snps = 1:4)
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  drawn <- plot(e)
  widest <- drawn$edges[which.max(drawn$edges$lwd), ]
  expect_identical(c(widest$snp1, widest$snp2), c("rs2", "rs3"))
  expect_identical(widest$lty, 1L)
  expect_identical(drawn$nodes$snp, paste0("rs", 1:4))
  expect_identical(drawn$legend, c("synergy", "redundancy"))
  expect_true(widest$percent > 20)
  expect_identical(nrow(plot(e, minPercent = 100)$edges), 0L)
  f <- plot(mdrFilter(g, status, keep = 2, threads = 1))
  expect_setequal(f$labelled, c("rs2", "rs3"))
  # Labels of close scores are moved down, a line apart, and no further.
  expect_equal(stackedBelow(c(5, 4.95, 4.9, 3), 0.2), c(5, 4.8, 4.6, 3))
})

test_that("the filter's memory grows with the individuals times the SNPs, not with pairs of individuals", {
  # 40,000 individuals, in a child process capped at 4 GB: their pair
  # distances alone would take 6.4 GB. Three kinds of individual (genotypes
  # 0 1, 1 2, 2 0), cases and controls alike among each: every target's
  # nearest are its own kind, all of one genotype, so every score is 0.
  got <- inCappedProcess(c(
    filter = paste("f <- mdrFilter(matrix(rep(0:2, length.out = 80000), 40000), rep(0:1, 20000), keep = 1,",
                   "threads = 2); c(f$scores$score, f$n, f$cases)")))
  expect_identical(got$filter$result, "value c(0, 0, 40000, 20000)")
})

test_that("a filter needing more memory than can be had is refused before any work, with the memory it needs", {
  # 2000 individuals x 3000 SNPs: 3 MB of genotypes turned around (4 words
  # of 47 per individual), 131 kB of masks and a thread's scratch.
  set.seed(12)
  g <- matrix(sample(0:2, 2000 * 3000, replace = TRUE), 2000, 3000)
  packed <- mdrPack(g, rep(0:1, 1000))
  refused <- paste("the distances between 2000 individuals over 3000 SNPs need 4 MB of memory, which cannot be",
                   "allocated here (1 MB available): filter a sample of the individuals, or use a machine with",
                   "more memory")
  for (method in c("relieff", "surf", "surfstar", "multisurf")) {
    expect_error(mdrReliefScores(packed, NULL, method, threads = 3L, memoryLimit = 1e6), refused, fixed = TRUE,
                 info = method)
  }
  # A limit above the need changes nothing; the SNPs measured set the need.
  x <- reliefCases$missing
  small <- mdrPack(x$geno, x$status)
  expect_identical(mdrReliefScores(small, NULL, "multisurf", memoryLimit = 1e6),
                   mdrReliefScores(small, NULL, "multisurf"))
  expect_identical(names(mdrReliefScores(packed, 1:2, "relieff", memoryLimit = 1e6)),
                   c("scores", "nearHits", "nearMisses", "farHits", "farMisses"))
  expect_error(mdrReliefScores(small, NULL, "surf", memoryLimit = NA), "'memoryLimit' must be a number of bytes")
  # mdrFilter asks for no more than the session reports it can have.
  expect_true(is.numeric(Varnok:::availableMemory()) && Varnok:::availableMemory() > 1e6)
})

test_that("bad arguments are refused with messages naming them", {
  x <- reliefCases$ties
  cases <- list(
    list(list(method = "relief"), "'method' must be one of \"multisurf\", \"surf\""),
    list(list(base = "turf"), "'base' must be one of"),
    list(list(keep = 0), "'keep' must be a positive whole number, not 0"),
    list(list(k = 2.5), "'k' must be a positive whole number, not 2.5"),
    list(list(drop = -1), "'drop' must be a fraction between 0 and 1 or a whole number of SNPs, not -1"),
    list(list(drop = 1.5), "'drop' must be a fraction"),
    list(list(threads = 0), "'threads' must be a positive whole number")
  )
  for (case in cases) {
    expect_error(do.call(mdrFilter, c(list(x$geno, x$status), case[[1]])), case[[2]], fixed = TRUE)
  }
  expect_error(mdrFilter(x$geno, x$status[-1]), "'status' has 29 values but 'geno' has 30 rows")
  expect_error(mdrEntropy(x$geno, x$status, snps = "s1"), "'snps' must name at least two SNPs")
  expect_error(mdrEntropy(x$geno, x$status, snps = c("s1", "zz")), "'geno' does not have: zz")
})
