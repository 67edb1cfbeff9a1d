# Pair scans on workers in block rows. The SNPs are cut into blocks of
# equal size; a job takes one block (its row) and scans it against a run of
# the blocks at or after it, one at a time: the pairs within the row block
# when the run starts at it, else the cross pairs of the row and each block
# of the run. A job that reads its SNPs from the shared .bed reads its row
# block once and each block of its run once, holding at most its row block,
# one block of its run and the tile of the two. Blocks are as large as the
# memory a job may hold allows, so the whole scan reads the .bed about
# (blocks + 1) / 2 times; jobs are as many as the workers want (a few per
# worker), each with about the same number of pairs.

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

# SNP blocks (1-based column vectors) of p SNPs: each of `blockSnps` SNPs
# when given (tests), else as large as a job's memory allows for its row
# block, one block of its run and the tile of the two (four blocks at once),
# and at least enough blocks for `wanted` tiles.
snpBlocks <- function(p, bytesPerSnp, wanted, shared, blockSnps = NULL) {
  if (is.null(blockSnps)) {
    blockSnps <- max(1, floor(jobBytes(shared) / (4 * bytesPerSnp)))
    blockSnps <- min(blockSnps, ceiling(p / ceiling(sqrt(2 * wanted))))
  }
  edges <- unique(c(seq(0, p, by = max(1, blockSnps)), p))
  lapply(seq_len(length(edges) - 1L), function(b) (edges[b] + 1):edges[b + 1])
}

# The jobs of a pair scan: block rows cut into runs of about total / wanted
# pairs each (a run never shorter than one block); without a shared .bed a
# job's blocks are also its future's globals, so its run is short enough for
# them to stay within kMostChunkBytes. Each job: `row` and `run` (block
# numbers), `blocks` (the SNPs of each block) and `count`, its pairs.
blockRowJobs <- function(p, bytesPerSnp, wanted, shared, blockSnps = NULL) {
  blocks <- snpBlocks(p, bytesPerSnp, wanted, shared, blockSnps)
  sizes <- lengths(blocks)
  tilePairs <- function(i, j) if (i == j) choose(sizes[i], 2) else sizes[i] * sizes[j]
  perJob <- choose(p, 2) / wanted
  mostRun <- if (is.null(shared)) max(1, floor(kMostChunkBytes / (max(sizes) * bytesPerSnp)) - 1) else Inf
  jobs <- list()
  for (i in seq_along(blocks)) {
    run <- integer()
    count <- 0
    flush <- function() {
      jobs[[length(jobs) + 1L]] <<- list(row = i, run = run, blocks = blocks[c(i, setdiff(run, i))],
                                         count = count)
      run <<- integer()
      count <<- 0
    }
    # A tile joins the run while that brings the run nearer its share.
    for (j in i:length(blocks)) {
      pairs <- tilePairs(i, j)
      if (length(run) && (abs(count + pairs - perJob) >= abs(count - perJob) || length(run) >= mostRun)) flush()
      run <- c(run, j)
      count <- count + pairs
    }
    flush()
  }
  jobs
}

# The packed SNPs of a job's blocks when the calling session gives them: the
# row block, then each other block of its run.
jobPlanes <- function(packed, job) lapply(job$blocks, function(snps) packedSubset(packed, NULL, snps))

# One pair job on a worker: the tiles of its row against each block of its
# run, read from the shared .bed or taken from `task$planes`, merged into one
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
  if (job$run[1] == job$row) keep(scorer$tile(scorer, row, task$top, 0L, task$threads), rowSnps)
  for (k in seq_along(job$blocks)[-1L]) {
    tile <- packedBind(row, blockOf(k))
    keep(scorer$tile(scorer, tile, task$top, length(rowSnps), task$threads), c(rowSnps, job$blocks[[k]]))
    rm(tile)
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
