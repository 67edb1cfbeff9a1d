# Covariate-adjusted case-control and quantitative-trait searches, models,
# cross-validations and permutation tests against plain-R references that
# fit the same null models and sum the same rounded scores per cell.

# Genotypes with missing calls, two covariates (one with missing values, one
# a factor) and either a status or a trait that depends on a planted pair
# (columns 2 and 5) and on the covariates.
weightedData <- function(n, p, seed, missingCalls = 0, missingCovariates = 0, quantitative = FALSE) {
  set.seed(seed)
  geno <- matrix(sample(0:2, n * p, replace = TRUE), n, p, dimnames = list(NULL, paste0("rs", seq_len(p))))
  geno[sample(length(geno), missingCalls)] <- NA
  covariates <- data.frame(age = round(rnorm(n, 50, 10)), site = factor(sample(c("a", "b", "c"), n, TRUE)))
  covariates$age[sample(n, missingCovariates)] <- NA
  pair <- !is.na(geno[, 2]) & !is.na(geno[, 5]) & (geno[, 2] == 2) != (geno[, 5] == 2)
  age <- ifelse(is.na(covariates$age), 50, covariates$age)
  if (quantitative) {
    return(list(geno = geno, covariates = covariates, trait = 0.05 * age + 1.5 * pair + rnorm(n)))
  }
  list(geno = geno, covariates = covariates,
       status = rbinom(n, 1, stats::plogis(-1 + 0.03 * (age - 50) + 1.6 * pair)))
}

weightedCases <- data.frame(n = c(90, 140, 160), p = c(5, 6, 6), seed = c(1, 2, 3),
                            missingCalls = c(0, 25, 40), missingCovariates = c(0, 6, 11))

test_that("adjusted and quantitative searches match the plain-R reference at orders 1 to 4", {
  for (quantitative in c(FALSE, TRUE)) {
    for (i in seq_len(nrow(weightedCases))) {
      cs <- weightedCases[i, ]
      d <- weightedData(cs$n, cs$p, cs$seed, cs$missingCalls, cs$missingCovariates, quantitative)
      ref <- referenceWeights(d$status, d$trait, d$covariates)
      geno <- d$geno[ref$keep, , drop = FALSE]
      status <- if (!quantitative) d$status[ref$keep]
      found <- suppressMessages(mdrSearch(d$geno, d$status, order = 1:4, top = 1000,
                                          covariates = d$covariates, trait = d$trait))
      expect_identical(found$n, sum(ref$keep))
      expect_identical(found$scale, ref$scale)
      columns <- if (quantitative) c("nHigh", "nLow", "meanHigh", "meanLow", "t") else scoreNames
      for (k in 1:4) {
        info <- paste("quantitative", quantitative, "case", i, "order", k)
        want <- referenceWeightedTop(geno, ref$weights, k, status, ref$scale)
        got <- found$models[found$models$order == k, ]
        expect_identical(unname(as.matrix(got[paste0("snp", seq_len(k))])),
                         matrix(colnames(geno)[want$snps], ncol = k), info = info)
        expect_equal(unname(as.matrix(got[columns])), unname(want$scores), tolerance = 1e-10, info = info)
        if (!quantitative) expect_identical(unname(as.matrix(got[c("TP", "FP", "TN", "FN")])), unname(want$scores[, 1:4]), info = info)
      }
    }
  }
})

test_that("adjusted and quantitative models, their labels and predictions match the reference", {
  for (quantitative in c(FALSE, TRUE)) {
    d <- weightedData(150, 6, 7, missingCalls = 30, missingCovariates = 8, quantitative = quantitative)
    ref <- referenceWeights(d$status, d$trait, d$covariates)
    geno <- d$geno[ref$keep, ]
    status <- if (!quantitative) d$status[ref$keep]
    for (snps in list(5, c(2, 5), c(1, 2, 5), 1:4)) {
      info <- paste(quantitative, paste(snps, collapse = ","))
      model <- suppressMessages(mdrModel(d$geno, d$status, snps = colnames(geno)[snps],
                                         covariates = d$covariates, trait = d$trait))
      want <- referenceWeightedScores(geno, ref$weights, snps, status, ref$scale)
      expect_equal(model$scores[names(want)], want, tolerance = 1e-10, info = info)
      # Each individual's label is the label of its cell, high when the
      # cell's rounded sum is above 0 (at least its share of the total).
      cell <- interaction(as.data.frame(geno[, snps, drop = FALSE]), drop = TRUE)
      sums <- tapply(ref$weights, cell, sum)
      counts <- tapply(ref$weights, cell, length)
      known <- !is.na(cell)
      high <- if (quantitative) sums * sum(known) >= counts * sum(ref$weights[known]) else sums > 0
      labels <- predict(model, geno)
      expect_identical(unname(labels[known]), as.integer(high[as.integer(cell[known])]), info = info)
      expect_true(all(is.na(labels[!known])), info = info)
      expect_identical(sum(model$cells$sum), sum(ref$weights[known]), info = info)
    }
  }
})

test_that("adjusting for the sub-population removes a confounded SNP and keeps the planted pair first", {
  # rs1's allele frequency differs between two populations whose case rates
  # differ; rs3 x rs7 is a planted pair.
  confounded <- function(seed) {
    set.seed(seed)
    n <- 1200
    population <- rbinom(n, 1, 0.5)
    geno <- matrix(sample(0:2, n * 10, replace = TRUE), n, 10, dimnames = list(NULL, paste0("rs", 1:10)))
    geno[, 1] <- rbinom(n, 2, ifelse(population == 1, 0.8, 0.15))
    pair <- (geno[, 3] == 2) != (geno[, 7] == 2)
    list(geno = geno, population = data.frame(population),
         status = rbinom(n, 1, stats::plogis(-1.2 + 2 * population + 2 * pair)))
  }
  first <- function(found, k) found$models$snps[found$models$order == k][1]
  firstPlain <- firstAdjusted <- logical(0)
  for (seed in 1:6) {
    d <- confounded(seed)
    plain <- mdrSearch(d$geno, d$status, order = 1:2, top = 10)
    adjusted <- mdrSearch(d$geno, d$status, order = 1:2, top = 10, covariates = d$population)
    firstPlain[seed] <- first(plain, 1) == "rs1"
    firstAdjusted[seed] <- first(adjusted, 1) == "rs1"
    expect_identical(first(adjusted, 2), "rs3,rs7", info = seed)
    # Adjusted, rs1's cells hold scores that sum to little: their labels no
    # longer follow the populations. Without the covariate (a constant one
    # leaves the intercept alone) they do.
    meanScore <- function(covariates) {
      cells <- mdrModel(d$geno, d$status, snps = "rs1", covariates = covariates)$cells
      max(abs(cells$score / cells$n))
    }
    expect_lt(meanScore(d$population), 0.05)
    expect_gt(meanScore(data.frame(constant = rep(1, nrow(d$geno)))), 0.1)
  }
  expect_true(all(firstPlain))
  # Models are still scored by balanced accuracy against the raw status, so
  # when chance labels rs1's high-frequency cell high it keeps a lead there.
  expect_lte(sum(firstAdjusted), 2)
  expect_identical(adjusted$adjustment$covariates, "population")
  expect_match(format(adjusted), "adjusted for population", all = FALSE)
})

test_that("a quantitative search finds a planted interaction", {
  set.seed(12)
  n <- 600
  geno <- matrix(sample(0:2, n * 12, replace = TRUE), n, 12, dimnames = list(NULL, paste0("rs", 1:12)))
  trait <- 10 + 0.8 * ((geno[, 4] == 0) != (geno[, 9] == 2)) + rnorm(n)
  found <- mdrSearch(geno, trait = trait, order = 2:3, top = 5)
  expect_identical(found$models$snps[found$models$order == 2][1], "rs4,rs9")
  expect_match(format(found), "quantitative trait, unadjusted", all = FALSE)
  model <- mdrModel(geno, trait = trait, snps = found)
  expect_equal(model$scores[["t"]], found$models$t[found$models$order == 3][1], tolerance = 1e-10)
  expect_error(predict(model, geno, type = "prob"), "case-control")
})

test_that("weighted scans are identical for any thread count, chunking and future plan", {
  d <- weightedData(300, 40, 5, missingCalls = 200, missingCovariates = 9)
  q <- weightedData(300, 40, 6, missingCalls = 200, quantitative = TRUE)
  strip <- function(r) { r$call <- NULL; r }
  run <- function(threads) {
    suppressMessages(list(
      cc = strip(mdrSearch(d$geno, d$status, order = 1:3, top = 25, covariates = d$covariates, threads = threads)),
      q = strip(mdrSearch(q$geno, trait = q$trait, order = 1:3, top = 25, threads = threads, anchor = "rs7")),
      cv = strip(mdrCV(d$geno, d$status, order = 2, folds = 3, seed = 1, covariates = d$covariates,
                       threads = threads))))
  }
  one <- run(1L)
  for (threads in c(2L, 5L)) expect_identical(run(threads), one, info = threads)

  packed <- packGenotypes(q$geno, rep(0, nrow(q$geno)))
  weighted <- weighting(q$trait - mean(q$trait), TRUE)
  whole <- scanOrder(packed, 3, 1, 30, -1L, 1L, weighted = weighted)
  expect_identical(scanOrder(packed, 3, 1, 30, -1L, 3L, chunks = 7, weighted = weighted), whole)
  skip_if_not_installed("future")
  libraries <- strsplit(Sys.getenv("R_LIBS"), .Platform$path.sep)[[1]]
  skip_if_not(any(file.exists(file.path(libraries, "Varnok"))), "R_LIBS does not hold Varnok")
  old <- future::plan("multisession", workers = 2)
  on.exit(future::plan(old), add = TRUE)
  for (k in 2:3) {
    shipped <- mergeTopLists(scanOnWorkers(packed, k, 1, 30, -1L, 1L, 2, weighted = weighted), k, 30)
    expect_identical(shipped[c("snps", "rank", "scores")],
                     scanOrder(packed, k, 1, 30, -1L, 1L, weighted = weighted)[c("snps", "rank", "scores")],
                     info = k)
  }
})

test_that("adjusted and quantitative cross-validations match the reference fold by fold", {
  for (quantitative in c(FALSE, TRUE)) {
    d <- weightedData(160, 6, 21, missingCalls = 30, missingCovariates = 7, quantitative = quantitative)
    cv <- suppressMessages(mdrCV(d$geno, d$status, order = 1:2, folds = 3, seed = 4,
                                 covariates = d$covariates, trait = d$trait))
    keep <- stats::complete.cases(d$covariates)
    geno <- d$geno[keep, ]
    best <- cv$models[cv$models$rank == 1L, ]
    for (f in 1:3) {
      for (k in 1:2) {
        info <- paste(quantitative, f, k)
        want <- referenceWeightedFold(geno, cv$fold != f, k, d$status[keep], d$trait[keep],
                                      d$covariates[keep, ])
        got <- best[best$fold == f & best$order == k, ]
        expect_identical(got$snps, paste(colnames(geno)[want$snps], collapse = ","), info = info)
        expect_equal(got$training, want$training, tolerance = 1e-10, info = info)
        expect_equal(got$testing, want$testing, tolerance = 1e-10, info = info)
      }
    }
    expect_output(print(cv), if (quantitative) "testing t " else "testing accuracy ")
  }
})

test_that("a permutation test's statistics are those of searches of the permuted data", {
  for (quantitative in c(FALSE, TRUE)) {
    d <- weightedData(120, 5, 31, missingCalls = 20, quantitative = quantitative)
    covariates <- d$covariates["site"]
    tested <- mdrPermutationTest(d$geno, d$status, order = 1:2, n = 4, seed = 9,
                                 covariates = covariates, trait = d$trait)
    best <- function(status, trait, covariates) {
      found <- mdrSearch(d$geno, status, order = 1:2, top = 1, covariates = covariates, trait = trait)
      vapply(1:2, function(k) found$models[found$models$order == k, ncol(found$models)], 0)
    }
    expect_equal(unname(tested$observed), best(d$status, d$trait, covariates), tolerance = 1e-12)
    perms <- withSeed(9, lapply(1:4, function(.) sample.int(nrow(d$geno))))
    for (i in 1:4) {
      # Status, trait and covariates move together to other genotypes.
      inverse <- order(perms[[i]])
      expect_equal(unname(tested$null[i, ]),
                   best(d$status[inverse], d$trait[inverse], covariates[inverse, , drop = FALSE]),
                   tolerance = 1e-12, info = paste(quantitative, i))
    }
    expect_identical(mdrPermutationTest(d$geno, d$status, order = 1:2, n = 4, seed = 9,
                                        covariates = covariates, trait = d$trait)$null, tested$null)
  }
})

test_that("bad covariates and traits stop with a clear message", {
  d <- weightedData(40, 5, 41)
  y <- rnorm(40)
  cases <- list(
    list(args = list(covariates = matrix(letters[1:40])), "numeric matrix or a data frame"),
    list(args = list(covariates = matrix(1, 39, 1)), "39 rows but 'geno' has 40"),
    list(args = list(covariates = data.frame(x = I(as.list(1:40)))), "numeric, logical, factors or text"),
    list(args = list(covariates = data.frame(x = rep(NA_real_, 40))), "no individual"),
    list(args = list(trait = y[-1]), "39 values but 'geno' has 40"),
    list(args = list(trait = as.character(y)), "numeric vector"),
    list(args = list(trait = rep(NA_real_, 40)), "no value that is not missing"),
    list(args = list(trait = rep(3, 40)), "constant"),
    list(args = list(trait = y, status = d$status), "not both"),
    list(args = list(trait = y, threshold = 1), "'threshold' has no part"))
  for (cs in cases) {
    args <- c(list(d$geno, order = 1), if (is.null(cs$args$trait)) list(status = d$status), cs$args)
    expect_error(suppressMessages(do.call(mdrSearch, args)), cs[[2]], info = cs[[2]])
  }
  # A numeric status that is not 0/1 still fails as a status: it never turns
  # into a quantitative trait.
  expect_error(mdrSearch(d$geno, y, order = 1, covariates = d$covariates), "use 0 for controls and 1 for cases")
  expect_message(mdrSearch(d$geno, d$status, order = 1, covariates = replace(d$covariates, cbind(c(2, 5), 1), NA)),
                 "^2 individuals with a missing covariate left out")
})

test_that("an anchored weighted search lists the combinations holding the anchor as the full search ranks them", {
  d <- weightedData(120, 7, 51, missingCalls = 60, quantitative = TRUE)
  for (k in 1:4) {
    anchored <- mdrSearch(d$geno, trait = d$trait, order = k, top = 1000, anchor = "rs3")$models
    full <- mdrSearch(d$geno, trait = d$trait, order = k, top = 1000)$models
    full <- full[grepl("(^|,)rs3(,|$)", full$snps), ]
    anchored$rank <- full$rank <- NULL
    rownames(anchored) <- rownames(full) <- NULL
    expect_identical(anchored, full, info = k)
  }
})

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
      cc <- mdrSearch(geno, status, order = k, top = 100, covariates = flat, ties = ties, threads = 2)
      ref <- referenceWeightedTop(geno, w$weights, k, status, w$scale, ties)
      expect_equal(unname(as.matrix(cc$models[, colnames(ref$scores)])), unname(ref$scores))
      qt <- mdrSearch(geno, trait = trait, order = k, top = 100, ties = ties)
      ref <- referenceWeightedTop(geno, v$weights, k, NULL, v$scale, ties)
      expect_equal(unname(as.matrix(qt$models[, colnames(ref$scores)])), unname(ref$scores), tolerance = 1e-10)
      expect_identical(qt$ties, ties)
      found[[paste(ties, k)]] <- cc$models
    }
    # A model rebuilt from the search keeps its rule, and scores as it listed.
    model <- mdrModel(geno, status, cc, covariates = flat)
    expect_identical(model$ties, ties)
    expect_equal(unname(model$scores), unname(unlist(cc$models[1, names(model$scores)])))
  }
  expect_identical(found[["default 2"]], found[["low 2"]])
  expect_false(identical(found[["high 2"]], found[["low 2"]]))
  expect_output(print(cc), "(ties low)", fixed = TRUE)
})

test_that("packed data with unknown status give the search of their known individuals", {
  d <- weightedData(150, 6, 71, missingCalls = 30, missingCovariates = 5)
  status <- replace(d$status, c(3, 40, 77), NA)
  data <- mdrData(d$geno, status)
  fromData <- suppressMessages(mdrSearch(data, order = 1:2, top = 50, covariates = d$covariates))
  known <- !is.na(status) & stats::complete.cases(d$covariates)
  fromMatrix <- mdrSearch(d$geno[known, ], status[known], order = 1:2, top = 50,
                          covariates = d$covariates[known, ])
  expect_message(mdrSearch(data, order = 1, covariates = d$covariates), "^7 individuals with a missing status or covariate left out")
  fromData$call <- fromMatrix$call <- NULL
  fromData$adjustment$left <- fromMatrix$adjustment$left <- NULL
  expect_identical(fromData, fromMatrix)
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
  paths <- .Call("mdrCpuPaths", PACKAGE = "Varnok")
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
          got <- scan()
          # Combinations scoring 0 or less are not listed.
          expect_true(all(want[-(got$rank + 1), 5] < 1e-12), info = info)
          expect_identical(got$scores[, 1:4], want[got$rank + 1, 1:4], info = info)
          expect_equal(got$scores[, 7], want[got$rank + 1, 5], tolerance = 1e-9, info = info)
          for (path in paths) expect_identical(scan(path), got, info = paste(info, "path", path))
          expect_identical(scan(threads = 3L), got, info = info)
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
