# Arguments with more than 2^32 - 1 elements cannot be addressed with 32-bit
# element counts. R represents such a matrix without memory (a compact
# sequence with a "dim" attribute), so the refusal must come before anything
# is read or coerced; the calls run in a memory-capped child so that a
# regression fails there instead of exhausting this machine.
test_that("arguments beyond the 32-bit element limit are refused without reading them", {
  setup <- "huge <- 1:4294967298; wide <- huge; dim(wide) <- c(3L, 1431655766L)"
  results <- inCappedProcess(c(
    distances = paste(setup, "; calcDistances(wide)"),
    status = paste(setup, "; mdr(matrix(0, 0, 1), 1L, huge)"),
    top = paste(setup, "; mdrEnsemble(matrix(0, 1, 1), 1L, 0, 1L, wide, 0, matrix(0, 1, 1))")))
  limit <- "Mat::init(): requested size is too large; suggest to enable ARMA_64BIT_WORD"
  for (case in c("distances", "status", "top")) {
    expect_identical(results[[case]]$result, paste("error", limit), label = case)
    expect_true(paste("error:", limit) %in% results[[case]]$echo, label = case)
  }
})

# Packed genotypes number individuals by 32-bit bit positions (R integers,
# padding after each class included) and SNPs by 32-bit unsigned integers.
# Their limits hold exactly: the most individuals and SNPs are read, one
# more is refused with both numbers, before any memory is taken. A matrix of
# no columns holds no memory however many rows it has, nor does a .bed file
# of no individuals however many SNPs it has, nor a sparse one of the most
# individuals; offsets into it pass 2^32 bytes.
test_that("packing takes the most individuals and SNPs its positions hold, and refuses one more", {
  most <- 2147483391
  mostSnps <- 4294967295
  readBed <- function(path, individuals, snps, which, rows, status) {
    .Call("mdrReadBed", path, individuals, snps, which, rows, status, 2L, PACKAGE = "Varnok")
  }
  for (threads in c(1L, 3L)) {
    expect_error(.Call("mdrPackChecked", matrix(0L, most + 1, 0), 0, threads, PACKAGE = "Varnok"),
                 "^'geno' has 2147483392 individuals: packed genotypes hold at most 2147483391 individuals$")
  }
  expect_error(.Call("mdrPack", matrix(0, most + 1, 0), 0, PACKAGE = "Varnok"), "2147483392 individuals: packed")
  noIndividuals <- tempfile(fileext = ".bed")
  writeBin(as.raw(c(0x6c, 0x1b, 0x01)), noIndividuals)
  packed <- readBed(noIndividuals, 0, mostSnps, c(1, mostSnps), NULL, numeric(0))
  expect_identical(packed$snps, 2)
  expect_error(readBed(noIndividuals, 0, mostSnps + 1, 1, NULL, numeric(0)),
               "^the .bed file has 4294967296 SNPs: packed genotypes hold at most 4294967295 SNPs$")
  expect_error(readBed(noIndividuals, most + 1, 0, integer(0), integer(0), numeric(0)),
               "^the .bed file has 2147483392 individuals: packed genotypes")
  fake <- list(planes = raw(0), individuals = 0, snps = mostSnps + 1, classSizes = c(0L, 0L, 0L))
  expect_error(packedSubset(fake), "^'packed' has 4294967296 SNPs: packed genotypes hold at most")

  skip_on_os("windows")
  du <- Sys.which("du")
  skip_if(!nzchar(du), "no du to tell a sparse file")
  # Nine SNPs of the most individuals: the last SNP's calls lie past 2^32
  # bytes. Individuals most - 2, most - 1 and most share the file's last byte
  # (calls 00, 10, 11: 2, 1 and 0 copies of A1); every other call is 00.
  perSnp <- ceiling(most / 4)
  big <- tempfile(fileext = ".bed")
  on.exit(unlink(big), add = TRUE)
  con <- file(big, "wb")
  writeBin(as.raw(c(0x6c, 0x1b, 0x01)), con)
  seek(con, 3 + 9 * perSnp - 1, rw = "write")
  writeBin(as.raw(0x38), con)
  close(con)
  expect_equal(file.size(big), 3 + 9 * perSnp)
  kb <- as.numeric(strsplit(system2(du, c("-k", shQuote(big)), stdout = TRUE), "\t")[[1]][1])
  skip_if(kb > 1024, "the file system does not keep files sparse")
  rows <- c(most - 2, most - 1, most, most - 8)
  packed <- readBed(big, most, 9, 9, rows, c(0, 1, 1, 0))
  expect_identical(unpackGenotypes(packed), matrix(c(2L, 1L, 0L, 2L), 4, 1))
  expect_identical(packed$individuals, 4)
  expect_error(readBed(big, most + 1, 9, 9, rows, c(0, 1, 1, 0)), "2147483392 individuals: packed genotypes")
})
