# Quality control and LD pruning against PLINK 1.9 with the same threads:
# snpStats() + individualStats() against --freq --missing --hardy, qcFilter()
# against --maf --geno --mind --hwe, ldPrune() against --indep-pairwise, on
# a 5000 x 100,000 `plink1.9 --dummy` fileset (independent SNPs: every pair
# of a window is computed, nothing pruned) and on a simulated fileset with
# strong LD (much pruned). Agreement is checked before any timing; timings
# are interleaved (PLINK, Varnok, PLINK, ...) and the best of each is
# reported. PLINK reads its fileset in every run; Varnok works on the object
# readPlink() made once, whose reading time is given apart. qcFilter() makes
# the filtered object: it is timed against --make-bed, which writes the
# filtered fileset, and against --write-snplist, which lists it only.
# Run with `Rscript bench/qc.R` (needs plink1.9 on the PATH).
library(Varnok)
if (!nzchar(Sys.which("plink1.9"))) stop("plink1.9 is not installed")
threads <- 4L
rounds <- 3L
say <- function(...) cat(sprintf(...), "\n", sep = "")
seconds <- function(expr) system.time(expr, gcFirst = TRUE)[["elapsed"]]
dir <- tempfile("qcbench")
dir.create(dir)

plink <- function(prefix, ...) {
  out <- file.path(dir, "out")
  status <- system2("plink1.9", c("--bfile", prefix, "--keep-allele-order", "--allow-no-sex", "--threads", threads,
                                  ..., "--out", out), stdout = FALSE, stderr = FALSE)
  stopifnot(status == 0)
  out
}
table <- function(file) utils::read.table(file, header = TRUE, stringsAsFactors = FALSE)

# Best times of PLINK and of Varnok, run in turn.
race <- function(label, plinkRun, varnokRun) {
  tPlink <- tVarnok <- Inf
  for (r in seq_len(rounds)) {
    tPlink <- min(tPlink, seconds(plinkRun()))
    tVarnok <- min(tVarnok, seconds(varnokRun()))
  }
  say("  %-44s PLINK %6.3f s  Varnok %6.3f s  PLINK / Varnok %5.2fx", label, tPlink, tVarnok, tPlink / tVarnok)
}

agree <- function(prefix, x, filters, prune) {
  out <- plink(prefix, "--freq", "--missing", "--hardy")
  stats <- snpStats(x, threads = threads)
  frq <- table(paste0(out, ".frq"))
  stopifnot(identical(stats$snp, frq$SNP), isTRUE(all.equal(stats$maf, frq$MAF, tolerance = 1e-3)),
            identical(stats$nMissing, table(paste0(out, ".lmiss"))$N_MISS),
            identical(individualStats(x)$nMissing, table(paste0(out, ".imiss"))$N_MISS))
  hardy <- table(paste0(out, ".hwe"))
  stopifnot(isTRUE(all.equal(stats$hwe, hardy$P[hardy$TEST == "ALL"], tolerance = 1e-3)))
  out <- plink(prefix, unlist(Map(function(f, v) c(paste0("--", f), v), names(filters), filters)),
               "--write-snplist", "--make-just-fam")
  kept <- suppressMessages(do.call(qcFilter, c(list(x, threads = threads), filters)))
  stopifnot(identical(colnames(kept), readLines(paste0(out, ".snplist"))),
            identical(rownames(kept), utils::read.table(paste0(out, ".fam"))[[2]]))
  for (p in prune) {
    out <- plink(prefix, "--indep-pairwise", p)
    stopifnot(identical(ldPrune(x, p[1], p[2], p[3], threads = threads), readLines(paste0(out, ".prune.in"))))
  }
  say("  agreement: statistics, the kept lists of %s and of --indep-pairwise %s",
      paste(names(filters), collapse = ", "), paste(vapply(prune, paste, "", collapse = " "), collapse = "; "))
}

compare <- function(prefix, filters, prune) {
  tRead <- seconds(x <- readPlink(prefix))
  say("  readPlink: %.2f s (%d individuals, %d SNPs)", tRead, nrow(x), ncol(x))
  agree(prefix, x, filters, prune)
  race("--freq --missing --hardy / snpStats + individualStats",
       function() plink(prefix, "--freq", "--missing", "--hardy"),
       function() list(snpStats(x, threads = threads), individualStats(x)))
  flags <- unlist(Map(function(f, v) c(paste0("--", f), v), names(filters), filters))
  # qcFilter() gives the filtered object, as --make-bed gives the filtered fileset.
  filter <- function() suppressMessages(do.call(qcFilter, c(list(x, threads = threads), filters)))
  race(paste(c(flags, "--make-bed"), collapse = " "), function() plink(prefix, flags, "--make-bed"), filter)
  race(paste(c(flags, "--write-snplist"), collapse = " "), function() plink(prefix, flags, "--write-snplist"), filter)
  for (p in prune) {
    race(paste("--indep-pairwise", paste(p, collapse = " ")), function() plink(prefix, "--indep-pairwise", p),
         function() ldPrune(x, p[1], p[2], p[3], threads = threads))
  }
  say("  ldPrune on 1 thread, %s: %.3f s", paste(prune[[1]], collapse = " "),
      seconds(ldPrune(x, prune[[1]][1], prune[[1]][2], prune[[1]][3], threads = 1)))
}

say("QC and LD pruning against PLINK 1.9, %d threads each", threads)
dummy <- file.path(dir, "dummy")
stopifnot(system2("plink1.9", c("--dummy", 5000, 100000, 0.02, "--seed", 11, "--make-bed", "--out", dummy),
                  stdout = FALSE, stderr = FALSE) == 0)
say("(a) plink1.9 --dummy 5000 100000 0.02: independent SNPs, 2%% missing calls")
compare(dummy, list(maf = 0.05, geno = 0.02, mind = 0.03, hwe = 1e-3), list(c(50, 5, 0.2), c(200, 20, 0.5)))

# (b) Strong LD: runs of SNPs that copy their neighbour's genotype, written
# by writePlink() in blocks of SNPs so that no large dense matrix is made.
say("(b) 2000 individuals, 40,000 SNPs in LD blocks, 1%% missing calls")
set.seed(2)
n <- 2000
blocks <- lapply(1:20, function(b) {
  geno <- matrix(0L, n, 2000)
  geno[, 1] <- rbinom(n, 2, 0.3)
  for (j in 2:2000) {
    geno[, j] <- ifelse(runif(n) < runif(1, 0.6, 0.99), geno[, j - 1], rbinom(n, 2, runif(1, 0.05, 0.5)))
  }
  geno[sample(length(geno), 0.01 * length(geno))] <- NA
  colnames(geno) <- sprintf("b%02d_%04d", b, 1:2000)
  x <- mdrData(geno, rbinom(n, 1, 0.5))
  x$bim <- data.frame(chr = as.character((b - 1) %/% 5 + 1), id = colnames(geno), posg = 0,
                      pos = ((b - 1) %% 5) * 2000L + 1:2000, a1 = "A", a2 = "B", stringsAsFactors = FALSE)
  x
})
# The blocks side by side: write each, then join the .bed files SNP-major.
ld <- file.path(dir, "ld")
parts <- vapply(seq_along(blocks), function(b) {
  part <- file.path(dir, sprintf("part%02d", b))
  writePlink(blocks[[b]], part)
  part
}, "")
con <- file(paste0(ld, ".bed"), "wb")
writeBin(as.raw(c(0x6c, 0x1b, 0x01)), con)
for (part in parts) {
  bed <- readBin(paste0(part, ".bed"), "raw", file.size(paste0(part, ".bed")))
  writeBin(bed[-(1:3)], con)
}
close(con)
writeLines(unlist(lapply(parts, function(part) readLines(paste0(part, ".bim")))), paste0(ld, ".bim"))
invisible(file.copy(paste0(parts[1], ".fam"), paste0(ld, ".fam")))
rm(blocks)
compare(ld, list(maf = 0.1, geno = 0.02, hwe = 1e-4), list(c(50, 5, 0.2), c(200, 20, 0.5)))
unlink(dir, recursive = TRUE)
