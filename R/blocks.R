# Pair scans on workers in block rows. The SNPs are cut into row blocks of
# equal size, and each row block into kPieces pieces; a job takes one row
# block and scans it against a run of the pieces after it, one at a time
# (the pairs within the row block too when its run starts there). A job
# that reads its SNPs from the shared .bed reads its row block once and
# each piece of its run once, holding its row block, one piece and the tile
# of the two. Row blocks are as large as the memory a job may hold allows,
# so the whole scan reads the .bed about (rows - 1) / 2 + jobs / rows times;
# jobs are as many as the workers want (a few per worker), each with about
# the same number of pairs, and at least one per row block.

# The memory (bytes) of packed genotypes a job may hold at once when it
# reads its blocks from a shared .bed (option Varnok.jobMemory, in MB); a job
# given its blocks by the calling session holds at most kMostChunkBytes, its
# future's globals.
jobBytes <- function(shared) {
  if (is.null(shared)) return(kMostChunkBytes)
  mb <- getOption("Varnok.jobMemory", 1024)
  if (!is.numeric(mb) || length(mb) != 1L || is.na(mb) || mb <= 0) {
    stopArg("option 'Varnok.jobMemory' must be a positive number of MB, not ", listSome(as.character(mb)))
  }
  mb * 2^20
}

kPieces <- 4

# Tiles from this size on are collected as soon as they are scanned.
kCollectedBytes <- 2^26

# A pair job's peak in row blocks: its row block, a piece, their tile, and
# the next piece as it is read (tiles collected as they are done); measured
# 572 MB over R's own for a row block of 195 MB.
kPeakRows <- 3

# Row blocks (1-based column vectors) of p SNPs: each of `blockSnps` SNPs
# when given (tests), else as large as a job's memory allows, and at least
# enough of them for `wanted` jobs.
snpBlocks <- function(p, bytesPerSnp, wanted, shared, blockSnps = NULL, peak = kPeakRows, pieces = 1) {
  if (is.null(blockSnps)) {
    blockSnps <- max(1, floor(jobBytes(shared) / (peak * bytesPerSnp)))
    blockSnps <- min(blockSnps, ceiling(p / ceiling(sqrt(2 * wanted / pieces) + 1)))
  }
  cutSnps(seq_len(p), blockSnps)
}

# Consecutive SNPs in parts of `size` (the last one shorter).
cutSnps <- function(snps, size) {
  if (!length(snps)) return(list())
  unname(split(snps, ceiling(seq_along(snps) / max(1, size))))
}

# The jobs of a pair scan: block rows cut into runs of about total / wanted
# pairs each (a run never shorter than one piece); without a shared .bed a
# job's blocks are also its future's globals, so its run is short enough for
# them to stay within kMostChunkBytes. Each job: `row` (its row block's
# number), `within` (whether it scans the pairs within the row block),
# `blocks` (the SNPs of its row block, then of each piece of its run) and
# `count`, its pairs.
blockRowJobs <- function(p, bytesPerSnp, wanted, shared, blockSnps = NULL) {
  rows <- snpBlocks(p, bytesPerSnp, wanted, shared, blockSnps, pieces = kPieces)
  pieces <- lapply(rows, function(row) cutSnps(row, ceiling(length(row) / kPieces)))
  perJob <- choose(p, 2) / wanted
  rowBytes <- max(lengths(rows)) * bytesPerSnp
  mostRun <- if (is.null(shared)) {
    max(1, floor((kMostChunkBytes - rowBytes) / (max(lengths(unlist(pieces, FALSE))) * bytesPerSnp)))
  } else {
    Inf
  }
  jobs <- list()
  for (i in seq_along(rows)) {
    # The pairs within the row block, then its cross pairs with each later piece.
    units <- c(list(NULL), if (i < length(rows)) unlist(pieces[(i + 1):length(rows)], recursive = FALSE))
    run <- list()
    count <- 0
    within <- TRUE
    flush <- function() {
      jobs[[length(jobs) + 1L]] <<- list(row = i, within = within, blocks = c(rows[i], run), count = count)
      run <<- list()
      count <<- 0
      within <<- FALSE
    }
    # A piece joins the run while that brings the run nearer its share.
    for (u in seq_along(units)) {
      pairs <- if (u == 1L) choose(length(rows[[i]]), 2) else length(rows[[i]]) * length(units[[u]])
      if (u > 1L && (abs(count + pairs - perJob) >= abs(count - perJob) || length(run) >= mostRun)) flush()
      if (u > 1L) run[[length(run) + 1L]] <- units[[u]]
      count <- count + pairs
    }
    flush()
  }
  jobs
}

# The packed SNPs of a job's blocks when the calling session gives them: the
# row block, then each other block of its run.
jobPlanes <- function(packed, job) lapply(job$blocks, function(snps) packedSubset(packed, NULL, snps))

# One pair job on a worker: the tiles of its row block against each piece of
# its run, read from the shared .bed or taken from `task$planes`, merged into one
# top list as they go, with SNPs and ranks of the whole scan.
scanBlockRow <- function(task) {
  job <- task$chunk
  scorer <- task$scorer
  blockOf <- function(k) {
    if (!is.null(task$planes)) return(task$planes[[k]])
    readBedSnps(task$shared, task$shared$status, job$blocks[[k]], task$threads)
  }
  row <- blockOf(1L)
  rowSnps <- job$blocks[[1L]]
  found <- NULL
  keep <- function(out, snps) {
    out$snps[] <- as.integer(snps[out$snps])
    out$rank <- pairRank(out$snps[, 1], out$snps[, 2], task$p)
    found <<- mergeTopLists(list(found, out)[!vapply(list(found, out), is.null, NA)], 2L, task$top, scorer)
  }
  if (job$within) keep(scorer$tile(scorer, row, task$top, 0L, task$threads), rowSnps)
  for (k in seq_along(job$blocks)[-1L]) {
    tile <- packedBind(row, blockOf(k))
    keep(scorer$tile(scorer, tile, task$top, length(rowSnps), task$threads), c(rowSnps, job$blocks[[k]]))
    # The last tile's planes go before the next piece is read: a job's peak
    # is then its row block, a piece and one tile.
    big <- length(tile$planes) > kCollectedBytes
    rm(tile)
    if (big) gc(verbose = FALSE)
  }
  found
}

# Two packings of the same individuals by the same status, one after the
# other: SNP-major planes, counts and missing calls follow on.
packedBind <- function(a, b) {
  counts <- c(a$genotypeCounts, b$genotypeCounts)
  dim(counts) <- c(dim(a$genotypeCounts)[1:2], a$snps + b$snps)
  a$planes <- c(a$planes, b$planes)
  a$genotypeCounts <- counts
  a$missingStart <- c(a$missingStart, b$missingStart[-1L] + a$missingStart[length(a$missingStart)])
  a$missing <- c(a$missing, b$missing)
  a$snps <- a$snps + b$snps
  a
}

# Scans of three SNPs (and pairs where the scorer has no tile scan) on
# workers in block windows. A job takes a block I and a block J at or after
# it (the first and second SNPs of its combinations; for pairs, I alone)
# and a window of up to kWindowBlocks blocks after J, packed together: it
# scans, for each SNP a of I, the combinations of its packing that start
# with a and whose second SNP lies in J (for pairs: every later SNP of its
# packing). Every combination of the whole scan is the one of some job whose
# window holds its last SNP's block; the combinations whose last SNP lies in
# J (or in I) are those of every window of I and J, so the job lists hold
# them several times, and merging keeps one of each (mergeTopLists()). A job
# holds its blocks only, 2 + kWindowBlocks of them.
kWindowBlocks <- 4

# The jobs of a scan of `order` (2 or 3) SNPs in windows: each with `lead`
# (the blocks of its first SNPs: I, or I and J), `window` (block numbers),
# `snps` (its packing's SNPs, 1-based, in order) and `count` (the
# combinations it scans). Blocks are small enough for a job's memory (or
# `blockSnps` SNPs, for tests) and many enough for `wanted` jobs.
blockWindowJobs <- function(p, order, bytesPerSnp, wanted, shared, blockSnps = NULL) {
  size <- blockSnps
  # The packing of its blocks, and their planes as they are read.
  if (is.null(size)) size <- max(1, floor(jobBytes(shared) / (1.5 * (2 + kWindowBlocks) * bytesPerSnp)))
  repeat {
    blocks <- snpBlocks(p, bytesPerSnp, 1, shared, size)
    jobs <- windowJobs(blocks, order)
    if (!is.null(blockSnps) || length(jobs) >= wanted || size == 1) return(jobs)
    size <- max(1, floor(size * 0.8))
  }
}

windowJobs <- function(blocks, order) {
  b <- length(blocks)
  leads <- if (order == 2) as.list(seq_len(b)) else {
    unlist(lapply(seq_len(b), function(i) lapply(i:b, function(j) c(i, j))), recursive = FALSE)
  }
  jobs <- unlist(lapply(leads, function(lead) {
    after <- if (max(lead) < b) (max(lead) + 1):b else integer()
    windows <- if (length(after)) split(after, ceiling(seq_along(after) / kWindowBlocks)) else list(integer())
    lapply(windows, function(window) {
      job <- list(lead = lead, window = window, snps = unlist(blocks[unique(c(lead, window))]),
                  first = length(blocks[[lead[1]]]), second = length(blocks[[lead[length(lead)]]]))
      job$count <- sum(vapply(windowRanges(job, order), diff, 0))
      if (job$count > 0) job
    })
  }), recursive = FALSE)
  jobs[!vapply(jobs, is.null, NA)]
}

# The rank ranges (in the job's packing) of a job's combinations: for pairs
# those starting in I; for triples, for each SNP a of I, those starting with
# a whose second SNP lies in J.
windowRanges <- function(job, order) {
  n <- length(job$snps)
  if (order == 2) return(if (n > 1) list(c(0, lexRank(cbind(job$first, job$first + 1), n))) else list())
  j0 <- if (length(unique(job$lead)) == 1L) 0 else job$first  # J's first column, 0-based
  j1 <- j0 + job$second
  ranges <- lapply(seq_len(job$first) - 1, function(a) {
    from <- max(a + 1, j0)
    last <- min(j1, n - 1)  # second SNPs from .. last - 1 have a third after them
    if (from >= last) return(NULL)
    start <- lexRank(cbind(a, from, from + 1), n)
    c(start, start + sum(n - 1 - (from:(last - 1))))
  })
  ranges[!vapply(ranges, is.null, NA)]
}

# Lexicographic ranks (0-based, as combn() lists them) of combinations of
# 0-based increasing columns (rows of `t`) among those of n columns.
lexRank <- function(t, n) {
  t <- matrix(as.double(t), ncol = if (is.matrix(t)) ncol(t) else length(t))
  k <- ncol(t)
  rank <- numeric(nrow(t))
  previous <- rep(-1, nrow(t))
  for (i in seq_len(k)) {
    rank <- rank + choose(n - previous - 1, k - i + 1) - choose(n - t[, i], k - i + 1)
    previous <- t[, i]
  }
  rank
}

# The packing of a window job's SNPs when the calling session gives them.
windowPlanes <- function(packed, job) packedSubset(packed, NULL, job$snps)

# One window job on a worker: the top list of its ranges, with SNPs and
# ranks of the whole scan of `task$p` SNPs.
scanBlockWindow <- function(task) {
  job <- task$chunk
  scorer <- task$scorer
  packed <- task$packed
  if (is.null(packed)) packed <- readBedSnps(task$shared, task$shared$status, job$snps, task$threads)
  lists <- lapply(windowRanges(job, task$order), function(range) {
    out <- scorer$scan(scorer, range, packed, task$order, task$top, -1L, task$threads)
    out$snps[] <- as.integer(job$snps[out$snps])
    out$rank <- lexRank(out$snps - 1, task$p)
    out
  })
  mergeTopLists(lists, task$order, task$top, scorer)
}
