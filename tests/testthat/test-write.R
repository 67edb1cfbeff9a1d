# writePlink against the shipped fileset's bytes, readPlink and PLINK itself.

shippedBed <- function() system.file("extdata", "study.bed", package = "Varnok")

# Everything readPlink gives but where the files lie.
withoutSource <- function(x) unclass(x)[setdiff(names(x), "source")]

test_that("the whole example object is written back byte for byte", {
  x <- readPlink(shippedBed())
  prefix <- tempfile("whole")
  files <- writePlink(x, prefix)
  expect_identical(files, paste0(prefix, c(".bed", ".bim", ".fam")))
  stem <- sub("\\.bed$", "", shippedBed())
  expect_identical(readBin(files[1], "raw", 1e5), readBin(shippedBed(), "raw", 1e5))
  # The tables as readPlink reads them (their spacing may differ).
  for (ext in c(".bim", ".fam")) {
    expect_identical(utils::read.table(paste0(prefix, ext)), utils::read.table(paste0(stem, ext)))
  }
})

test_that("subsets, reordered individuals and new statuses read back as the same object", {
  x <- readPlink(shippedBed())
  set.seed(5)
  rows <- sample(nrow(x), 301)  # not a multiple of 4: the last byte of each SNP is partly padding
  status <- x$status[rows]
  status[1:20] <- NA
  status[21:40] <- 1 - status[21:40]
  cases <- list(subset = x[rows, c("rs12", "rs1", "rs5")], restatus = mdrData(x[rows, ], status))
  # A new status is written as PLINK's codes, which the .fam table then holds.
  codes <- unname(ifelse(is.na(status), "-9", ifelse(status == 1, "2", "1")))
  expected <- cases
  expected$restatus$fam$pheno <- codes
  for (case in names(cases)) {
    prefix <- tempfile(case)
    writePlink(cases[[case]], prefix)
    back <- readPlink(prefix)
    expect_identical(withoutSource(back), withoutSource(expected[[case]]), label = case)
  }
})

test_that("objects made from matrices and from text write their names, alleles and status", {
  geno <- varnokExample$geno[1:50, 1:4]
  status <- varnokExample$status[1:50]
  status[3] <- NA
  prefix <- tempfile("matrix")
  writePlink(mdrData(geno, status), prefix)
  back <- readPlink(prefix)
  expect_identical(as.matrix(back), geno)
  expect_identical(back$status, replace(status, 3, NA_real_))
  expect_identical(back$alleles$counted, rep("A", 4))
  expect_identical(back$bim$chr, rep("0", 4))
  text <- cbind(rs1 = c("AG", "GG", "GG", "00"), rs2 = c("C/C", "C/C", "C/C", "C/C"))
  writePlink(mdrData(text), prefix)
  expect_message(back <- readPlink(prefix), "no case-control phenotype")  # no status: every code -9
  expect_identical(unname(as.matrix(back)), unname(alleleCounts(text)[, ]))
  expect_identical(back$alleles$counted, c("A", "0"))  # rs2 has no minor allele: PLINK's 0
  expect_identical(back$alleles$other, c("G", "C"))
  expect_error(writePlink(readPlink(shippedBed()), shippedBed()), "the file the genotypes were read from")
  expect_error(writePlink(geno, prefix), "must be an \"mdrData\" object")
  expect_error(writePlink(mdrData(geno), file.path(tempfile(), "x")), "no existing folder")
})

test_that("PLINK 1.9 reads a written subset as readPlink does", {
  plink <- Sys.which("plink1.9")
  skip_if(!nzchar(plink), "plink1.9 is not installed")
  x <- readPlink(shippedBed())[seq(1, 600, by = 3), c(2, 5, 12, 19)]
  prefix <- tempfile("forplink")
  writePlink(x, prefix)
  out <- tempfile("raw")
  system2(plink, c("--bfile", prefix, "--recode", "A", "--keep-allele-order", "--allow-no-sex",
                   "--out", out), stdout = FALSE, stderr = FALSE)
  raw <- utils::read.table(paste0(out, ".raw"), header = TRUE)
  counts <- as.matrix(raw[, -(1:6)])
  dimnames(counts) <- NULL
  expect_identical(counts, unname(as.matrix(x)))
  expect_identical(raw$PHENOTYPE, as.integer(x$status + 1))
})
