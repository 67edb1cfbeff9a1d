# A tour of Varnok's three entry points on small simulated data.
library(Varnok)

cat("== Squared Euclidean distances between rows (upper triangle) ==\n")
x <- rbind(c(0, 0), c(3, 4), c(1, 1))
print(.Call("calcDistances", x, PACKAGE = "Varnok")$distMat)

# Case-control data with a planted pure two-SNP interaction: SNPs 4 and 11 carry
# the risk only jointly (an individual heterozygous at exactly one of them is
# at high risk); the other 18 SNPs are noise.
set.seed(20261222)
n <- 800; p <- 20; causal <- c(4, 11)
maf <- runif(p, 0.25, 0.5)
geno <- sapply(maf, function(f) rbinom(n, 2, f))
storage.mode(geno) <- "double"
highRisk <- xor(geno[, causal[1]] == 1, geno[, causal[2]] == 1)
status <- rbinom(n, 1, ifelse(highRisk, 0.75, 0.25))

train <- seq_len(n) <= n / 2
test <- !train

# Exhaustive search up to three SNPs on the training half, ratio threshold 1.
topSize <- 5L
found <- .Call("mdr", geno[train, ], 3L, status[train], 1L, 0L, NULL, topSize, NULL, 0L,
               PACKAGE = "Varnok")

# The best combinations of one order as a table. Top lists rank in ascending
# order with a reserve slot at the end; the score matrices hold one row per
# combination in lexicographic order, as combn() lists them.
topTable <- function(res, order) {
  word <- c("One", "Two", "Three")[order]
  ranked <- rev(seq_len(topSize))
  snps <- if (order == 1) {
    matrix(res$topOneIndex[ranked], ncol = 1)
  } else {
    sapply(seq_len(order), function(j) res[[paste0("top", word, "Index", j)]][ranked])
  }
  keep <- snps[, 1] > 0
  snps <- snps[keep, , drop = FALSE]
  all <- combn(p, order)
  rows <- apply(snps, 1, function(s) which(colSums(all == s) == order))
  scores <- res[[paste0("eval", word)]][rows, , drop = FALSE]
  data.frame(rank = seq_along(rows),
             snps = apply(snps, 1, paste, collapse = "+"),
             balancedAccuracy = round(scores[, 7], 3),
             sensitivity = round(scores[, 5], 3),
             specificity = round(scores[, 6], 3))
}

for (order in 1:3) {
  cat(sprintf("\n== Best %d-SNP combinations (training half, %d individuals) ==\n", order, sum(train)))
  print(topTable(found, order), row.names = FALSE)
}

# The five best pairs as an ensemble of MDR classifiers: risk tables built on
# the training half, applied to and scored on the held-out half. mdrEnsemble
# takes 0-based column numbers.
pairs <- cbind(found$topTwoIndex1, found$topTwoIndex2)[rev(seq_len(topSize)), ] - 1
ensemble <- .Call("mdrEnsemble", geno[test, ], 2L, status[test], 1L, pairs,
                  status[train], geno[train, ], PACKAGE = "Varnok")
cat(sprintf("\n== Two-SNP classifiers scored on the held-out half (%d individuals) ==\n", sum(test)))
print(data.frame(snps = paste(pairs[, 1] + 1, pairs[, 2] + 1, sep = "+"),
                 balancedAccuracy = round(ensemble$evalTwo[, 7], 3),
                 sensitivity = round(ensemble$evalTwo[, 5], 3),
                 specificity = round(ensemble$evalTwo[, 6], 3)), row.names = FALSE)

# A majority vote of the five classifiers (2 marks an individual that a
# classifier cannot label; every genotype here is known).
votes <- rowMeans(ensemble$classLableTwo == 1)
cat(sprintf("\nMajority vote of the five: %.1f%% of held-out individuals correctly classified\n",
            100 * mean((votes > 0.5) == (status[test] == 1))))
