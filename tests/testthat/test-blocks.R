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
    c(if (job$run[1] == job$row && length(row) > 1) combn(row, 2, paste, collapse = "-"),
      unlist(lapply(job$blocks[-1], function(b) outer(row, b, paste, sep = "-"))))
  }
  cases <- expand.grid(blockSnps = c(1, 4, 7, 23), wanted = c(1, 6, 40))
  for (i in seq_len(nrow(cases))) {
    jobs <- blockRowJobs(23, 100, cases$wanted[i], list(), cases$blockSnps[i])
    pairs <- unlist(lapply(jobs, jobPairs))
    expect_identical(sort(pairs), allPairs, info = i)
    expect_identical(sum(vapply(jobs, `[[`, 0, "count")), choose(23, 2), info = i)
  }
  # The memory a job may hold sets the blocks: four of them at once.
  old <- options(Varnok.jobMemory = 1)
  on.exit(options(old))
  expect_identical(lengths(snpBlocks(1000, 2^20 / 40, 1, list())), rep(10L, 100))
  # Without a shared file a job's blocks are its globals: runs stay short.
  jobs <- blockRowJobs(1000, kMostChunkBytes / 30, 1, NULL)
  expect_true(all(vapply(jobs, function(j) length(j$blocks), 0) * 7 <= 30))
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
