# Plain-R MDR on small data, independent of the package's code: count tables
# by table(), risk labels, scores, and the best combinations of one order.
# A cell at exactly the threshold is high risk by `ties` "high" (cases /
# controls >= threshold, at every order), low by "low" (> threshold), and by
# "default" high for one SNP only.
referenceScores <- function(geno, status, snps, threshold, ties = "default") {
  genotypes <- as.data.frame(geno[, snps, drop = FALSE])
  known <- stats::complete.cases(genotypes)
  cell <- interaction(lapply(genotypes[known, , drop = FALSE], factor, levels = 0:2))
  counts <- table(cell, factor(status[known], levels = 0:1))
  ratio <- counts[, "1"] / counts[, "0"]
  atOrAbove <- switch(ties, high = TRUE, low = FALSE, default = length(snps) == 1L)
  high <- if (atOrAbove) ratio >= threshold else ratio > threshold
  predicted <- !is.na(high[cell]) & high[cell]
  truth <- status[known] == 1
  tp <- sum(predicted & truth); fp <- sum(predicted & !truth)
  tn <- sum(!predicted & !truth); fn <- sum(!predicted & truth)
  sensitivity <- tp / (tp + fn); specificity <- tn / (tn + fp)
  c(TP = tp, FP = fp, TN = tn, FN = fn, sensitivity = sensitivity, specificity = specificity,
    balancedAccuracy = (sensitivity + specificity) * 0.5)
}

# Combinations in lexicographic order (anchored: only those holding the
# anchor column), the best `top` by balanced accuracy, ties to the earlier.
referenceTop <- function(geno, status, order, threshold, top, anchor = NULL, ties = "default") {
  combos <- utils::combn(ncol(geno), order)
  if (!is.null(anchor)) combos <- combos[, colSums(combos == anchor) > 0, drop = FALSE]
  scores <- t(apply(combos, 2, function(snps) referenceScores(geno, status, snps, threshold, ties)))
  listed <- which(!is.na(scores[, 7]) & scores[, 7] > 0)
  best <- utils::head(listed[order(-scores[listed, 7], listed)], top)
  list(snps = t(combos[, best, drop = FALSE]), scores = scores[best, , drop = FALSE])
}

# Small case-control data with a planted pair (columns 2 and 4).
simulateStudy <- function(n = 120, p = 6, seed = 1, missing = 0) {
  set.seed(seed)
  geno <- matrix(sample(0:2, n * p, replace = TRUE), n, p,
                 dimnames = list(NULL, paste0("rs", seq_len(p) * 10)))
  risk <- (geno[, 2] == 2) != (geno[, 4] == 0)
  status <- stats::rbinom(n, 1, ifelse(risk, 0.75, 0.3))
  geno[sample(length(geno), missing)] <- NA
  list(geno = geno, status = status)
}

# The testing scores of a risk table of `snps` built on the training rows
# (`train` logical) by `ties`, on the other rows.
referenceTesting <- function(geno, status, train, snps, threshold, ties) {
  genotypes <- as.data.frame(geno[, snps, drop = FALSE])
  cell <- interaction(lapply(genotypes, factor, levels = 0:2))
  known <- stats::complete.cases(genotypes)
  counts <- table(cell[train & known], factor(status[train & known], levels = 0:1))
  ratio <- counts[, "1"] / counts[, "0"]
  atOrAbove <- switch(ties, high = TRUE, low = FALSE, default = length(snps) == 1L)
  high <- if (atOrAbove) ratio >= threshold else ratio > threshold
  high <- !is.na(high) & high
  tested <- !train & known
  predicted <- unname(high[as.integer(cell[tested])])
  truth <- status[tested] == 1
  tp <- sum(predicted & truth); fp <- sum(predicted & !truth)
  tn <- sum(!predicted & !truth); fn <- sum(!predicted & truth)
  sensitivity <- tp / (tp + fn); specificity <- tn / (tn + fp)
  c(TP = tp, FP = fp, TN = tn, FN = fn, sensitivity = sensitivity, specificity = specificity,
    balancedAccuracy = (sensitivity + specificity) * 0.5)
}

# Balanced case-control data (half cases) with missing calls: threshold 1
# then meets many cells of as many cases as controls, and leaving out the
# individuals missing at a combination unbalances what it scores, so the tie
# rule moves its accuracy.
balancedStudy <- function(n = 60, p = 7, seed = 1, missing = 40) {
  set.seed(seed)
  geno <- matrix(sample(0:2, n * p, replace = TRUE), n, p,
                 dimnames = list(NULL, paste0("rs", seq_len(p))))
  geno[sample(length(geno), missing)] <- NA
  list(geno = geno, status = rep(0:1, length.out = n))
}
