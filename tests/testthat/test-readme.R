# The README's examples, as written there.
test_that("the README's first call gives the distances it shows", {
  x <- rbind(c(0, 0), c(3, 4), c(1, 1))
  expect_identical(.Call("calcDistances", x, PACKAGE = "Varnok")$distMat,
                   rbind(c(0, 25, 2), c(0, 0, 13), c(0, 0, 0)))
})

test_that("the README's search and ensemble examples run and agree with each other", {
  set.seed(1)
  geno <- matrix(sample(0:2, 200 * 10, replace = TRUE), 200, 10)
  status <- rbinom(200, 1, 0.5)
  res <- .Call("mdr", geno, 2L, status, 1L, 0L, NULL, 5L, NULL, 0L, PACKAGE = "Varnok")
  expect_length(res, 11)
  expect_identical(res$topTwoPrec[6], 0)
  expect_true(all(diff(res$topTwoPrec[1:5]) >= 0))

  train <- 1:100; test <- 101:200
  pairs <- cbind(res$topTwoIndex1, res$topTwoIndex2)[1:5, ] - 1
  ens <- .Call("mdrEnsemble", geno[test, ], 2L, status[test], 1L, pairs,
               status[train], geno[train, ], PACKAGE = "Varnok")
  expect_identical(dim(ens$evalTwo), c(5L, 7L))
  # Trained and tested on all individuals, the ensemble reproduces the search's scores.
  self <- .Call("mdrEnsemble", geno, 2L, status, 1L, pairs, status, geno, PACKAGE = "Varnok")
  expect_identical(self$evalTwo[, 7], res$topTwoPrec[1:5])
})

test_that("the README's first session runs as written and finds the planted pair", {
  readme <- test_path("..", "..", "README.md")
  skip_if_not(file.exists(readme), "the package sources are not at hand")
  lines <- readLines(readme)
  start <- grep("^## A first session", lines)
  open <- grep("^```r", lines)
  open <- open[open > start][1]
  close <- grep("^```$", lines)
  close <- close[close > open][1]
  session <- new.env()
  pdf(NULL)
  on.exit(dev.off())
  capture.output(
    eval(parse(text = lines[(open + 1):(close - 1)]), envir = session))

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

test_that("the README's scan example lists mdr's best pairs, best first", {
  set.seed(1)
  geno <- matrix(sample(0:2, 200 * 10, replace = TRUE), 200, 10)
  status <- rbinom(200, 1, 0.5)
  res <- .Call("mdr", geno, 2L, status, 1L, 0L, NULL, 5L, NULL, 0L, PACKAGE = "Varnok")
  packed <- .Call("mdrPack", geno, status, PACKAGE = "Varnok")
  top <- .Call("mdrScan", packed, 2L, 1, 5L, 0, Inf, -1L, 1L, -1L, PACKAGE = "Varnok")
  expect_identical(top$scores[, 7], rev(res$topTwoPrec[1:5]))
  expect_identical(top$snps, cbind(as.integer(rev(res$topTwoIndex1[1:5])), as.integer(rev(res$topTwoIndex2[1:5]))))
})
