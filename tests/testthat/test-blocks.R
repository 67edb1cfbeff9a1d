# Pair scans on workers in block rows, and genotypes left in their .bed for
# workers that share it: every plan and block size gives the in-memory scan.

blockFileset <- function(nInd = 73, nSnp = 41, seed = 5) {
  skip_if_not_installed("genio")
  set.seed(seed)
  a1Counts <- matrix(rbinom(nInd * nSnp, 2, 0.4), nSnp, nInd,
                     dimnames = list(paste0("snp", 1:nSnp), paste0("i", 1:nInd)))
  a1Counts[sample(length(a1Counts), 120)] <- NA
  prefix <- file.path(tempfile("blocks"), "set")
  dir.create(dirname(prefix))
  genio::write_plink(prefix, a1Counts, pheno = sample(c(1, 2, 2, -9), nInd, TRUE), verbose = FALSE)
  prefix
}

test_that("block rows cover every pair once, sized by their planes, and bind packings exactly", {
  wide <- simulateStudy(n = 150, p = 23, seed = 9, missing = 60)
  packed <- packGenotypes(wide$geno, wide$status)
  expect_identical(packedBind(packedSubset(packed, NULL, 1:9), packedSubset(packed, NULL, 10:23)), packed)
  allPairs <- sort(combn(23, 2, paste, collapse = "-"))
  jobPairs <- function(job) {
    row <- job$blocks[[1]]
    c(if (job$within && length(row) > 1) combn(row, 2, paste, collapse = "-"),
      unlist(lapply(job$blocks[-1], function(b) outer(row, b, paste, sep = "-"))))
  }
  cases <- expand.grid(blockSnps = c(1, 4, 7, 23), wanted = c(1, 6, 40))
  for (i in seq_len(nrow(cases))) {
    jobs <- blockRowJobs(23, 100, cases$wanted[i], list(), cases$blockSnps[i])
    pairs <- unlist(lapply(jobs, jobPairs))
    expect_identical(sort(pairs), allPairs, info = i)
    expect_identical(sum(vapply(jobs, `[[`, 0, "count")), choose(23, 2), info = i)
  }
  # The memory a job may hold sets the row blocks: a job's peak is a row
  # block, a piece, their tile and a piece being read.
  old <- options(Varnok.jobMemory = 1)
  on.exit(options(old))
  expect_identical(lengths(snpBlocks(1000, 2^20 / (20 * kPeakRows), 1, list())), rep(20L, 50))
  # Without a shared file a job's blocks are its globals: runs stay short.
  jobs <- blockRowJobs(1000, kMostChunkBytes / 30, 1, NULL)
  expect_true(all(vapply(jobs, function(j) sum(lengths(j$blocks)), 0) <= 30))
  expect_gt(max(vapply(jobs, function(j) length(j$blocks), 0)), 2)
  options(Varnok.jobMemory = 0)
  expect_error(jobBytes(list()), "'Varnok.jobMemory' must be a positive number of MB")
})

test_that("pair scans in block rows equal one scan, blocks given or read from the shared .bed", {
  prefix <- blockFileset()
  x <- readPlink(prefix, threads = 1)[-(1:2), ]
  input <- genotypeInput(x, NULL)
  packed <- inputPacked(input)
  old <- options(Varnok.sharedFiles = TRUE)
  on.exit(options(old))
  shared <- sharedSource(input$source, input$status)
  for (top in c(3, 40)) {
    whole <- scanOrder(packed, 2, 1, top, -1L, 1L, chunks = 1)
    for (blockSnps in c(1, 6, 41)) {
      for (source in list(NULL, shared)) {
        spread <- scanOnWorkers(packed, 2, 1, top, -1L, 2L, 3, shared = source, blockSnps = blockSnps)
        expect_identical(mergeTopLists(spread, 2, top), whole, info = paste(top, blockSnps, is.null(source)))
      }
    }
  }
})

test_that("block windows cover every combination, hold few blocks, and rank as one scan does", {
  expect_identical(lexRank(t(combn(9, 3)) - 1, 9), as.double(0:(choose(9, 3) - 1)))
  expect_identical(lexRank(t(combn(9, 2)) - 1, 9), pairRank(combn(9, 2)[1, ], combn(9, 2)[2, ], 9))
  for (order in 2:3) {
    everyOne <- combn(26, order, paste, collapse = "-")
    for (blockSnps in c(1, 3, 5, 26)) {
      jobs <- blockWindowJobs(26, order, 100, 1, list(), blockSnps)
      covered <- unlist(lapply(jobs, function(job) {
        unlist(lapply(windowRanges(job, order), function(range) {
          local <- combn(length(job$snps), order)[, (range[1] + 1):range[2], drop = FALSE]
          apply(matrix(job$snps[local], order), 2, paste, collapse = "-")
        }))
      }))
      info <- paste(order, blockSnps)
      expect_setequal(covered, everyOne)
      expect_true(all(covered %in% everyOne), info = info)
      # A job holds its first blocks and a window, and no window lists a
      # combination twice.
      expect_true(all(vapply(jobs, function(j) length(j$snps), 0) <= (2 + kWindowBlocks) * blockSnps), info = info)
      expect_false(any(unlist(lapply(jobs, function(job) {
        duplicated(unlist(lapply(windowRanges(job, order), function(r) seq(r[1], r[2] - 1))))
      }))), info = info)
    }
  }
  # Blocks shrink until there are jobs for the workers.
  expect_gte(length(blockWindowJobs(60, 3, 100, 50, list())), 50)
})

test_that("scans of three SNPs and weighted pairs in block windows equal one scan", {
  prefix <- blockFileset(nInd = 80, nSnp = 14, seed = 8)
  x <- readPlink(prefix, threads = 1)[-(1:4), ]
  input <- genotypeInput(x, NULL)
  packed <- inputPacked(input)
  old <- options(Varnok.sharedFiles = TRUE)
  on.exit(options(old))
  shared <- sharedSource(input$source, input$status)
  set.seed(2)
  weighted <- weighting(rnorm(packed$individuals), TRUE)
  cases <- list(list(order = 3, scorer = 1, weighted = NULL), list(order = 2, scorer = 1, weighted = weighted),
                list(order = 3, scorer = 1, weighted = weighted), list(order = 3, scorer = 0.7, weighted = NULL))
  for (case in cases) {
    for (top in c(2, 30)) {
      whole <- scanOrder(packed, case$order, case$scorer, top, -1L, 1L, chunks = 1, weighted = case$weighted)
      for (blockSnps in c(2, 5, 14)) {
        for (source in list(NULL, shared)) {
          spread <- scanOnWorkers(packed, case$order, case$scorer, top, -1L, 2L, 3, shared = source,
                                  weighted = case$weighted, blockSnps = blockSnps)
          expect_identical(mergeTopLists(spread, case$order, top, asScorer(case$scorer, weighted = case$weighted)),
                           whole, info = paste(case$order, is.null(case$weighted), top, blockSnps, is.null(source)))
        }
      }
    }
  }
})

test_that("genotypes left in the .bed give the search of those read, on workers that share the file", {
  skip_if_not_installed("future")
  libraries <- strsplit(Sys.getenv("R_LIBS"), .Platform$path.sep)[[1]]
  skip_if_not(any(file.exists(file.path(libraries, "Varnok"))), "R_LIBS does not hold Varnok")
  prefix <- blockFileset(nInd = 90, nSnp = 30, seed = 7)
  pheno <- tempfile(fileext = ".txt")
  fam <- read.table(paste0(prefix, ".fam"))
  set.seed(3)
  write.table(data.frame(fam[, 1:2], sample(c(1, 2, -9), nrow(fam), TRUE, prob = c(5, 5, 1))), pheno,
              row.names = FALSE, col.names = FALSE, quote = FALSE)
  old <- options(Varnok.sharedFiles = TRUE)
  on.exit(options(old), add = TRUE)
  oldPlan <- future::plan("multisession", workers = 2)
  on.exit(future::plan(oldPlan), add = TRUE)
  withoutCall <- function(s) s[names(s) != "call"]
  for (status in list(NULL, pheno)) {
    read <- readPlink(prefix, pheno = status, threads = 1)
    left <- readPlink(prefix, pheno = status, threads = 1, genotypes = FALSE)
    expect_null(left$packed)
    expect_identical(dim(left), dim(read))
    expect_identical(as.matrix(left), as.matrix(read))
    expect_identical(as.matrix(left[5:9, c("3", "8")]), as.matrix(read[5:9, c("3", "8")]))
    for (anchor in list(NULL, "4")) {
      expect_identical(withoutCall(mdrSearch(left, order = 1:3, top = 7, anchor = anchor, threads = 1)),
                       withoutCall(mdrSearch(read, order = 1:3, top = 7, anchor = anchor, threads = 1)),
                       info = paste(is.null(status), is.null(anchor)))
    }
    # The session holds only the first SNPs it times the scan on; a scan
    # long enough to ship goes to the workers, which read their blocks.
    input <- genotypeInput(left, NULL)
    unread <- inputPacked(input, 1L, unread = TRUE)
    expect_null(unread$planes)
    expect_identical(unread$sample, readBedSnps(unread$unread, input$status, seq_len(30)))
    packed <- inputPacked(genotypeInput(read, NULL))
    for (k in 2:3) {
      expect_identical(scanOrder(unread, k, 1, 9, -1L, 1L, seconds = 100),
                       scanOrder(packed, k, 1, 9, -1L, 1L, chunks = 1), info = k)
    }
  }
  expect_output(print(readPlink(prefix, genotypes = FALSE)), "Genotypes left in .*set.bed, read when needed")
  expect_error(readPlink(prefix, genotypes = NA), "'genotypes' must be TRUE or FALSE")
})
