# Biobank-sized inputs: packing and reading on the call's threads, the
# memory of reading a .bed file and its subsets, and the filters and
# entropy at tens of thousands of individuals. Agreement first (every
# thread count packs the same bytes, subsets read equal subsets of the
# whole), then timings interleaved and given as ratios. Goals: a pair
# search from a matrix and reading a .bed file 8 threads >= 6.4 x 1 thread;
# readPlink's peak memory <= 1.3 x the packed object of what it keeps plus
# its tables. Needs plink1.9 on the PATH for the fileset, and /usr/bin/time
# for peak memory.
#   Rscript bench/biobank.R [individuals = 500000] [snps = 2000] [dir = tempdir]
# The fileset takes individuals x snps / 4 bytes (250 MB by default).
suppressPackageStartupMessages(library(Varnok))
args <- commandArgs(TRUE)
n <- if (length(args) >= 1) as.numeric(args[1]) else 5e5
p <- if (length(args) >= 2) as.numeric(args[2]) else 2000
dir <- if (length(args) >= 3) args[3] else tempfile("biobank")
dir.create(dir, showWarnings = FALSE, recursive = TRUE)
threads <- c(1L, 4L, 8L)
elapsed <- function(expr) system.time(expr, gcFirst = TRUE)[["elapsed"]]
say <- function(...) cat(sprintf(...), "\n", sep = "")
# Rounds of every setting in turn (A, B, C, A, B, C, ...); the best of each.
interleaved <- function(runs, rounds = 3) {
  times <- matrix(NA_real_, rounds, length(runs), dimnames = list(NULL, names(runs)))
  for (r in seq_len(rounds)) for (k in names(runs)) times[r, k] <- elapsed(runs[[k]]())
  apply(times, 2, min)
}
ratios <- function(best) sprintf("%s %.3f s (%.2f x)", names(best), best, best[[1]] / best)

# 1. A pair search of 5e7 pairs from a genotype matrix, packing included.
set.seed(1)
g <- matrix(as.double(rbinom(2000 * 10000, 2, 0.3)), 2000, 10000)
g[sample(length(g), length(g) / 100)] <- NA
status <- rep(c(0, 1), 1000)
packs <- lapply(threads, function(t) mdrData(g, status, threads = t)$packed)
stopifnot(all(vapply(packs, identical, NA, packs[[1]])))
strip <- function(x) x[c("models", "snps")]
found <- lapply(threads, function(t) strip(mdrSearch(g, status, order = 2, top = 10, threads = t)))
stopifnot(all(vapply(found, identical, NA, found[[1]])))
say("agreement: packing and the pair search of a 2000 x 10,000 matrix identical on %s threads",
    paste(threads, collapse = ", "))
runs <- lapply(threads, function(t) function() mdrData(g, status, threads = t))
names(runs) <- paste(threads, "threads")
say("packing the matrix: %s", paste(ratios(interleaved(runs)), collapse = "; "))
runs <- lapply(threads, function(t) function() mdrSearch(g, status, order = 2, top = 10, threads = t))
names(runs) <- paste(threads, "threads")
best <- interleaved(runs)
say("mdrSearch(order = 2) of the matrix: %s; goal 8 threads >= 6.4 x", paste(ratios(best), collapse = "; "))
rm(g, packs)
invisible(gc())

# 2. A .bed file of n individuals: threads, subsets, memory.
plink <- Sys.which("plink1.9")
prefix <- file.path(dir, "dummy")
if (!file.exists(paste0(prefix, ".bed"))) {
  if (!nzchar(plink)) {
    say("plink1.9 not on the PATH: the .bed part is skipped")
    quit(save = "no")
  }
  stopifnot(system2(plink, c("--dummy", n, p, 0.01, "--make-bed", "--out", prefix, "--seed", 7, "--threads", 4),
                    stdout = FALSE, stderr = FALSE) == 0L)
}
whole <- readPlink(prefix, threads = 1L)
for (t in threads[-1]) stopifnot(identical(readPlink(prefix, threads = t), whole))
# Subsets as the arguments' code, so that a child process reads them alike.
subsets <- c(keep = sprintf("keep = seq(1, %.0f, by = 2)", n), snps = sprintf("snps = seq(1, %.0f, by = 2)", p),
             chr = "chr = 1", few = sprintf("keep = %.0f:%.0f", n - 999, n))
readCode <- function(args) sprintf("readPlink('%s'%s, threads = 8L)", prefix, if (nzchar(args)) paste0(", ", args) else "")
for (s in subsets) {
  x <- eval(parse(text = readCode(s)))
  stopifnot(identical(x$packed, whole[x$source$row, x$source$snp]$packed))
}
say("agreement: readPlink of %g x %g identical on %s threads; subsets equal subsets of the whole", n, p,
    paste(threads, collapse = ", "))
runs <- lapply(threads, function(t) function() readPlink(prefix, threads = t))
names(runs) <- paste(threads, "threads")
say("readPlink of %g x %g: %s", n, p, paste(ratios(interleaved(runs)), collapse = "; "))
rm(whole)
invisible(gc())

timer <- "/usr/bin/time"
if (!file.exists(timer)) {
  say("no /usr/bin/time: peak memory not measured")
} else {
  # Peak resident memory of a fresh R process: the package and the tables
  # alone, then each read, against the size of what it keeps.
  peakMb <- function(code) {
    script <- tempfile(fileext = ".R")
    writeLines(c(sprintf(".libPaths(%s)", paste(deparse(.libPaths()), collapse = "")),
                 "suppressPackageStartupMessages(library(Varnok))", code), script)
    out <- system2(timer, c("-v", file.path(R.home("bin"), "Rscript"), script), stdout = TRUE, stderr = TRUE)
    kb <- as.numeric(sub(".*: *", "", grep("Maximum resident", out, value = TRUE)))
    list(peak = kb / 1024, said = grep("^size", out, value = TRUE))
  }
  base <- peakMb("invisible(gc())")$peak
  say("R with the package: %.0f MB", base)
  reads <- c(all = "", subsets)
  for (k in names(reads)) {
    call <- paste("x <-", readCode(reads[[k]]))
    got <- peakMb(c(call, "cat('size', object.size(x$packed) / 2^20, object.size(x) / 2^20, '\\n')"))
    size <- as.numeric(strsplit(got$said, " ")[[1]][2:3])
    say("readPlink %-5s peak %4.0f MB; packed %4.0f MB, object with tables %4.0f MB: peak beyond R's own %.2f x the object",
        k, got$peak, size[1], size[2], (got$peak - base) / size[2])
  }
  say("goal: peak beyond R's own <= 1.3 x (packed + tables); the .fam and .bim tables of the whole file are read")
}

# 3. Filters at tens of thousands of individuals and entropy at 10^5:
# time and peak memory; distances of all pairs would take 8 bytes a pair.
if (file.exists(timer)) {
  for (size in c(20000, 50000)) {
    for (method in c("multisurf", "relieff", "surf")) {
      code <- c(sprintf("set.seed(1); n <- %d; p <- 200", size),
                "g <- matrix(rbinom(n * p, 2, 0.3), n, p); g[sample(length(g), length(g) / 100)] <- NA",
                "x <- mdrData(g, rep(0:1, length.out = n)); rm(g); invisible(gc())",
                sprintf("cat('size', system.time(mdrFilter(x, method = '%s', keep = 10, threads = 4))[['elapsed']], '\\n')",
                        method))
      got <- peakMb(code)
      say("mdrFilter('%s') of %d x 200 on 4 threads: %s s, peak %.0f MB (all pairs' distances: %.1f GB)", method, size,
          strsplit(got$said, " ")[[1]][2], got$peak, size * (size - 1) / 2 * 8 / 1e9)
    }
  }
  code <- c("set.seed(1); n <- 1e5; p <- 20",
            "g <- matrix(rbinom(n * p, 2, 0.3), n, p); g[sample(length(g), length(g) / 100)] <- NA",
            "x <- mdrData(g, rep(0:1, length.out = n))",
            "cat('size', system.time(mdrEntropy(x, permutations = 1000, seed = 1))[['elapsed']], '\\n')")
  got <- peakMb(code)
  say("mdrEntropy of 1e5 x 20 (190 pairs, 1000 relabellings): %s s, peak %.0f MB",
      strsplit(got$said, " ")[[1]][2], got$peak)
}
if (length(args) < 3) unlink(dir, recursive = TRUE)
