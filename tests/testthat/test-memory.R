# Failing calls give back everything they took: thousands of them, of every
# kind of failure, leave the process no larger than the same number of plain
# R errors do. Each failing call below has converted or allocated something
# (a coerced copy of an argument, score matrices, table stores, bit planes)
# before it fails. The loops run in a fresh R process, whose heap has no
# holes yet from earlier work that a small leak could fill unseen.

test_that("thousands of failing calls leave the process no larger than plain R errors", {
  skip_on_os("windows")
  skip_if_not(file.exists("/proc/self/status"), "no /proc to read the resident size from")
  skip_under_checker("freed memory is held back, so resident sizes say nothing")
  child <- c(childPreamble(), r"--(
    residentKb <- function() {
      status <- readLines("/proc/self/status")
      as.numeric(gsub("[^0-9]", "", grep("^VmRSS:", status, value = TRUE)))
    }
    # Growth of the resident size over `calls` failing calls of `f`. R's heap
    # and the allocator grow in steps now and then, whatever the calls do; a
    # leak grows the process in every round. So the growth is the median of
    # a few rounds, after a warm-up round.
    growthKb <- function(f, calls = 1500, rounds = 3) {
      attempt <- function() tryCatch(f(), error = function(e) NULL)
      round <- function() {
        invisible(gc())
        before <- residentKb()
        for (i in seq_len(calls)) attempt()
        invisible(gc())
        residentKb() - before
      }
      round()
      stats::median(replicate(rounds, round()))
    }
    set.seed(11)
    g <- matrix(sample(0:2, 50 * 20, replace = TRUE), 50, 20)
    gInt <- g
    storage.mode(gInt) <- "integer"
    gComplex <- g + 1i
    gBad <- g
    gBad[50, 20] <- -1
    s <- rep(c(0, 1), 25)
    failures <- list(
      "a conversion after a coerced genotype matrix" = function() mdr(gInt, 1L, s, "x"),
      "a coerced complex matrix, its warning, then a conversion" =
        function() suppressWarnings(mdrEnsemble(gComplex, 1L, s, 1L, matrix(0), s, list())),
      "a column index in the ensemble, with echo" =
        function() mdrEnsemble(g, 2L, s, 1L, cbind(0, 1:30), s, g),
      "an anchor outside the matrix after the tables are allocated" =
        function() mdr(g, 2L, s, 1L, 2L, NULL, 5L, NULL, 20L),
      "a genotype code below -1 in the last SNP, in a kernel" = function() mdr(gBad, 1L, s),
      "a status too short for the genotypes, in a kernel" = function() mdr(g, 1L, s[-1]),
      "an oversized cross-validation array, with echo" = function() mdr(g, 1L, s, 1L, -1L),
      "a top list that cannot be allocated, with echo" = function() mdr(g, 1L, s, 1L, 0L, NULL, -2L),
      "a distance matrix argument that is not a matrix" = function() calcDistances(s))
    if (is.loaded("mdrScan", PACKAGE = "Varnok")) {
      packed <- mdrPack(g, s)
      broken <- packed
      broken$missing <- c(broken$missing, -1L)
      broken$missingStart[length(broken$missingStart)] <- length(broken$missing)
      gFraction <- g
      gFraction[50, 20] <- 0.5
      failures <- c(failures, list(
        "a genotype code that has no bit plane, after the planes are allocated" =
          function() mdrPack(gFraction, s),
        "a packed list whose missing calls lie outside its planes" = function() mdrScan(broken, 2L),
        "a scan setting refused after the packed genotypes are read" =
          function() mdrScan(packed, 2L, topSize = 0L)))
    }
    sink(file(tempfile(), open = "w"), type = "message")
    failing <- vapply(failures, function(f) tryCatch({ f(); FALSE }, error = function(e) TRUE), TRUE)
    plain <- growthKb(function() stop("plain R error"))
    for (what in names(failures)) {
      cat("RESULT", what, failing[[what]], plain, growthKb(failures[[what]]), sep = "\t")
      cat("\n")
    }
  )--")
  script <- tempfile(fileext = ".R")
  on.exit(unlink(script))
  writeLines(child, script)
  out <- system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", shQuote(script)),
                 stdout = TRUE, stderr = TRUE)
  results <- strsplit(grep("^RESULT\t", out, value = TRUE), "\t", fixed = TRUE)
  expect_gte(length(results), 9, label = paste(c("results of the child:", out), collapse = "\n"))
  for (r in results) {
    expect_identical(r[3], "TRUE", label = paste(r[2], "fails"))
    # A leak of the smallest object these calls allocate (a 20 x 7 score
    # matrix, 1.1 KB) would grow each round by over 1.5 MB.
    grown <- as.numeric(r[5])
    allowed <- as.numeric(r[4]) + 512
    expect_lt(grown, allowed, label = paste(r[2], "growth in KB"))
  }
})
