# The example data set has the properties its help page documents.

test_that("varnokExample has the documented shape, codes and missing calls", {
  x <- varnokExample
  expect_named(x, c("geno", "status", "causal"))
  expect_identical(dim(x$geno), c(600L, 20L))
  expect_identical(colnames(x$geno), paste0("rs", 1:20))
  expect_identical(rownames(x$geno), sprintf("id%03d", 1:600))
  expect_true(is.integer(x$geno))
  expect_true(all(x$geno %in% c(0L, 1L, 2L, NA)))
  expect_equal(mean(is.na(x$geno)), 0.01)
  expect_identical(names(x$status), rownames(x$geno))
  expect_true(all(x$status %in% 0:1))
  expect_identical(x$causal, c("rs5", "rs12"))
})

test_that("in varnokExample only the planted pair separates cases from controls", {
  x <- varnokExample
  found <- .Call("mdr", x$geno, 2L, x$status, 1L, 0L, NULL, 3L, NULL, 0L, PACKAGE = "Varnok")
  # Top lists rank best last, before a reserve slot.
  bestPair <- c(found$topTwoIndex1[3], found$topTwoIndex2[3])
  expect_identical(colnames(x$geno)[bestPair], x$causal)
  expect_gt(found$topTwoPrec[3], 0.75)
  expect_gt(found$topTwoPrec[3] - found$topTwoPrec[2], 0.15)
  # Three genotype cells fitted to noise reach a little above 0.5: no SNP alone,
  # the planted two included, comes near the pair.
  expect_lt(max(found$evalOne[, 7]), 0.56)
})

test_that("the script in data-raw reproduces the stored data", {
  script <- test_path("..", "..", "data-raw", "varnokExample.R")
  skip_if_not(file.exists(script), "the package sources are not at hand")
  dir <- tempfile("data-raw")
  dir.create(file.path(dir, "data"), recursive = TRUE)
  file.copy(script, dir)
  owd <- setwd(dir)
  on.exit(setwd(owd))
  status <- system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", "varnokExample.R"),
                    stdout = FALSE, stderr = FALSE)
  expect_identical(status, 0L)
  made <- new.env()
  load(file.path(dir, "data", "varnokExample.rda"), envir = made)
  expect_identical(made$varnokExample, varnokExample)
})
