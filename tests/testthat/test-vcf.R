# readVcf against hand-written VCF files and against readPlink of the same
# data written as VCF by PLINK 1.9.

vcfHeader <- function(samples) {
  c("##fileformat=VCFv4.2", "##contig=<ID=1>",
    paste(c("#CHROM", "POS", "ID", "REF", "ALT", "QUAL", "FILTER", "INFO", "FORMAT", samples), collapse = "\t"))
}
vcfLine <- function(chr, pos, id, ref, alt, calls, format = "GT") {
  paste(c(chr, pos, id, ref, alt, ".", "PASS", ".", format, calls), collapse = "\t")
}
writeVcf <- function(lines, gz = FALSE) {
  path <- tempfile(fileext = if (gz) ".vcf.gz" else ".vcf")
  con <- if (gz) gzfile(path, "w") else file(path, "w")
  writeLines(lines, con)
  close(con)
  path
}

# Five samples; rs2 multi-allelic, the indel and the ALT "." record are not
# SNPs; rs5 has no identifier.
tinyVcf <- c(vcfHeader(paste0("s", 1:5)),
             vcfLine(1, 100, "rs1", "A", "G", c("0/0", "0|1", "1|0", "1/1", "./.")),
             vcfLine(1, 150, "rs2", "C", "T,G", c("0/1", "1/2", "0/0", "2/2", "0/0")),
             vcfLine(1, 200, "rs3", "G", "T", c("1/1:9", "./1:3", "0/0:.", "0/1:7", "1|1:2"), "GT:DP"),
             vcfLine(1, 250, "in1", "GA", "G", c("0/1", "0/0", "0/0", "1/1", "0/0")),
             vcfLine(1, 260, "mono", "T", ".", c("0/0", "0/0", "0/0", "0/0", "0/0")),
             vcfLine(2, 300, ".", "c", "a", c("0/0", "0/0", "0/1", "./.", "1/1")))
tinyCounts <- matrix(c(0L, 1L, 1L, 2L, NA, 2L, NA, 0L, 1L, 2L, 0L, 0L, 1L, NA, 2L), 5,
                     dimnames = list(paste0("s", 1:5), c("rs1", "rs3", "2:300")))

test_that("calls count ALT, phased or not, with missing alleles missing and non-SNPs skipped", {
  for (gz in c(FALSE, TRUE)) {
    path <- writeVcf(tinyVcf, gz)
    expect_message(x <- readVcf(path), "skipped 1 multi-allelic and 2 non-SNP records")
    expect_identical(as.matrix(x), tinyCounts)
    expect_identical(x$alleles, data.frame(snp = colnames(tinyCounts), counted = c("G", "T", "a"),
                                           other = c("A", "G", "c"), stringsAsFactors = FALSE))
    expect_identical(x$bim$pos, c(100L, 200L, 300L))
    expect_true(all(is.na(x$status)))
  }
})

test_that("subsets of SNPs and samples read the same calls as the whole file", {
  path <- writeVcf(tinyVcf)
  whole <- suppressMessages(readVcf(path))
  cases <- list(list(args = list(keep = c("s2", "s5", "s3")), rows = c(2, 3, 5), snps = 1:3),
                list(args = list(snps = c("2:300", "rs1"), keep = c(TRUE, FALSE)), rows = c(1, 3, 5), snps = c(1, 3)),
                list(args = list(chr = 1, from = 150, to = 200), rows = 1:5, snps = 2),
                list(args = list(snps = 2:3, keep = 4), rows = 4, snps = 2:3))
  for (case in cases) {
    x <- suppressMessages(do.call(readVcf, c(list(path), case$args)))
    expect_identical(as.matrix(x), tinyCounts[case$rows, case$snps, drop = FALSE])
    expect_identical(x$alleles, whole$alleles[case$snps, , drop = FALSE], ignore_attr = TRUE)
  }
  status <- data.frame(paste0("s", 1:5), paste0("s", 1:5), c(2, 1, -9, 2, 1))
  x <- suppressMessages(readVcf(path, keep = 2:5, pheno = status))
  expect_identical(unname(x$status), c(0, NA, 1, 0))
  expect_identical(x$fam$pheno, c("1", "-9", "2", "1"))
})

test_that("malformed files are refused with the file and the fault named", {
  ok <- tinyVcf[1:4]
  cases <- list(
    list(c("#CHROM\tPOS", tinyVcf[-(1:2)]), "first line is not ##fileformat=VCF"),
    list(tinyVcf[1:2], "no #CHROM header line"),
    list(c(ok[1:2], "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT"), "#CHROM line without"),
    list(c(ok[1:2], sub("s5", "s1", ok[3])), "duplicated sample names: s1"),
    list(c(ok, vcfLine(1, 300, "h", "A", "G", c("0", "1", "0", "1", "."))), "line 5 has a haploid call '0'"),
    list(c(ok, vcfLine(1, 300, "h", "A", "G", c("0/0", "0/1", "0/0", "1/1"))), "4 sample columns where the header has 5"),
    list(c(ok, vcfLine(1, 300, "h", "A", "G", c("0/0", "0/1", "0/0", "1/1", "0/0", "0/0"))), "more sample columns"),
    list(c(ok, vcfLine(1, 300, "h", "A", "G", rep("9:0/1", 5), "DP:GT")), "FORMAT that does not start with GT"),
    list(c(ok, vcfLine(1, 300, "h", "A", "G", c("0/2", "0/1", "0/0", "1/1", "0/0"))), "allele other than 0, 1"),
    list(c(ok, vcfLine(1, "x3", "h", "A", "G", rep("0/0", 5))), "position that is not a number"),
    list(c(ok, gsub("\t", " ", vcfLine(1, 3, "h", "A", "G", rep("0/0", 5)))), "separated by tabs"),
    list(c(ok, vcfLine(1, 300, "rs1", "A", "G", rep("0/0", 5))), "duplicated SNP identifiers: rs1"),
    list(c(ok[-4], vcfLine(1, 250, "in1", "GA", "G", rep("0/0", 5))), "no biallelic SNP record"))
  for (case in cases) {
    path <- writeVcf(case[[1]])
    expect_error(suppressMessages(readVcf(path)), paste0("'", path, "'.*", case[[2]]))
  }
  expect_error(readVcf(tempfile()), "names no file")
})

test_that("PLINK's VCF of the example fileset reads as readPlink reads the fileset", {
  plink <- Sys.which("plink1.9")
  skip_if(!nzchar(plink), "plink1.9 is not on the PATH")
  bed <- system.file("extdata", "study.bed", package = "Varnok")
  prefix <- tempfile("study")
  status <- system2(plink, c("--bfile", sub("\\.bed$", "", bed), "--keep-allele-order", "--recode", "vcf-iid",
                             "--out", prefix), stdout = FALSE, stderr = FALSE)
  expect_identical(status, 0L)
  vcf <- paste0(prefix, ".vcf")
  fam <- utils::read.table(sub("\\.bed$", ".fam", bed), colClasses = "character")
  pheno <- data.frame(fam$V2, fam$V2, fam$V6)
  set.seed(11)
  rows <- sort(sample(nrow(fam), 301))  # not a multiple of 4
  cases <- list(list(), list(keep = rows), list(snps = c("rs12", "rs3", "rs7"), keep = rows),
                list(chr = 6, from = 28500000, to = 29000000))
  for (case in cases) {
    x <- do.call(readPlink, c(list(bed), case))
    v <- do.call(readVcf, c(list(vcf, pheno = pheno, threads = 1), case))
    expect_identical(do.call(readVcf, c(list(vcf, pheno = pheno, threads = 3), case)), v)
    expect_identical(v$packed, x$packed)
    expect_identical(as.matrix(v), as.matrix(x))
    # PLINK's .bim has no ALT-REF order of its own beyond A1-A2, which
    # --keep-allele-order writes as ALT-REF; the genetic position is not in VCF.
    expect_identical(v$bim[c("chr", "id", "pos", "a1", "a2")], x$bim[c("chr", "id", "pos", "a1", "a2")])
    expect_identical(v$alleles, x$alleles)
    expect_identical(v$status, x$status)
    expect_identical(v$ids, x$ids)
  }
})

test_that("lines split across the blocks the file is read in are read whole", {
  path <- writeVcf(tinyVcf, gz = TRUE)
  whole <- suppressMessages(readVcf(path))
  ns <- asNamespace("Varnok")
  sizes <- c(kVcfBlock = ns$kVcfBlock, kVcfHeaderBlock = ns$kVcfHeaderBlock)
  on.exit(for (name in names(sizes)) assign(name, sizes[[name]], envir = ns))
  for (name in names(sizes)) unlockBinding(name, ns)
  for (block in c(1, 7, 37, 64)) {
    assign("kVcfBlock", block, envir = ns)
    assign("kVcfHeaderBlock", block, envir = ns)
    expect_identical(suppressMessages(readVcf(path)), whole)
  }
})

test_that("gzip members in a row (as bgzip writes them) and CRLF line ends read as the plain file", {
  plain <- writeVcf(tinyVcf)
  whole <- suppressMessages(readVcf(plain))
  same <- function(path) expect_identical(suppressMessages(readVcf(path))$packed, whole$packed, label = path)
  members <- tempfile(fileext = ".vcf.gz")
  parts <- c(writeVcf(tinyVcf[1:5], gz = TRUE), writeVcf(tinyVcf[-(1:5)], gz = TRUE))
  writeBin(unlist(lapply(parts, function(f) readBin(f, "raw", file.size(f)))), members)
  same(members)
  crlf <- tempfile(fileext = ".vcf")
  writeBin(charToRaw(paste0(tinyVcf, "\r\n", collapse = "")), crlf)
  same(crlf)
  # The last line without its newline.
  unended <- tempfile(fileext = ".vcf")
  writeBin(charToRaw(paste(tinyVcf, collapse = "\n")), unended)
  same(unended)
  # A compressed file cut short is refused, naming the file.
  cut <- tempfile(fileext = ".vcf.gz")
  bytes <- readBin(parts[2], "raw", file.size(parts[2]))
  writeBin(c(readBin(parts[1], "raw", file.size(parts[1])), bytes[1:(length(bytes) %/% 2)]), cut)
  expect_error(suppressMessages(readVcf(cut)), paste0("'", cut, "' cannot be read: it cannot be decompressed"))
})
