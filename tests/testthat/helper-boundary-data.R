# Data at the edges of the counting loops, shared by test-engine.R and
# test-scan.R.
# Class runs of four, eight and sixteen words and one word past them (N =
# 512k +- 1 and controls split to land on the boundaries), a SNP copied so
# that most cells of its combinations are empty, a SNP with genotype 1
# absent, and in one quad SNPs with one, a third and a few missing calls
# beside SNPs with none.
boundaryData <- function(N, controls, other, seed) {
  set.seed(seed)
  status <- sample(rep(c(0, 1, 2), c(controls, N - controls - other, other)))
  g <- matrix(sample(c(0, 1, 2), N * 8, replace = TRUE, prob = c(0.5, 0.3, 0.2)), N, 8)
  g[, 2] <- g[, 1]
  g[, 3] <- ifelse(runif(N) < 0.01, 2, 0)
  g[sample(N, 1), 5] <- NA
  g[sample(N, round(N / 3)), 6] <- NA
  g[sample(N, 5), 7] <- 3
  list(geno = g, status = status)
}
boundaries <- read.table(header = TRUE, text = "
  N    controls other
  511  255      0
  512  511      0
  513  512      0
  1023 511      0
  1025 513      64
")
