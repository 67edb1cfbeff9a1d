# The tables of genotype filesets (.bim, .fam, .pvar, .psam), read natively,
# against R's scan() with the settings readPlink used before (whitespace
# separated, no quotes or comments, blank lines skipped), which is the
# plain-R reference here.

scanTable <- function(file, what) {
  as.data.frame(scan(file, what, quiet = TRUE, multi.line = FALSE, quote = "", comment.char = "",
                     na.strings = character(), strip.white = TRUE), stringsAsFactors = FALSE)
}
bimColumns <- list(chr = "", id = "", posg = 0, pos = 0, a1 = "", a2 = "")
famColumns <- list(fam = "", id = "", pat = "", mat = "", sex = 0L, pheno = "")

writeText <- function(text, file) writeBin(charToRaw(text), file)

test_that(".bim and .fam tables read as scan() reads them, whatever the spacing and line ends", {
  bim <- c("1 rs1 0 100 A G", "1\trs2\t0.5\t200\tC\tT", "  2  'rs3 1e-3 0x10 \"G A  ", "X #rs4 NA 1E5 T C",
           "MT rs5 -Inf +7 A C", "1 rs6 .25 8. G T")
  fam <- c("f1 i1 0 0 1 1", "f2\ti2\tp\tm\t2\t2", "f3 f3 0 0 -1 -9", "f4 'i4 0 0 0 NA", "\"f5 f5 0 0 +2 0.5")
  forms <- list(
    LF = function(l) paste0(paste(l, collapse = "\n"), "\n"),
    CRLF = function(l) paste0(paste(l, collapse = "\r\n"), "\r\n"),
    CR = function(l) paste0(paste(l, collapse = "\r"), "\r"),
    `no last newline` = function(l) paste(l, collapse = "\n"),
    `blank lines` = function(l) paste0("\n \t\n", paste(l, collapse = "\n\n"), "\n\n  \n"),
    `trailing blanks` = function(l) paste0(paste(l, collapse = " \t\n"), "\t \n"))
  file <- tempfile()
  for (form in names(forms)) {
    writeText(forms[[form]](bim), file)
    expect_identical(Varnok:::readBim(file), transform(scanTable(file, bimColumns), pos = as.integer(pos)), info = form)
    writeText(forms[[form]](fam), file)
    expect_identical(Varnok:::readFam(file), scanTable(file, famColumns), info = form)
  }
  # A gzip-compressed table reads as the plain one, as scan() reads it.
  con <- gzfile(file, "w")
  writeLines(fam, con)
  close(con)
  expect_identical(Varnok:::readFam(file), scanTable(file, famColumns))
})

test_that("numbers read as scan() reads them, to the last bit", {
  set.seed(3)
  values <- c(sprintf("%.17g", runif(300) * 10^sample(-12:12, 300, TRUE)), sprintf("%.22f", runif(50)),
              "0.1234567890123456789012", "1e-320", "4.9e-324", "1e400", "-1e400", "NaN", "Inf", "inf", "-0",
              "0X1p3", "0x1.8p1", "123456789012345678901234567890")
  file <- tempfile()
  writeLines(sprintf("1 r%d %s %d A C", seq_along(values), values, seq_along(values)), file)
  expect_identical(Varnok:::readBim(file)$posg, scanTable(file, bimColumns)$posg)
})

test_that("malformed lines are refused naming the file, the line and the fault", {
  file <- tempfile(fileext = ".bim")
  good <- "1 rs1 0 100 A G"
  cases <- list(
    list(c(good, "", "1 rs2 0 200 A"), "is not a PLINK \\.bim file: line 3 did not have 6 elements \\(6 fields"),
    list(c(good, "1 rs2 0 200 A G C"), "line 2 did not have 6 elements"),
    list(c(good, "1 rs2 0 2x A G"), "line 2 has '2x' in column 4, where a number is expected"),
    list(c(good, "1 rs2 1,5 200 A G"), "line 2 has '1,5' in column 3, where a number is expected"),
    list(c(good, "1 rs2 0 1d5 A G"), "line 2 has '1d5' in column 4"))
  for (case in cases) {
    writeLines(case[[1]], file)
    expect_error(Varnok:::readBim(file), paste0("'", file, "' .*", case[[2]]), info = case[[2]])
    # scan() refuses them too.
    expect_error(scanTable(file, bimColumns))
  }
  writeText("1 rs1 0 100 A G\r\n1 rs2 0 200 A G\r\n1 rs3\r\n", file)
  expect_error(Varnok:::readBim(file), "line 3 did not have 6 elements")
  writeBin(c(charToRaw("1 rs1 0 100 A G\n1 rs"), as.raw(0), charToRaw("2 0 200 A G\n")), file)
  expect_error(Varnok:::readBim(file), "line 2 has a NUL byte")
  fam <- tempfile(fileext = ".fam")
  for (sex in c("1.5", "NA", "3000000000", "0x1", "-2147483648")) {
    writeLines(c("f1 i1 0 0 1 1", paste("f2 i2 0 0", sex, "2")), fam)
    expect_error(Varnok:::readFam(fam), paste0("\\.fam' is not a PLINK \\.fam file: line 2 has '", sex,
                                               "' in column 5, where a whole number is expected"), info = sex)
    expect_error(scanTable(fam, famColumns), "expected 'an integer'")
  }
})

test_that(".pvar and .psam tables with any spacing, line ends and extra columns read alike", {
  skip_if_not_installed("pgenlibr")
  counts <- cbind(c(0L, 1L, 2L, NA), c(2L, 2L, 0L, 0L), c(1L, 0L, NA, 2L))
  prefix <- tempfile("tables")
  writer <- pgenlibr::NewPgenWriter(paste0(prefix, ".pgen"), 4L, 3L)
  for (j in 1:3) pgenlibr::AppendBiallelic(writer, counts[, j])
  pgenlibr::ClosePgenWriter(writer)
  files <- paste0(prefix, c(".pvar", ".psam"))
  clean <- list(c("##fileformat=PVCFv1.0", "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tCM",
                  "1\t10\ta\tA\tG\t.\t.\tAF=0.5;X=1\t0.25", "1\t20\tb\tC\tT\t.\t.\t.\t0.5", "2\t5\tc\tG\tA\t.\t.\t.\t1"),
                c("#FID\tIID\tPAT\tMAT\tSEX\tPHENO1\tPHENO2", "f1\ti1\t0\t0\t1\t1\t3.5", "f2\ti2\t0\t0\t2\t2\t1",
                  "f3\ti3\ti1\ti2\tNA\t-9\t2", "f4\ti4\t0\t0\t1\t2\t0"))
  for (k in 1:2) writeLines(clean[[k]], files[k])
  x <- readPgen(prefix)
  expect_identical(x$bim$posg, c(0.25, 0.5, 1))
  expect_identical(x$fam$sex, c(1L, 2L, 0L, 1L))
  expect_identical(unname(as.matrix(x)), counts)
  messy <- list(
    CRLF = function(l) paste0(paste(l, collapse = "\r\n"), "\r\n"),
    `spaces and blank lines` = function(l) paste0(paste(gsub("\t", "  ", l), collapse = "\n\n"), "\n \n\n"))
  for (form in names(messy)) {
    for (k in 1:2) writeText(messy[[form]](clean[[k]]), files[k])
    expect_identical(readPgen(prefix), x, info = form)
  }
  writeLines(c(clean[[1]][1:4], "2\t5\tc\tG\tA\t.\t."), files[1])
  expect_error(readPgen(prefix), "pvar' has lines with other than 9 fields \\(the first at line 5\\)")
  writeLines(c(clean[[1]][1:4], "2\tfive\tc\tG\tA\t.\t.\t.\t1"), files[1])
  expect_error(readPgen(prefix), "pvar' is not a PLINK 2 \\.pvar file: line 5 has 'five' in column 2, where a number")
  writeLines(clean[[1]], files[1])
  writeLines(c(clean[[2]][1:3], "f3\ti3\t0\t0\t1", clean[[2]][5]), files[2])
  expect_error(readPgen(prefix), "psam' has lines with other than 7 fields \\(the first at line 4\\)")
})
