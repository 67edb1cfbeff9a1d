# Permuted scans in the chunks of a search: the cross pairs of a tile under
# case masks, and an order's permutations split into tiles (or rank ranges)
# and sets of masks, merged by each permutation's maximum, against one
# permuted scan of every combination.

chunkStudy <- simulateStudy(n = 150, p = 40, seed = 31, missing = 120)
chunkPacked <- packGenotypes(chunkStudy$geno, chunkStudy$status)

# Blocks of case masks of `n` permutations drawn from `seed`, as a test draws them.
maskBlocks <- function(packed, n, seed) {
  set.seed(seed)
  lapply(permutationGroups(n), function(i) caseMasks(packed, replicate(length(i), sample.int(packed$individuals))))
}

test_that("a tile's cross pairs under case masks give a fresh tile scan's best, on every path and thread count", {
  columns <- list(c(3:9, 20:33), c(1:12, 13:40), c(5, 6:40), 1:40)
  splits <- c(7L, 12L, 1L, 0L)
  set.seed(5)
  # 30 masks take the pair permuter, 5 the scans of the genotypes packed again.
  for (count in c(30L, 5L)) {
    permutations <- replicate(count, sample.int(150), simplify = FALSE)
    for (i in seq_along(splits)) {
      part <- chunkStudy$geno[, columns[[i]]]
      packed <- packGenotypes(part, chunkStudy$status)
      masks <- caseMasks(packed, do.call(cbind, permutations))
      want <- vapply(permutations, function(p) {
        top <- .Call("mdrScanPairTile", packGenotypes(part, chunkStudy$status[p]), 1, "default", 1L, splits[i], 1L,
                     -1L, PACKAGE = "Varnok")
        if (length(top$rank)) top$scores[1, 7] else 0
      }, numeric(1))
      for (path in cpuPaths) for (threads in c(1L, 3L)) {
        got <- .Call("mdrScanPermutedTile", packed, 1, "default", masks, splits[i], threads, path, PACKAGE = "Varnok")
        expect_identical(got, want, info = paste(count, i, path, threads))
      }
    }
  }
  expect_error(.Call("mdrScanPermutedTile", chunkPacked, 1, "default", caseMasks(chunkPacked, matrix(1:150)),
                     41L, 1L, -1L, PACKAGE = "Varnok"), "must not exceed the 40 packed SNPs")
})

test_that("an order's permutations in tiles, rank ranges and sets of masks give one scan's bests", {
  # 64 + 64 + 64 + 68: the last 4 join a block.
  blocks <- maskBlocks(chunkPacked, 260, 8)
  sizes <- lengths(permutationGroups(260))
  expect_identical(unname(sizes), c(64L, 64L, 64L, 68L))
  none <- function(...) NULL
  for (k in 1:3) {
    whole <- .Call("mdrScanPermuted", chunkPacked, k, 1, "default", do.call(c, blocks), 0, Inf, 1L, -1L,
                   PACKAGE = "Varnok")
    # In one process: ranges of a few seconds of a run known to be long.
    expect_identical(permutedOrderBest(chunkPacked, k, 1, blocks, sizes, 2L, none, seconds = 30), whole, info = k)
    # As futures (run in turn under the sequential plan): many small tiles
    # or ranges, and for the few triples' ranges, sets of masks.
    steps <- 0
    done <- function(task) steps <<- steps + task$masks * task$count
    for (seconds in c(6, 60, 600)) {
      steps <- 0
      expect_identical(permutedOnWorkers(chunkPacked, k, 1, blocks, sizes, 1L, 2, done, seconds = seconds), whole,
                       info = paste(k, seconds))
      expect_equal(steps, 260 * combinationCount(40, k, -1L), info = paste(k, seconds))
    }
  }
  # Futures of at least kFutureSeconds each, and no more than a scan makes.
  expect_identical(permutedFutures(32, 10), 2)
  expect_identical(permutedFutures(32, 3), 1)
  expect_identical(permutedFutures(2, 600), futuresWanted(2, 600))
  # A run that one future would hold whole stays here; two futures or more go.
  expect_identical(c(permutedShipped(4, 9.9), permutedShipped(4, 10), permutedShipped(1, 600),
                     permutedShipped(32, NULL), permutedShipped(2, 600)),
                   c(FALSE, TRUE, FALSE, FALSE, TRUE))
  # Sets of masks keep blocks whole and in order.
  expect_identical(maskSets(blocks, sizes, 3), split(1:4, c(0, 0, 1, 2)))
  expect_identical(maskSets(blocks, sizes, 9), split(1:4, 0:3))
})

test_that("a permutation test is the same in one process and on two workers, its chunks forced small", {
  skip_if_not_installed("future")
  libraries <- strsplit(Sys.getenv("R_LIBS"), .Platform$path.sep)[[1]]
  skip_if_not(any(file.exists(file.path(libraries, "Varnok"))), "R_LIBS does not hold Varnok")
  blocks <- maskBlocks(chunkPacked, 100, 9)
  sizes <- lengths(permutationGroups(100))
  scorer <- ratioScorer(1, "high")
  # A second per permutation: long enough to go to the workers in many futures.
  long <- list(shared = NULL, perPermutation = function(...) 1)
  old <- future::plan("sequential")
  on.exit(future::plan(old), add = TRUE)
  sequential <- ratioPermutedBest(NULL, scorer, chunkPacked, 1:3, blocks, sizes, 1L, function(...) NULL)
  tested <- mdrPermutationTest(chunkStudy$geno, chunkStudy$status, order = 1:3, n = 100, seed = 3, stopAfter = 30)
  future::plan("multisession", workers = 2)
  expect_identical(ratioPermutedBest(NULL, scorer, chunkPacked, 1:3, blocks, sizes, 1L, function(...) NULL, long),
                   sequential)
  parallel <- mdrPermutationTest(chunkStudy$geno, chunkStudy$status, order = 1:3, n = 100, seed = 3, stopAfter = 30)
  expect_identical(parallel[names(parallel) != "call"], tested[names(tested) != "call"])
})
