# The three public native entry points, called as R code in the package would call them.
calcDistances <- function(x) .Call("calcDistances", x, PACKAGE = "Varnok")

# Test-only twin of calcDistances that runs a chosen CPU path: 0 plain C++,
# 1 SSE2, 2 and 3 AVX2, -1 the best; a path the processor lacks falls back to
# the best it runs. calcDistances itself always takes the best path.
calcDistancesOnPath <- function(x, path) .Call("calcDistancesOnPath", x, path, PACKAGE = "Varnok")

mdrEnsemble <- function(testGeno, order, testStatus, threshold, top, trainStatus, trainGeno) {
  .Call("mdrEnsemble", testGeno, order, testStatus, threshold, top, trainStatus, trainGeno,
        PACKAGE = "Varnok")
}

# Arguments 6 and 8 are never read by the library.
mdr <- function(geno, maxOrder, status, threshold = 1L, folds = 0L, topSize = 5L,
                anchorSnp = 0L, unread6 = NULL, unread8 = NULL) {
  .Call("mdr", geno, maxOrder, status, threshold, folds, unread6, topSize, unread8, anchorSnp,
        PACKAGE = "Varnok")
}

# The scan entry points the package's R functions build on: bit planes packed
# once, then the top list of any range [from, to) of 0-based combination
# ranks of one order (anchor -1: every combination, as combn lists them;
# anchor a >= 0: only those holding column a). cpuPath -1 runs the best path
# of this processor, 0, 1, 2, 3 force the portable, baseline, AVX2 and AVX-512
# builds.
mdrPack <- function(geno, status) .Call("mdrPack", geno, status, PACKAGE = "Varnok")
mdrScan <- function(packed, order, threshold = 1, topSize = 5L, from = 0, to = Inf, anchor = -1L,
                    threads = 1L, cpuPath = -1L, ties = "default") {
  .Call("mdrScan", packed, order, threshold, ties, topSize, from, to, anchor, threads, cpuPath,
        PACKAGE = "Varnok")
}
# mdrScan counting every cell, or few cells wherever the prefix allows (the
# rest from the tables of smaller combinations), instead of the cheaper way.
mdrScanCountingCells <- function(packed, order, cells, threshold = 1, topSize = 5L, from = 0, to = Inf,
                                 threads = 1L, cpuPath = -1L, ties = "default") {
  .Call("mdrScanCountingCells", packed, order, threshold, ties, topSize, from, to, -1L, threads, cpuPath, cells,
        PACKAGE = "Varnok")
}
# mdrScan counting unanchored pairs over ranges of `words` words of
# individuals at a time, as large cohorts are counted, whatever their size.
mdrScanWordRanges <- function(packed, order, words, threshold = 1, topSize = 5L, from = 0, to = Inf, anchor = -1L,
                              threads = 1L, cpuPath = -1L, ties = "default") {
  .Call("mdrScanWordRanges", packed, order, threshold, ties, topSize, from, to, anchor, threads, cpuPath,
        as.integer(words), PACKAGE = "Varnok")
}
# The cross pairs of a tile: two blocks of SNPs packed together, block I in
# the first `split` columns and block J in the rest; split 0 scans every pair.
mdrScanPairTile <- function(packed, threshold = 1, topSize = 5L, split = 0L, threads = 1L, cpuPath = -1L,
                            ties = "default") {
  .Call("mdrScanPairTile", packed, threshold, ties, topSize, split, threads, cpuPath, PACKAGE = "Varnok")
}

# Every CPU path: 0 portable, 1 baseline (POPCNT), 2 AVX2, 3 AVX-512. One the
# processor lacks is capped at the best it runs, so asking for all of them is
# always safe; test-cpu-paths.R names each path this processor lacks.
cpuPaths <- 0:3
cpuPathNames <- c("portable", "baseline", "AVX2", "AVX-512")
# The paths this processor runs, 0 up to its best.
mdrCpuPaths <- function() .Call("mdrCpuPaths", PACKAGE = "Varnok")
# Set bits of `rounds` sweeps over the whole words of raw vector x (AND-ed
# with y unless y is NULL), on a CPU path.
mdrCountWords <- function(x, y, rounds, path) .Call("mdrCountWords", x, y, rounds, path, PACKAGE = "Varnok")

# Test-only entry points of `mdr`: the same nine arguments run on a chosen
# path (-2 the kernels; -1 what `mdr` does; 0, 1, 2, 3 the bit-plane engine
# on the portable, baseline, AVX2 or AVX-512 build, declining to the kernels
# exactly as `mdr` would), and whether the engine takes the arguments at all.
mdrOnPath <- function(path, geno, maxOrder, status, threshold = 1L, folds = 0L, topSize = 5L,
                      anchorSnp = 0L, unread6 = NULL, unread8 = NULL) {
  .Call("mdrOnPath", path, geno, maxOrder, status, threshold, folds, unread6, topSize, unread8,
        anchorSnp, PACKAGE = "Varnok")
}
mdrEngineAccepts <- function(geno, maxOrder, status, threshold = 1L, folds = 0L, topSize = 5L,
                             anchorSnp = 0L, unread6 = NULL, unread8 = NULL) {
  .Call("mdrEngineAccepts", geno, maxOrder, status, threshold, folds, unread6, topSize, unread8,
        anchorSnp, PACKAGE = "Varnok")
}

# Case masks for permuted statuses, and the best accuracy of one order over
# ranks [from, to) by a fresh pack and scan for each permuted status.
permutedBest <- function(packed, k, threshold, status, permutations, cpuPath = -1L, from = 0, to = Inf,
                         threads = 1L, ties = "default") {
  .Call("mdrScanPermuted", packed, as.integer(k), threshold, ties, caseMasks(packed, do.call(cbind, permutations)),
        from, to, as.integer(threads), as.integer(cpuPath), PACKAGE = "Varnok")
}
rescannedBest <- function(geno, k, threshold, status, permutations, from = 0, to = Inf, ties = "default") {
  vapply(permutations, function(p) {
    top <- mdrScan(mdrPack(geno, status[p]), k, threshold, 1L, from, to, ties = ties)
    if (length(top$rank)) top$scores[1, 7] else 0
  }, numeric(1))
}
