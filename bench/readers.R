# Every reader against readPlink on the same data: a fileset from
# `plink1.9 --dummy`, written as VCF (plain, and bgzipped as PLINK writes it)
# by `plink1.9 --recode vcf-iid`, as .pgen by `plink2 --make-pgen` (with
# pgenlibr installed) and as a bigSNP object by bigsnpr::snp_readBed (with
# bigsnpr installed). The objects must agree before anything is timed. Each
# reading runs in a fresh R process, so that its peak resident memory
# (VmHWM) less the process's resident memory before the call is that
# reading's alone; it is given as a multiple of the packed object's size.
# Rounds are interleaved (every reader once, then again); the best round is
# kept. Goals: each reader within 2 times readPlink, peak memory at most
# 1.3 times the packed object on 5000 x 100,000.
#
#   Rscript bench/readers.R [individuals snps [workdir]]   (2000 50000 /tmp/varnok-readers)
args <- commandArgs(trailingOnly = TRUE)

peakMB <- function() {
  status <- readLines("/proc/self/status")
  as.numeric(gsub("[^0-9]", "", grep("^VmHWM", status, value = TRUE))) / 1024
}
residentMB <- function() {
  status <- readLines("/proc/self/status")
  as.numeric(gsub("[^0-9]", "", grep("^VmRSS", status, value = TRUE))) / 1024
}

# The readers, each a call on the fileset's prefix, packing on one thread
# (ratios are to readPlink on one thread), and readPlink and readVcf on 4
# (the most a benchmark here takes; a bgzip file's members are inflated on
# them too).
readers <- list(
  readPlink = function(prefix) Varnok::readPlink(prefix, threads = 1),
  vcf = function(prefix) Varnok::readVcf(paste0(prefix, ".vcf"), threads = 1),
  vcf.gz = function(prefix) Varnok::readVcf(paste0(prefix, ".vcf.gz"), threads = 1),
  readPgen = function(prefix) Varnok::readPgen(prefix, threads = 1),
  readBigSnp = function(prefix) Varnok::readBigSnp(paste0(prefix, ".rds"), threads = 1),
  readPlink4 = function(prefix) Varnok::readPlink(prefix, threads = 4),
  vcf4 = function(prefix) Varnok::readVcf(paste0(prefix, ".vcf"), threads = 4),
  vcf.gz4 = function(prefix) Varnok::readVcf(paste0(prefix, ".vcf.gz"), threads = 4)
)

# --- one reading, in its own process -----------------------------------------
# Rscript bench/readers.R --child <reader> <prefix> <result.rds>
if (length(args) && args[1] == "--child") {
  suppressPackageStartupMessages(library(Varnok))
  if (args[2] == "readBigSnp") suppressPackageStartupMessages(library(bigsnpr))
  invisible(gc())
  before <- residentMB()
  seconds <- system.time(x <- suppressMessages(readers[[args[2]]](args[3])))[["elapsed"]]
  saveRDS(list(seconds = seconds, peakMB = peakMB() - before,
               packedMB = as.numeric(utils::object.size(x$packed)) / 2^20), args[4])
  quit(save = "no")
}

n <- if (length(args) >= 2) as.integer(args[1]) else 2000L
p <- if (length(args) >= 2) as.integer(args[2]) else 50000L
dir <- if (length(args) >= 3) args[3] else "/tmp/varnok-readers"
suppressPackageStartupMessages(library(Varnok))
plink <- Sys.which("plink1.9")
if (!nzchar(plink)) {
  cat("plink1.9 not on the PATH: skipped\n")
  quit(save = "no")
}
dir.create(dir, showWarnings = FALSE, recursive = TRUE)
prefix <- file.path(dir, sprintf("dummy-%d-%d", n, p))
run <- function(program, ...) stopifnot(system2(program, c(...), stdout = FALSE, stderr = FALSE) == 0L)
if (!file.exists(paste0(prefix, ".bed"))) {
  run(plink, "--dummy", n, p, 0.01, "acgt", "--make-bed", "--out", prefix, "--seed", 7)
}
if (!file.exists(paste0(prefix, ".vcf"))) run(plink, "--bfile", prefix, "--keep-allele-order", "--recode", "vcf-iid", "--out", prefix)
if (!file.exists(paste0(prefix, ".vcf.gz"))) {
  run(plink, "--bfile", prefix, "--keep-allele-order", "--recode", "vcf-iid", "bgz", "--out", prefix)
}
plink2 <- Sys.which("plink2")
if (nzchar(plink2) && requireNamespace("pgenlibr", quietly = TRUE)) {
  if (!file.exists(paste0(prefix, ".pgen"))) run(plink2, "--bfile", prefix, "--make-pgen", "--out", prefix)
} else {
  readers$readPgen <- NULL
}
if (requireNamespace("bigsnpr", quietly = TRUE)) {
  if (!file.exists(paste0(prefix, ".rds"))) bigsnpr::snp_readBed(paste0(prefix, ".bed"), backingfile = prefix)
} else {
  readers$readBigSnp <- NULL
}

# Agreement: genotypes (packed with readPlink's status: a VCF file holds
# none), SNPs and alleles as readPlink reads them.
x <- readPlink(prefix)
for (name in setdiff(names(readers), c("readPlink", "readPlink4", "vcf4", "vcf.gz4"))) {
  y <- suppressMessages(readers[[name]](prefix))
  stopifnot(identical(mdrData(y, unname(x$status))$packed, x$packed), identical(y$snps, x$snps),
            identical(y$bim[c("chr", "id", "pos", "a1", "a2")], x$bim[c("chr", "id", "pos", "a1", "a2")]))
  rm(y)
}
cat(sprintf("agreement: %s give readPlink's genotypes and SNPs (%d x %d)\n",
            paste(setdiff(names(readers), c("readPlink", "readPlink4", "vcf4", "vcf.gz4")), collapse = ", "), n, p))
rm(x)
invisible(gc())

child <- function(name) {
  out <- tempfile(fileext = ".rds")
  script <- normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE)))
  stopifnot(system2(file.path(R.home("bin"), "Rscript"), c(script, "--child", name, prefix, out)) == 0L)
  readRDS(out)
}
rounds <- 3
results <- list()
for (round in seq_len(rounds)) {
  for (name in names(readers)) results[[name]] <- c(results[[name]], list(child(name)))
}
best <- function(r, field) min(vapply(r, `[[`, 0, field))
plinkSeconds <- best(results$readPlink, "seconds")
cat(sprintf("%-11s %9s %12s %10s %10s\n", "reader", "seconds", "x readPlink", "peak MB", "x packed"))
for (name in names(results)) {
  r <- results[[name]]
  cat(sprintf("%-11s %9.3f %12.2f %10.0f %10.2f\n", name, best(r, "seconds"), best(r, "seconds") / plinkSeconds,
              best(r, "peakMB"), best(r, "peakMB") / r[[1]]$packedMB))
}
cat(sprintf("packed object %.0f MB; goals: 2 x readPlink, 1.3 x packed\n", results$readPlink[[1]]$packedMB))
