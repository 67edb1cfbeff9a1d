test_that("pair tables counted from the planes match table() under the status and every relabelling", {
  x <- entropyStudy(300, 6, seed = 11, missing = 0.05)
  x$geno[, 6] <- 1  # a SNP of one genotype: six empty cells
  packed <- Varnok:::packGenotypes(x$geno, x$status)
  set.seed(4)
  perms <- vapply(1:70, function(.) sample.int(300), integer(300))  # more than one block of masks
  masks <- Varnok:::caseMasks(packed, perms)
  labels <- cbind(x$status, apply(perms, 2, function(rows) x$status[rows]))
  for (path in mdrCpuPaths()) {
    for (ab in list(c(1, 2), c(5, 3), c(2, 6), c(4, 4))) {
      got <- .Call("mdrEntropyTables", packed, ab[1], ab[2], masks, path, PACKAGE = "Varnok")
      a <- factor(x$geno[, ab[1]], 0:2)
      b <- factor(x$geno[, ab[2]], 0:2)
      expect_identical(got$total, c(table(a, b)), info = paste(path, ab))
      want <- apply(labels, 2, function(s) c(table(a[s == 1], b[s == 1])))
      expect_identical(got$cases, want, info = paste(path, ab))
    }
  }
})

test_that("gains, interactions and their permutation reference agree with plain R", {
  x <- entropyStudy(160, 5, seed = 5, missing = 0.04)
  e <- mdrEntropy(x$geno, x$status, permutations = 40, seed = 9)
  set.seed(9)
  perms <- vapply(1:40, function(.) sample.int(160), integer(160))
  ref <- refPermutation(x$geno, x$status, perms)
  i <- e$interaction
  expect_equal(i$bits, ref$bits, tolerance = 1e-10)
  expect_equal(i$null, ref$null, tolerance = 1e-10)
  expect_equal(i$excess, i$bits - i$null)
  expect_identical(i$p, ref$p)
  expect_identical(i$pAdjusted, ref$pAdjusted)
  pairs <- utils::combn(5, 2)
  corrected <- apply(pairs, 2, function(ab) {
    refInteraction(x$geno[, ab[1]], x$geno[, ab[2]], x$status, refMillerMadow)
  })
  expect_equal(i$corrected, corrected, tolerance = 1e-10)
  known <- !is.na(x$geno)
  gainMM <- vapply(1:5, function(a) {
    s <- factor(x$status[known[, a]], 0:1)
    g <- factor(x$geno[known[, a], a], 0:2)
    refMillerMadow(c(table(s))) + refMillerMadow(c(table(g))) - refMillerMadow(c(table(g, s)))
  }, numeric(1))
  expect_equal(e$gain$corrected, gainMM, tolerance = 1e-10)
  expect_identical(e$permutations, 40L)
  # A SNP of one genotype tells nothing, alone or with another, under any labelling.
  x$geno[, 2] <- 2
  flat <- mdrEntropy(x$geno, x$status, permutations = 20, seed = 1)$interaction
  with2 <- flat$snp1 == "rs02" | flat$snp2 == "rs02"
  expect_identical(flat$bits[with2], rep(0, 4))
  expect_identical(flat$p[with2], rep(1, 4))
  # No permutations: plug-in and Miller-Madow only.
  bare <- mdrEntropy(x$geno, x$status, permutations = 0)$interaction
  expect_identical(bare$bits, flat$bits)
  expect_true(all(is.na(bare[, c("null", "excess", "p", "pAdjusted")])))
})

entropyScan <- function(packed, masks, path = -1L, threads = 1L) {
  .Call("mdrEntropyScan", packed, masks, as.integer(path), as.integer(threads), PACKAGE = "Varnok")
}

test_that("every CPU path, thread count and input form give the same entropies", {
  x <- entropyStudy(700, 8, seed = 2)
  packed <- Varnok:::packGenotypes(x$geno, x$status)
  masks <- Varnok:::caseMasks(packed, vapply(1:150, function(.) sample.int(700), integer(700)))
  one <- entropyScan(packed, masks)
  for (path in mdrCpuPaths()) for (threads in c(1L, 3L, 40L)) {
    expect_identical(entropyScan(packed, masks, path, threads), one, info = paste(path, threads))
  }
  # Where no worker thread starts, or fewer than asked for, every pair is
  # still computed once; and without relabellings alike.
  for (startable in 0:2) {
    got <- .Call("mdrEntropyScanStartingThreads", packed, masks, -1L, 3L, as.integer(startable), PACKAGE = "Varnok")
    expect_identical(got, one, info = paste("startable", startable))
  }
  expect_identical(entropyScan(packed, raw(0), threads = 3L), entropyScan(packed, raw(0)))
  d <- mdrData(x$geno, x$status)
  kept <- c("rs07", "rs02", "rs05")
  expect_identical(mdrEntropy(d, seed = 3)[c("gain", "interaction")],
                   mdrEntropy(x$geno, x$status, seed = 3)[c("gain", "interaction")])
  expect_identical(mdrEntropy(d[1:500, ], snps = kept, seed = 3, threads = 2)$interaction,
                   mdrEntropy(x$geno[1:500, ], x$status[1:500], snps = kept, seed = 3, threads = 1)$interaction)
})

test_that("threaded entropies of many pairs match plain R, the family-wise reference over all of them", {
  # Many more pairs than parts of the threads, so that every part boundary
  # falls inside a row of pairs; the largest distance per relabelling is
  # taken over pairs from every part.
  x <- entropyStudy(120, 23, seed = 8, missing = 0.03)
  set.seed(6)
  perms <- vapply(1:25, function(.) sample.int(120), integer(120))
  ref <- refPermutation(x$geno, x$status, perms)
  for (threads in c(1L, 3L)) {
    i <- mdrEntropy(x$geno, x$status, snps = 1:23, permutations = 25, seed = 6, threads = threads)$interaction
    expect_equal(i$bits, ref$bits, tolerance = 1e-10, info = threads)
    expect_equal(i$null, ref$null, tolerance = 1e-10, info = threads)
    expect_identical(i$p, ref$p, info = threads)
    expect_identical(i$pAdjusted, ref$pAdjusted, info = threads)
  }
})

test_that("under a permuted status the bias-corrected interaction is 0 on average and the graph stays empty", {
  x <- entropyStudy(1000, 51, seed = 27)
  e <- mdrEntropy(x$geno, sample(x$status), snps = 1:51, permutations = 200, seed = 2)
  i <- e$interaction
  se <- function(v) stats::sd(v) / sqrt(length(v))
  # Plug-in values show the bias as synergy in nearly every pair ...
  expect_gt(mean(i$bits > 0), 0.95)
  expect_gt(mean(i$bits), 20 * se(i$bits))
  expect_equal(mean(i$bits), 4 / (2 * 1000 * log(2)), tolerance = 0.3)
  # ... the permutation-corrected ones do not, and Miller-Madow removes most of it.
  expect_lt(abs(mean(i$excess)), 2 * se(i$excess))
  expect_lt(mean(i$corrected), mean(i$bits) / 2)
  # Per pair, p-values are near uniform; family-wise, no pair is beyond the reference.
  expect_true(mean(i$p <= 0.05) > 0.02 && mean(i$p <= 0.05) < 0.09)
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  drawn <- plot(e)
  expect_identical(nrow(drawn$edges), 0L)
  expect_identical(drawn$note, "0 of 1275 pairs beyond the permutation reference (family-wise 5%)")
  expect_message(all <- plot(e, edges = "all"),
                 "drawing the 30 of 1275 pairs furthest beyond the reference; set 'maxEdges' to draw more",
                 fixed = TRUE)
  expect_identical(nrow(all$edges), 30L)
  expect_identical(nrow(plot(e, edges = "all", maxEdges = Inf)$edges), 1275L)
})

test_that("the vignette's planted synergy is the widest edge, and the only one beyond the reference", {
  x <- plantedSynergy(1000, 20, c(4, 13), seed = 2024)
  e <- mdrEntropy(x$geno, x$status, snps = 1:20, permutations = 200, seed = 1)
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  drawn <- plot(e)
  expect_identical(c(drawn$edges$snp1, drawn$edges$snp2), c("snp04", "snp13"))
  expect_identical(drawn$edges$lty, 1L)
  expect_identical(drawn$edges$pAdjusted, 1 / 201)
  expect_gt(drawn$edges$percent, 20)
  all <- plot(e, edges = "all", maxEdges = Inf)
  widest <- all$edges[which.max(all$edges$lwd), ]
  expect_identical(c(widest$snp1, widest$snp2), c("snp04", "snp13"))
  expect_message(bare <- plot(mdrEntropy(x$geno, x$status, snps = c(4, 13, 1), permutations = 0)),
                 "no permutation reference (mdrEntropy(permutations = 0)): drawing every pair", fixed = TRUE)
  expect_identical(nrow(bare$edges), 3L)
})

test_that("snps default to every SNP when they are few, and arguments are checked", {
  x <- entropyStudy(200, 51, seed = 3)
  few <- mdrEntropy(x$geno[, 1:50], x$status, permutations = 0)
  expect_identical(few$gain$snp, colnames(x$geno)[1:50])
  expect_identical(nrow(few$interaction), 1225L)
  cases <- list(
    list(quote(mdrEntropy(x$geno, x$status)),
         "'geno' has 51 SNPs; without 'snps' mdrEntropy() takes them all only up to 50: choose some, e.g. those a filter keeps: snps = mdrFilter(geno, status, keep = 20)"),
    list(quote(mdrEntropy(mdrData(x$geno, x$status))), "'geno' has 51 SNPs; without 'snps'"),
    list(quote(mdrEntropy(x$geno, x$status, snps = 1:3, permutations = -1)),
         "'permutations' must be a whole number from 0 to 1e6, not -1"),
    list(quote(mdrEntropy(x$geno, x$status, snps = 1:3, permutations = 2.5)), "not 2.5"),
    list(quote(plot(few, alpha = 2)), "'alpha' must be a number from 0 to 1, not 2"),
    list(quote(plot(few, maxEdges = 0)), "'maxEdges' must be a positive whole number, not 0"),
    list(quote(plot(few, edges = "some")), "'arg' should be one of")
  )
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  for (case in cases) expect_error(suppressMessages(eval(case[[1]])), case[[2]], fixed = TRUE, info = case[[2]])
})

test_that("print shows the bias, the reference and the pairs furthest beyond it first", {
  x <- plantedSynergy(400, 12, c(2, 7), seed = 5)
  e <- mdrEntropy(x$geno, x$status, snps = 1:12, permutations = 99, seed = 1)
  out <- capture.output(print(e, pairs = 5))
  expect_identical(out[1], "Entropy of status: 0.998 bits (400 individuals: 190 cases, 210 controls)")
  expect_true("Interaction information of each pair (synergy > 0, redundancy < 0):" %in% out)
  first <- out[which(grepl("^ *snp1 +snp2", out)) + 1]
  expect_match(first, "^ *snp02 +snp07 ")
  expect_true("... and 61 more pairs" %in% out)
  footnote <- paste(out[which(startsWith(out, "Plug-in bits")):length(out)], collapse = " ")
  expect_match(footnote, paste0("biased upwards, by about 4 / \\(2 N ln 2\\) bits per pair \\(0.0072 here\\);",
                                        ".*their mean over 99 permutations.*over all 66 pairs\\.$"))
})
