# Plain-R references for mdrEntropy(): entropies from table() counts, and the
# permutation reference from the same relabellings, pair by pair.

refEntropy <- function(counts) {
  p <- counts[counts > 0] / sum(counts)
  -sum(p * log2(p))
}
refMillerMadow <- function(counts) refEntropy(counts) + (sum(counts > 0) - 1) / (2 * sum(counts) * log(2))

# Interaction information of SNPs a and b about status among those genotyped
# at both, as the sum of entropies -H(C) + H(AB) + H(AC) + H(BC) - H(A) - H(B)
# - H(ABC) (a route apart from the package's differences of gains).
refInteraction <- function(a, b, status, entropy = refEntropy) {
  known <- !is.na(a) & !is.na(b)
  a <- factor(a[known], 0:2)
  b <- factor(b[known], 0:2)
  s <- factor(status[known], 0:1)
  h <- function(...) entropy(c(table(...)))
  -h(s) + h(a, b) + h(a, s) + h(b, s) - h(a) - h(b) - h(a, b, s)
}

# Every pair's value under the status and under each relabelling (row i of
# relabelling r takes the status of row perms[i, r]); the reference as
# mdrEntropy() defines it: distances from the mean of all labellings in
# units of their spread, the data's labelling among them.
refPermutation <- function(g, status, perms) {
  pairs <- utils::combn(ncol(g), 2)
  labellings <- cbind(seq_along(status), perms)
  values <- apply(labellings, 2, function(rows) {
    apply(pairs, 2, function(ab) refInteraction(g[, ab[1]], g[, ab[2]], status[rows]))
  })
  values <- matrix(values, ncol(pairs))
  z <- abs(values - rowMeans(values)) / apply(values, 1, stats::sd)
  z <- round(z, 9)  # ties of equal tables stay ties despite rounding apart
  largest <- apply(z[, -1, drop = FALSE], 2, max)
  list(bits = values[, 1], null = rowMeans(values[, -1, drop = FALSE]),
       p = rowSums(z >= z[, 1]) / ncol(values),
       pAdjusted = (1 + vapply(z[, 1], function(v) sum(largest >= v), numeric(1))) / ncol(values))
}

# Case-control genotypes of SNPs whose minor allele frequencies run from rare
# to common, with missing calls, as in a candidate-gene study.
entropyStudy <- function(n, p, seed, missing = 0.01) {
  set.seed(seed)
  maf <- stats::runif(p, 0.05, 0.5)
  g <- vapply(maf, function(f) as.double(stats::rbinom(n, 2, f)), numeric(n))
  g[sample(length(g), round(missing * length(g)))] <- NA
  colnames(g) <- sprintf("rs%02d", seq_len(p))
  list(geno = g, status = stats::rbinom(n, 1, 0.4))
}

# The vignette's planted synergy: the risk is high where exactly one of two
# SNPs (allele frequency 1/2) is heterozygous, so neither alone tells anything.
plantedSynergy <- function(n, p, pair, seed) {
  set.seed(seed)
  g <- matrix(stats::rbinom(n * p, 2, 0.5), n, p, dimnames = list(NULL, sprintf("snp%02d", seq_len(p))))
  risk <- (g[, pair[1]] == 1) != (g[, pair[2]] == 1)
  list(geno = g, status = stats::rbinom(n, 1, ifelse(risk, 0.9, 0.1)))
}
