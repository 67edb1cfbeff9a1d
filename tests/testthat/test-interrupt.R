# Ctrl-C during each long-running call: a real SIGINT, sent to a child R
# process while the call runs, returns control within a second with an
# interrupt, leaves no worker thread behind, and the library keeps working.
# Each workload runs for many seconds when nothing stops it, on at most a few
# hundred megabytes. (An ensemble cannot run that long on so little memory:
# its label matrices grow with the work.)

interruptCases <- list(
  list(what = "an order-4 search",
       setup = c("set.seed(1)", "g <- matrix(sample(0:2, 4000 * 200, replace = TRUE), 4000, 200)",
                 "s <- rep(c(0, 1), 2000)"),
       call = "mdr(g, 4L, s)"),
  list(what = "an anchored order-4 search",
       setup = c("set.seed(2)", "g <- matrix(sample(0:2, 50000 * 160, replace = TRUE), 50000, 160)",
                 "s <- rep(c(0, 1), 25000)"),
       call = "mdr(g, 4L, s, anchorSnp = 1L)"),
  list(what = "a large distance matrix",
       setup = c("set.seed(4)", "x <- matrix(runif(4000 * 3000), 4000, 3000)"),
       call = "calcDistances(x)")
)

# The entry points that only some builds have, and the paths they can take.
scanSetup <- c("set.seed(5)", "g <- matrix(sample(0:2, 2000 * 400, replace = TRUE), 2000, 400)",
               "packed <- mdrPack(g, rep(c(0, 1), 1000))")
if (is.loaded("mdrScan", PACKAGE = "Varnok")) {
  interruptCases <- c(interruptCases, list(
    list(what = "a scan of all four-SNP combinations", setup = scanSetup, call = "mdrScan(packed, 4L)")))
  threaded <- tryCatch({
    mdrScan(mdrPack(matrix(0, 2, 2), c(0, 1)), 1L, threads = 2L)
    TRUE
  }, error = function(e) FALSE)
  if (threaded) {
    interruptCases <- c(interruptCases, list(
      list(what = "a scan on four threads", setup = scanSetup, call = "mdrScan(packed, 4L, threads = 4L)",
           threaded = TRUE)))
  }
}
if (is.loaded("mdrReliefScores", PACKAGE = "Varnok")) {
  # 30,000 individuals: neighbours chosen block by block from distance rows.
  interruptCases <- c(interruptCases, list(
    list(what = "a MultiSURF filter on four threads",
         setup = c("set.seed(6)", "g <- matrix(sample(0:2, 30000 * 100, replace = TRUE), 30000, 100)",
                   "packed <- mdrPack(g, rep(c(0, 1), 15000))"),
         call = ".Call('mdrReliefScores', packed, NULL, 'multisurf', 10L, 4L, -1L, Inf, PACKAGE = 'Varnok')",
         threaded = TRUE)))
}
if (is.loaded("mdrOnPath", PACKAGE = "Varnok")) {
  # -2: the kernels, where the automatic choice takes the bit-plane engine.
  interruptCases <- c(interruptCases, list(
    list(what = "an order-4 search on the kernels",
         setup = c("set.seed(1)", "g <- matrix(sample(0:2, 400 * 200, replace = TRUE), 400, 200)",
                   "s <- rep(c(0, 1), 200)"),
         call = "mdrOnPath(-2L, g, 4L, s)")))
}
if (is.loaded("calcDistancesOnPath", PACKAGE = "Varnok")) {
  for (path in 0:1) {
    interruptCases <- c(interruptCases, list(
      list(what = paste("a large distance matrix on CPU path", path),
           setup = c("set.seed(4)", "x <- matrix(runif(4000 * 3000), 4000, 3000)"),
           call = sprintf("calcDistancesOnPath(x, %dL)", path))))
  }
}

test_that("a SIGINT stops every long-running call promptly and leaves no thread behind", {
  for (case in interruptCases) {
    r <- interruptedInChild(case$setup, case$call)
    expect_identical(r$kind, "interrupt", label = case$what)
    if (!identical(r$kind, "interrupt")) next
    expect_lt(r$latency, timeScale(), label = paste(case$what, "seconds from the signal to the return"))
    expect_identical(r$threadsAfter, r$threadsBefore, label = paste(case$what, "threads"))
    # The workers were running when the signal came.
    if (isTRUE(case$threaded)) expect_gt(r$threadsAtSignal, r$threadsBefore, label = case$what)
    expect_true(r$works, label = paste(case$what, "later call"))
  }
})
