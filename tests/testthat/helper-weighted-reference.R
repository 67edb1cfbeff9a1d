# Plain-R covariate-adjusted and quantitative MDR on small data, written
# apart from the package: null models by glm()/lm() on a data frame, scores
# rounded to fixed point, cell sums by tapply(), labels, balanced accuracy
# and t.test() statistics, and the best combinations of one order.

# The fixed-point scale the package documents: the largest power of two
# that keeps the largest |score| x scale within 2^20 and within 2^53 / N.
referenceScale <- function(scores) {
  limit <- min(2^20, floor(2^53 / length(scores)))
  scale <- 1
  while (max(abs(scores)) * scale * 2 <= limit) scale <- scale * 2
  while (max(abs(scores)) * scale > limit) scale <- scale / 2
  scale
}

# The individuals kept (no missing covariate or trait) and their rounded
# scores: status less the logistic fit, or the trait less the linear fit.
referenceWeights <- function(status = NULL, trait = NULL, covariates = NULL) {
  frame <- if (is.null(covariates)) data.frame(row.names = seq_along(c(status, trait)))
           else as.data.frame(covariates)
  response <- if (is.null(trait)) status else trait
  keep <- stats::complete.cases(frame) & !is.na(response)
  data <- cbind(frame[keep, , drop = FALSE], .y = response[keep])
  scores <- if (is.null(trait)) {
    fit <- suppressWarnings(stats::glm(.y ~ ., data = data, family = stats::binomial()))
    data$.y - stats::fitted(fit)
  } else {
    data$.y - stats::fitted(stats::lm(.y ~ ., data = data))
  }
  scale <- referenceScale(scores)
  list(keep = keep, weights = round(scores * scale), scale = scale)
}

# Scores of one combination (columns `snps`) of genotypes `geno` (kept rows
# only) with fixed-point weights `w`; `status` for case-control, else the
# quantitative scores are w / scale. A cell exactly on the boundary is high
# with ties "high", low with "low", and by default low for case-control
# sums and high for quantitative means.
referenceWeightedScores <- function(geno, w, snps, status = NULL, scale = 1, ties = "default") {
  genotypes <- as.data.frame(geno[, snps, drop = FALSE])
  known <- stats::complete.cases(genotypes)
  cell <- interaction(lapply(genotypes[known, , drop = FALSE], factor, levels = 0:2), drop = TRUE)
  sums <- tapply(w[known], cell, sum)
  counts <- tapply(w[known], cell, length)
  side <- if (is.null(status)) sums * sum(known) - counts * sum(w[known]) else sums
  onBoundaryHigh <- if (ties == "default") is.null(status) else ties == "high"
  high <- side > 0 | (side == 0 & onBoundaryHigh)
  predicted <- unname(high[as.integer(cell)])
  if (!is.null(status)) {
    truth <- status[known] == 1
    tp <- sum(predicted & truth); fp <- sum(predicted & !truth)
    tn <- sum(!predicted & !truth); fn <- sum(!predicted & truth)
    sensitivity <- tp / (tp + fn); specificity <- tn / (tn + fp)
    return(c(TP = tp, FP = fp, TN = tn, FN = fn, sensitivity = sensitivity, specificity = specificity,
             balancedAccuracy = (sensitivity + specificity) * 0.5))
  }
  y <- w[known] / scale
  t <- if (all(predicted) || !any(predicted)) 0 else {
    unname(stats::t.test(y[predicted], y[!predicted], var.equal = TRUE)$statistic)
  }
  c(nHigh = sum(predicted), nLow = sum(!predicted), meanHigh = mean(y[predicted]),
    meanLow = mean(y[!predicted]), t = t)
}

# Every combination of one order in lexicographic order, the listed ones
# (score above 0) best first, ties to the earlier.
referenceWeightedTop <- function(geno, w, order, status = NULL, scale = 1, ties = "default") {
  combos <- utils::combn(ncol(geno), order)
  scores <- t(apply(combos, 2, function(snps) referenceWeightedScores(geno, w, snps, status, scale, ties)))
  key <- scores[, ncol(scores)]
  listed <- which(!is.na(key) & key > 0)
  best <- listed[order(-key[listed], listed)]
  list(snps = t(combos[, best, drop = FALSE]), scores = scores[best, , drop = FALSE])
}

# One fold of an adjusted or quantitative cross-validation (kept rows only):
# the null model fitted on the training rows, the best training model of
# one order, and its testing score from the training cells' labels and the
# testing rows' scores under the training fit.
referenceWeightedFold <- function(geno, train, order, status = NULL, trait = NULL, covariates = NULL) {
  frame <- if (is.null(covariates)) data.frame(row.names = seq_len(nrow(geno))) else as.data.frame(covariates)
  response <- if (is.null(trait)) status else trait
  data <- cbind(frame, .y = response)
  fit <- if (is.null(trait)) {
    suppressWarnings(stats::glm(.y ~ ., data = data[train, , drop = FALSE], family = stats::binomial()))
  } else {
    stats::lm(.y ~ ., data = data[train, , drop = FALSE])
  }
  predicted <- stats::predict(fit, newdata = data, type = "response")
  scores <- response - predicted
  scale <- referenceScale(scores[train])
  w <- round(scores * scale)
  trainStatus <- if (is.null(trait)) status[train]
  best <- referenceWeightedTop(geno[train, , drop = FALSE], w[train], order, trainStatus, scale)
  snps <- best$snps[1, ]
  genotypes <- as.data.frame(geno[, snps, drop = FALSE])
  cell <- interaction(lapply(genotypes, factor, levels = 0:2))
  known <- !is.na(cell)
  sums <- tapply(w[train & known], cell[train & known], sum)
  counts <- tapply(w[train & known], cell[train & known], length)
  sums[is.na(sums)] <- 0
  counts[is.na(counts)] <- 0
  high <- if (is.null(trait)) sums > 0 else counts > 0 & sums * sum(counts) >= counts * sum(sums)
  tested <- !train & known
  label <- unname(high[as.integer(cell[tested])])
  testing <- if (is.null(trait)) {
    truth <- status[tested] == 1
    (sum(label & truth) / sum(truth) + sum(!label & !truth) / sum(!truth)) / 2
  } else {
    y <- w[tested] / scale
    if (all(label) || !any(label)) 0 else unname(stats::t.test(y[label], y[!label], var.equal = TRUE)$statistic)
  }
  list(snps = snps, training = unname(best$scores[1, ncol(best$scores)]), testing = testing)
}

# The exact tallies of every combination of one order, in rank order, from
# cell sums of whole-number weights `w` (every row of `geno`, NA a missing
# call): true and false positives and negatives against `status` (0/1), or
# for a quantitative trait the individuals and weight sums of high and low
# cells; with the balanced accuracy or t in a fifth column. A cell on the
# boundary is high when `boundaryHigh`.
referenceWeightedTallies <- function(geno, w, order, status, quantitative, boundaryHigh) {
  combos <- utils::combn(ncol(geno), order)
  t(apply(combos, 2, function(snps) {
    known <- stats::complete.cases(geno[, snps, drop = FALSE])
    cell <- interaction(as.data.frame(geno[known, snps, drop = FALSE]), drop = TRUE)
    y <- w[known]
    sums <- tapply(y, cell, sum)
    counts <- tapply(y, cell, length)
    side <- if (quantitative) sums * sum(known) - counts * sum(y) else sums
    high <- unname((side > 0 | (side == 0 & boundaryHigh))[as.integer(cell)])
    if (!quantitative) {
      truth <- status[known] == 1
      tp <- sum(high & truth); fp <- sum(high & !truth); tn <- sum(!high & !truth); fn <- sum(!high & truth)
      return(c(tp, fp, tn, fn, (tp / (tp + fn) + tn / (tn + fp)) / 2))
    }
    t <- if (all(high) || !any(high)) 0 else {
      unname(stats::t.test(y[high], y[!high], var.equal = TRUE)$statistic)
    }
    c(sum(high), sum(!high), sum(y[high]), sum(y[!high]), t)
  }))
}

# Genotypes with missing calls, two covariates (age with missing values, a
# factor site) and what a response depends on: a planted pair (columns 2 and
# 5, their genotypes 2 exclusive) and the age (50 where it is missing). The
# random numbers are drawn in the same order for every response.
plantedData <- function(n, p, seed, missingCalls = 0, missingCovariates = 0) {
  set.seed(seed)
  geno <- matrix(sample(0:2, n * p, replace = TRUE), n, p, dimnames = list(NULL, paste0("rs", seq_len(p))))
  geno[sample(length(geno), missingCalls)] <- NA
  covariates <- data.frame(age = round(rnorm(n, 50, 10)), site = factor(sample(c("a", "b", "c"), n, TRUE)))
  covariates$age[sample(n, missingCovariates)] <- NA
  pair <- !is.na(geno[, 2]) & !is.na(geno[, 5]) & (geno[, 2] == 2) != (geno[, 5] == 2)
  list(geno = geno, covariates = covariates, pair = pair, age = ifelse(is.na(covariates$age), 50, covariates$age))
}

# A status or a trait that depends on the planted pair and on the age.
weightedData <- function(n, p, seed, missingCalls = 0, missingCovariates = 0, quantitative = FALSE) {
  d <- plantedData(n, p, seed, missingCalls, missingCovariates)
  if (quantitative) {
    return(list(geno = d$geno, covariates = d$covariates, trait = 0.05 * d$age + 1.5 * d$pair + rnorm(n)))
  }
  list(geno = d$geno, covariates = d$covariates,
       status = rbinom(n, 1, stats::plogis(-1 + 0.03 * (d$age - 50) + 1.6 * d$pair)))
}

weightedCases <- data.frame(n = c(90, 140, 160), p = c(5, 6, 6), seed = c(1, 2, 3),
                            missingCalls = c(0, 25, 40), missingCovariates = c(0, 6, 11))
