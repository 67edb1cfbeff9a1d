# Cross-validation: stratified, reproducible folds; every fold's search is
# mdrSearch on its training individuals and its testing scores are those of a
# plain-R risk table built on the training individuals.

study <- simulateStudy(n = 150, p = 6, seed = 11, missing = 30)

# Risk table counted by table() on the training individuals, applied to the
# testing ones: the scores a fold's model must have on its testing fold.
referenceTesting <- function(geno, status, train, snps, threshold) {
  cells <- function(rows) {
    g <- as.data.frame(geno[rows, snps, drop = FALSE])
    interaction(lapply(g, factor, levels = 0:2))
  }
  counts <- table(cells(train), factor(status[train], levels = 0:1))
  ratio <- counts[, "1"] / counts[, "0"]
  high <- if (length(snps) == 1L) ratio >= threshold else ratio > threshold
  high[is.na(high)] <- FALSE
  test <- !train
  predicted <- high[cells(test)]
  known <- !is.na(predicted)
  truth <- status[test][known] == 1
  predicted <- predicted[known]
  tp <- sum(predicted & truth); fp <- sum(predicted & !truth)
  tn <- sum(!predicted & !truth); fn <- sum(!predicted & truth)
  c(tp, fp, tn, fn, (tp / (tp + fn) + tn / (tn + fp)) * 0.5)
}

test_that("folds are stratified by status and reproducible from the seed without touching the session's stream", {
  for (folds in c(2, 5, 7)) {
    fold <- mdrCV(study$geno, study$status, order = 1, folds = folds, seed = 3)$fold
    byFold <- table(factor(fold, levels = seq_len(folds)), study$status)
    expect_lte(max(byFold[, "1"]) - min(byFold[, "1"]), 1)
    expect_lte(max(byFold[, "0"]) - min(byFold[, "0"]), 1)
    expect_lte(diff(range(rowSums(byFold))), 1)
  }
  set.seed(99)
  before <- .Random.seed
  a <- mdrCV(study$geno, study$status, order = 1:2, folds = 5, seed = 3)
  expect_identical(.Random.seed, before)
  expect_identical(mdrCV(study$geno, study$status, order = 1:2, folds = 5, seed = 3), a)
  expect_false(identical(mdrCV(study$geno, study$status, order = 1, folds = 5, seed = 4)$fold, a$fold))
  # Without a seed the folds come from the session's stream, which moves on.
  set.seed(5)
  fromSession <- mdrCV(study$geno, study$status, order = 1, folds = 5)$fold
  expect_false(identical(.Random.seed, { set.seed(5); .Random.seed }))
  set.seed(5)
  expect_identical(mdrCV(study$geno, study$status, order = 1, folds = 5)$fold, fromSession)
})

test_that("each fold's models are the training set's search and score as a plain-R risk table on the testing fold", {
  # A whole threshold is scored by the kernels, the training ratio in R.
  for (threshold in list(1, NULL)) {
    cv <- mdrCV(study$geno, study$status, order = 1:3, folds = 4, seed = 8, top = 3,
                threshold = threshold)
    for (f in 1:4) {
      train <- cv$fold != f
      t <- if (is.null(threshold)) sum(study$status[train]) / sum(1 - study$status[train]) else threshold
      search <- mdrSearch(study$geno[train, ], study$status[train], order = 1:3, top = 3, threshold = t)
      got <- cv$models[cv$models$fold == f, ]
      expect_identical(got$snps, search$models$snps)
      expect_identical(got$training, search$models$balancedAccuracy)
      for (i in seq_len(nrow(got))) {
        snps <- match(strsplit(got$snps[i], ",")[[1]], colnames(study$geno))
        expect_equal(unlist(got[i, c("TP", "FP", "TN", "FN", "testing")], use.names = FALSE),
                     referenceTesting(study$geno, study$status, train, snps, t),
                     tolerance = 0, info = paste(f, got$snps[i]))
      }
    }
    # Per order: the model chosen in most folds, the means of each fold's best.
    best <- cv$models[cv$models$rank == 1, ]
    for (k in 1:3) {
      chosen <- best[best$order == k, ]
      row <- cv$orders[cv$orders$order == k, ]
      expect_identical(row$consistency, max(table(chosen$snps)))
      expect_identical(row$consistency, sum(chosen$snps == row$snps))
      expect_equal(row$training, mean(chosen$training))
      expect_equal(row$testing, mean(chosen$testing, na.rm = TRUE))
    }
  }
})

test_that("a strong planted pair is chosen in every fold and is the overall model", {
  set.seed(21)
  n <- 400
  geno <- matrix(sample(0:2, n * 8, replace = TRUE), n, 8, dimnames = list(NULL, paste0("rs", 1:8)))
  risk <- (geno[, 3] == 2) != (geno[, 6] == 0)
  status <- rbinom(n, 1, ifelse(risk, 0.9, 0.1))
  cv <- mdrCV(geno, status, order = 1:2, folds = 10, seed = 1)
  pair <- cv$orders[cv$orders$order == 2, ]
  expect_identical(pair$snps, "rs3,rs6")
  expect_identical(pair$consistency, 10L)
  expect_identical(cv$best$snps, "rs3,rs6")
  expect_gt(pair$testing, 0.8)
})

test_that("ties between chosen models and between orders follow the documented order", {
  models <- function(columns, testing) {
    data.frame(fold = seq_along(columns), order = 2L, rank = 1L, columns = I(columns),
               training = 0.7, testing = testing)
  }
  cases <- list(
    # chosen twice each: the higher mean testing accuracy wins
    list(columns = list(c(3L, 4L), c(1L, 2L), c(3L, 4L), c(1L, 2L)), testing = c(0.7, 0.6, 0.7, 0.6),
         pick = c(3L, 4L)),
    # and on equal accuracy the lower columns
    list(columns = list(c(3L, 4L), c(1L, 9L), c(3L, 4L), c(1L, 9L)), testing = c(0.6, 0.7, 0.8, 0.7),
         pick = c(1L, 9L)),
    # the most folds first, however good the others
    list(columns = list(c(5L, 6L), c(1L, 2L), c(5L, 6L)), testing = c(0.5, 0.9, 0.5), pick = c(5L, 6L)))
  for (cs in cases) {
    got <- orderSummary(models(cs$columns, cs$testing), 2L)
    expect_identical(got$columns[[1]], cs$pick)
  }
  orders <- data.frame(order = 1:3, snps = c("a", "b", "c"), consistency = c(4L, 7L, 7L),
                       training = 0.7, testing = c(0.7, 0.7, 0.7))
  expect_identical(overallModel(orders)$order, 2L)
  orders$testing[3] <- 0.71
  expect_identical(overallModel(orders)$order, 3L)
  orders$consistency <- 5L
  orders$testing <- 0.7
  expect_identical(overallModel(orders)$order, 1L)
})

test_that("the methods print, summarise, convert and plot", {
  cv <- mdrCV(study$geno, study$status, order = 1:2, folds = 3, seed = 2)
  expect_output(print(cv), "Overall model: ")
  expect_output(print(summary(cv)), "Best model of every fold")
  expect_identical(as.data.frame(cv), cv$orders)
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_invisible(plot(cv))
})

test_that("fold counts and passed-on arguments are checked", {
  small <- c(rep(0, 10), rep(1, 4))
  g <- matrix(0, 14, 2)
  # The limit is the smaller class, named with its size.
  messages <- list(
    list(status = small, folds = 5, text = "from 2 to 4, the number of cases \\(the smaller class"),
    list(status = 1 - small, folds = 50, text = "from 2 to 4, the number of controls \\(the smaller class"),
    list(status = c(rep(0, 29), 1), folds = 50, text = "at least 2 cases and 2 controls.*there is 1 case$"),
    list(status = c(rep(1, 9), 0), folds = 2, text = "at least 2 cases and 2 controls.*there is 1 control$"))
  for (m in messages) {
    geno <- matrix(0, length(m$status), 2)
    expect_error(mdrCV(geno, m$status, folds = m$folds), m$text, info = m$text)
  }
  expect_error(mdrCV(g, small, folds = 1.5), "'folds' must be a whole number")
  expect_error(mdrCV(g, small, folds = 2, topp = 3), "passes on only 'anchor'")
  expect_error(mdrCV(g, small, folds = 2, seed = "a"), "'seed' must be NULL or one whole number")
})


test_that("an order without a model in any fold is a row of its own and leaves the others alone", {
  g <- cbind(a = c(0, 1, 2, 0), b = c(1, 1, 0, 2))
  s <- c(0, 0, 1, 1)
  expect_warning(wide <- mdrCV(g, s, order = 1:3, folds = 2, seed = 1), "too few for order 3")
  narrow <- mdrCV(g, s, order = 1:2, folds = 2, seed = 1)
  expect_identical(wide$orders[1:2, ], narrow$orders)
  expect_identical(wide$models, transform(narrow$models, snp3 = NA_character_)[names(wide$models)])
  expect_identical(wide$orders[3, c("order", "snps", "consistency")],
                   data.frame(order = 3L, snps = NA_character_, consistency = 0L, row.names = 3L))
  expect_true(is.nan(wide$orders$testing[3]) && is.nan(wide$orders$training[3]))
  expect_identical(wide$best, narrow$best)
  expect_identical(wide$notes, "order 3: too few SNPs (2) for a model")
  expect_output(print(wide), "Note: order 3: too few SNPs")

  only <- suppressWarnings(mdrCV(g, s, order = 3, folds = 2, seed = 1))
  expect_identical(nrow(only$models), 0L)
  expect_output(print(only), "Overall model: none")
  expect_output(print(summary(only)), "Overall model: none")
})

test_that("a factor status gives the same folds and models and names the cases' level", {
  labelled <- factor(ifelse(study$status == 1, "case", "control"))
  cv <- mdrCV(study$geno, labelled, order = 1:2, folds = 3, seed = 2)
  plain <- mdrCV(study$geno, study$status, order = 1:2, folds = 3, seed = 2)
  expect_identical(cv$fold, plain$fold)
  expect_identical(cv$orders, plain$orders)
  expect_identical(cv$casesLevel, "case")
  expect_null(plain$casesLevel)
  expect_output(print(cv), "Cases: status level \"case\"")
})

test_that("consistency reads k/folds and the folds' spread and pooled association are reported", {
  cv <- mdrCV(study$geno, study$status, order = 1:2, folds = 4, seed = 3)
  for (lines in list(capture.output(print(cv)), capture.output(print(summary(cv))))) {
    for (k in 1:2) {
      row <- cv$orders[cv$orders$order == k, ]
      expect_true(any(grepl(paste0(row$snps, " +", row$consistency, "/4 "), lines)), label = paste("order", k))
    }
  }
  expect_true(any(grepl(paste0("consistency ", cv$best$consistency, "/4"),
                        capture.output(print(summary(cv))), fixed = TRUE)))
  orders <- summary(cv)$orders
  best <- cv$models[cv$models$rank == 1, ]
  expect_equal(orders$testingSD, as.vector(tapply(best$testing, best$order, stats::sd)))
  for (k in 1:2) {
    n <- colSums(best[best$order == k, c("TP", "FP", "TN", "FN")])
    if (any(n == 0)) n <- n + 0.5
    expect_equal(orders$oddsRatio[k], unname(n[["TP"]] * n[["TN"]] / (n[["FP"]] * n[["FN"]])))
    observed <- matrix(colSums(best[best$order == k, c("TP", "FN", "FP", "TN")]), 2)
    expected <- outer(rowSums(observed), colSums(observed)) / sum(observed)
    expect_equal(orders$chiSquare[k], sum((observed - expected)^2 / expected))
  }
  expect_true(any(grepl("testingSD", capture.output(print(cv)))))
  expect_identical(as.data.frame(cv), cv$orders)
})

# Covariate-adjusted and quantitative-trait analyses beside the plain ones
# (fixtures and references in helper-weighted-reference.R).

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

# Undefined testing t (testing sets too small for a pooled variance) is NaN
# and left out of each order's mean testing t.
test_that("undefined testing t is NaN and left out of the mean", {
  g <- cbind(a = c(0, 0, 0, 0, 1, 1, 1, 1, 2, 2))
  y <- c(1, 1.2, 0.9, 1.1, 3, 3.1, 2.9, 3.2, 1, 3)
  cases <- list(list(folds = 5, defined = 0), list(folds = 2, defined = 2))
  for (case in cases) {
    cv <- mdrCV(g, trait = y, order = 1, folds = case$folds, seed = 1)
    testing <- cv$models$testing[cv$models$rank == 1]
    expect_equal(sum(!is.nan(testing)), case$defined)
    want <- if (case$defined) mean(testing[!is.nan(testing)]) else NaN
    expect_identical(cv$orders$testing, want)
  }
})

test_that("a cross-validation warns of its folds' failing null models once", {
  set.seed(1)
  g <- matrix(rbinom(400 * 3, 2, 0.4), 400)
  s <- rbinom(400, 1, 0.5)
  s[1:20] <- 1
  z <- factor(c(rep("a", 20), rep("b", 380)))
  got <- run(mdrCV(g, s, order = 1:2, folds = 5, seed = 1, covariates = data.frame(z = z)))
  expect_length(got$warnings, 1)
  expect_match(got$warnings, "null model of the status in 5 of 5 training folds.*20 individuals")
})
