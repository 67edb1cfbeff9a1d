# How the permuted scans of one order are split and spread, as a search's
# scan is (chunks.R): a chunk is a set of case masks over a pair tile or a
# rank range of combinations, and each mask's best accuracy is the maximum
# of its chunks' bests, which is exact. In one process the chunks are rank
# ranges of a few seconds each; with several workers, futures take pair
# tiles (higher orders: rank ranges) with only the SNPs they scan, or read
# them from a shared .bed, and each runs long enough to pay for its start.

# Case masks a future is given at most: the masks of 10^5 permutations of
# 2000 individuals are 25 MB.
kMostMaskBytes <- 32 * 2^20

# The best accuracy of one order under every case mask of `masks` (blocks
# of `sizes` masks each), in order. `seconds`, the time of the whole run in
# one process (permutedSeconds()), decides whether it goes to the workers
# and in how many futures; unknown, it runs here.
permutedOrderBest <- function(packed, order, threshold, masks, sizes, threads, progress, ties = "default",
                              shared = NULL, seconds = NULL) {
  total <- combinationCount(packed$snps, order, -1L)
  done <- function(task) progress(amount = task$masks * task$count / total)
  workers <- future::nbrOfWorkers()
  if (permutedShipped(workers, seconds)) {
    return(permutedOnWorkers(packed, order, threshold, masks, sizes, threads, workers, done, ties, shared,
                             seconds))
  }
  sets <- maskSets(masks, sizes, 1)
  # A scan that packs the genotypes again per mask does so in every range:
  # ranges only as long as the scan under one mask.
  pieces <- if (is.null(seconds)) progressChunks(total, threads)
            else if (relabelledScan(order, min(sizes))) max(1, ceiling(seconds / sum(sizes) / kProgressSeconds))
            else progressChunks(total, threads, seconds / length(sets))
  chunks <- lapply(rankRanges(total, pieces), function(range) list(range = range, count = range[2] - range[1]))
  tasks <- permutedTasks(chunks, sets, sizes)
  best <- lapply(tasks, function(t) {
    out <- scanPermutedChunk(list(chunk = t$chunk, packed = packed, masks = do.call(c, masks[t$blocks]),
                                  order = order, threshold = threshold, ties = ties, threads = threads))
    done(t)
    out
  })
  mergePermuted(best, tasks, sets)
}

# The same on `workers` workers: about permutedFutures() futures, as pair
# tiles or rank ranges first (each chunk's SNPs are shipped once per set of
# masks), then as sets of masks where there are too few chunks.
permutedOnWorkers <- function(packed, order, threshold, masks, sizes, threads, workers,
                              done = function(...) NULL, ties = "default", shared = NULL, seconds = 60) {
  wanted <- permutedFutures(workers, seconds)
  sets <- maskSets(masks, sizes, 1)
  along <- ceiling(wanted / length(sets))
  chunks <- if (order == 2) pairTiles(packed, along) else rankChunks(packed, order, -1L, along)
  if (length(chunks) * length(sets) < wanted) sets <- maskSets(masks, sizes, ceiling(wanted / length(chunks)))
  tasks <- permutedTasks(chunks, sets, sizes)
  best <- runFutures(tasks, workers, done, function(t) {
    list(chunk = t$chunk, packed = chunkSnps(packed, t$chunk, shared), shared = shared,
         masks = do.call(c, masks[t$blocks]), order = order, threshold = threshold, ties = ties, threads = threads)
  }, scanPermutedChunk)
  mergePermuted(best, tasks, sets)
}

# Futures for a permuted run of `seconds` in one process: as many as a
# scan of that length makes (futuresWanted()), but none shorter than
# kFutureSeconds, for each costs its start (on a batch scheduler, a job).
permutedFutures <- function(workers, seconds) {
  max(1, min(futuresWanted(workers, seconds), floor(seconds / kFutureSeconds)))
}

# Whether a permuted run of `seconds` in one process (NULL: unknown) goes to
# the workers: only where at least two futures of kFutureSeconds each share
# it. A single future would run the whole run on one worker after its start
# and its globals, slower than here.
permutedShipped <- function(workers, seconds) {
  workers > 1 && !is.null(seconds) && seconds > kLeastShippedSeconds && permutedFutures(workers, seconds) >= 2
}

# Blocks of masks in at least `least` sets of consecutive blocks (at most
# one set per block), each of at most kMostMaskBytes where blocks allow.
maskSets <- function(masks, sizes, least) {
  bytes <- sum(lengths(masks))
  sets <- min(length(masks), max(least, ceiling(bytes / kMostMaskBytes)))
  split(seq_along(masks), floor((seq_along(masks) - 1) * sets / length(masks)))
}

# Every chunk under every set of masks: what a task scans, the blocks of
# masks it scans under, their number of masks and its combinations.
permutedTasks <- function(chunks, sets, sizes) {
  unlist(lapply(chunks, function(chunk) {
    lapply(seq_along(sets), function(s) {
      list(chunk = chunk, set = s, blocks = sets[[s]], masks = sum(sizes[sets[[s]]]), count = chunk$count)
    })
  }), recursive = FALSE)
}

# Each mask's best over the chunks, set by set, in the masks' order.
mergePermuted <- function(best, tasks, sets) {
  set <- vapply(tasks, `[[`, 0, "set")
  unlist(lapply(seq_along(sets), function(s) do.call(pmax, best[set == s])))
}

# One chunk under its masks: the best accuracy under each. A pair tile
# (with `split`) scans its blocks' pairs; a rank range its ranks among the
# SNPs it holds (rankChunks()).
scanPermutedChunk <- function(task) {
  chunk <- task$chunk
  if (is.null(task$packed)) task$packed <- readBedSnps(task$shared, task$shared$status, chunk$snps)
  if (!is.null(chunk$split)) {
    return(.Call("mdrScanPermutedTile", task$packed, as.double(task$threshold), task$ties, task$masks,
                 as.integer(chunk$split), as.integer(task$threads), -1L, PACKAGE = "Varnok"))
  }
  .Call("mdrScanPermuted", task$packed, as.integer(task$order), as.double(task$threshold), task$ties, task$masks,
        as.double(chunk$range[1]), as.double(chunk$range[2]), as.integer(task$threads), -1L, PACKAGE = "Varnok")
}

# A scorer for timing a permuted scan under one block of masks: its
# samples (scanSeconds()) time the permuted scan of their first ranks.
permutedScorer <- function(threshold, ties, masks) {
  structure(list(scan = function(scorer, range, packed, order, top, anchor, threads) {
    scanPermutedChunk(list(chunk = list(range = range), packed = packed, masks = scorer$masks, order = order,
                           threshold = scorer$threshold, ties = scorer$ties, threads = threads))
  }, threshold = threshold, ties = ties, masks = masks), class = "mdrScorer")
}

# Seconds per permutation of a permuted scan of one order in this process,
# from timed samples under the first block of masks (`size` of them); 0
# when the scan is too small to sample. Where the native scan packs the
# genotypes again for each mask (triples, quads, and pairs under fewer than
# kFewestPairMasks masks), which takes the same time for every mask, the
# samples take one mask, so that each pays that packing once, and may grow
# to the whole scan under it: a twentieth of the block's.
permutedSeconds <- function(packed, order, threshold, ties, block, size, threads) {
  timed <- if (relabelledScan(order, size)) 1 else size
  block <- block[seq_len(length(block) / size * timed)]
  total <- combinationCount(packed$snps, order, -1L)
  most <- total * min(1, size / timed / 20)
  scanSeconds(packed, order, permutedScorer(threshold, ties, block), -1L, threads, effort = size, most = most) /
    timed
}

# Fewest masks the native pair scan counts cases under rather than packing
# the genotypes again per mask (permuted.cpp), as it does for triples and
# quads.
kFewestPairMasks <- 24
relabelledScan <- function(order, masks) order >= 3 || (order == 2 && masks < kFewestPairMasks)
