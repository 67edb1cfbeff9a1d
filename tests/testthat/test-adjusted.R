# Covariate-adjusted case-control and quantitative-trait searches, models,
# cross-validations and permutation tests against plain-R references that
# fit the same null models and sum the same rounded scores per cell.

# Genotypes with missing calls, two covariates (one with missing values, one
# a factor) and either a status or a trait that depends on a planted pair
# (columns 2 and 5) and on the covariates.
weightedData <- function(n, p, seed, missingCalls = 0, missingCovariates = 0, quantitative = FALSE) {
  set.seed(seed)
  geno <- matrix(sample(0:2, n * p, replace = TRUE), n, p, dimnames = list(NULL, paste0("rs", seq_len(p))))
  geno[sample(length(geno), missingCalls)] <- NA
  covariates <- data.frame(age = round(rnorm(n, 50, 10)), site = factor(sample(c("a", "b", "c"), n, TRUE)))
  covariates$age[sample(n, missingCovariates)] <- NA
  pair <- !is.na(geno[, 2]) & !is.na(geno[, 5]) & (geno[, 2] == 2) != (geno[, 5] == 2)
  age <- ifelse(is.na(covariates$age), 50, covariates$age)
  if (quantitative) {
    return(list(geno = geno, covariates = covariates, trait = 0.05 * age + 1.5 * pair + rnorm(n)))
  }
  list(geno = geno, covariates = covariates,
       status = rbinom(n, 1, stats::plogis(-1 + 0.03 * (age - 50) + 1.6 * pair)))
}

weightedCases <- data.frame(n = c(90, 140, 160), p = c(5, 6, 6), seed = c(1, 2, 3),
                            missingCalls = c(0, 25, 40), missingCovariates = c(0, 6, 11))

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
