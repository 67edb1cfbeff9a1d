# The pair scan at biobank sizes, one core and the call's threads, on
# `plink1.9 --dummy` filesets (1 % missing calls) at N = 2,000 to 500,000:
# words counted per second by the 2^k rule (4 words of planes per word of
# individuals per pair), as a share of the in-level-1 AND + popcount loop's
# rate, and against PLINK 1.9's --fast-epistasis on the same threads.
# Agreement first: the scan equals itself counted over short ranges of
# individuals (the blocked sums), on 1 and 3 threads. Timings alternate
# (scan, PLINK, loop, ...) round by round; the best of each is kept.
# Goals: one core at N >= 20,000 >= 50 % of the loop's rate and >= 10 x
# PLINK; 8 threads >= 6.4 x one (measured only when asked, the machine being
# shared: give the load beside it).
#   Rscript bench/biobank-pairs.R [dir = tempdir] [rounds = 2] [threads = 1] [sizes = 2000,20000,200000,500000]
# The filesets take N x P / 4 bytes each (about 0.7 GB for the four).
suppressPackageStartupMessages(library(Varnok))
args <- commandArgs(TRUE)
dir <- if (length(args) >= 1) args[1] else tempfile("biobank-pairs")
rounds <- if (length(args) >= 2) as.integer(args[2]) else 2L
threads <- if (length(args) >= 3) as.integer(args[3]) else 1L
sizes <- if (length(args) >= 4) as.numeric(strsplit(args[4], ",")[[1]]) else c(2000, 20000, 200000, 500000)
dir.create(dir, showWarnings = FALSE, recursive = TRUE)
say <- function(...) cat(sprintf(...), "\n", sep = "")
seconds <- function(expr) system.time(expr, gcFirst = FALSE)[["elapsed"]]
plink <- Sys.which("plink1.9")
if (!nzchar(plink)) {
  say("plink1.9 not on the PATH: nothing to read")
  quit(save = "no")
}
# SNPs per size so that one core scans for a few seconds.
snpsFor <- c("2000" = 14000, "20000" = 5000, "200000" = 2000, "500000" = 1200)

scan <- function(packed, t, words = 0L) {
  if (words == 0L) {
    .Call("mdrScan", packed, 2L, 1, "default", 10L, 0, Inf, -1L, as.integer(t), -1L, PACKAGE = "Varnok")
  } else {
    .Call("mdrScanWordRanges", packed, 2L, 1, "default", 10L, 0, Inf, -1L, as.integer(t), -1L, as.integer(words),
          PACKAGE = "Varnok")
  }
}
x <- as.raw(sample(0:255, 8 * 1024, TRUE))
y <- as.raw(sample(0:255, 8 * 1024, TRUE))
loopRate <- function() {
  n <- 2000000L
  1024 * n / seconds(.Call("mdrCountWords", x, y, n, -1L, PACKAGE = "Varnok"))
}

say("threads %d; load: %s", threads, paste(readLines("/proc/loadavg", warn = FALSE), collapse = ""))
for (n in sizes) {
  p <- snpsFor[[sprintf("%.0f", n)]]
  stem <- file.path(dir, sprintf("dummy-%.0f-%.0f", n, p))
  if (!file.exists(paste0(stem, ".bed"))) {
    stopifnot(system2(plink, c("--dummy", n, p, 0.01, "--make-bed", "--out", stem, "--seed", 7, "--threads", 3),
                      stdout = FALSE, stderr = FALSE) == 0L)
  }
  packed <- readPlink(stem, threads = 3L)$packed
  words <- length(packed$planes) / 8 / 3 / p
  whole <- scan(packed, 1L)
  # The first 300 SNPs counted over ranges of 40 words: the sums over ranges.
  sub <- readPlink(stem, snps = 1:300, threads = 3L)$packed
  if (is.loaded("mdrScanWordRanges", PACKAGE = "Varnok")) {
    stopifnot(identical(scan(sub, 1L, 40L), scan(sub, 1L)), identical(scan(sub, 3L, 40L), scan(sub, 1L)))
  }
  stopifnot(identical(scan(packed, 3L), whole))
  plinkRun <- function() {
    system2(plink, c("--bfile", stem, "--fast-epistasis", "--threads", threads, "--allow-no-sex", "--out", stem),
            stdout = FALSE, stderr = FALSE)
  }
  times <- matrix(NA_real_, rounds, 3, dimnames = list(NULL, c("scan", "plink", "loop")))
  for (r in seq_len(rounds)) {
    times[r, "scan"] <- seconds(got <- scan(packed, threads))
    stopifnot(identical(got, whole))
    times[r, "plink"] <- seconds(stopifnot(plinkRun() == 0L))
    times[r, "loop"] <- 1 / loopRate()
  }
  t <- apply(times, 2, min)
  pairs <- whole$scanned
  rate <- pairs * 4 * words / t[["scan"]]
  say("N %7.0f  P %5.0f  %6.0f words/plane: scan %6.2f s %7.3f M pairs/s %6.2f G words/s = %3.0f %% of the loop (%5.2f G words/s per core); PLINK %6.2f s: %5.1f x",
      n, p, words, t[["scan"]], pairs / t[["scan"]] / 1e6, rate / 1e9, 100 * rate / threads * t[["loop"]],
      1 / t[["loop"]] / 1e9, t[["plink"]], t[["plink"]] / t[["scan"]])
}
say("load after: %s", paste(readLines("/proc/loadavg", warn = FALSE), collapse = ""))
