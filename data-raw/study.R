# Writes the example PLINK fileset inst/extdata/study.{bed,bim,fam} and the
# phenotype file inst/extdata/trait.txt from the example data `varnokExample`,
# so that readPlink() has a fileset to read as installed (system.file()).
# Run from the package root after data-raw/varnokExample.R:
#   Rscript data-raw/study.R
#
# The 600 individuals and 20 SNPs of varnokExample, on chromosome 6 at 100 kb
# apart from 28.1 Mb; the .fam phenotype is the status in PLINK's codes (1
# control, 2 case). trait.txt holds the same phenotype with every tenth
# individual's missing (-9), as a PLINK --pheno file with a header line.
load("data/varnokExample.rda")
geno <- varnokExample$geno
out <- file.path("inst", "extdata")
dir.create(out, recursive = TRUE, showWarnings = FALSE)

# The .bed file from the format's definition, independently of the package:
# SNP-major, four individuals per byte, lowest bits first; 00 two copies of
# the .bim file's first allele, 10 one, 11 none, 01 missing.
writeBed <- function(path, geno) {
  bits <- c(3L, 2L, 0L)[geno + 1L]
  bits[is.na(bits)] <- 1L
  bits <- matrix(bits, nrow(geno))
  padded <- rbind(bits, matrix(0L, (-nrow(geno)) %% 4L, ncol(geno)))
  bytes <- colSums(matrix(padded, 4L) * c(1L, 4L, 16L, 64L))
  writeBin(as.raw(c(0x6c, 0x1b, 0x01, bytes)), path)
}

ids <- sprintf("ind%03d", seq_len(nrow(geno)))
writeBed(file.path(out, "study.bed"), geno)
bim <- data.frame("6", colnames(geno), 0, format(28e6 + 1e5 * seq_len(ncol(geno)), scientific = FALSE),
                  "A", "G")
utils::write.table(bim, file.path(out, "study.bim"), quote = FALSE, row.names = FALSE, col.names = FALSE)
fam <- data.frame(ids, ids, 0, 0, 0, varnokExample$status + 1)
utils::write.table(fam, file.path(out, "study.fam"), quote = FALSE, row.names = FALSE, col.names = FALSE)
trait <- ifelse(seq_along(ids) %% 10 == 0, -9, varnokExample$status + 1)
utils::write.table(data.frame(FID = ids, IID = ids, trait = trait), file.path(out, "trait.txt"),
                   quote = FALSE, row.names = FALSE)
