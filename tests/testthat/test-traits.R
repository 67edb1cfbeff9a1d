# Quantitative phenotypes read from files: the readers keep them as the
# object's trait, which every analysis takes when given neither a status nor
# a trait, exactly as if the trait had been given to it.

shippedPrefix <- function() sub("\\.bed$", "", system.file("extdata", "study.bed", package = "Varnok"))

# A phenotype table of the shipped individuals with the given values.
phenoTable <- function(values) {
  fam <- utils::read.table(paste0(shippedPrefix(), ".fam"), colClasses = "character")
  data.frame(FID = fam$V1, IID = fam$V2, value = rep_len(values, nrow(fam)), stringsAsFactors = FALSE)
}

# A trait of the shipped individuals, higher for the planted pair, with
# some values missing (-9 and NA) and one individual at 0.
plantedTrait <- function() {
  x <- suppressMessages(readPlink(shippedPrefix()))
  g <- as.matrix(x)
  set.seed(3)
  risk <- (g[, "rs5"] %in% 2) != (g[, "rs12"] %in% 2)
  trait <- round(2 * risk + rnorm(nrow(g)), 3)
  trait[c(4, 90)] <- -9
  trait[17] <- 0
  text <- as.character(trait)
  text[200] <- "NA"
  expected <- replace(trait, c(4, 90, 200), NA)
  list(text = text, value = stats::setNames(expected, x$ids), geno = g)
}

test_that("a phenotype column is case-control when every value is a case-control code, else a trait", {
  prefix <- shippedPrefix()
  cases <- list(
    list(values = c("1", "2", "0", "-9", "NA"), status = c(0, 1, NA, NA, NA), trait = NULL),
    list(values = c("2", "2", "1", "1", "nan"), status = c(1, 1, 0, 0, NA), trait = NULL),
    # The codes written otherwise, or beside a missing value, code alike.
    list(values = c("1.0", "02", " 2", "-9.0", "0e0"), status = c(0, 1, 1, NA, NA), trait = NULL),
    list(values = c("2", NA, "1", "-9", "0"), status = c(1, NA, 0, NA, NA), trait = NULL),
    # 0 is a value of a trait, -9, NA and NaN are missing.
    list(values = c("0", "1", "2", "3", "-9"), trait = c(0, 1, 2, 3, NA)),
    list(values = c("1.5", "-9", "NA", "-0.25", "1e3"), trait = c(1.5, NA, NA, -0.25, 1000)),
    list(values = c("2", "1", "1.0001", "NaN", "1"), trait = c(2, 1, 1.0001, NA, 1))
  )
  for (case in cases) {
    read <- function() readPlink(prefix, pheno = phenoTable(case$values))
    info <- paste(case$values, collapse = " ")
    if (is.null(case$trait)) {
      x <- read()
      expect_null(x$trait)
      expect_identical(unname(x$status[1:5]), case$status, info = info)
    } else {
      expect_message(x <- read(), "'pheno' is read as a quantitative trait", info = info)
      expect_identical(unname(x$trait[1:5]), case$trait, info = info)
      expect_true(all(is.na(x$status)), info = info)
      expect_identical(names(x$trait), x$ids)
    }
  }
  expect_error(readPlink(prefix, pheno = phenoTable(c("1.5", "Inf"))), "'pheno' has infinite phenotypes: Inf")
  # A trait that repeats for one individual is no conflict; two values are.
  twice <- phenoTable("1.5")[c(1, 1, 2), ]
  expect_identical(unname(suppressMessages(readPlink(prefix, pheno = twice))$trait[1:3]), c(1.5, 1.5, NA))
  twice$value[2] <- "2.5"
  expect_error(readPlink(prefix, pheno = twice), "different phenotypes to the same individual .*ind001")
})

test_that("the analyses take an object's trait as the trait given to them", {
  planted <- plantedTrait()
  x <- suppressMessages(readPlink(shippedPrefix(), pheno = phenoTable(planted$text)))
  expect_identical(x$trait, planted$value)
  expect_output(print(x), "600 individuals \\(a quantitative trait, 3 without it\\), 20 SNPs")
  g <- planted$geno
  trait <- unname(planted$value)
  covariates <- data.frame(age = seq(20, 79.9, length.out = nrow(g)))
  # Each call on the object against the same call on the matrix with the
  # trait given; the results differ only in the call that made them.
  same <- function(fromObject, given) {
    expect_identical(unclass(fromObject)[names(fromObject) != "call"], unclass(given)[names(given) != "call"])
  }
  expect_message(found <- mdrSearch(x, order = 1:2, top = 5), "3 individuals with a missing trait left out")
  expect_identical(found$analysis$name, "quantitative")
  expect_identical(found$models$snps[found$models$order == 2][1], "rs5,rs12")
  suppressMessages({
    same(found, mdrSearch(g, trait = trait, order = 1:2, top = 5))
    same(mdrSearch(x, order = 2, top = 3, covariates = covariates),
         mdrSearch(g, trait = trait, order = 2, top = 3, covariates = covariates))
    same(mdrModel(x, snps = c("rs5", "rs12")), mdrModel(g, trait = trait, snps = c("rs5", "rs12")))
    same(mdrCV(x, order = 1:2, folds = 4, seed = 9), mdrCV(g, trait = trait, order = 1:2, folds = 4, seed = 9))
    same(mdrPermutationTest(x, order = 2, n = 19, seed = 4, threads = 1),
         mdrPermutationTest(g, trait = trait, order = 2, n = 19, seed = 4, threads = 1))
    # A subset keeps the trait of its individuals.
    same(mdrSearch(x[101:400, 3:15], order = 2, top = 3),
         mdrSearch(g[101:400, 3:15], trait = trait[101:400], order = 2, top = 3))
  })
  # A status or trait given to the call is taken instead of the object's.
  status <- rep(0:1, 300)
  same(mdrSearch(x, status, order = 1, top = 3), mdrSearch(g, status, order = 1, top = 3))
  other <- rev(trait)
  suppressMessages(same(mdrSearch(x, trait = other, order = 1, top = 3),
                        mdrSearch(g, trait = other, order = 1, top = 3)))
})

test_that("mdrData holds a trait or a status, and writePlink writes the trait", {
  planted <- plantedTrait()
  g <- planted$geno
  trait <- unname(planted$value)
  x <- mdrData(g, trait = trait)
  expect_identical(x$trait, planted$value)
  expect_true(all(is.na(x$status)))
  expect_error(mdrData(g, status = rep(0, 600), trait = trait), "give 'status' or 'trait', not both")
  expect_error(mdrData(g, trait = trait[-1]), "'trait' has 599 values but 'geno' has 600 rows")
  # A new status replaces the trait; a trait replaces the status.
  y <- mdrData(x, rep(0:1, 300))
  expect_null(y$trait)
  expect_identical(unname(y$status), as.double(rep(0:1, 300)))
  expect_identical(mdrData(y, trait = trait)$trait, planted$value)
  # A new status that leaves every individual at its bit (all of them from
  # no status to controls) packs as the genotypes packed with it.
  for (from in list(NULL, rep(1, 600))) {
    expect_identical(mdrData(mdrData(g, from), rep(0, 600))$packed, mdrData(g, rep(0, 600))$packed)
  }

  # Written and read back, by readPlink and by PLINK itself.
  read <- suppressMessages(readPlink(shippedPrefix(), pheno = phenoTable(planted$text)))
  for (object in list(x, read[, 1:7], mdrData(read[1:301, ], trait = round(trait[1:301] / 3, 4)))) {
    prefix <- tempfile("trait")
    writePlink(object, prefix)
    back <- suppressMessages(readPlink(prefix))
    expect_identical(back$trait, object$trait)
    expect_identical(back$packed, object$packed)
  }
  plink <- Sys.which("plink1.9")
  skip_if(!nzchar(plink), "plink1.9 is not on the PATH")
  pheno <- tempfile(fileext = ".txt")
  utils::write.table(phenoTable(planted$text), pheno, quote = FALSE, row.names = FALSE, col.names = FALSE)
  out <- tempfile("plinkTrait")
  expect_identical(system2(plink, c("--bfile", shippedPrefix(), "--pheno", pheno, "--make-bed", "--out", out),
                           stdout = FALSE, stderr = FALSE), 0L)
  expect_identical(suppressMessages(readPlink(out))$trait, planted$value)
})

test_that("readVcf and readPgen read a trait as readPlink does", {
  planted <- plantedTrait()
  pheno <- phenoTable(planted$text)
  x <- suppressMessages(readPlink(shippedPrefix(), pheno = pheno))
  keep <- sort(sample(600, 250))
  sub <- suppressMessages(readPlink(shippedPrefix(), pheno = pheno, keep = keep, snps = 4:9))
  expect_identical(sub$trait, planted$value[keep])
  plink <- Sys.which("plink1.9")
  skip_if(!nzchar(plink), "plink1.9 is not on the PATH")
  out <- tempfile("vcfTrait")
  expect_identical(system2(plink, c("--bfile", shippedPrefix(), "--keep-allele-order", "--recode", "vcf-iid",
                                    "--out", out), stdout = FALSE, stderr = FALSE), 0L)
  vcfPheno <- data.frame(pheno$IID, pheno$IID, pheno$value)
  v <- suppressMessages(readVcf(paste0(out, ".vcf"), pheno = vcfPheno, keep = keep, snps = 4:9))
  expect_identical(v$trait, sub$trait)
  expect_identical(v$packed, sub$packed)
  expect_identical(v$fam$pheno, ifelse(is.na(sub$trait), "-9", pheno$value[keep]), ignore_attr = TRUE)
  plink2 <- Sys.which("plink2")
  skip_if(!nzchar(plink2) || !requireNamespace("pgenlibr", quietly = TRUE), "plink2 or pgenlibr is absent")
  expect_identical(system2(plink2, c("--bfile", shippedPrefix(), "--make-pgen", "--out", out),
                           stdout = FALSE, stderr = FALSE), 0L)
  p <- suppressMessages(readPgen(out, pheno = pheno, keep = keep, snps = 4:9))
  expect_identical(p$trait, sub$trait)
  expect_identical(p$packed, sub$packed)
})
