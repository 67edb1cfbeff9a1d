# What a user's call costs beyond the native scan it runs, under the
# sequential plan on 1 and 8 threads:
#   1. mdrSearch() against one bare mdrScan of the same order plus packing
#      (goal: <= 1.1 x on 1 thread, <= 1.25 x on 8 threads);
#   2. mdrPermutationTest(order = 2) against as many plain scans as it has
#      permutations (goal: <= 1.2 x);
#   3. the first mdrSearch() of a fresh session against its second.
# Results are checked before anything is timed. Times are medians of 3 runs
# (except where the table says otherwise). The table is printed and written
# to /tmp/varnok-workflow.tsv.
# Run with `Rscript bench/workflow.R [--quick]` (--quick leaves out P = 20,000).
suppressPackageStartupMessages(library(Varnok))
V <- asNamespace("Varnok")
future::plan("sequential")

quick <- "--quick" %in% commandArgs(trailingOnly = TRUE)
threadCounts <- c(1L, 8L)
runs <- 3L
out <- "/tmp/varnok-workflow.tsv"

# Random genotypes with 1% missing calls, as an integer matrix with SNP names;
# status at random, so that no combination stands out.
simulate <- function(n, p, seed) {
  set.seed(seed)
  geno <- matrix(sample(0:2, n * p, replace = TRUE), n, p, dimnames = list(NULL, paste0("rs", seq_len(p))))
  geno[sample(length(geno), length(geno) %/% 100)] <- NA
  storage.mode(geno) <- "integer"
  list(geno = geno, status = rbinom(n, 1, 0.5))
}
ratioOf <- function(status) sum(status == 1) / sum(status == 0)
pack <- function(geno, status) V$packGenotypes(geno, status)
scan <- function(packed, order, threshold, threads, top = 10L) {
  .Call("mdrScan", packed, as.integer(order), threshold, "default", as.integer(top), 0, Inf, -1L, as.integer(threads),
        -1L, PACKAGE = "Varnok")
}
permutedScan <- function(packed, order, threshold, masks, threads) {
  .Call("mdrScanPermuted", packed, as.integer(order), threshold, "default", masks, 0, Inf, as.integer(threads), -1L,
        PACKAGE = "Varnok")
}
bestOf <- function(s) if (length(s$rank)) s$scores[1, 7] else 0

# Wall seconds of one evaluation, after a collection so that garbage left by
# earlier runs is not charged to this one. Very short work (packing small
# matrices, permutations of few SNPs) is repeated until `least` seconds have
# passed and averaged.
elapsed <- function(expr, env = parent.frame(), least = 0) {
  expr <- substitute(expr)
  gc(FALSE)
  count <- 0
  start <- proc.time()[["elapsed"]]
  repeat {
    eval(expr, env)
    count <- count + 1
    spent <- proc.time()[["elapsed"]] - start
    if (spent >= least) return(spent / count)
  }
}

rows <- list()
addRow <- function(what, threads, runs, measured, baseline, detail, goal) {
  ratio <- measured / baseline
  row <- data.frame(what = what, threads = threads, runs = runs, measured_s = round(measured, 4),
                    baseline_s = round(baseline, 4), baseline = detail, ratio = round(ratio, 3),
                    goal = if (is.na(goal)) "-" else sprintf("<= %.2f", goal),
                    met = if (is.na(goal)) "-" else if (ratio <= goal) "yes" else "NO",
                    stringsAsFactors = FALSE)
  rows[[length(rows) + 1L]] <<- row
  cat(sprintf("  %-34s %2d thr  %8.3f s vs %8.3f s (%s)  ratio %.3f  %s\n", what, threads, measured, baseline,
              detail, ratio, if (is.na(goal)) "" else if (ratio <= goal) "ok" else "ABOVE GOAL"))
  flush.console()
}

# ---- 1. mdrSearch against a bare scan plus packing ----------------------------
cat("1. mdrSearch vs one bare mdrScan + packing\n")
searches <- list(c(order = 2, N = 2000, P = 3000), c(order = 3, N = 1000, P = 400),
                 c(order = 3, N = 4000, P = 400), c(order = 4, N = 500, P = 80),
                 c(order = 4, N = 2000, P = 80))
for (s in searches) {
  k <- s[["order"]]
  d <- simulate(s[["N"]], s[["P"]], 100 * k + s[["N"]])
  threshold <- ratioOf(d$status)
  packed <- pack(d$geno, d$status)

  # The search's models must be the scan's top list, on any number of threads.
  bare <- scan(packed, k, threshold, 1L)
  snpNames <- colnames(d$geno)
  expected <- list(snps = apply(matrix(snpNames[bare$snps], ncol = k), 1, paste, collapse = ","),
                   balancedAccuracy = bare$scores[, 7])
  agrees <- function(found) {
    identical(list(snps = found$models$snps, balancedAccuracy = found$models$balancedAccuracy), expected)
  }
  for (threads in threadCounts) {
    stopifnot(agrees(mdrSearch(d$geno, d$status, order = k, threads = threads)),
              identical(scan(packed, k, threshold, threads)[c("snps", "scores")], bare[c("snps", "scores")]))
  }

  for (threads in threadCounts) {
    times <- replicate(runs, {
      tPack <- elapsed(pack(d$geno, d$status), least = 0.05)
      tScan <- elapsed(scan(packed, k, threshold, threads))
      tSearch <- elapsed(found <- mdrSearch(d$geno, d$status, order = k, threads = threads))
      stopifnot(agrees(found))
      c(pack = tPack, scan = tScan, search = tSearch)
    })
    med <- apply(times, 1, median)
    addRow(sprintf("search order %d N=%d P=%d", k, s[["N"]], s[["P"]]), threads, runs, med[["search"]],
           med[["scan"]] + med[["pack"]], sprintf("scan %.3f + pack %.4f", med[["scan"]], med[["pack"]]),
           if (threads == 1L) 1.1 else 1.25)
  }
  rm(d, packed)
}

# ---- 2. mdrPermutationTest against plain scans --------------------------------
cat("2. mdrPermutationTest(order = 2) vs n plain scans, N = 2000\n")
N <- 2000L
seed <- 11L
for (P in c(200L, 5000L, if (!quick) 20000L)) {
  d <- simulate(N, P, P)
  threshold <- ratioOf(d$status)
  packed <- pack(d$geno, d$status)
  n <- if (P >= 20000L) 8L else 20L
  # One thread at 20,000 SNPs takes minutes per run: timed once there.
  timedRuns <- function(threads) if (P >= 20000L && threads == 1L) 1L else runs

  # The test's null is the permuted scan of the masks its seed draws; those
  # agree with a fresh pack of each permuted status.
  checkThreads <- max(threadCounts)
  test <- mdrPermutationTest(d$geno, d$status, order = 2, n = n, seed = seed, threads = checkThreads)
  set.seed(seed)
  permutations <- vapply(seq_len(n), function(.) sample.int(N), integer(N))
  masks <- V$caseMasks(packed, permutations)
  stopifnot(identical(test$null[, 1], permutedScan(packed, 2L, threshold, masks, checkThreads)),
            nrow(test$null) == n, all(test$p > 0 & test$p <= 1), test$overall > 0, test$overall <= 1,
            identical(unname(test$observed), bestOf(scan(packed, 2L, threshold, checkThreads, top = 1L))))
  fresh <- vapply(1:2, function(i) bestOf(scan(pack(d$geno, d$status[permutations[, i]]), 2L, threshold,
                                               checkThreads, top = 1L)), numeric(1))
  stopifnot(identical(permutedScan(packed, 2L, threshold, V$caseMasks(packed, permutations[, 1:2]),
                                   checkThreads), fresh))
  reference <- test$null

  for (threads in threadCounts) {
    times <- replicate(timedRuns(threads), {
      tPlain <- elapsed(for (i in seq_len(n)) scan(packed, 2L, threshold, threads), least = 0.1)
      tTest <- elapsed(test <- mdrPermutationTest(d$geno, d$status, order = 2, n = n, seed = seed,
                                                  threads = threads), least = 0.1)
      stopifnot(identical(test$null, reference))
      c(plain = tPlain, test = tTest)
    })
    med <- apply(times, 1, median)
    addRow(sprintf("permutation n=%d N=%d P=%d", n, N, P), threads, ncol(times), med[["test"]], med[["plain"]],
           sprintf("%d plain scans", n), 1.2)
  }
  rm(d, packed, masks, test)
}

# ---- 3. First call of a fresh session against the second ---------------------
cat("3. First vs second mdrSearch in a fresh session (N = 1000, P = 200, order 2)\n")
child <- '
  started <- proc.time()[["elapsed"]]
  suppressPackageStartupMessages(library(Varnok))
  loaded <- proc.time()[["elapsed"]] - started
  future::plan("sequential")
  threads <- as.integer(commandArgs(trailingOnly = TRUE)[1])
  set.seed(3)
  geno <- matrix(sample(0:2, 1000 * 200, replace = TRUE), 1000, 200)
  geno[sample(length(geno), length(geno) %/% 100)] <- NA
  storage.mode(geno) <- "integer"
  status <- rbinom(1000, 1, 0.5)
  time <- function() system.time(mdrSearch(geno, status, order = 2, threads = threads))[["elapsed"]]
  first <- time()
  second <- time()
  cat(loaded, first, second, "\n")
'
script <- tempfile(fileext = ".R")
writeLines(child, script)
for (threads in threadCounts) {
  said <- system2(file.path(R.home("bin"), "Rscript"), c(script, threads), stdout = TRUE)
  t <- as.numeric(strsplit(trimws(said[length(said)]), " +")[[1]])
  addRow("fresh session: 1st vs 2nd search", threads, 1L, t[2], t[3],
         sprintf("2nd call; library() %.3f s", t[1]), NA)
}
unlink(script)

table <- do.call(rbind, rows)
cat("\n")
options(width = 200)
print(table, row.names = FALSE, right = FALSE)
utils::write.table(table, out, sep = "\t", quote = FALSE, row.names = FALSE)
cat("\nWritten to", out, "\n")
