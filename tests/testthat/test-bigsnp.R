# readBigSnp against readPlink of the .bed file bigsnpr read the object from.

# bigsnpr's own reading; where the Slurm tools are installed but not set up,
# parallelly (which bigsnpr counts cores with) warns of their failure.
bigSnpOf <- function(bed) {
  rds <- suppressWarnings(bigsnpr::snp_readBed(bed, backingfile = tempfile("bigsnp")))
  list(rds = rds, object = bigsnpr::snp_attach(rds))
}

# The same object as readPlink's, but where the genotypes were read from.
expectSameData <- function(actual, expected, info = NULL) {
  for (field in setdiff(names(expected), "source")) {
    expect_identical(actual[[field]], expected[[field]], info = paste(field, info))
  }
}

test_that("a bigSNP object reads as readPlink reads the .bed file it was made from", {
  skip_if_not_installed("bigsnpr")
  # bigsnpr's example with missing calls, and the shipped fileset.
  beds <- c(system.file("extdata", "example-missing.bed", package = "bigsnpr"),
            system.file("extdata", "study.bed", package = "Varnok"))
  for (bed in beds) {
    big <- bigSnpOf(bed)
    ids <- big$object$fam$sample.ID
    set.seed(21)
    rows <- sort(sample(length(ids), length(ids) %/% 2 + 1))
    snps <- big$object$map$marker.ID
    cases <- list(list(), list(keep = rows), list(keep = ids[rev(rows[1:9])], snps = rev(snps[c(3, 17, 11)])),
                  list(keep = data.frame(big$object$fam$family.ID, ids)[5:60, ], snps = c(TRUE, FALSE, FALSE)),
                  list(chr = big$object$map$chromosome[1], from = big$object$map$physical.pos[2],
                       to = big$object$map$physical.pos[9]))
    for (case in cases) {
      expected <- suppressMessages(do.call(readPlink, c(list(bed), case)))
      info <- paste(basename(bed), deparse(case)[1])
      expectSameData(suppressMessages(do.call(readBigSnp, c(list(big$object), case))), expected, info)
      expectSameData(suppressMessages(do.call(readBigSnp, c(list(big$rds, threads = 3), case))), expected, info)
    }
  }
  # A trait from a phenotype table, as readPlink reads it.
  fam <- big$object$fam
  pheno <- data.frame(fam$family.ID, fam$sample.ID, round(seq(-1, 1, length.out = nrow(fam)), 3))
  expectSameData(suppressMessages(readBigSnp(big$object, pheno = pheno)),
                 suppressMessages(readPlink(beds[2], pheno = pheno)))
})

test_that("every code256 value that is a genotype reads; dosages and malformed objects are refused", {
  skip_if_not_installed("bigsnpr")
  big <- bigSnpOf(system.file("extdata", "study.bed", package = "Varnok"))$object
  expected <- suppressMessages(readPlink(system.file("extdata", "study.bed", package = "Varnok")))
  # Imputed calls (bytes 4 to 6 of bigsnpr's CODE_IMPUTE_PRED) are the
  # genotypes 0 to 2; byte 3 stays missing.
  imputed <- big
  g <- big$genotypes[]
  imputed$genotypes <- bigstatsr::FBM.code256(nrow(g), ncol(g), code = bigsnpr::CODE_IMPUTE_PRED,
                                              backingfile = tempfile("imputed"))
  bytes <- ifelse(is.na(g), 3, g + 4 * (seq_along(g) %% 2))
  imputed$genotypes[] <- as.raw(bytes)
  expectSameData(readBigSnp(imputed), expected)

  dosage <- big
  dosage$genotypes <- bigstatsr::FBM.code256(nrow(g), ncol(g), code = bigsnpr::CODE_DOSAGE,
                                             backingfile = tempfile("dosage"))
  dosage$genotypes[] <- as.raw(ifelse(is.na(g), 3, g))
  expectSameData(readBigSnp(dosage), expected)
  dosage$genotypes[7, 12] <- as.raw(60)  # 0.53
  expect_error(readBigSnp(dosage), "'x' has genotypes that are not whole numbers \\(dosages\\) at SNP rs12")
  expect_identical(readBigSnp(dosage, snps = -12)$packed, expected[, -12]$packed)

  cases <- list(
    list(x = unclass(big), error = "'x' must be a bigSNP object"),
    list(x = structure(list(genotypes = g, fam = big$fam, map = big$map), class = "bigSNP"),
         error = "'x' has no FBM.code256 matrix"),
    list(x = structure(list(genotypes = big$genotypes, fam = big$fam, map = big$map[-1, ]), class = "bigSNP"),
         error = "genotype matrix of 600 x 20 for 600 individuals and 19 SNPs"),
    list(x = structure(list(genotypes = big$genotypes, fam = big$fam[-2], map = big$map), class = "bigSNP"),
         error = "'x' has no fam table with the columns family.ID, sample.ID"),
    list(x = tempfile(), error = "'x' names no file"))
  for (case in cases) expect_error(readBigSnp(case$x), case$error, info = case$error)
  notRds <- tempfile(fileext = ".rds")
  saveRDS(1:3, notRds)
  expect_error(readBigSnp(notRds), "is not the .rds file of a bigSNP object")
})
