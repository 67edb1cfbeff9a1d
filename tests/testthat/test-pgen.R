# readPgen against a fileset written by pgenlibr's own writer, and against
# readPlink and readVcf of the same data converted by PLINK 2.

test_that("a fileset written by pgenlibr reads back its counts, with tables with or without headers", {
  skip_if_not_installed("pgenlibr")
  counts <- cbind(c(0L, 1L, 2L, NA, 1L, 0L), c(2L, 2L, 0L, 0L, NA, 1L), c(1L, 0L, 0L, 0L, 0L, 2L))
  prefix <- tempfile("tiny")
  writer <- pgenlibr::NewPgenWriter(paste0(prefix, ".pgen"), 6L, 3L)
  for (j in 1:3) pgenlibr::AppendBiallelic(writer, counts[, j])
  pgenlibr::ClosePgenWriter(writer)
  ids <- paste0("i", 1:6)
  pvar <- list(header = c("##fileformat=PVCFv1.0", "#CHROM\tPOS\tID\tREF\tALT",
                          "1\t10\ta\tA\tG", "1\t20\tb\tC\tT", "2\t5\tc\tG\tA"),
               bim = c("1 a 0 10 G A", "1 b 0 20 T C", "2 c 0 5 A G"))
  psam <- list(header = c("#IID\tSEX\tPHENO1", paste0(ids, "\t1\t", c(1, 2, 2, -9, 1, 2))),
               fam = paste(ids, ids, 0, 0, 1, c(1, 2, 2, -9, 1, 2)))
  expected <- counts
  dimnames(expected) <- list(ids, c("a", "b", "c"))
  for (form in c("header", "bim")) {
    writeLines(pvar[[form]], paste0(prefix, ".pvar"))
    writeLines(psam[[if (form == "bim") "fam" else "header"]], paste0(prefix, ".psam"))
    x <- readPgen(prefix)
    expect_identical(as.matrix(x), expected)
    expect_identical(unname(x$status), c(0, 1, 1, NA, 0, 1))
    expect_identical(x$alleles$counted, c("G", "T", "A"))
    y <- readPgen(prefix, keep = c("i2", "i5", "i6"), chr = 1)
    expect_identical(as.matrix(y), expected[c(2, 5, 6), 1:2])
  }
  writeLines(pvar$header[1:4], paste0(prefix, ".pvar"))
  expect_error(readPgen(prefix), "holds 3 variants where .* lists 2")
  writeLines(c(pvar$header[1:4], "1\t30\tb\tA"), paste0(prefix, ".pvar"))
  expect_error(readPgen(prefix), "pvar' has lines with other than 5 fields")
  expect_error(readPgen(tempfile()), "missing .*\\.pgen")
  writeLines(pvar$header, paste0(prefix, ".pvar"))
  writeLines(c("#FID\tSEX", paste0(ids, "\t1")), paste0(prefix, ".psam"))
  expect_error(readPgen(prefix), "psam' has no IID column in its header: #FID")
})

test_that("PLINK 2's conversions read as readPlink and readVcf read the same data", {
  skip_if_not_installed("pgenlibr")
  plink2 <- Sys.which("plink2")
  skip_if(!nzchar(plink2), "plink2 is not on the PATH")
  run <- function(...) expect_identical(system2(plink2, c(...), stdout = FALSE, stderr = FALSE), 0L)
  bed <- system.file("extdata", "study.bed", package = "Varnok")
  prefix <- tempfile("study")
  run("--bfile", sub("\\.bed$", "", bed), "--make-pgen", "--out", prefix)
  set.seed(12)
  rows <- sort(sample(600, 301))
  for (case in list(list(), list(keep = rows, snps = c("rs12", "rs3", "rs7")), list(from = 28500000))) {
    x <- do.call(readPlink, c(list(bed), case))
    p <- do.call(readPgen, c(list(prefix, threads = 1), case))
    expect_identical(do.call(readPgen, c(list(prefix, threads = 3), case)), p)
    expect_identical(p$packed, x$packed)
    expect_identical(p$alleles, x$alleles)
    expect_identical(p$status, x$status)
    expect_identical(p$ids, x$ids)
    expect_identical(p$bim, x$bim)
  }
  # Multi-allelic and non-SNP records are skipped as readVcf skips them.
  vcf <- tempfile(fileext = ".vcf")
  writeLines(c("##fileformat=VCFv4.2", "##contig=<ID=1>",
               "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\ts1\ts2\ts3\ts4",
               "1\t100\trs1\tA\tG\t.\t.\t.\tGT\t0/0\t0|1\t1/1\t./.",
               "1\t150\trs2\tC\tT,G\t.\t.\t.\tGT\t0/1\t1/2\t0/0\t2/2",
               "1\t250\tin1\tGA\tG\t.\t.\t.\tGT\t0/1\t0/0\t0/0\t1/1",
               "1\t300\trs3\tG\tT\t.\t.\t.\tGT\t1/1\t0/0\t0/1\t0/0"), vcf)
  run("--vcf", vcf, "--make-pgen", "--out", prefix)
  expect_message(p <- readPgen(prefix), "skipped 1 multi-allelic and 1 non-SNP records")
  v <- suppressMessages(readVcf(vcf))
  expect_identical(as.matrix(p), as.matrix(v))
  expect_identical(p$alleles, v$alleles)
})
