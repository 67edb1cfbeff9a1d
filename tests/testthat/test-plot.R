# Plots of models of every order and of a search draw on a null device.

test_that("models of one to four SNPs and a search are drawn and returned invisibly", {
  study <- simulateStudy(n = 90, p = 5, seed = 5, missing = 5)
  pdf(NULL)
  on.exit(dev.off())
  for (snps in list("rs10", c("rs20", "rs40"), 1:3, c(4, 2, 5, 1))) {
    model <- mdrModel(study$geno, study$status, snps)
    expect_invisible(plot(model, genotypes = c("AA", "Aa", "aa")))
  }
  # Graphics settings are restored after a model plot.
  before <- par("mfrow", "mar")
  plot(model)
  expect_identical(par("mfrow", "mar"), before)
  found <- mdrSearch(study$geno, study$status, order = 1:3, top = 4)
  expect_identical(withVisible(plot(found))[c("value", "visible")], list(value = found, visible = FALSE))
  # A search that lists nothing (one SNP, pairs asked for) still plots.
  expect_invisible(plot(mdrSearch(study$geno[, 1, drop = FALSE], study$status, order = 2)))
})
