test_that("the README's first call gives the squared distances it shows", {
  x <- rbind(c(0, 0), c(3, 4), c(1, 1))
  expect_identical(calcDistances(x)$distMat,
                   rbind(c(0, 25, 2), c(0, 0, 13), c(0, 0, 0)))
})
