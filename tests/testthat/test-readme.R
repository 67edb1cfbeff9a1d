# The README's R code, run top to bottom as a reader would, and what each of
# its sections shows; and the vignette it points to.

readmePath <- function() test_path("..", "..", "README.md")

# The ```r blocks of the README, each with the "## " section it stands in.
readmeBlocks <- function(lines) {
  sections <- cumsum(grepl("^## ", lines))
  titles <- c("", sub("^## ", "", grep("^## ", lines, value = TRUE)))
  open <- grep("^```r$", lines)
  fences <- grep("^```$", lines)
  lapply(open, function(o) {
    close <- fences[fences > o][1]
    list(section = titles[sections[o] + 1], code = lines[(o + 1):(close - 1)])
  })
}

# The example fileset the README's PLINK section reads, as installed: the
# positions of its SNPs and the phenotype file's trait.
shippedStudy <- function() {
  bim <- utils::read.table(system.file("extdata", "study.bim", package = "Varnok"))
  trait <- utils::read.table(system.file("extdata", "trait.txt", package = "Varnok"), header = TRUE)
  list(positions = bim[[4]], trait = trait$trait)
}

# Every block in order in one environment, from an empty folder; the objects
# as each section leaves them.
runReadme <- function() {
  blocks <- readmeBlocks(readLines(readmePath()))
  dir <- tempfile("readme")
  dir.create(dir)
  study <- shippedStudy()
  old <- setwd(dir)
  on.exit(setwd(old), add = TRUE)
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off(), add = TRUE)
  on.exit(future::plan("sequential"), add = TRUE)
  session <- new.env(parent = globalenv())
  sections <- list()
  for (block in blocks) {
    # A section that attaches a package this library lacks is left out, and its test skipped.
    attached <- sub("^library\\((\\w+)\\)$", "\\1", grep("^library\\(\\w+\\)$", block$code, value = TRUE))
    if (!all(vapply(attached, requireNamespace, NA, quietly = TRUE))) next
    utils::capture.output(eval(parse(text = block$code), envir = session))
    sections[[block$section]] <- as.list(session)
  }
  list(sections = sections, study = study)
}

readme <- local({
  result <- NULL
  function(section) {
    skip_if_not(file.exists(readmePath()), "the package sources are not at hand")
    if (is.null(result)) result <<- runReadme()
    if (missing(section)) return(result)
    expect_true(section %in% names(result$sections), label = paste("README section", section))
    result$sections[[section]]
  }
})

test_that("the README's first session runs as written and finds the planted pair", {
  session <- readme("A first session")
  best <- as.data.frame(session$found)
  best <- best[best$order == 2 & best$rank == 1, ]
  expect_identical(best$snps, paste(varnokExample$causal, collapse = ","))
  # Held-out individuals go unlabelled exactly where a call of the pair is missing.
  labels <- predict(session$model, session$geno[session$test, ])
  missingCall <- rowSums(is.na(session$geno[session$test, varnokExample$causal])) > 0
  expect_identical(unname(is.na(labels)), unname(missingCall))
  expect_gt(mdrScore(session$model, session$geno[session$test, ],
                     session$status[session$test])[["balancedAccuracy"]], 0.75)
})

test_that("the README's threshold example has a ratio at the threshold, high risk alone and low in a pair", {
  session <- readme("Thresholds: when a cell is high risk")
  threshold <- 1
  for (model in list(session$single, session$pair)) {
    cells <- model$cells
    # The counts and ratios against a plain tabulation of the example.
    cell <- interaction(as.data.frame(session$tiny[, model$snps, drop = FALSE]), lex.order = FALSE)
    counts <- table(factor(cell, levels = levels(interaction(cells[model$snps]))),
                    factor(session$tinyStatus, levels = 0:1))
    expect_equal(cells$cases, unname(counts[, "1"]))
    expect_equal(cells$controls, unname(counts[, "0"]))
    expect_true(any(cells$ratio %in% threshold), label = "a cell at the threshold exactly")
  }
  ratio <- function(m) m$cells$ratio
  expect_identical(session$single$cells$highRisk, !is.na(ratio(session$single)) & ratio(session$single) >= threshold)
  expect_identical(session$pair$cells$highRisk, !is.na(ratio(session$pair)) & ratio(session$pair) > threshold)
  expect_true(session$single$cells$highRisk[session$single$cells$snpA == 0])
  expect_false(any(session$pair$cells$highRisk[session$pair$cells$ratio %in% threshold]))
})

test_that("the README's validation section finds the planted pair by CV and gives its permutation p-values", {
  session <- readme("Is it real? Cross-validation and permutation tests")
  pair <- paste(varnokExample$causal, collapse = ",")
  expect_identical(session$cv$best$snps, pair)
  expect_identical(session$cv$best$consistency, 10L)
  tested <- session$tested
  expect_identical(dim(tested$null), c(99L, 2L))
  # The p-value as the README defines it, from the observed and null accuracies.
  expected <- vapply(seq_along(tested$observed), function(k) {
    (1 + sum(tested$null[, k] >= tested$observed[k])) / (nrow(tested$null) + 1)
  }, numeric(1))
  expect_equal(unname(tested$p), expected)
  expect_identical(unname(tested$p[2]), 1 / 100)
})

test_that("the README's PLINK section reads the fileset, a window of it and a phenotype file", {
  session <- readme("PLINK data at genome scale")
  study <- readme()$study
  expect_identical(unname(as.matrix(session$x)), unname(varnokExample$geno))
  pair <- paste(varnokExample$causal, collapse = ",")
  expect_identical(session$found$models$snps[1], pair)
  expect_identical(session$model$snps, varnokExample$causal)
  expect_equal(session$model$scores, mdrModel(varnokExample$geno, varnokExample$status,
                                              varnokExample$causal)$scores)
  inWindow <- study$positions >= 29e6 & study$positions <= 34e6
  expect_identical(session$chr6$bim$id, colnames(varnokExample$geno)[inWindow])
  expect_identical(unname(as.matrix(session$chr6)), unname(varnokExample$geno[, inWindow]))
  # Individuals whose trait is missing have no status; the others that of the trait.
  expect_identical(unname(session$chr6$status),
                   ifelse(study$trait == -9, NA, study$trait - 1))
  # Quality control keeps the planted pair, and the fileset it writes reads back as the object.
  expect_identical(session$stats$snp, colnames(varnokExample$geno))
  expect_true(all(varnokExample$causal %in% session$kept))
  back <- readPlink(file.path(tempdir(), "pruned"))
  expect_identical(as.matrix(back), as.matrix(session$clean[, session$kept]))
  expect_identical(back$status, session$clean$status)
})

test_that("the README's PLINK 2 and VCF copies of the example study read as its .bed does", {
  skip_if_not_installed("pgenlibr")
  session <- readme("PLINK data at genome scale")
  for (copy in list(session$fromPgen, session$fromVcf)) {
    expect_identical(as.matrix(copy), as.matrix(session$x))
    expect_identical(copy$status, session$x$status)
  }
})

test_that("the README's survival section finds the planted pair by its martingale residuals", {
  skip_if_not_installed("survival")
  session <- readme("Survival traits")
  pair <- paste(varnokExample$causal, collapse = ",")
  models <- session$cox$models
  expect_identical(models$snps[models$order == 2][1], pair)
  expect_identical(session$coxModel$snps, varnokExample$causal)
  expect_lt(models$logRankP[models$order == 2][1], 1e-4)
  # High cells hold more events than the null model expects, low cells fewer.
  cells <- session$coxModel$cells[session$coxModel$cells$n > 0, ]
  expect_identical(cells$highRisk, cells$events > cells$expected)
})

test_that("the README's parallel search gives the sequential search's models", {
  session <- readme("Threads, workers and clusters")
  expect_identical(session$inParallel$models,
                   mdrSearch(session$x, order = 2, top = 5, threads = 1)$models)
  expect_null(getOption("Varnok.threads"))
})

test_that("the README's first call gives the distances it shows", {
  session <- readme("The native entry points")
  lines <- readLines(readmePath())
  shown <- grep("^#> ", lines, value = TRUE)
  shown <- do.call(rbind, lapply(strsplit(trimws(sub("^#> +\\[[0-9],\\]", "", shown[-1])), " +"), as.numeric))
  x <- rbind(c(0, 0), c(3, 4), c(1, 1))
  expect_identical(.Call("calcDistances", x, PACKAGE = "Varnok")$distMat, shown)
  expect_identical(shown, rbind(c(0, 25, 2), c(0, 0, 13), c(0, 0, 0)))
})

test_that("the README's search and ensemble examples run and agree with each other", {
  session <- readme("The native entry points")
  res <- session$res
  expect_length(res, 11)
  expect_identical(res$topTwoPrec[6], 0)
  expect_true(all(diff(res$topTwoPrec[1:5]) >= 0))
  expect_identical(dim(session$ens$evalTwo), c(5L, 7L))
  # Trained and tested on all individuals, the ensemble reproduces the search's scores.
  self <- .Call("mdrEnsemble", session$geno, 2L, session$status, 1L, session$pairs,
                session$status, session$geno, PACKAGE = "Varnok")
  expect_identical(self$evalTwo[, 7], res$topTwoPrec[1:5])
})

test_that("the README's scan example lists mdr's best pairs, best first", {
  session <- readme("Scanning large data")
  res <- session$res
  top <- session$top
  expect_identical(top$scores[, 7], rev(res$topTwoPrec[1:5]))
  expect_identical(top$snps, cbind(as.integer(rev(res$topTwoIndex1[1:5])), as.integer(rev(res$topTwoIndex2[1:5]))))
})

test_that("the vignette the README points to is installed", {
  skip_under_checker("the checked builds are installed without their vignette")
  for (p in c("knitr", "rmarkdown")) skip_if_not_installed(p)  # make installs no vignette without them
  skip_if_not(rmarkdown::pandoc_available("1.12.3"), "pandoc is not installed, so make installs no vignette")
  found <- vignette(package = "Varnok")$results
  expect_identical(unname(found[, "Item"]), "varnok")
  doc <- system.file("doc", package = "Varnok")
  expect_true(all(file.exists(file.path(doc, c("varnok.html", "varnok.Rmd", "varnok.R")))))
  # The built page, not an empty shell: it states the threshold rule.
  html <- gsub("[[:space:]]+", " ", paste(readLines(file.path(doc, "varnok.html"), warn = FALSE), collapse = " "))
  expect_match(html, "high risk when its ratio of cases to controls is at least the threshold", fixed = TRUE)
})

test_that("the README's filter section keeps the planted pair and draws its synergy", {
  session <- readme("Filtering SNPs before a search")
  expect_true(all(varnokExample$causal %in% session$kept$snps))
  best <- session$narrowed$models[1, ]
  expect_identical(best$snps, paste(varnokExample$causal, collapse = ","))
  strongest <- session$graph$interaction[which.max(session$graph$interaction$bits), ]
  expect_setequal(c(strongest$snp1, strongest$snp2), varnokExample$causal)
})
