# Whole-range scans against the hardware bound of counting: the plain
# AND + popcount loop's words/s on this machine, divided by the words a scan
# must count per combination. Pairs are also timed against PLINK 1.9's
# --fast-epistasis. One core, then 8 threads; the contenders of each row
# alternate round by round and each figure is the median of 3 rounds. Every
# timing follows agreement checks, and every timed scan is checked again.
# Run with `make bench`; without `plink1.9` on the PATH the PLINK comparison
# is skipped.
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1])),
                 "common.R"))
library(parallel)
started <- Sys.time()

# Order 4 at N = 500 before the engine rewrite: combinations/s of a
# whole-range scan on the AVX2 path, by P and threads, as this script
# measured them on 2026-12-24 at commit 0b399e0 (AMD EPYC, 15 cores).
baselineOrder4 <- c("50/1" = 5.962e6, "50/8" = 37.399e6, "80/1" = 6.876e6, "80/8" = 46.215e6)

rounds <- 3L
threadCounts <- c(1L, 8L)
pathNames <- c("portable", "POPCNT", "AVX2", "AVX-512")
paths <- if (is.loaded("mdrCpuPaths", PACKAGE = "Varnok")) {
  sort(as.integer(.Call("mdrCpuPaths", PACKAGE = "Varnok")))
} else {
  0:2
}
# The paths with a bound, each with its goal share of that bound.
boundShare <- c("2" = 0.40, "3" = 0.25)
timedPaths <- intersect(paths, 2:3)
if (!length(timedPaths)) timedPaths <- max(paths)
hasPlink <- nzchar(Sys.which("plink1.9"))

sizes <- list(list(order = 2L, n = 2000, p = 3000),
              list(order = 3L, n = 1000, p = 200), list(order = 3L, n = 1000, p = 400),
              list(order = 3L, n = 4000, p = 200), list(order = 3L, n = 4000, p = 400),
              list(order = 4L, n = 500, p = 50), list(order = 4L, n = 500, p = 80),
              list(order = 4L, n = 2000, p = 50), list(order = 4L, n = 2000, p = 80))
# SNPs of the sub-problem checked against the kernel path, by order.
kernelSnps <- c(0, 30, 25, 20)
evalName <- c("evalOne", "evalTwo", "evalThree", "evalFour")

say("CPU paths run here: %s; timed: %s; PLINK 1.9: %s", paste(paths, collapse = ", "),
    paste(pathNames[timedPaths + 1], collapse = ", "), if (hasPlink) "yes" else "not found, comparison skipped")

# ---- agreement -----------------------------------------------------------------
# Each size's top list on every path equals the portable path's, and the
# sub-problem of its first SNPs agrees with the kernel path: scanned over all
# ranks it lists exactly the kernel path's scores of every combination, best
# first (orders 2 and 3, whose scores the kernel path returns in full); its
# top list holds the kernel path's (order 4, of which it returns the top list).
kernelTop <- 20L
kernelAgrees <- function(d, order, s) {
  sub <- list(geno = d$geno[, seq_len(s)], status = d$status)
  total <- choose(s, order)
  kernels <- onPath(-2L, sub, order, kernelTop)
  packedSub <- pack(sub)
  if (order < 4) {
    scores <- kernels[[evalName[order]]][seq_len(total), , drop = FALSE]
    keep <- which(scores[, 7] > 0 & !is.na(scores[, 7]))
    keep <- keep[order(-scores[keep, 7], keep)]
    for (path in paths) {
      got <- scan(packedSub, order, path, 1L, total)
      stopifnot(identical(got$rank, keep - 1), identical(got$scores, scores[keep, , drop = FALSE]),
                identical(got$snps, matrix(as.integer(t(combn(s, order))[keep, ]), length(keep))))
    }
  } else {
    # The kernel path's top list is stored worst first, its best in slot topSize.
    for (path in paths) {
      got <- scan(packedSub, order, path, 1L, kernelTop)
      m <- nrow(got$scores)
      slots <- rev(seq_len(kernelTop))[seq_len(m)]
      snps <- sapply(paste0("topFourIndex", 1:4), function(e) kernels[[e]][slots])
      stopifnot(m == kernelTop, identical(got$scores[, 7], kernels$topFourPrec[slots]),
                identical(got$snps, matrix(as.integer(snps), m)))
    }
  }
}

for (i in seq_along(sizes)) {
  z <- sizes[[i]]
  d <- simulate(z$n, z$p, 100 + i, missing = 0)
  packed <- pack(d)
  # Planes are raw bytes of 64-bit words, 3 planes (genotypes) per SNP.
  W <- length(packed$planes) / (8 * 3 * z$p)
  stopifnot(W == sum(ceiling(packed$classSizes / 64)))
  reference <- scan(packed, z$order, 0L, 8L)
  for (path in setdiff(paths, 0L)) stopifnot(identical(scan(packed, z$order, path, 8L), reference))
  kernelAgrees(d, z$order, kernelSnps[z$order])
  sizes[[i]] <- c(z, list(packed = packed, W = W, reference = reference,
                          plink = if (hasPlink && z$order == 2L) d))
  say("order %d, N = %d, P = %d: top lists agree on paths %s; the first %d SNPs agree with the kernel path",
      z$order, z$n, z$p, paste(paths, collapse = ", "), kernelSnps[z$order])
}
rm(d, packed, reference); invisible(gc())

# ---- the bound: the plain AND + popcount loop ------------------------------------
x <- as.raw(sample(0:255, 16384, TRUE)); y <- as.raw(sample(0:255, 16384, TRUE))
sweepWords <- length(x) / 8
countAnd <- function(path, sweeps) .Call("mdrCountWords", x, y, sweeps, path, PACKAGE = "Varnok")
stopifnot(all(vapply(paths, function(path) countAnd(path, 1L), 0) == countAnd(0L, 1L)))
# Sweeps for about 0.5 s on each path.
sweeps <- vapply(timedPaths, function(path) {
  as.integer(ceiling(2e5 * 0.5 / max(seconds(countAnd(path, 200000L)), 1e-3)))
}, 0L)
names(sweeps) <- timedPaths
# Words/s of the loop on `threads` cores at once: one process per core, timed
# from the first start to the last end.
loopRate <- function(path, threads) {
  n <- sweeps[[as.character(path)]]
  if (threads == 1L) return(sweepWords * n / seconds(countAnd(path, n)))
  spans <- mclapply(seq_len(threads), function(i) {
    t0 <- as.numeric(Sys.time()); countAnd(path, n); c(t0, as.numeric(Sys.time()))
  }, mc.cores = threads)
  spans <- do.call(rbind, spans)
  threads * sweepWords * n / (max(spans[, 2]) - min(spans[, 1]))
}

# ---- timing ------------------------------------------------------------------------
# Small sizes take a few milliseconds a scan, too few for the clock: a timing
# repeats the scan for at least about 0.3 s.
repeats <- function(z, path, threads) {
  as.integer(ceiling(0.3 / max(seconds(scan(z$packed, z$order, path, threads)), 1e-3)))
}
scanRate <- function(z, path, threads, times) {
  t <- seconds(for (r in seq_len(times)) got <- scan(z$packed, z$order, path, threads))
  if (!identical(got, z$reference)) stop("a timed scan's top list differs from the portable path's")
  times * z$reference$scanned / t
}
plinkRun <- function(stem, threads) {
  system2("plink1.9", c("--bfile", stem, "--fast-epistasis", "--threads", threads, "--allow-no-sex",
                        "--out", stem), stdout = FALSE, stderr = FALSE)
}
if (hasPlink) {
  # PLINK scores every pair we scan: with no p-value cut it lists them all.
  z <- sizes[[1]]
  dir <- tempfile("plink"); dir.create(dir)
  stem <- file.path(dir, "d"); writePlink(z$plink, stem)
  small <- file.path(dir, "small")
  writePlink(list(geno = z$plink$geno[, 1:30], status = z$plink$status), small)
  stopifnot(system2("plink1.9", c("--bfile", small, "--fast-epistasis", "--epi1", "1", "--allow-no-sex",
                                  "--out", small), stdout = FALSE, stderr = FALSE) == 0,
            nrow(utils::read.table(paste0(small, ".epi.cc"), header = TRUE)) == choose(30, 2),
            plinkRun(stem, 1L) == 0, file.exists(paste0(stem, ".epi.cc")))
  sizes[[1]]$plink <- NULL
}

median3 <- function(contenders) {
  got <- matrix(NA_real_, rounds, length(contenders), dimnames = list(NULL, names(contenders)))
  for (r in seq_len(rounds)) for (k in names(contenders)) got[r, k] <- contenders[[k]]()
  apply(got, 2, median)
}

say("")
say("Bound: the AND + popcount loop's words/s on the same path, measured on as many cores as threads,")
say("over 2^k words per combination per plane word; 'today' uses 2*3^(k-1). W: words per plane, both classes.")
header <- sprintf("%5s %5s %5s %3s %3s %-7s %9s %8s %9s %6s %6s %7s  %s", "order", "N", "P", "W", "thr", "path",
                  "M comb/s", "loop G/s", "bound M/s", "%bnd", "%today", "xPLINK", "goals")
say("%s", header)
say("%s", strrep("-", nchar(header) + 30))
for (z in sizes) {
  for (threads in threadCounts) {
    contenders <- list()
    for (path in timedPaths) {
      contenders[[paste0("scan", path)]] <- local({
        p <- path; times <- repeats(z, p, threads)
        function() scanRate(z, p, threads, times)
      })
      if (path >= 2) {
        contenders[[paste0("loop", path)]] <- local({ p <- path; function() loopRate(p, threads) })
      }
    }
    if (hasPlink && z$order == 2L) {
      contenders$plink <- function() choose(z$p, 2) / seconds(stopifnot(plinkRun(stem, threads) == 0))
    }
    m <- median3(contenders)
    for (path in timedPaths) {
      rate <- m[[paste0("scan", path)]]
      loop <- if (path >= 2) m[[paste0("loop", path)]] else NA
      bound <- loop / (2^z$order * z$W)
      today <- loop / (2 * 3^(z$order - 1) * z$W)
      xPlink <- if (hasPlink && z$order == 2L) rate / m[["plink"]] else NA
      goals <- character()
      share <- boundShare[as.character(path)]
      if (!is.na(share) && z$W >= 16) {
        goals <- c(goals, sprintf(">= %.0f%% of the %s bound: %s", 100 * share, pathNames[path + 1],
                                  if (rate >= share * bound) "met" else "MISSED"))
      }
      if (!is.na(xPlink) && threads == 1L) {
        goals <- c(goals, sprintf(">= 4x PLINK: %s", if (xPlink >= 4) "met" else "MISSED"))
      }
      if (z$order == 4L && z$n == 500) {
        base <- baselineOrder4[[sprintf("%d/%d", z$p, threads)]]
        goals <- c(goals, if (is.na(base)) ">= 2x baseline: no baseline recorded" else
          sprintf(">= 2x baseline (%.2f M/s): %.2fx, %s", base / 1e6, rate / base,
                  if (rate >= 2 * base) "met" else "MISSED"))
      }
      say("%5d %5d %5d %3d %3d %-7s %9.3f %8.2f %9.3f %6.1f %6.1f %7s  %s", z$order, z$n, z$p, z$W, threads,
          pathNames[path + 1], rate / 1e6, loop / 1e9, bound / 1e6, 100 * rate / bound, 100 * rate / today,
          if (is.na(xPlink)) "" else sprintf("%.2f", xPlink), paste(goals, collapse = "; "))
    }
  }
}
if (hasPlink) unlink(dir, recursive = TRUE)
say("")
say("counting.R took %.0f s", as.numeric(difftime(Sys.time(), started, units = "secs")))
