# mdrModel's risk tables, labels and scores against the kernels (through
# mdrEnsemble, which takes 0-based columns, a whole-number threshold and codes
# missing calls 3) and against count tables made by table().

study <- simulateStudy(n = 160, p = 5, seed = 3, missing = 25)
train <- 1:100
test <- 101:160
# Leave one genotype cell of the first pair without training individuals, so
# that prediction on an empty cell is exercised.
train <- train[!(study$geno[train, 1] %in% 2 & study$geno[train, 2] %in% 0)]
forKernels <- function(g) replace(g, is.na(g), 3)

test_that("labels and scores equal the kernels' for one to four SNPs", {
  for (snps in list(2, c(1, 2), c(2, 4, 5), c(4, 1, 3, 2))) {
    for (threshold in c(1, 2)) {
      model <- mdrModel(study$geno[train, ], study$status[train], snps, threshold)
      k <- length(snps)
      ensemble <- mdrEnsemble(forKernels(study$geno[test, ]), k, study$status[test], threshold,
                              matrix(snps - 1, 1), study$status[train],
                              forKernels(study$geno[train, ]))
      labels <- ensemble[[c("classLableOne", "classLableTwo", "classLableThree", "classLableFour")[k]]]
      expect_identical(predict(model, study$geno[test, ]),
                       as.integer(ifelse(labels[, 1] == 2, NA, labels[, 1])))
      scores <- ensemble[[c("evalOne", "evalTwo", "evalThree", "evalFour")[k]]]
      expect_identical(unname(unclass(mdrScore(model, study$geno[test, ], study$status[test]))), scores[1, ])
    }
  }
  # The empty training cell is labelled low risk and its test individuals get 0.
  pair <- mdrModel(study$geno[train, ], study$status[train], 1:2)
  empty <- pair$cells$rs10 == 2 & pair$cells$rs20 == 0
  expect_identical(pair$cells$cases[empty] + pair$cells$controls[empty], 0L)
  expect_false(pair$cells$highRisk[empty])
  inEmpty <- which(study$geno[test, 1] %in% 2 & study$geno[test, 2] %in% 0)
  expect_gt(length(inEmpty), 0)
  expect_true(all(predict(pair, study$geno[test, ])[inEmpty] == 0))
})

test_that("cell counts, ratios and labels match count tables, with the fractional default threshold", {
  geno <- study$geno
  status <- study$status
  threshold <- sum(status == 1) / sum(status == 0)
  for (snps in list("rs30", c("rs20", "rs40"), c("rs50", "rs10", "rs20"))) {
    model <- mdrModel(geno, status, snps)
    expect_identical(model$threshold, threshold)
    genotypes <- lapply(as.data.frame(geno[, snps, drop = FALSE]), factor, levels = 0:2)
    counts <- table(interaction(genotypes), factor(status, levels = 0:1))
    expect_equal(model$cells$cases, as.vector(counts[, "1"]))
    expect_equal(model$cells$controls, as.vector(counts[, "0"]))
    expect_equal(model$cells[snps], expand.grid(rep(list(0:2), length(snps))), ignore_attr = TRUE)
    ratio <- counts[, "1"] / counts[, "0"]
    high <- if (length(snps) == 1) ratio >= threshold else ratio > threshold
    expect_identical(model$cells$highRisk, as.vector(!is.na(high) & high))
    expect_identical(model$scores, referenceScores(geno, status, match(snps, colnames(geno)), threshold))
  }
})

test_that("a single SNP is high risk at a ratio equal to the threshold, a pair only above it", {
  geno <- cbind(a = c(0, 1, 2, 2, 0, 0), b = c(0, 0, 0, 0, 1, 1))
  status <- c(0, 1, 1, 0, 0, 1)
  expect_identical(mdrModel(geno, status, "a", threshold = 1)$cells$highRisk, c(FALSE, TRUE, TRUE))
  pair <- mdrModel(geno, status, c("a", "b"), threshold = 1)
  # Cell (2, 0) has the ratio 1 as genotype 2 of 'a' alone has, and stays low.
  expect_identical(which(pair$cells$highRisk), 2L)
})

test_that("predictions are named by the new rows, NA where a genotype is missing, SNPs found by name", {
  model <- mdrModel(study$geno, study$status, c("rs40", "rs20"))
  newdata <- study$geno[1:6, c("rs20", "rs40", "rs10")]
  rownames(newdata) <- letters[1:6]
  newdata[2, "rs40"] <- NA
  predicted <- predict(model, as.data.frame(newdata))
  expect_named(predicted, letters[1:6])
  expected <- predict(model, study$geno[1:6, ])
  expected[2] <- NA
  expect_identical(unname(predicted), expected)
  expect_null(names(predict(model, study$geno[1:3, ])))
})

test_that("a search result, a row of its table, a joined string or a cross-validation names the model", {
  found <- mdrSearch(study$geno, study$status, order = 1:2, top = 3, threshold = 1)
  models <- found$models
  pairOf <- function(i) c(models$snp1[i], models$snp2[i])
  expected <- function(snps) mdrModel(study$geno, study$status, snps, threshold = 1)
  firstPair <- which(models$order == 2 & models$rank == 1)
  secondSingle <- which(models$order == 1 & models$rank == 2)
  cases <- list(
    list(snps = found, order = NULL, rank = NULL, want = pairOf(firstPair)),
    list(snps = found, order = 1, rank = 2, want = models$snp1[secondSingle]),
    list(snps = found, order = 2, rank = 3, want = pairOf(which(models$order == 2 & models$rank == 3))),
    list(snps = models[firstPair, ], order = NULL, rank = NULL, want = pairOf(firstPair)),
    list(snps = models[firstPair, c("order", "snps")], order = NULL, rank = NULL, want = pairOf(firstPair)),
    list(snps = models$snps[firstPair], order = NULL, rank = NULL, want = pairOf(firstPair)),
    list(snps = sub(",", ", ", models$snps[firstPair]), order = NULL, rank = NULL, want = pairOf(firstPair)))
  for (cs in cases) {
    got <- mdrModel(study$geno, study$status, cs$snps, threshold = 1, order = cs$order, rank = cs$rank)
    want <- expected(cs$want)
    expect_identical(got$snps, cs$want)
    expect_identical(got[c("columns", "cells", "scores")], want[c("columns", "cells", "scores")])
  }
  # The search's model has the scores the search reports, its threshold taken over.
  rebuilt <- mdrModel(study$geno, study$status, found)
  expect_identical(rebuilt$threshold, 1)
  expect_identical(rebuilt$scores, unlist(models[firstPair, scoreNames]))

  cv <- mdrCV(study$geno, study$status, order = 1:2, folds = 3, seed = 2)
  expect_identical(mdrModel(study$geno, study$status, cv)$snps, strsplit(cv$best$snps, ",")[[1]])
  expect_identical(mdrModel(study$geno, study$status, cv, order = 1)$snps, cv$orders$snps[1])
  expect_identical(mdrModel(study$geno, study$status, cv$models[1, ])$snps,
                   strsplit(cv$models$snps[1], ",")[[1]])

  errors <- list(
    list(quote(mdrModel(study$geno, study$status, found, rank = 4)), "'rank' 4 is past the 3 models of order 2"),
    list(quote(mdrModel(study$geno, study$status, found, order = 3)), "'order' must be one of the orders searched \\(1, 2\\)"),
    list(quote(mdrModel(study$geno, study$status, found, rank = 0)), "'rank' must be a positive whole number"),
    list(quote(mdrModel(study$geno, study$status, "rs10", rank = 1)), "'rank' chooses a model"),
    list(quote(mdrModel(study$geno, study$status, "rs10", order = 1)), "'order' chooses a model"),
    list(quote(mdrModel(study$geno, study$status, models[1:2, ])), "must be one row, not 2"),
    list(quote(mdrModel(study$geno, study$status, "rs10,rs99")), "does not have: rs99"),
    list(quote(mdrModel(study$geno, study$status, found, rnak = 2)), "'...' takes only 'order' and 'rank'"))
  for (e in errors) expect_error(eval(e[[1]]), e[[2]])
})

test_that("predict gives the training cell's case fraction for type \"prob\" and refuses other types", {
  model <- mdrModel(study$geno[train, ], study$status[train], c("rs10", "rs20"))
  newdata <- study$geno[test, ]
  prob <- predict(model, newdata, type = "prob")
  # Plain R: the training cases and individuals of each test individual's cell.
  key <- function(g) ifelse(is.na(g[, "rs10"]) | is.na(g[, "rs20"]), NA,
                            paste(g[, "rs10"], g[, "rs20"]))
  trainKey <- key(study$geno[train, ])
  expected <- vapply(key(newdata), function(k) {
    inCell <- !is.na(trainKey) & trainKey == k
    if (is.na(k) || !any(inCell)) NA_real_ else mean(study$status[train][inCell])
  }, numeric(1))
  expect_equal(unname(prob), unname(expected))
  expect_true(anyNA(prob[!is.na(key(newdata))]))  # the empty training cell
  expect_identical(predict(model, newdata, type = "class"), predict(model, newdata))
  expect_error(predict(model, newdata, type = "response"), "'type' must be \"class\" or \"prob\"")
})

test_that("unnamed new genotypes are taken by position only at the model's or the training width", {
  model <- mdrModel(study$geno, study$status, c("rs40", "rs20"))
  labels <- predict(model, study$geno)
  expect_identical(predict(model, unname(study$geno)), labels)
  expect_identical(predict(model, unname(study$geno[, c("rs40", "rs20")])), labels)
  for (width in list(c(1:5, 1), 1:3, 5:2)) {
    expect_error(predict(model, unname(study$geno[, width])),
                 sprintf("'newdata' has %d columns and no SNP names; give it column names", length(width)))
  }
})

test_that("a damaged model is refused before it predicts", {
  model <- mdrModel(study$geno, study$status, c("rs40", "rs20"))
  damaged <- list(list(snpCount = c(7L, 7L), "snpCount"), list(snpCount = 1L, "snpCount"),
                  list(columns = c(1, NA), "columns"), list(snps = character(0), "snps"),
                  list(cells = model$cells[-1, ], "cells"))
  for (change in damaged) {
    broken <- model
    broken[names(change)[1]] <- change[1]
    expect_error(predict(broken, unname(study$geno)), paste0("'", change[[2]], "' must"), info = change[[2]])
  }
})

test_that("the odds ratio, its Woolf interval and the chi-square test match plain R", {
  for (snps in list("rs20", c("rs20", "rs40"), c("rs10", "rs30", "rs50"))) {
    model <- mdrModel(study$geno, study$status, snps)
    counted <- stats::complete.cases(study$geno[, snps])
    high <- predict(model, study$geno)[counted]
    status <- study$status[counted]
    # Logistic regression on the risk label: its Wald interval is Woolf's.
    fit <- stats::glm(status ~ high, family = stats::binomial)
    expect_equal(model$association[["oddsRatio"]], exp(unname(stats::coef(fit)[2])))
    expect_equal(unname(model$association[c("lower", "upper")]),
                 unname(exp(stats::confint.default(fit)[2, ])), tolerance = 1e-6)
    observed <- table(high, status)
    expected <- outer(rowSums(observed), colSums(observed)) / sum(observed)
    chi <- sum((observed - expected)^2 / expected)
    expect_equal(model$association[["chiSquare"]], chi)
    expect_equal(model$association[["p"]], stats::pchisq(chi, 1, lower.tail = FALSE))
  }
  # A zero count: 0.5 added to each of the four.
  geno <- cbind(a = c(0, 0, 0, 1, 1, 1, 2, 2))
  status <- c(1, 1, 1, 0, 0, 1, 0, 0)
  zero <- mdrModel(geno, status, "a", threshold = 1)
  s <- zero$scores + 0.5
  or <- s[["TP"]] * s[["TN"]] / (s[["FP"]] * s[["FN"]])
  half <- stats::qnorm(0.975) * sqrt(1 / s[["TP"]] + 1 / s[["FP"]] + 1 / s[["TN"]] + 1 / s[["FN"]])
  expect_identical(zero$scores[["FP"]], 0)
  expect_equal(unname(zero$association[c("oddsRatio", "lower", "upper")]),
               c(or, or * exp(-half), or * exp(half)))
})

test_that("models print their association, summarise and convert to their cells", {
  model <- mdrModel(study$geno, study$status, c("rs20", "rs40"))
  a <- model$association
  out <- capture.output(print(model))
  expect_true(any(grepl(paste0("Odds ratio ", format(a[["oddsRatio"]], digits = 4),
                               " (95% CI ", format(a[["lower"]], digits = 4), " to ",
                               format(a[["upper"]], digits = 4), ")"), out, fixed = TRUE)))
  p <- format.pval(a[["p"]], digits = 4)
  p <- if (startsWith(p, "<")) paste("p", sub("^< *", "< ", p)) else paste("p =", p)
  expect_true(any(endsWith(out, paste0("chi-square ", format(a[["chiSquare"]], digits = 4), ", ", p))))
  expect_identical(as.data.frame(model), model$cells)
  s <- summary(model)
  expect_s3_class(s, "summary.mdrModel")
  expect_identical(sum(s$cells), 9L)
  expect_identical(s$cells[["high"]], sum(model$cells$highRisk))
  expect_identical(s$association, model$association)
  expect_output(print(s), "Cells: .* high risk, .* low risk, .* empty")
})

test_that("scores print their counts as whole numbers", {
  model <- mdrModel(study$geno[train, ], study$status[train], c("rs20", "rs40"))
  scores <- mdrScore(model, study$geno[test, ], study$status[test])
  out <- capture.output(print(scores))
  expect_false(any(grepl("[0-9]\\.0000", out)))
  expect_true(any(grepl(paste0("^ *", paste(as.integer(scores[1:4]), collapse = " +"), " *$"), out)))
  expect_equal(scores[["TP"]] + scores[["FN"]], sum(!is.na(predict(model, study$geno[test, ])) &
                                                   study$status[test] == 1))
})

# Covariate-adjusted and quantitative-trait analyses beside the plain ones
# (fixtures and references in helper-weighted-reference.R).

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

# t is NaN where undefined (an empty side, or no degree of freedom for the
# pooled variance) and infinite where the pooled variance is 0.
test_that("a trait model's t is NaN where undefined and Inf at zero variance", {
  cases <- list(
    list(geno = cbind(a = c(0, 1)), trait = c(1, 2), t = NaN, meanHigh = 2, meanLow = 1),
    list(geno = cbind(a = c(0, 0, 0)), trait = c(1, 2, 4), t = NaN, meanHigh = 7 / 3, meanLow = NaN),
    list(geno = cbind(a = c(0, 0, 1, 1)), trait = c(1, 1, 3, 3), t = Inf, meanHigh = 3, meanLow = 1),
    list(geno = cbind(a = c(0, 0, 1, 1)), trait = c(1, 2, 3, 5), t = 2.5 / sqrt(1.25), meanHigh = 4,
         meanLow = 1.5))
  for (case in cases) {
    model <- mdrModel(case$geno, trait = case$trait, snps = "a")
    expect_identical(model$scores[["t"]], case$t, tolerance = 1e-12)
    # Means are of fixed-point scores: exact to the scale's resolution.
    expect_equal(model$scores[["meanHigh"]], case$meanHigh, tolerance = 1e-5)
    expect_equal(model$scores[["meanLow"]], case$meanLow, tolerance = 1e-5)
  }
  # Cell means on the trait's own scale.
  model <- mdrModel(cbind(a = c(0, 0, 1, 1, 2)), trait = c(20, 22, 30, 31, 25), snps = "a")
  expect_equal(model$cells$mean, c(21, 30.5, 25), tolerance = 1e-5)
})
