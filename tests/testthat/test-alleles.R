# Genotypes written as text against counts written out by hand.

# Six individuals; the counts are of the minor allele, worked out by hand.
textFixture <- function() {
  text <- cbind(
    # A 5 copies, G 5: a tie, so G (sorting last) is counted; AG and GA alike.
    mixed = c("AG", "GA", "A/G", "g|a", "GG", "AA"),
    # T is minor (3 copies against 7); lower case and spaces are read.
    slash = c("C/T", "c/c", "C|C", "T/T", " C/C ", "NA"),
    # One allele only: nothing to count, every call 0.
    mono = c("GG", "GG", "00", "G/G", "GG", ""),
    # VCF numbers: "1" has 4 copies, "0" 6.
    vcf = c("0/1", "1/1", "./.", "0|1", "0/0", "0/0"),
    # Every spelling of a missing call.
    none = c(NA, "00", "./.", ".|.", "NN", "A/."),
    # Indel codes and long alleles.
    indel = c("ID", "II", "DD", "DI", "II", "II"))
  counts <- cbind(mixed = c(1, 1, 1, 1, 2, 0), slash = c(1, 0, 0, 2, 0, NA), mono = c(0, 0, NA, 0, 0, NA),
                  vcf = c(1, 2, NA, 1, 0, 0), none = rep(NA, 6), indel = c(1, 0, 2, 1, 0, 0))
  storage.mode(counts) <- "integer"
  alleles <- data.frame(snp = colnames(text), counted = c("G", "T", NA, "1", NA, "D"),
                        other = c("A", "C", "G", "0", NA, "I"), stringsAsFactors = FALSE)
  list(text = text, counts = counts, alleles = alleles)
}

test_that("genotype spellings give the hand-coded counts of each SNP's minor allele", {
  fx <- textFixture()
  counts <- alleleCounts(fx$text)
  expect_identical(attr(counts, "alleles"), fx$alleles)
  attr(counts, "alleles") <- NULL
  expect_identical(counts, fx$counts)
  # A data frame of factors (as genetic data sets in R hold them) reads alike.
  frame <- as.data.frame(fx$text, stringsAsFactors = TRUE)
  expect_identical(alleleCounts(frame), alleleCounts(fx$text))
})

test_that("a named allele is counted instead of the minor one, also where a SNP does not show it", {
  fx <- textFixture()
  counts <- alleleCounts(fx$text, counted = c(mixed = "A", slash = "C", mono = "T", vcf = "0"))
  alleles <- attr(counts, "alleles")
  expect_identical(alleles$counted, c("A", "C", "T", "0", NA, "D"))
  expect_identical(alleles$other, c("G", "T", "G", "1", NA, "I"))
  flipped <- 2L - fx$counts
  expect_identical(unname(counts[, 1:2]), unname(flipped[, 1:2]))
  expect_identical(unname(counts[, "mono"]), fx$counts[, "mono"])  # no T: every call 0
  expect_identical(unname(counts[, "vcf"]), unname(flipped[, "vcf"]))
  # One allele for all SNPs: VCF's alternative allele.
  vcf <- alleleCounts(fx$text[, "vcf", drop = FALSE], counted = "1")
  expect_identical(unname(vcf[, 1]), fx$counts[, "vcf"])
})

test_that("more than two alleles and a named allele a SNP lacks are refused, naming the SNP", {
  fx <- textFixture()
  expect_error(alleleCounts(cbind(rs9 = c("AG", "CC", "GG"))), "'rs9' has more than two alleles \\(A, C, G\\)")
  expect_error(alleleCounts(fx$text, counted = c(slash = "A")), "'A' of SNP 'slash' is not one of its alleles")
  expect_error(alleleCounts(fx$text, counted = c(rs99 = "A")), "unknown SNPs: rs99")
  expect_error(alleleCounts(matrix(0:1, 1)), "character matrix")
  expect_error(mdrData(matrix(0:1, 1), counted = "A"), "text only")
})

test_that("mdrData packs text genotypes, keeps the counted alleles and scores as the counts do", {
  set.seed(3)
  geno <- varnokExample$geno[1:200, 1:6]
  # Each SNP's counts written out as letters, alleles of heterozygotes in random order.
  letters2 <- matrix(c("AA", "AG", "GG")[geno + 1L], nrow(geno), dimnames = dimnames(geno))
  het <- which(letters2 == "AG")
  letters2[het[runif(length(het)) < 0.5]] <- "GA"
  letters2[is.na(letters2)] <- "00"
  status <- varnokExample$status[1:200]
  x <- mdrData(letters2, status, counted = "G")
  expect_identical(as.matrix(x), geno)
  expect_identical(x$alleles$counted, rep("G", 6))
  expect_identical(x[, c("rs5", "rs2")]$alleles$snp, c("rs5", "rs2"))
  expect_identical(mdrSearch(x, order = 1:2, top = 5)$models, mdrSearch(geno, status, order = 1:2, top = 5)$models)
  # Without `counted`, G where it has fewer copies than A or as many (ties count the allele sorting last).
  minorG <- colSums(geno, na.rm = TRUE) <= colSums(2L - geno, na.rm = TRUE)
  expect_identical(mdrData(letters2, status)$alleles$counted == "G", unname(minorG))
})
