# The analyses as statistic objects: ratio labels from the native rule at
# every order, the statistic a result keeps, and the one scheduler of
# futures and timed sample per order that the drivers share.

# The plain-R rule: cases / controls against the threshold, a tie high at
# or above it by "high" (and by "default" for one SNP), an empty cell low.
plainRatioLabels <- function(cases, controls, threshold, order, ties) {
  ratio <- cases / controls
  atOrAbove <- switch(ties, high = TRUE, low = FALSE, default = order == 1L)
  high <- if (atOrAbove) ratio >= threshold else ratio > threshold
  !is.na(high) & high
}

test_that("ratio labels come from the native rule at every order and match the plain division", {
  cells <- expand.grid(cases = 0:12, controls = 0:12)
  for (order in 1:4) for (ties in c("default", "high", "low")) {
    # Whole, fractional and exactly attained thresholds (3 / 2, 1 / 3, 5 / 7).
    for (threshold in c(1, 2, 1.5, 1 / 3, 5 / 7, 0.9, 7)) {
      expect_identical(ratioLabels(cells$cases, cells$controls, threshold, order, ties),
                       plainRatioLabels(cells$cases, cells$controls, threshold, order, ties),
                       info = sprintf("order %d, ties %s, threshold %.17g", order, ties, threshold))
    }
  }
  expect_error(ratioLabels(1, 1, 1, 5, "default"), "'order' must be 1, 2, 3 or 4")
})

test_that("models of three and four SNPs label their cells as the plain rule does, ties included", {
  # Balanced classes put many cells on threshold 1 exactly; 0.5 is attained
  # by one case against two controls.
  d <- simulateStudy(n = 400, p = 6, seed = 21, missing = 60)
  for (snps in list(c(1, 2, 4), 1:4)) for (ties in c("default", "high", "low")) for (threshold in c(1, 0.5)) {
    model <- mdrModel(d$geno, d$status, snps, threshold = threshold, ties = ties)
    cells <- model$cells
    info <- paste(length(snps), ties, threshold)
    expect_true(any(cells$controls > 0 & cells$cases == threshold * cells$controls), info = info)
    expect_identical(cells$highRisk,
                     plainRatioLabels(cells$cases, cells$controls, threshold, length(snps), ties), info = info)
    expect_equal(model$scores, referenceScores(d$geno, d$status, snps, threshold, ties), info = info)
  }
})

test_that("results keep the statistic of their analysis, and saved results without it print the same", {
  d <- simulateStudy(n = 150, p = 5, seed = 22)
  set.seed(5)
  trait <- rnorm(150) + d$geno[, 2]
  covariates <- data.frame(age = rnorm(150))
  results <- list(
    ratio = mdrSearch(d$geno, d$status, order = 1:2),
    "case-control" = mdrCV(d$geno, d$status, order = 1:2, folds = 3, seed = 1, covariates = covariates),
    quantitative = mdrModel(d$geno, snps = c(2, 4), trait = trait),
    quantitative = mdrPermutationTest(d$geno, order = 1, n = 5, seed = 2, trait = trait))
  for (i in seq_along(results)) {
    x <- results[[i]]
    expect_s3_class(x$analysis, "mdrStatistic")
    expect_identical(x$analysis$name, names(results)[i])
    saved <- x
    saved$analysis <- NULL
    expect_identical(capture.output(print(saved)), capture.output(print(x)), info = names(results)[i])
    expect_identical(capture.output(print(summary(saved))), capture.output(print(summary(x))),
                     info = names(results)[i])
  }
})

# Calls of a package function during `code`, counted by tracing it.
countCalls <- function(name, code) {
  counter <- new.env()
  counter$calls <- list()
  suppressMessages(trace(name, where = asNamespace("Varnok"), print = FALSE,
                         tracer = bquote(assign("calls", c(get("calls", envir = .(counter)), list(as.list(environment()))),
                                                envir = .(counter)))))
  on.exit(suppressMessages(untrace(name, where = asNamespace("Varnok"))))
  value <- force(code)
  list(value = value, calls = counter$calls)
}

test_that("permutations on several workers run through the one scheduler of futures, as in one process", {
  skip_if_not_installed("future")
  libraries <- strsplit(Sys.getenv("R_LIBS"), .Platform$path.sep)[[1]]
  skip_if_not(any(file.exists(file.path(libraries, "Varnok"))), "R_LIBS does not hold Varnok")
  wide <- simulateStudy(n = 80, p = 120, seed = 23, missing = 100)
  run <- function() mdrPermutationTest(wide$geno, wide$status, order = 1:3, n = 70, seed = 4, ties = "high")
  packed <- packGenotypes(wide$geno, wide$status)
  set.seed(4)
  blocks <- lapply(permutationGroups(100), function(i) caseMasks(packed, replicate(length(i), sample.int(80))))
  # Known to take a second per permutation: long enough for the workers.
  long <- list(shared = NULL, perPermutation = function(...) 1)
  permuted <- function(schedule = NULL) {
    ratioPermutedBest(NULL, ratioScorer(1, "high"), packed, 1:3, blocks, c(64, 36), 1L, function(...) NULL, schedule)
  }
  old <- future::plan("sequential")
  on.exit(future::plan(old), add = TRUE)
  sequential <- run()
  inOne <- permuted()
  future::plan("multisession", workers = 2)
  traced <- countCalls("runFutures", permuted(long))
  # Each order's two blocks of masks (64 + 36) in tiles or rank ranges.
  expect_identical(length(traced$calls), 3L)
  expect_true(all(vapply(traced$calls, function(call) identical(call$run, scanPermutedChunk), NA)))
  expect_identical(traced$value, inOne)
  parallel <- run()
  expect_identical(parallel[names(parallel) != "call"], sequential[names(sequential) != "call"])
})

test_that("a search under a parallel plan samples the time of each order once", {
  skip_if_not_installed("future")
  old <- future::plan("sequential")
  on.exit(future::plan(old), add = TRUE)
  d <- simulateStudy(n = 100, p = 8, seed = 24)
  future::plan("multisession", workers = 2)
  traced <- countCalls("scanSeconds", mdrSearch(d$geno, d$status, order = 1:3, threads = 1))
  expect_identical(vapply(traced$calls, function(call) call$order, 0), c(1, 2, 3))
})

test_that("the native ratio labels refuse counts and rules they cannot label", {
  labels <- function(...) .Call("mdrRiskLabels", ..., PACKAGE = "Varnok")
  cases <- list(
    list(args = list(1, "default", 0L, 10L, 1L, 1L), error = "'order' must be 1, 2, 3 or 4"),
    list(args = list(1, "often", 2L, 10L, 1L, 1L), error = "'ties' must be"),
    list(args = list(1, NA_character_, 2L, 10L, 1L, 1L), error = "'ties' must be"),
    list(args = list(1, "high", 2L, 10L, 1:2, 1L), error = "the same length"),
    list(args = list(1, "high", 2L, 10L, -1L, 1L), error = "0 to 'individuals'"),
    list(args = list(1, "high", 2L, 3L, 2L, 2L), error = "0 to 'individuals'"),
    list(args = list(1, "high", 2L, -1L, 0L, 0L), error = "'individuals' must be 0 or more"))
  for (case in cases) expect_error(do.call(labels, case$args), case$error, info = case$error)
  expect_identical(labels(1, "high", 3L, 4L, c(2L, 0L, 0L), c(2L, 0L, 1L)), c(TRUE, FALSE, FALSE))
})
