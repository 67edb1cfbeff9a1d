# How a scan of one order is split into chunks and spread over the user's
# future plan. In one process, chunks are ranges of combination ranks scanned
# in place. With several workers, each future receives (or reads from a
# shared .bed) only the SNPs its chunk scans: pairs and triples go in SNP
# blocks (blocks.R), quads and anchored scans in rank ranges with the SNPs
# from their first SNP on. Futures are made one at a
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

# A scan's scorer: one a statistic has fitted, or that of the ratio rule at
# a threshold (`ties` its tie rule), or that of weights (see weighting()).
asScorer <- function(scorer, ties = "default", weighted = NULL) {
  if (inherits(scorer, "mdrScorer")) return(scorer)
  if (!is.null(weighted)) return(weighted)
  ratioScorer(scorer, ties)
}

# The best `top` combinations of one order under a scorer (or a ratio
# threshold, or `weighted` weights: see asScorer()). `anchor` is a 0-based
# column, or -1 for the exhaustive search. `chunks` fixes the number of rank
# ranges in one process (for tests); a progress bar shows when `progress`
# and the user has enabled progressr handlers. With a `shared` .bed source
# (see sharedSource()), workers read their SNPs from the file instead of
# receiving them. `seconds`, the time of the scan in one process when it is
# known (scanSeconds()), spares a second timed sample. Genotypes the workers
# read from a shared .bed (unreadPacked()) are read here only for a scan
# too short to ship.
scanOrder <- function(packed, order, scorer, top, anchor, threads, chunks = NULL, progress = FALSE,
                      shared = NULL, ties = "default", weighted = NULL, seconds = NULL) {
  scorer <- asScorer(scorer, ties, weighted)
  total <- combinationCount(packed$snps, order, anchor)
  workers <- future::nbrOfWorkers()
  tick <- if (progress) progressBar(total) else function(...) NULL
  if (workers > 1 && is.null(chunks)) {
    if (is.null(seconds)) seconds <- scanSeconds(packed, order, scorer, anchor, threads)
    # Genotypes left in a shared .bed are read by the workers, however short
    # the scan: this session would have to read them all.
    if (seconds > kLeastShippedSeconds || !is.null(packed$unread)) {
      lists <- scanOnWorkers(packed, order, scorer, top, anchor, threads, workers, tick, shared,
                             seconds = seconds)
      return(mergeTopLists(warnUnstarted(lists, threads), order, top, scorer))
    }
  }
  # In one process a scan is one native call with its threads, unless it is
  # long enough to need a moving progress bar: then chunks of a few seconds.
  packed <- readUnread(packed, threads)
  if (is.null(chunks)) {
    if (progress && is.null(seconds)) seconds <- scanSeconds(packed, order, scorer, anchor, threads)
    chunks <- progressChunks(total, threads, seconds)
  }
  lists <- lapply(rankRanges(total, chunks), function(range) {
    out <- scorer$scan(scorer, range, packed, order, top, anchor, threads)
    tick(amount = range[2] - range[1], message = paste("order", order))
    out
  })
  mergeTopLists(warnUnstarted(lists, threads), order, top, scorer)
}

# Chunks of about kProgressSeconds each when the scan's time is known (the
# set-up of each native call is a few milliseconds), else of 2e7 combinations
# per thread, a fraction of a second for the fastest statistics.
progressChunks <- function(total, threads, seconds = NULL) {
  if (!is.null(seconds) && seconds > 0) return(max(1, ceiling(seconds / kProgressSeconds)))
  max(1, ceiling(total / (2e7 * threads)))
}

kProgressSeconds <- 4

rankRanges <- function(total, chunks) {
  bounds <- unique(floor(seq(0, total, length.out = max(1, chunks) + 1)))
  lapply(seq_len(length(bounds) - 1L), function(i) bounds[i + 0:1])
}

# How long a scan of one order takes in this process on its threads, from
# timed samples of its first combinations: seconds, or 0 when the scan is
# too small to be worth sampling. Each order is sampled once: the message
# before a long search and the choice to ship chunks to workers share it.
# `effort` is the work of one combination in plain scans of it (a permuted
# scan's: its masks); samples grow up to `most` combinations.
scanSeconds <- function(packed, order, scorer, anchor, threads, effort = 1,
                        most = combinationCount(packed$snps, order, anchor) / 20) {
  force(most)
  total <- combinationCount(packed$snps, order, anchor)
  if (total * effort < 1e7 * threads) return(0)
  # Genotypes left in their .bed are timed on the SNPs read for it, whose
  # combinations take as long each.
  if (!is.null(packed$sample)) {
    anchor <- min(anchor, packed$sample$snps - 1)
    packed <- packed$sample
    most <- min(most, combinationCount(packed$snps, order, anchor))
  }
  timeSample <- function(n) {
    system.time(scorer$scan(scorer, c(0, n), packed, order, 1L, anchor, threads))[["elapsed"]]
  }
  extrapolateSeconds(growSamples(timeSample, 2e4 * threads, most), total)
}

# Samples four times larger each, from `first` combinations, until at least
# two are timed and the last takes kLeastSampleSeconds, or the next would pass
# `most`: the sizes and times. One sample's time holds the call's set-up
# (threads, buffers), which a small sample makes look like most of the work.
growSamples <- function(timeSample, first, most) {
  sizes <- first
  seconds <- timeSample(first)
  while ((length(sizes) < 2 || seconds[length(seconds)] < kLeastSampleSeconds) &&
         4 * sizes[length(sizes)] <= most) {
    sizes <- c(sizes, 4 * sizes[length(sizes)])
    seconds <- c(seconds, timeSample(sizes[length(sizes)]))
  }
  list(sizes = sizes, seconds = seconds)
}

kLeastSampleSeconds <- 0.2

# A scan's time from the last two samples: the time per combination is the
# slope between them, so the set-up both share counts once, not per
# combination. One sample alone (or a slope the timer's noise made
# negative) gives the plain ratio.
extrapolateSeconds <- function(samples, total) {
  n <- length(samples$sizes)
  rate <- samples$seconds[n] / samples$sizes[n]
  if (n > 1) {
    slope <- diff(samples$seconds[n - 1:0]) / diff(samples$sizes[n - 1:0])
    if (slope > 0) rate <- slope
  }
  setup <- max(0, samples$seconds[n] - rate * samples$sizes[n])
  setup + rate * total
}

# Work of a few seconds here is done here: every future costs its start, its
# globals and, on a batch scheduler, a job of seconds.
kLeastShippedSeconds <- 5

# One message before a search (or the permutations of one order) that will
# take more than a minute, so that a user can stop it at once; the time of
# the scan is spread over the plan's workers. Returns the time in one
# process, for scanOrder().
announceLongScan <- function(packed, order, scorer, anchor, threads, ties = "default", seconds = NULL,
                             permutations = NULL) {
  scorer <- asScorer(scorer, ties)
  if (is.null(seconds)) seconds <- scanSeconds(packed, order, scorer, anchor, threads)
  workers <- future::nbrOfWorkers()
  spread <- seconds / max(1, workers)
  if (spread > 60) {
    message("Order ", order, ": ", format(combinationCount(packed$snps, order, anchor), big.mark = ",",
                                           scientific = 15), " combinations",
            if (!is.null(permutations)) paste(" x", format(permutations, big.mark = ","), "permutations"),
            ", about ", formatDuration(spread),
            " on ", if (workers > 1) paste(workers, "workers of "), threads, " thread", if (threads > 1) "s")
  }
  invisible(seconds)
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

# The top list of the union of several rank ranges: best score first (the
# scorer's ranking column), ties to the lower rank, exactly as one scan over
# the union ranks them. Lists whose scores are not named rank by their last
# column, where the native scans put the ranking score.
mergeTopLists <- function(lists, order, top, scorer = NULL) {
  names <- scorer$scoreNames
  empty <- matrix(numeric(), 0, if (is.null(names)) length(scoreNames) else length(names),
                  dimnames = list(NULL, names))
  snps <- do.call(rbind, c(list(matrix(integer(), 0, order)), lapply(lists, `[[`, "snps")))
  scores <- do.call(rbind, c(list(empty), lapply(lists, `[[`, "scores")))
  rank <- as.double(unlist(lapply(lists, `[[`, "rank")))
  # Window jobs list some combinations more than once (blocks.R).
  once <- !duplicated(snps)
  if (!all(once)) {
    snps <- snps[once, , drop = FALSE]
    scores <- scores[once, , drop = FALSE]
    rank <- rank[once]
  }
  by <- if (!is.null(scorer) && scorer$rankColumn %in% colnames(scores)) scorer$rankColumn else ncol(scores)
  best <- utils::head(base::order(-scores[, by], rank), top)
  list(snps = snps[best, , drop = FALSE], rank = rank[best], scores = scores[best, , drop = FALSE])
}

# Futures for a scan: a few per worker, and more for a long scan, so that
# each takes about kFutureSeconds and the bar moves every few seconds, yet no
# more than kMostFuturesPerWorker per worker: each future costs its start and
# globals (on a batch scheduler, a job).
futuresWanted <- function(workers, seconds = NULL) {
  least <- workers * futuresPerWorker()
  if (is.null(seconds)) return(least)
  max(least, min(ceiling(seconds / kFutureSeconds), workers * kMostFuturesPerWorker))
}

kFutureSeconds <- 5
kMostFuturesPerWorker <- 16

futuresPerWorker <- function() {
  k <- getOption("Varnok.futuresPerWorker", 2)
  if (!isWholeNumber(k)) {
    stopArg("option 'Varnok.futuresPerWorker' must be a positive whole number, not ",
            listSome(as.character(k)))
  }
  k
}

# Chunks for several workers: what each future scans and the SNPs (1-based)
# it needs, then the futures; their top lists, to merge. `scorer` as for
# scanOrder(); pairs go in block rows where the scorer has a tile scan, and
# in block windows, as triples do, where it has not (blocks.R). `seconds`,
# the scan's time in one process, makes futures short enough for a progress
# bar that moves (futuresWanted()); `blockSnps` fixes the SNPs of a block
# (tests).
scanOnWorkers <- function(packed, order, scorer, top, anchor, threads, workers,
                          tick = function(...) NULL, shared = NULL, ties = "default", weighted = NULL,
                          seconds = NULL, blockSnps = NULL) {
  scorer <- asScorer(scorer, ties, weighted)
  if (is.null(shared)) shared <- packed$unread
  wanted <- futuresWanted(workers, seconds)
  done <- function(chunk) tick(amount = chunk$count, message = paste("order", order))
  if (order == 2 && anchor < 0 && !is.null(scorer$tile)) {
    jobs <- blockRowJobs(packed$snps, snpBytes(packed), wanted, shared, blockSnps)
    return(runFutures(jobs, workers, done, function(job) {
      list(chunk = job, planes = if (is.null(shared)) jobPlanes(packed, job), shared = shared, p = packed$snps,
           scorer = scorer, top = top, threads = threads)
    }, scanBlockRow))
  }
  if (anchor < 0 && (order == 3 || order == 2)) {
    jobs <- blockWindowJobs(packed$snps, order, snpBytes(packed), wanted, shared, blockSnps)
    return(runFutures(jobs, workers, done, function(job) {
      list(chunk = job, packed = if (is.null(shared)) windowPlanes(packed, job), shared = shared,
           p = packed$snps, order = order, scorer = scorer, top = top, threads = threads)
    }, scanBlockWindow))
  }
  runFutures(rankChunks(packed, order, anchor, wanted), workers, done, function(chunk) {
    list(chunk = chunk, packed = chunkSnps(packed, chunk, shared), shared = shared, p = packed$snps,
         order = order, scorer = scorer, top = top, anchor = anchor, threads = threads)
  }, scanChunk)
}

# Bytes of packed planes per SNP: of the packing, or recorded in the
# stand-in of genotypes left in their .bed (unreadPacked()).
snpBytes <- function(packed) {
  if (!is.null(packed$bytesPerSnp)) packed$bytesPerSnp else length(packed$planes) / max(1, packed$snps)
}

# The packed SNPs a future of a chunk is given: none when it reads them from
# the shared .bed, else only those the chunk scans.
chunkSnps <- function(packed, chunk, shared) {
  if (!is.null(shared)) NULL
  else if (length(chunk$snps) == packed$snps) packed
  else packedSubset(packed, NULL, chunk$snps)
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
# its first combination's first SNP on, which its combinations may all
# touch (anchored: all SNPs); single SNPs with only their own.
rankChunks <- function(packed, order, anchor, wanted) {
  p <- packed$snps
  total <- combinationCount(p, order, anchor)
  lapply(rankRanges(total, min(wanted, ceiling(total / 20000))), function(range) {
    count <- range[2] - range[1]
    if (anchor >= 0) return(list(range = range, first = 0, snps = seq_len(p), offset = 0, count = count))
    first <- firstSnpOfRank(range[1], p, order)  # 0-based
    offset <- choose(p, order) - choose(p - first, order)
    last <- if (order == 1) range[2] else p
    list(range = range - offset, first = first, snps = (first + 1):last, offset = offset, count = count)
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
  scorer <- task$scorer
  if (is.null(task$packed)) task$packed <- readBedSnps(task$shared, task$shared$status, chunk$snps, task$threads)
  if (!is.null(chunk$split)) {
    out <- scorer$tile(scorer, task$packed, task$top, chunk$split, task$threads)
    out$snps[] <- as.integer(chunk$snps[out$snps])
    out$rank <- pairRank(out$snps[, 1], out$snps[, 2], task$p)
    return(out)
  }
  out <- scorer$scan(scorer, chunk$range, task$packed, task$order, task$top, task$anchor, task$threads)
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

# Runs `run(globalsOf(chunk))` for every chunk as a future, at most
# `workers` at a time, each made just before it starts; returns the values
# in chunk order. `done(chunk)` is called as each one ends. An interrupt,
# here or on a worker, cancels the futures still running and ends the call
# as an R interrupt does. The one scheduler of futures: scans and
# permutations both run through it.
runFutures <- function(chunks, workers, done, globalsOf, run) {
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
        running[[as.character(nextChunk)]] <- future::future(run(task), substitute = TRUE,
                                                             globals = list(run = run, task = task),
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
