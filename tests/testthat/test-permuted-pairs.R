# The pair permuter's kernels against fresh scans of the genotypes packed
# under each permutation: every width of the last pass of case masks and of
# the last group of scored relabellings, and the cases among missing calls,
# past the 255 calls a byte gathers.

# Every path and 1 vs 3 threads against the rescanned bests.
expectRescanned <- function(geno, status, permutations, threshold, info) {
  packed <- mdrPack(geno, status)
  want <- rescannedBest(geno, 2, threshold, status, permutations)
  for (path in intersect(cpuPaths, mdrCpuPaths())) {
    for (threads in c(1L, 3L)) {
      expect_identical(permutedBest(packed, 2, threshold, status, permutations, path, threads = threads), want,
                       info = paste(info, path, threads))
    }
  }
}

test_that("pairs under any number of masks give a fresh scan's best, every pass and lane group cut short", {
  # 25 to 97 masks: blocks of up to 128 leave last passes of one to four
  # vectors of eight masks, last groups of 1 to 16 relabellings, and masks
  # past the first 64, whose missing calls' bits take a second word.
  d <- simulateStudy(n = 190, p = 7, seed = 12, missing = 90)
  ratio <- sum(d$status) / sum(1 - d$status)
  for (count in c(25, 41, 50, 64, 72, 97)) {
    set.seed(count)
    permutations <- replicate(count, sample.int(190), simplify = FALSE)
    for (threshold in c(1, ratio)) expectRescanned(d$geno, d$status, permutations, threshold, paste(count, threshold))
  }
})

test_that("cases among hundreds of missing calls of one genotype are counted past a byte", {
  # SNP 1 is genotype 0 in nearly everyone, SNP 2 missing in most: over 255
  # of the calls missing at SNP 2 meet genotype 0 at SNP 1, and SNP 3's
  # missing calls meet both; cases are so many that a mask counts over 255
  # of them in one group.
  set.seed(21)
  n <- 700
  geno <- cbind(ifelse(runif(n) < 0.95, 0L, 1L), sample(0:2, n, TRUE), sample(0:2, n, TRUE), sample(0:2, n, TRUE))
  geno[sample(n, 450), 2] <- NA
  geno[sample(n, 300), 3] <- NA
  status <- rbinom(n, 1, 0.85)  # most calls in a group are cases under most masks
  permutations <- replicate(100, sample.int(n), simplify = FALSE)
  expectRescanned(geno, status, permutations, 1, "missing")
})
