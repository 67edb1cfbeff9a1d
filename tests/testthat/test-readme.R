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
