# readVcf against readPlink on the same data: a 2000 x 50,000 fileset from
# `plink1.9 --dummy`, written as VCF (plain and gzipped) by `plink1.9
# --recode vcf-iid`; the objects must agree before anything is timed. Goal:
# readVcf within 2 times readPlink. Timings interleaved, as ratios. Needs
# plink1.9 on the PATH; run with `Rscript bench/readers.R`.
suppressPackageStartupMessages(library(Varnok))
plink <- Sys.which("plink1.9")
if (!nzchar(plink)) {
  cat("plink1.9 not on the PATH: skipped\n")
  quit(save = "no")
}
dir <- tempfile("readers")
dir.create(dir)
prefix <- file.path(dir, "dummy")
run <- function(...) stopifnot(system2(plink, c(...), stdout = FALSE, stderr = FALSE) == 0L)
run("--dummy", 2000, 50000, 0.01, "acgt", "--make-bed", "--out", prefix, "--seed", 7)
run("--bfile", prefix, "--keep-allele-order", "--recode", "vcf-iid", "--out", prefix)
vcf <- paste0(prefix, ".vcf")
gz <- paste0(vcf, ".gz")
local({
  out <- gzfile(gz, "wb")
  writeLines(readLines(vcf), out)
  close(out)
})
fam <- read.table(paste0(prefix, ".fam"), colClasses = "character")
pheno <- data.frame(fam$V2, fam$V2, fam$V6)

x <- readPlink(prefix)
for (f in c(vcf, gz)) {
  v <- readVcf(f, pheno = pheno)
  stopifnot(identical(v$packed, x$packed), identical(v$snps, x$snps), identical(v$status, x$status),
            identical(v$bim[c("chr", "id", "pos", "a1", "a2")], x$bim[c("chr", "id", "pos", "a1", "a2")]))
}
cat("agreement: readVcf (plain and gzipped) gives readPlink's genotypes, status and SNPs\n")

elapsed <- function(expr) system.time(expr)[["elapsed"]]
times <- list(plink = numeric(), vcf = numeric(), gz = numeric())
for (round in 1:3) {
  times$plink <- c(times$plink, elapsed(readPlink(prefix)))
  times$vcf <- c(times$vcf, elapsed(readVcf(vcf)))
  times$gz <- c(times$gz, elapsed(readVcf(gz)))
}
best <- vapply(times, min, 0)
cat(sprintf("readPlink %.3f s; readVcf .vcf %.2f s (%.1f x), .vcf.gz %.2f s (%.1f x); goal 2 x\n",
            best[["plink"]], best[["vcf"]], best[["vcf"]] / best[["plink"]], best[["gz"]],
            best[["gz"]] / best[["plink"]]))
part <- c(plink = elapsed(readPlink(prefix, keep = 1:500, chr = 1)),
          vcf = elapsed(readVcf(vcf, keep = 1:500, chr = 1)))
cat(sprintf("subset (500 individuals, chromosome 1): readPlink %.3f s, readVcf %.2f s (%.1f x)\n",
            part[["plink"]], part[["vcf"]], part[["vcf"]] / part[["plink"]]))
unlink(dir, recursive = TRUE)
