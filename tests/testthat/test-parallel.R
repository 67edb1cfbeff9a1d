# The same results for any thread count and any future plan, and progress
# that is signalled but printed only when the user asks for it.

study <- simulateStudy(n = 120, p = 60, seed = 13, missing = 50)

threadsSupported <- function() {
  packed <- mdrPack(study$geno[, 1:3], study$status)
  message <- tryCatch({
    mdrScan(packed, 2L, threads = 2L)
    ""
  }, error = conditionMessage)
  message != "threads > 1 is not supported yet"
}

test_that("scans, searches and cross-validations are identical for 1 and 2 threads", {
  skip_if_not(threadsSupported(), "the scan runs one thread only")
  packed <- mdrPack(study$geno, study$status)
  # Threshold 2 leaves many ties, which must keep their rank order; ranges
  # and anchors change where the threads' shares begin and end.
  cases <- expand.grid(k = 1:3, threshold = c(2, 0.8), range = 1:2, anchor = c(-1L, 7L))
  ranges <- list(c(0, Inf), c(101, 9000))
  for (i in seq_len(nrow(cases))) {
    cs <- cases[i, ]
    scan <- function(threads) {
      mdrScan(packed, cs$k, cs$threshold, 50L, from = ranges[[cs$range]][1], to = ranges[[cs$range]][2],
              anchor = cs$anchor, threads = threads)
    }
    expect_identical(scan(2L), scan(1L), info = paste(format(cs), collapse = " "))
  }
  one <- mdrCV(study$geno, study$status, order = 1:2, folds = 3, seed = 1)
  old <- options(Varnok.threads = 2L)
  on.exit(options(old))
  expect_identical(mdrCV(study$geno, study$status, order = 1:2, folds = 3, seed = 1), one)
})

test_that("every function gives the same results for any thread count, the default included", {
  strip <- function(r) { r$call <- NULL; r }
  run <- function(threads) {
    list(search = strip(mdrSearch(study$geno, study$status, order = 1:3, top = 20, threads = threads)),
         cv = strip(mdrCV(study$geno, study$status, order = 2, folds = 3, seed = 4, threads = threads)),
         permutation = strip(mdrPermutationTest(study$geno, study$status, order = 2, n = 6, seed = 5,
                                                threads = threads)))
  }
  one <- run(1L)
  for (threads in list(2L, 3L, 7, NULL)) expect_identical(run(threads), one, info = format(threads))
  # Without the option the default is the cores this process may use.
  old <- options(Varnok.threads = NULL)
  on.exit(options(old))
  expect_identical(scanThreads(NULL), max(1L, as.integer(parallelly::availableCores())))
  expect_identical(scanThreads(3), 3L)
})

test_that("threads the system will not start lower the count, with one warning", {
  # Triples of many individuals also count their lower tables on the
  # threads that start.
  many <- simulateStudy(n = 1500, p = 24, seed = 15, missing = 40)
  for (order in 2:3) for (startable in 0:5) {
    packed <- if (order == 2) mdrPack(study$geno, study$status) else mdrPack(many$geno, many$status)
    want <- mdrScan(packed, order, topSize = 9L)
    got <- .Call("mdrScanStartingThreads", packed, order, 1, "default", 9L, 0, Inf, -1L, 4L, -1L, startable,
                 PACKAGE = "Varnok")
    info <- paste("order", order, "startable", startable)
    expect_identical(attr(got, "unstarted"), if (startable < 4) 4 - startable, info = info)
    attr(got, "unstarted") <- NULL
    expect_identical(got, want, info = info)
  }
  packed <- mdrPack(study$geno, study$status)
  one <- mdrScan(packed, 2L, topSize = 9L)
  lists <- list(structure(one, unstarted = 3), one)
  expect_warning(merged <- mergeTopLists(warnUnstarted(lists, 4L), 2, 9),
                 "^3 of 4 threads could not be started; the scan ran on the others$")
  expect_silent(warnUnstarted(list(one), 4L))
})

test_that("searches, cross-validations and permutation tests are identical under sequential and multisession plans", {
  skip_if_not_installed("future")
  # Fresh worker processes find the package only through R_LIBS.
  libraries <- strsplit(Sys.getenv("R_LIBS"), .Platform$path.sep)[[1]]
  skip_if_not(any(file.exists(file.path(libraries, "Varnok"))), "R_LIBS does not hold Varnok")
  wide <- simulateStudy(n = 90, p = 250, seed = 14, missing = 300)
  widePacked <- packGenotypes(wide$geno, wide$status)
  run <- function() {
    list(search = mdrSearch(study$geno, study$status, order = 1:3, top = 15),
         tiles = mergeTopLists(scanOnWorkers(widePacked, 2, 1, 15, -1L, 1L, 2), 2, 15),
         ranges = mergeTopLists(scanOnWorkers(widePacked, 3, 1, 15, -1L, 1L, 2), 3, 15),
         tilesHigh = mergeTopLists(scanOnWorkers(widePacked, 2, 1, 15, -1L, 1L, 2, ties = "high"), 2, 15),
         rangesLow = mergeTopLists(scanOnWorkers(widePacked, 3, 1, 15, -1L, 1L, 2, ties = "low"), 3, 15),
         cv = mdrCV(study$geno, study$status, order = 1:2, folds = 3, seed = 2),
         permutation = mdrPermutationTest(wide$geno, wide$status, order = 1:2, n = 40, seed = 3))
  }
  old <- future::plan("sequential")
  on.exit(future::plan(old), add = TRUE)
  sequential <- run()
  future::plan("multisession", workers = 2)
  expect_identical(future::nbrOfWorkers(), 2L)
  parallel <- run()
  # The pairs of 250 SNPs (31,125, in tiles), their triples (in ranges) and
  # their permuted scans (in ranges) were split.
  expect_gt(ceiling(choose(250, 2) / 20000), 1)
  expect_gt(ceiling(choose(60, 3) / 20000), 1)
  for (what in names(sequential)) {
    expect_identical(parallel[[what]][names(parallel[[what]]) != "call"],
                     sequential[[what]][names(sequential[[what]]) != "call"], info = what)
  }
  # Tiles and ranges keep the tie rule: the one-process scan's lists.
  expect_identical(parallel$tilesHigh, scanOrder(widePacked, 2, 1, 15, -1L, 1L, chunks = 1, ties = "high"))
  expect_identical(parallel$rangesLow, scanOrder(widePacked, 3, 1, 15, -1L, 1L, chunks = 1, ties = "low"))
  # A scan known to be long goes out in more, shorter futures (a step of
  # progress each) with the same lists.
  for (order in 2:3) {
    steps <- 0
    finer <- scanOnWorkers(widePacked, order, 1, 15, -1L, 1L, 2, tick = function(...) steps <<- steps + 1,
                           seconds = 60)
    expect_gte(steps, 10)
    expect_identical(mergeTopLists(finer, order, 15), parallel[[c("tiles", "ranges")[order - 1]]], info = order)
  }
})

test_that("long runs signal progress and print nothing unless progress is enabled", {
  # progressr signals only where enabled (by default in interactive sessions).
  old <- options(progressr.enable = TRUE)
  on.exit(options(old))
  count <- function(expr) progressSteps(expr)$steps
  expect_silent(mdrCV(study$geno[, 1:5], study$status, order = 1:2, folds = 3, seed = 1))
  expect_identical(count(mdrCV(study$geno[, 1:5], study$status, order = 1:2, folds = 3, seed = 1)), 6)
  # Ten permutations of five SNPs are one native call: one step of ten.
  expect_identical(count(mdrPermutationTest(study$geno[, 1:5], study$status, order = 1, n = 10, seed = 1)),
                   1)
  packed <- packGenotypes(study$geno, study$status)
  expect_identical(count(scanOrder(packed, 3, 1, 1, -1L, 1L, chunks = 4, progress = TRUE)), 4)
})

test_that("a permuted scan stops promptly on an interrupt", {
  set.seed(3)
  geno <- matrix(sample(0:2, 2000 * 200, replace = TRUE), 2000, 200)
  status <- rbinom(2000, 1, 0.5)
  packed <- mdrPack(geno, status)
  masks <- caseMasks(packed, replicate(200, sample.int(2000)))
  # On the calling thread, and on workers that the calling thread stops.
  for (threads in c(1L, 4L)) {
    r <- interrupted(.Call("mdrScanPermuted", packed, 3L, 1, "default", masks, 0, Inf, threads, -1L,
                           PACKAGE = "Varnok"))
    expect_identical(r$kind, "interrupt", info = threads)
    expect_lt(r$elapsed, 0.3 + 0.5)
  }
  # Many small scans, shared out whole among the workers: seconds of them.
  small <- mdrPack(geno[1:500, 1:80], status[1:500])
  many <- caseMasks(small, replicate(5000, sample.int(500)))
  for (threads in c(1L, 4L)) {
    r <- interrupted(.Call("mdrScanPermuted", small, 3L, 1, "default", many, 0, Inf, threads, -1L,
                           PACKAGE = "Varnok"))
    expect_identical(r$kind, "interrupt", info = paste("small", threads))
    expect_lt(r$elapsed, 0.3 + 0.5)
  }
})

test_that("an interrupt stops a search spread over workers, the workers included, at once", {
  skip_on_os("windows")
  skip_if_not_installed("future")
  skip_if_not_installed("future.apply")
  libraries <- strsplit(Sys.getenv("R_LIBS"), .Platform$path.sep)[[1]]
  skip_if_not(any(file.exists(file.path(libraries, "Varnok"))), "R_LIBS does not hold Varnok")
  dir <- tempfile("interrupt")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  file <- function(name) file.path(dir, name)
  writeLines(c(
    "library(Varnok)",
    "future::plan('multisession', workers = 2)",
    "pids <- unlist(future.apply::future_lapply(1:2, function(i) Sys.getpid()))",
    "set.seed(1)",
    "geno <- matrix(sample(0:2, 2000 * 1500, TRUE), 2000, 1500)",  # triples long enough to go to the workers
    "status <- rbinom(2000, 1, 0.5)",
    "options(Varnok.threads = 1)",
    sprintf("writeLines(as.character(c(Sys.getpid(), pids)), '%s')", file("pids")),
    "r <- tryCatch(mdrSearch(geno, status, order = 3, top = 1), interrupt = function(c) 'interrupt',",
    "              error = function(e) conditionMessage(e))",
    sprintf("writeLines(if (is.character(r)) r else 'finished', '%s')", file("done")),
    "Sys.sleep(5)"), file("child.R"))
  system2(file.path(R.home("bin"), "Rscript"), shQuote(file("child.R")), stdout = FALSE, stderr = FALSE,
          wait = FALSE)
  waitFor <- function(name, seconds) {
    limit <- Sys.time() + seconds
    while (!file.exists(file(name)) && Sys.time() < limit) Sys.sleep(0.05)
    file.exists(file(name))
  }
  expect_true(waitFor("pids", 60))
  pids <- as.integer(readLines(file("pids")))
  child <- pids[1]
  workers <- pids[-1]
  on.exit(tools::pskill(child, tools::SIGKILL), add = TRUE)
  busy <- function(pid) {
    stat <- suppressWarnings(tryCatch(readLines(sprintf("/proc/%d/stat", pid)), error = function(e) ""))
    grepl("^[0-9]+ \\([^)]*\\) R", stat)
  }
  # Within `seconds`, does any (or no) worker run?
  within <- function(seconds, running) {
    limit <- Sys.time() + seconds
    repeat {
      if (any(vapply(workers, busy, NA)) == running) return(TRUE)
      if (Sys.time() > limit) return(FALSE)
      Sys.sleep(0.02)
    }
  }
  expect_true(within(30, running = TRUE))  # the workers are scanning
  Sys.sleep(0.3)
  tools::pskill(child, tools::SIGINT)
  expect_true(waitFor("done", 2))
  expect_identical(readLines(file("done")), "interrupt")
  expect_true(within(1, running = FALSE))
})

# Covariate-adjusted and quantitative-trait analyses beside the plain ones
# (fixtures and references in helper-weighted-reference.R).

test_that("weighted scans are identical for any thread count, chunking and future plan", {
  d <- weightedData(300, 40, 5, missingCalls = 200, missingCovariates = 9)
  q <- weightedData(300, 40, 6, missingCalls = 200, quantitative = TRUE)
  strip <- function(r) { r$call <- NULL; r }
  run <- function(threads) {
    suppressMessages(list(
      cc = strip(mdrSearch(d$geno, d$status, order = 1:3, top = 25, covariates = d$covariates, threads = threads)),
      q = strip(mdrSearch(q$geno, trait = q$trait, order = 1:3, top = 25, threads = threads, anchor = "rs7")),
      cv = strip(mdrCV(d$geno, d$status, order = 2, folds = 3, seed = 1, covariates = d$covariates,
                       threads = threads))))
  }
  one <- run(1L)
  for (threads in c(2L, 5L)) expect_identical(run(threads), one, info = threads)

  packed <- packGenotypes(q$geno, rep(0, nrow(q$geno)))
  weighted <- weighting(q$trait - mean(q$trait), TRUE)
  whole <- scanOrder(packed, 3, 1, 30, -1L, 1L, weighted = weighted)
  expect_identical(scanOrder(packed, 3, 1, 30, -1L, 3L, chunks = 7, weighted = weighted), whole)
  skip_if_not_installed("future")
  libraries <- strsplit(Sys.getenv("R_LIBS"), .Platform$path.sep)[[1]]
  skip_if_not(any(file.exists(file.path(libraries, "Varnok"))), "R_LIBS does not hold Varnok")
  old <- future::plan("multisession", workers = 2)
  on.exit(future::plan(old), add = TRUE)
  for (k in 2:3) {
    shipped <- mergeTopLists(scanOnWorkers(packed, k, 1, 30, -1L, 1L, 2, weighted = weighted), k, 30)
    expect_identical(shipped[c("snps", "rank", "scores")],
                     scanOrder(packed, k, 1, 30, -1L, 1L, weighted = weighted)[c("snps", "rank", "scores")],
                     info = k)
  }
})
