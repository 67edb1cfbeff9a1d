# The tie rule: what a cell whose ratio of cases to controls equals the
# threshold is, on every path that labels cells, against the plain-R
# reference's labels.

study <- balancedStudy(n = 60, p = 7, seed = 5, missing = 40)
tieRuleNames <- c("default", "high", "low")

# 20 cases and 20 controls, threshold 1. "a" is missing for 4 controls and
# "b" for 4 cases; both have a genotype of 8 cases and 8 controls. Counted
# without its missing, "a" holds more cases than controls, so labelling its
# tie low gains specificity worth more than the sensitivity lost (0.675
# against 0.625), and "b" the other way (0.7 high against 0.65 low): the best
# SNP is "b" with ties high and "a" with ties low. "k1" and "k2" have one
# genotype only, so that "a" and "b" keep their tables in pairs with them.
tieStudy <- function() {
  cases <- 1:20
  a <- c(rep(0, 8), rep(1, 12), rep(0, 8), rep(1, 4), rep(2, 4), rep(NA, 4))
  b <- c(rep(NA, 4), rep(0, 8), rep(1, 8), rep(1, 4), rep(0, 8), rep(2, 8))
  geno <- cbind(a = a, b = b, k1 = 0, k2 = 0)
  list(geno = geno, status = as.numeric(seq_len(40) %in% cases))
}

searchTop <- function(found, k) {
  models <- found$models[found$models$order == k, ]
  list(snps = unname(as.matrix(models[paste0("snp", seq_len(k))])),
       scores = unname(as.matrix(models[scoreNames])))
}

expectReferenceTop <- function(found, geno, status, k, threshold, top, ties, info) {
  expected <- referenceTop(geno, status, k, threshold, top, ties = ties)
  got <- searchTop(found, k)
  expect_identical(got$snps, matrix(colnames(geno)[expected$snps], ncol = k), info = info)
  expect_identical(got$scores, unname(expected$scores), info = info)
}

test_that("ties decide the best model where cells hold as many cases as controls", {
  d <- tieStudy()
  # Pairs holding "k1" have the tables of its partner.
  best <- function(ties, k) {
    found <- mdrSearch(d$geno, d$status, order = k, top = 1, threshold = 1, ties = ties,
                       anchor = if (k == 2) "k1")
    found$models$snps
  }
  expect_identical(best("high", 1), "b")
  expect_identical(best("low", 1), "a")
  expect_identical(best("default", 1), "b")
  expect_identical(best("high", 2), "b,k1")
  expect_identical(best("low", 2), "a,k1")
  # Pairs are low at a tie by default.
  expect_identical(best("default", 2), "a,k1")
  for (ties in tieRuleNames) {
    found <- mdrSearch(d$geno, d$status, order = 1:3, top = 4, threshold = 1, ties = ties)
    for (k in 1:3) expectReferenceTop(found, d$geno, d$status, k, 1, 4, ties, paste(ties, k))
  }
  # The tie cell itself: genotype 0 of "a", 8 cases and 8 controls.
  labels <- vapply(tieRuleNames, function(ties) {
    cells <- mdrModel(d$geno, d$status, "a", threshold = 1, ties = ties)$cells
    cells$highRisk[cells$a == 0]
  }, NA)
  expect_identical(labels, c(default = TRUE, high = TRUE, low = FALSE))
  pair <- mdrModel(d$geno, d$status, c("a", "k1"), threshold = 1)$cells
  expect_false(pair$highRisk[pair$a == 0 & pair$k1 == 0])
})

test_that("searches label ties by the rule at every order, on one thread or several", {
  for (threshold in c(1, 0.5)) {
    for (ties in tieRuleNames) {
      one <- mdrSearch(study$geno, study$status, order = 1:4, top = 8, threshold = threshold, ties = ties,
                       threads = 1)
      expect_identical(mdrSearch(study$geno, study$status, order = 1:4, top = 8, threshold = threshold,
                                 ties = ties, threads = 3)[names(one) != "call"],
                       one[names(one) != "call"], info = ties)
      expect_identical(one$ties, ties)
      for (k in 1:4) {
        expectReferenceTop(one, study$geno, study$status, k, threshold, 8, ties, paste(threshold, ties, k))
      }
    }
  }
  # On this data the rules disagree somewhere, or the test would show nothing.
  tops <- lapply(c("high", "low"), function(ties) {
    mdrSearch(study$geno, study$status, order = 1:4, top = 8, threshold = 1, ties = ties)$models
  })
  expect_false(identical(tops[[1]], tops[[2]]))
})

test_that("every CPU path, cell count, range split and tile of the native scan follows the rule", {
  packed <- mdrPack(study$geno, study$status)
  for (ties in tieRuleNames) {
    for (k in 1:4) {
      expected <- referenceTop(study$geno, study$status, k, 1, 10, ties = ties)
      for (path in cpuPaths) {
        got <- mdrScan(packed, k, 1, 10L, cpuPath = path, ties = ties)
        info <- paste(ties, k, path)
        expect_identical(got$snps, matrix(as.integer(expected$snps), ncol = k), info = info)
        expect_identical(got$scores, unname(expected$scores), info = info)
        if (k > 1) {
          for (cells in c("every", "few")) {
            expect_identical(mdrScanCountingCells(packed, k, cells, 1, 10L, threads = 2L, cpuPath = path,
                                                  ties = ties),
                             got, info = paste(info, cells))
          }
        }
      }
      whole <- scanOrder(packed, k, 1, 10L, -1L, 1L, chunks = 1, ties = ties)
      expect_identical(scanOrder(packed, k, 1, 10L, -1L, 2L, chunks = 5, ties = ties), whole, info = ties)
    }
    # The cross pairs of two blocks, as a cluster tile scans them.
    tile <- mdrScanPairTile(packed, 1, 21L, 3L, ties = ties)
    pairs <- utils::combn(7, 2)
    cross <- pairs[, pairs[1, ] <= 3 & pairs[2, ] > 3, drop = FALSE]
    scores <- t(apply(cross, 2, function(s) referenceScores(study$geno, study$status, s, 1, ties)))
    listed <- order(-scores[, 7], seq_len(ncol(cross)))
    listed <- listed[scores[listed, 7] > 0]
    expect_identical(tile$snps, t(cross[, listed, drop = FALSE]) + 0L, info = ties)
    expect_identical(tile$scores, unname(scores[listed, , drop = FALSE]), info = ties)
  }
  expect_error(mdrScan(packed, 2L, ties = "middle"), "'ties' must be \"default\", \"high\" or \"low\"")
  expect_error(mdrScan(packed, 2L, ties = NA_character_), "'ties' must be")
  expect_error(mdrScanPairTile(packed, ties = 1L), "'ties' must be")
})

test_that("models keep the rule of the search they come from and score as it reports", {
  for (ties in tieRuleNames) {
    found <- mdrSearch(study$geno, study$status, order = 1:4, top = 3, threshold = 1, ties = ties)
    for (k in 1:4) {
      model <- mdrModel(study$geno, study$status, found, order = k, rank = 2)
      expect_identical(model$ties, ties)
      row <- found$models[found$models$order == k & found$models$rank == 2, scoreNames]
      expect_identical(model$scores, unlist(row), info = paste(ties, k))
      expect_identical(model$scores, referenceScores(study$geno, study$status, model$columns, 1, ties))
      # predict() and mdrScore() use the model's own labels.
      predicted <- predict(model, study$geno)
      expect_identical(unclass(mdrScore(model, study$geno, study$status)), model$scores)
      cell <- cellIndex(as.matrix(study$geno[, model$columns, drop = FALSE]))
      expect_identical(unname(predicted), as.integer(model$cells$highRisk)[cell])
    }
  }
  # A rule given overrides the search's.
  found <- mdrSearch(study$geno, study$status, order = 2, top = 1, threshold = 1, ties = "high")
  expect_identical(mdrModel(study$geno, study$status, found, ties = "low")$ties, "low")
})

test_that("cross-validation trains and tests each fold's models by the rule", {
  for (ties in tieRuleNames) {
    for (threshold in list(1, NULL)) {
      cv <- mdrCV(study$geno, study$status, order = 1:3, folds = 3, seed = 9, top = 2, threshold = threshold,
                  ties = ties)
      expect_identical(cv$ties, ties)
      for (i in seq_len(nrow(cv$models))) {
        m <- cv$models[i, ]
        snps <- unlist(m[paste0("snp", seq_len(m$order))])
        train <- cv$fold != m$fold
        t <- if (is.null(threshold)) sum(study$status[train] == 1) / sum(study$status[train] == 0) else 1
        info <- paste(ties, m$fold, m$order, m$rank)
        expect_identical(m$training, referenceScores(study$geno[train, ], study$status[train], snps, t,
                                                     ties)[["balancedAccuracy"]], info = info)
        expected <- referenceTesting(study$geno, study$status, train, snps, t, ties)
        expect_identical(unlist(m[c("TP", "FP", "TN", "FN", "testing")], use.names = FALSE),
                         unname(expected[c("TP", "FP", "TN", "FN", "balancedAccuracy")]), info = info)
      }
    }
  }
  # The kernels' testing scores (default rule, whole threshold) and the R
  # path's agree.
  packed <- mdrPack(study$geno, study$status)
  train <- rep(c(TRUE, TRUE, FALSE), 20)
  for (k in 1:3) {
    combos <- t(utils::combn(7, k))
    kernels <- testScores(packed, study$status, train, combos, 1, "default")
    reference <- t(apply(combos, 1, function(s) referenceTesting(study$geno, study$status, train, s, 1, "default")))
    expect_equal(unname(kernels), unname(reference), info = k)
  }
})

test_that("permutation tests count permuted cases by the rule", {
  packed <- mdrPack(study$geno, study$status)
  set.seed(4)
  permutations <- replicate(5, sample.int(60), simplify = FALSE)
  # Enough relabellings for the pair permuter rather than repacked scans.
  many <- replicate(30, sample.int(60), simplify = FALSE)
  for (ties in c("high", "low")) {
    expect_identical(permutedBest(packed, 2, 1, study$status, many, ties = ties),
                     rescannedBest(study$geno, 2, 1, study$status, many, ties = ties), info = ties)
    for (k in 1:4) {
      want <- rescannedBest(study$geno, k, 1, study$status, permutations, ties = ties)
      for (path in cpuPaths) {
        for (threads in c(1L, 3L)) {
          expect_identical(permutedBest(packed, k, 1, study$status, permutations, path, threads = threads,
                                        ties = ties),
                           want, info = paste(ties, k, path, threads))
        }
      }
    }
    tested <- mdrPermutationTest(study$geno, study$status, order = 1:2, n = 9, seed = 3, threshold = 1,
                                 ties = ties)
    expect_identical(tested$ties, ties)
    observed <- vapply(1:2, function(k) referenceTop(study$geno, study$status, k, 1, 1, ties = ties)$scores[1, 7], 0)
    expect_identical(unname(tested$observed), observed)
    cvTested <- mdrPermutationTest(study$geno, study$status, order = 1:2, n = 2, seed = 3, statistic = "cv",
                                   threshold = 1, ties = ties, folds = 3)
    cv <- mdrCV(study$geno, study$status, order = 1:2, folds = 3, seed = 3, threshold = 1, ties = ties)
    expect_identical(unname(cvTested$observed), cv$orders$testing, info = ties)
  }
})

test_that("the rule is checked, recorded and printed where it is not the default", {
  d <- tieStudy()
  message <- "'ties' must be one of \"default\", \"high\", \"low\", not \"middle\""
  expect_error(mdrSearch(d$geno, d$status, ties = "middle"), message, fixed = TRUE)
  expect_error(mdrModel(d$geno, d$status, "a", ties = "middle"), message, fixed = TRUE)
  expect_error(mdrCV(d$geno, d$status, folds = 2, ties = "middle"), message, fixed = TRUE)
  expect_error(mdrPermutationTest(d$geno, d$status, n = 2, ties = "middle"), message, fixed = TRUE)
  expect_error(mdrSearch(d$geno, d$status, ties = c("high", "low")), "'ties' must be one of")
  expect_error(mdrSearch(d$geno, d$status, ties = NA), "'ties' must be one of")
  expect_identical(mdrSearch(d$geno, d$status, ties = "hi")$ties, "high")

  plain <- mdrSearch(d$geno, d$status, order = 1, threshold = 1)
  high <- mdrSearch(d$geno, d$status, order = 1, threshold = 1, ties = "high")
  expect_identical(plain$ties, "default")
  expect_false(any(grepl("ties", capture.output(print(plain)))))
  expect_false(any(grepl("ties", capture.output(print(summary(plain))))))
  expect_match(paste(capture.output(print(high)), collapse = "\n"), "threshold 1 (ties high)", fixed = TRUE)
  expect_match(paste(capture.output(print(summary(high))), collapse = "\n"), "threshold 1 (ties high)", fixed = TRUE)
  model <- mdrModel(d$geno, d$status, "a", threshold = 1, ties = "low")
  expect_match(paste(capture.output(print(model)), collapse = "\n"), "threshold 1 (ties low)", fixed = TRUE)
  expect_match(paste(capture.output(print(summary(model))), collapse = "\n"), "threshold 1 (ties low)", fixed = TRUE)
  expect_false(any(grepl("ties", capture.output(print(mdrModel(d$geno, d$status, "a", threshold = 1))))))
  cv <- mdrCV(d$geno, d$status, order = 1, folds = 2, seed = 1, ties = "high")
  expect_match(paste(capture.output(print(cv)), collapse = "\n"), "(ties high)", fixed = TRUE)
  expect_match(paste(capture.output(print(summary(cv))), collapse = "\n"), "(ties high)", fixed = TRUE)
  tested <- mdrPermutationTest(d$geno, d$status, order = 1, n = 3, seed = 1, ties = "low")
  expect_match(paste(capture.output(print(tested)), collapse = "\n"), "(ties low)", fixed = TRUE)
  expect_match(paste(capture.output(print(summary(tested))), collapse = "\n"), "(ties low)", fixed = TRUE)
  # A model of a cross-validation keeps its rule too.
  expect_identical(mdrModel(d$geno, d$status, cv)$ties, "high")
})

# Covariate-adjusted and quantitative-trait analyses beside the plain ones
# (fixtures and references in helper-weighted-reference.R).

test_that("a cell exactly on the boundary takes the side asked for, in tables and scans alike", {
  expect_identical(weightedLabels(c(0, 5, -3, 0), c(2, 3, 1, 0), FALSE), c(FALSE, TRUE, FALSE, FALSE))
  expect_identical(weightedLabels(c(0, 5, -3, 0), c(2, 3, 1, 0), FALSE, TRUE), c(TRUE, TRUE, FALSE, FALSE))
  expect_identical(weightedLabels(c(3, 3, 0), c(1, 1, 0), TRUE), c(TRUE, TRUE, FALSE))
  expect_identical(weightedLabels(c(3, 3), c(1, 1), TRUE, FALSE), c(FALSE, FALSE))
  # One SNP: genotype 0 holds a case and a control whose scores cancel.
  geno <- matrix(c(0, 0, 1, 1, 2, 2), 6, 1)
  status <- c(1, 0, 1, 1, 0, 0)
  packed <- packGenotypes(geno, status)
  weights <- c(3, -3, 2, 2, -1, -1)
  scan <- function(boundary) {
    .Call("mdrScanWeighted", packed, 1L, weights, 0L, boundary, 1L, 0, Inf, -1L, 1L, -1L,
          PACKAGE = "Varnok")$scores[, 1:4]
  }
  expect_identical(scan(NA), c(2, 0, 3, 1))
  expect_identical(scan(TRUE), c(3, 1, 2, 0))
})

test_that("the tie rule chooses the side of cells exactly on the boundary in searches and models", {
  # Balanced status and a constant covariate: every score is +-1/2, so a cell
  # with as many cases as controls sums to exactly 0. A trait of whole
  # numbers around a whole mean puts cell means on the overall mean.
  set.seed(12)
  n <- 120
  geno <- matrix(sample(0:2, n * 4, replace = TRUE), n, 4, dimnames = list(NULL, paste0("rs", 1:4)))
  status <- rep(0:1, n / 2)
  flat <- data.frame(one = rep(1, n))
  trait <- rep(c(-1, 0, 1), n / 3)
  w <- referenceWeights(status, covariates = flat)
  v <- referenceWeights(trait = trait)
  found <- list()
  for (ties in c("default", "high", "low")) {
    for (k in 1:2) {
      # The constant covariate is aliased with the intercept, and said to be.
      cc <- withNullWarning(mdrSearch(geno, status, order = k, top = 100, covariates = flat, ties = ties,
                                      threads = 2), "aliased \\(collinear\\) covariate one left out")
      ref <- referenceWeightedTop(geno, w$weights, k, status, w$scale, ties)
      expect_equal(unname(as.matrix(cc$models[, colnames(ref$scores)])), unname(ref$scores))
      qt <- mdrSearch(geno, trait = trait, order = k, top = 100, ties = ties)
      ref <- referenceWeightedTop(geno, v$weights, k, NULL, v$scale, ties)
      expect_equal(unname(as.matrix(qt$models[, colnames(ref$scores)])), unname(ref$scores), tolerance = 1e-10)
      expect_identical(qt$ties, ties)
      found[[paste(ties, k)]] <- cc$models
    }
    # A model rebuilt from the search keeps its rule, and scores as it listed.
    model <- withNullWarning(mdrModel(geno, status, cc, covariates = flat), "covariate one left out")
    expect_identical(model$ties, ties)
    expect_equal(unname(model$scores), unname(unlist(cc$models[1, names(model$scores)])))
  }
  expect_identical(found[["default 2"]], found[["low 2"]])
  expect_false(identical(found[["high 2"]], found[["low 2"]]))
  expect_output(print(cc), "(ties low)", fixed = TRUE)
})
