# How a scan of one order is split into chunks and spread over the user's
# future plan. In one process, chunks are ranges of combination ranks scanned
# in place. With several workers, each future receives only the SNPs its
# chunk scans: pairs go in tiles of two SNP blocks, higher orders in rank
# ranges with the SNPs from their first SNP on. Futures are made one at a
# time as workers come free, so the calling session holds the SNPs of a few
# chunks at once, and their number is bounded: a few per worker
# (option Varnok.futuresPerWorker), each with balanced work. Chunks return
# only their top lists, merged exactly as one scan ranks them.

combinationCount <- function(p, order, anchor) {
  if (anchor < 0) choose(p, order) else choose(p - 1, order - 1)
}

# Largest planes of a chunk's SNPs that a future is given, so that per-future
# globals stay well below future's default limit of 500 MiB.
kMostChunkBytes <- 256 * 2^20

# The best `top` combinations of one order. `anchor` is a 0-based column, or
# -1 for the exhaustive search. `chunks` fixes the number of rank ranges in
# one process (for tests); a progress bar shows when `progress` and the user
# has enabled progressr handlers. With a `shared` .bed source (see
# sharedSource()), workers read their SNPs from the file instead of
# receiving them. `ties` is the tie rule of the cells ("default", "high",
# "low").
scanOrder <- function(packed, order, threshold, top, anchor, threads, chunks = NULL, progress = FALSE,
                      shared = NULL, ties = "default", weighted = NULL) {
  total <- combinationCount(packed$snps, order, anchor)
  workers <- future::nbrOfWorkers()
  tick <- if (progress) progressBar(total) else function(...) NULL
  if (workers > 1 && is.null(chunks) && worthShipping(packed, order, threshold, anchor, threads, ties, weighted)) {
    lists <- scanOnWorkers(packed, order, threshold, top, anchor, threads, workers, tick, shared, ties, weighted)
    return(mergeTopLists(warnUnstarted(lists, threads), order, top))
  }
  # In one process a scan is one native call with its threads, unless it is
  # long enough to need a moving progress bar: then chunks of a few seconds.
  if (is.null(chunks)) chunks <- ceiling(total / (2e7 * threads))
  lists <- lapply(rankRanges(total, chunks), function(range) {
    out <- scanRange(range, packed, order, threshold, top, anchor, threads, ties, weighted)
    tick(amount = range[2] - range[1], message = paste("order", order))
    out
  })
  mergeTopLists(warnUnstarted(lists, threads), order, top)
}

rankRanges <- function(total, chunks) {
  bounds <- unique(floor(seq(0, total, length.out = max(1, chunks) + 1)))
  lapply(seq_len(length(bounds) - 1L), function(i) bounds[i + 0:1])
}

# With `weighted` (see weighting()), cells are judged by weight sums.
scanRange <- function(range, packed, order, threshold, top, anchor, threads, ties = "default", weighted = NULL) {
  if (!is.null(weighted)) return(scanWeightedRange(range, packed, order, top, anchor, threads, weighted))
  .Call("mdrScan", packed, as.integer(order), as.double(threshold), ties, as.integer(top),
        as.double(range[1]), as.double(range[2]), as.integer(anchor), as.integer(threads),
        -1L, PACKAGE = "Varnok")
}

# How long a scan of one order will take, from a timed sample of its first
# combinations on this process's threads, spread over `workers` that scan
# as fast each: seconds, or 0 when the scan is too small to be worth sampling.
estimateSeconds <- function(packed, order, threshold, anchor, threads, workers = future::nbrOfWorkers(),
                            ties = "default", weighted = NULL) {
  total <- combinationCount(packed$snps, order, anchor)
  sample <- min(total, 2e5 * threads)
  if (sample == 0 || total < 50 * sample) return(0)
  seconds <- system.time(scanRange(c(0, sample), packed, order, threshold, 1L, anchor, threads, ties,
                                   weighted))[["elapsed"]]
  seconds * total / sample / max(1, workers)
}

# Work of a few seconds here is done here: every future costs its start, its
# globals and, on a batch scheduler, a job of seconds.
kLeastShippedSeconds <- 5

worthShipping <- function(packed, order, threshold, anchor, threads, ties = "default", weighted = NULL) {
  estimateSeconds(packed, order, threshold, anchor, threads, workers = 1, ties, weighted) > kLeastShippedSeconds
}

# One message before a search that will take more than a minute, so that a
# user can stop it at once.
announceLongScan <- function(packed, order, threshold, anchor, threads, ties = "default") {
  seconds <- estimateSeconds(packed, order, threshold, anchor, threads, ties = ties)
  if (seconds <= 60) return(invisible())
  workers <- future::nbrOfWorkers()
  message("Order ", order, ": ", format(combinationCount(packed$snps, order, anchor), big.mark = ",",
                                         scientific = 15), " combinations, about ", formatDuration(seconds),
          " on ", if (workers > 1) paste(workers, "workers of "), threads, " thread", if (threads > 1) "s")
}

formatDuration <- function(seconds) {
  units <- c(s = 1, min = 60, h = 3600, days = 86400)
  unit <- max(which(seconds >= units), 1)
  paste(format(signif(seconds / units[unit], 2)), names(units)[unit])
}

# Threads the system would not start make a scan slower, not different: one
# warning says so.
warnUnstarted <- function(lists, threads) {
  unstarted <- max(0, unlist(lapply(lists, attr, "unstarted")))
  if (unstarted > 0) {
    warning(unstarted, " of ", threads, " threads could not be started; the scan ran on the others",
            call. = FALSE)
  }
  lists
}

# The top list of the union of several rank ranges: best balanced accuracy
# first, ties to the lower rank, exactly as one scan over the union ranks them.
mergeTopLists <- function(lists, order, top) {
  snps <- do.call(rbind, c(list(matrix(integer(), 0, order)), lapply(lists, `[[`, "snps")))
  scores <- do.call(rbind, c(list(matrix(numeric(), 0, 7)), lapply(lists, `[[`, "scores")))
  rank <- as.double(unlist(lapply(lists, `[[`, "rank")))
  best <- utils::head(base::order(-scores[, 7], rank), top)
  list(snps = snps[best, , drop = FALSE], rank = rank[best], scores = scores[best, , drop = FALSE])
}

futuresPerWorker <- function() {
  k <- getOption("Varnok.futuresPerWorker", 2)
  if (!is.numeric(k) || length(k) != 1L || is.na(k) || k < 1 || k != round(k) || !is.finite(k)) {
    stopArg("option 'Varnok.futuresPerWorker' must be a positive whole number, not ",
            listSome(as.character(k)))
  }
  k
}

# Chunks for several workers: what each future scans and the SNPs (1-based)
# it needs, then the futures; their top lists, to merge.
scanOnWorkers <- function(packed, order, threshold, top, anchor, threads, workers,
                          tick = function(...) NULL, shared = NULL, ties = "default", weighted = NULL) {
  wanted <- workers * futuresPerWorker()
  tiled <- order == 2 && anchor < 0 && is.null(weighted)
  chunks <- if (tiled) pairTiles(packed, wanted) else rankChunks(packed, order, anchor, wanted)
  runFutures(chunks, workers, function(chunk) tick(amount = chunk$count, message = paste("order", order)),
             function(chunk) {
    part <- if (!is.null(shared)) NULL
            else if (length(chunk$snps) == packed$snps) packed
            else packedSubset(packed, NULL, chunk$snps)
    list(chunk = chunk, packed = part, shared = shared, p = packed$snps, order = order,
         threshold = threshold, ties = ties, top = top, anchor = anchor, threads = threads, weighted = weighted)
  })
}

# Pairs in tiles of SNP blocks i <= j: a tile of two blocks scans the pairs
# across them, a tile of one block the pairs within it. Blocks are few enough
# for about `wanted` tiles, and small enough for a future's planes.
pairTiles <- function(packed, wanted) {
  p <- packed$snps
  bytesPerSnp <- length(packed$planes) / p
  blocks <- max(1, round(sqrt(2 * wanted)), ceiling(2 * p * bytesPerSnp / kMostChunkBytes))
  blocks <- min(blocks, p)
  edges <- unique(floor(seq(0, p, length.out = blocks + 1)))
  block <- lapply(seq_len(length(edges) - 1L), function(b) (edges[b] + 1):edges[b + 1])
  tiles <- list()
  for (i in seq_along(block)) {
    for (j in i:length(block)) {
      tiles[[length(tiles) + 1L]] <- if (i == j) {
        list(snps = block[[i]], split = 0L, count = choose(length(block[[i]]), 2))
      } else {
        list(snps = c(block[[i]], block[[j]]), split = length(block[[i]]),
             count = length(block[[i]]) * length(block[[j]]))
      }
    }
  }
  tiles
}

# Rank ranges of higher orders (or anchored scans), each with the SNPs from
# its first combination's first SNP on (anchored: all SNPs).
rankChunks <- function(packed, order, anchor, wanted) {
  p <- packed$snps
  total <- combinationCount(p, order, anchor)
  lapply(rankRanges(total, min(wanted, ceiling(total / 20000))), function(range) {
    count <- range[2] - range[1]
    if (anchor >= 0) return(list(range = range, first = 0, snps = seq_len(p), offset = 0, count = count))
    first <- firstSnpOfRank(range[1], p, order)  # 0-based
    offset <- choose(p, order) - choose(p - first, order)
    list(range = range - offset, first = first, snps = (first + 1):p, offset = offset, count = count)
  })
}

# The first SNP (0-based) of the combination of a rank: combinations whose
# first SNP is below s number choose(p, k) - choose(p - s, k).
firstSnpOfRank <- function(rank, p, k) {
  lo <- 0
  hi <- p - k
  while (lo < hi) {
    mid <- ceiling((lo + hi) / 2)
    if (choose(p, k) - choose(p - mid, k) <= rank) lo <- mid else hi <- mid - 1
  }
  lo
}

# One chunk on a worker: its top list, with SNPs and ranks of the whole scan.
scanChunk <- function(task) {
  chunk <- task$chunk
  if (is.null(task$packed)) task$packed <- readBedSnps(task$shared, task$shared$status, chunk$snps)
  if (!is.null(chunk$split)) {
    out <- .Call("mdrScanPairTile", task$packed, as.double(task$threshold), task$ties, as.integer(task$top),
                 as.integer(chunk$split), as.integer(task$threads), -1L, PACKAGE = "Varnok")
    out$snps[] <- as.integer(chunk$snps[out$snps])
    out$rank <- pairRank(out$snps[, 1], out$snps[, 2], task$p)
    return(out)
  }
  out <- scanRange(chunk$range, task$packed, task$order, task$threshold, task$top, task$anchor, task$threads,
                   task$ties, task$weighted)
  out$snps[] <- as.integer(out$snps + chunk$first)
  out$rank <- out$rank + chunk$offset
  out
}

# The rank of the pair (a, b), a < b (1-based columns), among all pairs of p
# SNPs in the order combn() lists them.
pairRank <- function(a, b, p) {
  a <- a - 1
  a * (p - 1) - a * (a - 1) / 2 + (b - a - 2)
}

# Runs `chunks` as futures, at most `workers` at a time, each made just
# before it starts from the globals `globalsOf(chunk)` gives; returns the
# values in chunk order. `done(chunk)` is called as each one ends. An
# interrupt, here or on a worker, cancels the futures still running and ends
# the call as an R interrupt does.
runFutures <- function(chunks, workers, done, globalsOf) {
  values <- vector("list", length(chunks))
  running <- list()
  nextChunk <- 1L
  stopped <- function(condition) {
    for (f in running) try(future::cancel(f), silent = TRUE)
    interruptCall()
  }
  withCallingHandlers({
    while (nextChunk <= length(chunks) || length(running)) {
      while (nextChunk <= length(chunks) && length(running) < workers) {
        task <- globalsOf(chunks[[nextChunk]])
        running[[as.character(nextChunk)]] <- future::future(scanChunk(task), substitute = TRUE,
                                                             globals = list(scanChunk = scanChunk, task = task),
                                                             packages = "Varnok", seed = FALSE)
        nextChunk <- nextChunk + 1L
      }
      finished <- names(running)[vapply(running, future::resolved, logical(1))]
      if (!length(finished)) {
        Sys.sleep(0.005)
        next
      }
      for (k in finished) {
        values[[as.integer(k)]] <- future::value(running[[k]])
        running[[k]] <- NULL
        done(chunks[[as.integer(k)]])
      }
    }
  }, interrupt = stopped, FutureInterruptError = stopped)
  values
}

# Ends the call as R's own interrupt does: a condition of class "interrupt"
# that tryCatch(interrupt = ) catches, and otherwise back to the prompt.
interruptCall <- function() {
  signalCondition(structure(class = c("interrupt", "condition"),
                            list(message = "interrupted", call = NULL)))
  invokeRestart("abort")
}
