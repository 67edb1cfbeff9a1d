# Helpers shared by the engine and counting benchmarks: simulated data, the
# scan and kernel-path entry points, timing, and PLINK 1.9 filesets.
library(Varnok)

# Case-control genotypes; `missing` is the share of calls set to 3 (missing).
simulate <- function(n, p, seed, missing = 0.01) {
  set.seed(seed)
  geno <- matrix(as.double(rbinom(n * p, 2, 0.3)), n, p)
  if (missing > 0) geno[sample(length(geno), round(length(geno) * missing))] <- 3
  list(geno = geno, status = as.double(rbinom(n, 1, 0.5)))
}

onPath <- function(path, d, maxOrder, topSize = 10L) {
  .Call("mdrOnPath", path, d$geno, maxOrder, d$status, 1L, 0L, NULL, topSize, NULL, 0L, PACKAGE = "Varnok")
}
pack <- function(d) .Call("mdrPack", d$geno, d$status, PACKAGE = "Varnok")
# The top list of every combination of one order.
scan <- function(packed, order, cpuPath = -1L, threads = 1L, topSize = 10L) {
  .Call("mdrScan", packed, order, 1, "default", as.integer(topSize), 0, Inf, -1L, as.integer(threads), cpuPath,
        PACKAGE = "Varnok")
}
seconds <- function(expr) system.time(expr, gcFirst = TRUE)[["elapsed"]]
say <- function(...) cat(sprintf(...), "\n", sep = "")
# Best of a few rounds: timings on a shared machine move between runs.
best <- function(rounds, run) min(vapply(seq_len(rounds), function(i) seconds(run()), 0))

# PLINK 1.9 binary fileset: SNP-major .bed with 2 bits per call (00 one
# homozygote, 10 heterozygote, 11 the other homozygote, 01 missing).
writePlink <- function(d, stem) {
  n <- nrow(d$geno); p <- ncol(d$geno)
  code <- matrix(1L, n, p)
  code[d$geno == 0] <- 3L; code[d$geno == 1] <- 2L; code[d$geno == 2] <- 0L
  perByte <- ceiling(n / 4)
  padded <- matrix(0L, perByte * 4, p)
  padded[seq_len(n), ] <- code
  a <- array(padded, c(4, perByte, p))
  bytes <- a[1, , ] + 4L * a[2, , ] + 16L * a[3, , ] + 64L * a[4, , ]
  con <- file(paste0(stem, ".bed"), "wb")
  writeBin(as.raw(c(0x6c, 0x1b, 0x01)), con)
  writeBin(as.raw(bytes), con)
  close(con)
  writeLines(sprintf("1\tsnp%d\t0\t%d\tA\tG", seq_len(p), seq_len(p) * 100), paste0(stem, ".bim"))
  writeLines(sprintf("f%d i%d 0 0 1 %d", seq_len(n), seq_len(n), d$status + 1), paste0(stem, ".fam"))
}
