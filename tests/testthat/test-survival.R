# Survival traits (Cox-MDR): searches, models, predictions, scores,
# cross-validations and permutation tests against the plain-R reference of
# helper-survival-reference.R, the same for any thread count and plan.
skip_if_not_installed("survival")

# Genotypes with missing calls, covariates (age with missing values, a
# factor) and a right-censored survival time whose hazard rises with a
# planted pair (columns 2 and 5) and with age; times rounded to `step`, so
# that many are tied.
survivalData <- function(n, p, seed, missingCalls = 0, missingCovariates = 0, step = 1) {
  d <- plantedData(n, p, seed, missingCalls, missingCovariates)
  geno <- d$geno
  covariates <- d$covariates
  hazard <- 0.1 * exp(1.2 * d$pair + 0.03 * (d$age - 50))
  time <- ceiling(stats::rexp(n, hazard) / step) * step
  censored <- ceiling(stats::runif(n, 0, 25) / step) * step
  list(geno = geno, covariates = covariates, time = pmin(time, censored), event = as.integer(time <= censored),
       trait = survival::Surv(pmin(time, censored), as.integer(time <= censored)))
}

survivalCases <- data.frame(n = c(90, 140, 160), p = c(5, 6, 6), seed = c(1, 2, 3), missingCalls = c(0, 25, 40),
                            missingCovariates = c(0, 6, 11), step = c(1, 2, 0.01), adjusted = c(TRUE, FALSE, TRUE))

test_that("survival searches match the plain-R reference at orders 1 to 3, their log-rank tests too", {
  for (i in seq_len(nrow(survivalCases))) {
    cs <- survivalCases[i, ]
    d <- survivalData(cs$n, cs$p, cs$seed, cs$missingCalls, cs$missingCovariates, cs$step)
    covariates <- if (cs$adjusted) d$covariates
    ref <- referenceSurvivalWeights(d$time, d$event, covariates)
    geno <- d$geno[ref$keep, , drop = FALSE]
    found <- suppressMessages(mdrSearch(d$geno, trait = d$trait, order = 1:3, top = 1000, covariates = covariates))
    expect_identical(found$n, sum(ref$keep))
    expect_identical(found$scale, ref$scale)
    for (k in 1:3) {
      info <- paste("case", i, "order", k)
      want <- referenceSurvivalTop(geno, ref$weights, k, ref$scale, ref$time, ref$event)
      got <- found$models[found$models$order == k, ]
      expect_identical(unname(as.matrix(got[paste0("snp", seq_len(k))])),
                       matrix(colnames(geno)[want$snps], ncol = k), info = info)
      expect_identical(unname(as.matrix(got[c("nHigh", "nLow")])), unname(want$scores[, c("nHigh", "nLow")]), info = info)
      expect_equal(unname(as.matrix(got[c("meanHigh", "meanLow", "t")])),
                   unname(want$scores[, c("meanHigh", "meanLow", "t")]), tolerance = 1e-10, info = info)
      expect_equal(unname(as.matrix(got[c("logRankChiSquare", "logRankP")])),
                   unname(want$scores[, c("chiSquare", "p")]), tolerance = 1e-10, info = info)
    }
  }
})

test_that("survival models, their labels, predictions and scores on new individuals match the reference", {
  d <- survivalData(200, 6, 7, missingCalls = 30, missingCovariates = 8)
  keep <- stats::complete.cases(d$covariates)
  first <- keep & seq_len(200) <= 130
  later <- keep & seq_len(200) > 130
  ref <- referenceSurvivalWeights(d$time[first], d$event[first], d$covariates[first, ])
  geno <- d$geno[first, ]
  fit <- survival::coxph(survival::Surv(time, event) ~ age + site,
                         data = data.frame(d$covariates, time = d$time, event = d$event)[first, ])
  expected <- stats::predict(fit, newdata = data.frame(d$covariates, time = d$time, event = d$event)[later, ], type = "expected")
  for (snps in list(5, c(2, 5), c(1, 2, 5))) {
    info <- paste(snps, collapse = ",")
    model <- mdrModel(d$geno[first, ], trait = d$trait[first], snps = colnames(geno)[snps],
                      covariates = d$covariates[first, ])
    want <- referenceSurvivalScores(geno, ref$weights, snps, ref$scale, ref$time, ref$event)
    expect_equal(model$scores[c("nHigh", "nLow", "meanHigh", "meanLow", "t")],
                 want[c("nHigh", "nLow", "meanHigh", "meanLow", "t")], tolerance = 1e-10, info = info)
    expect_equal(unname(model$scores[c("logRankChiSquare", "logRankP")]), unname(want[c("chiSquare", "p")]),
                 tolerance = 1e-10, info = info)
    high <- referenceSurvivalLabels(geno, ref$weights, snps)
    expect_identical(unname(predict(model, geno)), as.integer(high), info = info)
    # Cells: events counted, expected events and residual sums as the null model gives them.
    known <- !is.na(high)
    expect_identical(sum(model$cells$events), sum(ref$event[known]), info = info)
    expect_equal(sum(model$cells$expected), sum(ref$event[known] - ref$weights[known] / ref$scale), tolerance = 1e-5,
                 info = info)
    # New individuals: residuals under the model's fit from predict.coxph().
    label <- referenceSurvivalLabels(rbind(geno, d$geno[later, ]), c(ref$weights, rep(0, sum(later))), snps)
    label <- label[-seq_len(nrow(geno))]
    y <- round((d$event[later] - expected) * ref$scale) / ref$scale
    scored <- mdrScore(model, d$geno[later, ], trait = d$trait[later], covariates = d$covariates[later, ])
    ok <- !is.na(label)
    expect_identical(scored[c("nHigh", "nLow")], c(nHigh = sum(label[ok]), nLow = sum(!label[ok])) + 0, info = info)
    expect_equal(unname(scored["t"]), unname(stats::t.test(y[ok & label], y[ok & !label], var.equal = TRUE)$statistic),
                 tolerance = 1e-10, info = info)
    logRank <- survival::survdiff(survival::Surv(d$time[later][ok], d$event[later][ok]) ~ label[ok])
    expect_equal(unname(scored["logRankChiSquare"]), logRank$chisq, tolerance = 1e-10, info = info)
  }
  expect_output(print(model), "Log-rank test, high against low")
  expect_output(print(summary(model)), "survival trait (Cox martingale residuals), adjusted for age, site", fixed = TRUE)
  expect_error(predict(model, geno, type = "prob"), "a survival model predicts only its labels")
  expect_error(mdrScore(model, d$geno[later, ], trait = d$trait[later]), "'covariates' are needed")
  expect_error(mdrScore(model, d$geno[later, ], trait = d$time[later], covariates = d$covariates[later, ]),
               "Surv\\(time, event\\)")
})

test_that("survival cross-validations match the reference fold by fold", {
  for (adjusted in c(FALSE, TRUE)) {
    d <- survivalData(150, 6, 21, missingCalls = 30, missingCovariates = 7, step = 2)
    covariates <- if (adjusted) d$covariates
    cv <- suppressMessages(mdrCV(d$geno, trait = d$trait, order = 1:2, folds = 3, seed = 4, covariates = covariates))
    keep <- if (adjusted) stats::complete.cases(d$covariates) else rep(TRUE, 150)
    # Folds are stratified by event.
    expect_lte(diff(range(tabulate(cv$fold[d$event[keep] == 1]))), 1)
    best <- cv$models[cv$models$rank == 1L, ]
    for (f in 1:3) {
      for (k in 1:2) {
        info <- paste(adjusted, f, k)
        want <- referenceSurvivalFold(d$geno[keep, ], cv$fold != f, k, d$time[keep], d$event[keep],
                                      if (adjusted) d$covariates[keep, ])
        got <- best[best$fold == f & best$order == k, ]
        expect_identical(got$snps, paste(colnames(d$geno)[want$snps], collapse = ","), info = info)
        expect_equal(got$training, want$training, tolerance = 1e-10, info = info)
        expect_equal(got$testing, want$testing, tolerance = 1e-10, info = info)
        # The fold's model built on its training individuals scores its
        # testing individuals as the cross-validation did.
        train <- which(keep)[cv$fold != f]
        test <- which(keep)[cv$fold == f]
        model <- mdrModel(d$geno[train, ], trait = d$trait[train], snps = want$snps,
                          covariates = if (adjusted) d$covariates[train, ])
        scored <- mdrScore(model, d$geno[test, ], trait = d$trait[test], covariates = if (adjusted) d$covariates[test, ])
        expect_equal(unname(scored["t"]), got$testing, tolerance = 1e-12, info = info)
      }
    }
    expect_output(print(cv), "testing t ")
  }
})

test_that("a survival permutation test's statistics are those of searches of the permuted data", {
  d <- survivalData(120, 5, 31, missingCalls = 20, step = 2)
  covariates <- d$covariates["site"]
  tested <- mdrPermutationTest(d$geno, order = 1:2, n = 4, seed = 9, covariates = covariates, trait = d$trait)
  best <- function(trait, covariates) {
    found <- mdrSearch(d$geno, order = 1:2, top = 1, covariates = covariates, trait = trait)
    vapply(1:2, function(k) found$models$t[found$models$order == k], 0)
  }
  expect_equal(unname(tested$observed), best(d$trait, covariates), tolerance = 1e-12)
  perms <- withSeed(9, lapply(1:4, function(.) sample.int(nrow(d$geno))))
  for (i in 1:4) {
    inverse <- order(perms[[i]])
    expect_equal(unname(tested$null[i, ]), best(d$trait[inverse], covariates[inverse, , drop = FALSE]),
                 tolerance = 1e-12, info = i)
  }
  expect_false(anyDuplicated(names(tested)) > 0)
  expect_output(print(tested), "survival trait")
  cv <- mdrPermutationTest(d$geno, order = 1, n = 2, seed = 3, statistic = "cv", folds = 3, trait = d$trait)
  expect_equal(unname(cv$observed), mdrCV(d$geno, trait = d$trait, order = 1, folds = 3, seed = 3)$orders$testing)
})

test_that("the survival kind labels by the sign of the sum and ranks by t, on every CPU path", {
  # Small whole weights put many cell sums exactly on 0, where the tie rule decides.
  set.seed(5)
  geno <- matrix(sample(c(0:2, NA), 80 * 6, replace = TRUE, prob = c(0.3, 0.3, 0.3, 0.1)), 80, 6)
  weights <- as.double(sample(-3:3, 80, replace = TRUE))
  time <- stats::rexp(80)
  event <- rbinom(80, 1, 0.7)
  packed <- packGenotypes(geno, rep(0, 80))
  for (ties in c("default", "high", "low")) {
    for (k in 1:3) {
      scan <- function(path) {
        .Call("mdrScanWeighted", packed, as.integer(k), weights, 2L, tieBoundary(ties), 1000L, 0, Inf, -1L, 1L,
              as.integer(path), PACKAGE = "Varnok")
      }
      got <- scan(-1L)
      want <- referenceSurvivalTop(geno, weights, k, 1, time, event, ties)
      info <- paste(ties, k)
      expect_identical(got$snps, unname(want$snps), info = info)
      expect_identical(got$scores[, 1:2], unname(want$scores[, c("nHigh", "nLow")]), info = info)
      expect_equal(got$scores[, 7], unname(want$scores[, "t"]), tolerance = 1e-10, info = info)
      for (path in .Call("mdrCpuPaths", PACKAGE = "Varnok")) expect_identical(scan(path), got, info = paste(info, path))
    }
  }
  expect_identical(weightedLabels(c(0, 5, -3, 0), c(2, 3, 1, 0), 2L), c(FALSE, TRUE, FALSE, FALSE))
  expect_identical(weightedLabels(c(0, 5, -3, 0), c(2, 3, 1, 0), 2L, TRUE), c(TRUE, TRUE, FALSE, FALSE))
  # A quantitative table of the same sums labels by the mean instead.
  expect_identical(weightedLabels(c(1, 5, -3), c(2, 1, 1), 1L), c(FALSE, TRUE, FALSE))
  expect_error(.Call("mdrWeightedLabels", 1, 1, 3L, NA, FALSE, PACKAGE = "Varnok"), "'kind' must be 0, 1 or 2")
})

test_that("survival analyses are identical for 1 and 3 threads and under a multisession plan", {
  d <- survivalData(300, 30, 41, missingCalls = 200, missingCovariates = 9, step = 2)
  strip <- function(r) { r$call <- NULL; r }
  run <- function(threads) {
    suppressMessages(list(
      search = strip(mdrSearch(d$geno, trait = d$trait, order = 1:3, top = 25, covariates = d$covariates,
                               threads = threads)),
      cv = strip(mdrCV(d$geno, trait = d$trait, order = 2, folds = 3, seed = 1, threads = threads)),
      permutation = strip(mdrPermutationTest(d$geno, trait = d$trait, order = 1:2, n = 3, seed = 2,
                                             threads = threads))))
  }
  one <- run(1L)
  expect_identical(run(3L), one)
  skip_if_not_installed("future")
  libraries <- strsplit(Sys.getenv("R_LIBS"), .Platform$path.sep)[[1]]
  skip_if_not(any(file.exists(file.path(libraries, "Varnok"))), "R_LIBS does not hold Varnok")
  old <- future::plan("multisession", workers = 2)
  on.exit(future::plan(old), add = TRUE)
  expect_identical(run(1L), one)
  # Chunks shipped to the workers rank as one scan does.
  a <- suppressMessages(analysisInput(d$geno, NULL, d$trait, d$covariates))
  scorer <- a$statistic$fit(a$data, everyone(a$data))
  expect_identical(scorer$kind, 2L)
  for (k in 2:3) {
    shipped <- mergeTopLists(scanOnWorkers(a$packed, k, scorer, 30, -1L, 1L, 2), k, 30, scorer)
    expect_identical(shipped[c("snps", "rank", "scores")],
                     scanOrder(a$packed, k, scorer, 30, -1L, 1L)[c("snps", "rank", "scores")], info = k)
  }
})

test_that("survival traits that cannot be analysed stop with a clear message", {
  d <- survivalData(40, 5, 51)
  start <- survival::Surv(d$time / 2, d$time, d$event)
  cases <- list(
    list(list(trait = start), "start and stop times"),
    list(list(trait = survival::Surv(d$time, d$event, type = "left")), "type \"left\""),
    list(list(trait = survival::Surv(d$time, d$time + 1, type = "interval2")), "type \"interval\""),
    list(list(trait = survival::Surv(d$time, rep(0, 40))), "no events"),
    list(list(trait = survival::Surv(d$time, replace(rep(0, 40), 3, 1)),
              covariates = data.frame(age = replace(d$covariates$age, 3, NA))), "no events among the individuals used"),
    list(list(trait = d$trait[-1]), "39 values but 'geno' has 40"),
    list(list(trait = d$trait, status = d$event), "not both"),
    list(list(trait = d$trait, threshold = 1), "'threshold' has no part"))
  for (cs in cases) {
    for (f in list(mdrSearch, mdrModel)) {
      args <- c(list(d$geno), if (identical(f, mdrModel)) list(snps = 1) else list(order = 1), cs[[1]])
      expect_error(suppressMessages(do.call(f, args)), cs[[2]], fixed = TRUE, info = cs[[2]])
    }
  }
  expect_error(mdrCV(d$geno, trait = start, order = 1, folds = 2), "start and stop times")
  expect_error(mdrPermutationTest(d$geno, trait = survival::Surv(d$time, rep(0, 40)), order = 1, n = 2), "no events")
})

test_that("survival results print, summarise and plot as a trait ranked by t", {
  d <- survivalData(150, 5, 61, step = 2)
  found <- mdrSearch(d$geno, trait = d$trait, order = 1:2, top = 3)
  cv <- mdrCV(d$geno, trait = d$trait, order = 1:2, folds = 3, seed = 1)
  tested <- mdrPermutationTest(d$geno, trait = d$trait, order = 1:2, n = 3, seed = 1)
  for (x in list(summary(found), summary(cv), summary(tested))) {
    out <- gsub("\\s+", " ", paste(utils::capture.output(print(x)), collapse = " "))
    expect_match(out, "Scored as survival trait (Cox martingale residuals), unadjusted", fixed = TRUE)
    expect_no_match(out, "threshold|cases")
  }
  expect_output(print(summary(found)), "Log-rank test of survival, high against low cells")
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  # Chance is a t of 0, drawn where the axis reaches it.
  drawn <- plot(cv, ylim = c(-1, 8))
  expect_identical(drawn$chance, 0)
  expect_true("chance" %in% drawn$legend)
  expect_null(plot(cv, ylim = c(0.2, 8))$chance)
  ylim <- plot(found)$ylim
  expect_true(all(found$models$t > ylim[1] & found$models$t < ylim[2]))
  model <- mdrModel(d$geno, trait = d$trait, snps = found)
  expect_identical(plot(model), model)
  expect_identical(model$cells$highRisk[model$cells$n > 0],
                   (model$cells$events > model$cells$expected)[model$cells$n > 0])
})
