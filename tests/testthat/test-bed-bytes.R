# Counts and byte codes written as .bed bytes natively, against the .bed
# format written out in R, and read back by the .bed reader.

# The .bed bytes of A1 counts as the format defines them: per SNP, four
# individuals a byte from the lowest bits, 00 two copies, 10 one, 11 none,
# 01 missing; the last byte padded with zero bits.
bedBytesInR <- function(counts) {
  code <- c(3L, 2L, 0L)[counts + 1L]
  code[is.na(code)] <- 1L
  code <- matrix(code, nrow(counts))
  pad <- (-nrow(code)) %% 4L
  if (pad) code <- rbind(code, matrix(0L, pad, ncol(code)))
  quads <- matrix(code, 4L)
  as.raw(quads[1L, ] + 4L * quads[2L, ] + 16L * quads[3L, ] + 64L * quads[4L, ])
}

test_that("counts and byte codes give the .bed bytes of the format, for any number of rows", {
  set.seed(31)
  # bigsnpr's CODE_IMPUTE_PRED: bytes 0-2 and 4-6 are genotypes, 3 missing.
  code <- rep(NA_real_, 256)
  code[1:7] <- c(0, 1, 2, NA, 0, 1, 2)
  for (rows in c(1:9, 64, 301)) {
    counts <- matrix(sample(c(0L, 1L, 2L, NA), rows * 5, TRUE), rows)
    expected <- bedBytesInR(counts)
    expect_identical(bedBytes(counts), expected, info = rows)
    expect_identical(bedBytes(counts + 0), expected, info = rows)
    # Byte codes of more individuals, of which some rows in a new order.
    all <- rows + 3L
    at <- sample(all, rows)
    bytes <- matrix(as.raw(0), all, 5)
    imputed <- sample(c(TRUE, FALSE), length(counts), TRUE)
    bytes[at, ] <- as.raw(ifelse(is.na(counts), 3, counts + 4 * imputed))
    expect_identical(.Call("mdrBedFromCodes", as.vector(bytes), all, at, code, PACKAGE = "Varnok"), expected,
                     info = rows)
  }
  # Bytes read back by the .bed reader: the counts themselves.
  counts <- matrix(sample(c(0L, 1L, 2L, NA), 301 * 7, TRUE), 301)
  bed <- tempfile(fileext = ".bed")
  writeBedBlocks(bed, 1:7, 301, function(at) bedBytes(counts[, at, drop = FALSE]))
  source <- list(path = bed, individuals = 301, snps = 7, snp = 1:7, row = 1:301)
  expect_identical(unpackGenotypes(readBedSnps(source, rep(NA_real_, 301))), counts)
  # Values that are no genotype name their column.
  bad <- counts
  bad[10, 4] <- 0.5
  expect_identical(.Call("mdrBedFromCounts", bad + 0, PACKAGE = "Varnok"), 4)
  bad[10, 4] <- 3L
  expect_error(bedBytes(bad), "counts other than 0, 1, 2 and NA in column 4")
  dosage <- replace(code, 8, 0.53)
  expect_identical(.Call("mdrBedFromCodes", as.raw(c(0, 1, 7, 2)), 2, 1:2, dosage, PACKAGE = "Varnok"), 2)
})

test_that("a byte-coded matrix file packs as its .bed bytes do, on any number of threads", {
  set.seed(32)
  code <- rep(NA_real_, 256)
  code[1:7] <- c(0, 1, 2, NA, 0, 1, 2)
  code[9] <- 0.53  # a dosage: no genotype
  packOf <- function(file, all, snps, at, status, threads) {
    .Call("mdrReadByteMatrix", file, all, 9, snps, at, code, status, threads, PACKAGE = "Varnok")
  }
  for (rows in c(1:9, 64, 301)) {
    all <- rows + 3L
    at <- sample(all, rows)
    counts <- matrix(sample(c(0L, 1L, 2L, NA), rows * 9, TRUE), rows)
    bytes <- matrix(as.raw(8), all, 9)  # the rows left out hold the dosage
    bytes[at, ] <- as.raw(ifelse(is.na(counts), 3, counts + 4 * sample(0:1, length(counts), TRUE)))
    file <- tempfile(fileext = ".bk")
    writeBin(as.vector(bytes), file)
    status <- sample(c(0, 1, NA), rows, TRUE)
    for (snps in list(1:9, c(2, 5, 6, 9), 7)) {
      bed <- tempfile(fileext = ".bed")
      writeBedBlocks(bed, snps, rows, function(j) {
        .Call("mdrBedFromCodes", as.vector(bytes[, j, drop = FALSE]), all, at, code, PACKAGE = "Varnok")
      })
      viaBed <- readBedSnps(list(path = bed, individuals = rows, snps = length(snps), snp = seq_along(snps),
                                 row = seq_len(rows)), status)
      for (threads in c(1L, 3L)) {
        expect_identical(packOf(file, all, snps, at, status, threads), viaBed, info = paste(rows, threads))
      }
    }
    expect_identical(unpackGenotypes(packOf(file, all, 1:9, sort(at), status, 2L)), counts[order(at), , drop = FALSE])
    # A dosage in a row read names its SNP (of those asked for).
    bytes[at[1], 6] <- as.raw(8)
    writeBin(as.vector(bytes), file)
    expect_identical(packOf(file, all, c(2, 6, 7), at, status, 1L), 2)
    expect_identical(packOf(file, all, c(2, 6, 7), at, status, 3L), 2)
  }
  # A file shorter than its matrix is refused, naming the SNP.
  expect_error(.Call("mdrReadByteMatrix", file, 305, 9, 1:9, 1:300, replace(code, 9, NA), rep(0, 300), 1L,
                     PACKAGE = "Varnok"),
               "could not be read at SNP 9 \\(is it cut short\\?\\)")
})
