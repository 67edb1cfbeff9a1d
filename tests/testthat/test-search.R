# mdrSearch against mdr's top lists (whole-number thresholds, exhaustive
# search), against plain-R count tables (fractional thresholds, anchors), and
# its chunked scan against a single scan.

study <- simulateStudy(n = 150, p = 7, seed = 11, missing = 30)

# mdr's list of one order read best first, as 1-based SNP numbers and
# balanced accuracies; empty slots (accuracy 0) dropped. Missing calls are
# given to mdr as the code 3, which every one of its steps leaves out.
mdrTop <- function(res, k) {
  word <- c("One", "Two", "Three", "Four")[k]
  accuracy <- res[[paste0("top", word, "Prec")]][, 1]
  snps <- if (k == 1) res$topOneIndex else
    sapply(seq_len(k), function(j) res[[paste0("top", word, "Index", j)]][, 1])
  slots <- rev(which(accuracy > 0))
  list(snps = matrix(snps, ncol = k)[slots, , drop = FALSE], accuracy = accuracy[slots])
}

test_that("for whole-number thresholds the search lists mdr's top combinations with the kernels' scores", {
  geno <- study$geno
  for (threshold in c(1, 2)) {
    found <- mdrSearch(geno, study$status, order = 1:4, top = 6, threshold = threshold)
    res <- mdr(replace(geno, is.na(geno), 3), 4L, study$status, threshold, topSize = 6L)
    for (k in 1:4) {
      models <- found$models[found$models$order == k, ]
      expected <- mdrTop(res, k)
      snps <- as.matrix(models[paste0("snp", seq_len(k))])
      expect_identical(unname(snps), matrix(colnames(geno)[expected$snps], ncol = k))
      expect_identical(models$balancedAccuracy, expected$accuracy)
      expect_identical(models$rank, seq_len(nrow(models)))
      # mdr keeps every score row up to order 3, in combn's order.
      if (k <= 3) {
        combos <- apply(utils::combn(ncol(geno), k), 2, paste, collapse = " ")
        rows <- match(apply(expected$snps, 1, paste, collapse = " "), combos)
        scoreMatrix <- res[[c("evalOne", "evalTwo", "evalThree")[k]]]
        expect_identical(unname(as.matrix(models[scoreNames])), scoreMatrix[rows, , drop = FALSE])
      }
    }
  }
})

test_that("fractional thresholds and anchors give the plain-R count-table results", {
  threshold <- sum(study$status == 1) / sum(study$status == 0)
  for (anchor in list(NULL, 3L)) {
    found <- mdrSearch(study$geno, study$status, order = 1:3, top = 8, anchor = anchor)
    expect_identical(found$threshold, threshold)
    for (k in 1:3) {
      models <- found$models[found$models$order == k, ]
      expected <- referenceTop(study$geno, study$status, k, threshold, 8, anchor)
      expect_identical(unname(as.matrix(models[paste0("snp", seq_len(k))])),
                       matrix(colnames(study$geno)[expected$snps], ncol = k))
      expect_identical(unname(as.matrix(models[scoreNames])), unname(expected$scores))
    }
  }
})

test_that("an anchored search lists every combination holding the anchor exactly once", {
  geno <- study$geno
  everything <- mdrSearch(geno, study$status, order = 1:4, top = 100, anchor = "rs40")
  for (k in 1:4) {
    models <- everything$models[everything$models$order == k, ]
    sets <- apply(as.matrix(models[paste0("snp", seq_len(k))]), 1, function(s) paste(sort(s), collapse = " "))
    holding <- utils::combn(colnames(geno), k)
    holding <- holding[, colSums(holding == "rs40") > 0, drop = FALSE]
    expect_setequal(sets, apply(holding, 2, function(s) paste(sort(s), collapse = " ")))
    expect_false(anyDuplicated(sets) > 0)
    expect_identical(everything$combinations[[k]], ncol(holding) + 0)
  }
  # The anchored list is the exhaustive list cut down to the anchor's combinations.
  exhaustive <- mdrSearch(geno, study$status, order = 2, top = 100)$models
  anchored <- mdrSearch(geno, study$status, order = 2, top = 100, anchor = 4)$models
  holds <- exhaustive$snp1 == "rs40" | exhaustive$snp2 == "rs40"
  expect_identical(anchored[c("snps", scoreNames)],
                   `rownames<-`(exhaustive[holds, c("snps", scoreNames)], NULL))
})

test_that("a scan split into chunks equals one scan over all combinations", {
  packed <- packGenotypes(study$geno, study$status)
  for (k in 2:3) {
    for (anchor in c(-1L, 2L)) {
      whole <- scanOrder(packed, k, 0.9, 7, anchor, 1L, chunks = 1)
      expect_identical(scanOrder(packed, k, 0.9, 7, anchor, 1L, chunks = 6), whole)
    }
  }
})

test_that("chunks for workers (pair tiles, rank ranges with their SNPs) equal one scan", {
  wide <- simulateStudy(n = 150, p = 23, seed = 9, missing = 60)
  packed <- packGenotypes(wide$geno, wide$status)
  old <- options(Varnok.futuresPerWorker = 4)
  on.exit(options(old))
  for (k in 1:4) {
    for (anchor in c(-1L, 5L)) {
      whole <- scanOrder(packed, k, 0.9, 40, anchor, 1L, chunks = 1)
      for (workers in c(1, 3)) {
        spread <- mergeTopLists(scanOnWorkers(packed, k, 0.9, 40, anchor, 2L, workers), k, 40)
        expect_identical(spread, whole, info = paste(k, anchor, workers))
      }
    }
  }
  # Tiles cover every pair once, blocks of one SNP included.
  tiles <- pairTiles(packed, 300)
  pairs <- unlist(lapply(tiles, function(t) {
    s <- t$snps
    if (t$split == 0) { if (length(s) > 1) combn(s, 2, paste, collapse = "-") }
    else outer(s[seq_len(t$split)], s[-seq_len(t$split)], paste, sep = "-")
  }))
  expect_identical(sort(pairs), sort(combn(23, 2, paste, collapse = "-")))
  expect_identical(vapply(c(0, 21, 22, 252), firstSnpOfRank, 0, p = 23, k = 2), c(0, 0, 1, 21))
  expect_identical(pairRank(c(1, 1, 2, 22), c(2, 23, 3, 23), 23), c(0, 21, 22, 252))
})

test_that("a search that will take long says so first, and a short one does not", {
  big <- simulateStudy(n = 200, p = 500, seed = 3)
  packed <- packGenotypes(big$geno, big$status)
  # 2.6e9 combinations of four SNPs: the message comes from a sample of them.
  expect_message(announceLongScan(packed, 4, 1, -1L, 1L),
                 "Order 4: 2,573,031,125 combinations, about .* on 1 thread")
  expect_silent(announceLongScan(packed, 2, 1, -1L, 1L))
  expect_silent(mdrSearch(study$geno, study$status, order = 1:3))
  expect_identical(formatDuration(c(30, 5400, 2e5)[1]), "30 s")
  expect_identical(formatDuration(5400), "1.5 h")
})

test_that("top lists merge by balanced accuracy, ties to the lower rank, cut to the list size", {
  part <- function(rank, accuracy) {
    list(snps = matrix(as.integer(rank), ncol = 1), rank = rank,
         scores = cbind(matrix(0, length(rank), 6), accuracy))
  }
  merged <- mergeTopLists(list(part(c(7, 9), c(0.8, 0.6)), part(c(1, 3, 4), c(0.7, 0.6, 0.6)),
                               part(numeric(), numeric())), order = 1, top = 4)
  expect_identical(merged$rank, c(7, 1, 3, 4))
  expect_identical(merged$snps[, 1], c(7L, 1L, 3L, 4L))
  expect_identical(merged$scores[, 7], c(0.8, 0.7, 0.6, 0.6))
  expect_identical(dim(mergeTopLists(list(), order = 2, top = 3)$snps), c(0L, 2L))
})

test_that("results keep the SNP names, or name the SNPs by column", {
  named <- mdrSearch(study$geno, study$status, order = 2, top = 3, threshold = 1)
  unnamed <- mdrSearch(unname(study$geno), study$status, order = 2, top = 3, threshold = 1)
  frame <- mdrSearch(as.data.frame(study$geno), study$status, order = 2, top = 3, threshold = 1)
  expect_identical(frame$models, named$models)
  expect_identical(named$snps, colnames(study$geno))
  expect_identical(unnamed$snps, paste0("SNP", 1:7))
  columns <- match(c(named$models$snp1, named$models$snp2), named$snps)
  expect_identical(c(unnamed$models$snp1, unnamed$models$snp2), paste0("SNP", columns))
  expect_identical(named$models$snps, paste(named$models$snp1, named$models$snp2, sep = ","))
  # The best model rebuilt alone has the scores the search reports.
  best <- mdrModel(study$geno, study$status, c(named$models$snp1[1], named$models$snp2[1]), 1)
  expect_identical(best$scores, unlist(named$models[1, scoreNames]))
})

test_that("print, format, summary and as.data.frame report the search", {
  found <- mdrSearch(study$geno, study$status, order = 1:2, top = 3)
  cases <- sum(study$status == 1)
  controls <- sum(study$status == 0)
  header <- paste(format(found), collapse = "\n")
  expect_match(header, sprintf("150 individuals \\(%d cases, %d controls\\), 7 SNPs", cases, controls))
  expect_match(header, paste("threshold", format(cases / controls, digits = 4)), fixed = TRUE)
  expect_identical(capture.output(print(found)), format(found))
  # The header is broken between clauses to stay within the console.
  expect_lte(max(nchar(format(found))), 80)
  expect_match(format(found)[2], "^  threshold ")
  best <- summary(found)$best
  expect_identical(best$snps, found$models$snps[found$models$rank == 1])
  expect_identical(best$combinations, c(7, 21))
  expect_identical(as.data.frame(found), found$models)
})

test_that("head and tail give rows of the table of models", {
  found <- mdrSearch(study$geno, study$status, order = 1:2, top = 5)
  for (n in list(6L, 2L, -3L)) {
    expect_identical(head(found, n), utils::head(found$models, n))
    expect_identical(tail(found, n), utils::tail(found$models, n))
  }
  expect_identical(head(found), found$models[1:6, ])
})

test_that("the best models' odds ratios and chi-square tests are reported", {
  found <- mdrSearch(study$geno, study$status, order = 1:2, top = 3)
  best <- summary(found)$best
  for (k in 1:2) {
    model <- mdrModel(study$geno, study$status, found, order = k)
    expect_equal(unlist(best[best$order == k, names(model$association)]), model$association)
  }
  top <- mdrModel(study$geno, study$status, found)
  out <- format(found)
  at <- grep("^Best model of order 2: ", out)
  expect_identical(out[at + 0:1], c(paste0("Best model of order 2: ", paste(top$snps, collapse = ",")),
                                    paste0("  ", associationLine(top$association, 4))))
  printed <- capture.output(print(summary(found)))
  expect_true("Association of high risk with status:" %in% printed)
  expect_true(any(grepl(format.pval(best$p[2], digits = 4), printed, fixed = TRUE)))
})

test_that("an order-4 table with long SNP names fits 80 columns and loses no name", {
  set.seed(11)
  geno <- matrix(sample(0:2, 120 * 6, replace = TRUE), 120, 6,
                 dimnames = list(NULL, paste0("chr12:1234567", 1:6, "_rs99887766", 1:6)))
  status <- rbinom(120, 1, 0.5)
  found <- mdrSearch(geno, status, order = 3:4, top = 3, threshold = 1)
  printed <- list(list(lines = format(found), snps = found$models$snps),
                  list(lines = capture.output(print(summary(found))), snps = summary(found)$best$snps))
  for (p in printed) {
    lines <- p$lines
    # Below the header line, every line is one row's width, within 80 columns.
    expect_lte(max(nchar(lines[-1])), 80)
    expect_true(any(grepl("^ *order +rank +snps +balAcc|^ *order +snps +balAcc", lines)))
    shown <- paste(lines, collapse = "")
    for (name in unique(unlist(strsplit(p$snps, ",")))) {
      expect_true(grepl(name, shown, fixed = TRUE), label = name)
    }
  }
  expect_identical(as.data.frame(found)$snps, found$models$snps)
  expect_true(all(c("snp1", "snp4", "TP", "FN") %in% names(as.data.frame(found))))
})

test_that("order-4 results of every analysis print within 80 columns, notes under tables included", {
  set.seed(12)
  geno <- matrix(sample(0:2, 150 * 6, replace = TRUE), 150, 6,
                 dimnames = list(NULL, paste0("chr12:1234567", 1:6, "_rs99887766", 1:6)))
  status <- rbinom(150, 1, 0.5)
  trait <- rnorm(150, 25, 4)
  covariates <- data.frame(age = rnorm(150))
  analyses <- list(ratio = list(status = status),
                   trait = list(trait = trait),
                   adjusted = list(status = status, covariates = covariates))
  for (what in names(analyses)) {
    args <- c(list(geno = geno, order = 3:4, top = 2), analyses[[what]])
    found <- do.call(mdrSearch, args)
    cv <- do.call(mdrCV, c(args[setdiff(names(args), "top")], list(folds = 3, seed = 1)))
    printed <- list(search = capture.output(print(found)), summary = capture.output(print(summary(found))),
                    cv = capture.output(print(cv)), cvSummary = capture.output(print(summary(cv))))
    for (kind in names(printed)) {
      # The header's first line names the analysis and may run on; the rest fit.
      expect_lte(max(nchar(printed[[kind]][-1])), 80, label = paste(what, kind))
    }
  }
  # A note wraps at a space, indented; a table line is left as it is.
  long <- paste(rep("word", 30), collapse = " ")
  expect_identical(fitLines(c("short", long))[1], "short")
  expect_true(all(nchar(fitLines(long)) <= 80) && all(startsWith(fitLines(long)[-1], "  ")))
  expect_identical(gsub(" +", " ", paste(fitLines(long), collapse = " ")), long)
})

test_that("every result prints the status level taken as cases when it is known", {
  found <- mdrSearch(study$geno, study$status, order = 1, top = 2)
  results <- list(
    search = found,
    model = mdrModel(study$geno, study$status, "rs20"),
    cv = mdrCV(study$geno, study$status, order = 1, folds = 3, seed = 1),
    permutation = mdrPermutationTest(study$geno, study$status, order = 1, n = 5, seed = 1))
  line <- "Cases: status level \"affected\""
  for (name in names(results)) {
    x <- results[[name]]
    expect_false(any(grepl("^Cases:", capture.output(print(x)))), label = name)
    x$casesLevel <- "affected"
    expect_true(line %in% capture.output(print(x)), label = name)
    expect_true(line %in% capture.output(print(summary(x))), label = paste("summary of", name))
  }
})

test_that("orders with no combination at all say so rather than that none scored above 0", {
  g <- cbind(rs1 = c(0, 1, 2, 0, 1, 2), rs2 = c(1, 1, 0, 2, 2, 0))
  s <- c(0, 0, 1, 1, 0, 1)
  one <- suppressWarnings(mdrSearch(g[, 1, drop = FALSE], s, order = 2))
  expect_identical(format(one)[-1], "Order 2: no combination of 2 among 1 SNP.")
  both <- suppressWarnings(mdrSearch(g, s, order = 2:3))
  lines <- format(both)
  expect_true("Order 3: no combination of 3 among 2 SNPs." %in% lines)
  expect_false(any(grepl("No combination has", lines)))
})

# Covariate-adjusted and quantitative-trait analyses beside the plain ones
# (fixtures and references in helper-weighted-reference.R).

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
      model <- function() mdrModel(d$geno, d$status, snps = "rs1", covariates = covariates)
      # The constant covariate is aliased with the intercept, and said to be.
      cells <- if (is.null(covariates$constant)) model()$cells
               else withNullWarning(model(), "aliased .*covariate constant left out")$cells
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

# A null model of the covariates that fails says so once, naming what is
# involved; one that cannot adjust anything is refused.
test_that("null models that fail are warned of or refused", {
  set.seed(1)
  g <- matrix(rbinom(400 * 5, 2, 0.4), 400)
  s <- rbinom(400, 1, 0.5)
  onlyCases <- s
  onlyCases[1:20] <- 1  # the first level of z holds only cases
  z <- factor(c(rep("a", 20), rep("b", 380)))
  near <- rnorm(400)
  nearStatus <- as.integer(near + rnorm(400, sd = 0.1) > 0)
  y <- rnorm(400)
  cases <- list(
    list(status = s, covariates = data.frame(z = s), error = "separate cases from controls completely"),
    list(status = s[1:6], geno = g[1:6, ], covariates = matrix(rnorm(60), 6),
         error = "has 11 parameters but only 6 individuals"),
    list(trait = y, covariates = data.frame(y = y), error = "predict the trait exactly"),
    list(trait = y[1:4], geno = g[1:4, ], covariates = matrix(rnorm(16), 4),
         error = "has 5 parameters but only 4 individuals"),
    list(status = onlyCases, covariates = data.frame(z = z, w = near),
         warning = "20 individuals fitted at a probability of \\(almost\\) 0 or 1.*only cases or only controls"),
    list(status = onlyCases, covariates = data.frame(u = as.numeric(z), v = 2 * as.numeric(z)),
         warning = "aliased \\(collinear\\) covariate v left out; covariate involved: u; 20 individuals"),
    list(status = nearStatus, covariates = data.frame(near),
         warning = "it warned: glm.fit: fitted probabilities numerically 0 or 1 occurred; covariate involved: near"),
    list(status = c(rep(1, 8), s[9:60]), geno = g[1:60, ], covariates = data.frame(z = rep(1:0, c(8, 52))),
         warning = "covariate involved: z; 8 individuals fitted at a probability of \\(almost\\) 0 or 1 \\(rows 1, 2, 3, 4, 5, 6, 7, 8\\)"),
    list(trait = y, covariates = data.frame(a = near, b = -near), warning = "aliased \\(collinear\\) covariate b"),
    list(status = s, covariates = data.frame(w = near), warning = NULL))
  for (case in cases) {
    geno <- if (is.null(case$geno)) g else case$geno
    got <- run(mdrSearch(geno, case$status, order = 1, covariates = case$covariates, trait = case$trait))
    if (!is.null(case$error)) {
      expect_match(got$message, case$error)
      expect_match(got$message, "Leave out|give fewer covariates")
    } else if (is.null(case$warning)) {
      expect_null(got$message)
      expect_length(got$warnings, 0)
    } else {
      expect_null(got$message)
      expect_length(got$warnings, 1)
      expect_match(got$warnings, case$warning)
    }
  }
})

test_that("a Cox null model's warnings are passed on as one", {
  skip_if_not_installed("survival")
  set.seed(1)
  g <- matrix(rbinom(200 * 4, 2, 0.4), 200)
  event <- rbinom(200, 1, 0.6)
  got <- run(mdrSearch(g, order = 1, trait = survival::Surv(rexp(200), event),
                       covariates = data.frame(z = event)))
  expect_length(got$warnings, 1)
  expect_match(got$warnings, "null model of the survival trait.*Loglik converged.*covariate involved: z")
})

test_that("a search of a trait lists only t above 0 and shows means on the trait's scale", {
  set.seed(4)
  g <- matrix(rbinom(300 * 3, 2, 0.4), 300)
  y <- 25 + rnorm(300) + 0.5 * (g[, 1] == 2)
  found <- mdrSearch(g, trait = y, order = 1)
  expect_true(all(found$models$t > 0))
  # Each listed mean is the plain mean of the trait over the model's high or low cells.
  for (i in seq_len(nrow(found$models))) {
    model <- mdrModel(g, trait = y, snps = found$models$snps[i])
    high <- predict(model, g) == 1L
    expect_equal(found$models$meanHigh[i], mean(y[high]), tolerance = 1e-5)
    expect_equal(found$models$meanLow[i], mean(y[!high]), tolerance = 1e-5)
    expect_equal(model$scores[["meanHigh"]], mean(y[high]), tolerance = 1e-5)
  }
  adjusted <- mdrSearch(g, trait = y, order = 1, covariates = data.frame(w = rnorm(300)))
  expect_true(all(abs(adjusted$models$meanHigh) < 5))  # the residual scale
  expect_match(paste(capture.output(print(adjusted)), collapse = "\n"),
               "means are of the trait less its covariate prediction")
})
