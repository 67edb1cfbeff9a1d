# The bit-plane engine against PLINK 1.9's --fast-epistasis (order 2) and
# against the kernel path (orders 3 and 4), and its counting rate against a
# plain popcount loop. One core; every timing follows an agreement check.
# Run with `make bench`. PLINK is optional: without `plink1.9` on the PATH
# that comparison is skipped.
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1])),
                 "common.R"))

# ---- (a) order 2, N = 2000, P = 3000 -----------------------------------------
d <- simulate(2000, 3000, 1)
statusA <- d$status
small <- list(geno = d$geno[, 1:80], status = d$status)
stopifnot(identical(onPath(-1L, small, 2L), onPath(-2L, small, 2L)))
packed <- pack(d)
engine <- onPath(-1L, d, 2L)
top <- scan(packed, 2L)
stopifnot(identical(top$scores[, 7], rev(engine$topTwoPrec[1:10])))
rm(engine); invisible(gc())
pairs <- choose(3000, 2)
say("order 2, N = 2000, P = 3000 (%.0f pairs), engine agrees with the kernel path", pairs)
tMdr <- best(3, function() onPath(-1L, d, 2L))
tScan <- best(3, function() scan(packed, 2L))
say("  mdr on the engine, full evalTwo written   %6.2f s  %6.2f M pairs/s", tMdr, pairs / tMdr / 1e6)
say("  scan, top list only                        %6.2f s  %6.2f M pairs/s", tScan, pairs / tScan / 1e6)
for (path in 0:1) {
  t <- best(1, function() scan(packed, 2L, path))
  say("  scan on CPU path %d                         %6.2f s  %6.2f M pairs/s", path, t, pairs / t / 1e6)
}
if (nzchar(Sys.which("plink1.9"))) {
  dir <- tempfile("plink"); dir.create(dir)
  stem <- file.path(dir, "d")
  writePlink(d, stem)
  plink <- function() system2("plink1.9", c("--bfile", stem, "--fast-epistasis", "--threads", "1",
                                            "--allow-no-sex", "--out", stem), stdout = FALSE, stderr = FALSE)
  stopifnot(plink() == 0, file.exists(paste0(stem, ".epi.cc")))
  tPlink <- best(3, function() plink())
  say("  PLINK 1.9 --fast-epistasis --threads 1     %6.2f s  %6.2f M pairs/s", tPlink, pairs / tPlink / 1e6)
  say("  engine / PLINK: mdr %.2fx, scan %.2fx (goal >= 2x)", tPlink / tMdr, tPlink / tScan)
  unlink(dir, recursive = TRUE)
} else {
  say("  plink1.9 not found: PLINK comparison skipped")
}

# ---- (b) orders 3 and 4 against the kernel path -------------------------------
# The kernel path is timed on the first columns only (its rate per
# combination hardly depends on P) and compared as combinations per second.
higher <- list(list(order = 3L, n = 1000, p = 200, kernelP = 30),
               list(order = 4L, n = 500, p = 50, kernelP = 18))
for (h in higher) {
  d <- simulate(h$n, h$p, h$order)
  sub <- list(geno = d$geno[, seq_len(h$kernelP)], status = d$status)
  tKernel <- seconds(kernels <- onPath(-2L, sub, h$order))
  stopifnot(identical(onPath(-1L, sub, h$order), kernels))
  tEngine <- best(3, function() onPath(-1L, d, h$order))
  combos <- function(p) sum(choose(p, seq_len(h$order)))
  kernelRate <- combos(h$kernelP) / tKernel
  engineRate <- combos(h$p) / tEngine
  say("order %d, N = %d: kernels %.0f combinations/s (P = %d), engine %.0f combinations/s (P = %d): %.0fx (goal >= 100x)",
      h$order, h$n, kernelRate, h$kernelP, engineRate, h$p, engineRate / kernelRate)
}

# ---- (c) counting rate against a plain popcount loop --------------------------
# An order-2 scan counts the 3 planes of each first SNP against the 3 planes
# of each second one (the third is counted, not derived, at 1% missing
# calls): 9 plane ANDs of one plane's words per pair. At N = 2000 the fixed
# work per pair (sums of vector lanes, scores, top list) weighs more than at
# N = 10000, where counting dominates.
x <- as.raw(sample(0:255, 16384, TRUE)); y <- as.raw(sample(0:255, 16384, TRUE))
# Rounds for about 0.3 s: a loop of a few milliseconds is below the clock's
# resolution.
countWords <- function(b, rounds) .Call("mdrCountWords", x, b, rounds, -1L, PACKAGE = "Varnok")
rounds <- as.integer(ceiling(2e5 * 0.3 / max(seconds(countWords(NULL, 200000L)), 1e-3)))
tPlain <- best(3, function() countWords(NULL, rounds))
tAnd <- best(3, function() countWords(y, rounds))
plain <- length(x) / 8 * rounds / tPlain
say("plain popcount loop %.2f G words/s, plain AND + popcount loop %.2f G words/s",
    plain / 1e9, length(x) / 8 * rounds / tAnd / 1e9)
for (size in list(c(2000, 3000), c(10000, 600))) {
  d <- simulate(size[1], size[2], 5)
  packed <- pack(d)
  planeWords <- length(packed$planes) / (24 * size[2])
  t <- best(3, function() scan(packed, 2L))
  achieved <- choose(size[2], 2) * 9 * planeWords / t
  say("counting in the order-2 scan, N = %d: %.2f G AND + popcount words/s, %.0f%% of the plain popcount loop (goal >= 50%%)",
      size[1], achieved / 1e9, 100 * achieved / plain)
}
