# readPlink against a fileset written here, decoded byte by byte from the PLINK
# format independently of genio, and against PLINK's own --recode A.

# Five individuals (one heterozygote, both homozygotes, a missing call per SNP
# somewhere) at three SNPs with distinct allele letters, so a swap of A1 and A2
# shows.
plinkFixture <- function(dir = tempfile("plink")) {
  dir.create(dir)
  a1Counts <- rbind(rsA = c(0L, 1L, 2L, NA, 2L),
                    rsB = c(2L, 2L, 0L, 1L, NA),
                    rsC = c(1L, 0L, NA, 2L, 0L))
  colnames(a1Counts) <- paste0("ind", 1:5)
  bim <- data.frame(chr = 1, id = rownames(a1Counts), posg = 0, pos = c(100, 200, 300),
                    alt = c("A", "C", "G"), ref = c("G", "T", "A"))
  fam <- data.frame(fam = paste0("f", 1:5), id = colnames(a1Counts), pat = 0, mat = 0,
                    sex = c(1, 2, 1, 2, 1), pheno = c(1, 2, 0, -9, 2))
  prefix <- file.path(dir, "study")
  genio::write_plink(prefix, a1Counts, bim, fam, verbose = FALSE)
  list(prefix = prefix, a1Counts = a1Counts, a1 = bim$alt, a2 = bim$ref)
}

# Genotypes from the .bed bytes as the PLINK format defines them: two bits per
# individual, lowest bits first; 00 two copies of A1, 10 one, 11 none, 01 missing.
decodeBed <- function(path, nInd, nSnp) {
  bytes <- as.integer(readBin(path, "raw", file.size(path)))
  stopifnot(identical(bytes[1:3], c(0x6cL, 0x1bL, 0x01L)))
  perSnp <- ceiling(nInd / 4)
  sapply(seq_len(nSnp), function(j) {
    sapply(seq_len(nInd), function(i) {
      byte <- bytes[3 + (j - 1) * perSnp + (i - 1) %/% 4 + 1]
      c(2L, NA, 1L, 0L)[bitwAnd(bitwShiftR(byte, 2 * ((i - 1) %% 4)), 3L) + 1]
    })
  })
}

test_that("readPlink gives A1 counts, names, status and tables of a fileset", {
  skip_if_not_installed("genio")
  fx <- plinkFixture()
  x <- readPlink(fx$prefix)

  expected <- t(fx$a1Counts)
  expect_s3_class(x, "mdrData")
  expect_identical(as.matrix(x), expected)
  expect_identical(unname(as.matrix(x)), decodeBed(paste0(fx$prefix, ".bed"), 5, 3))
  expect_identical(x$status, c(ind1 = 0, ind2 = 1, ind3 = NA, ind4 = NA, ind5 = 1))
  expect_identical(x$bim$a1, fx$a1)
  expect_identical(x$bim$a2, fx$a2)
  expect_identical(dimnames(x), list(x$fam$id, x$bim$id))
  expect_false(inherits(x$bim, "tbl_df"))
  # genio's own reader of the same files.
  expect_identical(unname(as.matrix(x)), unname(t(genio::read_plink(fx$prefix, verbose = FALSE)$X)))

  # The path of the .bed file names the same fileset.
  expect_identical(as.matrix(readPlink(paste0(fx$prefix, ".bed"))), expected)
})

test_that("readPlink keeps individuals apart whose identifiers repeat across families", {
  skip_if_not_installed("genio")
  fx <- plinkFixture()
  famFile <- paste0(fx$prefix, ".fam")
  writeLines(c("f1 a 0 0 1 1", "f1 b 0 0 2 2", "f2 a 0 0 1 1", "f2 b 0 0 2 2", "f3 c 0 0 1 2"),
             famFile)
  x <- readPlink(fx$prefix)
  expect_identical(rownames(x), c("f1_a", "f1_b", "f2_a", "f2_b", "f3_c"))
  expect_identical(names(x$status), rownames(x))
})

test_that("readPlink names the files it misses", {
  skip_if_not_installed("genio")
  fx <- plinkFixture()
  unlink(paste0(fx$prefix, ".fam"))
  expect_error(readPlink(fx$prefix), "missing .*study\\.fam")
  expect_error(readPlink(c("a", "b")), "'prefix' must be a single file path")
})

test_that("readPlink counts the alleles PLINK's --recode A counts", {
  skip_if_not_installed("genio")
  plink <- Sys.which(c("plink1.9", "plink"))
  plink <- plink[nzchar(plink)]
  skip_if(length(plink) == 0, "PLINK 1.9 is not installed")

  # Larger random data with missing calls, where PLINK would also count the
  # minor allele if it did not keep the .bim order.
  set.seed(7)
  nInd <- 37; nSnp <- 9
  a1Counts <- matrix(rbinom(nInd * nSnp, 2, 0.6), nSnp, nInd,
                     dimnames = list(paste0("snp", 1:nSnp), paste0("i", 1:nInd)))
  a1Counts[sample(length(a1Counts), 15)] <- NA
  dir <- tempfile("plink"); dir.create(dir)
  prefix <- file.path(dir, "random")
  genio::write_plink(prefix, a1Counts, pheno = sample(c(1, 2, -9), nInd, TRUE),
                     verbose = FALSE)
  out <- file.path(dir, "recoded")
  status <- system2(plink[[1]], c("--bfile", prefix, "--recode", "A", "--keep-allele-order",
                                  "--allow-no-sex", "--out", out), stdout = FALSE, stderr = FALSE)
  expect_identical(status, 0L)

  raw <- read.table(paste0(out, ".raw"), header = TRUE, check.names = FALSE,
                    stringsAsFactors = FALSE)
  x <- readPlink(prefix)
  recoded <- as.matrix(raw[, -(1:6)])
  storage.mode(recoded) <- "integer"
  expect_identical(colnames(recoded), paste(x$bim$id, x$bim$a1, sep = "_"))
  expect_identical(unname(as.matrix(x)), unname(recoded))
  expect_identical(rownames(x), as.character(raw$IID))
  expect_identical(unname(x$status), ifelse(raw$PHENOTYPE %in% 1:2, raw$PHENOTYPE - 1, NA))
})
