# Permutation tests: the recounting scan against fresh scans of repacked
# genotypes, the null distribution against a plain-R search of every
# permutation, and the p-values from the null.

study <- simulateStudy(n = 130, p = 6, seed = 4, missing = 40)

test_that("recounting the cases of each cell gives exactly the best accuracy of a fresh scan", {
  packed <- mdrPack(study$geno, study$status)
  ratio <- sum(study$status) / sum(1 - study$status)
  # Pairs under few relabellings are scanned repacked, under more by the
  # pair permuter: both sides of the switch.
  for (count in c(12, 30)) {
    set.seed(2)
    permutations <- replicate(count, sample.int(130), simplify = FALSE)
    for (k in 1:4) {
      if (count > 12 && k != 2) next
      for (threshold in c(1, 2, 0.5, ratio)) {
        want <- rescannedBest(study$geno, k, threshold, study$status, permutations)
        for (path in cpuPaths) {
          for (threads in c(1L, 3L)) {
            expect_identical(permutedBest(packed, k, threshold, study$status, permutations, path, threads = threads),
                             want, info = paste(count, k, threshold, path, threads))
          }
        }
      }
    }
  }
  # More individuals than one word per class, and no missing calls.
  big <- simulateStudy(n = 300, p = 5, seed = 6)
  permutations <- replicate(5, sample.int(300), simplify = FALSE)
  expect_identical(permutedBest(mdrPack(big$geno, big$status), 2, 1, big$status, permutations),
                   rescannedBest(big$geno, 2, 1, big$status, permutations))
  # A SNP without a single call: its combinations classify nobody.
  empty <- study$geno
  empty[, 1] <- NA
  permutations <- replicate(3, sample.int(130), simplify = FALSE)
  for (k in 2:3) {
    expect_identical(permutedBest(mdrPack(empty, study$status), k, 1, study$status, permutations),
                     rescannedBest(empty, k, 1, study$status, permutations), info = k)
  }
})

test_that("ranges, threads and CPU paths give a fresh scan's best at odd sizes and word boundaries", {
  # N around the 64-bit words of a class run (odd N included), missing calls,
  # and more masks than one block of the pair scan holds (64), enough for
  # two threads to share out the masks rather than the ranks.
  cases <- list(list(n = 63, p = 9, masks = 5), list(n = 64, p = 8, masks = 130),
                list(n = 65, p = 9, masks = 5), list(n = 130, p = 8, masks = 3),
                list(n = 201, p = 7, masks = 4))
  for (case in cases) {
    d <- simulateStudy(n = case$n, p = case$p, seed = case$n, missing = case$n %/% 3)
    packed <- mdrPack(d$geno, d$status)
    set.seed(case$n)
    permutations <- replicate(case$masks, sample.int(case$n), simplify = FALSE)
    for (k in 1:4) {
      count <- choose(case$p, k)
      # The whole, and a cut into three ranges whose bests merge by maximum.
      cuts <- c(0, sort(sample(seq_len(count - 1), 2)), count)
      info <- paste(case$n, k)
      want <- rescannedBest(d$geno, k, 1, d$status, permutations)
      pieces <- lapply(1:3, function(i) {
        piece <- rescannedBest(d$geno, k, 1, d$status, permutations, cuts[i], cuts[i + 1])
        for (path in cpuPaths) {
          expect_identical(permutedBest(packed, k, 1, d$status, permutations, path, cuts[i], cuts[i + 1]),
                           piece, info = paste(info, "range", i, path))
        }
        piece
      })
      expect_identical(do.call(pmax, pieces), want, info = info)
      for (threads in c(1L, 2L, 3L, 7L)) {
        for (path in cpuPaths) {
          expect_identical(permutedBest(packed, k, 1, d$status, permutations, path, threads = threads), want,
                           info = paste(info, threads, path))
        }
      }
      # A range past the end, or empty, leaves every best at 0.
      expect_identical(permutedBest(packed, k, 1, d$status, permutations, from = count, threads = 3L),
                       numeric(case$masks), info = info)
      expect_identical(permutedBest(packed, k, 1, d$status, permutations, from = 2, to = 2),
                       numeric(case$masks), info = info)
    }
  }
})

test_that("triples and quads under permutations give a plain-R search's best, ranges cut inside lane blocks", {
  # Ten or eleven SNPs: runs of last SNPs cross a block of eight lanes, and
  # the cuts fall inside runs. Few individuals with many missing calls,
  # where every cell is counted, three thresholds and ties; and enough
  # individuals with few missing calls for the few cells and lower tables.
  fixtures <- list(list(n = 90, p = 11, missing = 60, settings = 1:3),
                   list(n = 700, p = 10, missing = 4, settings = 1))
  for (fixture in fixtures) {
    d <- simulateStudy(n = fixture$n, p = fixture$p, seed = 8, missing = fixture$missing)
    packed <- mdrPack(d$geno, d$status)
    set.seed(8)
    permutations <- replicate(4, sample.int(fixture$n), simplify = FALSE)
    ratio <- sum(d$status) / sum(1 - d$status)
    settings <- list(list(1, "default"), list(ratio, "high"), list(0.5, "low"))[fixture$settings]
    for (k in 3:4) {
      combos <- utils::combn(fixture$p, k)
      set.seed(k)
      cuts <- c(0, sort(sample(seq_len(ncol(combos) - 1), 2)), ncol(combos))
      for (setting in settings) {
        threshold <- setting[[1]]
        ties <- setting[[2]]
        accuracy <- vapply(permutations, function(p) {
          apply(combos, 2, function(snps) referenceScores(d$geno, d$status[p], snps, threshold, ties)[[7]])
        }, numeric(ncol(combos)))
        bestIn <- function(from, to) {
          apply(accuracy[seq(from + 1, to), , drop = FALSE], 2, function(a) max(c(0, a[!is.na(a) & a > 0])))
        }
        info <- paste(fixture$n, k, ties)
        for (path in cpuPaths) {
          for (threads in c(1L, 3L)) {
            expect_identical(permutedBest(packed, k, threshold, d$status, permutations, path, threads = threads,
                                          ties = ties), bestIn(0, ncol(combos)), info = paste(info, path, threads))
          }
          for (i in 1:3) {
            expect_identical(permutedBest(packed, k, threshold, d$status, permutations, path, cuts[i], cuts[i + 1],
                                          threads = 3L, ties = ties),
                             bestIn(cuts[i], cuts[i + 1]), info = paste(info, path, "range", i))
          }
        }
      }
    }
  }
})

test_that("relabelled scans large enough for threads give a fresh scan's best on 1 and 3 threads", {
  # Only scans of some million combinations are split over threads: the
  # whole and each half of these are.
  for (size in list(list(k = 3, p = 300), list(k = 4, p = 100))) {
    d <- simulateStudy(n = 100, p = size$p, seed = size$p, missing = 200)
    packed <- mdrPack(d$geno, d$status)
    set.seed(size$p)
    permutations <- replicate(2, sample.int(100), simplify = FALSE)
    count <- choose(size$p, size$k)
    want <- rescannedBest(d$geno, size$k, 1, d$status, permutations)
    for (path in unique(c(1L, max(mdrCpuPaths())))) {
      for (threads in c(1L, 3L)) {
        expect_identical(permutedBest(packed, size$k, 1, d$status, permutations, path, threads = threads), want,
                         info = paste(size$k, path, threads))
      }
      # A range cut in two, both parts on threads.
      cut <- floor(count / 2)
      expect_identical(pmax(permutedBest(packed, size$k, 1, d$status, permutations, path, 0, cut, threads = 3L),
                            permutedBest(packed, size$k, 1, d$status, permutations, path, cut, count, threads = 3L)),
                       want, info = paste(size$k, path, "cut"))
    }
  }
})

test_that("the permuted scan refuses masks, statuses, ranks and threads it cannot use", {
  packed <- mdrPack(study$geno, study$status)
  masks <- caseMasks(packed, matrix(1:130, 130, 1))
  scan <- function(masks, from = 0, to = Inf, threads = 1L, x = packed) {
    .Call("mdrScanPermuted", x, 2L, 1, "default", masks, from, to, threads, -1L, PACKAGE = "Varnok")
  }
  expect_error(scan(raw(5)), "'caseMasks' must be a raw vector of whole masks")
  expect_error(scan(raw(0), x = mdrPack(study$geno, replace(study$status, 1, 0.5))), "status of 0 and 1 only")
  expect_identical(scan(raw(0)), numeric(0))
  for (bad in list(-1, 0.5, NA_real_, NaN)) {
    expect_error(scan(masks, from = bad), "'from' must be a whole rank", info = bad)
    expect_error(scan(masks, to = bad), "'to' must be a whole rank", info = bad)
  }
  expect_error(scan(masks, threads = 0L), "'threads' must be at least 1")
  # Thread counts past any machine's cores are cut, not refused.
  expect_identical(scan(masks, threads = 100000L), scan(masks))
})

test_that("the null distribution is a plain-R search of permutations drawn from the seed", {
  tiny <- simulateStudy(n = 40, p = 4, seed = 9, missing = 8)
  tested <- mdrPermutationTest(tiny$geno, tiny$status, order = 1:2, n = 15, seed = 31)
  set.seed(31)
  permutations <- replicate(15, sample.int(40), simplify = FALSE)
  threshold <- sum(tiny$status) / sum(1 - tiny$status)
  best <- function(status, k) {
    top <- unname(referenceTop(tiny$geno, status, k, threshold, 1)$scores[, 7])
    if (length(top)) top else 0
  }
  for (k in 1:2) {
    expect_equal(unname(tested$null[, as.character(k)]),
                 vapply(permutations, function(p) best(tiny$status[p], k), numeric(1)), tolerance = 0)
    expect_identical(unname(tested$observed[as.character(k)]), best(tiny$status, k))
  }
})

test_that("p-values count the data as a permutation, so they are never 0", {
  set.seed(12)
  n <- 300
  geno <- matrix(sample(0:2, n * 5, replace = TRUE), n, 5)
  status <- rbinom(n, 1, ifelse((geno[, 1] == 2) != (geno[, 2] == 0), 0.9, 0.1))
  strong <- mdrPermutationTest(geno, status, order = 1:2, n = 19, seed = 1)
  expect_identical(unname(strong$p[["2"]]), 1 / 20)
  expect_identical(strong$overall, 1 / 20)
  # Noise: each p-value and the best order's from the null as documented.
  noise <- mdrPermutationTest(geno, rbinom(n, 1, 0.5), order = 1:3, n = 30, seed = 2)
  for (k in 1:3) {
    j <- as.character(k)
    expect_identical(noise$p[[j]], (1 + sum(noise$null[, j] >= noise$observed[[j]])) / 31)
  }
  expect_identical(noise$overall, (1 + sum(apply(noise$null, 1, max) >= max(noise$observed))) / 31)
  expect_true(all(noise$p > 0 & noise$p <= 1))
})

test_that("permutations are reproducible from the seed and leave the session's stream alone", {
  set.seed(7)
  before <- .Random.seed
  a <- mdrPermutationTest(study$geno, study$status, order = 2, n = 25, seed = 5)
  expect_identical(.Random.seed, before)
  expect_identical(mdrPermutationTest(study$geno, study$status, order = 2, n = 25, seed = 5)$null, a$null)
  expect_false(identical(mdrPermutationTest(study$geno, study$status, order = 2, n = 25, seed = 6)$null,
                         a$null))
})

test_that("the cross-validated statistic is mdrCV's testing accuracy, on the data and on permutations", {
  tested <- mdrPermutationTest(study$geno, study$status, order = 1:2, n = 3, seed = 4,
                               statistic = "cv", folds = 3)
  cv <- mdrCV(study$geno, study$status, order = 1:2, folds = 3, seed = 4)
  expect_identical(unname(tested$observed), cv$orders$testing)
  expect_identical(dim(tested$null), c(3L, 2L))
  expect_true(all(tested$null > 0 & tested$null < 1))
})

test_that("print and plot show the observed value against the null", {
  tested <- mdrPermutationTest(study$geno, study$status, order = 1:2, n = 9, seed = 1)
  expect_output(print(tested), "Best order over all orders: p = ")
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_invisible(plot(tested))
  expect_error(mdrPermutationTest(study$geno, study$status, n = 0), "'n' must be a whole number")
  expect_error(mdrPermutationTest(study$geno, study$status, n = 5, folds = 3), "only for statistic")
})

test_that("undefined permuted statistics count as reaching the observed one", {
  # Each row: observed values and the null by order, against the plain count.
  cases <- list(
    list(observed = c(0.6, 0.7), null = cbind(c(0.5, NaN, 0.7, 0.4), c(NA, 0.6, 0.8, 0.5))),
    list(observed = c(0.6, NaN), null = cbind(c(0.5, 0.6, NaN), c(NaN, NaN, NaN))),
    list(observed = c(NA, NA), null = matrix(NA_real_, 2, 2)),
    list(observed = 0.5, null = matrix(NaN, 1, 1)))
  for (cs in cases) {
    names(cs$observed) <- seq_along(cs$observed)
    got <- permutationP(cs$observed, cs$null)
    n <- nrow(cs$null)
    want <- vapply(seq_along(cs$observed), function(j) {
      if (is.na(cs$observed[j])) return(NA_real_)
      (1 + sum(is.na(cs$null[, j]) | cs$null[, j] >= cs$observed[j])) / (n + 1)
    }, 0)
    defined <- !is.na(cs$observed)
    overall <- if (!any(defined)) NA_real_ else {
      reach <- 0
      for (i in seq_len(n)) {
        row <- cs$null[i, defined]
        if (anyNA(row) || max(row) >= max(cs$observed[defined])) reach <- reach + 1
      }
      (1 + reach) / (n + 1)
    }
    expect_identical(unname(got$p), want)
    expect_identical(got$overall, overall)
    expect_identical(unname(got$undefined), as.integer(colSums(is.na(cs$null))))
  }

  # A SNP called in few individuals leaves many permuted folds without a score.
  set.seed(3)
  a <- rep(NA, 16)
  a[sample(16, 5)] <- sample(0:2, 5, TRUE)
  g <- cbind(a = a, b = sample(0:2, 16, TRUE))
  s <- rep(0:1, 8)
  tested <- mdrPermutationTest(g, s, order = 2, n = 20, statistic = "cv", folds = 2, seed = 3)
  expect_false(is.na(tested$observed))
  expect_true(anyNA(tested$null))
  expect_identical(unname(tested$undefined), sum(is.na(tested$null)))
  expect_identical(unname(tested$p),
                   (1 + sum(is.na(tested$null) | tested$null >= tested$observed)) / 21)
  expect_output(print(tested), "Undefined permuted statistics, counted as reaching the observed one: order 2: ")
})

test_that("an order with more SNPs than the data leaves the other orders' test alone", {
  g <- cbind(a = c(0, 1, 2, 0, 1, 2), b = c(1, 1, 0, 2, 0, 2))
  s <- c(0, 0, 1, 1, 0, 1)
  for (statistic in c("accuracy", "cv")) {
    for (n in c(1, 5)) {
      run <- function(order) {
        args <- list(g, s, order = order, n = n, seed = 2, statistic = statistic)
        if (statistic == "cv") args$folds <- 2
        do.call(mdrPermutationTest, args)
      }
      what <- paste(statistic, n)
      expect_warning(wide <- run(1:3), "too few for order 3", info = what)
      narrow <- run(1:2)
      expect_identical(wide$observed[1:2], narrow$observed, info = what)
      expect_identical(wide$null[, 1:2, drop = FALSE], narrow$null, info = what)
      expect_identical(wide$p[1:2], narrow$p, info = what)
      expect_identical(wide$overall, narrow$overall, info = what)
      expect_true(is.na(wide$observed[3]) && is.na(wide$p[3]), info = what)
      expect_output(print(wide), "Best order over all orders", info = what)
    }
  }
})

test_that("a factor status is tested as its numbers and names the cases' level", {
  labelled <- factor(ifelse(study$status == 1, "Affected", "Unaffected"))
  tested <- mdrPermutationTest(study$geno, labelled, order = 1, n = 5, seed = 3)
  plain <- mdrPermutationTest(study$geno, study$status, order = 1, n = 5, seed = 3)
  expect_identical(tested$null, plain$null)
  expect_identical(tested$observed, plain$observed)
  expect_identical(tested$casesLevel, "Affected")
  expect_output(print(tested), "Cases: status level \"Affected\"")
})

test_that("summary and as.data.frame give the printed table, every p-value through format.pval", {
  tested <- mdrPermutationTest(study$geno, study$status, order = 1:2, n = 19, seed = 3)
  table <- as.data.frame(tested)
  expect_identical(names(table), c("order", "observed", "nullMean", "null95", "p"))
  expect_equal(table$null95, unname(apply(tested$null, 2, stats::quantile, 0.95)))
  expect_equal(table$nullMean, unname(colMeans(tested$null)))
  expect_identical(table$p, unname(tested$p))
  s <- summary(tested)
  expect_s3_class(s, "summary.mdrPermutationTest")
  expect_identical(s$table, table)
  expect_equal(unname(s$nullRange), unname(apply(tested$null, 2, range)))
  for (lines in list(capture.output(print(tested)), capture.output(print(s)))) {
    expect_true(paste0("Best order over all orders: p = ", format.pval(tested$overall, digits = 4)) %in% lines)
  }
  expect_output(print(s), "nullMin, nullMean, null95, nullMax")
})

# Covariate-adjusted and quantitative-trait analyses beside the plain ones
# (fixtures and references in helper-weighted-reference.R).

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

# Permuted data keep each individual's covariates with its status, so only
# the observed data's null model is warned of, once.
test_that("a permutation test warns of a failing null model once", {
  set.seed(1)
  g <- matrix(rbinom(400 * 3, 2, 0.4), 400)
  s <- rbinom(400, 1, 0.5)
  s[1:20] <- 1
  z <- data.frame(z = factor(c(rep("a", 20), rep("b", 380))))
  cases <- list(list(statistic = "accuracy", where = "null model of the status is not"),
                list(statistic = "cv", where = "null model of the status in 3 of 3 training folds"))
  for (case in cases) {
    folds <- if (case$statistic == "cv") list(folds = 3)
    got <- run(do.call(mdrPermutationTest, c(list(g, s, order = 1, n = 3, seed = 1, statistic = case$statistic,
                                                   covariates = z), folds)))
    expect_null(got$message)
    expect_length(got$warnings, 1)
    expect_match(got$warnings, paste0(case$where, ".*20 individuals"))
  }
})

# The sequential p-value of Besag and Clifford from a full run's null: h / L
# at the permutation L of the h-th statistic reaching the observed one, else
# (1 + #) / (n + 1); and that row, NA when there is none.
sequentialReference <- function(reached, h, n) {
  at <- which(cumsum(reached) == h)[1]
  list(p = if (is.na(at)) (1 + sum(reached)) / (n + 1) else h / at, at = at)
}

test_that("early stopping gives exactly the p a full run gives where it stops, with the full run's rows", {
  noise <- simulateStudy(n = 200, p = 12, seed = 41, missing = 30)
  noise$status <- rbinom(200, 1, 0.5)
  weighted <- weightedData(120, 6, 31, missingCalls = 20)
  cases <- list(
    list(data = study, order = 1:3, n = 150, h = 1, stops = TRUE),
    list(data = noise, order = 1:3, n = 150, h = 6, stops = TRUE),
    list(data = noise, order = 2:4, n = 130, h = 30, stops = TRUE, warns = "too few for order 4"),
    list(data = study, order = 1:2, n = 70, h = 70, stops = FALSE),
    list(data = noise, order = 1:2, n = 20, h = 3, stops = TRUE, statistic = "cv", dots = list(folds = 3)),
    list(data = weighted, order = 1:2, n = 30, h = 4, stops = TRUE,
         dots = list(covariates = weighted$covariates["site"])))
  for (i in seq_along(cases)) {
    cs <- cases[[i]]
    geno <- if (identical(cs$order, 2:4)) cs$data$geno[, 1:3] else cs$data$geno
    run <- function(stopAfter) withCallingHandlers(
      do.call(mdrPermutationTest, c(list(geno, cs$data$status, order = cs$order, n = cs$n, seed = 5,
                                         statistic = if (is.null(cs$statistic)) "accuracy" else cs$statistic,
                                         stopAfter = stopAfter), cs$dots)),
      warning = function(w) {
        expect_match(conditionMessage(w), cs$warns, info = i)
        invokeRestart("muffleWarning")
      })
    full <- run(NULL)
    stopped <- run(cs$h)
    expect_identical(full$permutations, stats::setNames(as.integer(ifelse(is.na(full$observed), 0, cs$n)), cs$order))
    defined <- !is.na(full$observed)
    overall <- sequentialReference(
      apply(full$null[, defined, drop = FALSE], 1, max) >= max(full$observed[defined]),
      cs$h, cs$n)
    expect_equal(stopped$overall, overall$p, tolerance = 0, info = i)
    for (j in which(defined)) {
      own <- sequentialReference(full$null[, j] >= full$observed[j], cs$h, cs$n)
      expect_equal(stopped$p[[j]], own$p, tolerance = 0, info = paste(i, j))
      # An order runs on until it and the overall test have stopped.
      kept <- max(if (is.na(own$at)) cs$n else own$at, if (is.na(overall$at)) cs$n else overall$at)
      expect_identical(stopped$permutations[[j]], as.integer(kept), info = paste(i, j))
      expect_identical(stopped$null[seq_len(kept), j], full$null[seq_len(kept), j], info = paste(i, j))
      expect_true(all(is.na(stopped$null[-seq_len(kept), j])), info = paste(i, j))
    }
    expect_identical(stopped$permutations[!defined], stats::setNames(rep(0L, sum(!defined)), cs$order[!defined]))
    expect_identical(any(stopped$permutations[defined] < cs$n), cs$stops, info = i)
    expect_identical(stopped$observed, full$observed, info = i)
  }
})

test_that("early stopping is shown, checked, and draws permutations in growing waves", {
  tested <- mdrPermutationTest(study$geno, study$status, order = 1:2, n = 200, seed = 2, stopAfter = 2)
  out <- capture.output(print(tested))
  # The header is broken after a clause to keep within 80 columns.
  expect_match(gsub(" +", " ", paste(out[1:2], collapse = " ")),
               "up to 200 permutations, an order stopped once 2 reach its observed statistic")
  table <- as.data.frame(tested)
  expect_identical(names(table), c("order", "observed", "permutations", "nullMean", "null95", "p"))
  expect_identical(table$permutations, unname(tested$permutations))
  expect_match(capture.output(print(summary(tested))), "observed +permutations +nullMin", all = FALSE)
  expect_false("permutations" %in% names(as.data.frame(mdrPermutationTest(study$geno, study$status, n = 5,
                                                                          seed = 1))))
  for (bad in list(0, 1.5, 201, "a", c(1, 2))) {
    expect_error(mdrPermutationTest(study$geno, study$status, n = 200, stopAfter = bad),
                 "'stopAfter' must be NULL or a whole number", info = format(bad))
  }
  for (n in c(1, 64, 65, 200, 1000)) {
    waves <- permutationWaves(n, 5)
    expect_identical(unname(unlist(waves)), seq_len(n), info = n)
    sizes <- lengths(waves)
    expect_true(all(sizes[-1] == 2^(seq_along(sizes[-1]) - 1) | seq_along(sizes[-1]) == length(sizes) - 1),
                info = n)
    expect_identical(permutationWaves(n), list(permutationGroups(n)))
  }
})
