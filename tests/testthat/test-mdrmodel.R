# mdrModel's risk tables, labels and scores against the kernels (through
# mdrEnsemble, which takes 0-based columns, a whole-number threshold and codes
# missing calls 3) and against count tables made by table().

study <- simulateStudy(n = 160, p = 5, seed = 3, missing = 25)
train <- 1:100
test <- 101:160
# Leave one genotype cell of the first pair without training individuals, so
# that prediction on an empty cell is exercised.
train <- train[!(study$geno[train, 1] %in% 2 & study$geno[train, 2] %in% 0)]
forKernels <- function(g) replace(g, is.na(g), 3)

test_that("labels and scores equal the kernels' for one to four SNPs", {
  for (snps in list(2, c(1, 2), c(2, 4, 5), c(4, 1, 3, 2))) {
    for (threshold in c(1, 2)) {
      model <- mdrModel(study$geno[train, ], study$status[train], snps, threshold)
      k <- length(snps)
      ensemble <- mdrEnsemble(forKernels(study$geno[test, ]), k, study$status[test], threshold,
                              matrix(snps - 1, 1), study$status[train],
                              forKernels(study$geno[train, ]))
      labels <- ensemble[[c("classLableOne", "classLableTwo", "classLableThree", "classLableFour")[k]]]
      expect_identical(predict(model, study$geno[test, ]),
                       as.integer(ifelse(labels[, 1] == 2, NA, labels[, 1])))
      scores <- ensemble[[c("evalOne", "evalTwo", "evalThree", "evalFour")[k]]]
      expect_identical(unname(mdrScore(model, study$geno[test, ], study$status[test])), scores[1, ])
    }
  }
  # The empty training cell is labelled low risk and its test individuals get 0.
  pair <- mdrModel(study$geno[train, ], study$status[train], 1:2)
  empty <- pair$cells$rs10 == 2 & pair$cells$rs20 == 0
  expect_identical(pair$cells$cases[empty] + pair$cells$controls[empty], 0L)
  expect_false(pair$cells$highRisk[empty])
  inEmpty <- which(study$geno[test, 1] %in% 2 & study$geno[test, 2] %in% 0)
  expect_gt(length(inEmpty), 0)
  expect_true(all(predict(pair, study$geno[test, ])[inEmpty] == 0))
})

test_that("cell counts, ratios and labels match count tables, with the fractional default threshold", {
  geno <- study$geno
  status <- study$status
  threshold <- sum(status == 1) / sum(status == 0)
  for (snps in list("rs30", c("rs20", "rs40"), c("rs50", "rs10", "rs20"))) {
    model <- mdrModel(geno, status, snps)
    expect_identical(model$threshold, threshold)
    genotypes <- lapply(as.data.frame(geno[, snps, drop = FALSE]), factor, levels = 0:2)
    counts <- table(interaction(genotypes), factor(status, levels = 0:1))
    expect_equal(model$cells$cases, as.vector(counts[, "1"]))
    expect_equal(model$cells$controls, as.vector(counts[, "0"]))
    expect_equal(model$cells[snps], expand.grid(rep(list(0:2), length(snps))), ignore_attr = TRUE)
    ratio <- counts[, "1"] / counts[, "0"]
    high <- if (length(snps) == 1) ratio >= threshold else ratio > threshold
    expect_identical(model$cells$highRisk, as.vector(!is.na(high) & high))
    expect_identical(model$scores, referenceScores(geno, status, match(snps, colnames(geno)), threshold))
  }
})

test_that("a single SNP is high risk at a ratio equal to the threshold, a pair only above it", {
  geno <- cbind(a = c(0, 1, 2, 2, 0, 0), b = c(0, 0, 0, 0, 1, 1))
  status <- c(0, 1, 1, 0, 0, 1)
  expect_identical(mdrModel(geno, status, "a", threshold = 1)$cells$highRisk, c(FALSE, TRUE, TRUE))
  pair <- mdrModel(geno, status, c("a", "b"), threshold = 1)
  # Cell (2, 0) has the ratio 1 as genotype 2 of 'a' alone has, and stays low.
  expect_identical(which(pair$cells$highRisk), 2L)
})

test_that("predictions are named by the new rows, NA where a genotype is missing, SNPs found by name", {
  model <- mdrModel(study$geno, study$status, c("rs40", "rs20"))
  newdata <- study$geno[1:6, c("rs20", "rs40", "rs10")]
  rownames(newdata) <- letters[1:6]
  newdata[2, "rs40"] <- NA
  predicted <- predict(model, as.data.frame(newdata))
  expect_named(predicted, letters[1:6])
  expected <- predict(model, study$geno[1:6, ])
  expected[2] <- NA
  expect_identical(unname(predicted), expected)
  expect_null(names(predict(model, study$geno[1:3, ])))
})
