# Family-wise adjusted p-values of listed models: against a plain-R maxT
# over searches of the permuted data (each permutation drawn as the test
# draws it), for the ratio rule with ties, covariates, a quantitative trait
# and a survival trait; attached to a search run apart, refused for other
# data or settings; identical under a multisession plan.

# The best statistic of each order in a search of every permutation
# (0 where a search lists nothing), the permutations drawn from `seed` one
# after the other as the test draws them. `search(perm)` searches the
# permuted data.
referenceNull <- function(seed, n, individuals, order, search, column) {
  set.seed(seed)
  perms <- replicate(n, sample.int(individuals), simplify = FALSE)
  t(vapply(perms, function(perm) {
    models <- search(perm)$models
    vapply(order, function(k) max(c(0, models[[column]][models$order == k])), 0)
  }, numeric(length(order))))
}

# Single-step maxT by counting: for every model, the permutations whose best
# of its order (`within`) or whose best over all orders reaches its score.
referenceMaxT <- function(models, column, null, order) {
  n <- nrow(null)
  within <- overall <- numeric(nrow(models))
  for (i in seq_len(nrow(models))) {
    s <- models[[column]][i]
    j <- match(models$order[i], order)
    reachWithin <- reachOverall <- 0
    for (b in seq_len(n)) {
      if (null[b, j] >= s) reachWithin <- reachWithin + 1
      if (max(null[b, ]) >= s) reachOverall <- reachOverall + 1
    }
    within[i] <- (1 + reachWithin) / (n + 1)
    overall[i] <- (1 + reachOverall) / (n + 1)
  }
  list(within = within, overall = overall)
}

# A test's listed models against a search of the data with the same top, the
# adjusted p-values against the plain-R maxT, and the best models against the
# test's own p-values; then the same p-values attached to a longer search.
expectMaxT <- function(tested, search, null, column, info) {
  order <- tested$order
  listed <- search(tested$top)
  expect_identical(tested$models[names(listed$models)], listed$models, info = info)
  want <- referenceMaxT(tested$models, column, null, order)
  expect_identical(tested$models$pAdjusted, want$within, info = info)
  expect_identical(tested$models$pAdjustedOverall, want$overall, info = info)
  best <- tested$models[tested$models$rank == 1L, ]
  expect_identical(best$pAdjusted, unname(tested$p[as.character(best$order)]), info = info)
  expect_identical(min(tested$models$pAdjustedOverall), tested$overall, info = info)
  longer <- search(3L * tested$top)
  attached <- mdrSignificance(longer, tested)
  want <- referenceMaxT(longer$models, column, null, order)
  expect_identical(attached$models[names(longer$models)], longer$models, info = info)
  expect_identical(attached$models$pAdjusted, want$within, info = info)
  expect_identical(attached$models$pAdjustedOverall, want$overall, info = info)
  expect_identical(attached$significance, list(n = tested$n, order = order), info = info)
  # Attaching again replaces the columns rather than adding more.
  expect_identical(mdrSignificance(attached, tested), attached, info = info)
}

test_that("adjusted p-values of the ratio rule are a plain-R maxT over searches of permuted data", {
  # Few individuals: many models share a balanced accuracy, and permuted
  # bests fall exactly on models' accuracies, where >= and > differ.
  d <- simulateStudy(n = 50, p = 6, seed = 23, missing = 5)
  settings <- list(list(threshold = NULL, ties = "default"), list(threshold = 1, ties = "high"))
  for (setting in settings) {
    info <- paste(format(setting$threshold), setting$ties)
    run <- function(status, top) {
      mdrSearch(d$geno, status, order = 1:3, top = top, threshold = setting$threshold, ties = setting$ties)
    }
    tested <- mdrPermutationTest(d$geno, d$status, order = 1:3, n = 29, seed = 5, top = 7,
                                 threshold = setting$threshold, ties = setting$ties)
    null <- referenceNull(5, 29, 50, 1:3, function(perm) run(d$status[perm], 1), "balancedAccuracy")
    expect_equal(unname(tested$null), null, tolerance = 0, info = info)
    scores <- tested$models$balancedAccuracy
    expect_true(anyDuplicated(scores) > 0, info = info)
    expect_true(any(null %in% scores), info = info)
    expectMaxT(tested, function(top) run(d$status, top), null, "balancedAccuracy", info)
  }
})

test_that("covariate-adjusted and trait analyses get their adjusted p-values through their statistics", {
  cases <- list(list(kind = "case-control", quantitative = FALSE, column = "balancedAccuracy"),
                list(kind = "quantitative", quantitative = TRUE, column = "t"))
  for (cs in cases) {
    d <- weightedData(110, 5, 17, missingCalls = 20, quantitative = cs$quantitative)
    covariates <- d$covariates["site"]
    run <- function(perm, top) {
      mdrSearch(d$geno, d$status[perm], order = 1:2, top = top, covariates = covariates[perm, , drop = FALSE],
                trait = d$trait[perm])
    }
    tested <- mdrPermutationTest(d$geno, d$status, order = 1:2, n = 9, seed = 3, top = 4, covariates = covariates,
                                 trait = d$trait)
    # The test moves status, trait and covariates to other genotypes
    # together: row i of a permutation's data is that of inverse[i].
    null <- referenceNull(3, 9, 110, 1:2, function(perm) run(order(perm), 1), cs$column)
    expect_equal(unname(tested$null), null, tolerance = 1e-12, info = cs$kind)
    expect_identical(statisticOf(tested)$name, cs$kind)
    expectMaxT(tested, function(top) run(seq_len(110), top), null, cs$column, cs$kind)
  }
  skip_if_not_installed("survival")
  set.seed(8)
  geno <- matrix(sample(0:2, 100 * 5, replace = TRUE), 100, 5, dimnames = list(NULL, paste0("rs", 1:5)))
  onset <- stats::rexp(100, ifelse((geno[, 1] == 2) != (geno[, 3] == 2), 0.3, 0.1))
  followUp <- stats::runif(100, 2, 15)
  time <- ceiling(pmin(onset, followUp))
  event <- as.integer(onset <= followUp)
  run <- function(perm, top) mdrSearch(geno, order = 1:2, top = top, trait = survival::Surv(time, event)[perm])
  tested <- mdrPermutationTest(geno, order = 1:2, n = 9, seed = 4, top = 3, trait = survival::Surv(time, event))
  null <- referenceNull(4, 9, 100, 1:2, function(perm) run(order(perm), 1), "t")
  expect_equal(unname(tested$null), null, tolerance = 1e-12)
  # The listed models carry their log-rank tests, as a search's do.
  expect_true(all(c("logRankP", "pAdjusted") %in% names(tested$models)))
  expectMaxT(tested, function(top) run(seq_len(100), top), null, "t", "survival")
})

test_that("undefined permuted statistics reach every model, and orders without a statistic leave the overall family", {
  # Each case: the observed statistic of each order, the null by order and
  # the scores of models of orders 1 and 2, against the documented count.
  cases <- list(
    list(observed = c(0.7, 0.8), null = cbind(c(0.6, NaN, 0.7, 0.5), c(0.8, 0.75, NA, 0.6)),
         models = data.frame(order = c(1, 1, 2, 2), score = c(0.7, 0.65, 0.8, 0.7))),
    list(observed = c(0.7, NA), null = cbind(c(0.6, 0.7, 0.71), NA_real_),
         models = data.frame(order = c(1, 1), score = c(0.7, 0.6))),
    list(observed = c(0.7, 0.8), null = cbind(c(0.6, 0.7), c(0.5, 0.9)),
         models = data.frame(order = integer(0), score = numeric(0))))
  for (i in seq_along(cases)) {
    cs <- cases[[i]]
    got <- withAdjustedP(cs$models, "score", 1:2, cs$observed, cs$null)
    defined <- !is.na(cs$observed)
    n <- nrow(cs$null)
    want <- vapply(seq_len(nrow(cs$models)), function(m) {
      s <- cs$models$score[m]
      column <- cs$null[, cs$models$order[m]]
      rows <- cs$null[, defined, drop = FALSE]
      c((1 + sum(is.na(column) | column >= s)) / (n + 1),
        (1 + sum(apply(rows, 1, function(r) anyNA(r) || max(r) >= s))) / (n + 1))
    }, numeric(2))
    expect_identical(got$pAdjusted, want[1, ], info = i)
    expect_identical(got$pAdjustedOverall, want[2, ], info = i)
  }
})

test_that("a test lists its top models, shows them, and gives none for the cross-validated statistic", {
  d <- simulateStudy(n = 90, p = 7, seed = 3, missing = 20)
  tested <- mdrPermutationTest(d$geno, d$status, order = 1:2, n = 19, seed = 2)
  expect_identical(tested$top, 10L)
  expect_identical(as.vector(table(tested$models$order)), c(7L, 10L))
  expect_identical(as.data.frame(tested, what = "models"), tested$models)
  expect_identical(names(as.data.frame(tested)), c("order", "observed", "nullMean", "null95", "p"))
  lines <- capture.output(print(tested))
  expect_true("Family-wise adjusted p-values (single-step maxT, 19 permutations):" %in% lines)
  best <- which(tested$models$order == 2 & tested$models$rank == 1)
  shown <- vapply(tested$models[adjustedColumns], formatP, character(nrow(tested$models)), digits = 4)
  expect_true(any(grepl(paste0("^ +2 +1 +", tested$models$snps[best], " .* ", shown[best, 1], " +", shown[best, 2],
                               "$"), lines)))
  s <- summary(tested)
  expect_identical(s$models, tested$models[c("order", "rank", "snps", "balancedAccuracy", "pAdjusted",
                                             "pAdjustedOverall")])
  counts <- vapply(1:2, function(k) sum(tested$models$pAdjusted[tested$models$order == k] <= 0.05), 0)
  expect_output(print(s), paste0("Models listed at family-wise error 0.05: order 1: ", counts[1], " of 7, order 2: ",
                                 counts[2], " of 10"))
  # Four orders' counts wrap between counts, never inside one.
  many <- data.frame(order = rep(1:4, each = 10), pAdjusted = 0.01, pAdjustedOverall = 0.5)
  wrapped <- significantLine(many)
  expect_true(all(nchar(wrapped) <= 80) && length(wrapped) > 1)
  expect_identical(paste(trimws(wrapped), collapse = " "),
                   paste("Models listed at family-wise error 0.05: order 1: 10 of 10, order 2: 10 of 10,",
                         "order 3: 10 of 10, order 4: 10 of 10; over all orders: 0 of 40"))
  expect_identical(nrow(mdrPermutationTest(d$geno, d$status, order = 2, n = 3, seed = 2, top = 2)$models), 2L)
  expect_error(mdrPermutationTest(d$geno, d$status, n = 3, top = 0), "'top' must be a positive whole number")
  # For the cross-validated statistic, `top` is each fold's, as in mdrCV().
  cv <- mdrPermutationTest(d$geno, d$status, order = 1, n = 2, seed = 1, statistic = "cv", folds = 3, top = 2)
  expect_identical(unname(cv$observed),
                   mdrCV(d$geno, d$status, order = 1, folds = 3, seed = 1, top = 2)$orders$testing)
  expect_null(cv$models)
  expect_null(cv$top)
  expect_false(any(grepl("Family-wise", capture.output(print(cv), print(summary(cv))))))
  expect_error(as.data.frame(cv, what = "models"), "lists no models")
  # A search with attached p-values prints, summarises and converts them.
  attached <- mdrSignificance(mdrSearch(d$geno, d$status, order = 1:2, top = 12), tested)
  expect_output(print(attached), "Family-wise adjusted p-values \\(single-step maxT, 19 permutations\\)")
  expect_identical(as.data.frame(attached)$pAdjusted, attached$models$pAdjusted)
  expect_output(print(summary(attached)), "Models listed at family-wise error 0.05: order 1: [0-9]+ of 7, order 2: ")
})

test_that("a test of other data or settings is refused, naming the difference", {
  d <- simulateStudy(n = 80, p = 6, seed = 7, missing = 10)
  search <- mdrSearch(d$geno, d$status, order = 1:2)
  tested <- mdrPermutationTest(d$geno, d$status, order = 1:2, n = 5, seed = 1)
  # A case and a control swapped: the same counts, other data.
  other <- d$status
  swapped <- c(which(other == 1)[1], which(other == 0)[1])
  other[swapped] <- other[rev(swapped)]
  renamed <- d$geno
  colnames(renamed)[3] <- "rsX"
  cvTest <- mdrPermutationTest(d$geno, d$status, order = 1:2, n = 2, seed = 1, statistic = "cv", folds = 2)
  # A test saved before tests recorded their data and models.
  older <- tested
  older$snps <- older$models <- NULL
  refusals <- list(
    list(quote(mdrSignificance(tested, tested)), "'search' must be an \"mdrSearch\" object"),
    list(quote(mdrSignificance(search, search)), "'test' must be an \"mdrPermutationTest\" object"),
    list(quote(mdrSignificance(search, cvTest)), "need a test with statistic = \"accuracy\""),
    list(quote(mdrSignificance(search, older)), "does not record its data \\(made by an older Varnok\\)"),
    list(quote(as.data.frame(older, what = "models")), "lists no models \\(made by an older Varnok\\)"),
    list(quote(mdrSignificance(mdrSearch(d$geno, other, order = 1:2), tested)),
         "the best balanced accuracy of order [12] is .* in the search, .* in the test"),
    list(quote(mdrSignificance(mdrSearch(d$geno[, 1:5], d$status, order = 1:2), tested)),
         "the search has 5 SNPs, the test 6"),
    list(quote(mdrSignificance(mdrSearch(renamed, d$status, order = 1:2), tested)),
         "SNP 3 is rsX in the search, rs30 in the test"),
    list(quote(mdrSignificance(mdrSearch(d$geno[-1, ], d$status[-1], order = 1:2), tested)),
         "the search has 79 individuals, the test 80"),
    list(quote(mdrSignificance(mdrSearch(d$geno, d$status, order = 1:2, threshold = 1), tested)),
         "their 'threshold' differ"),
    list(quote(mdrSignificance(mdrSearch(d$geno, d$status, order = 1:2, ties = "high"), tested)),
         "their 'ties' differ"),
    list(quote(mdrSignificance(mdrSearch(d$geno, factor(d$status), order = 1:2), tested)),
         "their 'casesLevel' differ"),
    list(quote(mdrSignificance(mdrSearch(d$geno, d$status, order = 2, anchor = 1), tested)),
         "holds the anchor rs10"),
    list(quote(mdrSignificance(mdrSearch(d$geno, d$status, order = 2:3), tested)), "the test has no order 3"),
    list(quote(mdrSignificance(mdrSearch(d$geno, trait = d$status + 0.5, order = 1:2), tested)),
         "the search's analysis is \"quantitative\", the test's \"ratio\""))
  for (refusal in refusals) {
    expect_error(eval(refusal[[1]]), refusal[[2]], label = deparse(refusal[[1]]))
  }
  # A search of fewer orders takes the test's family of all its orders.
  narrow <- mdrSignificance(mdrSearch(d$geno, d$status, order = 2), tested)
  expect_identical(narrow$models$pAdjustedOverall, maxTP(apply(tested$null, 1, max), narrow$models$balancedAccuracy))
})

test_that("adjusted p-values are identical under sequential and multisession plans", {
  skip_if_not_installed("future")
  libraries <- strsplit(Sys.getenv("R_LIBS"), .Platform$path.sep)[[1]]
  skip_if_not(any(file.exists(file.path(libraries, "Varnok"))), "R_LIBS does not hold Varnok")
  wide <- simulateStudy(n = 90, p = 120, seed = 5, missing = 200)
  adjusted <- weightedData(100, 8, 2, missingCalls = 10)
  run <- function() {
    list(ratio = mdrPermutationTest(wide$geno, wide$status, order = 1:2, n = 70, seed = 3, top = 40)$models,
         covariates = mdrPermutationTest(adjusted$geno, adjusted$status, order = 1:2, n = 4, seed = 3, top = 6,
                                         covariates = adjusted$covariates)$models)
  }
  old <- future::plan("sequential")
  on.exit(future::plan(old), add = TRUE)
  sequential <- run()
  future::plan("multisession", workers = 2)
  expect_identical(run(), sequential)
  expect_true(all(c("pAdjusted", "pAdjustedOverall") %in% names(sequential$covariates)))
})

test_that("with early stopping the adjusted p-values count the permutations each order ran", {
  d <- simulateStudy(n = 60, p = 6, seed = 31, missing = 5)
  full <- mdrPermutationTest(d$geno, d$status, order = 1:2, n = 150, seed = 2, top = 5)
  stopped <- mdrPermutationTest(d$geno, d$status, order = 1:2, n = 150, seed = 2, top = 5, stopAfter = 3)
  ran <- stopped$permutations
  expect_true(all(ran < 150))
  expect_identical(stopped$models[names(full$models)[1:5]], full$models[1:5])
  models <- stopped$models
  # The full run's first rows of each order, counted in plain R.
  reach <- function(rows, s) {
    at <- which(cumsum(rows >= s) == 3)
    if (length(at)) 3 / at[1] else (1 + sum(rows >= s)) / (length(rows) + 1)
  }
  j <- match(models$order, 1:2)
  within <- vapply(seq_len(nrow(models)), function(i) {
    reach(full$null[seq_len(ran[j[i]]), j[i]], models$balancedAccuracy[i])
  }, 0)
  common <- seq_len(min(ran))
  overall <- vapply(models$balancedAccuracy, function(s) reach(apply(full$null[common, , drop = FALSE], 1, max), s), 0)
  expect_identical(models$pAdjusted, within)
  expect_identical(models$pAdjustedOverall, overall)
  expect_identical(mdrSignificance(mdrSearch(d$geno, d$status, order = 1:2, top = 5), stopped)$models$pAdjusted,
                   within)
  # The best model of each order, and of all, has the test's own sequential p-value.
  expect_identical(models$pAdjusted[models$rank == 1], unname(stopped$p))
  expect_identical(models$pAdjustedOverall[which.max(models$balancedAccuracy)], stopped$overall)
})
